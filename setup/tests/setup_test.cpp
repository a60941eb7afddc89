// The installation tools in process on the default bed, started without any driver of ours: the bus
// driver reaches the machine only by its package being installed from the medium D: (the build's
// package folder) and the virtual device being added.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <dlfcn.h>
#include <setupapi.h>
#include <windows.h>

#include <jmdbus/testing/bed_fixture.h>
#include <jmdbus/testing/bed_units.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jmdsetup/records.h"
#include "jmdsetup/tools.h"
#include "sim/desktop.h"
#include "sim/driverstore.h"
#include "sim/io.h"
#include "sim/text.h"
#include "sim1394/bus_stack.h"

namespace {

namespace fs = std::filesystem;

constexpr const char16_t* kPackageInf = u"D:\\Drivers\\jmdbus.inf";

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Setup : public jmdbus::testing::BedFixture {
public:
    std::string root;

    bool bindsBusDriver() override { return false; }
    void SetUp() override
    {
        char base[] = "/tmp/jm_setup_XXXXXX";
        ASSERT_NE(mkdtemp(base), nullptr);
        root = base;
        fs::create_directories(root + "/c");
        fs::create_directories(root + "/d");
        machine.setDriveFolder(u'C', root + "/c", false);
        machine.setDriveFolder(u'D', JM_PACKAGE_DIR, true);
        BedFixture::SetUp();
    }
    void TearDown() override
    {
        removeBusDevice();
        drainDevices();  // Plug and Play ends the removal before the fixture looks for the driver
        BedFixture::TearDown();
    }
    ~Setup() override { fs::remove_all(root); }

    // A copy of the shipped INF on C:\Packages with the lines changed, its driver files beside it.
    std::u16string packageVariant(const std::string& name, const std::string& from, const std::string& to)
    {
        fs::create_directories(root + "/c/Packages");
        std::string text = readText(std::string(JM_PACKAGE_DIR) + "/Drivers/jmdbus.inf");
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        std::ofstream(root + "/c/Packages/" + name, std::ios::binary) << text;
        for (const char* file : {"jmdbus.sys", "jmdaudio.sys", "jmdmidi.sys"}) {
            std::error_code e;
            fs::copy_file(std::string(JM_PACKAGE_DIR) + "/Drivers/" + file, root + "/c/Packages/" + file,
                          fs::copy_options::overwrite_existing, e);
        }
        return u"C:\\Packages\\" + sim::utf8ToUtf16(name);
    }

    int install(std::vector<std::u16string> args)
    {
        const int r = jmdsetup::runInstaller(args);
        drainDevices();
        return r;
    }
    int addDevices()
    {
        const int r = jmdsetup::runAdder();
        machine.devices().waitIdle();
        clock.advance(std::chrono::seconds(1));
        drainDevices();
        return r;
    }
    std::vector<std::string> store() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root + "/c/Windows/INF")) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The bus device and the service it runs with ("" when none is started).
    std::u16string busService()
    {
        for (const auto& d : machine.devices().devices(nullptr)) {
            if (d.instancePath.rfind(u"V1394\\JMDBUS\\", 0) != 0 || !(d.status & DN_STARTED)) continue;
            if (auto n = machine.devices().findByDevInst(d.devInst)) return n->service();
        }
        return {};
    }
    std::vector<std::u16string> boxes()
    {
        std::vector<std::u16string> texts;
        for (const auto& e : sim::desktopEvents(machine))
            if (e.call == "MessageBox") {
                EXPECT_EQ(e.title, u"jmdinstaller");
                texts.push_back(e.text);
            }
        return texts;
    }
    bool registryHas(const std::u16string& path) { return bool(machine.registry().open(path)); }
    // The DriverVersion of every entry in the bus device's compatible-driver list.
    std::vector<DWORDLONG> compatibleVersions()
    {
        std::vector<DWORDLONG> versions;
        HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE) return versions;
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
            WCHAR id[200] = {};
            if (!SetupDiGetDeviceInstanceIdW(set, &device, id, 200, nullptr) ||
                std::u16string(reinterpret_cast<const char16_t*>(id)).rfind(u"V1394\\JMDBUS\\", 0) != 0 ||
                !SetupDiBuildDriverInfoList(set, &device, SPDIT_COMPATDRIVER))
                continue;
            SP_DRVINFO_DATA_W driver{};
            driver.cbSize = sizeof driver;
            for (DWORD k = 0; SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, k, &driver); ++k)
                versions.push_back(driver.DriverVersion);
            SetupDiDestroyDriverInfoList(set, &device, SPDIT_COMPATDRIVER);
        }
        SetupDiDestroyDeviceInfoList(set);
        return versions;
    }
};

// The request buffers byte for byte, and the fields read back from those bytes.
TEST(VirtualDeviceRequest, GoldenBytes)
{
    const std::uint8_t add[38] = {1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'J', 'M', 'D', 'B', 'U', 'S', 0};
    std::uint8_t remove[38] = {2, 0, 0, 0, 4, 0, 0, 0};
    std::memcpy(remove + 24, "JMDBUS", 7);
    const jmdsetup::VirtualDeviceRequest a = jmdsetup::addRequest(), r = jmdsetup::removeRequest();
    EXPECT_EQ(std::memcmp(&a, add, sizeof add), 0);
    EXPECT_EQ(std::memcmp(&r, remove, sizeof remove), 0);
    jmdsetup::VirtualDeviceRequest decoded;
    std::memcpy(&decoded, remove, sizeof decoded);
    EXPECT_EQ(decoded.Request.RequestNumber, ULONG(IEEE1394_API_REMOVE_VIRTUAL_DEVICE));
    EXPECT_EQ(decoded.Request.Flags, ULONG(IEEE1394_REQUEST_FLAG_USE_LOCAL_HOST_EUI));
    EXPECT_EQ(decoded.Request.u.RemoveVirtualDevice.InstanceId.QuadPart, 0u);
    EXPECT_EQ(jmdsetup::deviceIdOf(decoded), "JMDBUS");
    std::memset(reinterpret_cast<char*>(&decoded) + 24, 'X', 14);  // no terminating zero inside
    EXPECT_EQ(jmdsetup::deviceIdOf(decoded), "");
}

// Installing the package from the medium and adding the virtual device bring the bus device up with
// jmdbus loaded from the system drive; the package, its files and services persist where the next
// start finds them. A second install of the same package changes nothing.
TEST_F(Setup, InstallThenAddBringsTheBusUpFromTheDrive)
{
    EXPECT_EQ(busService(), u"");
    ASSERT_EQ(install({kPackageInf}), 0) << (boxes().empty() ? "" : sim::utf16ToUtf8(boxes().front()));
    EXPECT_EQ(store(), std::vector<std::string>{"oem0.inf"});
    for (const char* f : {"jmdbus.sys", "jmdaudio.sys", "jmdmidi.sys"})
        EXPECT_TRUE(fs::is_regular_file(root + "/c/Windows/System32/drivers/" + f)) << f;
    std::u16string image;
    EXPECT_TRUE(machine.registry().getString(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\jmdbus", u"ImagePath", image));
    EXPECT_EQ(image, u"\\SystemRoot\\System32\\drivers\\jmdbus.sys");
    // The audio driver's binding: the eight adapters' ids and their one compatible id, each once.
    DWORD type = 0, size = 0;
    const auto audio = machine.registry().open(std::u16string(sim::kDriverPackagesKey) + u"\\oem0.inf\\Bindings\\1");
    ASSERT_EQ(machine.registry().queryValue(audio, u"HardwareIds", &type, nullptr, 0, &size), ERROR_SUCCESS);
    std::u16string ids(size / 2, u'\0');
    ASSERT_EQ(machine.registry().queryValue(audio, u"HardwareIds", &type, reinterpret_cast<BYTE*>(ids.data()), size, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), u'\0'), 10);  // nine ids, each ended, and the list's end
    DWORD mmcss = 0;
    EXPECT_TRUE(machine.registry().getDword(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\ASIO", u"MMCSSEnb", mmcss));
    EXPECT_EQ(mmcss, 1u);

    ASSERT_EQ(addDevices(), 1);
    EXPECT_EQ(busService(), u"jmdbus");
    busDeviceAdded = true;
    // The device's record and class key.
    std::u16string driver;
    bool found = false;
    for (const auto& d : machine.devices().devices(nullptr)) {
        if (d.instancePath.rfind(u"V1394\\JMDBUS\\", 0) != 0) continue;
        found = machine.registry().getString(std::u16string(sim::kEnumKey) + u"\\" + d.instancePath, u"Driver", driver);
    }
    ASSERT_TRUE(found);
    EXPECT_TRUE(std::regex_match(sim::utf16ToUtf8(driver), std::regex(R"(\{4D36E96C-E325-11CE-BFC1-08002BE10318\}\\\d{4})")));

    const std::string before = readText(root + "/c/Windows/INF/oem0.inf");
    EXPECT_EQ(install({kPackageInf}), 0);
    EXPECT_EQ(store(), std::vector<std::string>{"oem0.inf"});
    EXPECT_EQ(readText(root + "/c/Windows/INF/oem0.inf"), before);
    EXPECT_EQ(busService(), u"jmdbus");
    // The compatible driver carries the INF's DriverVer version (1.0.37.0 as four 16-bit parts).
    EXPECT_EQ(compatibleVersions(), std::vector<DWORDLONG>{0x0001000000250000ull});
}

// A newer package replaces every older one of its kind in the store; an older one is refused with
// exit 0 and leaves the store as it was.
TEST_F(Setup, NewerPackageReplacesOlderAndDowngradeIsRefused)
{
    ASSERT_EQ(install({kPackageInf}), 0);
    ASSERT_EQ(addDevices(), 1);
    busDeviceAdded = true;
    const std::u16string newer = packageVariant("newer.inf", "DriverVer=12/01/2026", "DriverVer=12/02/2026");
    EXPECT_EQ(install({newer}), 0);
    // The older one left the store first; its number is free again.
    EXPECT_EQ(store(), std::vector<std::string>{"oem0.inf"});
    EXPECT_NE(readText(root + "/c/Windows/INF/oem0.inf").find("DriverVer=12/02/2026"), std::string::npos);
    EXPECT_EQ(busService(), u"jmdbus");
    const std::u16string older = packageVariant("older.inf", "DriverVer=12/01/2026", "DriverVer=11/30/2026");
    EXPECT_EQ(install({older}), 0);
    EXPECT_EQ(store(), std::vector<std::string>{"oem0.inf"});
    EXPECT_NE(readText(root + "/c/Windows/INF/oem0.inf").find("DriverVer=12/02/2026"), std::string::npos);
    EXPECT_TRUE(boxes().empty());
}

// Wrong command lines, a missing INF and broken INFs end with their box and -1; a second instance
// ends at once.
TEST_F(Setup, InstallerRefusals)
{
    const std::u16string usage =
        u"To install a device, you must provide an inf file name\n\nUsage: jmdinstall [/u] infname\n/u - Uninstall devices\n";
    struct Case {
        const char* name;
        std::vector<std::u16string> args;
        std::u16string box;
    };
    const std::u16string tooLong = u"C:\\" + std::u16string(300, u'a') + u".inf";
    std::vector<Case> cases = {
        {"no argument", {}, usage},
        {"upper-case /U", {u"/U", kPackageInf}, usage},
        {"three arguments", {u"/u", kPackageInf, u"x"}, usage},
        {"missing INF", {u"C:\\nothing.inf"}, u"INF File Not Found\n"},
        {"path over 260 characters", {tooLong}, u"INF File Not Found\n"},
        {"unterminated section header", {packageVariant("a.inf", "[JEMORA.ntamd64]", "[JEMORA.ntamd64")}, u"Invalid inf file\n"},
        {"no DriverVer", {packageVariant("b.inf", "DriverVer=12/01/2026,1.0.37.0", "")}, u"Invalid inf file\n"},
        {"DriverVer without a date", {packageVariant("c.inf", "DriverVer=12/01/2026", "DriverVer=soon")}, u"Invalid inf file\n"},
        {"empty models section", {packageVariant("d.inf", "[JEMORA.ntamd64]", "[JEMORA.ntamd64]\r\n[Elsewhere]")}, u"Invalid inf file\n"},
        {"unbalanced quotes", {packageVariant("e.inf", "Jemora = \"Jemora\"", "Jemora = \"Jemora")}, u"Invalid inf file\n"},
        {"no class", {packageVariant("f.inf", "ClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}", "")}, u"Invalid inf file\n"},
    };
    std::string lines;
    for (int i = 0; i < 33; ++i) lines += "D" + std::to_string(i) + " = JMDAUDIO, JMDBUS\\X" + std::to_string(i) + "\r\n";
    cases.push_back(
        {"a 33rd model line", {packageVariant("g.inf", "[JEMORA.ntamd64]\r\n", "[JEMORA.ntamd64]\r\n" + lines)}, u"Invalid inf file\n"});
    std::size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(install(c.args), -1);
        const auto shown = boxes();
        ASSERT_EQ(shown.size(), seen + 1);
        EXPECT_EQ(shown.back(), c.box);
        seen = shown.size();
    }
    EXPECT_FALSE(fs::exists(root + "/c/Windows/INF/oem0.inf"));  // nothing was installed
    EXPECT_EQ(busService(), u"");

    HANDLE other = CreateMutexW(nullptr, FALSE, u"jmdvdevinst");
    EXPECT_EQ(install({kPackageInf}), -1);
    EXPECT_EQ(boxes().size(), seen);
    CloseHandle(other);
}

// An uninstall without any bus device succeeds at once; one on the bed takes everything off: the
// virtual device leaves bus 0, the records and settings go, the driver files are deleted and the
// store is empty.
TEST_F(Setup, UninstallTakesEverythingOff)
{
    EXPECT_EQ(install({u"/u", kPackageInf}), 0);
    ASSERT_EQ(install({kPackageInf}), 0);
    ASSERT_EQ(addDevices(), 1);
    ASSERT_EQ(busService(), u"jmdbus");
    EXPECT_TRUE(registryHas(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\JMDBUS"));
    EXPECT_EQ(install({u"/u", kPackageInf}), 0);
    EXPECT_EQ(busService(), u"");
    EXPECT_TRUE(store().empty());
    for (const char* f : {"jmdbus.sys", "jmdaudio.sys", "jmdmidi.sys"})
        EXPECT_FALSE(fs::exists(root + "/c/Windows/System32/drivers/" + f)) << f;
    EXPECT_FALSE(registryHas(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\JMDBUS"));
    EXPECT_FALSE(registryHas(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\ASIO"));
    EXPECT_FALSE(registryHas(std::u16string(sim::kDriverPackagesKey) + u"\\oem0.inf"));
    // The persistent device is gone too: the bus does not bring it back.
    EXPECT_EQ(apiCall(IEEE1394_API_REMOVE_VIRTUAL_DEVICE), DWORD(ERROR_FILE_NOT_FOUND));
}

// The units the bus driver lists (GET_SYSTEM_INFO on a handle), -1 when it does not answer.
long connectedUnits(HANDLE h)
{
    auto info = std::make_unique<JMDBUS_SYSTEM_INFO>();
    std::memset(info.get(), 0, sizeof *info);
    DWORD got = 0;
    if (!DeviceIoControl(h, IOCTL_JMDBUS_GET_SYSTEM_INFO, info.get(), sizeof *info, info.get(), sizeof *info, &got, nullptr)) return -1;
    return static_cast<long>(info->DeviceCount);
}

// An uninstall with both units of the bed connected: a failing REMOVE_DEVICES ends it with -1 and
// leaves everything installed; then (the virtual device's removal failing, so that the bus driver
// can still be asked) REMOVE_DEVICES takes off the units the system information listed, and the
// persistent device's record below the host controller's class key, the instance-id key, the
// MMCSS values and the three driver files go.
TEST_F(Setup, UninstallWithUnitsConnected)
{
    ASSERT_EQ(install({kPackageInf}), 0);
    ASSERT_EQ(addDevices(), 1);
    busDeviceAdded = true;
    HANDLE manager = openBus();
    ASSERT_NE(manager, INVALID_HANDLE_VALUE);
    ASSERT_EQ(jmdbus::testing::addBedUnits(manager), ULONG(JMDBUS_STATUS_SUCCESS));
    drainDevices();
    ASSERT_EQ(connectedUnits(manager), 2);
    std::u16string hostClassKey;
    ASSERT_TRUE(
        machine.registry().getString(std::u16string(sim::kEnumKey) + u"\\" + buses->hostNode(0)->instancePath(), u"Driver", hostClassKey));
    const std::u16string persistent = std::u16string(sim::kClassKey) + u"\\" + hostClassKey + u"\\Virtual Device List\\JMDBUS";
    const std::u16string mmcss = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\ASIO";
    const std::u16string instanceIds = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\JMDBUS";
    DWORD enabled = 0;
    EXPECT_TRUE(machine.registry().getDword(mmcss, u"MMCSSEnb", enabled));
    EXPECT_EQ(enabled, 1u);
    for (const std::u16string& key : {persistent, instanceIds}) EXPECT_TRUE(registryHas(key)) << sim::utf16ToUtf8(key);

    ASSERT_EQ(sim::failNextRequests(machine, interfacePath(), IOCTL_JMDBUS_CONFIG_COMMAND, 1, STATUS_INVALID_DEVICE_REQUEST),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(install({u"/u", kPackageInf}), -1);
    EXPECT_EQ(connectedUnits(manager), 2);
    EXPECT_EQ(store(), std::vector<std::string>{"oem0.inf"});
    for (const std::u16string& key : {persistent, instanceIds, mmcss}) EXPECT_TRUE(registryHas(key)) << sim::utf16ToUtf8(key);
    EXPECT_TRUE(fs::exists(root + "/c/Windows/System32/drivers/jmdbus.sys"));

    ASSERT_EQ(sim::failNextRequests(machine, u"\\\\.\\1394BUS0", IOCTL_IEEE1394_API_REQUEST, 1, STATUS_INVALID_DEVICE_REQUEST),
              DWORD(ERROR_SUCCESS));
    // The manager's handle stays open, so the driver's removal check waits for it on the machine's
    // clock (then refuses: a restart is needed); the uninstall runs beside the clock's steps.
    std::atomic<bool> done{false};
    int result = -2;
    std::thread worker([&] {
        sim::ProcessScope s(process);
        result = jmdsetup::runInstaller({u"/u", kPackageInf});
        done = true;
    });
    for (int i = 0; i < 6000 && !done; ++i) advanceSettled(std::chrono::milliseconds(10));
    ASSERT_TRUE(done.load()) << "the uninstall still runs after 60 s of machine time";
    worker.join();
    drainDevices();
    EXPECT_EQ(result, 1) << "the bus device held open is removed at the next start";
    EXPECT_EQ(connectedUnits(manager), 0) << "REMOVE_DEVICES named both units";
    EXPECT_EQ(busService(), u"jmdbus") << "the bus device whose removal failed";
    for (const std::u16string& key : {persistent, instanceIds, mmcss}) EXPECT_FALSE(registryHas(key)) << sim::utf16ToUtf8(key);
    EXPECT_TRUE(store().empty());
    for (const char* f : {"jmdbus.sys", "jmdaudio.sys", "jmdmidi.sys"})
        EXPECT_FALSE(fs::exists(root + "/c/Windows/System32/drivers/" + f)) << f;
    CloseHandle(manager);
}

// The bus driver replaced by a stand-in that answers as the test sets it.
class StandInSetup : public Setup {
public:
    void installDrivers() override
    {
        machine.devices().installDriver(
            sim::DriverInstall{u"jmdbus", JM_STANDIN_BUS, {u"V1394\\JMDBUS"}, jmdbus::testing::kBedSetupClass, u"Stand-in bus"});
    }
};

// A bus answering another interface version ends the detector and the uninstall with -1, the
// uninstall before any command; a REMOVE_DEVICES that ends with a failure status ends it with -1
// too, and both leave the records in place; answered as the bus driver answers, the uninstall goes
// through.
TEST_F(StandInSetup, AnotherVersionOrAFailedCommandEndsWithMinusOne)
{
    addBusDevice();
    drainDevices();
    void* image = dlopen(JM_STANDIN_BUS, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(image, nullptr) << "the stand-in did not load for the virtual device";
    auto answer = reinterpret_cast<void (*)(LONG, LONG)>(dlsym(image, "JmTestBusAnswer"));
    auto removes = reinterpret_cast<LONG (*)()>(dlsym(image, "JmTestBusRemoveCommands"));
    ASSERT_TRUE(answer && removes);
    const std::u16string instanceIds = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\JMDBUS";
    ASSERT_EQ(machine.registry().setDword(instanceIds, u"Count", 0), ERROR_SUCCESS);

    answer(JMDBUS_INTERFACE_VERSION + 1, JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(jmdsetup::runDetector({}), -1);
    EXPECT_EQ(install({u"/u", kPackageInf}), -1);
    EXPECT_EQ(removes(), 0);
    answer(JMDBUS_INTERFACE_VERSION, JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(jmdsetup::runDetector({}), 0);

    answer(JMDBUS_INTERFACE_VERSION, JMDBUS_STATUS_PARTIAL);
    EXPECT_EQ(install({u"/u", kPackageInf}), -1);
    EXPECT_EQ(removes(), 1);
    EXPECT_TRUE(registryHas(instanceIds));
    EXPECT_EQ(busService(), u"jmdbus");

    answer(JMDBUS_INTERFACE_VERSION, JMDBUS_STATUS_SUCCESS);
    EXPECT_EQ(install({u"/u", kPackageInf}), 0);
    EXPECT_EQ(removes(), 2);
    EXPECT_FALSE(registryHas(instanceIds));
    EXPECT_EQ(busService(), u"");
    busDeviceAdded = false;
    dlclose(image);
}

// The detector skips a bus interface it cannot open and looks at the next: with two cards, the
// first bus's interface refusing the open and a client holding the second's, it answers 1.
TEST_F(StandInSetup, DetectorSkipsAnInterfaceItCannotOpen)
{
    addBusDevice();
    ASSERT_EQ(buses->addCard(), 1u);
    ASSERT_EQ(apiCall(IEEE1394_API_ADD_VIRTUAL_DEVICE, "JMDBUS", 0, 1), DWORD(ERROR_SUCCESS));
    drainDevices();
    const auto paths = interfacePaths();
    ASSERT_EQ(paths.size(), 2u);
    void* image = dlopen(JM_STANDIN_BUS, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(image, nullptr);
    auto refuse = reinterpret_cast<void (*)(LONG)>(dlsym(image, "JmTestBusRefuseOpens"));
    ASSERT_NE(refuse, nullptr);
    HANDLE held = CreateFileW((paths[1] + u"\\jmdcm").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(jmdsetup::runDetector({}), 1);
    refuse(1);  // index 0's open
    EXPECT_EQ(jmdsetup::runDetector({}), 1);
    CloseHandle(held);
    refuse(1);
    EXPECT_EQ(jmdsetup::runDetector({}), 0);
    refuse(0);
    EXPECT_EQ(apiCall(IEEE1394_API_REMOVE_VIRTUAL_DEVICE, "JMDBUS", 0, 1), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(buses->removeCard(1));
    drainDevices();
    dlclose(image);
}

// An update while another client holds the bus: the removal is refused, the device keeps its driver
// and the installer exits 1; once the machine binds again (as at its next start) the new package's
// driver runs.
TEST_F(Setup, UpdateWhileAClientHoldsTheBusNeedsARestart)
{
    ASSERT_EQ(install({kPackageInf}), 0);
    ASSERT_EQ(addDevices(), 1);
    busDeviceAdded = true;
    HANDLE held = CreateFileW((interfacePath() + u"\\other").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::u16string newer = packageVariant("newer.inf", "DriverVer=12/01/2026", "DriverVer=12/02/2026");
    EXPECT_EQ(install({newer}), 1);
    EXPECT_EQ(busService(), u"jmdbus");
    CloseHandle(held);
    // The next start: the bindings from the store, the persistent device back.
    removeBusDevice();
    drainDevices();
    EXPECT_GE(machine.devices().uninstallDrivers([](const sim::DriverInstall&) { return true; }), 3u);
    sim::loadDriverStore(machine);
    addBusDevice();
    drainDevices();
    EXPECT_EQ(busService(), u"jmdbus");
    EXPECT_NE(readText(root + "/c/Windows/INF/oem0.inf").find("DriverVer=12/02/2026"), std::string::npos);
}

// Interrupted runs: an install cut short after the store copy leaves the package stored and bound,
// so a second run finds it and exits 0; an uninstall cut short is completed by a second one.
TEST_F(Setup, InterruptedRunsComplete)
{
    ASSERT_TRUE(SetupCopyOEMInfW(kPackageInf, nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr));  // what the first run got to
    ASSERT_EQ(addDevices(), 1);
    busDeviceAdded = true;
    EXPECT_EQ(busService(), u"jmdbus");
    EXPECT_EQ(install({kPackageInf}), 0);
    EXPECT_EQ(store(), std::vector<std::string>{"oem0.inf"});
    // The uninstall's first steps: the units detached (none here) and the package taken from the store.
    ASSERT_TRUE(SetupUninstallOEMInfW(u"oem0.inf", SUOI_FORCEDELETE, nullptr));
    EXPECT_EQ(install({u"/u", kPackageInf}), 0);
    EXPECT_EQ(busService(), u"");
    EXPECT_FALSE(fs::exists(root + "/c/Windows/System32/drivers/jmdbus.sys"));
    EXPECT_FALSE(registryHas(u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\JMDBUS"));
}

// A device that is not connected during an install is flagged (0x20) in its record and takes the
// new package when it comes back; an uninstall ends with -1 when the bus answers another version or
// fails a request, and leaves the package installed.
TEST_F(Setup, AbsentDeviceFlaggedAndUninstallRefusals)
{
    ASSERT_EQ(install({kPackageInf}), 0);
    ASSERT_EQ(addDevices(), 1);
    busDeviceAdded = true;
    std::u16string instance;
    for (const auto& d : machine.devices().devices(nullptr))
        if (d.instancePath.rfind(u"V1394\\JMDBUS\\", 0) == 0) instance = d.instancePath;
    ASSERT_FALSE(instance.empty());
    removeBusDevice();
    drainDevices();
    const std::u16string newer = packageVariant("newer.inf", "DriverVer=12/01/2026", "DriverVer=12/02/2026");
    EXPECT_EQ(install({newer}), 0);
    DWORD flags = 0;
    EXPECT_TRUE(machine.registry().getDword(std::u16string(sim::kEnumKey) + u"\\" + instance, u"ConfigFlags", flags));
    EXPECT_EQ(flags & CONFIGFLAG_REINSTALL, DWORD(CONFIGFLAG_REINSTALL));
    addBusDevice();
    drainDevices();
    EXPECT_EQ(busService(), u"jmdbus");
    EXPECT_TRUE(machine.registry().getDword(std::u16string(sim::kEnumKey) + u"\\" + instance, u"ConfigFlags", flags));
    EXPECT_EQ(flags & CONFIGFLAG_REINSTALL, 0u);

    for (ULONG code : {IOCTL_JMDBUS_GET_VERSION, IOCTL_JMDBUS_GET_SYSTEM_INFO}) {
        ASSERT_EQ(sim::failNextRequests(machine, interfacePath(), code, 1, STATUS_INVALID_DEVICE_REQUEST), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(install({u"/u", newer}), -1) << code;
        EXPECT_EQ(store(), std::vector<std::string>{"oem0.inf"});
        EXPECT_EQ(busService(), u"jmdbus");
    }
}

// The adder: the first run records the controllers and the Windows version; a second card is
// appended once; a bus answering another error is not counted.
TEST_F(Setup, AdderRecordsControllers)
{
    ASSERT_EQ(install({kPackageInf}), 0);
    const std::u16string record = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\JMDBUS";
    const std::u16string enumKey = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\1394ohci\\Enum";
    ASSERT_TRUE(sim::failNextRequests(machine, u"\\\\.\\1394BUS0", IOCTL_IEEE1394_API_REQUEST, 1, STATUS_INSUFFICIENT_RESOURCES) ==
                ERROR_SUCCESS);
    EXPECT_EQ(addDevices(), -1);
    EXPECT_FALSE(registryHas(record));

    ASSERT_EQ(addDevices(), 1);
    busDeviceAdded = true;
    DWORD count = 0;
    ASSERT_TRUE(machine.registry().getDword(record, u"Count", count));
    EXPECT_EQ(count, 1u);
    std::u16string first, active;
    EXPECT_TRUE(machine.registry().getString(record, u"0", first));
    EXPECT_TRUE(machine.registry().getString(enumKey, u"0", active));
    EXPECT_EQ(first, active);
    DWORD type = 0, size = 0;
    ASSERT_EQ(machine.registry().queryValue(machine.registry().open(record), u"Version", &type, nullptr, 0, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, sim::kRegBinary);
    EXPECT_EQ(size, 284u);

    // A second card: the stack lists it, the adder appends it once (the device exists on bus 0 and counts).
    ASSERT_EQ(machine.registry().setString(enumKey, u"1", u"PCI\\VEN_104C&DEV_8023\\4&SECOND&0&10F0"), ERROR_SUCCESS);
    ASSERT_EQ(machine.registry().setDword(enumKey, u"Count", 2), ERROR_SUCCESS);
    EXPECT_EQ(addDevices(), 1);
    EXPECT_EQ(addDevices(), 1);
    ASSERT_TRUE(machine.registry().getDword(record, u"Count", count));
    EXPECT_EQ(count, 2u);
    std::u16string second;
    EXPECT_TRUE(machine.registry().getString(record, u"1", second));
    EXPECT_EQ(second, u"PCI\\VEN_104C&DEV_8023\\4&SECOND&0&10F0");
}

// A card put in while the machine runs: the adder gives its bus the device too (its exit code counts
// both buses) and appends the card's controller to the record once.
TEST_F(Setup, AdderRecordsACardPutIn)
{
    ASSERT_EQ(install({kPackageInf}), 0);
    ASSERT_EQ(addDevices(), 1);
    busDeviceAdded = true;
    const std::u16string record = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\JMDBUS";
    ASSERT_EQ(buses->addCard(), 1u);
    EXPECT_EQ(addDevices(), 2);
    EXPECT_EQ(addDevices(), 2);
    DWORD count = 0;
    ASSERT_TRUE(machine.registry().getDword(record, u"Count", count));
    EXPECT_EQ(count, 2u);
    std::u16string second;
    EXPECT_TRUE(machine.registry().getString(record, u"1", second));
    EXPECT_EQ(second, buses->hostNode(1)->instancePath());
    bool started = false;
    for (const auto& c : buses->hostNode(1)->children())
        started |= c->identity().deviceId == u"V1394\\JMDBUS" && c->state() == sim::DeviceState::Started && c->service() == u"jmdbus";
    EXPECT_TRUE(started) << "the new bus's device runs the stored driver";
    EXPECT_TRUE(buses->removeCard(1));
    drainDevices();
}

// The finder starts "<Path>\Drivers\jmdaddvdev.exe" only for a new card or a missing record, and
// never a jmdaddvdev.bat beside it; the older stack's list is used when the newer's is empty.
TEST_F(Setup, FinderStartsTheAdderOnlyForNewCards)
{
    const std::u16string record = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\JMDBUS";
    const std::u16string maker = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu";
    EXPECT_EQ(jmdsetup::runFinder(), -1);  // no install path
    ASSERT_EQ(machine.registry().setString(maker, u"Path", u"C:\\Program Files\\Jemora"), ERROR_SUCCESS);
    fs::create_directories(root + "/c/Program Files/Jemora/Drivers");
    std::ofstream(root + "/c/Program Files/Jemora/Drivers/jmdaddvdev.bat") << "exit 0\n";
    EXPECT_EQ(jmdsetup::runFinder(), -1);  // only the .bat: not started
    fs::copy_file("/bin/true", root + "/c/Program Files/Jemora/Drivers/jmdaddvdev.exe");
    EXPECT_EQ(jmdsetup::runFinder(), 1);  // no record: started
    // Recorded: nothing to start (the program gone, the finder still succeeds).
    ASSERT_EQ(machine.registry().setDword(record, u"Count", 1), ERROR_SUCCESS);
    std::u16string active;
    ASSERT_TRUE(machine.registry().getString(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\1394ohci\\Enum", u"0", active));
    ASSERT_EQ(machine.registry().setString(record, u"0", active), ERROR_SUCCESS);
    fs::remove(root + "/c/Program Files/Jemora/Drivers/jmdaddvdev.exe");
    EXPECT_EQ(jmdsetup::runFinder(), 1);
    // The newer stack lists none: the older stack's new card makes it start the adder.
    const std::u16string oldEnum = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\ohci1394\\Enum";
    ASSERT_EQ(machine.registry().setDword(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\1394ohci\\Enum", u"Count", 0),
              ERROR_SUCCESS);
    ASSERT_EQ(machine.registry().setDword(oldEnum, u"Count", 2), ERROR_SUCCESS);
    ASSERT_EQ(machine.registry().setString(oldEnum, u"0", active), ERROR_SUCCESS);
    ASSERT_EQ(machine.registry().setString(oldEnum, u"1", u"PCI\\OLD\\1"), ERROR_SUCCESS);
    EXPECT_EQ(jmdsetup::runFinder(), -1);  // new card, adder missing
    fs::copy_file("/bin/true", root + "/c/Program Files/Jemora/Drivers/jmdaddvdev.exe");
    EXPECT_EQ(jmdsetup::runFinder(), 2);
}

// The detector: no other client 0, another handle on the bus 1, a process by any case of its name 2,
// a second instance and a bus of another version -1.
TEST_F(Setup, DetectorAnswers)
{
    EXPECT_EQ(jmdsetup::runDetector({}), 0);  // no bus device at all
    ASSERT_EQ(install({kPackageInf}), 0);
    ASSERT_EQ(addDevices(), 1);
    busDeviceAdded = true;
    EXPECT_EQ(jmdsetup::runDetector({}), 0);
    HANDLE held = CreateFileW((interfacePath() + u"\\jmdcm").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(jmdsetup::runDetector({}), 1);
    CloseHandle(held);
    EXPECT_EQ(jmdsetup::runDetector({}), 0);
    EXPECT_EQ(jmdsetup::runDetector({u"JMDCM.EXE"}), 2);  // the test's own process is jmdcm.exe
    EXPECT_EQ(jmdsetup::runDetector({u"jmdtray.exe"}), 0);
    ASSERT_EQ(sim::failNextRequests(machine, interfacePath(), IOCTL_JMDBUS_GET_VERSION, 1, STATUS_INVALID_DEVICE_REQUEST),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(jmdsetup::runDetector({}), -1);
    HANDLE other = CreateMutexW(nullptr, FALSE, u"jmddetreboot");
    EXPECT_EQ(jmdsetup::runDetector({u"jmdcm.exe"}), -1);
    CloseHandle(other);
}

// The store's records are what binds: with every binding dropped (as at a start of the machine),
// loading the store binds the same driver to the virtual device when it comes back; a device whose
// record asks for it (0x20) takes the newest package then.
TEST_F(Setup, StoreRecordsBindAgain)
{
    ASSERT_EQ(install({kPackageInf}), 0);
    ASSERT_EQ(addDevices(), 1);
    busDeviceAdded = true;
    removeBusDevice();
    drainDevices();
    EXPECT_EQ(busService(), u"");
    // The device's record stays: listed without DIGCF_PRESENT, unknown to the configuration manager.
    HDEVINFO set = SetupDiGetClassDevsW(&jmdbus::testing::kBedSetupClass, nullptr, nullptr, 0);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    bool listed = false;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
        WCHAR id[256];
        if (!SetupDiGetDeviceInstanceIdW(set, &d, id, 256, nullptr) || std::u16string(id).rfind(u"V1394\\JMDBUS\\", 0) != 0) continue;
        listed = true;
        ULONG status = 0, problem = 0;
        EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, d.DevInst, 0), CONFIGRET(CR_NO_SUCH_DEVINST));
        const DWORD flags = CONFIGFLAG_REINSTALL;
        EXPECT_TRUE(SetupDiSetDeviceRegistryPropertyW(set, &d, SPDRP_CONFIGFLAGS, reinterpret_cast<const BYTE*>(&flags), sizeof flags));
    }
    SetupDiDestroyDeviceInfoList(set);
    EXPECT_TRUE(listed);

    EXPECT_GE(machine.devices().uninstallDrivers([](const sim::DriverInstall&) { return true; }), 3u);
    sim::loadDriverStore(machine);
    addBusDevice();
    drainDevices();
    EXPECT_EQ(busService(), u"jmdbus");
    // The flag was taken and cleared.
    for (const auto& dev : machine.devices().devices(nullptr)) {
        if (dev.instancePath.rfind(u"V1394\\JMDBUS\\", 0) != 0) continue;
        DWORD flags = 99;
        EXPECT_TRUE(machine.registry().getDword(std::u16string(sim::kEnumKey) + u"\\" + dev.instancePath, u"ConfigFlags", flags));
        EXPECT_EQ(flags, 0u);
    }
}

}  // namespace

namespace {

// A state of the stacks before the class keys: the persistent device recorded under the 1394
// stack's service parameters.
class OlderState : public Setup {
public:
    static constexpr std::uint64_t kInstance = 0x0001020304050607ull;
    void installDrivers() override
    {
        sim::RegistryStore::Key key;
        ASSERT_EQ(machine.registry().createKey(
                      nullptr, u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\1394ohci\\Parameters\\VirtualDevices\\0", key),
                  ERROR_SUCCESS);
        ASSERT_EQ(machine.registry().setValue(key, u"JMDBUS", sim::kRegBinary, reinterpret_cast<const BYTE*>(&kInstance), sizeof kInstance),
                  ERROR_SUCCESS);
    }
};

// The records of the older place are moved below the host controller's class key once, and the
// device they name still comes up.
TEST_F(OlderState, PersistentDeviceMovesBelowTheClassKey)
{
    machine.devices().waitIdle();
    EXPECT_FALSE(registryHas(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\1394ohci\\Parameters\\VirtualDevices\\0"));
    std::u16string driver;
    for (const auto& d : machine.devices().devices(nullptr))
        if (d.setupClass == sim::ieee1394::kHostControllerClass)
            (void)machine.registry().getString(std::u16string(sim::kEnumKey) + u"\\" + d.instancePath, u"Driver", driver);
    ASSERT_FALSE(driver.empty());
    const std::u16string moved = std::u16string(sim::kClassKey) + u"\\" + driver + u"\\Virtual Device List\\JMDBUS";
    std::uint64_t instance = 0;
    DWORD type = 0, size = sizeof instance;
    ASSERT_EQ(machine.registry().queryValue(machine.registry().open(moved), u"InstanceId", &type, reinterpret_cast<BYTE*>(&instance),
                                            sizeof instance, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(instance, kInstance);
    bool present = false;
    for (const auto& d : machine.devices().devices(nullptr))
        if (d.instancePath.rfind(u"V1394\\JMDBUS\\", 0) == 0) present = true;
    EXPECT_TRUE(present);
}

}  // namespace
