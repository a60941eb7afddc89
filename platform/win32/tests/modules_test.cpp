/*
 * Runs the Win32 module calls against real shared objects and checks the results with the host's
 * own loader and file system. isLoaded asks dlopen whether the test module is resident, while proc
 * fetches typed entry points through which the module reports its own handle and its attach and
 * detach counts. The tests share one process, so a test that loads the module must free it as
 * often as it loaded it, or a later check that it is absent fails. One test also enters a
 * simulated process to see how that changes the executable's reported name.
 */
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <dlfcn.h>
#include <unistd.h>
#include <windows.h>

#include <cctype>
#include <string>

#include "sim/machine.h"
#include "sim/text.h"

namespace {

const std::string kModulePath = JM_TEST_MODULE;

// RTLD_NOLOAD maps nothing: dlopen returns a handle only if the object is already resident. That
// handle still adds a reference, so it is closed at once; otherwise the probe itself would keep
// the module loaded and spoil the unload checks.
bool isLoaded(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// T must match the export's real signature, as the cast checks nothing. A missing export gives
// null, and calling the result would then crash.
template <class T>
T proc(HMODULE m, const char* name)
{
    return reinterpret_cast<T>(GetProcAddress(m, name));
}

TEST(Modules, LoadLibraryCallsDllMainAndFreeLibraryUnloads)
{
    // The attach count of 1 below means something only if the module starts out unloaded.
    ASSERT_FALSE(isLoaded(kModulePath));
    HMODULE m = LoadLibraryW(sim::utf8ToUtf16(kModulePath).c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    EXPECT_TRUE(isLoaded(kModulePath));
    EXPECT_EQ(proc<HMODULE (*)()>(m, "TestModuleSelf")(), m);
    EXPECT_EQ(proc<HMODULE (*)()>(m, "TestModuleFromAddress")(), m);
    EXPECT_EQ(proc<LONG (*)()>(m, "TestModuleAttaches")(), 1);

    // A second load counts; DllMain runs once.
    HMODULE again = LoadLibraryA(kModulePath.c_str());
    EXPECT_EQ(again, m);
    EXPECT_EQ(proc<LONG (*)()>(m, "TestModuleAttaches")(), 1);

    // GetProcAddress finds only the module's own exports, not those of libraries it uses.
    EXPECT_EQ(GetProcAddress(m, "SetEvent"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(m, "NoSuchFunction"), nullptr);

    const std::string base = kModulePath.substr(kModulePath.rfind('/') + 1);  // libjmwin32_testmodule.so
    // The handle lookup ignores case, a missing extension, and the difference between the Windows
    // name and the host's "lib" and ".so" form.
    EXPECT_EQ(GetModuleHandleA("jmwin32_testmodule.dll"), m);
    EXPECT_EQ(GetModuleHandleW(u"JMWIN32_TESTMODULE"), m);
    EXPECT_EQ(GetModuleHandleA(base.c_str()), m);

    WCHAR path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(m, path, MAX_PATH);
    // realpath resolves links and allocates its result, hence the free below.
    char* real = realpath(kModulePath.c_str(), nullptr);
    EXPECT_EQ(std::u16string(path, n), sim::utf8ToUtf16(real));
    free(real);

    // The counter lives in the test rather than in the module, because it is read after the last
    // FreeLibrary has unmapped the module's own data. Two loads were made, so the first free
    // leaves it at 0 and the second brings it to 1.
    LONG detaches = 0;
    proc<void (*)(LONG*)>(m, "TestModuleCountDetachIn")(&detaches);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_TRUE(isLoaded(kModulePath));
    EXPECT_EQ(detaches, 0);
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_EQ(detaches, 1);
    EXPECT_FALSE(isLoaded(kModulePath));
    EXPECT_EQ(GetModuleHandleA("jmwin32_testmodule.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(Modules, ExecutableNameAndBufferRules)
{
    char exe[4096];
    // readlink writes no terminator, so the string is built from the returned length.
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(len, 0);
    const std::string expected(exe, static_cast<std::size_t>(len));
    WCHAR path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_EQ(std::u16string(path, n), sim::utf8ToUtf16(expected));
    EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(sim::utf8ToUtf16(expected.substr(expected.rfind('/') + 1)).c_str()));
    char small[8];
    SetLastError(0);
    // Eight bytes hold seven characters and the terminator. On truncation the return value is the
    // buffer size, not the length needed.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), static_cast<DWORD>(sizeof small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), expected.substr(0, 7));
    // A module the program is linked with: found by an address in it.
    HMODULE win32 = nullptr;
    // With the from-address flag the name parameter carries an address instead of text. The
    // reference count stays unchanged, so this handle is not freed.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&SetEvent), &win32));
    EXPECT_EQ(GetModuleHandleA("jmwin32.dll"), win32);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(win32, "SetEvent")), reinterpret_cast<void*>(&SetEvent));
}

TEST(Modules, APathIsMatchedCaseInsensitively)
{
    // File names compare as Windows compares them: a registered server's path kept in another case
    // still loads that file.
    std::string upper = kModulePath;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    HMODULE m = LoadLibraryA(upper.c_str());
    ASSERT_NE(m, nullptr) << GetLastError();
    // This load adds a second reference to the same module, which is why two FreeLibrary calls
    // follow.
    EXPECT_EQ(m, LoadLibraryA(kModulePath.c_str()));
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_TRUE(FreeLibrary(m));
    EXPECT_FALSE(isLoaded(kModulePath));
}

TEST(Modules, TheExecutableCarriesTheSimulatedProcesssImageName)
{
    sim::Machine machine;
    auto process = machine.createProcess(u"C:\\Program Files\\Jemora\\jmdcm.exe");
    sim::ProcessScope scope(process);
    char exe[4096];
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(len, 0);
    const std::string path(exe, static_cast<std::size_t>(len));
    WCHAR name[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, name, MAX_PATH);
    // The directory comes from the real executable and only the file name from the simulated image
    // path.
    EXPECT_EQ(std::u16string(name, n), sim::utf8ToUtf16(path.substr(0, path.rfind('/') + 1) + "jmdcm.exe"));
}

TEST(Modules, MissingLibraryFailsWith126)
{
    EXPECT_EQ(LoadLibraryA("jm_no_such_library.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryW(u"/nonexistent/dir/x.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
