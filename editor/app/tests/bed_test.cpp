// The editor on the bus driver of the default bed (an HT470DS and an HT470R), the connection
// manager's side played by ConnectionManagerHelper, with the test plug-ins: the units follow the
// driver's list (parked and given back), choosing a unit identifies it, and the hand-over of the
// units to the host extension (its side in a second simulated process) and back.
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <condition_variable>
#include <mutex>

#include "areawidgets.h"
#include "jmdbus/testing/bed_fixture.h"
#include "jmdbus/testing/cmhelper.h"
#include "editor_fixture.h"
#include "setupwidget.h"
#include "sim/process.h"
#include "toolkit/messagebox.h"
#include "zusystem/testing/zuswitcherhigh.h"
#include "zusystem/testing/zutest_support.h"

namespace {

using namespace editor::testing;
using jmdbus::testing::ConnectionManagerHelper;

JMDBUS_DEVICE_ENTRY unitEntry(ULONG64 id, ULONG model, const char* name, ULONG rxChannel)
{
    JMDBUS_DEVICE_ENTRY e = zusystem::testing::unit(id, rxChannel);
    e.ModelId = model;
    zusystem::testing::setText(e.DeviceName, name);
    zusystem::testing::setText(e.ModelName, name);
    return e;
}

// The host extension's side of the switcher on a thread of another simulated process: it takes
// the units (waiting up to 3000 ms of the machine's time for the editor) and gives them back.
class Host {
public:
    explicit Host(sim::Machine& machine) : machine_(machine), process_(machine.createProcess(u"host.exe"))
    {
        thread_ = std::thread([this] { run(); });
    }
    ~Host()
    {
        order(Op::Quit);
        thread_.join();
    }
    void acquire() { order(Op::Acquire); }
    void release() { order(Op::Release); }
    bool done()
    {
        std::lock_guard<std::mutex> g(mutex_);
        return op_ == Op::None;
    }
    int result = -1;          // acquire: 0 the units are the host's, 1 the editor did not let go
    std::int64_t tookMs = 0;  // machine time the acquire waited

private:
    enum class Op { None, Acquire, Release, Quit };
    void order(Op op)
    {
        std::lock_guard<std::mutex> g(mutex_);
        op_ = op;
        changed_.notify_all();
    }
    void run()
    {
        sim::ProcessScope scope(process_);
        std::unique_ptr<zusystem::testing::CZuSwitcherHigh> high;
        for (;;) {
            Op op;
            {
                std::unique_lock<std::mutex> g(mutex_);
                changed_.wait(g, [&] { return op_ != Op::None; });
                op = op_;
            }
            if (op == Op::Quit) return;
            if (op == Op::Acquire) {
                high = std::make_unique<zusystem::testing::CZuSwitcherHigh>();
                const std::int64_t start = machine_.clock().now();
                result = high->acquire();
                tookMs = (machine_.clock().now() - start) / 1000000;
            } else {
                high.reset();
            }
            // An order given while this one ran (the fixture's Quit after a failed assertion)
            // stays for the next turn of the loop.
            std::lock_guard<std::mutex> g(mutex_);
            if (op_ == op) op_ = Op::None;
        }
    }

    sim::Machine& machine_;
    sim::Ref<sim::Process> process_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Op op_ = Op::None;
};

struct EditorBed : jmdbus::testing::BedFixture {
    Clocked clocked{machine};
    EditorWindow editor{clocked};
    std::unique_ptr<ConnectionManagerHelper> helper;
    HANDLE manager = INVALID_HANDLE_VALUE;

    void SetUp() override
    {
        qtwin::GuiTime::useClock(&machine.clock());
        BedFixture::SetUp();
        if (HasFatalFailure()) return;
        addBusDevice();
        const std::u16string path = interfacePath();
        ASSERT_FALSE(path.empty());
        manager = CreateFileW((path + u"\\jmdcm").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(manager, INVALID_HANDLE_VALUE);
        helper = std::make_unique<ConnectionManagerHelper>(path);
        ASSERT_TRUE(helper->ok());
    }
    void TearDown() override
    {
        editor.destroy();
        helper.reset();
        if (manager != INVALID_HANDLE_VALUE) CloseHandle(manager);
        stopUnits();
        removeBusDevice();
        machine.devices().waitIdle();
        clock.advance(10ms);
        qtwin::GuiTime::useClock(&qtwin::testing::testMachine().clock());
        BedFixture::TearDown();
    }

    void direct(JMDBUS_CONFIG_COMMAND& c)
    {
        c.Direct = JMDBUS_COMMAND_DIRECT;
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_CONFIG_COMMAND, &c, sizeof c, &c, sizeof c, &got, nullptr)) << GetLastError();
        ASSERT_EQ(c.Status, JMDBUS_STATUS_SUCCESS);
    }
    // Units listed and enabled in the driver as the connection manager does it (raising 0x1).
    void addUnits(std::initializer_list<JMDBUS_DEVICE_ENTRY> entries)
    {
        auto c = jmdbus::testing::directCommand(JMDBUS_CMD_ADD_DEVICES, 48000);
        for (const auto& u : entries) c->Devices[c->DeviceCount++] = u;
        direct(*c);
        ULONG64 all = 0;
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_ENABLE_DEVICE, &all, sizeof all, nullptr, 0, &got, nullptr)) << GetLastError();
    }
    void removeUnit(ULONG64 id)
    {
        auto c = jmdbus::testing::directCommand(JMDBUS_CMD_REMOVE_DEVICES, 48000);
        c->DeviceCount = 1;
        c->Devices[0].DeviceId = id;
        direct(*c);
    }
    void post(ULONG bits)
    {
        DWORD got = 0;
        ASSERT_TRUE(DeviceIoControl(manager, IOCTL_JMDBUS_POST_NOTIFICATION, &bits, sizeof bits, nullptr, 0, &got, nullptr))
            << GetLastError();
    }
    ULONG64 dsId() { return units().at(0)->uniqueId(); }
    ULONG64 rId() { return units().at(1)->uniqueId(); }
    JMDBUS_DEVICE_ENTRY dsEntry() { return unitEntry(dsId(), 0x100012, "HT470DS", 5); }
    JMDBUS_DEVICE_ENTRY rEntry() { return unitEntry(rId(), 0x100011, "HT470R", 6); }

    void startEditor()
    {
        ASSERT_TRUE(editor.start());
        ASSERT_TRUE(editor.settleAccess());
    }
    MainWindow* window() { return editor.window; }
    QWidget* unit(int i) { return editor.unitWidget(i); }
};

// Without units: the window keeps its 989 x 500 and shows "No device found." centred.
TEST_F(EditorBed, WithoutUnitsTheWindowSaysNoDeviceFound)
{
    startEditor();
    EXPECT_TRUE(window()->units().isEmpty());
    EXPECT_EQ(window()->size(), QSize(989, 500));
    EXPECT_EQ(window()->selector()->buttonCount(), 0);
    window()->move(0, 0);
    const QImage picture = qtwin::testing::renderWidget(window());
    (void)qtwin::testing::saveWidgetPng(window(), QString::fromUtf8(JM_PICTURE_DIR), QStringLiteral("no-device"));
    EXPECT_TRUE(qtwin::testing::compareWithReference(picture, QStringLiteral("no-device.png"),
                                                     {{QStringLiteral("No device found."), QRect(440, 240, 110, 20)},
                                                      {QStringLiteral("maker's name"), QRect(840, 5, 145, 16)},
                                                      {QStringLiteral("area labels"), QRect(2, 38, 60, 310)}}));
    EXPECT_EQ(window()->emptyMessage(), QStringLiteral("No device found."));
}

// A unit unplugged is parked with its widget; the same change reported twice rebuilds once; plugged
// in again it gets its widget back, connected. Alt+2 with one unit does nothing.
TEST_F(EditorBed, AnUnpluggedUnitIsParkedAndGetsItsWidgetBack)
{
    addUnits({dsEntry(), rEntry()});
    startEditor();
    ASSERT_EQ(window()->units().size(), 2);
    QWidget* ds = unit(0);
    QWidget* r = unit(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(window()->selector()->buttonCount(), 2);

    removeUnit(rId());
    ASSERT_TRUE(clocked.settle([&] { return window()->units().size() == 1; }));
    EXPECT_EQ(window()->parkedUnits().value(rId())->widget, r);
    EXPECT_FALSE(r->isVisible());
    EXPECT_EQ(window()->selector()->buttonCount(), 1);
    EXPECT_EQ(notifications(ds).last(), QStringLiteral("0x01 [] 0 0 1"));
    EXPECT_EQ(calls(r).last(), QStringLiteral("disconnectDevice"));
    EXPECT_EQ(calls(ds).mid(calls(ds).size() - 3), (QStringList{"disconnectDevice", "deviceImage", "connectDevice"}));

    const QStringList before = calls(ds);
    const int heard = notifications(ds).size();
    post(JMDBUS_NOTIFY_DEVICES);
    post(JMDBUS_NOTIFY_DEVICES);
    clocked.advance(300ms);
    EXPECT_EQ(calls(ds), before) << "nothing changed: nothing rebuilt";
    EXPECT_EQ(notifications(ds).size(), heard);

    window()->activateWindow();
    qtwin::testing::processEvents();
    QTest::keyClick(window(), Qt::Key_2, Qt::AltModifier);
    EXPECT_EQ(window()->currentUnit(), window()->units()[0]);

    addUnits({rEntry()});
    ASSERT_TRUE(clocked.settle([&] { return window()->units().size() == 2; }));
    EXPECT_EQ(unit(1), r) << "the parked widget";
    EXPECT_TRUE(window()->parkedUnits().isEmpty());
    EXPECT_EQ(calls(r).mid(calls(r).size() - 2), (QStringList{"connectDevice", "deviceImage"}));
    EXPECT_EQ(notifications(ds).last(), QStringLiteral("0x01 [] 0 0 2"));
    EXPECT_EQ(window()->selector()->buttonCount(), 2);
}

// A unit-list change disconnects every kept unit too: the dialogs open in a kept unit's window end
// before its disconnect (which drops the overlays that own them), not only those of a unit that left.
TEST_F(EditorBed, AUnitListChangeEndsTheKeptUnitsDialogsBeforeItsDisconnect)
{
    addUnits({dsEntry(), rEntry()});
    startEditor();
    ASSERT_EQ(window()->units().size(), 2);
    QWidget* ds = unit(0);
    QPointer<QDialog> dialog = new QDialog(ds);
    dialog->show();
    qsizetype callsWhenEnded = -1;
    QObject::connect(dialog, &QDialog::finished, [&] { callsWhenEnded = calls(ds).size(); });
    const qsizetype before = calls(ds).size();

    removeUnit(rId());
    ASSERT_TRUE(clocked.settle([&] { return window()->units().size() == 1; }));
    ASSERT_FALSE(dialog.isNull());
    EXPECT_FALSE(dialog->isVisible());
    const QStringList after = calls(ds).mid(before);
    ASSERT_TRUE(after.contains(QStringLiteral("disconnectDevice")));
    EXPECT_EQ(callsWhenEnded, before) << "ended before the disconnect";
    delete dialog.data();
}

// Choosing the other unit, and the shown unit again, asks the driver to identify it.
TEST_F(EditorBed, ChoosingAUnitIdentifiesIt)
{
    addUnits({dsEntry(), rEntry()});
    startEditor();
    // The driver takes one command at a time: the second click waits until the first is answered.
    const auto answered = [&](std::size_t n) {
        const auto requests = helper->requests();
        return requests.size() >= n && requests[n - 1].answered;
    };
    QTest::mouseClick(window()->selector(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30 + 35 + 10));
    EXPECT_EQ(window()->currentUnit(), window()->units()[1]);
    ASSERT_TRUE(clocked.settle([&] { return answered(1); }));
    QTest::mouseClick(window()->selector(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30 + 35 + 10));
    ASSERT_TRUE(clocked.settle([&] { return answered(2); }));
    ASSERT_EQ(helper->requests().size(), 2u);
    for (const auto& request : helper->requests()) {
        EXPECT_EQ(request.bit, JMDBUS_REQUEST_IDENTIFY_DEVICE);
        EXPECT_EQ(request.payload, rId());
    }
}

// The host extension holds the units when the editor starts: the editor waits without access and
// says so after 4 s, once; it connects when the host lets go. On the host's next request every
// plug-in disconnects and the setup page closes before the host's 3000 ms are out; the message
// comes again only after this new loss; on the hand-back the plug-ins connect again.
TEST_F(EditorBed, TheHandOverOfTheUnitsToTheHostAndBack)
{
    addUnits({dsEntry(), rEntry()});
    qtwin::testing::ModalWatcher watcher(QMessageBox::Ok);
    Host host(machine);
    host.acquire();
    ASSERT_TRUE(clocked.settle([&] { return host.done(); }));
    ASSERT_EQ(host.result, 0);

    ASSERT_TRUE(editor.start());
    qtwin::testing::processEvents();
    EXPECT_TRUE(window()->accessLost());
    EXPECT_TRUE(window()->isBlocked());
    EXPECT_EQ(calls(unit(0)).last(), QStringLiteral("disconnectDevice"));
    clocked.advance(3900ms);
    EXPECT_EQ(window()->portInUseBox(), nullptr);
    clocked.advance(200ms);
    ASSERT_NE(window()->portInUseBox(), nullptr);
    EXPECT_EQ(window()->portInUseBox()->text(), QStringLiteral("Cannot use IEEE 1394 port; it is being used by another application."));
    clocked.advance(6000ms);
    EXPECT_EQ(watcher.records().size(), 1u) << "closed by the user, not shown again";
    EXPECT_EQ(calls(unit(0)).count(QStringLiteral("connectDevice")), 0);

    host.release();
    ASSERT_TRUE(clocked.settle([&] { return !window()->accessLost(); }, 3s));
    EXPECT_EQ(window()->portInUseBox(), nullptr) << "deleted when access returned";
    EXPECT_EQ(calls(unit(0)).last(), QStringLiteral("connectDevice"));
    EXPECT_EQ(calls(unit(1)).last(), QStringLiteral("connectDevice"));
    EXPECT_FALSE(window()->isBlocked());

    QMetaObject::invokeMethod(window(), "clicked_setupButton");
    ASSERT_NE(window()->setupPage(), nullptr);
    // The editor may see the units back before the host's thread has finished its release.
    ASSERT_TRUE(clocked.settle([&] { return host.done(); }));
    host.acquire();
    ASSERT_TRUE(clocked.settle([&] { return host.done(); }, 4s));
    EXPECT_EQ(host.result, 0) << "the editor let go in time";
    EXPECT_LT(host.tookMs, 3000);
    EXPECT_TRUE(window()->accessLost());
    EXPECT_EQ(window()->setupPage(), nullptr);
    EXPECT_EQ(calls(unit(0)).last(), QStringLiteral("disconnectDevice"));
    EXPECT_EQ(calls(unit(1)).last(), QStringLiteral("disconnectDevice"));
    clocked.advance(4100ms);
    EXPECT_EQ(watcher.records().size(), 2u) << "lost again: the message again";

    host.release();
    ASSERT_TRUE(clocked.settle([&] { return !window()->accessLost(); }, 3s));
    EXPECT_EQ(calls(unit(0)).last(), QStringLiteral("connectDevice"));
    EXPECT_EQ(calls(unit(1)).last(), QStringLiteral("connectDevice"));
}

}  // namespace
