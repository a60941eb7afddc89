// Windows without a screen: classes, creation and destruction messages, FindWindow, SendMessage
// between threads (also nested), PostMessage and the message loop, WM_CLOSE, properties, timers on
// the manual clock, and windows that end with their thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jmwin32/pictures.h"
#include "sim/machine.h"
#include "sim/testing.h"
#include "sim/windows.h"

namespace {

struct Windows : ::testing::Test {
    sim::Machine machine{[] {
        sim::Machine::Options o;
        o.manualClock = true;
        return o;
    }()};
    sim::Ref<sim::Process> process = machine.createProcess(u"windows_test.exe");
    sim::ProcessScope scope{process};
};

// What the test window procedure saw, per test.
struct Seen {
    std::vector<UINT> messages;
    std::vector<DWORD> threads;
    std::vector<WPARAM> wParams;
    void* createParam = nullptr;
};
Seen* gSeen = nullptr;
std::mutex gSeenMutex;                // the window procedure records on its owner's thread while a test reads
std::atomic<HWND> gPartner{nullptr};  // SendMessage target of message 0x8001 (nested send)

LRESULT CALLBACK testProc(HWND h, UINT msg, WPARAM w, LPARAM l)
{
    if (std::lock_guard g(gSeenMutex); gSeen) {
        gSeen->messages.push_back(msg);
        gSeen->threads.push_back(GetCurrentThreadId());
        gSeen->wParams.push_back(w);
    }
    switch (msg) {
    case WM_CREATE:
        if (gSeen) gSeen->createParam = reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams;
        return 0;
    case WM_USER + 1:
        return static_cast<LRESULT>(w * 10 + static_cast<WPARAM>(l));
    case 0x8001:  // asks the partner window (owned by the sender's thread) while the sender waits
        return SendMessageW(gPartner.load(), WM_USER + 1, 4, 2) + 1;
    default:
        return DefWindowProcW(h, msg, w, l);
    }
}

ATOM registerTestClass(const char16_t* name)
{
    WNDCLASSW c{};
    c.lpfnWndProc = testProc;
    c.lpszClassName = name;
    return RegisterClassW(&c);
}

TEST_F(Windows, ClassesCreationAndFindWindow)
{
    Seen seen;
    gSeen = &seen;
    const ATOM atom = registerTestClass(u"JmTestFrame");
    ASSERT_NE(atom, 0);
    EXPECT_EQ(registerTestClass(u"jmtestframe"), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"x", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

    int param = 0;
    HWND h = CreateWindowExW(0, u"JmTestFrame", u"Connection Manager", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, 100, 100, nullptr, nullptr,
                             nullptr, &param);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(seen.messages, (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    EXPECT_EQ(seen.createParam, &param);
    HWND byAtom = CreateWindowExW(0, MAKEINTATOM(atom), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(byAtom, nullptr);

    EXPECT_EQ(FindWindowW(u"jmtestframe", nullptr), h);
    EXPECT_EQ(FindWindowW(nullptr, u"CONNECTION MANAGER"), h);
    EXPECT_EQ(FindWindowA("JmTestFrame", "Connection Manager"), h);
    EXPECT_EQ(FindWindowW(u"JmTestFrame", u"Other"), nullptr);
    WCHAR text[64];
    EXPECT_EQ(GetClassNameW(h, text, 64), 11);
    EXPECT_EQ(std::u16string(text), u"JmTestFrame");
    EXPECT_TRUE(SetWindowTextW(h, u"Renamed"));
    char narrowText[4];
    EXPECT_EQ(GetWindowTextA(h, narrowText, 4), 3);  // cut to the buffer
    EXPECT_STREQ(narrowText, "Ren");
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(h, &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, GetCurrentProcessId());

    seen.messages.clear();
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_EQ(seen.messages, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(FindWindowW(nullptr, u"Renamed"), nullptr);
    EXPECT_FALSE(DestroyWindow(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_TRUE(DestroyWindow(byAtom));
    EXPECT_TRUE(UnregisterClassW(u"JMTESTFRAME", nullptr));
    EXPECT_FALSE(UnregisterClassW(u"JmTestFrame", nullptr));
    gSeen = nullptr;
}

TEST_F(Windows, SendMessageRunsOnTheOwnersThreadAndNestedSendsDoNotDeadlock)
{
    registerTestClass(u"JmSendTest");
    std::atomic<HWND> target{nullptr};
    std::atomic<DWORD> ownerThread{0};
    std::atomic<bool> stop{false};
    Seen seen;
    std::thread owner([&] {
        sim::ProcessScope s(process);
        ownerThread = GetCurrentThreadId();
        HWND h = CreateWindowExW(0, u"JmSendTest", u"target", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        gSeen = &seen;
        target = h;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        DestroyWindow(h);
    });
    while (!target.load()) std::this_thread::yield();
    // The same thread: the procedure runs at once. This thread's own window is the partner.
    HWND partner = CreateWindowExW(0, u"JmSendTest", u"partner", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    gPartner = partner;
    EXPECT_EQ(SendMessageW(partner, WM_USER + 1, 2, 3), 23);
    seen.messages.clear();
    seen.threads.clear();
    // Another thread's window: the result comes back from that thread.
    EXPECT_EQ(SendMessageW(target.load(), WM_USER + 1, 7, 1), 71);
    ASSERT_EQ(seen.threads.size(), 1u);
    EXPECT_EQ(seen.threads[0], ownerThread.load());
    // The owner's procedure sends back to this thread's window while this thread waits.
    EXPECT_EQ(SendMessageW(target.load(), 0x8001, 0, 0), 43);
    // Posted: the owner's loop dispatches it; WM_CLOSE's default handling destroys the window.
    EXPECT_TRUE(PostMessageW(target.load(), WM_CLOSE, 0, 0));
    for (int i = 0; i < 2000 && IsWindow(target.load()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(IsWindow(target.load()));
    EXPECT_EQ(SendMessageW(target.load(), WM_USER + 1, 1, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(PostMessageW(target.load(), WM_USER, 0, 0));
    PostThreadMessageW(ownerThread, WM_QUIT, 0, 0);
    owner.join();
    gSeen = nullptr;
    DestroyWindow(partner);
    UnregisterClassW(u"JmSendTest", nullptr);
}

TEST_F(Windows, WindowsEndWithTheirThreadAndWaitingSendersAreReleased)
{
    registerTestClass(u"JmShortLived");
    std::atomic<HWND> h{nullptr};
    HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread t([&] {
        sim::ProcessScope s(process);
        h = CreateWindowExW(0, u"JmShortLived", u"short", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        WaitForSingleObject(quit, INFINITE);  // never runs its messages
    });
    while (!h.load()) std::this_thread::yield();
    std::thread sender([&] {
        sim::ProcessScope s(process);
        // Blocks until the owner's thread ends without answering.
        EXPECT_EQ(SendMessageW(h.load(), WM_USER + 1, 1, 1), 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(quit);
    t.join();
    sender.join();
    EXPECT_FALSE(IsWindow(h.load()));
    EXPECT_EQ(FindWindowW(u"JmShortLived", nullptr), nullptr);
    CloseHandle(quit);
    UnregisterClassW(u"JmShortLived", nullptr);
}

TEST_F(Windows, PropertiesAndMessageFilters)
{
    registerTestClass(u"JmProps");
    HWND a = CreateWindowExW(0, u"JmProps", u"a", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    HWND b = CreateWindowExW(0, u"JmProps", u"b", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    int object = 0;
    EXPECT_TRUE(SetPropW(a, u"Owner", &object));
    EXPECT_EQ(GetPropW(a, u"OWNER"), &object);
    EXPECT_EQ(GetPropA(a, "Owner"), &object);
    EXPECT_EQ(GetPropW(b, u"Owner"), nullptr);
    std::thread other([&] {
        sim::ProcessScope s(process);
        EXPECT_EQ(GetPropW(a, u"Owner"), &object);  // readable from any thread
    });
    other.join();
    EXPECT_EQ(RemovePropW(a, u"Owner"), &object);
    EXPECT_EQ(GetPropW(a, u"Owner"), nullptr);

    // GetMessage with a window takes only that window's messages.
    PostMessageW(a, WM_USER + 5, 1, 0);
    PostMessageW(b, WM_USER + 5, 2, 0);
    PostMessageW(nullptr, WM_USER + 6, 3, 0);  // to the thread
    MSG m;
    ASSERT_EQ(GetMessageW(&m, b, 0, 0), TRUE);
    EXPECT_EQ(m.hwnd, b);
    EXPECT_EQ(m.wParam, 2u);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, a);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, nullptr);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 6));
    EXPECT_FALSE(TranslateMessage(&m));
    DestroyWindow(a);
    DestroyWindow(b);
    UnregisterClassW(u"JmProps", nullptr);
}

std::atomic<int> gTimerProcCalls{0};
void CALLBACK timerProc(HWND, UINT msg, UINT_PTR id, DWORD)
{
    if (msg == WM_TIMER && id == 9) ++gTimerProcCalls;
}

TEST_F(Windows, TimersPostOneMessageAtATimeOnTheMachinesClock)
{
    registerTestClass(u"JmTimer");
    HWND h = CreateWindowExW(0, u"JmTimer", u"t", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(SetTimer(h, 7, 100, nullptr), 7u);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    machine.clock().advance(99 * sim::kNsPerMs);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    // Three periods pass: one WM_TIMER waits, not three.
    machine.clock().advance(251 * sim::kNsPerMs);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(m.hwnd, h);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    machine.clock().advance(100 * sim::kNsPerMs);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 7u);
    // Taken, and the next period's message waits again: ending the timer takes that one away too,
    // so nothing of the timer arrives after KillTimer (a window procedure that kills its timer on
    // the first WM_TIMER sees one).
    machine.clock().advance(100 * sim::kNsPerMs);
    EXPECT_TRUE(KillTimer(h, 7));
    EXPECT_FALSE(KillTimer(h, 7));
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    machine.clock().advance(500 * sim::kNsPerMs);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    // The same for a thread timer.
    const UINT_PTR threadTimer = SetTimer(nullptr, 0, 100, nullptr);
    ASSERT_NE(threadTimer, 0u);
    machine.clock().advance(100 * sim::kNsPerMs);
    EXPECT_TRUE(KillTimer(nullptr, threadTimer));
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));

    // A timer procedure runs from DispatchMessage.
    ASSERT_EQ(SetTimer(h, 9, 50, timerProc), 9u);
    machine.clock().advance(50 * sim::kNsPerMs);
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageW(&m);
    EXPECT_EQ(gTimerProcCalls.load(), 1);
    // Another thread cannot set a timer on this thread's window.
    std::thread other([&] {
        sim::ProcessScope s(process);
        EXPECT_EQ(SetTimer(h, 3, 50, nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    });
    other.join();
    // Its timers end with the window.
    DestroyWindow(h);
    machine.clock().advance(500 * sim::kNsPerMs);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    UnregisterClassW(u"JmTimer", nullptr);
}

// Another process's window: ShowWindow and OpenIcon restore it and SetForegroundWindow brings it
// forward, and its owner hears of each (WM_SIZE with the minimised state, WM_ACTIVATE and the focus
// its default handling gives).
TEST_F(Windows, AnotherProcessRestoresAndBringsForwardAWindowAndItsOwnerHears)
{
    registerTestClass(u"JmForeground");
    std::atomic<HWND> target{nullptr};
    std::atomic<DWORD> ownerThread{0};
    Seen seen;
    std::thread owner([&] {
        sim::ProcessScope s(process);
        ownerThread = GetCurrentThreadId();
        HWND h = CreateWindowExW(0, u"JmForeground", u"first", WS_VISIBLE, 10, 10, 200, 100, nullptr, nullptr, nullptr, nullptr);
        target = h;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        DestroyWindow(h);
    });
    while (!target.load()) std::this_thread::yield();
    HWND h = target.load();
    EXPECT_TRUE(ShowWindow(h, SW_MINIMIZE));
    EXPECT_TRUE(IsIconic(h));
    EXPECT_TRUE(IsWindowVisible(h));

    auto second = machine.createProcess(u"second.exe");
    std::thread other([&] {
        sim::ProcessScope s(second);
        HWND found = FindWindowW(u"JmForeground", u"first");
        ASSERT_EQ(found, h);
        gSeen = &seen;
        EXPECT_TRUE(OpenIcon(found));
        EXPECT_FALSE(IsIconic(found));
        EXPECT_TRUE(OpenIcon(found));  // not minimised: nothing to do
        EXPECT_TRUE(SetForegroundWindow(found));
        EXPECT_FALSE(SetForegroundWindow(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x7FFFFFF0))));
    });
    other.join();
    // WM_ACTIVATE is posted to another thread's window: the owner hears it when it next pumps, and
    // its default handling gives the window the focus (WM_SETFOCUS, no focus before). The restored
    // window is also painted whenever the owner finds its queue empty in between, which is not what
    // this test is about.
    std::vector<std::pair<UINT, WPARAM>> heard;
    for (int i = 0; i < 5000 && heard.size() < 3; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard g(gSeenMutex);
        heard.clear();
        for (std::size_t k = 0; k < seen.messages.size(); ++k)
            if (seen.threads[k] == ownerThread.load() && seen.messages[k] != WM_PAINT)
                heard.emplace_back(seen.messages[k], seen.wParams[k]);
    }
    {
        std::lock_guard g(gSeenMutex);
        gSeen = nullptr;
    }
    EXPECT_EQ(heard, (std::vector<std::pair<UINT, WPARAM>>{{WM_SIZE, SIZE_RESTORED}, {WM_ACTIVATE, WA_ACTIVE}, {WM_SETFOCUS, 0}}));
    EXPECT_EQ(WindowFromPoint(POINT{20, 20}), h);
    PostThreadMessageW(ownerThread, WM_QUIT, 0, 0);
    owner.join();
    UnregisterClassW(u"JmForeground", nullptr);
}

// simctl screenshot's folder comes from the registry (a REG_SZ only), and a window's title never
// takes its picture out of that folder. Without GDI in the process, DefWindowProc writes nothing.
TEST_F(Windows, PictureFolderAndNames)
{
    EXPECT_EQ(jmwin32::pictureFolder(), u"") << "none named";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, sim::kPictureFolderKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD number = 7;
    ASSERT_EQ(RegSetValueExW(key, sim::kPictureFolderValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    EXPECT_EQ(jmwin32::pictureFolder(), u"") << "not a text";
    const std::u16string folder = u"/tmp/pictures";
    ASSERT_EQ(RegSetValueExW(key, sim::kPictureFolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(jmwin32::pictureFolder(), folder);

    const struct {
        std::u16string_view title, tab, name;
    } names[] = {
        {u"Mixer", u"", u"Mixer.png"},          {u"Mixer", u"Setup", u"Mixer - Setup.png"}, {u"", u"", u"window.png"},
        {u"../up", u"a/b", u".._up - a_b.png"}, {u"C:\\x*?\"<>|", u"", u"C__x______.png"},  {u"line\nbreak\t", u"", u"line_break_.png"},
    };
    for (const auto& n : names) EXPECT_EQ(jmwin32::pictureName(n.title, n.tab), n.name) << std::string(n.title.begin(), n.title.end());

    ASSERT_NE(registerTestClass(u"JmPictureless"), 0);
    HWND w = CreateWindowExW(0, u"JmPictureless", u"t", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SendMessageW(w, sim::kWmWritePictures, 0, 0), 0) << "no GDI in this process";
    DestroyWindow(w);
}

}  // namespace
