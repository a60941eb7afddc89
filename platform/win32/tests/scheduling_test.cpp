// The scheduling requests a thread makes: the "avrt.dll" stand-in and its switches, timer periods,
// the system version, and memory of a 32-bit process.
#include <gtest/gtest.h>

#include <avrt.h>
#include <mmsystem.h>
#include <windows.h>

#include <cstdint>

#include "jmwin32/scheduling.h"
#include "sim/machine.h"
#include "sim/thread.h"

namespace {

// The records are read through free functions rather than through machine, so they are cleared on
// both sides of a test. Checks on the number of calls depend on that empty start. machine comes
// before scope because scope is initialised from it.
struct Scheduling : ::testing::Test {
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"scheduling_test.exe")};
    void SetUp() override { jmwin32::testing::clearSchedulingRecords(); }
    void TearDown() override { jmwin32::testing::clearSchedulingRecords(); }
};

TEST_F(Scheduling, AvrtRecordsEachThreadsTaskAndPriority)
{
    HMODULE avrt = LoadLibraryA("avrt.dll");
    ASSERT_NE(avrt, nullptr);
    auto set = reinterpret_cast<PFN_AvSetMmThreadCharacteristicsA>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsA"));
    auto priority = reinterpret_cast<PFN_AvSetMmThreadPriority>(GetProcAddress(avrt, "AvSetMmThreadPriority"));
    auto revert = reinterpret_cast<PFN_AvRevertMmThreadCharacteristics>(GetProcAddress(avrt, "AvRevertMmThreadCharacteristics"));
    ASSERT_TRUE(set && priority && revert);
    // An index of 0 asks for a new task group, and the call writes the group's non-zero number
    // back.
    DWORD index = 0;
    HANDLE h = set("Pro Audio", &index);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(index, 0u);
    // A registered thread runs in the scheduler's real-time band (the host's short time slice where
    // the host keeps one) and still reports its own priority.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    // The slice can be compared only on a host that keeps one, so the same flag guards the check
    // here and the one after the revert.
    const bool slices = sim::hostKeepsTimeSlices();
    if (slices) {
        EXPECT_EQ(sim::hostTimeSlice(0), sim::kLatencySliceNs);
    }
    EXPECT_TRUE(priority(h, AVRT_PRIORITY_CRITICAL));
    // 7 lies outside the priority range. The call must fail and leave the earlier setting in
    // place, which the recorded value of 2 confirms below.
    EXPECT_FALSE(priority(h, static_cast<AVRT_PRIORITY>(7)));
    auto threads = jmwin32::testing::mmcssThreads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0].task, "Pro Audio");
    EXPECT_EQ(threads[0].threadId, GetCurrentThreadId());
    EXPECT_EQ(threads[0].priority, 2);
    EXPECT_TRUE(threads[0].registered);
    EXPECT_TRUE(revert(h));
    if (slices) {
        EXPECT_NE(sim::hostTimeSlice(0), sim::kLatencySliceNs);  // back to what its priority gives it
    }
    EXPECT_FALSE(revert(h));  // once only
    // The list is fetched again, since threads was taken before the revert. The entry stays in the
    // list and only its registered flag changes.
    EXPECT_FALSE(jmwin32::testing::mmcssThreads()[0].registered);
    EXPECT_TRUE(FreeLibrary(avrt));
}

TEST_F(Scheduling, SwitchesMakeTheLibraryAFunctionOrTheRegistrationFail)
{
    // The three fields make, in order, the library itself, one named function, or the registration
    // call fail. This first setting must be in place before LoadLibraryA is called.
    jmwin32::testing::setAvrtSwitches({true, "", false});
    EXPECT_EQ(LoadLibraryA("avrt.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));

    jmwin32::testing::setAvrtSwitches({false, "AvSetMmThreadPriority", false});
    HMODULE avrt = LoadLibraryA("avrt.dll");
    ASSERT_NE(avrt, nullptr);
    EXPECT_NE(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsA"), nullptr);
    EXPECT_EQ(GetProcAddress(avrt, "AvSetMmThreadPriority"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));

    // Changed while the library is still loaded: the switch takes effect without another load. The
    // function is found, but calling it returns null and leaves no record.
    jmwin32::testing::setAvrtSwitches({false, "", true});
    auto set = reinterpret_cast<PFN_AvSetMmThreadCharacteristicsA>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsA"));
    ASSERT_NE(set, nullptr);
    DWORD index = 0;
    EXPECT_EQ(set("Pro Audio", &index), nullptr);
    EXPECT_TRUE(jmwin32::testing::mmcssThreads().empty());
    FreeLibrary(avrt);
}

TEST_F(Scheduling, AffinityMasksMustBeInTheProcessMask)
{
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    // 0xFF stands for processors 0 to 7. That makes 0x100, bit 8, the first mask outside the
    // process in the calls below.
    EXPECT_EQ(process, DWORD_PTR{0xFF});
    EXPECT_FALSE(GetProcessAffinityMask(GetCurrentProcess(), nullptr, &system));

    HANDLE self = GetCurrentThread();
    // Success returns the previous mask, so 0 can serve as the failure value. The second call
    // returns the 0x4 set here.
    EXPECT_EQ(SetThreadAffinityMask(self, 0x4), process);  // the previous mask: the process's
    EXPECT_EQ(SetThreadAffinityMask(self, 0x3), DWORD_PTR{0x4});
    EXPECT_EQ(SetThreadAffinityMask(self, 0x100), DWORD_PTR{0});  // outside the process
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SetThreadAffinityMask(self, 0), DWORD_PTR{0});
    const auto calls = jmwin32::testing::affinityCalls();
    // The two refused masks, 0x100 and 0, leave no record, so the last entry is the 0x3 that was
    // accepted.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].mask, DWORD_PTR{0x3});

    EXPECT_FALSE(IsDebuggerPresent());
}

TEST_F(Scheduling, PriorityBoostIsFoundInKernel32)
{
    // The module is found with or without its extension and in any of these cases, and each pass
    // adds one boost record, three in all.
    for (const char* name : {"Kernel32", "kernel32.dll", "KERNEL32.DLL"}) {
        SCOPED_TRACE(name);
        HMODULE kernel = GetModuleHandleA(name);
        ASSERT_NE(kernel, nullptr);
        using Boost = BOOL(WINAPI*)(HANDLE, BOOL);
        auto boost = reinterpret_cast<Boost>(GetProcAddress(kernel, "SetProcessPriorityBoost"));
        ASSERT_NE(boost, nullptr);
        // The parameter says whether to disable the boost, so TRUE is recorded as disabled.
        EXPECT_TRUE(boost(GetCurrentProcess(), TRUE));
    }
    const auto boosts = jmwin32::testing::priorityBoostCalls();
    ASSERT_EQ(boosts.size(), 3u);
    EXPECT_TRUE(boosts[0].disabled);
    EXPECT_EQ(GetModuleHandleA("kernel33"), nullptr);
}

TEST_F(Scheduling, TimerPeriodsAreRecorded)
{
    EXPECT_EQ(timeBeginPeriod(1), MMRESULT(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(1), MMRESULT(TIMERR_NOERROR));
    // A period of 0 is refused and not recorded, so the list holds just the matching begin and
    // end.
    EXPECT_EQ(timeBeginPeriod(0), MMRESULT(TIMERR_NOCANDO));
    const auto calls = jmwin32::testing::timerPeriodCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].begin);
    EXPECT_FALSE(calls[1].begin);
    EXPECT_EQ(calls[0].period, 1u);
    EXPECT_EQ(calls[0].threadId, GetCurrentThreadId());
}

TEST_F(Scheduling, VersionComesFromTheMachinesRegistry)
{
    OSVERSIONINFOA v{};
    // The caller states the structure size before the call. It tells the function which layout it
    // was given, and a wrong value makes the call fail, as the 12 below shows.
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    // These numbers are what a new machine reports before the test writes any version values: 6.1,
    // build 7601, Service Pack 1.
    EXPECT_EQ(v.dwMajorVersion, 6u);
    EXPECT_EQ(v.dwMinorVersion, 1u);
    EXPECT_EQ(v.dwBuildNumber, 7601u);
    EXPECT_EQ(v.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
    EXPECT_STREQ(v.szCSDVersion, "Service Pack 1");

    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // Writes through the open key k, so it must not be used after RegCloseKey. The size counts
    // bytes including the terminator: "5.1" takes (3 + 1) * 2 = 8.
    const auto put = [&](const char16_t* name, const std::u16string& value) {
        EXPECT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * 2)),
                  ERROR_SUCCESS);
    };
    put(u"CurrentVersion", u"5.1");
    put(u"CurrentBuildNumber", u"2600");
    put(u"CSDVersion", u"Service Pack 3");
    RegCloseKey(k);
    OSVERSIONINFOEXW x{};
    x.dwOSVersionInfoSize = sizeof x;
    ASSERT_TRUE(GetVersionExW(&x));
    // The text "5.1" is split at the dot into major 5 and minor 1, without restarting the machine
    // after the registry change.
    EXPECT_EQ(x.dwMajorVersion, 5u);
    EXPECT_EQ(x.dwMinorVersion, 1u);
    EXPECT_EQ(x.dwBuildNumber, 2600u);
    // The number is taken from the text "Service Pack 3", as no separate numeric value was
    // written.
    EXPECT_EQ(x.wServicePackMajor, 3);
    EXPECT_EQ(std::u16string(x.szCSDVersion), u"Service Pack 3");

    v.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExA(&v));
    EXPECT_FALSE(GetVersionExA(nullptr));
}

TEST_F(Scheduling, A32BitProcessGetsMemoryBelow4GiB)
{
    for (int bits : {32, 64}) {
        // Enters a second process on top of the fixture's. It lasts for one pass of the loop, so
        // the allocation and its release both run under the same bitness.
        sim::ProcessScope s(machine.createProcess(u"bits.exe", bits));
        void* p = VirtualAlloc(nullptr, 3 * 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        ASSERT_NE(p, nullptr);
        if (bits == 32) {
            // The end of the block is checked, not just its start: p + 12288 must stay below
            // 4294967296, or the last bytes would not fit a 32-bit pointer.
            EXPECT_LT(reinterpret_cast<std::uintptr_t>(p) + 3 * 4096, std::uintptr_t(1) << 32);
        }
        // Touches the last byte, offset 12287, to show that all three pages are committed and
        // writable.
        static_cast<char*>(p)[3 * 4096 - 1] = 1;
        // MEM_RELEASE requires a size of 0 and the base address that VirtualAlloc returned.
        EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    }
}

}  // namespace
