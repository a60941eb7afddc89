// The General page and its driver client on the default bed (jmdbus, the connection manager's side
// played by ConnectionManagerHelper): the latency request and the ASIO reload at the driver, the
// MMCSS settings by system version, the tray icon switch with a stand-in tray window, the reset
// of the device numbers, and the pictures of the page and of the routing dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <winreg.h>

#include <sim/io.h>

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <vector>

#include "generalpage.h"
#include "jmdbus/testing/lowlatency_client.h"
#include "panel_fixture.h"
#include "picture_texts.h"
#include "qtwin/pictures.h"
#include "routingdialog.h"

namespace {

using namespace jmdcpl::testing;
using jmdcpl::CZuSystemWinEx;
using jmdcpl::QGeneralPage;
using qtwin::testing::ModalWatcher;

// The tray program's hidden window, on a thread of its own: answers WM_NOTIFYICON_SHOW with what
// the test sets and records the wParams it got.
class TrayStandIn {
public:
    // Returns once the window's thread has tried to create the window, so ok() can be asked
    // straight away. The answer is what each WM_NOTIFYICON_SHOW gets back: the tests pass 0 for a
    // tray program that refuses and 1 for one that agrees.
    explicit TrayStandIn(LRESULT answer) : answer_(answer)
    {
        // A manual-reset event that starts unset: the wait below passes whether the thread signals
        // before or after it begins.
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &TrayStandIn::run, this, 0, nullptr);
        (void)WaitForSingleObject(ready_, INFINITE);
    }
    // A window can be destroyed only by its own thread, so the close is posted: the default
    // handling of WM_CLOSE destroys the window, WM_DESTROY posts the quit message and the loop in
    // run() ends. The thread uses this object until it returns, so the wait for it comes before
    // the handles are closed and the members go. Without a window the thread has already left by
    // itself.
    ~TrayStandIn()
    {
        if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
        (void)WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    bool ok() const { return hwnd_ != nullptr; }
    // Hands out a copy made under the lock, since the window's thread may append while the test
    // compares.
    std::vector<WPARAM> seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    // The window is created here and not in the constructor because Windows delivers a window's
    // messages to the thread that created it, and this is the thread that runs the loop.
    static DWORD WINAPI run(LPVOID p)
    {
        auto* self = static_cast<TrayStandIn*>(p);
        WNDCLASSW c{};
        c.lpfnWndProc = &TrayStandIn::proc;
        c.lpszClassName = jmdcpl::kTrayWindowClass;
        (void)RegisterClassW(&c);  // a second stand-in finds it registered
        // The last argument passes the object to proc(), which receives it with WM_NCCREATE.
        self->hwnd_ =
            CreateWindowExW(0, jmdcpl::kTrayWindowClass, jmdcpl::kTrayWindowTitle, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, self);
        // Set even when the creation failed, or the constructor would wait for ever. hwnd_ is null
        // in that case and the loop below is skipped.
        SetEvent(self->ready_);
        MSG m;
        while (self->hwnd_ && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        return 0;
    }
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Ties the window to its object. A message that arrives before this one finds a null
        // pointer, hence the check of self below.
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<TrayStandIn*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && message == jmdcpl::WM_NOTIFYICON_SHOW) {
            // The wParam is stored before the answer goes back, so a sender that has its answer
            // can rely on seen() holding the message.
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->seen_.push_back(wParam);
            return self->answer_;
        }
        if (message == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    // Set before the thread starts and not changed later, so proc() reads it without the lock.
    LRESULT answer_;
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    // Written by the window's thread before it sets ready_ and left alone afterwards, so the
    // test's thread may read it once the constructor has returned.
    HWND hwnd_ = nullptr;
    // Guards seen_, which the window's thread fills and the test's thread reads.
    std::mutex mutex_;
    std::vector<WPARAM> seen_;
};

// Adds to the panel fixture short ways to the General page's widgets, to the message boxes, to the
// driver and to the user's registry. The widgets are reached through sheet(), so general() and
// child() need an open panel.
struct GeneralBed : PanelBed {
    QGeneralPage* general() { return sheet()->GeneralPage(); }
    // Looks a widget up by its Qt object name and its type. If there is none, the failure is
    // recorded with the name and null is returned.
    template <class W>
    W* child(const char* name)
    {
        auto* w = general()->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Collects the texts of the message boxes that appear from now on, dropping those recorded
    // before. The condition passed to settleGui is never met, so it runs to its limit of 1100 ms,
    // which gives a message that the panel defers the time to appear.
    std::vector<QString> shown(ModalWatcher& watcher)
    {
        watcher.clear();
        (void)settleGui([] { return false; }, std::chrono::milliseconds(1100));
        std::vector<QString> texts;
        for (const auto& r : watcher.records()) texts.push_back(r.text);
        return texts;
    }
    // The driver's latencies for a doubled buffer size, asked on the test's own handle.
    bool latencies(ULONG doubled, ULONG* input, ULONG* output)
    {
        // One structure serves as request and reply: Values[0] takes the doubled size in,
        // Values[1] and Values[2] bring the input and output latency back. The caller's variables
        // are written only if the request succeeded.
        JMDBUS_STREAM_PARAMETER p{};
        p.Flags = JMDBUS_STREAM_PARAMETER_GET | JMDBUS_STREAM_PARAMETER_LATENCIES_FOR_SIZE;
        p.Values[0] = doubled;
        DWORD got = 0;
        if (!DeviceIoControl(manager, IOCTL_JMDBUS_STREAM_PARAMETER, &p, sizeof p, &p, sizeof p, &got, nullptr)) return false;
        *input = p.Values[1];
        *output = p.Values[2];
        return true;
    }
    // A DWORD of HKCU key (-1: missing).
    static long long dword(const char16_t* key, const char16_t* value)
    {
        DWORD v = 0;
        DWORD size = sizeof v;
        DWORD type = 0;
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return -1;
        const LONG e = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
        RegCloseKey(k);
        // Also -1 for a value of another type and for a failed read. The result is wider than a
        // DWORD, so no stored number can be mistaken for it: 0xFFFFFFFF comes back as 4294967295.
        return e == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long long>(v) : -1;
    }
    // Creates the key if it is missing. A failed assertion leaves just this function, so the
    // failure is recorded and the calling test goes on.
    static void setDword(const char16_t* key, const char16_t* value, DWORD v)
    {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(k, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // Opens the key and never creates it, because a key made by the check itself would turn the
    // page's first run into a later one.
    static bool keyExists(const char16_t* key)
    {
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
};

TEST_F(GeneralBed, TheExtendedClientsRequestsAtTheDriver)
{
    addBothUnits();
    // Before open: the requests go to no handle.
    auto closed = std::make_unique<CZuSystemWinEx>();
    // Two recognisable numbers: a request that fails has to leave them as they are.
    std::uint32_t in = 77;
    std::uint32_t out = 88;
    EXPECT_EQ(closed->GetLatency(&in, &out, 256), std::uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(closed->NotifyAsioConfigChanged(), std::uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(in, 77u);
    EXPECT_EQ(out, 88u);
    // After a failed open: the same.
    ASSERT_EQ(sim::failNextRequests(machine, interfacePath(), IOCTL_JMDBUS_GET_VERSION, 1, STATUS_UNSUCCESSFUL), 0u);
    // The one refused version request is enough to make open() fail.
    EXPECT_NE(pumping([&] { return closed->open(); }), 0u);
    // Cleared so that the second client, opened further down, meets a driver that answers.
    sim::clearRequestFaults(machine);
    EXPECT_EQ(closed->GetLatency(&in, &out, 256), std::uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(closed->NotifyAsioConfigChanged(), std::uint32_t(ERROR_INVALID_HANDLE));
    EXPECT_EQ(in, 77u);

    // Open: 256 samples go as 512 in word 2, words 3 and 4 come back.
    auto client = std::make_unique<CZuSystemWinEx>();
    ASSERT_EQ(pumping([&] { return client->open(); }), 0u);
    ULONG want[2] = {};
    // The expected figures are asked of the driver on the test's own handle, so the test holds no
    // latency numbers of its own.
    ASSERT_TRUE(latencies(512, &want[0], &want[1]));
    ASSERT_EQ(client->GetLatency(&in, &out, 256), 0u);
    EXPECT_EQ(in, want[0]);
    EXPECT_EQ(out, want[1]);
    ULONG other[2] = {};
    // Compared only if the driver has an answer for 256. Differing figures show that the check
    // above can tell the doubled size from the plain one.
    if (latencies(256, &other[0], &other[1])) {
        EXPECT_NE(other[0], want[0]) << "a size of 256 in word 2 would answer otherwise";
    }
    // Sizes the driver refuses leave the outputs.
    in = out = 5;
    // 4096 samples would go out as 8192, which the driver does not accept.
    EXPECT_EQ(client->GetLatency(&in, &out, 4096), std::uint32_t(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(in, 5u);

    // The reload reaches the low-latency client as its reset event.
    jmdbus::testing::LowLatencyTestClient asio(manager);
    ASSERT_TRUE(asio.open().done());
    // Cleared first, so that the signal found below comes from the reload and not from the
    // opening.
    ResetEvent(asio.event(1));
    EXPECT_EQ(client->NotifyAsioConfigChanged(), 0u);
    // A wait of 0 ms only looks at the event: it has to be set by the time the call has returned.
    EXPECT_EQ(WaitForSingleObject(asio.event(1), 0), WAIT_OBJECT_0);
}

TEST_F(GeneralBed, TheLatencyLabelsShowTheDriversFiguresForTheSlider)
{
    addBothUnits();
    openPanel();
    auto* slider = child<QSlider>("ASIOBufferSizeSlider");
    // One slider position stands for 32 samples, so position 8 means 256.
    const std::uint32_t samples = std::uint32_t(slider->value()) * 32;
    ASSERT_GT(samples, 0u);
    ULONG in = 0;
    ULONG out = 0;
    ASSERT_TRUE(latencies(2 * samples, &in, &out));
    // The labels show milliseconds, worked out from samples and rate, so this comparison expects
    // the bed to run at 48000 Hz. A latency of 230 samples would read 4.792 msec.
    EXPECT_EQ(child<QLabel>("InputLatencyValue")->text(), jmdcpl::FormatLatency(in, 48000));
    EXPECT_EQ(child<QLabel>("OutputLatencyValue")->text(), jmdcpl::FormatLatency(out, 48000));
    // A change reaches the driver, and the labels follow the size.
    pumping([&] { slider->setValue(32); });
    std::uint32_t current = 0;
    std::uint32_t minimum = 0;
    ASSERT_EQ(client->getBufferSize(&current, &minimum), 0u);
    // Position 32 is 32 * 32 = 1024 samples, which is why the latencies are asked for 2048 next.
    EXPECT_EQ(current, 1024u);
    ASSERT_TRUE(latencies(2048, &in, &out));
    EXPECT_EQ(child<QLabel>("InputLatencyValue")->text(), jmdcpl::FormatLatency(in, 48000));
}

TEST_F(GeneralBed, TheMmcssSettingsByFirstAndLaterRuns)
{
    addBothUnits();
    // What makes this a first run is the missing key, so the registry has to start without it.
    ASSERT_FALSE(keyExists(jmdcpl::kMmcssKey));
    openPanel();
    EXPECT_TRUE(general()->MmcssAvailable());
    EXPECT_TRUE(child<QCheckBox>("MMCSSCheck")->isVisibleTo(general()));
    // The first run writes both values: 1 to enable, 2 as the priority.
    EXPECT_EQ(dword(jmdcpl::kMmcssKey, jmdcpl::kMmcssEnableValue), 1);
    EXPECT_EQ(dword(jmdcpl::kMmcssKey, jmdcpl::kMmcssPriorityValue), 2);
    EXPECT_TRUE(child<QCheckBox>("MMCSSCheck")->isChecked());
    // The ASIO driver's spelling names the same key.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Jemora\\DOVODIZU\\ASIO Driver\\Configuration", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
    closePanel();

    // A later run writes nothing.
    setDword(jmdcpl::kMmcssKey, jmdcpl::kMmcssEnableValue, 0);
    setDword(jmdcpl::kMmcssKey, jmdcpl::kMmcssPriorityValue, 7);
    openPanel();
    EXPECT_EQ(dword(jmdcpl::kMmcssKey, jmdcpl::kMmcssEnableValue), 0);
    EXPECT_EQ(dword(jmdcpl::kMmcssKey, jmdcpl::kMmcssPriorityValue), 7);
    EXPECT_FALSE(child<QCheckBox>("MMCSSCheck")->isChecked());
    closePanel();

    // An existing key without "MMCSSEnb" gets 1, and only that.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, jmdcpl::kMmcssKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, jmdcpl::kMmcssEnableValue), ERROR_SUCCESS);
    RegCloseKey(key);
    openPanel();
    EXPECT_EQ(dword(jmdcpl::kMmcssKey, jmdcpl::kMmcssEnableValue), 1);
    EXPECT_EQ(dword(jmdcpl::kMmcssKey, jmdcpl::kMmcssPriorityValue), 7);
}

TEST_F(GeneralBed, OnWindowsXPTheMmcssOptionIsHiddenAndItsKeyUntouched)
{
    HKEY k = nullptr;
    // Windows keeps its version as text under this key, and 5.1 is Windows XP. The value has to be
    // in place before the panel opens, as the page settles the option's availability from it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // Three characters and the terminator make sizeof 8 bytes, the full length a REG_SZ value
    // should be stored with.
    const char16_t xp[] = u"5.1";
    ASSERT_EQ(RegSetValueExW(k, u"CurrentVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(xp), sizeof xp), ERROR_SUCCESS);
    RegCloseKey(k);
    addBothUnits();
    openPanel();
    EXPECT_FALSE(general()->MmcssAvailable());
    EXPECT_FALSE(child<QCheckBox>("MMCSSCheck")->isVisibleTo(general()));
    // Hiding the check box is not enough: the first run's values must not be written either.
    EXPECT_FALSE(keyExists(jmdcpl::kMmcssKey));
}

TEST_F(GeneralBed, TogglingMmcssWritesTheValueAndReloadsTheAsioDriver)
{
    addBothUnits();
    openPanel();
    jmdbus::testing::LowLatencyTestClient asio(manager);
    ASSERT_TRUE(asio.open().done());
    auto* box = child<QCheckBox>("MMCSSCheck");
    ASSERT_TRUE(box->isChecked());
    // Cleared so that the signal checked below belongs to the click.
    ResetEvent(asio.event(1));
    pumping([&] { box->click(); });
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(dword(jmdcpl::kMmcssKey, jmdcpl::kMmcssEnableValue), 0);
    EXPECT_EQ(WaitForSingleObject(asio.event(1), 0), WAIT_OBJECT_0) << "the ASIO driver was told";

    // A refused reload puts the box back with the message.
    ModalWatcher watcher(QMessageBox::Ok);
    // Refuses the next reload and no more. The box is off by now, so the click tries to switch it
    // on and the refusal has to bring it back to off.
    ASSERT_EQ(sim::failNextRequests(machine, interfacePath(), IOCTL_JMDBUS_ASIO_RELOAD, 1, STATUS_UNSUCCESSFUL), 0u);
    pumping([&] { box->click(); });
    EXPECT_FALSE(box->isChecked());
    // shown() forgets what was recorded during the click, so this also holds the message to
    // appearing afterwards, as a deferred one.
    EXPECT_EQ(shown(watcher), std::vector<QString>{QStringLiteral("Failed to change driver setting.")});
}

// The registry values the general page reads, of another type or size than the page writes (a text,
// bytes, a short or a long number): the MMCSS value reads as absent at the start and gets the first
// run's 1 (a number the page writes), and read again while the page is open it is refused (the check
// disabled); the tray icon's reads as off (ReadShowIconAsATruthTable).
TEST_F(GeneralBed, RegistryValuesOfAnotherTypeOrSizeReadAsAbsentOrRefused)
{
    addBothUnits();
    // Stores the bytes under the given type just as they are. setDword() could not make these
    // values, while the registry accepts even a REG_DWORD of two bytes.
    const auto setRaw = [](DWORD type, const std::vector<BYTE>& bytes) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, jmdcpl::kMmcssKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(k, jmdcpl::kMmcssEnableValue, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
        RegCloseKey(k);
    };
    // Each row departs from a four-byte REG_DWORD in its type, its size or both. Some would pass a
    // check of one of the two: the four zero bytes stored as REG_BINARY have the right size and
    // would be taken for 0, switching the option off.
    const struct {
        const char* what;
        DWORD type;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"the text \"0\" (four bytes)", REG_SZ, {'0', 0, 0, 0}},
        {"the text \"1\"", REG_SZ, {'1', 0, 0, 0}},
        {"an empty text", REG_SZ, {0, 0}},
        {"a text to expand", REG_EXPAND_SZ, {'0', 0, 0, 0}},
        {"one byte", REG_BINARY, {0}},
        {"four bytes of another type", REG_BINARY, {0, 0, 0, 0}},
        {"a short number", REG_DWORD, {0, 0}},
        {"a long number", REG_QWORD, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a number and more", REG_DWORD, {0, 0, 0, 0, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives the key a proper priority in every round, so the enable value is the one thing
        // wrong with it.
        setDword(jmdcpl::kMmcssKey, jmdcpl::kMmcssPriorityValue, 2);
        setRaw(c.type, c.bytes);
        openPanel();
        EXPECT_EQ(dword(jmdcpl::kMmcssKey, jmdcpl::kMmcssEnableValue), 1) << "read as absent: the first run's value";
        EXPECT_TRUE(child<QCheckBox>("MMCSSCheck")->isChecked());
        EXPECT_TRUE(child<QCheckBox>("MMCSSCheck")->isEnabled());
        // Changed behind the page's back and read again: refused.
        setRaw(c.type, c.bytes);
        pumping([&] { general()->InitialRefresh(); });
        EXPECT_FALSE(child<QCheckBox>("MMCSSCheck")->isEnabled());
        EXPECT_TRUE(child<QCheckBox>("MMCSSCheck")->isChecked()) << "left as it was";
        // The next row needs a fresh start of the page, since the start and a later refresh treat
        // the same bad value differently.
        closePanel();
    }
}

TEST_F(GeneralBed, ReadShowIconAsATruthTable)
{
    // Writes the value with a free choice of type and size, creating the key when needed. The
    // checks that follow show the rule: a missing key or value means the icon is shown, and a
    // value that exists counts as on only if it is a REG_DWORD of 1.
    auto set = [](DWORD type, const void* data, DWORD size) {
        HKEY k = jmdcpl::OpenControlPanelKey(KEY_ALL_ACCESS, true);
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(RegSetValueExW(k, jmdcpl::kShowIconValue, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(k);
    };
    EXPECT_TRUE(jmdcpl::ReadShowIcon()) << "key missing";
    // Opened with true, which creates the key, and closed at once: the key now exists without a
    // value.
    RegCloseKey(jmdcpl::OpenControlPanelKey(KEY_ALL_ACCESS, true));
    EXPECT_TRUE(jmdcpl::ReadShowIcon()) << "value missing";
    const DWORD one = 1;
    const DWORD zero = 0;
    const DWORD two = 2;
    // Eight bytes whose first four make the number 1, so a reader that overlooked the size would
    // report true.
    const ULONG64 wide = 1;
    const char16_t text[] = u"1";
    set(REG_DWORD, &one, 4);
    EXPECT_TRUE(jmdcpl::ReadShowIcon());
    set(REG_DWORD, &zero, 4);
    EXPECT_FALSE(jmdcpl::ReadShowIcon());
    set(REG_DWORD, &two, 4);
    // Two is not taken as true: the value is compared with 1 and not with zero.
    EXPECT_FALSE(jmdcpl::ReadShowIcon());
    set(REG_SZ, text, sizeof text);
    EXPECT_FALSE(jmdcpl::ReadShowIcon()) << "another type";
    set(REG_BINARY, &wide, sizeof wide);
    EXPECT_FALSE(jmdcpl::ReadShowIcon()) << "another size: a read error";
    set(REG_BINARY, &one, 2);
    EXPECT_FALSE(jmdcpl::ReadShowIcon()) << "a short value";
    // The value left from the last step is a REG_BINARY of two bytes, so the write has to replace
    // the type and the size along with the number.
    EXPECT_EQ(jmdcpl::WriteShowIcon(true), ERROR_SUCCESS);
    EXPECT_TRUE(jmdcpl::ReadShowIcon());
}

TEST_F(GeneralBed, TheTrayCheckGoesThroughTheTrayProgram)
{
    addBothUnits();
    openPanel();
    auto* box = child<QCheckBox>("TaskTrayIconCheck");
    ASSERT_TRUE(box->isChecked()) << "no value: shown";
    ModalWatcher watcher(QMessageBox::Ok);
    // No tray program: the box cannot be changed.
    pumping([&] { box->click(); });
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(shown(watcher), std::vector<QString>{QStringLiteral("Failed to change driver setting.")});
    // Still missing: a change that the tray program did not agree to is not stored.
    EXPECT_EQ(GeneralBed::dword(jmdcpl::kControlPanelKey, jmdcpl::kShowIconValue), -1);
    {
        // Kept in a block of its own so that its window is gone before the agreeing one is
        // created. Both have the same class and title, and the page could otherwise find the wrong
        // one.
        TrayStandIn refusing(0);
        ASSERT_TRUE(refusing.ok());
        pumping([&] { box->click(); });
        EXPECT_TRUE(box->isChecked());
        // The box was on, so the click asked for off, which the message carries as 0.
        EXPECT_EQ(refusing.seen(), std::vector<WPARAM>{0});
        EXPECT_EQ(shown(watcher), std::vector<QString>{QStringLiteral("Failed to change driver setting.")});
    }
    TrayStandIn tray(1);
    ASSERT_TRUE(tray.ok());
    pumping([&] { box->click(); });
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(GeneralBed::dword(jmdcpl::kControlPanelKey, jmdcpl::kShowIconValue), 0);
    pumping([&] { box->click(); });
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(GeneralBed::dword(jmdcpl::kControlPanelKey, jmdcpl::kShowIconValue), 1);
    // One message for each click, with the state asked for: 0 for the first, 1 for the second.
    EXPECT_EQ(tray.seen(), (std::vector<WPARAM>{0, 1}));
    EXPECT_FALSE(sheet()->IsBusy());
    EXPECT_TRUE(shown(watcher).empty());
}

TEST_F(GeneralBed, ResetDeviceNumberAsksAndOnlyOkResets)
{
    openPanel();  // no unit: the button is enabled
    auto* button = child<QPushButton>("DeviceOrderClearButton");
    ASSERT_TRUE(button->isEnabled());
    ModalWatcher watcher(QMessageBox::Cancel);
    pumping([&] { button->click(); });
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].title, QStringLiteral("Jemora Quellmark FW Driver"));
    EXPECT_EQ(watcher.records()[0].text, QStringLiteral("Do you want to reset device number?"));
    EXPECT_EQ(watcher.records()[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    // After Cancel nothing may have reached the connection manager's side.
    EXPECT_TRUE(helper->requests().empty());
    // The watcher goes on answering Cancel by default; the queued Ok is for the next box.
    watcher.queueAnswer(QMessageBox::Ok);
    pumping([&] { button->click(); });
    ASSERT_TRUE(helper->waitForRequests(1));
    EXPECT_EQ(helper->requests()[0].bit, JMDBUS_REQUEST_RESET_DEVICE_NUMBERS);
}

// A rate chosen on the page goes through the connection manager's side (which pushes it); the
// command completes, the page shows it, and a second client of the driver is told the new rate.
TEST_F(GeneralBed, ARateChosenOnThePageIsCarriedOutAndEveryClientHearsIt)
{
    addBothUnits();
    openPanel();
    // The callback adds to the list and the test searches it, both under the lock, so the
    // notifications may arrive on another thread.
    struct Heard {
        std::mutex m;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> events;  // flags, value
    } heard;
    // A client of its own beside the panel's, to show that the news is not limited to the one that
    // asked.
    zusystem::CZuSystemWin* second = zusystem::CZuSystemWin::create();
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(pumping([&] { return second->open(); }), 0u);
    ASSERT_EQ(second->setNotificationCallback(
                  [](void* c, std::uint32_t flags, const std::uint64_t*, std::uint32_t, std::uint32_t value, std::uint32_t) {
                      // The callback is a plain function pointer and cannot capture, so the list
                      // comes in as the context pointer registered with it.
                      auto* h = static_cast<Heard*>(c);
                      std::lock_guard<std::mutex> lock(h->m);
                      h->events.emplace_back(flags, value);
                  },
                  &heard),
              0u);
    // Plays the part that carries the request out: for a rate request it sends the driver the
    // command for 96000, the rate chosen below. Without this push the request would arrive but the
    // rate would stay as it was.
    helper->setPush([](const jmdbus::testing::ConnectionManagerHelper::Request& r, jmdbus::testing::ConnectionManagerHelper& h) {
        if (r.bit != JMDBUS_REQUEST_SET_SAMPLE_RATE) return;
        auto c = jmdbus::testing::directCommand(JMDBUS_CMD_SET_SAMPLE_RATE, 96000);
        (void)h.sendDirect(*c);
    });
    auto* fs = child<QComboBox>("FSCombo");
    // Looked up by its text because the list comes from the driver and the position of 96 kHz is
    // not fixed here.
    const int at = fs->findText(QStringLiteral("96 kHz"));
    ASSERT_GE(at, 0) << "the driver's rate list holds 96 kHz";
    pumping([&] { fs->setCurrentIndex(at); });
    ASSERT_TRUE(helper->waitForRequests(1));
    // The request having arrived does not mean that the change is done: the sheet stays busy until
    // the command has completed.
    ASSERT_TRUE(settleGui([&] { return !sheet()->IsBusy(); }));
    EXPECT_EQ(fs->currentText(), QStringLiteral("96 kHz"));
    std::uint32_t rate = 0;
    ASSERT_EQ(client->getSampleRate(&rate), 0u);
    EXPECT_EQ(rate, 96000u);
    // The page being ready says nothing about the second client, which may hear of the rate later,
    // so its list is polled.
    ASSERT_TRUE(settleGui([&] {
        std::lock_guard<std::mutex> lock(heard.m);
        for (const auto& e : heard.events)
            if ((e.first & JMDBUS_NOTIFY_SAMPLE_RATE) && e.second == 96000) return true;
        return false;
    }));
    (void)second->setNotificationCallback(nullptr, nullptr);
    // The callback is withdrawn before this, so no late notification is written into heard.
    delete second;
}

// The minimum widths of the page and of the routing dialog follow the screen's logical DPI
// (controlpanel.Dpi120 runs this on a screen of 120 dpi, JM_EXPECT_DPI=120).
TEST_F(GeneralBed, TheMinimumWidthsFollowTheScreensDpi)
{
    addBothUnits();
    openPanel();
    const int dpi = general()->logicalDpiX();
    // Set by a run that provides a screen of known DPI. Without it the test accepts the DPI it
    // finds and checks just the scaling.
    if (const char* expected = std::getenv("JM_EXPECT_DPI")) {
        EXPECT_EQ(dpi, std::atoi(expected));
    }
    struct Case {
        const char* name;
        int width;
    };
    // The widths are those at 96 dpi and are scaled with integer division: at 120 dpi the 95 of
    // FSCombo becomes 95 * 120 / 96 = 118, the fraction of 118.75 being dropped.
    for (const Case& c : {Case{"FSCombo", 95}, Case{"WCLKMasterCombo", 275}, Case{"ClockSourceCombo", 275}, Case{"AudioRoutingButton", 128},
                          Case{"DeviceOrderClearButton", 158}})
        EXPECT_EQ(child<QWidget>(c.name)->minimumWidth(), c.width * dpi / 96) << c.name;
    // Built but not shown: the minimum widths have to be in place after construction.
    auto routing = pumping([&] { return std::make_unique<jmdcpl::QAudioRoutingDialog>(general(), sheet()); });
    for (const Case& c : {Case{"InputDeviceCombo", 208}, Case{"InputPortsCombo", 208}, Case{"OutputDeviceCombo", 208},
                          Case{"OutputPortsCombo", 208}, Case{"OKButton", 77}, Case{"CancelButton", 75}})
        EXPECT_EQ(routing->findChild<QWidget*>(QString::fromLatin1(c.name))->minimumWidth(), c.width * dpi / 96) << c.name;
}

// The General page and the routing dialog on the default bed, held against their references; the
// pictures of the window also hold the dialog open over it.
TEST_F(GeneralBed, PicturesOfTheGeneralPageAndTheRoutingDialog)
{
    auto ds = dsEntry();
    ds.ClockSources.Status[0] = 1;  // the internal clock locked: drawn bold
    addUnits({ds, rEntry()});
    auto master = jmdbus::testing::directCommand(JMDBUS_CMD_SET_WORD_CLOCK_MASTER, 48000);
    master->WordClockMaster = LONG(ds.Streams[0].Channel);  // the stream the HT470DS sends
    ASSERT_EQ(direct(*master), JMDBUS_STATUS_SUCCESS);
    openPanel();
    // Checked before the picture is compared, so that a wrong source list is reported as such and
    // not just as a picture that differs.
    ASSERT_EQ(child<QComboBox>("ClockSourceCombo")->count(), 2);
    sheet()->setCurrentIndex(0);
    EXPECT_TRUE(qtwin::testing::compareWithReference(qtwin::testing::renderWidget(dialog), QStringLiteral("general_tab.png"),
                                                     jmdcpl::testing::generalTabTexts()));
    ModalWatcher watcher;
    QStringList written;
    // The routing dialog is open only while the click below is being handled, so it has to be
    // drawn from this hook, before the watcher closes it.
    watcher.setBeforeAnswer([&](QDialog* d) {
        if (!qobject_cast<jmdcpl::QAudioRoutingDialog*>(d)) return;
        EXPECT_TRUE(qtwin::testing::compareWithReference(qtwin::testing::renderWidget(d), QStringLiteral("routing_dialog.png"),
                                                         jmdcpl::testing::routingDialogTexts()));
        // Taken while the routing dialog is still open. The list of written files is kept for the
        // check after the click.
        written = qtwin::saveWindowPictures(dialog, QString::fromUtf8(JM_PICTURE_DIR));
    });
    pumping([&] { child<QPushButton>("AudioRoutingButton")->click(); });
    EXPECT_TRUE(written.contains(QString::fromUtf8(JM_PICTURE_DIR) + QStringLiteral("/WDM Audio Routing.png")))
        << written.join(',').toStdString();
}

}  // namespace
