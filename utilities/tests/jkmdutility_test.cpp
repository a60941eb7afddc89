// The driver utility on a machine of the test's own, driven by a scripted user: the version check,
// the transfer settings it reads and writes, the restart it asks for, a second start, and the
// elevation its manifest asks for.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <afxwin.h>
#include <jmwin32/testing.h>
#include <securitybaseapi.h>
#include <shellapi.h>
#include <windows.h>
#include <winreg.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "driverutility.h"
#include "utility_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace jkmdutility;

constexpr const char16_t* kEnvKey = u"\\Registry\\Machine\\SOFTWARE\\Jemora\\DOVodizu\\env";
constexpr const char16_t* kDriverEnv = u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu\\DriverEnv";

std::vector<BYTE> presetBytes(int i)
{
    const auto* p = reinterpret_cast<const BYTE*>(&kBufferPresets[i]);
    return {p, p + sizeof(BufferPreset)};
}

class DriverUtility : public utilities::testing::UtilityFixture {
public:
    DriverUtility() : UtilityFixture(u"jkmdutility.exe", 32) { process->setElevated(true); }
    void SetUp() override
    {
        UtilityFixture::SetUp();
        setVersion(u"1.6.0");
    }
    void TearDown() override
    {
        afx::testing::setDialogScript(nullptr);
        jmwin32::testing::setRegistryWriteFault(u"", ERROR_SUCCESS);
        jmwin32::testing::setExitWindowsFails(false);
        UtilityFixture::TearDown();
    }
    void setVersion(std::u16string_view version)
    {
        ASSERT_EQ(setValue(kEnvKey, u"version", REG_SZ, bytesOf(version)), LONG(ERROR_SUCCESS));
    }

    // Runs the utility; each dialog that opens takes the next step of the user's script (a dialog
    // without a step is cancelled). The dumps of the dialogs as they opened.
    using Step = std::function<void(CDialog&)>;
    std::vector<std::string> run(std::deque<Step> steps)
    {
        std::vector<std::string> dumps;
        afx::testing::setDialogScript([&](CDialog& dialog) {
            dumps.push_back(dialog.DumpControls());
            if (steps.empty()) {
                (void)dialog.ClickButton(IDCANCEL);
                return;
            }
            Step step = std::move(steps.front());
            steps.pop_front();
            step(dialog);
        });
        EXPECT_EQ(RunDriverUtility(), 0);
        afx::testing::setDialogScript(nullptr);
        EXPECT_TRUE(steps.empty()) << "dialogs that did not open: " << steps.size();
        return dumps;
    }
    static Step clicks(std::vector<int> ids)
    {
        return [ids](CDialog& dialog) {
            for (int id : ids) EXPECT_TRUE(dialog.ClickButton(id)) << id;
        };
    }
    std::vector<BYTE> value(const char16_t* name)
    {
        auto key = machine.registry().open(kDriverEnv);
        if (!key) return {};
        DWORD type = 0, size = 0;
        std::vector<BYTE> data(64);
        if (machine.registry().queryValue(key, name, &type, data.data(), static_cast<DWORD>(data.size()), &size) != ERROR_SUCCESS)
            return {};
        data.resize(size);
        return data;
    }
};

// The version check: the first of the three numbers that differs from 1.5.2 decides.
TEST_F(DriverUtility, VersionTable)
{
    struct Case {
        const char16_t* version;
        int expected;
    };
    const Case cases[] = {
        {u"1.5.10", kVersionUsable}, {u"1.6", kVersionUsable},    {u"1.5.2", kVersionUsable}, {u"2", kVersionUsable},
        {u"1.4.9", kVersionTooOld},  {u"1.5.1", kVersionTooOld},  {u"1.5", kVersionTooOld},   {u"0.9.9", kVersionTooOld},
        {u"", kVersionTooOld},       {u"1.10.0", kVersionUsable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sim::utf16ToUtf8(c.version));
        setVersion(c.version);
        EXPECT_EQ(CheckDriverVersion(), c.expected);
    }
    ASSERT_EQ(deleteValue(kEnvKey, u"version"), LONG(ERROR_SUCCESS));
    EXPECT_EQ(CheckDriverVersion(), kNotInstalled) << "no value";
    ASSERT_EQ(setValue(kEnvKey, u"version", REG_DWORD, {1, 0, 0, 0}), LONG(ERROR_SUCCESS));
    EXPECT_EQ(CheckDriverVersion(), kNotInstalled) << "not a text";
    ASSERT_EQ(deleteTree(kEnvKey), LONG(ERROR_SUCCESS));
    EXPECT_EQ(CheckDriverVersion(), kNotInstalled) << "no key";
}

// The dialog closes at once with the box of what is wrong; nothing is written.
TEST_F(DriverUtility, UnusableDriverClosesWithItsBox)
{
    setVersion(u"1.4.9");
    EXPECT_TRUE(run({}).empty());
    ASSERT_EQ(deleteTree(kEnvKey), LONG(ERROR_SUCCESS));
    EXPECT_TRUE(run({}).empty());
    const std::vector<std::string> expected = {
        "Error|This program cannot work with the current version of Jemora Quellmark FW Driver.\nUpdate it to V1.5.2 or later.|0x10",
        "Error|Jemora Quellmark FW Driver is not installed.|0x10",
    };
    EXPECT_EQ(messageBoxes(), expected);
    EXPECT_FALSE(machine.registry().open(kDriverEnv));
}

// Dialog 102 as it opens on a fresh machine (Small and S400 read from missing values).
TEST_F(DriverUtility, DialogMatchesItsReference)
{
    const auto dumps = run({clicks({IDCANCEL})});
    ASSERT_EQ(dumps.size(), 1u);
    const std::string reference = std::string(JM_UTILITY_REFERENCES) + "/dialog102.txt";
    if (std::getenv("JM_REWRITE_REFERENCES")) std::ofstream(reference, std::ios::binary) << dumps[0];
    std::ifstream in(reference, std::ios::binary);
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dumps[0], expected);
}

// What OK writes for each choice from each stored state, and when the restart dialog comes.
TEST_F(DriverUtility, ChoicesWriteTheirValues)
{
    const std::vector<BYTE> foreign = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    const std::vector<BYTE> s200 = {2, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<BYTE> ibsBefore;  // empty: missing
        std::vector<BYTE> bsBefore;
        std::vector<int> clicks;  // before OK
        bool asksRestart;
        std::vector<BYTE> ibsAfter;
        std::vector<BYTE> bsAfter;
    };
    const Case cases[] = {
        {"nothing changed", {}, {}, {}, false, {}, {}},
        {"Medium", {}, {}, {IDC_BUFFER_MEDIUM}, true, presetBytes(1), {}},
        {"Large", {}, {}, {IDC_BUFFER_LARGE}, true, presetBytes(2), {}},
        {"Small deletes", presetBytes(2), {}, {IDC_BUFFER_SMALL}, true, {}, {}},
        {"S200", {}, {}, {IDC_SPEED_S200}, true, {}, s200},
        {"S400 deletes", {}, s200, {IDC_SPEED_S400}, true, {}, {}},
        {"S400 stored as 4 reads as S400", {}, {4, 0, 0, 0}, {}, false, {}, {4, 0, 0, 0}},
        {"foreign ibsData kept by OK", foreign, {}, {}, false, foreign, {}},
        {"foreign ibsData kept beside a speed change", foreign, {}, {IDC_SPEED_S200}, true, foreign, s200},
        {"foreign ibsData replaced by a choice", foreign, {}, {IDC_BUFFER_SMALL}, true, {}, {}},
        {"a foreign speed replaced by S400", {}, {9, 0, 0, 0}, {IDC_SPEED_S400}, true, {}, {}},
        {"Medium back and forth", presetBytes(1), {}, {IDC_BUFFER_LARGE, IDC_BUFFER_MEDIUM}, false, presetBytes(1), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)deleteTree(kDriverEnv);  // each case from its own stored state
        if (!c.ibsBefore.empty()) {
            ASSERT_EQ(setValue(kDriverEnv, u"ibsData", REG_BINARY, c.ibsBefore), LONG(ERROR_SUCCESS));
        }
        if (!c.bsBefore.empty()) {
            ASSERT_EQ(setValue(kDriverEnv, u"bsCustom", REG_DWORD, c.bsBefore), LONG(ERROR_SUCCESS));
        }
        std::vector<int> ids = c.clicks;
        ids.push_back(IDOK);
        std::deque<Step> steps{clicks(ids)};
        if (c.asksRestart) steps.push_back(clicks({IDC_RESTART_LATER}));
        const auto dumps = run(steps);
        ASSERT_EQ(dumps.size(), c.asksRestart ? 2u : 1u);
        if (c.asksRestart) {
            EXPECT_EQ(dumps[1].substr(0, 11), "dialog 129 ");
        }
        EXPECT_EQ(value(u"ibsData"), c.ibsAfter);
        EXPECT_EQ(value(u"bsCustom"), c.bsAfter);
    }
    EXPECT_TRUE(events("ExitWindowsEx").empty());
    EXPECT_TRUE(messageBoxes().empty());
}

// A foreign "ibsData" shows no buffer choice.
TEST_F(DriverUtility, ForeignBufferShowsNoChoice)
{
    ASSERT_EQ(setValue(kDriverEnv, u"ibsData", REG_BINARY, {9, 9, 9, 9}), LONG(ERROR_SUCCESS));
    ASSERT_EQ(setValue(kDriverEnv, u"bsCustom", REG_DWORD, {2, 0, 0, 0}), LONG(ERROR_SUCCESS));
    const auto dumps = run({clicks({IDCANCEL})});
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].find("1000 radio \"Small [Default]\" checked"), std::string::npos);
    EXPECT_EQ(dumps[0].find("1001 radio \"Medium\" checked"), std::string::npos);
    EXPECT_EQ(dumps[0].find("1002 radio \"Large\" checked"), std::string::npos);
    EXPECT_NE(dumps[0].find("1004 radio \"S200\" checked"), std::string::npos);
}

// "Restart Now": the restart is asked for with its reason (and recorded, never carried out); a
// refused restart shows box 132.
TEST_F(DriverUtility, RestartNowAsksForTheRestart)
{
    run({clicks({IDC_BUFFER_MEDIUM, IDOK}), clicks({IDC_RESTART_NOW})});
    auto restarts = events("ExitWindowsEx");
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].value, std::uint64_t(EWX_REBOOT));
    EXPECT_EQ(restarts[0].other, std::uint64_t(SHTDN_REASON_MAJOR_SOFTWARE | SHTDN_REASON_MINOR_HARDWARE_DRIVER));
    EXPECT_TRUE(messageBoxes().empty());

    jmwin32::testing::setExitWindowsFails(true);
    run({clicks({IDC_BUFFER_LARGE, IDOK}), clicks({IDC_RESTART_NOW})});
    EXPECT_EQ(events("ExitWindowsEx").size(), 1u);
    EXPECT_EQ(messageBoxes(), std::vector<std::string>{"Error|Failed to restart your computer.|0x10"});
}

// A failed write says so (caption 142, error icon) and the dialog closes without the restart offer.
TEST_F(DriverUtility, FailedWriteShowsAnErrorBox)
{
    jmwin32::testing::setRegistryWriteFault(u"ibsData", ERROR_ACCESS_DENIED);
    const auto dumps = run({clicks({IDC_BUFFER_MEDIUM, IDC_SPEED_S200, IDOK})});
    EXPECT_EQ(dumps.size(), 1u) << "no restart dialog";
    EXPECT_EQ(messageBoxes(), std::vector<std::string>{"Error|Failed to write the IEEE1394 settings.|0x10"});
    EXPECT_EQ(value(u"bsCustom"), (std::vector<BYTE>{2, 0, 0, 0})) << "the other write still made";
}

// A second start while the dialog is open brings that dialog to the front and ends.
TEST_F(DriverUtility, SecondStartFrontsTheOpenDialog)
{
    HWND first = nullptr;
    int second = -1;
    run({[&](CDialog& dialog) {
        first = dialog.GetSafeHwnd();
        std::thread other([&] {
            sim::ProcessScope scope(machine.createProcess(u"jkmdutility.exe", 32));
            second = RunDriverUtility();
        });
        other.join();
        EXPECT_TRUE(dialog.ClickButton(IDCANCEL));
    }});
    EXPECT_EQ(second, 0);
    bool fronted = false;
    for (const auto& e : events("SetForegroundWindow")) fronted = fronted || e.value == reinterpret_cast<std::uintptr_t>(first);
    EXPECT_TRUE(fronted);
    // The dialog is gone, with its mutex: the next start opens a dialog again.
    EXPECT_EQ(run({clicks({IDCANCEL})}).size(), 1u);
}

// The program's manifest asks for administrator rights: an unelevated CreateProcess is refused with
// ERROR_ELEVATION_REQUIRED; ShellExecute elevates it under the consent setting, which is recorded.
TEST_F(DriverUtility, ManifestNeedsElevation)
{
    ASSERT_TRUE(fs::exists(std::string(JKMDUTILITY_EXE) + ".manifest"));
    setInstallPath(sim::utf8ToUtf16(fs::path(JKMDUTILITY_EXE).parent_path().string()));
    process->setElevated(false);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::u16string commandLine = u"jkmdutility.exe";
    EXPECT_FALSE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ELEVATION_REQUIRED));
    EXPECT_TRUE(events("Consent").empty());

    machine.setElevationConsent(false);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ShellExecuteW(nullptr, u"open", u"jkmdutility.exe", nullptr, nullptr, SW_SHOWNORMAL)),
              std::uintptr_t(SE_ERR_ACCESSDENIED));
    machine.setElevationConsent(true);
    EXPECT_GT(reinterpret_cast<std::uintptr_t>(ShellExecuteW(nullptr, nullptr, u"jkmdutility.exe", nullptr, nullptr, SW_SHOWNORMAL)), 32u);
    const auto consents = events("Consent");
    ASSERT_EQ(consents.size(), 2u);
    EXPECT_EQ(consents[0].value, 0u);
    EXPECT_EQ(consents[1].value, 1u);
    // An elevated process starts it directly, and its child inherits the elevation.
    process->setElevated(true);
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    auto child = machine.findProcess(info.dwProcessId);
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->elevated());
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), DWORD(WAIT_OBJECT_0));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

}  // namespace
