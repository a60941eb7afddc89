// Modules over the dynamic loader. An HMODULE is the module's load address, as on Windows.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "common.h"
#include "jmwin32/scheduling.h"
#include "sim/process.h"
#include "sim/text.h"

using namespace sim;
using namespace sim::win32;

namespace {

using DllMainProc = BOOL (*)(HINSTANCE, DWORD, LPVOID);

struct Loaded {
    void* dl = nullptr;
    // Raised by each successful load of the same module and by GetModuleHandleEx unless its flags
    // say otherwise; FreeLibrary lowers it and unloads at zero.
    long refs = 0;
};

// Modules loaded through LoadLibrary, by base address. Reference counts are ours; each entry holds one
// dlopen reference.
std::recursive_mutex gModulesMutex;
// Guarded by gModulesMutex, which is recursive because DllMain runs with it held and may itself
// load, free or look up modules.
std::map<ULONG_PTR, Loaded> gLoaded;
// The drive paths of modules loaded from a drive, by base address (guarded by gModulesMutex).
std::map<ULONG_PTR, std::u16string> gDrivePaths;

struct ModuleInfo {
    ULONG_PTR base = 0;
    std::string path;  // empty for the executable
    bool executable = false;
};

ULONG_PTR pageSize()
{
    static const ULONG_PTR size = static_cast<ULONG_PTR>(sysconf(_SC_PAGESIZE));
    return size;
}

// The address of the lowest loadable segment, rounded down to a page. The loader's dlpi_addr is
// only an offset: for a program linked at 0x400000 it is 0, and the base comes out as 0 +
// 0x400000. The result has to equal what dladdr reports as dli_fbase, because handles from both
// sources are compared.
ULONG_PTR baseOf(const dl_phdr_info* info)
{
    ULONG_PTR low = ~ULONG_PTR(0);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD) low = std::min<ULONG_PTR>(low, info->dlpi_phdr[i].p_vaddr);
    }
    // Without a loadable segment the base falls back to the load offset alone.
    if (low == ~ULONG_PTR(0)) low = 0;
    return (info->dlpi_addr + low) & ~(pageSize() - 1);
}

// Calls f with each loaded module until f returns true. The executable comes first, with an empty
// path; other modules without a name are passed over.
template <class F>
void forEachModule(F f)
{
    // dl_iterate_phdr takes a plain function pointer, so the lambda can't capture and reaches f
    // and its state through this struct.
    struct Ctx {
        F* f;
        bool first = true;
        bool stop = false;
    } ctx{&f};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* p) -> int {
            auto* c = static_cast<Ctx*>(p);
            ModuleInfo m;
            m.base = baseOf(info);
            // dl_iterate_phdr visits the main program before the libraries, so the first call
            // marks the executable.
            m.executable = c->first;
            c->first = false;
            if (!m.executable) {
                if (!info->dlpi_name || !*info->dlpi_name) return 0;  // vdso
                m.path = info->dlpi_name;
            }
            // A non-zero return ends the walk of dl_iterate_phdr.
            if ((*c->f)(m)) {
                c->stop = true;
                return 1;
            }
            return 0;
        },
        &ctx);
}

std::string executablePath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // gives an empty path.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string canonical(const std::string& path)
{
    char* r = realpath(path.c_str(), nullptr);
    // A path that can't be resolved, such as one whose file is gone, is returned unchanged.
    if (!r) return path;
    std::string s(r);
    free(r);
    return s;
}

bool findModule(ULONG_PTR base, ModuleInfo& out)
{
    bool found = false;
    forEachModule([&](const ModuleInfo& m) {
        if (m.base != base) return false;
        out = m;
        found = true;
        return true;
    });
    // The walk leaves the executable's path empty; it is read only now, when the executable is the
    // module asked for.
    if (found && out.executable) out.path = executablePath();
    return found;
}

// The handle value of the module that contains the address, or 0 when the address lies in no
// loaded module.
ULONG_PTR baseOfAddress(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fbase) return 0;
    return reinterpret_cast<ULONG_PTR>(info.dli_fbase);
}

ULONG_PTR baseOfHandle(void* dl)
{
    link_map* lm = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return 0;
    // l_ld points at the module's dynamic section, which lies inside its mapping, so dladdr finds
    // the base from it. l_addr would not do: it is the load offset, not the base.
    return baseOfAddress(lm->l_ld);
}

std::string lower(std::string s)
{
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "jmdasync.dll", "libjmdasync.so", "JMDASYNC" all name module "jmdasync".
std::string stem(std::string name)
{
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    name = lower(name);
    if (endsWith(name, ".dll")) name.resize(name.size() - 4);
    // The suffix is cut only where the name ends or a version follows: "libfoo.so.1" becomes
    // "libfoo" and then "foo", while "foo.sound" stays whole.
    const auto so = name.find(".so");
    if (so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.')) name.resize(so);
    // A name that is just "lib" is kept, as cutting it would leave nothing.
    if (name.rfind("lib", 0) == 0 && name.size() > 3) name = name.substr(3);
    return name;
}

std::string directoryOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    // For a file in the root, "/x.so", this gives an empty string, so that appending "/" and a
    // name still makes a correct path.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// An absolute path whose components are matched case-insensitively where the exact name does not
// exist, as Windows file names are (a registered server path is often kept lower-cased); empty when
// nothing matches.
std::string foldPath(const std::string& path)
{
    if (path.empty() || path[0] != '/') return {};
    std::string out;
    std::size_t at = 1;
    while (at <= path.size()) {
        // A missing slash gives npos, which min turns into the path's end; the position then
        // passes the end and the loop stops. Doubled slashes make empty parts, which are skipped.
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        const std::string exact = out + "/" + part;
        // The exact name wins over one that differs in case, and no directory is read when it
        // exists.
        if (access(exact.c_str(), F_OK) == 0) {
            out = exact;
            continue;
        }
        std::string found;
        if (DIR* d = opendir(out.empty() ? "/" : out.c_str())) {
            while (dirent* e = readdir(d)) {
                if (lower(e->d_name) == lower(part)) {
                    found = e->d_name;
                    break;
                }
            }
            closedir(d);
        }
        // The walk does not go back: where several entries differ only in case, the first one read
        // is kept even if a later component is missing under it.
        if (found.empty()) return {};
        out += "/" + found;
    }
    return out;
}

// Finds the file for a module name: a path is taken as it is (a ".dll" there may stand for the ".so");
// a bare name is looked for, case-insensitively, next to the executable.
std::string locate(const std::string& name)
{
    // Only a forward slash makes the name a path. A name with backslashes alone is treated as
    // bare, and stem keeps its last part.
    if (name.find('/') != std::string::npos) {
        if (access(name.c_str(), F_OK) == 0) return name;
        if (const std::string folded = foldPath(name); !folded.empty()) return folded;
        if (endsWith(lower(name), ".dll")) {
            // For "/opt/jm/Foo.dll" the base is "/opt/jm/Foo", and "/opt/jm/Foo.so" and then
            // "/opt/jm/libFoo.so" are tried, both with the case as given.
            const std::string base = name.substr(0, name.size() - 4);
            const std::string dir = directoryOf(base);
            const std::string file = base.substr(base.rfind('/') + 1);
            for (const std::string& c : {base + ".so", dir + "/lib" + file + ".so"})
                if (access(c.c_str(), F_OK) == 0) return c;
        }
        return {};
    }
    const std::string wanted = stem(name);
    const std::string dir = directoryOf(executablePath());
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string file = e->d_name;
            // stem also accepts names without a suffix, so without this test a program called
            // "jmdasync" could be taken for the library of that name.
            if (lower(file).find(".so") == std::string::npos) continue;
            if (stem(file) == wanted) {
                found = dir + "/" + file;
                break;
            }
        }
        closedir(d);
    }
    return found;
}

// A symbol that module base itself defines (dlsym also searches a library's dependencies).
void* ownSymbol(void* dl, ULONG_PTR base, const char* name)
{
    void* sym = dlsym(dl, name);
    // Without the base check, a library that has no DllMain would have a dependency's DllMain
    // called in its place.
    if (!sym || baseOfAddress(sym) != base) return nullptr;
    return sym;
}

// Locates the file, opens it and returns its base as the handle. DllMain is called only when the
// module gets a new entry; later loads just raise the count. The lock is held throughout, so
// another thread can't get the handle from here before DllMain has finished.
HMODULE loadLibrary(const std::string& name)
{
    const std::string path = locate(name);
    // A module hidden by a test fails just like one whose file was not found.
    if (path.empty() || hiddenByTest(stem(path), nullptr)) return fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
    std::lock_guard<std::recursive_mutex> g(gModulesMutex);
    // RTLD_NOW makes unresolved symbols fail here and not at a later call; RTLD_LOCAL keeps the
    // module's symbols from resolving those of libraries loaded afterwards.
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) return fail<HMODULE>(ERROR_BAD_EXE_FORMAT, nullptr);
    const ULONG_PTR base = baseOfHandle(dl);
    if (!base) {
        dlclose(dl);
        return fail<HMODULE>(ERROR_BAD_EXE_FORMAT, nullptr);
    }
    auto it = gLoaded.find(base);
    if (it != gLoaded.end()) {
        // dlopen has just added a reference to the library already open. It is dropped so that one
        // dlclose in FreeLibrary matches the entry.
        dlclose(dl);  // the entry keeps its own reference
        ++it->second.refs;
        return reinterpret_cast<HMODULE>(base);
    }
    // The entry is made before DllMain runs, so calls from there with this module's handle already
    // find it.
    gLoaded[base] = Loaded{dl, 1};
    if (auto entry = reinterpret_cast<DllMainProc>(ownSymbol(dl, base, "DllMain"))) {
        if (!entry(reinterpret_cast<HINSTANCE>(base), DLL_PROCESS_ATTACH, nullptr)) {
            // A DllMain that returns FALSE undoes the load: the entry goes first, then the library
            // is closed.
            gLoaded.erase(base);
            dlclose(dl);
            return fail<HMODULE>(ERROR_DLL_INIT_FAILED, nullptr);
        }
    }
    return reinterpret_cast<HMODULE>(base);
}

template <class Ch>
DWORD copyPath(const std::basic_string<Ch>& path, Ch* buffer, DWORD size)
{
    if (!buffer || size == 0) return fail<DWORD>(ERROR_INSUFFICIENT_BUFFER, 0);
    // The size counts the terminator. A path of 10 units needs 11: with size 10, nine units and a
    // terminator are written and 10 is returned, with ERROR_INSUFFICIENT_BUFFER. Size 11 also
    // returns 10, so only the last error tells the two apart.
    if (path.size() >= size) {
        std::memcpy(buffer, path.data(), (size - 1) * sizeof(Ch));
        buffer[size - 1] = 0;
        return fail<DWORD>(ERROR_INSUFFICIENT_BUFFER, size);
    }
    std::memcpy(buffer, path.data(), path.size() * sizeof(Ch));
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

// The executable's path under the simulated process's image name: a process the machine created as
// "jmdcm.exe" is that program, whatever Linux executable runs it (a simhost client's image name is
// its executable's own).
std::string processImagePath()
{
    std::string path = executablePath();
    if (sim::machineMode() != sim::MachineMode::InProcess) return path;
    std::string image = utf16ToUtf8(sim::currentProcess().imageName());
    const auto cut = image.find_last_of("\\/");
    if (cut != std::string::npos) image = image.substr(cut + 1);
    if (image.empty()) return path;
    const auto slash = path.rfind('/');
    // Only the file name is replaced: "/opt/jm/tests" with the image "jmdcm.exe" gives
    // "/opt/jm/jmdcm.exe".
    return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + image;
}

bool modulePath(HMODULE h, std::string& path)
{
    // Null stands for the process and answers under its image name; the executable's own handle
    // goes through findModule below and gives the real file.
    if (!h) {
        path = processImagePath();
        return !path.empty();
    }
    ModuleInfo m;
    if (!findModule(reinterpret_cast<ULONG_PTR>(h), m)) return false;
    path = canonical(m.path);
    return true;
}

// Returns null without setting an error; the callers do that. A null name means the executable,
// which is the first module visited.
HMODULE moduleHandle(const std::string* name)
{
    if (!name) {
        ULONG_PTR base = 0;
        forEachModule([&](const ModuleInfo& m) {
            base = m.base;
            return true;
        });
        return reinterpret_cast<HMODULE>(base);
    }
    // "Kernel32" (any case, with or without ".dll") names the Win32 layer's own module.
    std::string wanted = stem(*name);
    if (wanted == "kernel32") wanted = "jmwin32";
    ULONG_PTR base = 0;
    forEachModule([&](const ModuleInfo& m) {
        const std::string file = m.executable ? executablePath() : m.path;
        // Both sides go through stem, so case, directory, "lib" prefix and suffix play no part in
        // the match.
        if (stem(file) != wanted) return false;
        base = m.base;
        return true;
    });
    return reinterpret_cast<HMODULE>(base);
}

}  // namespace

namespace sim::win32 {

ULONG_PTR moduleBaseOf(const void* address)
{
    return baseOfAddress(address);
}

}  // namespace sim::win32

extern "C" {

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
    if (!lpLibFileName || !*lpLibFileName) return fail<HMODULE>(ERROR_INVALID_PARAMETER, nullptr);
    if (driveLetterOf(lpLibFileName)) {
        // A library on a drive: the file there, known afterwards by its drive path.
        DrivePath p;
        // A missing directory is reported like a missing module; other errors are passed on as
        // they are.
        if (const DWORD e = resolvePath(lpLibFileName, p))
            return fail<HMODULE>(e == ERROR_PATH_NOT_FOUND ? DWORD(ERROR_MOD_NOT_FOUND) : e, nullptr);
        if (access(p.host.c_str(), R_OK) != 0) return fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
        HMODULE h = loadLibrary(p.host);
        if (h) {
            std::lock_guard<std::recursive_mutex> g(gModulesMutex);
            // Recorded only after a successful load, so that GetModuleFileNameW can answer the
            // drive path and not the host file's.
            gDrivePaths[reinterpret_cast<ULONG_PTR>(h)] = p.path;
        }
        return h;
    }
    return loadLibrary(utf16ToUtf8(lpLibFileName));
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName)
{
    if (!lpLibFileName || !*lpLibFileName) return fail<HMODULE>(ERROR_INVALID_PARAMETER, nullptr);
    // The name goes by way of UTF-16 to UTF-8, the form in which loadLibrary handles paths.
    return loadLibrary(utf16ToUtf8(widen(lpLibFileName)));
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    if (!hLibModule) return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    const auto base = reinterpret_cast<ULONG_PTR>(hLibModule);
    std::lock_guard<std::recursive_mutex> g(gModulesMutex);
    auto it = gLoaded.find(base);
    if (it == gLoaded.end()) {
        // A module the program was linked with stays loaded.
        ModuleInfo m;
        return findModule(base, m) ? TRUE : fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    }
    // After two loads the first call leaves one reference and the module stays; the second goes on
    // to unload it.
    if (--it->second.refs > 0) return TRUE;
    void* dl = it->second.dl;
    // DllMain has to be called before dlclose, while its code is still mapped.
    if (auto entry = reinterpret_cast<DllMainProc>(ownSymbol(dl, base, "DllMain")))
        entry(reinterpret_cast<HINSTANCE>(base), DLL_PROCESS_DETACH, nullptr);
    gLoaded.erase(it);
    // Another library may later be loaded at the same address and would otherwise answer with this
    // one's drive path.
    gDrivePaths.erase(base);
    dlclose(dl);
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (!hModule || !lpProcName) return fail<FARPROC>(ERROR_INVALID_HANDLE, nullptr);
    // Values below 0x10000 are numbers, not pointers, and must not be read as strings.
    if (reinterpret_cast<ULONG_PTR>(lpProcName) < 0x10000) return fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);  // ordinals
    const auto base = reinterpret_cast<ULONG_PTR>(hModule);
    {
        std::lock_guard<std::recursive_mutex> g(gModulesMutex);
        auto it = gLoaded.find(base);
        if (it != gLoaded.end()) {
            void* sym = ownSymbol(it->second.dl, base, lpProcName);
            ModuleInfo m;
            // A test can make a single function of avrt look absent; the same name in another
            // module is still found.
            if (sym && hiddenByTest("avrt", lpProcName) && findModule(base, m) && stem(m.path) == "avrt") sym = nullptr;
            return sym ? reinterpret_cast<FARPROC>(sym) : fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
        }
    }
    ModuleInfo m;
    if (!findModule(base, m)) return fail<FARPROC>(ERROR_INVALID_HANDLE, nullptr);
    // For modules not loaded through LoadLibrary a handle is borrowed: the program's own with a
    // null name, or an existing one through RTLD_NOLOAD, which does not load anything new.
    void* dl = m.executable ? dlopen(nullptr, RTLD_LAZY) : dlopen(m.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!dl) return fail<FARPROC>(ERROR_INVALID_HANDLE, nullptr);
    void* sym = ownSymbol(dl, base, lpProcName);
    // This drops just the borrowed reference; the module was loaded before, so the symbol found
    // stays valid.
    dlclose(dl);
    return sym ? reinterpret_cast<FARPROC>(sym) : fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    {
        std::lock_guard<std::recursive_mutex> g(gModulesMutex);
        const auto it = gDrivePaths.find(reinterpret_cast<ULONG_PTR>(hModule));
        // Drive paths take precedence over the Linux path found further down.
        if (hModule && it != gDrivePaths.end()) return copyPath(it->second, lpFilename, nSize);
    }
    if (!hModule) {
        // A program started from a drive answers its drive path.
        const std::u16string onDrive = drivePathOf(executablePath());
        if (!onDrive.empty()) return copyPath(onDrive, lpFilename, nSize);
    }
    std::string path;
    if (!modulePath(hModule, path)) return fail<DWORD>(ERROR_MOD_NOT_FOUND, 0);
    return copyPath(utf8ToUtf16(path), lpFilename, nSize);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    std::string path;
    if (!modulePath(hModule, path)) return fail<DWORD>(ERROR_MOD_NOT_FOUND, 0);
    // The path is narrowed before the copy, so the size and the result count bytes.
    return copyPath(narrow(utf8ToUtf16(path)), lpFilename, nSize);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (!lpModuleName) return moduleHandle(nullptr);
    const std::string name = utf16ToUtf8(lpModuleName);
    HMODULE h = moduleHandle(&name);
    return h ? h : fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    if (!lpModuleName) return moduleHandle(nullptr);
    const std::string name = utf16ToUtf8(widen(lpModuleName));
    HMODULE h = moduleHandle(&name);
    return h ? h : fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
}

static BOOL moduleHandleEx(DWORD flags, const void* nameOrAddress, bool wide, HMODULE* phModule)
{
    if (!phModule) return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    *phModule = nullptr;
    HMODULE h = nullptr;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        // With this flag the argument is an address inside a module and is not read as a name.
        h = reinterpret_cast<HMODULE>(baseOfAddress(nameOrAddress));
    } else if (!nameOrAddress) {
        h = moduleHandle(nullptr);
    } else {
        const std::string name =
            wide ? utf16ToUtf8(static_cast<LPCWSTR>(nameOrAddress)) : utf16ToUtf8(widen(static_cast<LPCSTR>(nameOrAddress)));
        h = moduleHandle(&name);
    }
    if (!h) return fail<BOOL>(ERROR_MOD_NOT_FOUND, FALSE);
    if (!(flags & (GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN))) {
        std::lock_guard<std::recursive_mutex> g(gModulesMutex);
        // The caller's new reference has to be given back with FreeLibrary. A module the program
        // was linked with has no entry, so nothing is counted for it.
        auto it = gLoaded.find(reinterpret_cast<ULONG_PTR>(h));
        if (it != gLoaded.end()) ++it->second.refs;
    }
    *phModule = h;
    return TRUE;
}

BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule)
{
    return moduleHandleEx(dwFlags, lpModuleName, true, phModule);
}

BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule)
{
    return moduleHandleEx(dwFlags, lpModuleName, false, phModule);
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE)
{
    return TRUE;  // thread notifications are never sent
}

}  // extern "C"
