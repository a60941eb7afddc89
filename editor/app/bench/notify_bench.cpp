// A driver notification on a simhost daemon to every observer of the editor: this program joins
// the daemon with a main window holding the test plug-ins' two units, raises a notification in the
// bus driver (IOCTL_JMDBUS_POST_NOTIFICATION, bit 0x2) and times it until the last observer of the
// window has been called, beside the floor of the same run: the same notification at a bare
// driver client's callback in this program (without the hop to the GUI thread and the fan-out).
//   htEditor_notify_bench [COUNT]
#include <QApplication>
#include <QCoreApplication>
#include <QStyleFactory>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "jmbase/bench.h"
#include "simhost/testing/daemon.h"
#include "editorapp.h"
#include "jmwin32/testing.h"
#include "mainwindow.h"
#include "zusystem/zusystemwin.h"

using namespace htEditor;
using namespace toolkit;

namespace {

using Clock = std::chrono::steady_clock;

// Registered last, so it is the last observer called.
struct LastObserver : ISystemObserver {
    // Goes up once for each notification whose flags are exactly 0x2. The measuring loop compares
    // it with a value taken before the request, so the absolute count does not matter.
    std::atomic<int> calls{0};
    Clock::time_point at;
    void notify(quint8 flags, const quint64*, quint32, quint32, quint32) override
    {
        if (flags != 0x2) return;
        // The time is stored before the counter goes up, because the measuring loop reads it only
        // once it has seen the higher count.
        at = Clock::now();
        ++calls;
    }
};

// The floor's end point. The callback is a static function, so the object comes back through the
// self pointer and must outlive its registration with the client.
struct Bare {
    std::atomic<int> calls{0};
    Clock::time_point at;
    static void callback(void* self, std::uint32_t flags, const std::uint64_t*, std::uint32_t, std::uint32_t, std::uint32_t)
    {
        auto* b = static_cast<Bare*>(self);
        if (flags != 0x2) return;
        // This plain field is published by the atomic increment after it. With the two swapped,
        // the main thread could see the new count and still read the previous notification's time.
        b->at = Clock::now();
        ++b->calls;
    }
};

// Describes a unit with one stream each way. Stream 0 is received on the unit's own channel and
// stream 1 is transmitted on channel 0, which both units share: the second unit gets 6 and 0. The
// device number is the low byte of the id, so an id ending in 01 gives 1.
JMDBUS_DEVICE_ENTRY unitEntry(ULONG64 id, ULONG model, const char* name, ULONG rxChannel)
{
    JMDBUS_DEVICE_ENTRY e;
    // The entry starts out uninitialised, so clearing it makes every field not set below zero.
    std::memset(&e, 0, sizeof e);
    e.DeviceId = id;
    e.DeviceNumber = static_cast<ULONG>(id & 0xFF);
    e.ModelId = model;
    std::strcpy(e.DeviceName, name);
    e.StreamCount = 2;
    for (ULONG k = 0; k < 2; ++k) {
        JMDBUS_STREAM_ENTRY& s = e.Streams[k];
        s.Kind = k == 0 ? JMDBUS_STREAM_KIND_RECEIVE : JMDBUS_STREAM_KIND_TRANSMIT;
        s.Channel = k == 0 ? rxChannel : 0;
        s.ChannelCount = 8;
        s.BufferCount = 10;
        s.PacketsPerBuffer = 8;
    }
    return e;
}

// Runs the Qt event loop in short turns until the condition holds, or gives up after 10 seconds.
// Work queued for the GUI thread is delivered only while this pumps. The condition is tested
// before the deadline, so one that already holds returns true without handling an event.
template <class F>
bool pumpUntil(F done)
{
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // No argument gives 200 rounds; 0, a negative number or text that is not a number gives 1.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // Must come before QApplication is constructed, which picks the platform. The last argument 0
    // keeps a value already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    simhost::testing::Daemon daemon;
    if (!daemon.start() || daemon.client({"bus-add"}).wait() != 0) {
        std::fprintf(stderr, "set-up failed\n%s", daemon.logText().c_str());
        return 1;
    }
    int rc = 0;
    {
        // The application and the client scope live in this inner block, so both are gone before
        // the daemon is destroyed at the end of main.
        QApplication app(argc, argv);
        registerEditorResources();
        simhost::testing::ClientScope scope(daemon.socket);
        if (!scope) return 1;
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (jmwin32::testing::interfacePaths(GUID_DEVINTERFACE_JMDBUS).empty() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the driver's reset
        const std::u16string path = jmwin32::testing::interfacePaths(GUID_DEVINTERFACE_JMDBUS).front();
        HANDLE manager = CreateFileW((path + u"\\jmdcm").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        static JMDBUS_CONFIG_COMMAND c;
        std::memset(&c, 0, sizeof c);
        c.SubCommand = JMDBUS_CMD_ADD_DEVICES;
        c.Direct = JMDBUS_COMMAND_DIRECT;
        c.SampleRate = 48000;
        c.WordClockMaster = -1;
        c.BusSpeed = 4;
        c.DeviceCount = 2;
        c.Devices[0] = unitEntry(0x0003DB0001000001ull, 0x100012, "HT470DS", 5);
        c.Devices[1] = unitEntry(0x0003DB0001000002ull, 0x100011, "HT470R", 6);
        DWORD got = 0;
        ULONG64 all = 0;
        // The second request is sent only if the first succeeded.
        if (!DeviceIoControl(manager, IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c, &got, nullptr) ||
            !DeviceIoControl(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0, &got, nullptr)) {
            std::fprintf(stderr, "the units could not be listed\n");
            return 1;
        }
        auto* window = new MainWindow(QString::fromUtf8(JM_EDITOR_TEST_PLUGINS));
        Bare bare;
        zusystem::CZuSystemWin* client = zusystem::CZuSystemWin::create();
        if (!window->init() || !client || client->open() != 0 || client->setNotificationCallback(&Bare::callback, &bare) != 0) {
            std::fprintf(stderr, "the editor or the client could not start\n");
            return 1;
        }
        window->show();
        LastObserver last;
        window->addObserver(&last);
        if (!pumpUntil([&] { return window->units().size() == 2 && !window->accessLost(); })) return 1;
        std::printf("observers: %d (the two unit widgets and this one)\n", static_cast<int>(window->observers().size()));
        std::vector<double> observed, floor;
        for (int i = 0; i < count; ++i) {
            // Both counts are taken before the request, since a callback may run before the call
            // returns. Comparing with them rather than with the loop index also keeps
            // notifications from the set-up out of the sum: from 3, the wait ends at 4.
            const int before = last.calls;
            const int bareBefore = bare.calls;
            // Must equal the value both callbacks test for; with another one neither counter would
            // move and the wait would time out.
            ULONG bits = 0x2;
            // Taken ahead of the request, so both figures include the time spent in the driver
            // call.
            const auto t0 = Clock::now();
            if (!DeviceIoControl(manager, IOCTL_JMDBUS_POST_NOTIFICATION, &bits, sizeof bits, nullptr, 0, &got, nullptr)) return 1;
            // Waiting for both keeps one notification under way at a time, so the two samples of a
            // round belong together.
            if (!pumpUntil([&] { return last.calls > before && bare.calls > bareBefore; })) {
                std::fprintf(stderr, "notification %d did not arrive\n", i);
                rc = 1;
                // Leaves the loop instead of returning, so the rounds already measured are still
                // printed and the clean-up below runs.
                break;
            }
            observed.push_back(jmbase::testing::microseconds(last.at - t0));
            floor.push_back(jmbase::testing::microseconds(bare.at - t0));
        }
        // Empty when the very first notification failed.
        if (!observed.empty()) {
            std::printf("%zu notifications (figures in microseconds; floor: the same notification at a bare driver client's callback)\n",
                        observed.size());
            jmbase::testing::printLatency("notification to every observer notified", jmbase::testing::latencyFigures(observed),
                                          jmbase::testing::latencyFigures(floor));
        }
        // The observer and the bare callback's target are locals of this block, so both are
        // detached before they go out of scope.
        window->removeObserver(&last);
        (void)client->setNotificationCallback(nullptr, nullptr);
        delete client;
        // A widget has to be destroyed while the QApplication still exists, so the window is
        // deleted here by hand.
        delete window;
        CloseHandle(manager);
    }
    return rc;
}
