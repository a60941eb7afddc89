// The settings sheet: the busy protocol on a driver client whose answers the test chooses, the
// notifications' road to the pages (a burst of 20 in order), the About text; on the bed: the tabs
// following the driver's units.
#include <QLabel>
#include <QThread>

#include <gtest/gtest.h>

#include <windows.h>

#include <winreg.h>

#include <thread>
#include <vector>

#include "cplapp.h"
#include "cplsheet.h"
#include "panel_fixture.h"
#include "qtwin/testing.h"
#include "scripted_client.h"
#include "unitpages.h"

namespace {

using namespace jmdcpl::testing;
using jmdcpl::NotificationRecord;
using jmdcpl::QCPSheet;
using jmdcpl::testing::EmptyAsync;
using jmdcpl::testing::ScriptedClient;
using qtwin::testing::advanceGui;
using qtwin::testing::ModalWatcher;
using qtwin::testing::processEvents;

// A page that keeps what the sheet delivers to it.
class RecordingPage : public jmdcpl::QCommonPage {
public:
    // Any valid kind will do; the page takes the place of a real one only to receive
    // notifications.
    int GetPageKind() override { return jmdcpl::kPageGeneral; }
    int OnDriverNotification(const NotificationRecord* r) override
    {
        // The client's callback may run on another thread, but pages touch widgets, so the sheet
        // must have moved the record to the GUI thread by now.
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        // The record is copied, so the test does not depend on how long the sheet keeps the one it
        // passes.
        seen.push_back(*r);
        return 0;
    }
    std::vector<NotificationRecord> seen;
};

// The sheet is attached to the scripted client without a panel around it. Deferred messages are
// shown by the panel dialog's timer, so tests that look for them also create a
// JemoraFWControlPanelDialog.
struct Sheet : ::testing::Test {
    std::unique_ptr<ScriptedClient> client = std::make_unique<ScriptedClient>();
    EmptyAsync vek;
    std::unique_ptr<QCPSheet> sheet = std::make_unique<QCPSheet>();
    ModalWatcher watcher{QMessageBox::Ok};
    void SetUp() override { ASSERT_EQ(sheet->AttachDriver(client.get(), &vek), 0); }
    void TearDown() override
    {
        // The sheet must be destroyed before the count is read: the transfer library starts with
        // one reference, and anything above 1 afterwards is one the sheet did not give back.
        sheet.reset();
        EXPECT_EQ(vek.refs, 1u) << "the sheet's reference is released";
    }
    // The deferred messages shown within the next second.
    std::vector<QString> shown()
    {
        watcher.clear();
        advanceGui(std::chrono::milliseconds(1000));
        std::vector<QString> texts;
        for (const auto& r : watcher.records()) texts.push_back(r.text);
        return texts;
    }
};

TEST_F(Sheet, SetterResultsAndTheBusyState)
{
    jmdcpl::JemoraFWControlPanelDialog dialog;  // its timer shows the deferred messages
    struct Case {
        std::uint32_t driver;
        std::uint32_t returned;
        bool busyAfter;
    };
    // For an asynchronous setter, 0 means the request was taken and its end comes later by
    // notification, so the sheet turns busy. 4810 is reported to the caller as 0 but leaves
    // nothing to wait for. The other codes are returned unchanged and leave the sheet idle.
    const Case cases[] = {{0, 0, true}, {4810, 0, false}, {170, 170, false}, {87, 87, false}, {0xFFFFFFFFu, 0xFFFFFFFFu, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        client->answer = c.driver;
        EXPECT_EQ(sheet->SetSampleRate(48000), c.returned);
        EXPECT_EQ(sheet->IsBusy(), c.busyAfter);
        EXPECT_EQ(sheet->cursor().shape(), c.busyAfter ? Qt::WaitCursor : Qt::ArrowCursor);
        // The first case leaves the sheet busy; without this the next call would return 170 before
        // reaching the client.
        sheet->SetBusyState(false);
    }
    // While busy every setter returns 170 and nothing reaches the driver client.
    client->answer = 0;
    // Changing the digital I/O is asynchronous too and leaves the sheet busy for the checks that
    // follow.
    ASSERT_EQ(sheet->SetDigitalIO(1, 2), 0u);
    const int before = client->commands;
    std::uint32_t accepted = 0;
    const std::uint32_t routing[8] = {};
    EXPECT_EQ(sheet->SetSampleRate(96000), 170u);
    EXPECT_EQ(sheet->SetWordClockMaster(1), 170u);
    EXPECT_EQ(sheet->SetClockSource(1, 1), 170u);
    EXPECT_EQ(sheet->SetDigitalIO(1, 0), 170u);
    EXPECT_EQ(sheet->SetBufferSize(512, &accepted), 170u);
    EXPECT_EQ(sheet->SetRouting(routing), 170u);
    // An unchanged command count shows that the 170 came from the sheet and not from the client.
    EXPECT_EQ(client->commands, before);
    sheet->SetBusyState(false);
    // The synchronous setters always end idle, with the client's result unchanged.
    for (std::uint32_t r : {0u, 4810u, 87u}) {
        client->answer = r;
        // Unlike with the sample rate, 4810 comes back as 4810 here.
        EXPECT_EQ(sheet->SetBufferSize(512, &accepted), r);
        EXPECT_FALSE(sheet->IsBusy());
        EXPECT_EQ(sheet->SetRouting(routing), r);
        EXPECT_FALSE(sheet->IsBusy());
    }
    // The setters report through their return value alone; not even a refusal queues a message.
    EXPECT_TRUE(shown().empty());
}

// A pending sample-rate change (awaiting 0x2) meets these notifications.
TEST_F(Sheet, NotificationsEndTheBusyStateWhenTheyCarryTheAwaitedBit)
{
    jmdcpl::JemoraFWControlPanelDialog dialog;
    struct Case {
        std::uint32_t flags;
        bool ends;
        bool failureShown;
    };
    // Two independent questions are asked of each notification. The awaited bit ends the busy
    // state, whatever other bits come with it. A failed or timed-out bit shows the message while a
    // change is pending, even without the awaited bit: JMDBUS_NOTIFY_FAILED alone shows it and
    // leaves the sheet busy.
    const Case cases[] = {
        {JMDBUS_NOTIFY_SAMPLE_RATE, true, false},
        {JMDBUS_NOTIFY_SAMPLE_RATE | JMDBUS_NOTIFY_FAILED, true, true},
        {JMDBUS_NOTIFY_SAMPLE_RATE | JMDBUS_NOTIFY_TIMED_OUT, true, true},
        {JMDBUS_NOTIFY_FAILED, false, true},
        {JMDBUS_NOTIFY_WORD_CLOCK_MASTER, false, false},
        {JMDBUS_NOTIFY_SAMPLE_RATE | JMDBUS_NOTIFY_CLOCK_SOURCE, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        client->answer = 0;
        ASSERT_EQ(sheet->SetSampleRate(96000), 0u);
        client->notify(c.flags, 96000);
        // The notification waits in the GUI thread's queue until events are processed.
        processEvents();
        EXPECT_EQ(!sheet->IsBusy(), c.ends);
        const auto texts = shown();
        EXPECT_EQ(texts,
                  c.failureShown ? std::vector<QString>{QStringLiteral("Failed to change driver setting.")} : std::vector<QString>{});
        // Two of the cases leave the sheet busy, and the next SetSampleRate() would then be
        // refused with 170.
        sheet->SetBusyState(false);
    }
    // Not busy: a failure notification shows nothing.
    client->notify(JMDBUS_NOTIFY_SAMPLE_RATE | JMDBUS_NOTIFY_FAILED);
    processEvents();
    EXPECT_TRUE(shown().empty());
}

TEST_F(Sheet, ABurstOfTwentyNotificationsReachesThePagesInOrder)
{
    // The tab widget takes ownership of the page when it is added, so the test does not delete it.
    auto* page = new RecordingPage;
    sheet->addTab(page, QStringLiteral("Recorder"));
    sheet->setCurrentWidget(page);
    // The callback is called from a second thread, so the records have to cross over to the GUI
    // thread.
    std::thread dispatcher([&] {
        for (std::uint32_t i = 0; i < 20; ++i) {
            // The array lives for one pass of the loop and is gone when the GUI thread handles the
            // record, so the ids must be copied during the callback.
            const std::uint64_t ids[3] = {0x100 + i, 0x200, 0x300};
            // The count runs from 0 to 4 although the array holds three ids, so a count of 4
            // checks that no more than three are read. The value i serves as a sequence number for
            // the order check.
            client->callback(client->context, JMDBUS_NOTIFY_CLOCK_SOURCE_STATUS, ids, i % 5, i, 7);
        }
    });
    // All twenty calls have returned, yet the GUI thread has not processed events, so nothing may
    // have reached the page.
    dispatcher.join();
    EXPECT_TRUE(page->seen.empty()) << "moved to the GUI thread";
    processEvents();
    ASSERT_EQ(page->seen.size(), 20u);
    for (std::uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(page->seen[i].value, i);
        EXPECT_EQ(page->seen[i].deviceIdCount, i % 5) << "as received";
        // Slots beyond the count are zero. For i = 5 the count is 0 and the first id is 0; for i =
        // 6 the count is 1 and the first id is 0x106. For i = 4 the count stays 4 while the third
        // id, 0x300, is the last one kept.
        EXPECT_EQ(page->seen[i].deviceIds[0], i % 5 ? 0x100 + i : 0u);
        EXPECT_EQ(page->seen[i].deviceIds[2], i % 5 >= 3 ? 0x300u : 0u) << "at most three copied";
        EXPECT_EQ(page->seen[i].reserved, 7u);
    }
}

TEST(AboutPage, TheTextWithAndWithoutTheInstallationKey)
{
    // Built before the key exists, so the version and the year are the built-in defaults.
    jmdcpl::QGeneralInfoPage missing;
    EXPECT_EQ(missing.objectName(), QStringLiteral("QGeneralInfoPage"));
    EXPECT_EQ(missing.windowTitle(), QStringLiteral("About"));
    auto* label = missing.findChild<QLabel*>(QStringLiteral("AboutLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_EQ(label->text(), QStringLiteral("Jemora Quellmark FW Driver V1.0.0\nCopyright (C) 2008 Jemora.\nAll rights reserved."));

    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\env", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const char16_t version[] = u"2.4.1";
    const char16_t year[] = u"2011";
    // Registry sizes are in bytes and include the terminating zero: sizeof gives 12 for the six
    // 16-bit units of "2.4.1".
    ASSERT_EQ(RegSetValueExW(key, u"version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"CopyrightYear", 0, REG_SZ, reinterpret_cast<const BYTE*>(year), sizeof year), ERROR_SUCCESS);
    // The text is built from the registry on each call, so the new values show without making a
    // new page.
    EXPECT_EQ(jmdcpl::BuildAboutText(),
              QStringLiteral("Jemora Quellmark FW Driver V2.4.1\nCopyright (C) 2011 Jemora.\nAll rights reserved."));
    // A value longer than its buffer is cut to it.
    const std::u16string longVersion(80, u'9');
    // 80 digits and the terminator make 81 units, or 162 bytes.
    ASSERT_EQ(
        RegSetValueExW(key, u"version", 0, REG_SZ, reinterpret_cast<const BYTE*>(longVersion.c_str()), DWORD((longVersion.size() + 1) * 2)),
        ERROR_SUCCESS);
    // No part of the long version is shown; the default stands in its place. Only the start of the
    // text is compared, which leaves the year out of this check.
    EXPECT_TRUE(jmdcpl::BuildAboutText().startsWith(QStringLiteral("Jemora Quellmark FW Driver V1.0.0"))) << "too long: the default";
    RegCloseKey(key);
    // The key is removed because the defaults checked at the top of this test depend on its
    // absence.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\JEMORA\\DOVodizu\\env"), ERROR_SUCCESS);
}

// ---- the tabs on the bed ----

struct Tabs : PanelBed {};

JMDBUS_DEVICE_ENTRY entry(ULONG64 id, ULONG model, const char* name, ULONG channel)
{
    return unitEntry(id, model, name, channel);
}

TEST_F(Tabs, FollowTheDriversUnits)
{
    // This unit is there before the panel opens, so its tab belongs to the first set; later units
    // arrive while the panel runs.
    addUnits({dsEntry()});
    openPanel();
    EXPECT_EQ(tabs(), (QStringList{"General", "HT470DS", "About"}));
    sheet()->setCurrentIndex(1);
    // A second unit and a synthesizer.
    addUnits({rEntry(), entry(0x0003DB00110000D1ull, 0x10000D, "TARVO", 7)});
    // Unit changes reach the sheet through notifications, so the test waits for the tab count
    // before it compares names.
    ASSERT_TRUE(settleGui([&] { return tabs().size() == 5; })) << tabs().join(',').toStdString();
    EXPECT_EQ(tabs(), (QStringList{"General", "HT470DS", "HT470R", "TARVO", "About"}));
    EXPECT_EQ(sheet()->currentIndex(), 1) << "the current tab stays current";
    EXPECT_NE(page<jmdcpl::QHT470Page>(2), nullptr);
    EXPECT_NE(page<jmdcpl::QTARVOPage>(3), nullptr);
    EXPECT_EQ(page<jmdcpl::QTARVOPage>(3)->GetPageKind(), jmdcpl::kPageSynthesizer);
    // The current unit unplugged: General becomes current.
    removeUnit(dsId());
    // The removed unit's tab was the current one, which leaves the sheet to choose a new current
    // tab.
    ASSERT_TRUE(settleGui([&] { return tabs().size() == 4; }));
    EXPECT_EQ(tabs(), (QStringList{"General", "HT470R", "TARVO", "About"}));
    EXPECT_EQ(sheet()->currentIndex(), 0);
    // A model without a page gets no tab; About stays current through the rebuilds.
    sheet()->setCurrentIndex(3);
    addUnits({entry(0x0003DB00100010AAull, 0x100010, "Other", 8)});
    zusystem::ZuSystemStatus s{};
    // A unit without a page does not change the tab count, so the wait is on the driver's status
    // instead: HT470R, TARVO and the new unit make three.
    ASSERT_TRUE(settleGui([&] { return sheet()->GetSystemStatus(&s) == 0 && s.unitCount == 3; }));
    (void)settleGui([] { return false; }, std::chrono::milliseconds(200));  // the notification is handled
    EXPECT_EQ(tabs(), (QStringList{"General", "HT470R", "TARVO", "About"}));
    removeUnit(0x0003DB00110000D1ull);
    ASSERT_TRUE(settleGui([&] { return tabs().size() == 3; }));
    EXPECT_EQ(tabs(), (QStringList{"General", "HT470R", "About"}));
    // About has moved from index 3 to index 2, so the page itself is compared and not its index.
    EXPECT_EQ(sheet()->currentWidget(), sheet()->AboutPage());
}

}  // namespace
