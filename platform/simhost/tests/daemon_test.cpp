// The daemon with real client processes: named objects, mutex abandonment, threads, processes, the
// registry file, and the socket's protections.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <avrt.h>
#include <tlhelp32.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <setupapi.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "simhost/testing/daemon.h"
#include "jmwin32/scheduling.h"
#include "sim/thread.h"
#include "sim/protocol.h"
#include "sim/realtime.h"
#include "sim/text.h"

namespace {

using simhost::testing::Child;
using simhost::testing::ClientScope;
using simhost::testing::Daemon;

std::string binFolder()
{
    return std::filesystem::path(TESTCLIENT_EXE).parent_path().string();
}

// HKLM\SOFTWARE\JEMORA\DOVodizu "Path": where CreateProcess finds the programs.
void setInstallPath(const std::string& folder)
{
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const std::u16string v = sim::utf8ToUtf16(folder);
    ASSERT_EQ(RegSetValueExW(k, u"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>((v.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

struct DaemonTest : ::testing::Test {
    Daemon daemon;
    std::unique_ptr<ClientScope> client;

    void SetUp() override
    {
        ASSERT_TRUE(daemon.start()) << daemon.logText();
        client = std::make_unique<ClientScope>(daemon.socket);
        ASSERT_TRUE(*client) << client->error;
    }
    void TearDown() override { client.reset(); }

    std::string simctl(const std::vector<std::string>& args, int* status = nullptr) { return daemon.simctl(args, status); }

    HANDLE event(const char16_t* name)
    {
        HANDLE e = CreateEventW(nullptr, FALSE, FALSE, name);
        EXPECT_NE(e, nullptr);
        return e;
    }
};

TEST_F(DaemonTest, ProcessesShareNamedObjectsAndSeeExistingNames)
{
    HANDLE ping = event(u"Local\\jm-test-ping");
    Child setter = daemon.client({"set", "jm-test-ping"});
    EXPECT_EQ(WaitForSingleObject(ping, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(setter.wait(), 0);

    HANDLE m = CreateMutexW(nullptr, FALSE, u"jm-test-mutex");
    HANDLE s = CreateSemaphoreW(nullptr, 0, 1, u"jm-test-semaphore");
    ASSERT_TRUE(m && s);
    const struct {
        const char* kind;
        const char* name;
        unsigned long error;
    } cases[] = {
        {"event", "jm-test-ping", ERROR_ALREADY_EXISTS},          {"mutex", "jm-test-mutex", ERROR_ALREADY_EXISTS},
        {"semaphore", "jm-test-semaphore", ERROR_ALREADY_EXISTS}, {"event", "jm-test-fresh", ERROR_SUCCESS},
        {"event", "jm-test-mutex", ERROR_INVALID_HANDLE},  // a name held by another kind
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.name);
        Child creator = daemon.client({"create", c.kind, c.name});
        EXPECT_EQ(creator.readLine(), "error " + std::to_string(c.error));
        EXPECT_EQ(creator.wait(), 0);
    }
    CloseHandle(ping);
    CloseHandle(m);
    CloseHandle(s);
}

TEST_F(DaemonTest, AKilledOwnerAbandonsItsMutexToTheNextWaiter)
{
    HANDLE ready = event(u"jm-test-ready");
    Child holder = daemon.client({"hold-mutex", "jm-test-guard", "jm-test-ready"});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, u"jm-test-guard");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    std::atomic<DWORD> result{0};
    std::thread waiter([&] { result = WaitForSingleObject(m, 20000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.kill();
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_ABANDONED));
    // The waiter's thread owns it now (and gave it up as it ended): this thread gets it, abandoned again.
    EXPECT_EQ(WaitForSingleObject(m, 20000), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
    CloseHandle(ready);
}

TEST_F(DaemonTest, AClientKilledWhileWaitingNeverTakesTheMutexAfterwards)
{
    HANDLE m = CreateMutexW(nullptr, TRUE, u"jm-test-busy");
    HANDLE ready = event(u"jm-test-waiting");
    Child waiter = daemon.client({"wait-mutex", "jm-test-busy", "jm-test-waiting"});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // it is inside its wait now
    waiter.kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(ReleaseMutex(m));
    // Had the dead client's wait still been pending, it would own the mutex now.
    std::atomic<DWORD> result{0};
    std::thread other([&] {
        result = WaitForSingleObject(m, 5000);
        ReleaseMutex(m);
    });
    other.join();
    EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(m);
    CloseHandle(ready);
}

TEST_F(DaemonTest, ThreadsRunInTheMachine)
{
    struct Ctx {
        HANDLE mutex;
    } ctx{CreateMutexW(nullptr, FALSE, nullptr)};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            // Ends owning the mutex: the next waiter sees it abandoned.
            return WaitForSingleObject(static_cast<Ctx*>(p)->mutex, 0) == WAIT_OBJECT_0 ? 42 : 1;
        },
        &ctx, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(WaitForSingleObject(ctx.mutex, 20000), static_cast<DWORD>(WAIT_ABANDONED));
    ReleaseMutex(ctx.mutex);

    // A suspended thread terminated before it ran never runs.
    std::atomic<bool> ran{false};
    HANDLE never = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            static_cast<std::atomic<bool>*>(p)->store(true);
            return 0;
        },
        &ran, CREATE_SUSPENDED, nullptr);
    EXPECT_TRUE(TerminateThread(never, 7));
    EXPECT_EQ(WaitForSingleObject(never, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(GetExitCodeThread(never, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_FALSE(ran.load());
    CloseHandle(t);
    CloseHandle(never);
    CloseHandle(ctx.mutex);
}

// A client's thread priority reaches its own threads' host scheduling (they run in the client's
// process, not the daemon's): the short time slice at THREAD_PRIORITY_HIGHEST and above, for the
// calling thread and for a thread of its own given the priority before it ran.
TEST_F(DaemonTest, AClientsThreadPriorityGivesItsOwnThreadsTheHostsTimeSlice)
{
    if (!sim::hostKeepsTimeSlices()) GTEST_SKIP() << "this host keeps no time slice a thread asks for";

    ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);  // the daemon has it
    EXPECT_EQ(sim::hostTimeSlice(0), sim::kLatencySliceNs);
    ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
    EXPECT_NE(sim::hostTimeSlice(0), sim::kLatencySliceNs);

    EXPECT_EQ(jmwin32::testing::hostTimeSliceOfANewThread(THREAD_PRIORITY_HIGHEST), sim::kLatencySliceNs);
}

// The OS threads of process pid scheduled as time-critical now: in the host's real-time class, or
// with the latency time slice where real time is off.
std::set<int> timeCriticalThreads(pid_t pid)
{
    std::set<int> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const int tid = std::atoi(e.path().filename().c_str());
        if (sim::inRealTimeClass(tid) || sim::hostTimeSlice(tid) == sim::kLatencySliceNs) out.insert(tid);
    }
    return out;
}

// A client thread registered with the multimedia scheduler (as the ASIO driver's buffer thread is)
// runs in its band in the client, and so does the daemon's thread that stands for it, which runs
// its system calls and waits; the revert takes both back. The host shows it by the latency time
// slice where it keeps one, else by the real-time class of a daemon that has it on.
TEST_F(DaemonTest, AClientsMultimediaThreadIsTimeCriticalInTheDaemonToo)
{
    if (!sim::hostKeepsTimeSlices()) {
        client.reset();
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_EQ(setenv(sim::kRealTimeVariable, "on", 1), 0);
        const bool started = daemon.start();
        ASSERT_EQ(setenv(sim::kRealTimeVariable, "off", 1), 0);
        ASSERT_TRUE(started) << daemon.logText();
        client = std::make_unique<ClientScope>(daemon.socket);
        ASSERT_TRUE(*client) << client->error;
        const std::string status = simctl({"status"});
        if (status.find("real time: on") == std::string::npos) GTEST_SKIP() << "neither time slices nor the real-time class on this host";
    }
    HMODULE avrt = LoadLibraryA("avrt.dll");
    ASSERT_NE(avrt, nullptr);
    auto set = reinterpret_cast<PFN_AvSetMmThreadCharacteristicsA>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsA"));
    auto revert = reinterpret_cast<PFN_AvRevertMmThreadCharacteristics>(GetProcAddress(avrt, "AvRevertMmThreadCharacteristics"));
    ASSERT_TRUE(set && revert);

    const std::set<int> before = timeCriticalThreads(daemon.process.pid);
    DWORD index = 0;
    HANDLE task = set("Pro Audio", &index);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);  // its reported priority stays
    const std::set<int> during = timeCriticalThreads(daemon.process.pid);
    std::vector<int> added;
    std::set_difference(during.begin(), during.end(), before.begin(), before.end(), std::back_inserter(added));
    EXPECT_EQ(added.size(), 1u) << "the daemon's thread for this one";
    EXPECT_TRUE(std::includes(during.begin(), during.end(), before.begin(), before.end()));

    ASSERT_TRUE(revert(task));
    EXPECT_EQ(timeCriticalThreads(daemon.process.pid), before);
    EXPECT_TRUE(FreeLibrary(avrt));
}

// With the machine gone (the daemon stopped under a running program), a wait on the program's own
// threads still waits for their end: a worker stopped by a flag and a wait on its handle, as the
// libraries stop theirs, ends before the wait is over, so what it uses is not freed under it.
TEST_F(DaemonTest, AfterTheMachineIsGoneAWaitOnOwnThreadsLastsUntilTheyEnd)
{
    struct Worker {
        HANDLE wake = nullptr;
        std::atomic<bool> started{false}, stop{false}, finished{false};
    };
    const auto run = [](LPVOID p) -> DWORD {
        auto* w = static_cast<Worker*>(p);
        w->started = true;
        for (;;) {
            // Once the machine is gone the wait fails at once.
            if (WaitForSingleObject(w->wake, INFINITE) == WAIT_FAILED) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (w->stop) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last of its work
        w->finished = true;
        return 0;
    };
    Worker a, b;
    a.wake = event(nullptr);
    b.wake = event(nullptr);
    HANDLE ta = CreateThread(nullptr, 0, run, &a, 0, nullptr);
    HANDLE tb = CreateThread(nullptr, 0, run, &b, 0, nullptr);
    ASSERT_TRUE(ta && tb);
    while (!a.started || !b.started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(daemon.stop(), 0);

    a.stop = true;
    EXPECT_EQ(WaitForSingleObject(ta, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(a.finished);
    // A time-out still times out; both together once the second has ended too.
    EXPECT_EQ(WaitForSingleObject(tb, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    b.stop = true;
    const HANDLE both[] = {ta, tb};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(b.finished);
    // Anything else of the machine is gone with it.
    EXPECT_EQ(WaitForSingleObject(a.wake, 0), static_cast<DWORD>(WAIT_FAILED));
    const HANDLE mixed[] = {ta, a.wake};
    EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), static_cast<DWORD>(WAIT_FAILED));
    CloseHandle(ta);
    CloseHandle(tb);
}

TEST_F(DaemonTest, CreateProcessStartsTheBuildsProgramsByDeliverableName)
{
    setInstallPath(binFolder());
    const struct {
        const char16_t* commandLine;
        DWORD exitCode;
    } cases[] = {
        {u"simhost_testclient.exe exit 7", 7},
        {u"\"C:\\Program Files\\JEMORA\\simhost_testclient.exe\" exit -1", 0xFFFFFFFFu},
        {u"C:\\X\\drivers\\SIMHOST_TESTCLIENT.EXE exit 0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::utf16ToUtf8(c.commandLine));
        std::u16string line = c.commandLine;
        STARTUPINFOW si{};
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) << GetLastError();
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(WaitForSingleObject(pi.hThread, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }

    // The started program is a process of this machine: it reaches this process's objects and has
    // the id CreateProcess reported.
    HANDLE joined = event(u"jm-test-joined");
    std::u16string line = u"simhost_testclient joined jm-test-joined";
    STARTUPINFOW si{};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(joined, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(joined);

    EXPECT_GT(reinterpret_cast<ULONG_PTR>(ShellExecuteW(nullptr, u"open", u"simhost_testclient.exe", u"exit 0", nullptr, SW_SHOWNORMAL)),
              32u);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ShellExecuteW(nullptr, u"open", u"no_such_program.exe", nullptr, nullptr, SW_SHOWNORMAL)),
              static_cast<ULONG_PTR>(SE_ERR_FNF));
    // A web address goes to the daemon's shell.
    EXPECT_GT(reinterpret_cast<ULONG_PTR>(ShellExecuteW(nullptr, u"open", u"https://example.invalid/", nullptr, nullptr, SW_SHOWNORMAL)),
              32u);

    // The daemon machine's user keeps its application data in the state folder.
    WCHAR appData[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData), S_OK);
    EXPECT_EQ(sim::utf16ToUtf8(reinterpret_cast<const char16_t*>(appData)), daemon.state + "/appdata");
    // And the documents all users share (the morph presets) beside it.
    WCHAR commonDocuments[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, SHGFP_TYPE_CURRENT, commonDocuments), S_OK);
    EXPECT_EQ(sim::utf16ToUtf8(reinterpret_cast<const char16_t*>(commonDocuments)), daemon.state + "/commondocs");
    // A thread snapshot through the daemon holds the caller and a thread made here.
    HANDLE go = event(u"jm-test-snapshot-go");
    DWORD made = 0;
    HANDLE thread = CreateThread(
        nullptr, 0, [](LPVOID e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), INFINITE); }, go, 0, &made);
    ASSERT_NE(thread, nullptr);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    std::vector<DWORD> threads;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) threads.push_back(entry.th32ThreadID);
    EXPECT_TRUE(CloseHandle(snapshot));
    EXPECT_NE(std::find(threads.begin(), threads.end(), GetCurrentThreadId()), threads.end());
    EXPECT_NE(std::find(threads.begin(), threads.end(), made), threads.end());
    EXPECT_TRUE(SetEvent(go));
    EXPECT_EQ(WaitForSingleObject(thread, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(thread);
    CloseHandle(go);

    std::u16string missing = u"no_such_program.exe";
    EXPECT_FALSE(CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(DaemonTest, CreateProcessNeedsTheInstallPath)
{
    std::u16string line = u"simhost_testclient.exe exit 0";
    STARTUPINFOW si{};
    PROCESS_INFORMATION pi{};
    EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A program whose machine stops ends with it: one in a loop that takes GetMessage's -1 for a
// message (its calls fail at once from then on) would otherwise spin for ever, one waiting in the
// host alone (a modal dialog's own loop) would wait for ever.
TEST(DaemonPrograms, AProgramWhoseMachineStopsEndsAfterItsGrace)
{
    for (const char* how : {"message-loop", "host-wait"}) {
        Daemon daemon;
        ASSERT_TRUE(daemon.start()) << daemon.logText();
        Child program = daemon.client({how});
        ASSERT_EQ(program.readLine(), "ready 1") << how;
        ASSERT_EQ(daemon.stop(), 0);
        EXPECT_EQ(program.wait(std::chrono::milliseconds(sim::kLostMachineGraceMs) + std::chrono::seconds(20)), sim::kLostMachineExitStatus)
            << how;
        const std::string log = daemon.logText();
        EXPECT_NE(log.find("simhost: lost the connection to the machine at " + daemon.socket), std::string::npos) << how << "\n" << log;
        EXPECT_NE(log.find("simhost: the machine at " + daemon.socket + " is gone; the program ends"), std::string::npos) << how;
    }
}

TEST_F(DaemonTest, RegistryIsOneStoreSavedPeriodicallyAndAcrossRestarts)
{
    Child writer = daemon.client({"reg-write", "SharedValue", "from-writer"});
    ASSERT_EQ(writer.wait(), 0);
    Child reader = daemon.client({"reg-read", "SharedValue"});
    EXPECT_EQ(reader.readLine(), "value from-writer");

    // A clean restart saves the store.
    client.reset();
    EXPECT_EQ(daemon.stop(), 0);
    ASSERT_TRUE(daemon.start());
    Child afterRestart = daemon.client({"reg-read", "SharedValue"});
    EXPECT_EQ(afterRestart.readLine(), "value from-writer");

    // A daemon that dies without stopping has still saved what changed (it saves every 100 ms here).
    Child second = daemon.client({"reg-write", "Periodic", "kept"});
    ASSERT_EQ(second.wait(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    daemon.process.kill();
    ASSERT_TRUE(daemon.start());
    Child afterCrash = daemon.client({"reg-read", "Periodic"});
    EXPECT_EQ(afterCrash.readLine(), "value kept");
}

TEST_F(DaemonTest, VirtualAllocComesFromTheSharedArena)
{
    void* p = VirtualAlloc(nullptr, 10000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 4096, 0u);
    auto* bytes = static_cast<unsigned char*>(p);
    for (int i = 0; i < 12288; ++i) ASSERT_EQ(bytes[i], 0) << i;
    std::memset(p, 0xA5, 12288);
    EXPECT_EQ(VirtualAlloc(p, 4096, MEM_COMMIT, PAGE_READWRITE), p);
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
    // Released pages come back zeroed.
    void* again = VirtualAlloc(nullptr, 12288, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_EQ(again, p);
    for (int i = 0; i < 12288; ++i) ASSERT_EQ(static_cast<unsigned char*>(again)[i], 0) << i;
    EXPECT_TRUE(VirtualFree(again, 0, MEM_RELEASE));
}

TEST_F(DaemonTest, ClientsLeaveTheirHandlesBehindWhenTheyEnd)
{
    Child holder = daemon.client({"hold-mutex", "jm-test-named", "jm-test-held"});
    HANDLE held = event(u"jm-test-held");
    ASSERT_EQ(WaitForSingleObject(held, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    holder.kill();
    // Its handle to the mutex was the only one: the name is gone once its process has left.
    HANDLE m = nullptr;
    for (int i = 0; i < 200 && (m = OpenMutexW(SYNCHRONIZE, FALSE, u"jm-test-named")) != nullptr; ++i) {
        CloseHandle(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(held);
    // (The daemon logs the departure once it has closed the handles.)
    for (int i = 0; i < 200 && daemon.logText().find("left: simhost_testclient.exe") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(daemon.logText().find("left: simhost_testclient.exe"), std::string::npos);
}

TEST_F(DaemonTest, SimctlReportsTheMachineAndStopsIt)
{
    HANDLE ready = event(u"jm-test-suspended");
    // A client that dies with a thread still suspended (held inside the daemon's attach) must not
    // keep the daemon from stopping.
    Child suspended = daemon.client({"suspended", "jm-test-suspended"});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    auto simctl = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all{"--socket", daemon.socket};
        all.insert(all.end(), args.begin(), args.end());
        return Child::spawn(SIMCTL_EXE, all, simhost::testing::environmentWith({}), daemon.log);
    };
    Child status = simctl({"status"});
    std::string report;
    for (std::string line; !(line = status.readLine()).empty();) report += line + "\n";
    EXPECT_EQ(status.wait(), 0);
    EXPECT_NE(report.find("bed (embedded default): bus 0: HT470DS, HT470R"), std::string::npos) << report;
    EXPECT_NE(report.find("simhost_testclient.exe"), std::string::npos) << report;
    EXPECT_NE(report.find("simhost_tests.exe"), std::string::npos) << report;
    EXPECT_NE(report.find("device tree:"), std::string::npos) << report;
    suspended.kill();

    // The default bed's bus: its host controller is a started device; plug, unplug and reset act on it.
    EXPECT_NE(report.find("JM1394\\OHCI\\0 (driver 1394ohci, started)"), std::string::npos) << report;
    Child reset = simctl({"reset", "0"});
    EXPECT_EQ(reset.wait(), 0);
    Child unplug = simctl({"unplug", "HT470R", "0"});
    EXPECT_EQ(unplug.wait(), 0);
    Child again = simctl({"unplug", "HT470R", "0"});
    EXPECT_EQ(again.wait(), 1);
    Child plug = simctl({"plug", "HT470R", "0"});
    EXPECT_EQ(plug.wait(), 0);
    Child noBus = simctl({"reset", "3"});
    EXPECT_EQ(noBus.wait(), 1);
    Child bad = simctl({"dance"});
    EXPECT_EQ(bad.wait(), 2);

    client.reset();
    Child stop = simctl({"stop"});
    EXPECT_EQ(stop.wait(), 0);
    EXPECT_EQ(daemon.process.wait(std::chrono::seconds(10)), 0);
    const std::string log = daemon.logText();
    EXPECT_NE(log.find("stop requested by simctl"), std::string::npos);
    EXPECT_EQ(log.find("did not end in time"), std::string::npos) << log;
    EXPECT_NE(log.find("simhost: stopped"), std::string::npos);
    EXPECT_NE(log.find("1394 bus 0 (\\\\.\\1394BUS0): HT470DS, HT470R"), std::string::npos) << log;
    EXPECT_NE(log.find("HT470R unplugged from bus 0 by simctl"), std::string::npos) << log;
    EXPECT_NE(log.find("HT470R plugged into bus 0 by simctl"), std::string::npos) << log;
    CloseHandle(ready);
}

// The bus driver found beside the daemon binds to the virtual device the installation tools add on
// "\\.\1394BUS0": one node under the host controller, named by the host's EUI-64, that answers the
// interface version to a client program, and comes back from the registry when the daemon restarts.
TEST_F(DaemonTest, TheBusDriverServesTheVirtualDeviceAddedOnTheBus)
{
    // Nodes "V1394\JMDBUS\<16 hex digits> (driver jmdbus, started)" right under the host controller.
    auto jmdbusNodes = [&](std::string* id) {
        const std::string tree = simctl({"status"});
        const std::string head = "\n    V1394\\JMDBUS\\", tail = " (driver jmdbus, started)\n";
        int n = 0;
        for (auto at = tree.find(head); at != std::string::npos; at = tree.find(head, at + 1)) {
            const std::string name = tree.substr(at + head.size(), 16);
            const bool hex = name.size() == 16 && name.find_first_not_of("0123456789ABCDEF") == std::string::npos;
            if (hex && tree.compare(at + head.size() + 16, tail.size(), tail) == 0) {
                ++n;
                if (id) *id = name;
            }
        }
        return n;
    };
    auto version = [&] {
        Child c = daemon.client({"jmdbus-version"});
        const std::string interfaces = c.readLine(), v = c.readLine();
        c.wait();
        return interfaces + "/" + v;
    };
    EXPECT_NE(daemon.logText().find("driver jmdbus: "), std::string::npos) << daemon.logText();
    // The function drivers wait for the bus driver's children.
    for (const char* line : {"driver jmdaudio: ", "driver jmdmidi: "}) {
        const size_t at = daemon.logText().find(line);
        ASSERT_NE(at, std::string::npos) << daemon.logText();
        EXPECT_NE(daemon.logText().find(" installed for JMDBUS\\", at), std::string::npos) << daemon.logText();
    }
    EXPECT_EQ(jmdbusNodes(nullptr), 0);
    EXPECT_EQ(version(), "interfaces 0/");

    Child add = daemon.client({"bus-add"});
    EXPECT_EQ(add.readLine(), "error 0");
    ASSERT_EQ(add.wait(), 0);
    std::string id;
    EXPECT_EQ(jmdbusNodes(&id), 1) << simctl({"status"});
    EXPECT_EQ(version(), "interfaces 1/version 37");
    // A second add of the same device is refused and adds no node.
    Child again = daemon.client({"bus-add"});
    EXPECT_NE(again.readLine(), "error 0");
    EXPECT_EQ(jmdbusNodes(nullptr), 1);

    // A unit added and enabled brings the audio and MIDI children with their function drivers.
    Child units = daemon.client({"units-add"});
    EXPECT_EQ(units.readLine(), "add 0");
    EXPECT_EQ(units.readLine(), "enable 0");
    ASSERT_EQ(units.wait(), 0);
    std::string status;
    for (int i = 0; i < 50; ++i) {
        status = simctl({"status"});
        if (status.find("(driver jmdaudio, started)") != std::string::npos && status.find("(driver jmdmidi, started)") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(status.find("JMDBUS\\AUDIOSTREAM&ADAPTER_01\\"), std::string::npos) << status;
    EXPECT_NE(status.find("(driver jmdaudio, started)"), std::string::npos) << status;
    EXPECT_NE(status.find("JMDBUS\\MIDISTREAM\\"), std::string::npos) << status;
    EXPECT_NE(status.find("(driver jmdmidi, started)"), std::string::npos) << status;

    // The status shows the bus as it runs: the bed's units plugged in and booted, and the bus
    // driver's transmit stream to the unit (18 channels and a MIDI slot at 48 kHz) carrying packets.
    EXPECT_NE(status.find("1394 bus 0 (\\\\.\\1394BUS0, generation "), std::string::npos) << status;
    EXPECT_NE(status.find("    HT470DS (HT470DS): node 0xffc"), std::string::npos) << status;
    EXPECT_NE(status.find("    HT470R (HT470R): node 0xffc"), std::string::npos) << status;
    // (The stream's first packets go out a moment after its start.)
    const std::string stream = "    transmit channel 0, 48000 Hz, 19 slots, running: ";
    for (int i = 0; i < 100 && status.find(stream) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        status = simctl({"status"});
    }
    const std::size_t at = status.find(stream);
    ASSERT_NE(at, std::string::npos) << status;
    EXPECT_GT(std::strtoull(status.c_str() + at + stream.size(), nullptr, 10), 0u) << status;
    EXPECT_EQ(status.find(", booting\n"), std::string::npos) << status;
    // Each unit's unique id, as vst3host --bind takes it.
    const std::size_t unit = status.find("    HT470DS (HT470DS): node 0xffc");
    ASSERT_NE(unit, std::string::npos) << status;
    EXPECT_EQ(status.find(", unique id 0x", unit), unit + 34) << status;  // after the node
    const std::string json = simctl({"status", "--json"});
    EXPECT_NE(json.find(", \"unique_id\": \"0x"), std::string::npos) << json;
    EXPECT_EQ(json.rfind("{\n  \"daemon\": {\"pid\": ", 0), 0u) << json;
    EXPECT_NE(json.find("{\"name\": \"HT470DS\", \"model\": \"HT470DS\", \"node_id\": 6547"), std::string::npos) << json;
    // No one set the units' own plugs: they neither send nor listen.
    EXPECT_NE(json.find("\"powered\": true, \"booted\": true, \"sends\": null, \"listens\": null}"), std::string::npos) << json;
    EXPECT_NE(json.find("{\"direction\": \"transmit\", \"channel\": 0, \"rate\": 48000, \"slots\": 19, \"running\": true, \"packets\": "),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"instance\": \"JM1394\\\\OHCI\\\\0\", \"driver\": \"1394ohci\", \"state\": \"started\""), std::string::npos)
        << json;

    client.reset();
    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_TRUE(daemon.start()) << daemon.logText();
    std::string idAfter;
    EXPECT_EQ(jmdbusNodes(&idAfter), 1) << simctl({"status"});
    EXPECT_EQ(idAfter, id);
    EXPECT_EQ(version(), "interfaces 1/version 37");

    // Removed, it stays away after the next restart too; the driver leaves nothing behind.
    Child remove = daemon.client({"bus-remove"});
    EXPECT_EQ(remove.readLine(), "error 0");
    EXPECT_EQ(jmdbusNodes(nullptr), 0);
    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(jmdbusNodes(nullptr), 0);
    const std::string log = daemon.logText();
    EXPECT_EQ(log.find("kernel:"), std::string::npos) << log;
}

// simctl fault reaches a plugged-in unit of the bed: a unit told to vanish leaves the bus at the
// first request after a reset (the other unit reads its ROM) and can be plugged in again; bad units,
// kinds and counts and a skip on a unit that sends nothing are refused with the reason.
TEST_F(DaemonTest, SimctlInjectsFaultsIntoTheBedsUnits)
{
    int status = -1;
    EXPECT_EQ(simctl({"fault", "HT470DS", "busy:3"}, &status), "HT470DS acknowledges busy its next 3 requests\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(simctl({"fault", "HT470DS", "clear"}, &status), "HT470DS answers normally again\n");
    EXPECT_EQ(status, 0);

    EXPECT_EQ(simctl({"fault", "HT470R", "vanish"}, &status), "HT470R leaves the bus on its next request\n");
    EXPECT_EQ(status, 0);
    // After a reset the other unit, once booted, reads HT470R's ROM: resets until that happened.
    // Asking again re-arms the fault while the unit is still there (a clear would disarm it when
    // the read has not come yet) and is refused once it is gone.
    bool gone = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        simctl({"reset", "0"});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        simctl({"fault", "HT470R", "vanish"}, &status);
        gone = status != 0;
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(simctl({"plug", "HT470R", "0"}, &status), "HT470R plugged into bus 0\n");
    EXPECT_EQ(status, 0);
    simctl({"fault", "HT470R", "clear"}, &status);
    EXPECT_EQ(status, 0);

    for (const std::vector<std::string>& refused : std::vector<std::vector<std::string>>{{"fault", "HT470X", "busy"},
                                                                                         {"fault", "HT470DS", "dance"},
                                                                                         {"fault", "HT470DS", "busy:x"},
                                                                                         {"fault", "HT470DS", "skip-packets:5"}}) {
        SCOPED_TRACE(refused[1] + " " + refused[2]);
        EXPECT_EQ(simctl(refused, &status), "");  // the reason goes to standard error
        EXPECT_EQ(status, 1);
    }
    const std::string log = daemon.logText();
    EXPECT_NE(log.find("no unit \"HT470X\" in the bed"), std::string::npos) << log;
    EXPECT_NE(log.find("unknown fault \"dance\""), std::string::npos) << log;
    EXPECT_NE(log.find("HT470DS is not transmitting"), std::string::npos) << log;
    EXPECT_NE(log.find("simhost: fault: HT470R leaves the bus on its next request (by simctl)"), std::string::npos) << log;
    EXPECT_TRUE(daemon.alive());
}

TEST(DaemonSocket, RefusesAFolderOthersCanReach)
{
    simhost::testing::TempDir dir;
    const std::string open = dir.path + "/open";
    mkdir(open.c_str(), 0755);
    chmod(open.c_str(), 0755);
    Child d = Child::spawn(SIMHOST_EXE, {"--socket", open + "/s.sock", "--state", dir.path + "/state"},
                           simhost::testing::environmentWith({}), dir.path + "/log");
    EXPECT_EQ(d.wait(), 1);
    std::ifstream f(dir.path + "/log");
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_NE(ss.str().find("can be reached by other users"), std::string::npos) << ss.str();
}

TEST(DaemonSocket, OneDaemonPerSocket)
{
    Daemon first;
    ASSERT_TRUE(first.start());
    Child second = Child::spawn(SIMHOST_EXE, {"--socket", first.socket, "--state", first.state}, simhost::testing::environmentWith({}),
                                first.dir.path + "/second.log");
    EXPECT_EQ(second.wait(), 1);
    std::string error;
    const int fd = sim::connectSimhostSocket(first.socket, error);
    EXPECT_GE(fd, 0) << error;
    if (fd >= 0) close(fd);
}

TEST(DaemonSocket, RefusesAPeerOfAnotherUser)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    Daemon d;
    ASSERT_TRUE(d.start());
    // Let another user reach the socket at all, so that the daemon's own check is what refuses it.
    chmod((d.dir.path + "/run").c_str(), 0711);
    chmod(d.dir.path.c_str(), 0711);
    chmod(d.socket.c_str(), 0666);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, d.socket.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(11);
        sim::wire::Writer w(sim::wire::Op::HelloControl);
        w.finish();
        sim::wire::writeFrame(fd, w.frame());
        sim::wire::FrameHeader h{};
        std::vector<std::uint8_t> payload;
        _exit(sim::wire::readFrame(fd, h, payload) == sim::wire::ReadStatus::Ok ? 12 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    chmod((d.dir.path + "/run").c_str(), 0700);
    chmod(d.dir.path.c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(d.logText().find("refused a connection from uid 65534"), std::string::npos) << d.logText();
}

}  // namespace

namespace {

LRESULT CALLBACK peerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_USER + 1) return static_cast<LRESULT>(wp * 100 + static_cast<WPARAM>(lp));
    return DefWindowProcW(h, msg, wp, lp);
}


TEST_F(DaemonTest, WindowsAndMessagesAcrossProcesses)
{
    Child server = daemon.client({"window-serve", "JmTestServer", "Jemora Tray"});
    const std::string line = server.readLine();
    ASSERT_EQ(line.rfind("window ", 0), 0u) << line << daemon.logText();
    HWND h = FindWindowW(u"JmTestServer", u"Jemora Tray");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::to_string(reinterpret_cast<std::uintptr_t>(h)), line.substr(7));
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(h, &pid), 0u);
    EXPECT_NE(pid, GetCurrentProcessId());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GetPropW(h, u"JmPid")), pid);
    WCHAR title[32];
    EXPECT_EQ(GetWindowTextW(h, title, 32), 11);

    // The handler's result comes back across the processes.
    EXPECT_EQ(SendMessageW(h, WM_USER + 1, 4, 2), 42);
    // Its handler sends to this process's window while this thread waits for it.
    WNDCLASSW c{};
    c.lpfnWndProc = peerProc;
    c.lpszClassName = u"JmTestPeer";
    ASSERT_NE(RegisterClassW(&c), 0);
    HWND peer = CreateWindowExW(0, u"JmTestPeer", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(SendMessageW(h, WM_USER + 2, 0, 0), 403);
    // A timer started in that process fires there.
    EXPECT_TRUE(PostMessageW(h, WM_USER + 3, 0, 0));
    EXPECT_EQ(server.readLine(), "timer 5");
    // A thread timer there too (its id comes back, its procedure runs and ends it).
    EXPECT_NE(SendMessageW(h, WM_USER + 5, 0, 0), 0);
    EXPECT_EQ(server.readLine(), "threadtimer 1");
    // WM_CLOSE: its default handling destroys the window, whose WM_DESTROY ends the loop.
    EXPECT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0));
    EXPECT_EQ(server.readLine(), "quit 7");
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(FindWindowW(u"JmTestServer", nullptr), nullptr);
    EXPECT_EQ(SendMessageW(h, WM_USER + 1, 1, 1), 0);

    // A killed client's windows go with it.
    Child doomed = daemon.client({"window-serve", "JmTestDoomed", "x"});
    ASSERT_EQ(doomed.readLine().rfind("window ", 0), 0u);
    ASSERT_NE(FindWindowW(u"JmTestDoomed", nullptr), nullptr);
    doomed.kill();
    HWND gone = nullptr;
    for (int i = 0; i < 500 && (gone = FindWindowW(u"JmTestDoomed", nullptr)) != nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(gone, nullptr);
    DestroyWindow(peer);
}

// Geometry, hit testing, focus and the foreground window on the one window station, seen by two
// client processes: the other's window is placed, found under a point and activated from here.
TEST_F(DaemonTest, GeometryAndFocusAcrossProcesses)
{
    Child server = daemon.client({"window-serve", "JmTestGeometry", "geometry"});
    ASSERT_EQ(server.readLine().rfind("window ", 0), 0u) << daemon.logText();
    HWND other = FindWindowW(u"JmTestGeometry", nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(ShowWindow(other, SW_SHOWNA));
    ASSERT_TRUE(SetWindowPos(other, nullptr, 300, 200, 120, 80, SWP_NOZORDER));
    RECT r{};
    ASSERT_TRUE(GetWindowRect(other, &r));
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(r.right, 420);
    EXPECT_EQ(r.bottom, 280);

    WNDCLASSW c{};
    c.lpfnWndProc = peerProc;
    c.lpszClassName = u"JmTestGeometryOwn";
    ASSERT_NE(RegisterClassW(&c), 0);
    HWND own = CreateWindowExW(0, u"JmTestGeometryOwn", u"", WS_POPUP | WS_VISIBLE, 350, 220, 40, 40, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    struct Probe {
        LONG x, y;
        HWND expected;
    } probes[] = {{360, 230, own}, {310, 210, other}, {419, 279, other}, {420, 280, nullptr}, {1000, 1000, nullptr}};
    for (const Probe& p : probes) EXPECT_EQ(WindowFromPoint(POINT{p.x, p.y}), p.expected) << p.x << "," << p.y;
    POINT pt{10, 10};
    ASSERT_TRUE(ClientToScreen(other, &pt));
    EXPECT_EQ(pt.x, 310);

    SetLastError(0);
    EXPECT_EQ(SetFocus(other), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "another thread's window";
    EXPECT_TRUE(SetForegroundWindow(other));
    EXPECT_EQ(GetForegroundWindow(), other);
    EXPECT_EQ(GetActiveWindow(), nullptr) << "the foreground window is another thread's";
    EXPECT_EQ(SetActiveWindow(own), nullptr);
    EXPECT_EQ(GetForegroundWindow(), own);
    EXPECT_EQ(GetFocus(), own);

    EXPECT_TRUE(PostMessageW(other, WM_CLOSE, 0, 0));
    EXPECT_EQ(server.readLine(), "quit 7");
    EXPECT_EQ(server.wait(), 0);
    EXPECT_EQ(WindowFromPoint(POINT{310, 210}), nullptr);
    DestroyWindow(own);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(DaemonTest, StoppingTheDaemonEndsTheSessionOfEveryWindow)
{
    Child server = daemon.client({"window-serve", "JmTestSession", "session"});
    ASSERT_EQ(server.readLine().rfind("window ", 0), 0u);
    Child status = Child::spawn(SIMCTL_EXE, {"--socket", daemon.socket, "status"}, simhost::testing::environmentWith({}), daemon.log);
    std::string report;
    for (std::string l; !(l = status.readLine()).empty();) report += l + "\n";
    EXPECT_NE(report.find("class \"JmTestSession\" title \"session\""), std::string::npos) << report;
    client.reset();
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(server.readLine(), "endsession 1");
    EXPECT_EQ(server.readLine(), "thread 0") << "a thread started while the session ends runs";
    EXPECT_NE(daemon.logText().find("session end: WM_ENDSESSION to 1 windows, 1 answered"), std::string::npos) << daemon.logText();
}


// The system calls of the installation tools on a daemon with an install medium and no driver of
// ours bound: the drives behind their letters, the process list, a process opened by its id and its
// image name, and the driver store bound again; each with its refusals.
struct InstallCalls : ::testing::Test {
    simhost::testing::TempDir media;
    Daemon daemon;
    std::unique_ptr<ClientScope> client;

    void SetUp() override
    {
        std::filesystem::create_directories(media.path + "/Drivers");
        std::ofstream(media.path + "/Drivers/package.inf") << "[Version]\n";
        daemon.builtinDrivers = false;
        ASSERT_TRUE(daemon.start({"--media", media.path})) << daemon.logText();
        client = std::make_unique<ClientScope>(daemon.socket);
        ASSERT_TRUE(*client) << client->error;
    }
    void TearDown() override { client.reset(); }
    sim::SystemCalls& calls() { return *client->calls; }
};

TEST_F(InstallCalls, DrivesBehindTheirLetters)
{
    struct Case {
        char16_t letter;
        DWORD error;
        std::string folder;
        bool readOnly;
    };
    for (const Case& c : {Case{u'C', ERROR_SUCCESS, daemon.state + "/drive-c", false},
                          Case{u'c', ERROR_SUCCESS, daemon.state + "/drive-c", false}, Case{u'D', ERROR_SUCCESS, media.path, true},
                          Case{u'Q', ERROR_PATH_NOT_FOUND, "", false}, Case{u'1', ERROR_PATH_NOT_FOUND, "", false}}) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.letter)));
        std::u16string path;
        bool readOnly = !c.readOnly;
        ASSERT_EQ(calls().driveFolder(c.letter, path, readOnly), c.error);
        if (c.error != ERROR_SUCCESS) continue;
        EXPECT_EQ(std::filesystem::weakly_canonical(sim::utf16ToUtf8(path)), std::filesystem::weakly_canonical(c.folder));
        EXPECT_EQ(readOnly, c.readOnly);
    }
    // The file calls on them: a path that leaves its drive is refused and nothing is made beside it;
    // the medium is read but never written.
    struct FileCase {
        const char16_t* path;
        DWORD access;
        DWORD disposition;
        DWORD error;
    };
    for (const FileCase& f : {FileCase{u"C:\\..\\escaped.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
                              FileCase{u"C:\\Windows\\..\\..\\escaped.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
                              FileCase{u"D:\\Drivers\\..\\..\\escaped.txt", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
                              FileCase{u"D:\\Drivers\\new.inf", GENERIC_WRITE, CREATE_ALWAYS, ERROR_WRITE_PROTECT},
                              FileCase{u"D:\\drivers\\PACKAGE.INF", GENERIC_READ, OPEN_EXISTING, ERROR_SUCCESS},
                              FileCase{u"C:\\Windows\\INF\\made.inf", GENERIC_WRITE, CREATE_ALWAYS, ERROR_SUCCESS}}) {
        SCOPED_TRACE(sim::utf16ToUtf8(f.path));
        SetLastError(0);
        HANDLE h = CreateFileW(f.path, f.access, 0, nullptr, f.disposition, 0, nullptr);
        EXPECT_EQ(h == INVALID_HANDLE_VALUE ? GetLastError() : DWORD(ERROR_SUCCESS), f.error);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    EXPECT_FALSE(std::filesystem::exists(daemon.state + "/escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(media.path + "/../escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(media.path + "/Drivers/new.inf"));
    EXPECT_TRUE(std::filesystem::exists(daemon.state + "/drive-c/Windows/INF/made.inf"));
}

TEST_F(InstallCalls, ProcessesListedOpenedAndNamed)
{
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, u"jm-test-listed");
    ASSERT_NE(ready, nullptr);
    Child holder = daemon.client({"hold-mutex", "jm-test-listed-mutex", "jm-test-listed"});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    std::vector<DWORD> ids;
    ASSERT_EQ(calls().enumerateProcesses(ids), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_NE(std::find(ids.begin(), ids.end(), GetCurrentProcessId()), ids.end());
    // The holder by its image name, through OpenProcess and the name of the handle's process.
    DWORD holderId = 0;
    for (DWORD id : ids) {
        sim::HandleValue h = 0;
        std::u16string name;
        if (calls().openProcess(id, PROCESS_QUERY_INFORMATION, h) == ERROR_SUCCESS && calls().processImageName(h, name) == ERROR_SUCCESS &&
            name == u"simhost_testclient.exe")
            holderId = id;
        if (h) CloseHandle(reinterpret_cast<HANDLE>(h));
    }
    ASSERT_NE(holderId, 0u);
    // Refusals: no such process, a handle without query access, a handle that is no process, none.
    sim::HandleValue h = 0;
    EXPECT_EQ(calls().openProcess(0x7FFFFFF0u, PROCESS_QUERY_INFORMATION, h), DWORD(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(calls().openProcess(holderId, SYNCHRONIZE, h), DWORD(ERROR_SUCCESS));
    std::u16string name;
    EXPECT_EQ(calls().processImageName(h, name), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(reinterpret_cast<HANDLE>(h));
    EXPECT_EQ(calls().processImageName(reinterpret_cast<sim::HandleValue>(ready), name), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(calls().processImageName(0x7FF0, name), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(name.empty());
    // Gone: no longer listed, and no longer opened.
    holder.kill();
    bool listed = true;
    for (int i = 0; i < 500 && listed; ++i) {
        ASSERT_EQ(calls().enumerateProcesses(ids), DWORD(ERROR_SUCCESS));
        listed = std::find(ids.begin(), ids.end(), holderId) != ids.end();
        if (listed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(listed);
    EXPECT_EQ(calls().openProcess(holderId, PROCESS_QUERY_INFORMATION, h), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(ready);
}

// The driver store bound again: none stored binds nothing; a package copied into it is bound (the
// copy asks for the binding itself), once, and another refresh binds it no second time.
TEST_F(InstallCalls, DriverStoreBoundAgain)
{
    EXPECT_EQ(calls().refreshDriverStore(), DWORD(ERROR_SUCCESS));
    std::string s = daemon.simctl({"status"});
    EXPECT_NE(s.find("drivers: none installed"), std::string::npos) << s;
    std::ofstream(media.path + "/Drivers/simtest.inf")
        << "[Version]\n"
           "Signature=\"$Windows NT$\"\n"
           "Class=System\n"
           "ClassGUID={4d36e97d-e325-11ce-bfc1-08002be10318}\n"
           "Provider=%Maker%\n"
           "DriverVer=01/02/2026,2.3.4.5\n"
           "[SourceDisksNames]\n1 = %Disk%,,,\n"
           "[SourceDisksFiles]\nsimtest.sys = 1\n"
           "[DestinationDirs]\nDefaultDestDir = 12\n"
           "[Manufacturer]\n%Maker% = MAKER, ntamd64\n"
           "[MAKER.ntamd64]\n%Desc% = SIMTEST, ROOT\\JMSIMTEST\n"
           "[SIMTEST]\nCopyFiles = SIMTEST.CopyFiles\n"
           "[SIMTEST.CopyFiles]\nsimtest.sys\n"
           "[SIMTEST.Services]\nAddService = simtest, 0x00000002, SIMTEST.Service\n"
           "[SIMTEST.Service]\nServiceType = 1\nStartType = 3\nErrorControl = 1\n"
           "ServiceBinary = %12%\\simtest.sys\n"
           "[Strings]\nMaker = \"Test Maker\"\nDisk = \"Test Disk\"\nDesc = \"Test Device\"\n";
    std::filesystem::create_symlink(SIMTEST_DRIVER, media.path + "/Drivers/simtest.sys");
    ASSERT_TRUE(SetupCopyOEMInfW(u"D:\\Drivers\\simtest.inf", nullptr, SPOST_PATH, 0, nullptr, 0, nullptr, nullptr)) << GetLastError();
    const std::string bound = "driver simtest: C:\\Windows\\System32\\drivers\\simtest.sys (oem0.inf) for ROOT\\JMSIMTEST";
    auto times = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    s = daemon.simctl({"status"});
    EXPECT_EQ(times(s, bound), 1u) << s;
    EXPECT_EQ(calls().refreshDriverStore(), DWORD(ERROR_SUCCESS));
    s = daemon.simctl({"status"});
    EXPECT_EQ(times(s, bound), 1u) << s;
}


// simctl's card commands: a card put in gets the next bus, takes a bus reset and is taken out
// again, after which its bus is refused like one that never was; a malformed card request ends
// only its own connection.
TEST_F(DaemonTest, SimctlPutsCardsInAndTakesThemOut)
{
    int status = 0;
    EXPECT_EQ(simctl({"card", "remove", "5"}, &status), "");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(simctl({"card", "add"}, &status), "a host controller card put in: bus 1 (\\\\.\\1394BUS1)\n");
    EXPECT_EQ(status, 0);
    std::string s = simctl({"status"});
    EXPECT_NE(s.find("1394 bus 1 (\\\\.\\1394BUS1, generation "), std::string::npos) << s;
    EXPECT_NE(s.find("JM1394\\OHCI\\1 (driver 1394ohci, started)"), std::string::npos) << s;
    EXPECT_EQ(simctl({"reset", "1"}, &status).rfind("bus 1 reset (generation ", 0), 0u);
    EXPECT_EQ(simctl({"card", "remove", "1"}, &status), "the card of bus 1 taken out\n");
    EXPECT_EQ(status, 0);
    s = simctl({"status"});
    EXPECT_EQ(s.find("1394 bus 1 ("), std::string::npos) << s;
    EXPECT_EQ(s.find("JM1394\\OHCI\\1"), std::string::npos) << s;
    (void)simctl({"reset", "1"}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(daemon.logText().find("no bus 1"), std::string::npos);
    (void)simctl({"card", "insert"}, &status);
    EXPECT_EQ(status, 2);

    std::string error;
    const int fd = sim::connectSimhostSocket(daemon.socket, error);
    ASSERT_GE(fd, 0) << error;
    sim::wire::Writer hello(sim::wire::Op::HelloControl);
    hello.finish();
    sim::wire::Writer card(sim::wire::Op::ControlCard, 1);
    card.u32(2);  // neither put in nor taken out
    card.u32(0);
    card.finish();
    sim::wire::FrameHeader h{};
    std::vector<std::uint8_t> payload;
    ASSERT_TRUE(sim::wire::writeFrame(fd, hello.frame()));
    ASSERT_EQ(sim::wire::readFrame(fd, h, payload), sim::wire::ReadStatus::Ok);
    ASSERT_TRUE(sim::wire::writeFrame(fd, card.frame()));
    const sim::wire::ReadStatus answered = sim::wire::readFrame(fd, h, payload);
    EXPECT_TRUE(answered != sim::wire::ReadStatus::Ok ||
                h.opcode != (static_cast<std::uint16_t>(sim::wire::Op::ControlCard) | sim::wire::kReplyFlag));
    close(fd);
    EXPECT_NE(simctl({"status"}).find("1394 bus 0 ("), std::string::npos) << "the daemon serves on";
}

// TrackPopupMenu on the daemon waits for simctl menu's choice and answers as its flags say: the
// command returned (TPM_RETURNCMD), or TRUE and WM_COMMAND posted to the owner. A greyed item cannot
// be chosen and leaves the menu open.
TEST_F(DaemonTest, APopupMenuAnswersSimctlsChoiceAsItsFlagsSay)
{
    const struct {
        const char* returnCommand;
        const char* choice;
        std::vector<std::string> said;
    } cases[] = {
        {"1", "Quit", {"returned 3"}},
        {"0", "open", {"tracked 1", "command 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        Child popup = daemon.client({"popup", c.returnCommand});
        int status = 2;
        std::string listed;
        for (int i = 0; i < 500 && status != 0; ++i) {
            listed = simctl({"menu"}, &status);
            if (status != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(listed, "menu of simhost_testclient.exe:\n  1\t&Open\tchecked\n  -\n  2\tGreyed\tgreyed\n  3\tQuit\tenabled\n")
            << daemon.logText();
        EXPECT_EQ(simctl({"menu", "Greyed"}, &status), "");
        EXPECT_EQ(status, 2);
        EXPECT_NE(daemon.logText().find("the item \"Greyed\" cannot be chosen"), std::string::npos) << daemon.logText();
        EXPECT_EQ((simctl({"menu", c.choice}, &status), status), 0);
        for (const std::string& line : c.said) EXPECT_EQ(popup.readLine(), line);
        EXPECT_EQ(popup.wait(), 0);
    }
    // A menu without items closes at once (nothing to answer).
    Child empty = daemon.client({"popup", "1", "empty"});
    EXPECT_EQ(empty.readLine(), "returned 0") << daemon.logText();
    EXPECT_EQ(empty.wait(), 0);
}

#ifdef JMDTRAY_EXE

// One "Notify Icon" entry of the tray's menu: its label and program.
void addTrayEntry(const char16_t* name, const std::string& program)
{
    const std::u16string key = std::u16string(u"SOFTWARE\\JEMORA\\DOVodizu\\Notify Icon\\") + name;
    HKEY k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    const std::u16string label = name;
    const std::u16string path = sim::utf8ToUtf16(program);
    ASSERT_EQ(
        RegSetValueExW(k, u"Menu", 0, REG_SZ, reinterpret_cast<const BYTE*>(label.c_str()), static_cast<DWORD>((label.size() + 1) * 2)),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, u"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()), static_cast<DWORD>((path.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}


// The tray program's popup menu on the daemon: opened by a right-click on its icon, listed and
// answered by simctl menu (by text or id), which starts the entry's program as a click would; a
// choice that names no item, and simctl menu with no menu open, are refused with exit status 2.
TEST_F(DaemonTest, TheTrayMenuIsListedAndAnsweredBySimctl)
{
    // The entries' program is the test client; programs start from the install folder.
    const std::string client = TESTCLIENT_EXE;
    setInstallPath(client.substr(0, client.rfind('/')));
    addTrayEntry(u"Control Panel", client);
    addTrayEntry(u"Editor", client);
    HANDLE started = event(u"jm-test-started-bare");
    int status = 0;
    EXPECT_EQ(simctl({"menu"}, &status), "");
    EXPECT_EQ(status, 2);
    EXPECT_NE(daemon.logText().find("no popup menu is open"), std::string::npos) << daemon.logText();

    Child tray = Child::spawn(JMDTRAY_EXE, {}, daemon.clientEnvironment(), daemon.log);
    // Its icon is there once a click on it is taken.
    for (int i = 0; i < 500; ++i) {
        if (simctl({"tray", "jmdtray", "rclick"}, &status), status == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(status, 0) << daemon.logText();

    const std::string items = "menu of jmdtray.exe:\n  4096\tControl Panel\tenabled\n  -\n  4097\tEditor\tenabled\n";
    auto openMenu = [&] {
        std::string listed;
        for (int i = 0; i < 500; ++i) {
            listed = simctl({"menu"}, &status);
            if (status == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return listed;
    };
    EXPECT_EQ(openMenu(), items) << daemon.logText();

    const struct {
        const char* choice;
        int status;
        const char* said;  // on the standard output (0) or in the log (2)
    } cases[] = {
        {"Nothing", 2, "the open menu has no item \"Nothing\""},
        {"4098", 2, "the open menu has no item \"4098\""},
        {"editor", 0, "chose \"Editor\" (4097) in the menu of jmdtray.exe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        const std::string out = simctl({"menu", c.choice}, &status);
        EXPECT_EQ(status, c.status);
        if (c.status == 0) EXPECT_EQ(out, c.said);
        else EXPECT_NE(daemon.logText().find(c.said), std::string::npos) << daemon.logText();
    }
    // The entry's program starts, and the menu is closed.
    EXPECT_EQ(WaitForSingleObject(started, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(simctl({"menu", "Editor"}, &status), "");
    EXPECT_EQ(status, 2);

    // Again, by the default entry's id.
    ASSERT_EQ((simctl({"tray", "jmdtray", "rclick"}, &status), status), 0);
    EXPECT_EQ(openMenu(), items);
    EXPECT_EQ(simctl({"menu", "4096"}, &status), "chose \"Control Panel\" (4096) in the menu of jmdtray.exe\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(WaitForSingleObject(started, 20000), static_cast<DWORD>(WAIT_OBJECT_0));

    // A killed program's menu is no longer open.
    ASSERT_EQ((simctl({"tray", "jmdtray", "rclick"}, &status), status), 0);
    EXPECT_EQ(openMenu(), items);
    tray.kill();
    for (int i = 0; i < 500; ++i) {
        if (simctl({"menu"}, &status), status == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(status, 2);
    CloseHandle(started);
}
#endif

}  // namespace
