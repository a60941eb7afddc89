// The driver store's bindings and the device records (sim/driverstore.h).
#include "sim/driverstore.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "jmbase/guidtext.h"
#include "sim/devices.h"
#include "sim/drives.h"
#include "sim/machine.h"
#include "sim/text.h"

namespace sim {

namespace {

// One subkey of a package's Bindings key, with the date of its package beside it. The date takes
// no part in the installation: readStore sorts by it, and loadDriverStore passes on only install.
struct StoreBinding {
    std::u16string package;
    std::uint64_t date = 0;
    DriverInstall install;
};

// The bindings each machine's store made, so that a reload drops them first.
std::mutex boundMutex;
// Guarded by boundMutex and keyed by the machine's address. loadDriverStore matches installed
// drivers against these pairs, so a driver that came in another way is left alone unless both its
// service and its image agree.
std::map<const Machine*, std::vector<std::pair<std::u16string, std::string>>> bound;  // service, image

// Asks for the size first, then reads into a string of that many units. Terminators stored with
// the value stay in the result, which multiValue needs; a missing value, another type or less than
// one unit gives an empty string.
std::u16string text(const RegistryStore& r, const RegistryStore::Key& key, std::u16string_view name)
{
    DWORD type = 0, size = 0;
    if (r.queryValue(key, name, &type, nullptr, 0, &size) != ERROR_SUCCESS || (type != kRegSz && type != kRegMultiSz) || size < 2)
        return {};
    std::u16string s(size / 2, u'\0');
    if (r.queryValue(key, name, &type, reinterpret_cast<BYTE*>(s.data()), size, &size) != ERROR_SUCCESS) return {};
    return s;
}

// Cuts at the first terminator, so a multi-string value yields its first string.
std::u16string stringValue(const RegistryStore& r, const RegistryStore::Key& key, std::u16string_view name)
{
    std::u16string s = text(r, key, name);
    const std::size_t zero = s.find(u'\0');
    if (zero != std::u16string::npos) s.resize(zero);
    return s;
}

// Splits at the terminators and stops at the first empty string, which marks the end of the list:
// the units A 0 B 0 0 give A and B, then the search at index 4 finds a zero at once. A last string
// without a terminator still counts, as its end is then the value's size.
std::vector<std::u16string> multiValue(const RegistryStore& r, const RegistryStore::Key& key, std::u16string_view name)
{
    std::vector<std::u16string> out;
    const std::u16string s = text(r, key, name);
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t zero = s.find(u'\0', at);
        const std::size_t end = zero == std::u16string::npos ? s.size() : zero;
        if (end == at) break;
        out.emplace_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Writes the form multiValue reads: each string with its terminator, then one more. AB and C
// become 2 + 1 + 1 + 1 + 1 = 6 units, 12 bytes. An empty string inside the list would end it early
// when read back.
void setMulti(RegistryStore& r, const RegistryStore::Key& key, std::u16string_view name, const std::vector<std::u16string>& list)
{
    std::u16string s;
    for (const auto& v : list) {
        s += v;
        s += u'\0';
    }
    s += u'\0';
    r.setValue(key, name, kRegMultiSz, reinterpret_cast<const BYTE*>(s.data()), static_cast<DWORD>(s.size() * sizeof(char16_t)));
}

void setText(RegistryStore& r, const RegistryStore::Key& key, std::u16string_view name, std::u16string_view value)
{
    std::u16string s(value);
    r.setValue(key, name, kRegSz, reinterpret_cast<const BYTE*>(s.c_str()), static_cast<DWORD>((s.size() + 1) * sizeof(char16_t)));
}

// The Linux path of a drive path of the store ("C:\Windows\System32\drivers\jmdbus.sys").
std::string hostImage(Machine& machine, const std::u16string& image)
{
    // Every failure gives an empty path, and readStore then drops the binding. A file that does
    // not exist is no failure, as resolveOnDrive accepts missing names.
    const char16_t letter = driveLetterOf(image);
    if (!letter) return {};
    std::u16string root, drivePath;
    bool readOnly = false;
    std::string host;
    if (machine.driveFolder(letter, root, readOnly) != ERROR_SUCCESS) return {};
    if (resolveOnDrive(utf16ToUtf8(root), letter, image, host, drivePath) != ERROR_SUCCESS) return {};
    return host;
}

// Flattens the packages and their Bindings subkeys into one list. An entry that cannot be opened
// or is incomplete is skipped, so it does not keep the others from loading.
std::vector<StoreBinding> readStore(Machine& machine)
{
    RegistryStore& r = machine.registry();
    std::vector<StoreBinding> out;
    RegistryStore::Key packages;
    if (r.openKey(nullptr, kDriverPackagesKey, packages) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        std::u16string name;
        if (r.enumKey(packages, i, name) != ERROR_SUCCESS) break;
        RegistryStore::Key package, bindings;
        if (r.openKey(packages, name, package) != ERROR_SUCCESS || r.openKey(package, u"Bindings", bindings) != ERROR_SUCCESS) continue;
        // The value must be exactly eight binary bytes; anything else counts as 0 and so sorts as
        // the oldest.
        std::uint64_t date = 0;
        DWORD type = 0, size = sizeof date;
        if (r.queryValue(package, u"DriverDate", &type, reinterpret_cast<BYTE*>(&date), sizeof date, &size) != ERROR_SUCCESS ||
            type != kRegBinary || size != sizeof date)
            date = 0;
        GUID cls{};
        (void)parseGuid(std::u16string_view(stringValue(r, package, u"ClassGuid")), cls);  // no class: GUID_NULL
        for (DWORD j = 0;; ++j) {
            std::u16string n;
            if (r.enumKey(bindings, j, n) != ERROR_SUCCESS) break;
            RegistryStore::Key b;
            if (r.openKey(bindings, n, b) != ERROR_SUCCESS) continue;
            StoreBinding s;
            s.package = name;
            s.date = date;
            s.install.service = stringValue(r, b, u"Service");
            s.install.image = hostImage(machine, stringValue(r, b, u"Image"));
            s.install.ids = multiValue(r, b, u"HardwareIds");
            s.install.setupClass = cls;
            s.install.description = stringValue(r, b, u"Description");
            // Service and image identify the binding on the next load, and the ids are what
            // recordDevice compares with the device's own, so none may be empty.
            if (s.install.service.empty() || s.install.image.empty() || s.install.ids.empty()) continue;
            out.push_back(std::move(s));
        }
    }
    // Oldest first: each is bound ahead of those before it, so the newest ends first.
    std::stable_sort(out.begin(), out.end(), [](const StoreBinding& a, const StoreBinding& b) { return a.date < b.date; });
    return out;
}

std::u16string recordPath(const std::u16string& instancePath)
{
    return std::u16string(kEnumKey) + u"\\" + instancePath;
}

}  // namespace

// Replaces the bindings of the last load with those the registry holds now. The lock covers only
// the two accesses to bound, not the calls into the devices.
void loadDriverStore(Machine& machine)
{
    std::vector<StoreBinding> store = readStore(machine);
    std::vector<std::pair<std::u16string, std::string>> previous;
    {
        std::lock_guard<std::mutex> g(boundMutex);
        previous = std::move(bound[&machine]);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly.
        bound[&machine].clear();
    }
    machine.devices().uninstallDrivers([&](const DriverInstall& i) {
        for (const auto& [service, image] : previous)
            if (i.service == service && i.image == image) return true;
        return false;
    });
    std::vector<std::pair<std::u16string, std::string>> now;
    for (auto& s : store) {
        // Copied first, because the move below may leave these strings empty.
        now.emplace_back(s.install.service, s.install.image);
        machine.devices().installDriver(std::move(s.install), true);
    }
    std::lock_guard<std::mutex> g(boundMutex);
    bound[&machine] = std::move(now);
}

// Repeated calls for a device of the same class keep its class key number, as the Driver value
// written near the end is read back first.
void recordDevice(Machine& machine, const std::u16string& instancePath, const DeviceIdentity& identity, const DriverInstall& install)
{
    RegistryStore& r = machine.registry();
    RegistryStore::Key record;
    if (r.createKey(nullptr, recordPath(instancePath), record) != ERROR_SUCCESS) return;
    const std::u16string cls = formatGuid16(install.setupClass);
    // The class key: the one the record names when it is of this class, else the first free number.
    std::u16string driver = stringValue(r, record, u"Driver");
    // A usable value is the class GUID, a backslash and four digits, hence the 5; only the length
    // and the GUID part are checked.
    if (driver.size() != cls.size() + 5 || !equalsIgnoreCase(std::u16string_view(driver).substr(0, cls.size()), cls)) {
        RegistryStore::Key classes;
        (void)r.createKey(nullptr, std::u16string(kClassKey) + u"\\" + cls, classes);
        for (unsigned n = 0; n < 10000; ++n) {
            char16_t number[5];
            // Fills the digits from the right with leading zeros: 42 gives 2, 4, 0, 0 and thus
            // 0042.
            for (int k = 3, v = static_cast<int>(n); k >= 0; --k, v /= 10) number[k] = static_cast<char16_t>(u'0' + v % 10);
            number[4] = 0;
            RegistryStore::Key taken;
            if (r.openKey(classes, number, taken) == ERROR_SUCCESS) continue;
            driver = cls + u"\\" + number;
            break;
        }
    }
    RegistryStore::Key classKey;
    if (r.createKey(nullptr, std::u16string(kClassKey) + u"\\" + driver, classKey) == ERROR_SUCCESS) {
        setText(r, classKey, u"DriverDesc", install.description.empty() ? identity.description : install.description);
        std::u16string matching;
        // The first of the device's ids that the driver lists wins, in the device's order, and is
        // stored in the driver's spelling.
        for (const auto& id : identity.hardwareIds)
            for (const auto& candidate : install.ids)
                if (matching.empty() && equalsIgnoreCase(id, candidate)) matching = candidate;
        setText(r, classKey, u"MatchingDeviceId", matching);
    }
    setMulti(r, record, u"HardwareID", identity.hardwareIds);
    if (!identity.compatibleIds.empty()) setMulti(r, record, u"CompatibleIDs", identity.compatibleIds);
    setText(r, record, u"ClassGUID", cls);
    setText(r, record, u"DeviceDesc", install.description.empty() ? identity.description : install.description);
    setText(r, record, u"Service", install.service);
    setText(r, record, u"Driver", driver);
    DWORD flags = 0, type = 0, size = sizeof flags;
    if (r.queryValue(record, u"ConfigFlags", &type, reinterpret_cast<BYTE*>(&flags), sizeof flags, &size) != ERROR_SUCCESS ||
        type != kRegDword)
        flags = 0;
    // Only this flag is cleared, the others survive. While it is set, recordedService reports no
    // service for the device.
    flags &= ~kConfigFlagReinstall;
    r.setValue(record, u"ConfigFlags", kRegDword, reinterpret_cast<const BYTE*>(&flags), sizeof flags);
}

// Empty when there is no record, when it is marked for reinstallation or when it has no Service
// value. A missing ConfigFlags, or one of another type, does not hold the service back.
std::u16string recordedService(Machine& machine, const std::u16string& instancePath)
{
    RegistryStore& r = machine.registry();
    RegistryStore::Key record;
    if (r.openKey(nullptr, recordPath(instancePath), record) != ERROR_SUCCESS) return {};
    DWORD flags = 0, type = 0, size = sizeof flags;
    if (r.queryValue(record, u"ConfigFlags", &type, reinterpret_cast<BYTE*>(&flags), sizeof flags, &size) == ERROR_SUCCESS &&
        type == kRegDword && (flags & kConfigFlagReinstall))
        return {};
    return stringValue(r, record, u"Service");
}

}  // namespace sim
