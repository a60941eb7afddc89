// The WDM audio routing dialog on a driver client whose answers the test chooses, and the
// port-pair naming rule: the pairs listed, the selections from the driver's routing, what OK
// sends (nothing without a change), notifications while it is open, refusals, a unit whose ports
// cannot be listed, and the dialog dismissed with the last unit.
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <jmdbus/jmdbus.h>
#include <portpair/portpair.h>

#include <memory>
#include <string>
#include <vector>

#include "cplapp.h"
#include "cplsheet.h"
#include "generalpage.h"
#include "qtwin/testing.h"
#include "routingdialog.h"
#include "scripted_client.h"

namespace {

using jmdcpl::QAudioRoutingDialog;
using jmdcpl::testing::EmptyAsync;
using jmdcpl::testing::ScriptedClient;
using qtwin::testing::advanceGui;
using qtwin::testing::ModalWatcher;
using qtwin::testing::processEvents;

// The cases pin the rule down: the text before a name's last word is its prefix. Only when both
// prefixes are equal and the last words are L then R, or both all digits, is the pair shortened.
// "Main Out 9" and "Main Out 10" share "Main Out", so they give "Main Out 9/10". "Analog R" with
// "Analog L" has the order reversed and keeps both full names, joined by " / ".
TEST(PortPair, TheNamingRule)
{
    struct Case {
        const char* left;
        const char* right;
        const char* pair;
    };
    const Case cases[] = {
        {"Analog L", "Analog R", "Analog L/R"},
        {"ADAT 1", "ADAT 2", "ADAT 1/2"},
        {"S/PDIF L", "Line 1", "S/PDIF L / Line 1"},
        {"Mic/Line 1", "Mic/Line 2", "Mic/Line 1/2"},
        {"Out L", "Out R", "Out L/R"},
        {"In1", "In2", "In1 / In2"},  // the same empty prefix, last words not all digits
        {"L", "R", "L/R"},            // empty prefixes are equal
        {"1", "2", "1/2"},
        {"Analog R", "Analog L", "Analog R / Analog L"},
        {"ADAT 1", "ADAT 2a", "ADAT 1 / ADAT 2a"},
        {"Main Out 9", "Main Out 10", "Main Out 9/10"},
        {"A 1", "B 2", "A 1 / B 2"},
        {"", "", "/"},  // empty last words count as all digits
    };
    for (const auto& c : cases) {
        // The shared function and the panel's wrapper, which returns a QString, must agree on each
        // case. The names in the table are plain ASCII, so the Latin-1 conversion below changes
        // nothing.
        EXPECT_EQ(portpair::FormatPortPair(c.left, c.right), c.pair) << c.left << " + " << c.right;
        EXPECT_EQ(jmdcpl::FormatPortPair(c.left, c.right), QString::fromLatin1(c.pair));
    }
    // A null name counts as an empty one: the prefixes are equal, but an empty word and "R" are
    // neither L/R nor both digits, so the long form results. In the check after it the literals
    // are split behind \xE9 because the following "e" is a hex digit and would be read as part of
    // the escape.
    EXPECT_EQ(portpair::FormatPortPair(nullptr, "R"), " / R");
    // 8-bit names in the machine's code page (1252).
    EXPECT_EQ(jmdcpl::FormatPortPair("Entr\xE9"
                                     "e L",
                                     "Entr\xE9"
                                     "e R"),
              QStringLiteral(u"Entr\u00E9e L/R"));
}

// The two ids differ only in their low 32 bits. In a routing this one becomes the words 0x11000001
// and 0x0003DB00, low word first.
constexpr std::uint64_t kRoutingDs = 0x0003DB0011000001ull;
constexpr std::uint64_t kRoutingR = 0x0003DB0011000002ull;

// Numbers start at 1 and stand as a separate last word, so neighbouring names can be shortened to
// a pair: names("In", 8) gives "In 1" to "In 8".
std::vector<std::string> names(const char* stem, int n)
{
    std::vector<std::string> v;
    for (int i = 1; i <= n; ++i) v.push_back(std::string(stem) + " " + std::to_string(i));
    return v;
}

// Each test changes the scripted client's state first and then opens the dialog, which reads it.
// The client and the transfer library are declared before the panel because the panel is given
// plain pointers to both.
struct Routing : ::testing::Test {
    std::unique_ptr<ScriptedClient> client = std::make_unique<ScriptedClient>();
    EmptyAsync vek;
    std::unique_ptr<jmdcpl::JemoraFWControlPanelDialog> panel;
    // Belongs to the panel. It stays null until attach() runs, which is how open() knows that a
    // panel still has to be made.
    jmdcpl::QCPSheet* sheet = nullptr;
    ModalWatcher watcher{QMessageBox::Ok};

    // The order of the units here fixes the combo indexes used in the tests: HT470DS is 0 and
    // HT470R is 1. Nothing is attached yet, so a test can still alter units, port names or routing
    // before the panel sees them.
    void SetUp() override
    {
        auto& s = client->status;
        s.sampleRate = 48000;
        s.wordClockMaster = kRoutingDs;
        s.unitCount = 2;
        s.units[0].deviceId = kRoutingDs;
        std::strcpy(s.units[0].unitName, "HT470DS");
        s.units[1].deviceId = kRoutingR;
        std::strcpy(s.units[1].unitName, "HT470R");
        client->inputs[kRoutingDs] = names("In", 8);
        client->outputs[kRoutingDs] = names("Out", 8);
        client->inputs[kRoutingR] = names("ADAT", 7);
        client->outputs[kRoutingR] = {"Analog L", "Analog R", "S/PDIF L", "S/PDIF R"};
        // Output: the DS's channels 2/3; input: the R's channels 4/5.
        setRouting(kRoutingDs, 2, kRoutingR, 4);
    }
    // The panel goes while the client and the transfer library it was attached to still exist.
    void TearDown() override { panel.reset(); }
    // Fills the eight words of a routing: output id low and high, output left and right channel,
    // then the same four for the input. Channels count from 0 and the right one is always left +
    // 1, so outLeft 2 means channels 2/3, listed as "Out 3/4" at index 1. This changes only what
    // the client will answer; an open dialog learns of it through a notification.
    void setRouting(std::uint64_t out, std::uint32_t outLeft, std::uint64_t in, std::uint32_t inLeft)
    {
        const std::uint32_t r[8] = {std::uint32_t(out), std::uint32_t(out >> 32), outLeft, outLeft + 1,
                                    std::uint32_t(in),  std::uint32_t(in >> 32),  inLeft,  inLeft + 1};
        std::memcpy(client->routing, r, sizeof r);
    }
    void attach()
    {
        panel = std::make_unique<jmdcpl::JemoraFWControlPanelDialog>();
        sheet = panel->Sheet();
        ASSERT_EQ(panel->AttachDriver(client.get(), &vek), 0);
        panel->show();
        processEvents();
    }
    // The panel is attached on first use and shared by later calls, while each call makes a new
    // dialog. The caller owns the dialog, and as a local of the test body it is destroyed before
    // TearDown() deletes the panel. It is not shown here; a test that needs visibility calls
    // show() itself.
    std::unique_ptr<QAudioRoutingDialog> open()
    {
        if (!sheet) attach();
        return std::make_unique<QAudioRoutingDialog>(sheet->GeneralPage(), sheet);
    }
    // Widgets are looked up by type and object name, so the strings in the tests must match the
    // names the dialog gives its widgets.
    static QComboBox* combo(QDialog* d, const char* name) { return d->findChild<QComboBox*>(QString::fromLatin1(name)); }
    static QPushButton* button(QDialog* d, const char* name) { return d->findChild<QPushButton*>(QString::fromLatin1(name)); }
    static QStringList items(QDialog* d, const char* name)
    {
        QStringList t;
        for (int i = 0; i < combo(d, name)->count(); ++i) t << combo(d, name)->itemText(i);
        return t;
    }
    // Collects the messages that appear during the next second of GUI time. Failure messages are
    // deferred, so looking at the watcher right after a click would be too early. Clearing first
    // keeps the messages of an earlier case out of the result.
    std::vector<QString> shown()
    {
        watcher.clear();
        advanceGui(std::chrono::milliseconds(1000));
        std::vector<QString> texts;
        for (const auto& r : watcher.records()) texts.push_back(r.text);
        return texts;
    }
};

TEST_F(Routing, TheDialogShowsTheDriversRoutingAndOkWithoutAChangeSendsNothing)
{
    auto d = open();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("WDM Audio Routing"));
    EXPECT_EQ(d->size(), QSize(333, 205));
    EXPECT_TRUE(button(d.get(), "OKButton")->isDefault());
    EXPECT_EQ(items(d.get(), "InputDeviceCombo"), (QStringList{"HT470DS", "HT470R"}));
    // The scripted routing takes its input from the HT470R, the second unit in the driver's
    // status.
    EXPECT_EQ(combo(d.get(), "InputDeviceCombo")->currentIndex(), 1);
    EXPECT_EQ(combo(d.get(), "OutputDeviceCombo")->currentIndex(), 0);
    // 7 channels give 3 pairs (the last channel has no partner); 8 give 4.
    EXPECT_EQ(items(d.get(), "InputPortsCombo"), (QStringList{"ADAT 1/2", "ADAT 3/4", "ADAT 5/6"}));
    EXPECT_EQ(items(d.get(), "OutputPortsCombo"), (QStringList{"Out 1/2", "Out 3/4", "Out 5/6", "Out 7/8"}));
    // The index is the left channel divided by two: input channel 4 gives 2, and output channel 2
    // gives 1.
    EXPECT_EQ(combo(d.get(), "InputPortsCombo")->currentIndex(), 2);
    EXPECT_EQ(combo(d.get(), "OutputPortsCombo")->currentIndex(), 1);
    EXPECT_TRUE(button(d.get(), "OKButton")->isEnabled());
    button(d.get(), "OKButton")->click();
    // The selections still equal the driver's routing, so OK closes the dialog as accepted without
    // a request.
    EXPECT_TRUE(client->routings.empty());
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

TEST_F(Routing, OkSendsTheChosenUnitsAndPairs)
{
    auto d = open();
    combo(d.get(), "OutputDeviceCombo")->setCurrentIndex(1);
    EXPECT_EQ(items(d.get(), "OutputPortsCombo"), (QStringList{"Analog L/R", "S/PDIF L/R"}));
    EXPECT_EQ(combo(d.get(), "OutputPortsCombo")->currentIndex(), 0) << "a new unit starts at its first pair";
    combo(d.get(), "OutputPortsCombo")->setCurrentIndex(1);
    combo(d.get(), "InputDeviceCombo")->setCurrentIndex(0);
    combo(d.get(), "InputPortsCombo")->setCurrentIndex(3);
    button(d.get(), "OKButton")->click();
    ASSERT_EQ(client->routings.size(), 1u);
    // Indexes turn back into channels: output pair 1 is channels 2 and 3, input pair 3 is channels
    // 6 and 7. The output half comes first, as in setRouting().
    EXPECT_EQ(client->routings[0], (std::vector<std::uint32_t>{std::uint32_t(kRoutingR), std::uint32_t(kRoutingR >> 32), 2, 3,
                                                               std::uint32_t(kRoutingDs), std::uint32_t(kRoutingDs >> 32), 6, 7}));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // A routing request is finished when the call returns, so no busy state may remain waiting for
    // a notification.
    EXPECT_FALSE(sheet->IsBusy());
    // Cancel sends nothing.
    auto again = open();
    combo(again.get(), "OutputDeviceCombo")->setCurrentIndex(1);
    button(again.get(), "CancelButton")->click();
    // The one recorded request is still that of the first dialog.
    EXPECT_EQ(client->routings.size(), 1u);
    EXPECT_EQ(again->result(), QDialog::Rejected);
}

TEST_F(Routing, ARefusedRoutingKeepsTheDialogOpenWithItsMessage)
{
    attach();
    struct Case {
        std::uint32_t code;
        const char* message;
    };
    // 170, which the sheet itself also returns while it is busy, has a message of its own; 31 gets
    // the general one.
    const Case cases[] = {{170, "Failed to change driver setting due to another processing."}, {31, "Failed to change driver setting."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto d = open();
        // The dialog must be on screen first, or the visibility check after the click would say
        // nothing about it staying open.
        d->show();
        // The driver's output pair is index 1, so index 3 is a real change and OK has something to
        // send.
        combo(d.get(), "OutputPortsCombo")->setCurrentIndex(3);
        client->answer = c.code;
        button(d.get(), "OKButton")->click();
        EXPECT_TRUE(d->isVisible()) << "the dialog stays open";
        EXPECT_EQ(shown(), std::vector<QString>{QString::fromLatin1(c.message)});
    }
    // The client records a request even when it refuses it: one for each case.
    EXPECT_EQ(client->routings.size(), 2u);
}

TEST_F(Routing, OkIsDisabledWhileASideHasNoUnit)
{
    // Only the output side is unknown; the input unit is connected. One side without a unit is
    // enough to disable OK.
    setRouting(0x0003DB00110000FFull, 0, kRoutingR, 0);  // the output names a unit that is not connected
    auto d = open();
    EXPECT_EQ(combo(d.get(), "OutputDeviceCombo")->currentIndex(), -1);
    EXPECT_EQ(combo(d.get(), "OutputPortsCombo")->count(), 0);
    EXPECT_FALSE(button(d.get(), "OKButton")->isEnabled());
    button(d.get(), "OKButton")->click();  // a click that still arrives sends nothing
    EXPECT_TRUE(client->routings.empty());
    // Picking a connected unit lists its pairs and selects one, which completes the output side
    // again.
    combo(d.get(), "OutputDeviceCombo")->setCurrentIndex(0);
    EXPECT_TRUE(button(d.get(), "OKButton")->isEnabled());
}

TEST_F(Routing, AUnitWhosePortsCannotBeListedCannotBeChosen)
{
    // The HT470R stays in the unit list, so it can still be picked, but asking for its output
    // names now fails. Its inputs are untouched, so the dialog opens normally with the HT470R as
    // input.
    client->outputs.erase(kRoutingR);
    auto d = open();
    combo(d.get(), "OutputDeviceCombo")->setCurrentIndex(1);
    EXPECT_EQ(combo(d.get(), "OutputDeviceCombo")->currentIndex(), 0) << "the device combo goes back";
    // The dialog's own idea of the current unit must go back together with the combo, since the
    // two could otherwise disagree about what OK sends.
    EXPECT_EQ(d->CurrentOutputUnit(), 0u);
    EXPECT_EQ(items(d.get(), "OutputPortsCombo").size(), 4) << "the kept unit's pairs are listed";
    EXPECT_TRUE(button(d.get(), "OKButton")->isEnabled());
}

TEST_F(Routing, WhichNotificationsRefreshTheDialog)
{
    auto d = open();
    struct Case {
        std::uint32_t flags;
        bool refreshes;
    };
    const Case cases[] = {{JMDBUS_NOTIFY_DEVICES, true},         {JMDBUS_NOTIFY_SAMPLE_RATE, true},
                          {JMDBUS_NOTIFY_DIGITAL_IO_MODE, true}, {JMDBUS_NOTIFY_STREAM_NAMES, true},
                          {JMDBUS_NOTIFY_WDM_ROUTING, true},     {JMDBUS_NOTIFY_STREAM_CHANNELS, true},
                          {JMDBUS_NOTIFY_BUFFER_SIZE, false},    {JMDBUS_NOTIFY_CLOCK_SOURCE, false},
                          {JMDBUS_NOTIFY_DEVICE_NAME, false},    {JMDBUS_NOTIFY_WORD_CLOCK_MASTER, false}};
    int pair = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // The driver's output pair moves on by one for each case and wraps after index 3; the left
        // channel is twice the index, so pair 3 starts at channel 6. The combo follows for flags
        // that refresh and otherwise keeps its former index.
        pair = (pair + 1) % 4;
        setRouting(kRoutingDs, 2 * std::uint32_t(pair), kRoutingR, 0);
        const int before = combo(d.get(), "OutputPortsCombo")->currentIndex();
        // Flags that do not concern the dialog also return 0; only a failed read gives an error.
        EXPECT_EQ(d->RefreshOnNotification(c.flags), 0);
        EXPECT_EQ(combo(d.get(), "OutputPortsCombo")->currentIndex(), c.refreshes ? pair : before);
    }
    // A failed read leaves the combos as they were.
    client->routingError = 31;
    // Both units are swapped, so a refresh that went on despite the error would move the output
    // device to index 1.
    setRouting(kRoutingR, 0, kRoutingDs, 0);
    // The error code of the failed read is handed back unchanged.
    EXPECT_EQ(d->RefreshOnNotification(JMDBUS_NOTIFY_WDM_ROUTING), 31);
    EXPECT_EQ(combo(d.get(), "OutputDeviceCombo")->currentIndex(), 0);
}

// Through the General page: the dialog runs modally, a routing notification while it is open
// replaces its selections with the driver's routing, and the last unit removed dismisses and
// deletes it.
TEST_F(Routing, TheGeneralPageRunsTheDialogAndPassesTheNotificationsOn)
{
    attach();
    auto* page = sheet->GeneralPage();
    auto* routingButton = page->findChild<QPushButton*>(QStringLiteral("AudioRoutingButton"));
    int seen = 0;
    // Runs while the modal dialog is open, before the watcher answers it. The cast lets any other
    // dialog pass untouched.
    watcher.setBeforeAnswer([&](QDialog* d) {
        auto* dialog = qobject_cast<QAudioRoutingDialog*>(d);
        if (!dialog) return;
        ++seen;
        // A choice not yet confirmed, differing from the driver's pair 1, which the refresh must
        // overwrite.
        combo(d, "OutputPortsCombo")->setCurrentIndex(0);
        setRouting(kRoutingR, 2, kRoutingDs, 6);
        client->notify(JMDBUS_NOTIFY_WDM_ROUTING);
        // Notifications are handled from the GUI thread's event queue, so the combos change only
        // once events are processed.
        processEvents();
        EXPECT_EQ(combo(d, "OutputDeviceCombo")->currentIndex(), 1);
        EXPECT_EQ(combo(d, "OutputPortsCombo")->currentIndex(), 1);
        EXPECT_EQ(combo(d, "InputDeviceCombo")->currentIndex(), 0);
        EXPECT_EQ(combo(d, "InputPortsCombo")->currentIndex(), 3);
    });
    // The click returns after the modal dialog has ended, so the count below is already final.
    routingButton->click();
    EXPECT_EQ(seen, 1);
    ASSERT_NE(page->RoutingDialog(), nullptr) << "the page keeps the dialog it opened last";
    EXPECT_FALSE(page->RoutingDialog()->isVisible());

    // A QPointer becomes null when its object is deleted, which lets the test check the deletion
    // without touching a dead dialog.
    QPointer<QAudioRoutingDialog> second;
    watcher.setBeforeAnswer([&](QDialog* d) {
        second = qobject_cast<QAudioRoutingDialog*>(d);
        if (!second) return;
        // The status must be empty before the notification goes out, because the panel reads the
        // units anew when it handles it.
        client->status.unitCount = 0;
        client->notify(JMDBUS_NOTIFY_DEVICES);
        processEvents();
    });
    routingButton->click();
    EXPECT_TRUE(second.isNull()) << "dismissed and deleted";
    EXPECT_EQ(page->RoutingDialog(), nullptr);
    EXPECT_TRUE(client->routings.empty());
}

}  // namespace
