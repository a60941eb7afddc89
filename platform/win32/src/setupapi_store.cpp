// SetupAPI's driver store and device installation: packages copied into C:\Windows\INF with their
// files and records (sim/driverstore.h), the compatible-driver list of a device, the class
// installer's DIF_REMOVE, the configuration flags of a device's record, devices that are not
// connected (their records), and newdev's UpdateDriverForPlugAndPlayDevicesW.
#include <newdev.h>
#include <setupapi.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "common.h"
#include "inf.h"
#include "jmbase/driverver.h"
#include "jmbase/guidtext.h"
#include "sim/driverstore.h"
#include "sim/text.h"

using namespace sim;
using namespace sim::win32;

namespace {

constexpr const char16_t* kInfFolder = u"C:\\Windows\\INF";
// Each package has a subkey here named after its file in the INF folder, such as oem0.inf.
// writePackage fills it, readPackages reads it back and SetupUninstallOEMInfW deletes it, so the
// value names must agree in the two directions.
constexpr const char16_t* kPackagesPath = u"SYSTEM\\DriverDatabase\\DriverPackages";  // HKLM
constexpr const char16_t* kEnumPath = u"SYSTEM\\CurrentControlSet\\Enum";
constexpr const char16_t* kClassPath = u"SYSTEM\\CurrentControlSet\\Control\\Class";
constexpr DWORD kAssociatedService = 0x00000002;  // SPSVCINST_ASSOCSERVICE
// Devices listed from their records only (not connected) carry numbers of their own.
constexpr DWORD kRecordedDevInstBase = 0x40000000;

// One install section of an INF together with the ids that lead to it. planCopy builds it,
// writePackage stores it as a numbered subkey, and SetupDiBuildDriverInfoList offers it for a
// device when one of its ids matches.
struct Binding {
    std::u16string service;
    std::u16string image;  // drive path
    std::u16string section;
    std::u16string description;
    // In the order of the INF and without empty entries or repeats. The order matters:
    // SetupDiGetDriverInfoDetailW reports the first id as the hardware id and the rest as
    // compatible ids.
    std::vector<std::u16string> ids;
};

struct Package {
    std::u16string name;  // "oem0.inf"
    // The full path the INF was copied from, kept as information; the store's own copy is found
    // through the name.
    std::u16string original;
    std::u16string provider;
    std::u16string classGuid;
    std::u16string version;
    FILETIME date{};
    std::vector<Binding> bindings;
};

// ---- registry helpers ----------------------------------------------------------------------------

std::u16string regText(HKEY key, const char16_t* name)
{
    // The first query asks for the size alone. Any type other than REG_SZ and REG_MULTI_SZ reads
    // as empty text, the same as a missing value, so callers cannot tell the two apart.
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
    // The size is in bytes and counts a stored terminator. For "abc" it is 8 bytes: 5 units are
    // allocated, and the resize below leaves 4, the last one a zero. regString cuts that zero off,
    // while regMulti needs the inner zeros.
    std::u16string s(size / sizeof(WCHAR) + 1, u'\0');
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(s.data()), &size) != ERROR_SUCCESS) return {};
    s.resize(size / sizeof(WCHAR));
    return s;
}

// Cuts at the first zero, so the result compares equal to plain text. On a REG_MULTI_SZ value this
// yields the first entry.
std::u16string regString(HKEY key, const char16_t* name)
{
    std::u16string s = regText(key, name);
    const std::size_t zero = s.find(u'\0');
    if (zero != std::u16string::npos) s.resize(zero);
    return s;
}

std::vector<std::u16string> regMulti(HKEY key, const char16_t* name)
{
    std::vector<std::u16string> out;
    const std::u16string s = regText(key, name);
    std::size_t at = 0;
    // An empty entry ends the list, as REG_MULTI_SZ defines it. The units A 0 B 0 0 give "A" with
    // the next start at 2, then "B" with the next start at 4, where the zero stops the loop. Data
    // without a final zero is taken up to its end.
    while (at < s.size() && s[at]) {
        const std::size_t zero = s.find(u'\0', at);
        const std::size_t end = zero == std::u16string::npos ? s.size() : zero;
        out.emplace_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// The byte count includes the terminating zero, as REG_SZ expects: "abc" is written as 8 bytes.
void setString(HKEY key, const char16_t* name, const std::u16string& value)
{
    (void)RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));  // the record is best effort, as Windows keeps it
}

// Joins the entries with a zero after each and one more to close the list. An empty entry would
// end the list early for regMulti, which is why planCopy keeps empty ids out. An empty list is
// stored as a single zero and reads back as no entries.
void setMulti(HKEY key, const char16_t* name, const std::vector<std::u16string>& list)
{
    std::u16string s;
    for (const auto& v : list) s += v + u'\0';
    s += u'\0';
    (void)RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(s.data()), static_cast<DWORD>(s.size() * sizeof(WCHAR)));
}

// Decimal digits without leading zeros, widened one by one, which is enough because digits are
// ASCII. The result names packages ("oem" + "12" + ".inf") and binding subkeys.
std::u16string numberText(DWORD n)
{
    std::u16string s;
    for (char c : std::to_string(n)) s += static_cast<char16_t>(c);
    return s;
}

// Collects the names before the caller uses them, so whatever the caller does to the subkeys
// cannot shift the enumeration index. The first failing call ends the list, whether it means no
// more items or an error.
std::vector<std::u16string> subkeys(HKEY key)
{
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Set again in each round because the call replaces the room passed in with the length of
        // the name, without its terminator. Registry key names have at most 255 characters, so 256
        // units hold one with its zero.
        DWORD n = 256;
        if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, n);
    }
    return names;
}

// Rebuilds the package list from the registry on each call; nothing is cached, so a caller sees
// the records as they are now. A missing store gives an empty list, an unreadable package or
// binding is skipped, and a missing text value becomes an empty string.
std::vector<Package> readPackages()
{
    std::vector<Package> out;
    HKEY packages = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPackagesPath, 0, KEY_READ, &packages) != ERROR_SUCCESS) return out;
    for (const auto& name : subkeys(packages)) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(packages, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        Package p;
        p.name = name;
        p.original = regString(key, u"OriginalInf");
        p.provider = regString(key, u"Provider");
        p.classGuid = regString(key, u"ClassGuid");
        p.version = regString(key, u"DriverVersion");
        DWORD type = 0, size = sizeof p.date;
        // A missing or oversized date becomes zero, so the package stays listed.
        if (RegQueryValueExW(key, u"DriverDate", nullptr, &type, reinterpret_cast<BYTE*>(&p.date), &size) != ERROR_SUCCESS) p.date = {};
        HKEY bindings = nullptr;
        if (RegOpenKeyExW(key, u"Bindings", 0, KEY_READ, &bindings) == ERROR_SUCCESS) {
            for (const auto& n : subkeys(bindings)) {
                HKEY b = nullptr;
                if (RegOpenKeyExW(bindings, n.c_str(), 0, KEY_READ, &b) != ERROR_SUCCESS) continue;
                // The initializer follows the field order of Binding; reordering the fields there
                // would mix up the values here.
                p.bindings.push_back({regString(b, u"Service"), regString(b, u"Image"), regString(b, u"Section"),
                                      regString(b, u"Description"), regMulti(b, u"HardwareIds")});
                RegCloseKey(b);
            }
            RegCloseKey(bindings);
        }
        RegCloseKey(key);
        out.push_back(std::move(p));
    }
    RegCloseKey(packages);
    return out;
}

// ---- INF reading -----------------------------------------------------------------------------------

DWORD readFile(const std::string& host, std::string& bytes)
{
    std::ifstream in(host, std::ios::binary);
    if (!in) return ERROR_FILE_NOT_FOUND;
    std::stringstream s;
    s << in.rdbuf();
    bytes = s.str();
    // The limit is checked on what was read, before the caller decodes or parses it. The error is
    // a plain Win32 code that SetupCopyOEMInfW passes on.
    if (bytes.size() > inf::kMaxFileBytes) return ERROR_NOT_ENOUGH_MEMORY;
    return ERROR_SUCCESS;
}

const inf::Line* keyLine(const inf::Section* s, std::u16string_view key)
{
    // Accepting a null section lets callers pass the result of File::find straight in; a missing
    // section then looks like a missing key. With repeated keys the first line wins.
    if (!s) return nullptr;
    for (const auto& l : s->lines)
        if (l.hasKey && equalsIgnoreCase(l.key, key)) return &l;
    return nullptr;
}

// "mm/dd/yyyy[,version]" (also with dashes): the date as a FILETIME at midnight and the version
// a.b.c.d as 16-bit parts.
bool parseDriverVer(const inf::Line& line, FILETIME& date, DWORDLONG& version, std::u16string& versionText)
{
    sim::DriverVerDate d;
    // The date is required. The outputs are filled step by step, so after a failure they may be
    // partly set and must not be used.
    if (line.fields.empty() || !sim::parseDriverVerDate(line.fields[0], u"/-", d)) return false;
    SYSTEMTIME t{};
    t.wMonth = static_cast<WORD>(d.month);
    t.wDay = static_cast<WORD>(d.day);
    t.wYear = static_cast<WORD>(d.year);
    // This call also checks the calendar: 02/30 has a valid month and a day below 32, yet the
    // conversion refuses it and the INF is rejected.
    if (!SystemTimeToFileTime(&t, &date)) return false;
    versionText = line.fields.size() > 1 ? line.fields[1] : std::u16string();
    std::uint64_t v = 0;
    if (!sim::parseDriverVersion(versionText, v)) return false;
    version = v;
    return true;
}

// The drive folder of a DestinationDirs directory id.
bool dirIdFolder(const std::u16string& id, std::u16string& folder)
{
    // The ids are compared as text. An unknown id leaves the folder untouched and returns false:
    // planCopy then rejects the destination, while expandDirIds keeps the text as it was.
    if (id == u"10") folder = u"C:\\Windows";
    else if (id == u"11") folder = u"C:\\Windows\\System32";
    else if (id == u"12") folder = u"C:\\Windows\\System32\\drivers";
    else if (id == u"17") folder = kInfFolder;
    else return false;
    return true;
}

// "%12%\jmdbus.sys" with the directory id replaced.
std::u16string expandDirIds(const std::u16string& text)
{
    // For "%12%\jmdbus.sys" the closing sign is at 3, the id is "12", and the text from 4 on is
    // appended: C:\Windows\System32\drivers\jmdbus.sys. Text that does not start with a percent
    // sign, has no second one or carries an unknown id comes back unchanged.
    if (text.size() > 2 && text[0] == u'%') {
        const std::size_t close = text.find(u'%', 1);
        std::u16string folder;
        if (close != std::u16string::npos && dirIdFolder(text.substr(1, close - 1), folder)) return folder + text.substr(close + 1);
    }
    return text;
}

// The complete outcome of reading an INF, gathered before anything is written. A malformed INF
// therefore fails in planCopy with no file or key changed, and SetupCopyOEMInfW then carries out
// the lists.
struct CopyPlan {
    std::vector<std::pair<std::u16string, std::u16string>> files;  // source drive/host path, destination drive path
    struct Service {
        std::u16string name, display, binary;
        // Written by writeService as a kernel driver, started on demand, with normal error
        // control. planCopy does not change these numbers, so they apply to the services it plans.
        DWORD type = 1, start = 3, errorControl = 1;
    };
    std::vector<Service> services;
    Package package;
};

// Everything a package's INF asks for: the models of this platform, their install sections' files
// and services.
DWORD planCopy(const inf::File& f, const std::u16string& sourceFolder, CopyPlan& plan)
{
    // Provider and ClassGUID may be missing and then stay empty; only DriverVer and the
    // Manufacturer section are required. keyLine copes with a missing Version section, which ends
    // in ERROR_INVALID_DATA through the missing DriverVer.
    const inf::Section* version = f.find(u"Version");
    if (const inf::Line* p = keyLine(version, u"Provider"); p && !p->fields.empty()) plan.package.provider = p->fields[0];
    if (const inf::Line* c = keyLine(version, u"ClassGUID"); c && !c->fields.empty()) plan.package.classGuid = c->fields[0];
    DWORDLONG v = 0;
    const inf::Line* dv = keyLine(version, u"DriverVer");
    if (!dv || !parseDriverVer(*dv, plan.package.date, v, plan.package.version)) return ERROR_INVALID_DATA;
    const inf::Section* manufacturer = f.find(u"Manufacturer");
    if (!manufacturer) return ERROR_INVALID_DATA;
    // Models that name the same install section share one binding, which collects the ids of them
    // all and takes its description from the first. The map sorts by folded name, so the vector
    // below keeps the order of first appearance; that order decides the binding numbers.
    std::map<std::u16string, Binding> sections;  // folded install section -> binding
    std::vector<std::u16string> order;
    for (const auto& m : manufacturer->lines) {
        if (m.fields.empty()) continue;
        std::vector<std::u16string> names;
        // Field 0 is the base name of the models section and the others are platform decorations.
        // "Models,NTamd64" gives Models.NTamd64, and "Models,NTamd64.10.0" gives
        // Models.NTamd64.10.0, since only the first seven characters are compared. Other platforms
        // are passed over.
        for (std::size_t i = 1; i < m.fields.size(); ++i)
            if (equalsIgnoreCase(std::u16string_view(m.fields[i]).substr(0, 7), u"ntamd64"))
                names.push_back(m.fields[0] + u"." + m.fields[i]);
        // The undecorated section is used only when the line lists no platforms at all. A line
        // that lists only other platforms yields no models.
        if (m.fields.size() == 1) names.push_back(m.fields[0]);
        for (const auto& name : names) {
            const inf::Section* models = f.find(name);
            if (!models) continue;
            for (const auto& l : models->lines) {
                // A models line needs its install section in field 0 and at least one id after it.
                // The key of the line becomes the description.
                if (l.fields.size() < 2) continue;
                const std::u16string key = foldCase(l.fields[0]);
                auto [it, added] = sections.emplace(key, Binding{{}, {}, l.fields[0], l.key, {}});
                if (added) order.push_back(key);
                for (std::size_t i = 1; i < l.fields.size(); ++i) {
                    // Each id once, whatever its case: the adapters' lines share their compatible id.
                    bool known = l.fields[i].empty();
                    for (const auto& id : it->second.ids) known = known || equalsIgnoreCase(id, l.fields[i]);
                    if (!known) it->second.ids.push_back(l.fields[i]);
                }
            }
        }
    }
    const inf::Section* destinations = f.find(u"DestinationDirs");
    // A file list without an entry of its own falls back to DefaultDestDir. An entry "12,jm" gives
    // C:\Windows\System32\drivers\jm. False means there is no usable entry or its directory id is
    // unknown.
    auto destinationOf = [&](const std::u16string& list, std::u16string& folder) {
        const inf::Line* d = keyLine(destinations, list);
        if (!d) d = keyLine(destinations, u"DefaultDestDir");
        if (!d || d->fields.empty() || !dirIdFolder(d->fields[0], folder)) return false;
        if (d->fields.size() > 1 && !d->fields[1].empty()) folder += u"\\" + d->fields[1];
        return true;
    };
    for (const auto& key : order) {
        // A copy, since the service and image found below belong to this pass. It enters the
        // package at the end of the loop body, if it is complete.
        Binding b = sections[key];
        const inf::Section* install = f.find(b.section);
        // A models line that points to a missing section makes the whole INF invalid, rather than
        // dropping that one model.
        if (!install) return ERROR_SECTION_NOT_FOUND;
        for (const auto& l : install->lines) {
            if (!l.hasKey || !equalsIgnoreCase(l.key, u"CopyFiles")) continue;
            for (const auto& list : l.fields) {
                std::vector<std::u16string> names;
                std::u16string folder;
                // An entry "@jmdbus.sys" names one file directly and goes to the default folder.
                // Any other entry names a section that lists files, and that section's name is
                // also the key looked up in DestinationDirs.
                if (!list.empty() && list[0] == u'@') {
                    names.push_back(list.substr(1));
                    if (!destinationOf(u"DefaultDestDir", folder)) return ERROR_INVALID_DATA;
                } else {
                    const inf::Section* files = f.find(list);
                    if (!files) return ERROR_SECTION_NOT_FOUND;
                    for (const auto& fl : files->lines)
                        if (!fl.fields.empty() && !fl.fields[0].empty()) names.push_back(fl.fields[0]);
                    if (!destinationOf(list, folder)) return ERROR_INVALID_DATA;
                }
                for (const auto& n : names) {
                    if (n.find_first_of(u"\\/:") != std::u16string::npos) return ERROR_INVALID_NAME;  // a file of the package, not a path
                    plan.files.emplace_back(sourceFolder + u"\\" + n, folder + u"\\" + n);
                }
            }
        }
        const inf::Section* services = f.find(b.section + u".Services");
        // Without a Services section the loop runs over an empty temporary vector. The binding
        // then gets no service and is left out of the package, though its files stay in the plan.
        for (const auto& l : services ? services->lines : std::vector<inf::Line>{}) {
            // The three fields are the service name, the flags and the section that describes the
            // service. Shorter lines are skipped without an error.
            if (!l.hasKey || !equalsIgnoreCase(l.key, u"AddService") || l.fields.size() < 3) continue;
            CopyPlan::Service s;
            s.name = l.fields[0];
            const inf::Section* ss = f.find(l.fields[2]);
            if (!ss) return ERROR_SECTION_NOT_FOUND;
            if (const inf::Line* x = keyLine(ss, u"ServiceBinary"); x && !x->fields.empty()) s.binary = expandDirIds(x->fields[0]);
            if (const inf::Line* x = keyLine(ss, u"DisplayName"); x && !x->fields.empty()) s.display = x->fields[0];
            // Without a name there is no key to write, and without a binary no ImagePath, so
            // either one missing rejects the INF.
            if (s.binary.empty() || s.name.empty()) return ERROR_INVALID_DATA;
            plan.services.push_back(s);
            // Reads the flags field as hexadecimal after dropping its first two characters, the
            // "0x". "0x00000002" leaves "00000002" and gives 2; "0x1A" gives 1 * 16 + 10 = 26. A
            // field of two characters or fewer counts as 0, and a character that is no hex digit
            // adds the digit 0.
            DWORD flags = 0;
            for (char16_t c : l.fields[1].size() > 2 ? l.fields[1].substr(2) : std::u16string())
                flags = flags * 16 + (c >= u'0' && c <= u'9'                     ? c - u'0'
                                      : (c | 0x20) >= u'a' && (c | 0x20) <= u'f' ? (c | 0x20) - u'a' + 10
                                                                                 : 0);
            // The first service is taken provisionally, and one flagged as associated replaces it.
            // With a (flags 0) followed by b (flags 2) the binding ends with b; an unflagged
            // service after that changes nothing. Service and image are set together so that they
            // describe the same driver.
            if ((flags & kAssociatedService) || b.service.empty()) {
                b.service = s.name;
                b.image = s.binary;
            }
        }
        // Matching needs an id and binding needs a service, so an install section lacking either
        // is not recorded. SetupUninstallOEMInfW also relies on this: its comparison of services
        // never meets an empty name from a planned binding.
        if (!b.service.empty() && !b.ids.empty()) plan.package.bindings.push_back(b);
    }
    return ERROR_SUCCESS;
}

// Stores the package under its name with bindings numbered from 0, as Bindings\0, Bindings\1;
// creating such a path also creates the Bindings key. Failures are not reported: without the
// package key nothing is written, and a binding that cannot be created is passed over.
void writePackage(const Package& p)
{
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kPackagesPath) + u"\\" + p.name;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
    setString(key, u"OriginalInf", p.original);
    setString(key, u"Provider", p.provider);
    setString(key, u"ClassGuid", p.classGuid);
    setString(key, u"DriverVersion", p.version);
    (void)RegSetValueExW(key, u"DriverDate", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&p.date), sizeof p.date);  // best effort
    DWORD n = 0;
    for (const auto& b : p.bindings) {
        HKEY bk = nullptr;
        // The number moves on even when the key cannot be created, so a failure leaves a gap.
        // readPackages enumerates the subkeys by name and is not disturbed by gaps.
        const std::u16string sub = u"Bindings\\" + numberText(n++);
        if (RegCreateKeyExW(key, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bk, nullptr) != ERROR_SUCCESS) continue;
        setString(bk, u"Service", b.service);
        setString(bk, u"Image", b.image);
        setString(bk, u"Section", b.section);
        setString(bk, u"Description", b.description);
        setMulti(bk, u"HardwareIds", b.ids);
        RegCloseKey(bk);
    }
    RegCloseKey(key);
}

// Creates the service's key or opens an existing one, whose values are then overwritten. Failure
// to open it ends the function silently.
void writeService(const CopyPlan::Service& s)
{
    HKEY key = nullptr;
    const std::u16string path = u"SYSTEM\\CurrentControlSet\\Services\\" + s.name;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
    std::u16string image = s.binary;
    // "C:\Windows\" has 11 characters. C:\Windows\System32\drivers\jmdbus.sys thus becomes
    // \SystemRoot\System32\drivers\jmdbus.sys, the form that does not depend on drive letters. The
    // comparison ignores case, and paths elsewhere are stored as they are.
    if (image.size() > 11 && equalsIgnoreCase(std::u16string_view(image).substr(0, 11), u"C:\\Windows\\"))
        image = u"\\SystemRoot\\" + image.substr(11);
    setString(key, u"ImagePath", image);
    setString(key, u"DisplayName", s.display);
    for (const auto& [name, value] : {std::pair{u"Type", s.type}, std::pair{u"Start", s.start}, std::pair{u"ErrorControl", s.errorControl}})
        (void)RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);  // best effort
    RegCloseKey(key);
}

std::u16string folderOf(const std::u16string& path)
{
    // The separator is left out: "C:\pkg\jmdbus.inf" gives "C:\pkg", and "C:\jmdbus.inf" gives
    // "C:". Callers that append a file name add the backslash themselves, so both forms work for
    // them.
    const std::size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string::npos ? u"." : path.substr(0, cut);
}

bool isBareStoreName(std::u16string_view name)
{
    // The shortest valid name, oem0.inf, has 8 characters: 3 for "oem", one digit, 4 for ".inf".
    // The middle part is therefore the size minus 7, so "oem12.inf" with 9 characters checks "12".
    // Separators and dots fail the digit test, which keeps the name from leaving the INF folder
    // when a path is built from it.
    if (name.size() < 8 || !equalsIgnoreCase(name.substr(0, 3), u"oem") || !equalsIgnoreCase(name.substr(name.size() - 4), u".inf"))
        return false;
    for (char16_t c : name.substr(3, name.size() - 7))
        if (c < u'0' || c > u'9') return false;
    return true;
}

// ---- per-set state -----------------------------------------------------------------------------------

struct DriverEntry {
    // Copies rather than references: an entry stays usable after its package has been uninstalled
    // or its record changed.
    Package package;
    Binding binding;
};
// Guards the three maps below. Functions in this file do their registry and device calls before
// taking it and hold it just for the map access.
std::mutex stateMutex;
// Keyed by set and device number. The position in the vector is the member index of
// SetupDiEnumDriverInfoW, which also travels in the Reserved field to SetupDiGetDriverInfoDetailW.
std::map<std::pair<HDEVINFO, DWORD>, std::vector<DriverEntry>> driverLists;
std::map<std::pair<HDEVINFO, DWORD>, DWORD> classInstallFunctions;
// Written by SetupDiCallClassInstaller and read by SetupDiGetDeviceInstallParamsW, which is how a
// caller learns that a removal needs a restart.
std::map<std::pair<HDEVINFO, DWORD>, DWORD> installFlags;

// The device's path below the Enum key, or empty when the call fails. Callers use the empty result
// as their check of set and device, and return FALSE without setting an error of their own.
std::u16string instanceIdOf(HDEVINFO set, PSP_DEVINFO_DATA device)
{
    WCHAR id[512];
    if (!SetupDiGetDeviceInstanceIdW(set, device, id, 512, nullptr)) return {};
    return id;
}

// Hardware ids come first and compatible ids after them, in one list. Matching in this file treats
// both kinds alike.
std::vector<std::u16string> idsOf(HDEVINFO set, PSP_DEVINFO_DATA device)
{
    std::vector<std::u16string> ids;
    for (DWORD property : {DWORD(SPDRP_HARDWAREID), DWORD(SPDRP_COMPATIBLEIDS)}) {
        DWORD size = 0;
        (void)SetupDiGetDeviceRegistryPropertyW(set, device, property, nullptr, nullptr, 0, &size);  // the size query
        // The size stays zero when the device lacks the property; that is normal for compatible
        // ids and simply adds nothing.
        if (!size) continue;
        std::u16string s(size / sizeof(WCHAR), u'\0');
        if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, nullptr, reinterpret_cast<BYTE*>(s.data()), size, nullptr)) continue;
        std::size_t at = 0;
        while (at < s.size() && s[at]) {
            const std::size_t zero = s.find(u'\0', at);
            ids.emplace_back(s.substr(at, zero - at));
            at = zero + 1;
        }
    }
    return ids;
}

bool present(DWORD devInst)
{
    // The result of the call alone decides. Status and problem are required outputs that nobody
    // reads, so a connected device with a problem still counts as present.
    ULONG status = 0, problem = 0;
    return CM_Get_DevNode_Status(&status, &problem, devInst, 0) == CR_SUCCESS;
}

// Deletes a device's record and its class key.
void deleteRecord(const std::u16string& instancePath)
{
    HKEY record = nullptr;
    const std::u16string path = std::u16string(kEnumPath) + u"\\" + instancePath;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &record) != ERROR_SUCCESS) return;
    // Read before anything is deleted, because the link to the class key lives inside the record
    // itself.
    const std::u16string driver = regString(record, u"Driver");
    RegCloseKey(record);
    // The check matters: with an empty Driver value the path would end at the Class key itself,
    // and the tree deletion would aim at the classes of all devices.
    if (!driver.empty()) (void)RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kClassPath) + u"\\" + driver).c_str());  // best effort
    (void)RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());                                                                // best effort
}

// Called after the records have been changed, never before, since the bindings are derived from
// them.
void refreshStore()
{
    (void)systemCalls().refreshDriverStore();  // the bindings follow the records; a machine that cannot bind keeps its own
}

}  // namespace

namespace sim::win32 {

// Walks the three levels below Enum (enumerator, device, instance) and appends the records whose
// path is not yet in the list. The caller must put the connected devices in first, otherwise they
// would be listed again under numbers for recorded devices. A null class accepts everything.
void appendRecordedDevices(const GUID* setupClass, std::vector<DeviceInfo>& devices)
{
    HKEY enumKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnumPath, 0, KEY_READ, &enumKey) != ERROR_SUCCESS) return;
    DWORD next = kRecordedDevInstBase;
    for (const auto& enumerator : subkeys(enumKey)) {
        HKEY e = nullptr;
        if (RegOpenKeyExW(enumKey, enumerator.c_str(), 0, KEY_READ, &e) != ERROR_SUCCESS) continue;
        for (const auto& device : subkeys(e)) {
            HKEY d = nullptr;
            if (RegOpenKeyExW(e, device.c_str(), 0, KEY_READ, &d) != ERROR_SUCCESS) continue;
            for (const auto& instance : subkeys(d)) {
                const std::u16string path = enumerator + u"\\" + device + u"\\" + instance;
                // Counts each instance before any test, including connected ones and those of
                // other classes. A record thus gets the same number with or without a class
                // filter, as long as the tree is unchanged. The first instance gets 0x40000001.
                ++next;
                bool known = false;
                for (const auto& p : devices)
                    if (equalsIgnoreCase(p.instancePath, path)) known = true;
                HKEY r = nullptr;
                if (known || RegOpenKeyExW(d, instance.c_str(), 0, KEY_READ, &r) != ERROR_SUCCESS) continue;
                DeviceInfo info;
                info.devInst = next;
                (void)parseGuid(std::u16string_view(regString(r, u"ClassGUID")), info.setupClass);  // no class: GUID_NULL
                info.instancePath = path;
                info.description = regString(r, u"DeviceDesc");
                info.hardwareIds = regMulti(r, u"HardwareID");
                info.compatibleIds = regMulti(r, u"CompatibleIDs");
                RegCloseKey(r);
                // The filter comes after reading, because the class is itself a value of the
                // record.
                if (!setupClass || info.setupClass == *setupClass) devices.push_back(std::move(info));
            }
            RegCloseKey(d);
        }
        RegCloseKey(e);
    }
    RegCloseKey(enumKey);
}

// Reads the value that SetupDiSetDeviceRegistryPropertyW writes. The flags are meaningful only
// when the result is true; a missing record, a missing value and a wrong type all give false.
bool recordConfigFlags(const std::u16string& instancePath, DWORD& flags)
{
    HKEY record = nullptr;
    const std::u16string path = std::u16string(kEnumPath) + u"\\" + instancePath;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &record) != ERROR_SUCCESS) return false;
    DWORD type = 0, size = sizeof flags;
    const bool ok = RegQueryValueExW(record, u"ConfigFlags", nullptr, &type, reinterpret_cast<BYTE*>(&flags), &size) == ERROR_SUCCESS &&
                    type == REG_DWORD;
    RegCloseKey(record);
    return ok;
}

}  // namespace sim::win32

extern "C" {

BOOL WINAPI SetupCopyOEMInfW(PCWSTR SourceInfFileName, PCWSTR, DWORD OEMSourceMediaType, DWORD CopyStyle, PWSTR DestinationInfFileName,
                             DWORD DestinationInfFileNameSize, PDWORD RequiredSize, PWSTR* DestinationInfFileNameComponent)
{
    // The media type is checked for its range and has no further effect here; the package's files
    // are taken from the folder of the INF.
    if (!SourceInfFileName || !*SourceInfFileName || OEMSourceMediaType > SPOST_PATH) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    WCHAR full[MAX_PATH];
    // On success the result is the length without the terminator, and for a short buffer it is the
    // size needed. The test therefore catches both failure and a path that does not fit. The full
    // path supplies the source folder and the recorded original.
    const DWORD n = GetFullPathNameW(SourceInfFileName, MAX_PATH, full, nullptr);
    if (!n || n >= MAX_PATH) return fail<BOOL>(ERROR_FILENAME_EXCED_RANGE, FALSE);
    DrivePath source;
    if (const DWORD e = resolvePath(full, source)) return fail<BOOL>(e, FALSE);
    std::string bytes;
    if (const DWORD e = readFile(source.host, bytes)) return fail<BOOL>(e, FALSE);
    inf::File f;
    std::uint32_t line = 0;
    if (const DWORD e = inf::parse(inf::decode(bytes), f, line)) return fail<BOOL>(e, FALSE);
    CopyPlan plan;
    // The INF is read, parsed and planned before the store is looked at, so an invalid one fails
    // even when the same bytes are stored.
    if (const DWORD e = planCopy(f, folderOf(full), plan)) return fail<BOOL>(e, FALSE);

    // A package whose INF is in the store already keeps its name.
    const std::vector<Package> stored = readPackages();
    std::u16string name;
    // Packages are recognised by the bytes of the INF, not by file name or version. A record whose
    // INF cannot be read does not match, and the package is then stored under a new number.
    for (const auto& p : stored) {
        DrivePath there;
        std::string other;
        if (resolvePath(std::u16string(kInfFolder) + u"\\" + p.name, there) == ERROR_SUCCESS &&
            readFile(there.host, other) == ERROR_SUCCESS && other == bytes)
            name = p.name;
    }
    const bool exists = !name.empty();
    // SP_COPY_NOOVERWRITE turns a stored package into an error. Without it the call succeeds and
    // reports the existing name, with no files copied and no records written.
    if (exists && (CopyStyle & SP_COPY_NOOVERWRITE)) return fail<BOOL>(ERROR_FILE_EXISTS, FALSE);
    if (!exists) {
        for (DWORD k = 0; name.empty() && k < 10000; ++k) {
            const std::u16string candidate = u"oem" + numberText(k) + u".inf";
            // A number counts as taken if either the file or the record exists, as one can outlive
            // the other when a deletion fails. With oem0.inf on disk and oem1.inf only in the
            // records, the new package becomes oem2.inf.
            bool taken = GetFileAttributesW((std::u16string(kInfFolder) + u"\\" + candidate).c_str()) != INVALID_FILE_ATTRIBUTES;
            for (const auto& p : stored)
                if (equalsIgnoreCase(p.name, candidate)) taken = true;
            if (!taken) name = candidate;
        }
        // The files first, then the services, the INF and its record: a run cut short leaves no
        // record of a package whose files are missing.
        for (const auto& [from, to] : plan.files)
            if (GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) return fail<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
        for (const auto& [from, to] : plan.files) {
            (void)CreateDirectoryW(folderOf(to).c_str(), nullptr);  // it may exist
            // Overwrites a file already there, since FALSE switches off the refusal. On failure
            // the error of CopyFileW is left for the caller, and files copied before it stay in
            // place.
            if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return FALSE;
        }
        for (const auto& s : plan.services) writeService(s);
        if (!CopyFileW(full, (std::u16string(kInfFolder) + u"\\" + name).c_str(), FALSE)) return FALSE;
        // The name is known only now, after the INF lies in the folder under it; writePackage uses
        // it as the key, and the refresh must come last to see the finished record.
        plan.package.name = name;
        plan.package.original = full;
        writePackage(plan.package);
        refreshStore();
    }
    const std::u16string destination = std::u16string(kInfFolder) + u"\\" + name;
    // Counts characters including the terminator. C:\Windows\INF\oem0.inf has 23, so 24 is
    // reported, and the test below refuses a buffer of 23. The size is set before that test so the
    // caller can learn it from the failed call.
    if (RequiredSize) *RequiredSize = static_cast<DWORD>(destination.size() + 1);
    if (DestinationInfFileName) {
        // The package is already in the store at this point, so this error concerns just the
        // returned path. A repeated call recognises the INF by its bytes.
        if (DestinationInfFileNameSize <= destination.size()) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
        std::memcpy(DestinationInfFileName, destination.c_str(), (destination.size() + 1) * sizeof(WCHAR));
        // Points into the caller's buffer at the bare name: for the 23 characters above minus 8,
        // that is position 15. It is left untouched when no buffer was passed.
        if (DestinationInfFileNameComponent) *DestinationInfFileNameComponent = DestinationInfFileName + destination.size() - name.size();
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Takes a bare store name, not a path. It deletes the INF and the package's record; the service
// keys and copied driver files are not touched here.
BOOL WINAPI SetupUninstallOEMInfW(PCWSTR InfFileName, DWORD Flags, PVOID)
{
    if (!InfFileName) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (!isBareStoreName(InfFileName)) return fail<BOOL>(ERROR_INVALID_NAME, FALSE);
    const std::u16string name(InfFileName);
    const std::vector<Package> stored = readPackages();
    const Package* package = nullptr;
    for (const auto& p : stored)
        if (equalsIgnoreCase(p.name, name)) package = &p;
    // The pointer leads into the local list, which must stay unchanged until the end; the later
    // paths use the recorded spelling of the name rather than the caller's.
    if (!package) return fail<BOOL>(ERROR_FILE_NOT_FOUND, FALSE);
    if (!(Flags & SUOI_FORCEDELETE)) {
        // In use: a connected device runs with one of its services.
        HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
        bool used = false;
        SP_DEVINFO_DATA d{};
        d.cbSize = sizeof d;
        for (DWORD i = 0; set != INVALID_HANDLE_VALUE && SetupDiEnumDeviceInfo(set, i, &d); ++i) {
            HKEY record = nullptr;
            // The service comes from the device's record, so a device whose record cannot be
            // opened does not count as a user of the package. Packages that share a service name
            // both count as in use.
            const std::u16string path = std::u16string(kEnumPath) + u"\\" + instanceIdOf(set, &d);
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &record) != ERROR_SUCCESS) continue;
            const std::u16string service = regString(record, u"Service");
            RegCloseKey(record);
            for (const auto& b : package->bindings)
                if (equalsIgnoreCase(b.service, service)) used = true;
        }
        // Destroyed before the decision is returned, so that both outcomes release the set.
        if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
        if (used) return fail<BOOL>(ERROR_INF_IN_USE_BY_DEVICES, FALSE);
    }
    (void)DeleteFileW((std::u16string(kInfFolder) + u"\\" + package->name).c_str());                            // the record is what counts
    (void)RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kPackagesPath) + u"\\" + package->name).c_str());  // best effort
    // Comes after the deletions so that the refresh no longer finds the package.
    refreshStore();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Lists the stored bindings that share an id with the device, ignoring case. A package contributes
// one entry for each matching binding. The order is that of the records; nothing is ranked by id
// or date. No match still succeeds, with an empty list.
BOOL WINAPI SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType)
{
    if (DriverType != SPDIT_COMPATDRIVER || !DeviceInfoData) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Serves as the check of set and device; the error left by the failed lookup is the one the
    // caller sees.
    if (instanceIdOf(DeviceInfoSet, DeviceInfoData).empty()) return FALSE;
    const std::vector<std::u16string> ids = idsOf(DeviceInfoSet, DeviceInfoData);
    std::vector<DriverEntry> list;
    for (const auto& p : readPackages()) {
        for (const auto& b : p.bindings) {
            bool match = false;
            for (const auto& id : ids)
                for (const auto& candidate : b.ids)
                    if (equalsIgnoreCase(id, candidate)) match = true;
            if (match) list.push_back({p, b});
        }
    }
    std::lock_guard<std::mutex> g(stateMutex);
    // Replaces an earlier list of the same device, so member indexes obtained before a rebuild may
    // mean other entries afterwards.
    driverLists[{DeviceInfoSet, DeviceInfoData->DevInst}] = std::move(list);
    return TRUE;
}

BOOL WINAPI SetupDiEnumDriverInfoW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType, DWORD MemberIndex,
                                   PSP_DRVINFO_DATA_W DriverInfoData)
{
    if (DriverType != SPDIT_COMPATDRIVER || !DeviceInfoData) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (!DriverInfoData || DriverInfoData->cbSize != sizeof(SP_DRVINFO_DATA_W)) return fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    std::lock_guard<std::mutex> g(stateMutex);
    const auto it = driverLists.find({DeviceInfoSet, DeviceInfoData->DevInst});
    // A list that was never built and an index past the end both answer ERROR_NO_MORE_ITEMS, so a
    // caller that counts up from 0 stops cleanly in either case.
    if (it == driverLists.end() || MemberIndex >= it->second.size()) return fail<BOOL>(ERROR_NO_MORE_ITEMS, FALSE);
    const DriverEntry& e = it->second[MemberIndex];
    // Cuts text to the room of the field and always terminates it: with LINE_LEN units at most
    // LINE_LEN - 1 characters are kept.
    auto put = [](WCHAR(&out)[LINE_LEN], const std::u16string& s) {
        const std::size_t n = std::min<std::size_t>(s.size(), LINE_LEN - 1);
        std::memcpy(out, s.data(), n * sizeof(WCHAR));
        out[n] = 0;
    };
    DriverInfoData->DriverType = SPDIT_COMPATDRIVER;
    // The link to SetupDiGetDriverInfoDetailW, which finds the entry by this number. The caller
    // has to hand the structure back with this field unchanged.
    DriverInfoData->Reserved = MemberIndex;
    put(DriverInfoData->Description, e.binding.description);
    put(DriverInfoData->MfgName, e.package.provider);
    put(DriverInfoData->ProviderName, e.package.provider);
    DriverInfoData->DriverDate = e.package.date;
    std::uint64_t version = 0;  // the stored text was read when the package was copied
    (void)sim::parseDriverVersion(e.package.version, version);
    DriverInfoData->DriverVersion = version;
    return TRUE;
}

BOOL WINAPI SetupDiGetDriverInfoDetailW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSP_DRVINFO_DATA_W DriverInfoData,
                                        PSP_DRVINFO_DETAIL_DATA_W DriverInfoDetailData, DWORD DriverInfoDetailDataSize, PDWORD RequiredSize)
{
    if (!DeviceInfoData || !DriverInfoData || DriverInfoData->cbSize != sizeof(SP_DRVINFO_DATA_W))
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Copied out under the lock, so the buffer can be filled without holding it and a concurrent
    // rebuild cannot pull the entry away.
    DriverEntry e;
    {
        std::lock_guard<std::mutex> g(stateMutex);
        const auto it = driverLists.find({DeviceInfoSet, DeviceInfoData->DevInst});
        if (it == driverLists.end() || DriverInfoData->Reserved >= it->second.size()) return fail<BOOL>(ERROR_NO_DRIVER_SELECTED, FALSE);
        e = it->second[DriverInfoData->Reserved];
    }
    // The same layout as a REG_MULTI_SZ: ids "X1" and "Y22" become X1 0 Y22 0 0, which is 8 units.
    std::u16string ids;
    for (const auto& id : e.binding.ids) ids += id + u'\0';
    ids += u'\0';
    // The structure ends in an array declared with one element, so the size is taken from the
    // array's offset plus the real text, not from sizeof. It is reported before the buffer is
    // checked, which lets a call with a null buffer serve as the size query.
    const DWORD needed = static_cast<DWORD>(offsetof(SP_DRVINFO_DETAIL_DATA_W, HardwareID) + ids.size() * sizeof(WCHAR));
    if (RequiredSize) *RequiredSize = needed;
    if (!DriverInfoDetailData) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    // cbSize must be the size of the fixed structure, while the separate size argument tells how
    // much room the buffer really has.
    if (DriverInfoDetailData->cbSize != sizeof(SP_DRVINFO_DETAIL_DATA_W)) return fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    if (DriverInfoDetailDataSize < needed) return fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    auto put = [](WCHAR* out, std::size_t room, const std::u16string& s) {
        const std::size_t n = std::min<std::size_t>(s.size(), room - 1);
        std::memcpy(out, s.data(), n * sizeof(WCHAR));
        out[n] = 0;
    };
    DriverInfoDetailData->InfDate = e.package.date;
    // Both values count characters from the start of HardwareID. For X1 and Y22 the offset is 2 +
    // 1 = 3 and the length 8 - 3 = 5, which covers Y22, its zero and the closing zero. With a
    // single id the length is 1, the closing zero alone.
    DriverInfoDetailData->CompatIDsOffset = static_cast<DWORD>(e.binding.ids.empty() ? 0 : e.binding.ids.front().size() + 1);
    DriverInfoDetailData->CompatIDsLength = static_cast<DWORD>(ids.size() - DriverInfoDetailData->CompatIDsOffset);
    DriverInfoDetailData->Reserved = 0;
    put(DriverInfoDetailData->SectionName, LINE_LEN, e.binding.section);
    put(DriverInfoDetailData->InfFileName, MAX_PATH, std::u16string(kInfFolder) + u"\\" + e.package.name);
    put(DriverInfoDetailData->DrvDescription, LINE_LEN, e.binding.description);
    std::memcpy(DriverInfoDetailData->HardwareID, ids.data(), ids.size() * sizeof(WCHAR));
    return TRUE;
}

// A null device drops the lists of the whole set, otherwise just the one of that device. Success
// is returned even when there was nothing to drop.
BOOL WINAPI SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD)
{
    std::lock_guard<std::mutex> g(stateMutex);
    for (auto it = driverLists.begin(); it != driverLists.end();) {
        if (it->first.first == DeviceInfoSet && (!DeviceInfoData || it->first.second == DeviceInfoData->DevInst))
            it = driverLists.erase(it);
        else ++it;
    }
    return TRUE;
}

BOOL WINAPI SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                          SP_CLASSINSTALL_HEADER* ClassInstallParams, DWORD ClassInstallParamsSize)
{
    if (!DeviceInfoData || !ClassInstallParams || ClassInstallParams->cbSize != sizeof(SP_CLASSINSTALL_HEADER))
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // The size must be that of the complete removal structure; this is what makes the cast below
    // valid, as the header is its first member.
    if (ClassInstallParams->InstallFunction != DIF_REMOVE || ClassInstallParamsSize != sizeof(SP_REMOVEDEVICE_PARAMS))
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const auto* remove = reinterpret_cast<const SP_REMOVEDEVICE_PARAMS*>(ClassInstallParams);
    if (remove->Scope != DI_REMOVEDEVICE_GLOBAL) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);  // profiles are not kept
    std::lock_guard<std::mutex> g(stateMutex);
    classInstallFunctions[{DeviceInfoSet, DeviceInfoData->DevInst}] = DIF_REMOVE;
    return TRUE;
}

// Handles removal alone and answers other functions with ERROR_DI_DO_DEFAULT, SetupAPI's sign that
// the default action is left to the caller. A connected device is removed first and its record
// afterwards; one that is not connected has just the record to delete.
BOOL WINAPI SetupDiCallClassInstaller(DWORD InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData)
{
    if (InstallFunction != DIF_REMOVE || !DeviceInfoData) return fail<BOOL>(ERROR_DI_DO_DEFAULT, FALSE);
    // Fetched before the removal, since deleteRecord needs the path afterwards, when the device
    // may no longer be there to ask.
    const std::u16string instance = instanceIdOf(DeviceInfoSet, DeviceInfoData);
    if (instance.empty()) return FALSE;
    DWORD flags = 0;
    if (present(DeviceInfoData->DevInst)) {
        if (!SetupDiRemoveDevice(DeviceInfoSet, DeviceInfoData)) {
            // A busy device is not a failure: the call succeeds and the outcome shows in the
            // install flags. Other errors are returned with the record left intact.
            if (GetLastError() != ERROR_BUSY) return FALSE;
            flags |= DI_NEEDREBOOT;  // the device stays until the next start; its record too
        } else {
            deleteRecord(instance);
        }
    } else {
        deleteRecord(instance);
    }
    std::lock_guard<std::mutex> g(stateMutex);
    // Stored even when zero, so a later successful removal clears a restart flag left by an
    // earlier attempt on the same device.
    installFlags[{DeviceInfoSet, DeviceInfoData->DevInst}] = flags;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                           PSP_DEVINSTALL_PARAMS_W DeviceInstallParams)
{
    if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W))
        return fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    // Saved across the clearing, because the caller's structure must come back with its size field
    // intact and the rest zero.
    const DWORD cb = DeviceInstallParams->cbSize;
    std::memset(DeviceInstallParams, 0, sizeof *DeviceInstallParams);
    DeviceInstallParams->cbSize = cb;
    std::lock_guard<std::mutex> g(stateMutex);
    // Without a device the lookup uses number 0. If the class installer stored nothing for the
    // key, Flags stays 0, meaning no restart is needed.
    const auto it = installFlags.find({DeviceInfoSet, DeviceInfoData ? DeviceInfoData->DevInst : 0});
    if (it != installFlags.end()) DeviceInstallParams->Flags = it->second;
    return TRUE;
}

BOOL WINAPI SetupDiSetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                              const BYTE* PropertyBuffer, DWORD PropertyBufferSize)
{
    // The configuration flags are the one property that can be written here; they go directly into
    // the device's record, where recordConfigFlags reads them.
    if (Property != SPDRP_CONFIGFLAGS) return fail<BOOL>(ERROR_INVALID_DATA, FALSE);
    if (!PropertyBuffer || PropertyBufferSize != sizeof(DWORD)) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const std::u16string instance = instanceIdOf(DeviceInfoSet, DeviceInfoData);
    if (instance.empty()) return FALSE;
    HKEY record = nullptr;
    const std::u16string path = std::u16string(kEnumPath) + u"\\" + instance;
    // Opens the record or creates it when the device has none yet, so flags can be set for such a
    // device too.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &record, nullptr) != ERROR_SUCCESS)
        return fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    const LSTATUS e = RegSetValueExW(record, u"ConfigFlags", 0, REG_DWORD, PropertyBuffer, sizeof(DWORD));
    RegCloseKey(record);
    return e == ERROR_SUCCESS ? TRUE : fail<BOOL>(static_cast<DWORD>(e), FALSE);
}

// Stores the package, then removes each connected device with the given id and enumerates again so
// that it returns with the new driver. The id may be one of the device's hardware or compatible
// ids. The steps depend on this order: the package must be in the store before a device comes
// back.
BOOL WINAPI UpdateDriverForPlugAndPlayDevicesW(HWND, LPCWSTR HardwareId, LPCWSTR FullInfPath, DWORD, PBOOL bRebootRequired)
{
    if (!HardwareId || !*HardwareId || !FullInfPath) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (bRebootRequired) *bRebootRequired = FALSE;
    WCHAR stored[MAX_PATH];
    // A package that is already stored is no error, because no copy flags are passed; the devices
    // are still restarted.
    if (!SetupCopyOEMInfW(FullInfPath, nullptr, SPOST_PATH, 0, stored, MAX_PATH, nullptr, nullptr)) return FALSE;
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return FALSE;
    bool found = false, removed = false, reboot = false;
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
        bool match = false;
        for (const auto& id : idsOf(set, &d))
            if (equalsIgnoreCase(id, HardwareId)) match = true;
        if (!match) continue;
        found = true;
        // It comes back with the newest package of its ids (the flag makes it leave its recorded
        // driver); a device whose removal is refused takes it at the next start.
        DWORD flags = CONFIGFLAG_REINSTALL;
        (void)SetupDiSetDeviceRegistryPropertyW(set, &d, SPDRP_CONFIGFLAGS, reinterpret_cast<const BYTE*>(&flags),
                                                sizeof flags);  // best effort
        if (!SetupDiRemoveDevice(set, &d)) {
            // One refusal does not stop the loop; the remaining devices are still handled, and the
            // caller hears of it through bRebootRequired.
            reboot = true;  // refused: the device keeps its driver until the next start
            continue;
        }
        removed = true;
    }
    SetupDiDestroyDeviceInfoList(set);
    // Enumerating from the root brings the removed devices back. It runs once after the loop, and
    // not at all when no removal succeeded.
    if (removed) {
        DEVINST root = 0;
        if (CM_Locate_DevNodeW(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS)
            (void)CM_Reenumerate_DevNode(root, 0);  // best effort
    }
    // Reported after the package has been stored, so it remains available to a matching device
    // that is connected later.
    if (!found) return fail<BOOL>(ERROR_NO_SUCH_DEVINST, FALSE);
    if (bRebootRequired) *bRebootRequired = reboot ? TRUE : FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"
