// simsetup's install and uninstall, through the Win32 calls a setup makes.
#include "simsetup/setup.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>
#include <winreg.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>

#include "sim/text.h"
#include "simsetup/packagelist.h"

namespace simsetup {

namespace {

using sim::utf16ToUtf8;
using sim::utf8ToUtf16;

constexpr std::u16string_view kInstallKey = u"SOFTWARE\\JEMORA\\DOVodizu";
constexpr std::u16string_view kRunKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::u16string_view kUninstallKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Jemora DOVodizu";
constexpr std::u16string_view kExtensionsKey = u"SOFTWARE\\JEMORA\\Extensions";
constexpr std::u16string_view kProductName = u"Jemora Quellmark FW Driver";
// Where the registry records of install are looked for: the machine's software settings and its
// system part (the driver package's services, classes, devices and the names its drivers register).
constexpr std::u16string_view kWatchedKeys[] = {u"SOFTWARE", u"SYSTEM"};
constexpr DWORD kWindowCloseWaitMs = 10000;

void say(const std::string& text)
{
    std::printf("simsetup: %s\n", text.c_str());
    std::fflush(stdout);
}

int failed(const std::string& text, int code = kFailed)
{
    std::fprintf(stderr, "simsetup: %s\n", text.c_str());
    return code;
}

std::string errorText(DWORD e)
{
    return "error " + std::to_string(e);
}

std::u16string lower(std::u16string s)
{
    for (char16_t& c : s) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    return s;
}

// ---- Files ----

DWORD readFile(std::u16string_view path, std::string& out)
{
    out.clear();
    HANDLE f = CreateFileW(std::u16string(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return GetLastError();
    char buffer[4096];
    DWORD done = 0;
    DWORD e = ERROR_SUCCESS;
    for (;;) {
        if (!ReadFile(f, buffer, sizeof buffer, &done, nullptr)) {
            e = GetLastError();
            break;
        }
        if (done == 0) break;
        out.append(buffer, done);
        if (out.size() > (1u << 20)) {
            e = ERROR_NOT_ENOUGH_MEMORY;  // no list is that long
            break;
        }
    }
    CloseHandle(f);
    return e;
}

DWORD writeFile(std::u16string_view path, const std::string& text)
{
    HANDLE f = CreateFileW(std::u16string(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD done = 0;
    const BOOL ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    const DWORD e = !ok ? GetLastError() : done != text.size() ? DWORD(ERROR_GEN_FAILURE) : DWORD(ERROR_SUCCESS);
    CloseHandle(f);
    return e;
}

bool isFolder(const std::u16string& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::u16string& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::u16string parentOf(const std::u16string& path)
{
    const std::size_t cut = path.find_last_of(u'\\');
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

// The files below a folder of the medium, as paths relative to it.
DWORD listFolder(const std::u16string& folder, const std::u16string& relative, std::vector<std::u16string>& out)
{
    WIN32_FIND_DATAW data{};
    const std::u16string pattern = folder + (relative.empty() ? u"" : u"\\" + relative) + u"\\*";
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    std::vector<std::pair<std::u16string, bool>> entries;
    do {
        const std::u16string name(reinterpret_cast<const char16_t*>(data.cFileName));
        if (name == u"." || name == u"..") continue;
        entries.emplace_back(name, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(h, &data));
    (void)FindClose(h);  // a search handle closes without a report
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, folderEntry] : entries) {
        const std::u16string path = relative.empty() ? name : relative + u"\\" + name;
        if (!folderEntry) {
            out.push_back(path);
        } else if (const DWORD e = listFolder(folder, path, out)) {
            return e;
        }
    }
    return ERROR_SUCCESS;
}

// ---- The setup log ----

// The log's lines, "KIND TEXT": base (a key or KEY|VALUE of HKLM before install), dir, file,
// server, driver, key (HKLM below it), value (KEY|NAME), close (CLASS|TITLE), done. Rewritten whole at each line, so that it always holds what is down.
class SetupLog {
public:
    [[nodiscard]] DWORD add(const std::string& kind, const std::u16string& text)
    {
        text_ += kind + " " + utf16ToUtf8(text) + "\n";
        return writeFile(kSetupLog, text_);
    }
    std::string text_;
};

struct LogLine {
    std::string kind;
    std::u16string text;
};

bool readLog(std::vector<LogLine>& lines, std::string& error)
{
    std::string text;
    if (const DWORD e = readFile(kSetupLog, text)) {
        error = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? "nothing is installed (no setup log)"
                                                                       : "the setup log cannot be read: " + errorText(e);
        return false;
    }
    static const std::set<std::string> kKinds = {"base", "dir", "file", "server", "driver", "key", "value", "close", "done"};
    std::size_t number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        ++number;
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            error = "the setup log's line " + std::to_string(number) + " has no line end";
            return false;
        }
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t space = line.find(' ');
        if (space == std::string::npos || !kKinds.count(line.substr(0, space))) {
            error = "the setup log's line " + std::to_string(number) + " is no entry of it";
            return false;
        }
        lines.push_back({line.substr(0, space), utf8ToUtf16(line.substr(space + 1))});
    }
    return true;
}

// ---- The registry ----

// The names of a key's values and subkeys; false when it cannot be opened.
bool keyContents(HKEY root, const std::u16string& path, std::vector<std::u16string>& values, std::vector<std::u16string>& subkeys)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        DWORD length = 16384;
        if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        values.emplace_back(reinterpret_cast<const char16_t*>(name), length);
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.emplace_back(reinterpret_cast<const char16_t*>(name), length);
    }
    RegCloseKey(key);
    return true;
}

// The keys and values below HKLM\SOFTWARE: "KEY" and "KEY|VALUE" (the 32-bit view is the same store).
void snapshot(HKEY parent, const std::u16string& path, int depth, std::set<std::u16string>& out)
{
    std::vector<std::u16string> values, subkeys;
    if (!keyContents(parent, path, values, subkeys)) return;
    out.insert(lower(path));
    for (const std::u16string& value : values) out.insert(lower(path) + u"|" + lower(value));
    if (depth >= 32) return;
    for (const std::u16string& sub : subkeys) {
        if (lower(sub) == u"wow6432node") continue;  // the 32-bit view: the same keys again
        snapshot(parent, path + u"\\" + sub, depth + 1, out);
    }
}

std::set<std::u16string> registryNow()
{
    std::set<std::u16string> keys;
    for (const std::u16string_view root : kWatchedKeys) snapshot(HKEY_LOCAL_MACHINE, std::u16string(root), 0, keys);
    return keys;
}

// What the registry has that the base had not: the top of each new key ("key"), each new value of a
// key that was there ("value").
std::vector<std::pair<std::string, std::u16string>> registryAdded(const std::set<std::u16string>& base, const std::set<std::u16string>& now)
{
    std::vector<std::pair<std::string, std::u16string>> out;
    for (const std::u16string& entry : now) {
        if (base.count(entry)) continue;
        const std::size_t bar = entry.find(u'|');
        const std::u16string key = entry.substr(0, bar);
        if (bar != std::u16string::npos) {
            if (base.count(key)) out.emplace_back("value", entry);  // a value of a new key goes with it
        } else if (base.count(parentOf(key))) {
            out.emplace_back("key", entry);  // a key below a new key goes with it
        }
    }
    return out;
}

// Whether text names this system: its drivers, its vendor, its product or its units' models (the
// drivers name the units' streams after them), folded to lower case.
bool namesOurs(const std::u16string& text)
{
    static const std::u16string_view kNames[] = {u"jmdbus", u"jmdaudio", u"jmdmidi", u"jmdasio",
                                                 u"jemora", u"dovodizu", u"ht470",   u"tarvo"};
    const std::u16string folded = lower(text);
    for (const std::u16string_view name : kNames)
        if (folded.find(name) != std::u16string::npos) return true;
    return false;
}

// The text of a value (a multi-string's strings joined by spaces); empty for any other type.
std::u16string valueText(HKEY key, const char16_t* name)
{
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size()), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return {};
    std::u16string text(reinterpret_cast<const char16_t*>(data.data()), size / sizeof(char16_t));
    for (char16_t& c : text)
        if (c == 0) c = u' ';
    return text;
}

// Whether a key's own text values name this system.
bool valuesNameOurs(const std::u16string& path)
{
    std::vector<std::u16string> values, subkeys;
    HKEY key = nullptr;
    if (!keyContents(HKEY_LOCAL_MACHINE, path, values, subkeys) ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    bool found = false;
    for (const std::u16string& value : values)
        if (!found) found = namesOurs(valueText(key, value.c_str()));
    RegCloseKey(key);
    return found;
}

// What of a key the registry gained after the install is this system's, to be taken down, subkeys
// before their key: the whole key when its path or its own values name the system; else its
// subkeys that do, and the key itself when nothing else is left in it (it was made for them).
// Answers whether the whole key goes.
bool collectOurs(const std::u16string& path, int depth, std::vector<std::pair<std::string, std::u16string>>& out)
{
    if (namesOurs(path) || valuesNameOurs(path)) {
        out.emplace_back("key", path);
        return true;
    }
    std::vector<std::u16string> values, subkeys;
    if (depth <= 0 || !keyContents(HKEY_LOCAL_MACHINE, path, values, subkeys) || !values.empty()) {
        for (const std::u16string& sub : subkeys)
            if (depth > 0) (void)collectOurs(path + u"\\" + sub, depth - 1, out);
        return false;
    }
    bool all = true;
    for (const std::u16string& sub : subkeys) all = collectOurs(path + u"\\" + sub, depth - 1, out) && all;
    if (all) out.emplace_back("key", path);
    return all;
}

// The entries the registry gained after the install ("key" tops of new keys, "value" KEY|NAME of
// keys that were there) that are records of this system's: the drivers' services, device and class
// keys and media names, written while they ran, which the driver installer's removal leaves. What
// other programs put down meanwhile stays.
std::vector<std::pair<std::string, std::u16string>> oursOf(const std::vector<std::pair<std::string, std::u16string>>& gained)
{
    std::vector<std::pair<std::string, std::u16string>> out;
    for (const auto& [kind, entry] : gained) {
        if (kind == "key") {
            (void)collectOurs(entry, 8, out);
            continue;
        }
        const std::size_t bar = entry.find(u'|');
        if (bar == std::u16string::npos) continue;
        bool ours = namesOurs(entry);
        HKEY key = nullptr;
        if (!ours && RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.substr(0, bar).c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
            ours = namesOurs(valueText(key, entry.substr(bar + 1).c_str()));
            RegCloseKey(key);
        }
        if (ours) out.emplace_back(kind, entry);
    }
    return out;
}

// Logs every key and value the registry has that before had not (a key before its values and
// subkeys, so that the uninstall, going backwards, takes a key once what the install put in it is
// gone); before becomes what it has now.
DWORD logRegistryChanges(std::set<std::u16string>& before, SetupLog& log)
{
    std::set<std::u16string> now = registryNow();
    for (const std::u16string& entry : now)
        if (!before.count(entry))
            if (const DWORD e = log.add(entry.find(u'|') == std::u16string::npos ? "key" : "value", entry)) return e;
    before = std::move(now);
    return ERROR_SUCCESS;
}

DWORD setString(std::u16string_view keyPath, std::u16string_view name, std::u16string_view value)
{
    HKEY key = nullptr;
    LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, std::u16string(keyPath).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS) return static_cast<DWORD>(e);
    const std::u16string text(value);
    e = RegSetValueExW(key, std::u16string(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return static_cast<DWORD>(e);
}

// ---- Programs ----

// Starts a program elevated (ShellExecuteEx "runas") and waits for its exit code.
DWORD runElevated(const std::u16string& program, const std::u16string& parameters, DWORD& exitCode)
{
    SHELLEXECUTEINFOW run{};
    run.cbSize = sizeof run;
    run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NO_CONSOLE | SEE_MASK_FLAG_NO_UI;
    run.lpVerb = u"runas";
    run.lpFile = program.c_str();
    run.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    run.lpDirectory = nullptr;
    run.nShow = SW_HIDE;
    if (!ShellExecuteExW(&run)) return GetLastError();
    DWORD e = WaitForSingleObject(run.hProcess, INFINITE) == WAIT_OBJECT_0 ? DWORD(ERROR_SUCCESS) : GetLastError();
    if (e == ERROR_SUCCESS && !GetExitCodeProcess(run.hProcess, &exitCode)) e = GetLastError();
    CloseHandle(run.hProcess);
    return e;
}

DWORD runAsUser(const std::u16string& program, DWORD& exitCode)
{
    std::u16string line = u"\"" + program + u"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return GetLastError();
    DWORD e = WaitForSingleObject(info.hProcess, INFINITE) == WAIT_OBJECT_0 ? DWORD(ERROR_SUCCESS) : GetLastError();
    if (e == ERROR_SUCCESS && !GetExitCodeProcess(info.hProcess, &exitCode)) e = GetLastError();
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return e;
}

// Loads an in-process server from its installed file and calls one of its entry points.
DWORD callServer(const std::u16string& path, const char* entry, std::string& why)
{
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
        why = "cannot be loaded: " + errorText(GetLastError());
        return ERROR_MOD_NOT_FOUND;
    }
    auto call = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, entry));
    const HRESULT hr = call ? call() : E_NOTIMPL;
    FreeLibrary(module);
    if (hr != S_OK) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
        why = std::string(entry) + (call ? " answered " + std::string(text) : " is missing");
        return ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
}

std::u16string installDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d", &local);
    return utf8ToUtf16(text);
}

// ---- install ----

DWORD makeFolders(const std::u16string& folder, SetupLog& log)
{
    if (folder.size() <= 3 || isFolder(folder)) return ERROR_SUCCESS;
    if (const DWORD e = makeFolders(parentOf(folder), log)) return e;
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
    return log.add("dir", folder);
}

DWORD copyFile(const std::u16string& from, const std::u16string& to, SetupLog& log)
{
    if (const DWORD e = makeFolders(parentOf(to), log)) return e;
    if (const DWORD e = log.add("file", to)) return e;  // logged first: a copy cut short is taken down too
    return CopyFileW(from.c_str(), to.c_str(), FALSE) ? DWORD(ERROR_SUCCESS) : GetLastError();
}

int install()
{
    std::string text;
    if (const DWORD e = readFile(kPackageList, text))
        return failed("the package list " + utf16ToUtf8(kPackageList) + " cannot be read: " + errorText(e), kRefused);
    PackageList list;
    std::string error;
    if (!parsePackageList(text, list, error)) return failed(utf16ToUtf8(kPackageList) + ", " + error + "; nothing installed", kRefused);
    if (exists(std::u16string(kSetupLog)))
        return failed("the system is installed already (" + utf16ToUtf8(kSetupLog) + "); run simsetup uninstall first", kRefused);

    SetupLog log;
    std::set<std::u16string> registry = registryNow();
    // The registry as it was, so that uninstall also takes what the drivers wrote while they ran.
    for (const std::u16string& entry : registry)
        if (const DWORD e = log.add("base", entry)) return failed("writing the setup log failed: " + errorText(e));
    auto step = [&](DWORD e, const std::string& what) {
        if (e == ERROR_SUCCESS) return true;
        failed(what + " failed: " + errorText(e) + "; simsetup uninstall takes down what is installed");
        return false;
    };
    for (const PackageWindow& w : list.windows)
        if (!step(log.add("close", w.className + u"|" + w.title), "writing the setup log")) return kFailed;

    // The files.
    std::vector<PackageCopy> copies = list.files;
    for (const PackageCopy& folder : list.folders) {
        std::vector<std::u16string> names;
        if (!step(listFolder(u"D:\\" + folder.source, u"", names), "reading D:\\" + utf16ToUtf8(folder.source))) return kFailed;
        for (const std::u16string& name : names) copies.push_back({folder.source + u"\\" + name, folder.target + u"\\" + name});
    }
    for (const PackageCopy& c : copies)
        if (!step(copyFile(u"D:\\" + c.source, c.target, log), "copying D:\\" + utf16ToUtf8(c.source) + " to " + utf16ToUtf8(c.target)))
            return kFailed;
    say("copied " + std::to_string(copies.size()) + " files into " + utf16ToUtf8(kAppFolder) + " and the system's folders");

    // The settings the programs read.
    const std::u16string installKey(kInstallKey);
    const std::u16string appFolder = std::u16string(kAppFolder) + u"\\";
    DWORD e = setString(installKey, u"Path", appFolder);
    if (!e) e = setString(installKey + u"\\env", u"version", list.version);
    if (!e) e = setString(kUninstallKey, u"DisplayName", kProductName);
    if (!e) e = setString(kUninstallKey, u"DisplayVersion", list.version);
    if (!e) e = setString(kUninstallKey, u"InstallLocation", appFolder);
    for (const PackageMenu& m : list.menus) {
        if (!e) e = setString(installKey + u"\\Notify Icon\\" + m.subkey, u"Menu", m.label);
        if (!e) e = setString(installKey + u"\\Notify Icon\\" + m.subkey, u"Path", m.target);
    }
    if (!e) e = setString(kExtensionsKey, u"InstalledDate_Zu2", installDate());
    const DWORD logged = logRegistryChanges(registry, log);
    if (!step(e, "writing the settings") || !step(logged, "writing the setup log")) return kFailed;

    // The servers, each through its own registration.
    for (const std::u16string& server : list.servers) {
        std::string why;
        if (!step(log.add("server", server), "writing the setup log")) return kFailed;
        e = callServer(server, "DllRegisterServer", why);
        const DWORD changes = logRegistryChanges(registry, log);
        if (e) return failed("registering " + utf16ToUtf8(server) + ": it " + why + "; simsetup uninstall takes down what is installed");
        if (!step(changes, "writing the setup log")) return kFailed;
    }
    say("registered " + std::to_string(list.servers.size()) + " servers");

    // The driver packages, by the installer beside each INF, elevated.
    for (const std::u16string& inf : list.drivers) {
        if (!step(log.add("driver", inf), "writing the setup log")) return kFailed;
        DWORD code = 0;
        e = runElevated(parentOf(inf) + u"\\jmdinstall.exe", u"\"" + inf + u"\"", code);
        const DWORD changes = logRegistryChanges(registry, log);
        if (!step(e, "starting the driver installer for " + utf16ToUtf8(inf)) || !step(changes, "writing the setup log")) return kFailed;
        if (code == 0xFFFFFFFFu) return failed("the driver installer did not install " + utf16ToUtf8(inf) + " (exit code -1)");
        say("installed the driver package " + utf16ToUtf8(inf) + (code == 1 ? " (a restart is needed)" : ""));
    }

    // The logon entries, then the programs that start the system now.
    for (const PackageRun& r : list.runs) e = e ? e : setString(kRunKey, r.name, u"\"" + r.target + u"\"");
    const DWORD runLogged = logRegistryChanges(registry, log);
    if (!step(e, "writing the Run key") || !step(runLogged, "writing the setup log")) return kFailed;
    for (const std::u16string& program : list.launches) {
        DWORD code = 0;
        e = runElevated(program, u"", code);
        const DWORD changes = logRegistryChanges(registry, log);
        if (!step(e, "starting " + utf16ToUtf8(program)) || !step(changes, "writing the setup log")) return kFailed;
        if (code != 0) return failed(utf16ToUtf8(program) + " ended with exit code " + std::to_string(static_cast<int>(code)));
        say("started " + utf16ToUtf8(program));
    }
    if (!step(log.add("done", list.version), "writing the setup log")) return kFailed;
    say("installed version " + utf16ToUtf8(list.version));
    return kDone;
}

// ---- uninstall ----

// The user settings below HKCU's product keys, which the programs wrote themselves.
void listUserSettings(HKEY root, const std::u16string& path, std::vector<std::string>& out)
{
    std::vector<std::u16string> values, subkeys;
    if (!keyContents(root, path, values, subkeys)) return;
    for (const std::u16string& value : values) out.push_back("HKCU\\" + utf16ToUtf8(path) + " \"" + utf16ToUtf8(value) + "\"");
    for (const std::u16string& sub : subkeys) listUserSettings(root, path + u"\\" + sub, out);
}

// Closes a program's top window as a setup does and waits (a while) until it is gone.
bool closeWindow(const std::u16string& className, const std::u16string& title)
{
    HWND window = FindWindowW(className.c_str(), title.c_str());
    if (!window) return true;
    (void)PostMessageW(window, WM_CLOSE, 0, 0);  // a window that is gone meanwhile needs no message
    for (DWORD waited = 0; waited < kWindowCloseWaitMs; waited += 50) {
        if (!FindWindowW(className.c_str(), title.c_str())) return true;
        Sleep(50);
    }
    return false;
}

DWORD deleteKey(const std::u16string& path)
{
    LONG e = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    if (e == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    const LONG gone = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) e = gone;
    return static_cast<DWORD>(e);
}

// A key the install made, once what the install put in it is gone; one that holds another
// program's values or subkeys now stays.
DWORD deleteKeyIfEmpty(const std::u16string& path)
{
    std::vector<std::u16string> values, subkeys;
    if (!keyContents(HKEY_LOCAL_MACHINE, path, values, subkeys)) return ERROR_SUCCESS;  // gone already
    const LONG e = values.empty() ? RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str()) : LONG(ERROR_ACCESS_DENIED);
    if (e == ERROR_ACCESS_DENIED) {
        say("kept " + utf16ToUtf8(path) + ": another program's entries are in it");
        return ERROR_SUCCESS;
    }
    return e == ERROR_FILE_NOT_FOUND ? DWORD(ERROR_SUCCESS) : static_cast<DWORD>(e);
}

DWORD deleteValue(const std::u16string& entry)
{
    const std::size_t bar = entry.find(u'|');
    HKEY key = nullptr;
    LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, entry.substr(0, bar).c_str(), 0, KEY_ALL_ACCESS, &key);
    if (e == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (e != ERROR_SUCCESS) return static_cast<DWORD>(e);
    e = RegDeleteValueW(key, entry.substr(bar + 1).c_str());
    RegCloseKey(key);
    return e == ERROR_FILE_NOT_FOUND ? DWORD(ERROR_SUCCESS) : static_cast<DWORD>(e);
}

int uninstall()
{
    std::vector<LogLine> lines;
    std::string error;
    if (!readLog(lines, error)) return failed(error, kRefused);
    auto find = [&](const char* kind) {
        std::vector<std::u16string> out;
        for (const LogLine& l : lines)
            if (l.kind == kind) out.push_back(l.text);
        return out;
    };
    // Our programs' windows closed, so that they let go of the bus and their files.
    for (const std::u16string& w : find("close")) {
        const std::size_t bar = w.find(u'|');
        if (bar == std::u16string::npos) return failed("the setup log's window entry \"" + utf16ToUtf8(w) + "\" has no title", kRefused);
        if (!closeWindow(w.substr(0, bar), w.substr(bar + 1)))
            return failed("the window \"" + utf16ToUtf8(w.substr(bar + 1)) + "\" did not close; nothing removed", kRefused);
    }
    // The bus still held by a program of another maker (or of ours that was not closed): refused.
    const std::vector<std::u16string> drivers = find("driver");
    for (const std::u16string& inf : drivers) {
        const std::u16string detector = parentOf(inf) + u"\\jmddetrebt.exe";
        if (!exists(detector)) continue;  // an install cut short before its drivers
        DWORD code = 0;
        if (const DWORD e = runAsUser(detector, code)) return failed("the reboot-need detector did not run: " + errorText(e), kRefused);
        if (code == 1)
            return failed("a program still uses the 1394 bus; close it and run simsetup uninstall again (nothing removed)", kRefused);
        if (code != 0)
            return failed("the reboot-need detector failed (exit code " + std::to_string(static_cast<int>(code)) + "); nothing removed",
                          kRefused);
    }
    for (auto it = drivers.rbegin(); it != drivers.rend(); ++it) {
        const std::u16string installer = parentOf(*it) + u"\\jmdinstall.exe";
        if (!exists(installer)) continue;
        DWORD code = 0;
        if (const DWORD e = runElevated(installer, u"/u \"" + *it + u"\"", code))
            return failed("the driver installer did not start: " + errorText(e));
        if (code == 0xFFFFFFFFu) return failed("the driver installer did not remove " + utf16ToUtf8(*it) + " (exit code -1)");
        say("removed the driver package " + utf16ToUtf8(*it));
    }
    const std::vector<std::u16string> servers = find("server");
    for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
        std::string why;
        if (exists(*it) && callServer(*it, "DllUnregisterServer", why))
            say("unregistering " + utf16ToUtf8(*it) + ": it " + why + "; its keys go with the log's");
    }
    // What the registry gained since install and still has, where it is this system's (the drivers'
    // records, which the driver installer's removal leaves) goes first; what other programs put
    // down meanwhile stays. Then the logged entries, last put down first taken, and the files.
    const std::vector<std::u16string> baseEntries = find("base");
    if (!baseEntries.empty()) {
        // What was there before, and what the install itself put down (logged, taken below).
        std::set<std::u16string> base(baseEntries.begin(), baseEntries.end());
        for (const char* kind : {"key", "value"})
            for (const std::u16string& entry : find(kind)) base.insert(entry);
        for (auto& [kind, entry] : oursOf(registryAdded(base, registryNow()))) lines.push_back({kind == "key" ? "tree" : kind, entry});
    }
    DWORD e = ERROR_SUCCESS;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        DWORD r = ERROR_SUCCESS;
        if (it->kind == "value") r = deleteValue(it->text);
        else if (it->kind == "tree") r = deleteKey(it->text);
        else if (it->kind == "key") r = deleteKeyIfEmpty(it->text);
        else if (it->kind == "file" && exists(it->text) && !DeleteFileW(it->text.c_str())) r = GetLastError();
        else if (it->kind == "dir" && isFolder(it->text) && !RemoveDirectoryW(it->text.c_str())) r = GetLastError();
        if (r != ERROR_SUCCESS) {
            failed("removing " + it->kind + " " + utf16ToUtf8(it->text) + ": " + errorText(r));
            e = r;
        }
    }
    if (e != ERROR_SUCCESS) return failed("not everything was removed (above); the setup log stays for another try");
    if (!DeleteFileW(std::u16string(kSetupLog).c_str())) return failed("the setup log stays: " + errorText(GetLastError()));
    std::vector<std::string> kept;
    listUserSettings(HKEY_CURRENT_USER, u"SOFTWARE\\JEMORA", kept);
    say("uninstalled" + std::string(kept.empty() ? "" : "; the user settings the programs wrote stay:"));
    for (const std::string& k : kept) std::printf("  %s\n", k.c_str());
    return kDone;
}

}  // namespace

int runSetup(const std::vector<std::u16string>& arguments)
{
    const bool installs = arguments.size() == 1 && arguments[0] == u"install";
    if (!installs && !(arguments.size() == 1 && arguments[0] == u"uninstall")) {
        std::fprintf(stderr, "usage: simsetup install|uninstall\n");
        return kUsage;
    }
    // The servers register and unregister themselves in an initialized COM apartment, as a setup
    // calls them.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return failed("COM cannot be initialized: " + errorText(static_cast<DWORD>(com)));
    const int code = installs ? install() : uninstall();
    CoUninitialize();
    return code;
}

}  // namespace simsetup
