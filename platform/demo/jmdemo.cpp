// jmdemo: a short tour of the simulated machine's user-mode platform, run by ./run.sh until the
// machine daemon exists. Usage: jmdemo [registry-file]
#include <objbase.h>
#include <olectl.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "demoserver.h"
#include "sim/machine.h"
#include "sim/testing.h"
#include "sim/text.h"

namespace {

std::string u8(std::u16string_view s)
{
    return sim::utf16ToUtf8(s);
}

// The directory of the running executable, cut before the last slash: "/opt/demo/jmdemo" gives
// "/opt/demo". The view is built from the returned length, not from a terminator.
std::string here()
{
    WCHAR path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::string exe = u8(std::u16string_view(path, n));
    return exe.substr(0, exe.rfind('/'));
}

// Reads one number and gives the fallback when either the key or the value cannot be read, so a
// first run needs no special case. The key is closed on both outcomes of the query.
DWORD readDword(HKEY root, const char16_t* key, const char16_t* name, DWORD fallback)
{
    HKEY k;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return fallback;
    DWORD v = fallback, size = sizeof v;
    if (RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS) v = fallback;
    RegCloseKey(k);
    return v;
}

// Prints the outcome and hands it back, so main can fold it into its overall result with &= and
// still run the later steps after a failure.
bool step(bool ok, const char* what)
{
    std::printf("  [%s] %s\n", ok ? "ok" : "FAILED", what);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string bin = here();
    const std::filesystem::path file =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::path(bin) / ".." / "state" / "registry.dat";
    std::error_code ec;
    // The error_code overloads keep a file system failure from throwing. Resolving the path
    // afterwards removes the ".." of the default: a bin of "/opt/demo/bin" leads to
    // "/opt/demo/state/registry.dat".
    std::filesystem::create_directories(file.parent_path(), ec);
    const std::string registryFile = std::filesystem::weakly_canonical(file, ec).string();

    sim::Machine::Options options;
    options.registryFile = registryFile;
    sim::Machine machine(options);
    bool ok = true;
    std::printf("simulated machine: registry file %s (%s)\n", registryFile.c_str(),
                machine.registryLoadResult().outcome == sim::RegistryStore::LoadOutcome::Loaded ? "loaded" : "new");

    auto connmgr = machine.createProcess(u"jmdcm.exe");
    auto panel = machine.createProcess(u"jmdcpl.exe", 32);
    std::printf("processes: jmdcm.exe pid %lu (64-bit), jmdcpl.exe pid %lu (32-bit)\n", static_cast<unsigned long>(connmgr->id()),
                static_cast<unsigned long>(panel->id()));

    // 1. A named event shared by two simulated processes.
    std::printf("named objects:\n");
    {
        // The scope makes API calls on this thread act as jmdcm.exe. It covers one thread only, so
        // the worker below opens its own for jmdcpl.exe.
        sim::ProcessScope scope(connmgr);
        // Manual-reset, so it stays set: the worker gets through even if it starts waiting after
        // SetEvent. It is created before the thread starts and closed after the join, so the name
        // exists whenever the worker opens it.
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, u"JmDemoReady");
        DWORD seenBy = 0;
        std::thread worker([&] {
            sim::ProcessScope inPanel(panel);
            HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, u"JmDemoReady");
            if (e && WaitForSingleObject(e, 5000) == WAIT_OBJECT_0) seenBy = GetCurrentProcessId();
            if (e) CloseHandle(e);
        });
        Sleep(10);
        SetEvent(ready);
        // The join must come before seenBy is read, since the worker writes it without a lock.
        worker.join();
        ok &= step(seenBy == panel->id(), "event set in jmdcm.exe wakes a thread of jmdcpl.exe");
        HANDLE m1 = CreateMutexW(nullptr, FALSE, u"JmDemoSingleInstance");
        HANDLE m2 = CreateMutexW(nullptr, FALSE, u"JmDemoSingleInstance");
        // The second call still returns a usable handle, so only the last error tells that the
        // name was taken. It has to be read before any other API call, and both handles need
        // closing.
        ok &= step(m1 && m2 && GetLastError() == ERROR_ALREADY_EXISTS, "second CreateMutex of a name reports ERROR_ALREADY_EXISTS (183)");
        CloseHandle(m1);
        CloseHandle(m2);
        CloseHandle(ready);
    }

    // 2. The registry, kept in the machine's file across runs.
    std::printf("registry:\n");
    {
        sim::ProcessScope scope(connmgr);
        const char16_t* key = u"SOFTWARE\\JEMORA\\DOVodizu";
        // Read before the key is created or written: a missing value counts as 0 and makes this
        // run 1, and the next run finds 1 and stores 2.
        const DWORD runs = readDword(HKEY_LOCAL_MACHINE, key, u"DemoRuns", 0) + 1;
        HKEY k;
        DWORD disposition = 0;
        const bool created =
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition) == ERROR_SUCCESS;
        ok &= step(created, disposition == REG_CREATED_NEW_KEY ? "HKLM\\SOFTWARE\\JEMORA\\DOVodizu created"
                                                               : "HKLM\\SOFTWARE\\JEMORA\\DOVodizu opened");
        const std::u16string path = sim::utf8ToUtf16(bin);
        if (created) {
            // A REG_SZ size is in bytes and includes the terminator, so a path of 9 characters is
            // stored as (9 + 1) * 2 = 20 bytes. DemoRuns is written only if Path succeeded.
            const bool written =
                RegSetValueExW(k, u"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                               static_cast<DWORD>((path.size() + 1) * 2)) == ERROR_SUCCESS &&
                RegSetValueExW(k, u"DemoRuns", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&runs), sizeof runs) == ERROR_SUCCESS;
            RegCloseKey(k);
            ok &= step(written, "Path and DemoRuns written");
        }
        // Takes over from the jmdcm.exe scope for the rest of the block, so the value is read back
        // by a different process than the one that wrote it.
        sim::ProcessScope inPanel(panel);
        const DWORD back = readDword(HKEY_LOCAL_MACHINE, u"software\\jemora\\dovodizu", u"demoruns", 0);
        std::printf("  DemoRuns = %lu (read back case-insensitively by jmdcpl.exe)\n", static_cast<unsigned long>(back));
        ok &= step(back == runs, "registry round trip");
    }

    // 3. A COM object created by class id from a server library found through the registry.
    std::printf("COM:\n");
    {
        sim::ProcessScope scope(panel);
        ok &= step(SUCCEEDED(CoInitialize(nullptr)), "COM initialised in jmdcpl.exe");
        HMODULE server = LoadLibraryW(u"jmdemo_server.dll");
        // A library that failed to load leaves this null, and the step below then reports a
        // failure instead of calling through it.
        auto registerServer = server ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(server, "DllRegisterServer")) : nullptr;
        ok &= step(registerServer && registerServer() == S_OK, "jmdemo_server registered itself with DllRegisterServer");
        // Gives up the demo's own reference; CoCreateInstance has to find the library by itself
        // from what was just registered.
        if (server) FreeLibrary(server);
        IJmDemoGreeter* greeter = nullptr;
        const HRESULT hr =
            CoCreateInstance(CLSID_JmDemoGreeter, nullptr, CLSCTX_INPROC_SERVER, IID_IJmDemoGreeter, reinterpret_cast<void**>(&greeter));
        LPOLESTR text = nullptr;
        if (SUCCEEDED(hr) && SUCCEEDED(greeter->Greet(&text))) {
            std::printf("  %s\n", u8(text).c_str());
            CoTaskMemFree(text);
        }
        ok &= step(SUCCEEDED(hr), "CoCreateInstance by CLSID through HKCR\\CLSID\\{...}\\InprocServer32");
        // The object has to be released before CoUninitialize, after which its interface pointer
        // may no longer be used.
        if (greeter) greeter->Release();
        CoUninitialize();
    }

    // 4. The manual clock: a 20 s time-out passes at once, and not before its time.
    std::printf("clock:\n");
    {
        sim::ProcessScope scope(connmgr);
        sim::ManualClock clock(machine);
        HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD result = 0;
        const DWORD t0 = GetTickCount();
        DWORD t1 = 0;
        std::thread waiter([&] {
            sim::ProcessScope s(connmgr);
            result = WaitForSingleObject(never, 20000);
            t1 = GetTickCount();
        });
        // The waiter must have its time-out pending before the clock moves. If the advance came
        // first, the 20 s would count from the later time, nothing would move the clock again, and
        // the join would hang.
        clock.waitForTimers(1);
        clock.advance(std::chrono::seconds(20));
        waiter.join();
        std::printf("  a 20000 ms wait ended with %s after %lu ms of machine time\n", result == WAIT_TIMEOUT ? "WAIT_TIMEOUT" : "?",
                    static_cast<unsigned long>(t1 - t0));
        // The unsigned difference stays right if the tick count wraps: from 0xFFFFFFF0 it ends at
        // 19984, still 20000 later. Exact equality also catches a wait that ends early.
        ok &= step(result == WAIT_TIMEOUT && t1 - t0 == 20000, "manual clock");
        CloseHandle(never);
    }
    std::printf(ok ? "jmdemo: all steps passed\n" : "jmdemo: some steps FAILED\n");
    return ok ? 0 : 1;
}
