// The effect window with the fake effect-editor plug-ins: its size around the editor, placement,
// the channel list, the channel-strip slot and form, the reactions to the unit's routing and to
// the driver's notifications, the plug-in search, and presets through the window.
#include <QApplication>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include "effect_fixture.h"
#include "mixer/presets.h"
#include "toolkit/combobox.h"

namespace {

using namespace mixer::testing;
using qtwin::testing::ModalWatcher;

using Entries = std::vector<std::pair<QString, int>>;

// Parameter ids, passed as the first argument of set(id, channel, value) to put the fake unit into
// a routing. The kSys ids and kFxRevType are set at channel 0, kChPairOnf and kCompEqPatch at the
// input's channel. kPatchEqMeter is not set here: the tests look for the window's own write to it.
constexpr int kChPairOnf = 0;
constexpr int kCompEqPatch = 3;
constexpr int kFxRevType = 129;
constexpr int kPatchEqMeter = 195;
constexpr int kSysDioPatchMode = 200;
constexpr int kSysCompEqPatchMode = 201;
constexpr int kSysExtFxMode = 202;

// The size and the editor's position are fixed numbers for both kinds of window. The strip's
// editor sits at x 8 and the reverb's at x 50, both at y 32 below the title bar, so a change of
// the frame shows up in the size and the position together.
TEST_F(EffectWindowTest, WindowSizeAroundTheEditor)
{
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 0);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editorLabel(), "CHANNEL STRIP A");
    EXPECT_EQ(w->size(), QSize(576, 363));
    EXPECT_EQ(editor()->pos(), QPoint(8, 32));
    EXPECT_EQ(editor()->parentWidget(), w);
    EXPECT_EQ(w->windowTitle(), "Velora Morphing Ch.Strip");
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(editorCalls().contains("setParmBank"));

    set(kFxRevType, 0, 1);
    w = open(EffectWindow::kReverb, 0);
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editorLabel(), "ROOM");
    EXPECT_EQ(w->size(), QSize(413, 214));
    EXPECT_EQ(editor()->pos(), QPoint(50, 32));
    EXPECT_EQ(w->windowTitle(), "ORB-Z");
    // The reverb window has no channel to pick, so its list is disabled and its editor is put on
    // channel 0.
    EXPECT_FALSE(w->channelCombo()->isEnabled());
    EXPECT_EQ(editorCalls().last(), "setChannel(0)");
}

TEST_F(EffectWindowTest, PlacementFirstTimeSavedAndOffScreen)
{
    const QRect anchor(10, 20, 600, 100);
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 0, anchor);
    // y is the anchor's top plus its height: 20 + 100 = 120.
    EXPECT_EQ(w->pos(), QPoint(10, 120));  // under the anchor's left edge
    w->move(40, 50);
    w = open(EffectWindow::kChannelStrip, 0, anchor);  // the first went and kept its place
    EXPECT_EQ(w->pos(), QPoint(40, 50));

    w = open(EffectWindow::kReverb, 0, anchor);
    // QRect::right() is left + width - 1, here 10 + 600 - 1 = 609. The window is 413 wide, so with
    // x at 609 - 412 = 197 its last column is 197 + 412 = 609, flush with the anchor's.
    EXPECT_EQ(w->pos(), QPoint(10 + 599 - 412, 120));  // 412 left of the anchor's right edge

    // A saved place on no screen: the window stays where the window system put it.
    MySettings settings;
    (void)settings.setValue(QStringLiteral("FX/ORBZ/x"), 5000);
    (void)settings.setValue(QStringLiteral("FX/ORBZ/y"), 5000);
    delete window.data();
    w = open(EffectWindow::kReverb, 0, anchor);
    // Only the rejected place is ruled out. Where the window really lands is up to the window
    // system, so no exact position can be expected.
    EXPECT_NE(w->pos(), QPoint(5000, 5000));
    // One that would stick out at the bottom neither.
    delete window.data();
    (void)settings.setValue(QStringLiteral("FX/ORBZ/x"), 100);
    (void)settings.setValue(QStringLiteral("FX/ORBZ/y"), 590);
    w = open(EffectWindow::kReverb, 0, anchor);
    // The reverb window is 214 high, so at y 590 its lower edge would come to 804.
    EXPECT_NE(w->pos(), QPoint(100, 590));
}

// A place or a working folder stored as the other type (a text for a number, a number for a text)
// or a relative folder reads as absent: without x the window opens where it opens the first time,
// and the working folder is the documents folder.
TEST_F(EffectWindowTest, APlaceOrAFolderOfAnotherTypeReadsAsAbsent)
{
    const QRect anchor(10, 20, 600, 100);
    MySettings settings;
    // An invalid QVariant stands for a key that is not written. The text "40" could be converted
    // to a number but still has to read as absent: the stored type decides, not whether the value
    // converts. The second row shows that x alone decides between a saved and a first-time place,
    // giving (40, 0).
    const struct {
        QVariant x, y, folder;
        QPoint place;
    } cases[] = {
        {QStringLiteral("40"), 50, QVariant(), QPoint(10, 120)},  // no x: the first time's place, under the anchor
        {40, QStringLiteral("50"), QVariant(), QPoint(40, 0)},    // no y: 0, as when it is missing
        {QStringLiteral("abc"), QStringLiteral("abc"), 7, QPoint(10, 120)},
        {QVariant(), QVariant(), QStringLiteral("relative/folder"), QPoint(10, 120)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x.toString().toStdString() + ", " + c.y.toString().toStdString() + ", " + c.folder.toString().toStdString());
        // A window keeps its place when it goes, so the previous round leaves values under FX. The
        // whole group is removed to make sure that a key the row leaves out is really absent.
        settings.remove(QStringLiteral("FX"));
        if (c.x.isValid()) {
            ASSERT_TRUE(settings.setValue(QStringLiteral("FX/ChStrip/x"), c.x));
        }
        if (c.y.isValid()) {
            ASSERT_TRUE(settings.setValue(QStringLiteral("FX/ChStrip/y"), c.y));
        }
        if (c.folder.isValid()) {
            ASSERT_TRUE(settings.setValue(QStringLiteral("FX/ChStrip/WorkingFolder"), c.folder));
        }
        ScriptedWindow* w = open(EffectWindow::kChannelStrip, 0, anchor);
        EXPECT_EQ(w->pos(), c.place);
        EXPECT_EQ(w->workingFolder(), documentsFolderPath());
        // The window has to be gone before the next round writes its keys. If it went later, while
        // the next window opens, the place it keeps could replace the values under test.
        delete window.data();
    }
    settings.remove(QStringLiteral("FX"));
}

// One routing and the list expected from it. Each entry pairs the text with the channel it stands
// for, which for a pair is the left channel. An empty selected text means that no entry is
// selected.
struct ListCase {
    const char* what;
    std::vector<std::tuple<int, int, int>> memory;  // (id, channel, value)
    int channel;
    Entries entries;
    const char* selected;
};

TEST_F(EffectWindowTest, ChannelLists)
{
    // Channels 0 to 7 are the mic inputs and 8 to 19 the digital ones. Switching the strip on for
    // the whole group means that an input absent from a row's list was left out by the mode or by
    // an override in that row.
    std::vector<std::tuple<int, int, int>> micsOn, adatsOn;
    for (int c = 0; c < 8; ++c) micsOn.emplace_back(kCompEqPatch, c, 1);
    for (int c = 8; c < 20; ++c) adatsOn.emplace_back(kCompEqPatch, c, 1);
    // The extra triples go behind the base, and set() is called in that order, so a later value
    // replaces an earlier one. {kCompEqPatch, 1, 0} thus takes MIC 2 out again after micsOn
    // switched it on. The base is taken by value, which leaves micsOn and adatsOn unchanged for
    // the other rows.
    const auto with = [](std::vector<std::tuple<int, int, int>> base, std::vector<std::tuple<int, int, int>> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    // The digital rows have the strips on for channels 8 to 19, yet modes 1, 2 and 3 list fewer
    // ADAT inputs: six, four and none. The external-effect rows set no strip switch and no pair
    // value; there kSysExtFxMode alone decides how many entries there are and whether they are
    // pairs. Where the opened channel is a right one, as 3 in the first row, the entry of its left
    // channel 2 is selected.
    const ListCase cases[] = {
        {"mic inputs, 3 and 4 paired",
         with(micsOn, {{kChPairOnf, 2, 1}, {kChPairOnf, 3, 1}}),
         3,
         {{"MIC 1", 0}, {"MIC 2", 1}, {"MIC 3 + MIC 4", 2}, {"MIC 5", 4}, {"MIC 6", 5}, {"MIC 7", 6}, {"MIC 8", 7}},
         "MIC 3 + MIC 4"},
        {"mic inputs, the strip off on 2",
         with(micsOn, {{kCompEqPatch, 1, 0}}),
         0,
         {{"MIC 1", 0}, {"MIC 3", 2}, {"MIC 4", 3}, {"MIC 5", 4}, {"MIC 6", 5}, {"MIC 7", 6}, {"MIC 8", 7}},
         "MIC 1"},
        {"digital inputs, mode 0",
         with(adatsOn, {{kSysCompEqPatchMode, 0, 1}, {kChPairOnf, 8, 1}, {kChPairOnf, 9, 1}}),
         12,
         {{"ADAT 1 + ADAT 2", 8}, {"ADAT 3", 10}, {"ADAT 4", 11}, {"ADAT 5", 12}, {"ADAT 6", 13}, {"ADAT 7", 14}, {"ADAT 8", 15}},
         "ADAT 5"},
        {"digital inputs, mode 1, coaxial pair split",
         with(adatsOn, {{kSysCompEqPatchMode, 0, 1}, {kSysDioPatchMode, 0, 1}, {kChPairOnf, 16, 0}, {kChPairOnf, 17, 0}}),
         17,
         {{"ADAT 1", 8}, {"ADAT 2", 9}, {"ADAT 3", 10}, {"ADAT 4", 11}, {"ADAT 5", 12}, {"ADAT 6", 13}, {"Ch 17", 16}, {"Ch 18", 17}},
         "Ch 18"},
        {"digital inputs, mode 2, coaxial pair",
         with(adatsOn, {{kSysCompEqPatchMode, 0, 1}, {kSysDioPatchMode, 0, 2}, {kChPairOnf, 16, 1}, {kChPairOnf, 17, 1}}),
         17,
         {{"ADAT 1", 8}, {"ADAT 2", 9}, {"ADAT 3", 10}, {"ADAT 4", 11}, {"S/PDIF(coax)", 16}},
         "S/PDIF(coax)"},
        {"digital inputs, mode 3",
         with(adatsOn, {{kSysCompEqPatchMode, 0, 1}, {kSysDioPatchMode, 0, 3}, {kChPairOnf, 16, 1}, {kChPairOnf, 18, 1}}),
         18,
         {{"S/PDIF(coax)", 16}, {"S/PDIF(opt)", 18}},
         "S/PDIF(opt)"},
        {"external effects 4 x Stereo",
         {{kSysDioPatchMode, 0, 4}, {kSysExtFxMode, 0, 1}},
         26,
         {{"Ch 1 + Ch 2", 24}, {"Ch 3 + Ch 4", 26}, {"Ch 5 + Ch 6", 28}, {"Ch 7 + Ch 8", 30}},
         "Ch 3 + Ch 4"},
        {"external effects 8 x Mono",
         {{kSysDioPatchMode, 0, 4}, {kSysExtFxMode, 0, 0}},
         31,
         {{"Ch 1", 24}, {"Ch 2", 25}, {"Ch 3", 26}, {"Ch 4", 27}, {"Ch 5", 28}, {"Ch 6", 29}, {"Ch 7", 30}, {"Ch 8", 31}},
         "Ch 8"},
        {"external effects 6 x Mono + ORB-Z",
         {{kSysDioPatchMode, 0, 4}, {kSysExtFxMode, 0, 2}},
         24,
         {{"Ch 1", 24}, {"Ch 2", 25}, {"Ch 3", 26}, {"Ch 4", 27}, {"Ch 5", 28}, {"Ch 6", 29}},
         "Ch 1"},
        {"external effects 3 x Stereo + ORB-Z",
         {{kSysDioPatchMode, 0, 4}, {kSysExtFxMode, 0, 3}},
         28,
         {{"Ch 1 + Ch 2", 24}, {"Ch 3 + Ch 4", 26}, {"Ch 5 + Ch 6", 28}},
         "Ch 5 + Ch 6"},
        {"no strip on any input", {}, 0, {}, ""},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from fresh memory, because a pair or a mode left over from the row
        // before would change the list.
        freshMemory();
        for (const auto& [id, ch, value] : c.memory) set(id, ch, value);
        open(EffectWindow::kChannelStrip, c.channel);
        EXPECT_EQ(channelList(), c.entries);
        EXPECT_EQ(selectedChannelText(), c.selected);
        // Opening on a channel that is not listed does not report it as closed. The last row
        // checks this with an empty list; a channel that drops out at a later rebuild is covered
        // by ARebuildEmitsClosedWhenTheChannelWent.
        EXPECT_TRUE(log->closed.empty());
    }
}

// The meter and the slot are kept apart because they differ for the right channel of a pair: the
// meter follows the window's own channel, the editor the pair's left slot.
struct SlotCase {
    const char* what;
    std::vector<std::tuple<int, int, int>> memory;
    int channel;
    int meter;  // the strip whose meters the unit reports
    int slot;   // the slot the editor edits (a pair's left one)
    int stereo;
};

TEST_F(EffectWindowTest, ChannelStripSlotMeterAndForm)
{
    // The slot is counted within the group the mode routes to the strips. ADAT 6 is channel 13,
    // and 13 - 8 = 5. In mode 1 the coaxial input comes after six ADAT inputs and gets 6, in mode
    // 2 after four and gets 4. External effect 29 is 29 - 24 = 5 for the meter, but its pair
    // starts at 28, so the editor gets 4. The coaxial row with no pair value expects the stereo
    // form, the one that stores 0 the mono form.
    const SlotCase cases[] = {
        {"mic 4", {}, 3, 3, 3, 0},
        {"mic 3 and 4 paired, right channel", {{kChPairOnf, 3, 1}}, 3, 3, 2, 1},
        {"adat 6", {{kSysCompEqPatchMode, 0, 1}}, 13, 5, 5, 0},
        {"coaxial in mode 1 (an S/PDIF pair unless split)", {{kSysDioPatchMode, 0, 1}}, 16, 6, 6, 1},
        {"coaxial split in mode 2", {{kSysDioPatchMode, 0, 2}, {kChPairOnf, 16, 0}}, 16, 4, 4, 0},
        {"optical in mode 3", {{kSysDioPatchMode, 0, 3}}, 18, 0, 0, 1},
        {"optical right channel split in mode 3", {{kSysDioPatchMode, 0, 3}, {kChPairOnf, 19, 0}}, 19, 3, 3, 0},
        {"coaxial pair in mode 3", {{kSysDioPatchMode, 0, 3}, {kChPairOnf, 16, 1}}, 16, 2, 2, 1},
        {"external effect 27 in 8 x Mono", {{kSysDioPatchMode, 0, 4}}, 27, 3, 3, 0},
        {"external effect 26 in 4 x Stereo", {{kSysDioPatchMode, 0, 4}, {kSysExtFxMode, 0, 1}}, 26, 2, 2, 1},
        {"external effect 29 in 3 x Stereo + ORB-Z", {{kSysDioPatchMode, 0, 4}, {kSysExtFxMode, 0, 3}}, 29, 5, 4, 1},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.what);
        freshMemory();
        for (const auto& [id, ch, value] : c.memory) set(id, ch, value);
        // Cleared after the routing is set up, so that writes() holds what opening the window
        // causes.
        memory().bank.clearLogs();
        open(EffectWindow::kChannelStrip, c.channel);
        const auto writes = memory().writes();
        // back() on an empty vector is undefined, so an empty log has to stop the test here. The
        // size check on the calls guards the index below in the same way.
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back(), std::make_tuple(kPatchEqMeter, 0, c.meter));
        const QStringList calls = editorCalls();
        ASSERT_GE(calls.size(), 2);
        // The order matters as well as the values: the editor is told its form before its slot,
        // and these two are the last calls of the opening.
        EXPECT_EQ(calls[calls.size() - 2], QStringLiteral("setStereoMode(%1)").arg(c.stereo));
        EXPECT_EQ(calls.last(), QStringLiteral("setChannel(%1)").arg(c.slot));
    }
}

TEST_F(EffectWindowTest, ReverbTypeChangesSwitchTheEditor)
{
    ScriptedWindow* w = open(EffectWindow::kReverb, 0);
    EXPECT_EQ(editorLabel(), "HALL");
    // Kept to prove by its address that switching back shows the same editor object and not a
    // newly loaded one.
    QWidget* hall = editor();
    set(kFxRevType, 0, 1);
    EXPECT_EQ(editorLabel(), "ROOM");
    EXPECT_FALSE(hall->isVisible());
    // Editors are loaded when their type is first needed and then kept: one record for the hall, a
    // second for the room.
    ASSERT_EQ(w->records().size(), 2);
    set(kFxRevType, 0, 0);  // back to the loaded hall editor, nothing loaded again
    EXPECT_EQ(editor(), hall);
    EXPECT_TRUE(hall->isVisible());
    EXPECT_EQ(w->records().size(), 2);
    set(kFxRevType, 0, 2);  // no plate editor in the folder: the hall editor stays current, hidden
    EXPECT_EQ(editor(), hall);
    EXPECT_FALSE(hall->isVisible());
    // Hiding the editor does not shrink the frame; the window stays open at its last size, ready
    // for the next type change.
    EXPECT_EQ(w->size(), QSize(413, 214));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(log->closed.empty());
}

TEST_F(EffectWindowTest, RoutingChangesRebuildOrClose)
{
    for (int c = 0; c < 8; ++c) set(kCompEqPatch, c, 1);
    set(kChPairOnf, 2, 1);
    set(kChPairOnf, 3, 1);
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 3);
    EXPECT_EQ(selectedChannelText(), "MIC 3 + MIC 4");
    // The pair split: rebuilt, the window's channel still listed.
    set(kChPairOnf, 2, 0);
    set(kChPairOnf, 3, 0);
    // The window still belongs to channel 3, though the list showed it under the pair's left
    // channel 2. After the split that channel has an entry of its own again.
    EXPECT_EQ(selectedChannelText(), "MIC 4");
    EXPECT_TRUE(log->closed.empty());
    // The strip taken off the window's channel: rebuilt without a word.
    set(kCompEqPatch, 3, 0);
    // Eight mic inputs without the one whose strip went off. The window stays on channel 3, which
    // now has no entry to select, and comes back to it when the strip is switched on again below.
    EXPECT_EQ(channelList().size(), 7u);
    EXPECT_EQ(selectedChannelText(), "");
    EXPECT_TRUE(log->closed.empty());
    EXPECT_TRUE(w->isVisible());
    // A mode change closes the window (hidden, closed for its channel).
    set(kCompEqPatch, 3, 1);
    EXPECT_EQ(selectedChannelText(), "MIC 4");
    for (int id : {kSysDioPatchMode, kSysCompEqPatchMode, kSysExtFxMode}) {
        SCOPED_TRACE(id);
        // The round before left the window hidden, and putting its id back to 0 was a mode change
        // too. The window is therefore shown again and the log emptied before the next id is
        // tried.
        w->show();
        log->closed.clear();
        set(id, 0, 1);
        EXPECT_FALSE(w->isVisible());
        EXPECT_EQ(log->closed, (std::vector<std::pair<int, int>>{{3, 1}}));
        set(id, 0, 0);
    }
}

// Unlike mic 4 in the test before, whose strip can go off without a signal, a channel found
// missing at a rebuild caused by something else is reported as closed. Both causes are tried: a
// driver notification and a pair change on other inputs.
TEST_F(EffectWindowTest, ARebuildEmitsClosedWhenTheChannelWent)
{
    // Channel 17 in digital I/O mode 1; its strip switch is not watched, so the window learns of
    // it at the next rebuild.
    set(kSysCompEqPatchMode, 0, 1);
    set(kSysDioPatchMode, 0, 1);
    set(kChPairOnf, 16, 0);
    set(kChPairOnf, 17, 0);
    set(kCompEqPatch, 16, 1);
    set(kCompEqPatch, 17, 1);
    open(EffectWindow::kChannelStrip, 17);
    EXPECT_EQ(selectedChannelText(), "Ch 18");
    set(kCompEqPatch, 17, 0);
    // Makes sure that the new value has reached the memory. Without this the empty log below could
    // just mean that nothing had changed.
    ASSERT_EQ(memory().stored(kCompEqPatch, 17), 0);
    EXPECT_TRUE(log->closed.empty());
    system.notify(0x02, {}, 44100, 0);  // a sample-rate change rebuilds
    EXPECT_EQ(log->closed, (std::vector<std::pair<int, int>>{{17, 1}}));

    // And a pair change.
    set(kCompEqPatch, 17, 1);
    // The strip is on again, so the new window starts with channel 17 listed. The switch then goes
    // off unnoticed, and the pair change on channel 8 brings the rebuild that finds it gone.
    open(EffectWindow::kChannelStrip, 17);
    set(kCompEqPatch, 17, 0);
    log->closed.clear();
    set(kChPairOnf, 8, 1);
    EXPECT_EQ(log->closed, (std::vector<std::pair<int, int>>{{17, 1}}));
}

// The notification only makes the window look at the driver list; whether the unit is still in it
// decides. The same notification is therefore sent twice, once with the unit listed and once
// without.
TEST_F(EffectWindowTest, TheUnitLeavingTheDriverListClosesTheWindow)
{
    ScriptedWindow* w = open(EffectWindow::kReverb, 7);
    system.notify(0x01, {}, 0, 0);
    EXPECT_TRUE(w->isVisible());  // still listed
    listUnit(false);
    system.notify(0x01, {}, 0, 0);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(log->closed, (std::vector<std::pair<int, int>>{{7, 1}}));  // the channel it was opened for
}

TEST_F(EffectWindowTest, CloseButtonNamesBothChannelsOfAPair)
{
    for (int c = 0; c < 8; ++c) set(kCompEqPatch, c, 1);
    set(kChPairOnf, 2, 1);
    set(kChPairOnf, 3, 1);
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 3);
    // The click is sent to the window itself, at the centre of its first control, so the window's
    // own hit testing is part of what is checked.
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->controls().at(0)->rect().center());
    processEvents();
    EXPECT_FALSE(w->isVisible());
    // The window's own channel comes first and its partner second, so opening on the right channel
    // 3 gives 3 and then 2.
    EXPECT_EQ(log->closed, (std::vector<std::pair<int, int>>{{3, 1}, {2, 1}}));
    // The owner's answer: block the signals and close, which deletes the window.
    log->closed.clear();
    // Without blocked signals, close() could emit closed again and the owner would be called back
    // while it is already dropping the window.
    w->blockSignals(true);
    w->close();
    processEvents();
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(log->closed.empty());
    EXPECT_EQ(memory().bank.totalRegistrations(), 0);
    EXPECT_TRUE(system.observers.empty());
}

TEST_F(EffectWindowTest, PickingAChannelRebindsAndTellsTheOwner)
{
    for (int c = 0; c < 8; ++c) set(kCompEqPatch, c, 1);
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 0);
    // Opening writes the meter slot too. With the logs cleared, the write found at the end must
    // come from the pick.
    memory().bank.clearLogs();
    // With all eight strips on and no pair, the position in the list and the channel number are
    // both 5, so this call does not tell the two apart.
    w->selected_chCombo(5);
    EXPECT_EQ(w->channel(), 5);
    EXPECT_EQ(log->changed, std::vector<int>{5});
    EXPECT_EQ(selectedChannelText(), "MIC 6");
    EXPECT_EQ(editorCalls().last(), "setChannel(5)");
    EXPECT_TRUE(memory().wrote(kPatchEqMeter, 0));
}

TEST_F(EffectWindowTest, RegistrationsWhileOpenAndNoneAfter)
{
    open(EffectWindow::kChannelStrip, 0);
    // 37 in all for a strip window, against 3 for the external reverb window below. A parameter
    // added to or taken from those the window watches changes these sums.
    EXPECT_EQ(memory().bank.totalRegistrations(), 16 * 2 + 2 + 1 + 2);
    EXPECT_EQ(memory().bank.registrations(kCompEqPatch, 18), 1);
    EXPECT_EQ(system.observers.size(), 1u);
    const ULONG refs = memory().bank.refCount();
    delete window.data();
    EXPECT_EQ(memory().bank.totalRegistrations(), 0);
    // The open window holds one reference to the bank, and deleting it must give back exactly that
    // one.
    EXPECT_EQ(memory().bank.refCount(), refs - 1);
    EXPECT_TRUE(system.observers.empty());

    open(EffectWindow::kExternalReverb, 24);
    EXPECT_EQ(memory().bank.totalRegistrations(), 3);
    delete window.data();
    EXPECT_EQ(memory().bank.totalRegistrations(), 0);
}

TEST_F(EffectWindowTest, WithoutBankNothingIsReadOrLoaded)
{
    // The last argument opens the window without a bank. It still appears, but loads no plug-in
    // and registers for nothing, so code that uses the effect has to cope with there being none.
    ScriptedWindow* w = open(EffectWindow::kReverb, 0, QRect(10, 20, 600, 100), false);
    EXPECT_TRUE(w->records().isEmpty());
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(memory().bank.totalRegistrations(), 0);
    EXPECT_TRUE(w->isVisible());
    w->fileSave();  // no effect: nothing asked
    EXPECT_TRUE(w->dialogFolders.isEmpty());
}

TEST_F(EffectWindowTest, TwoPluginsOfOneTypeTheLastByNameIsShown)
{
    // The file names are chosen so that the two orders disagree. By character code the capital B
    // comes before the small a, and a_strip would be last; ignoring case B_strip is last and wins.
    EffectWindow::setApplicationFolder(fxFolder(
        {{QStringLiteral("fake_strip"), QStringLiteral("a_strip.so")}, {QStringLiteral("fake_strip_b"), QStringLiteral("B_strip.so")}}));
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 0);
    // Both plug-ins are loaded and kept as records in name order; being last only decides which
    // one is shown.
    ASSERT_EQ(w->records().size(), 2);
    EXPECT_EQ(editorLabel(), "CHANNEL STRIP B");  // "B_strip" sorts after "a_strip" ignoring case
    EXPECT_EQ(w->records().first()->editor->property("label").toString(), "CHANNEL STRIP A");
}

TEST_F(EffectWindowTest, ExternalEffectReverbFallsBackToTheMasterReverbEditor)
{
    set(kFxRevType, 0, 1);
    open(EffectWindow::kExternalReverb, 24);
    EXPECT_EQ(editorLabel(), "ROOM");  // no editor of type 7: the room editor, type 3
    EffectWindow::setApplicationFolder(fxFolder({{QStringLiteral("fake_room"), QStringLiteral("fake_room.so")},
                                                 {QStringLiteral("fake_room_ext"), QStringLiteral("fake_room_ext.so")}}));
    ScriptedWindow* w = open(EffectWindow::kExternalReverb, 24);
    EXPECT_EQ(editorLabel(), "ROOM EXT FX");
    // The external effect's own editor was found, so the room editor in the same folder was not
    // loaded beside it.
    EXPECT_EQ(w->records().size(), 1);
    // The master section's reverb window never takes the external effect's editor.
    open(EffectWindow::kReverb, 0);
    EXPECT_EQ(editorLabel(), "ROOM");
}

TEST_F(EffectWindowTest, Pictures)
{
    for (int c = 0; c < 8; ++c) set(kCompEqPatch, c, 1);
    set(kChPairOnf, 2, 1);
    set(kChPairOnf, 3, 1);
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 2);
    EXPECT_TRUE(qtwin::testing::compareWithReference(qtwin::testing::renderWidget(w), QStringLiteral("effect_window_strip.png"),
                                                     effectWindowTexts(QRect(200, 165, 180, 45))));
    EXPECT_EQ(selectedChannelText(), "MIC 3 + MIC 4");
    EXPECT_EQ(editorLabel(), "CHANNEL STRIP A");
    set(kFxRevType, 0, 1);
    w = open(EffectWindow::kReverb, 0);
    const QImage room = qtwin::testing::renderWidget(w);
    EXPECT_TRUE(
        qtwin::testing::compareWithReference(room, QStringLiteral("effect_window_room.png"), effectWindowTexts(QRect(130, 92, 155, 45))));
    EXPECT_EQ(editorLabel(), "ROOM");
    // The window is 413 wide, so columns 0 and 412 are its first and last.
    EXPECT_EQ(room.pixelColor(0, 100), QColor(255, 255, 255));  // the outline
    EXPECT_EQ(room.pixelColor(412, 100), QColor(255, 255, 255));
    EXPECT_EQ(room.pixelColor(215, 5), QColor(17, 17, 17));   // the title bar
    // x 30 lies left of the editor, which starts at x 50, so the window's own background shows
    // there.
    EXPECT_EQ(room.pixelColor(30, 100), QColor(83, 83, 83));  // the window's own colour
}

// --- Presets through the window -----------------------------------------------------------------

class EffectPresets : public EffectWindowTest {
protected:
    // GoogleTest calls this override alone, so the base fixture's set-up has to be called by hand.
    // Strip and reverb windows share one temporary folder, which lets the tests check that each
    // lists its own kind of preset.
    void SetUp() override
    {
        EffectWindowTest::SetUp();
        MySettings settings;
        (void)settings.setValue(QStringLiteral("FX/ChStrip/WorkingFolder"), folder.path());
        (void)settings.setValue(QStringLiteral("FX/ORBZ/WorkingFolder"), folder.path());
    }
    QString file(const QString& name) const { return folder.path() + QLatin1Char('/') + name; }
    // Reads the list of the window that is open at the moment, not that of a pointer a test kept
    // from an earlier open().
    QStringList presetItems() const
    {
        QStringList out;
        for (int i = 0; i < window->presetCombo()->count(); ++i) out << window->presetCombo()->itemText(i);
        return out;
    }
    // With no selection the index is -1 and the result a null string, which compares equal to ""
    // in the tests.
    QString selectedPreset() const
    {
        const int i = window->presetCombo()->currentIndex();
        return i >= 0 ? window->presetCombo()->itemText(i) : QString();
    }
    // A file that cannot be opened gives an empty array, so a missing preset fails the comparison
    // with the expected bytes.
    QByteArray bytes(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir folder;
};

TEST_F(EffectPresets, SaveWritesTheGoldenFileAndSelectsIt)
{
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 0);
    editor()->setProperty("value", 0x0102);
    // The ending in capitals is recognised as the preset ending and written in small letters; it
    // must not get a second one behind it.
    w->saveAnswers = {file(QStringLiteral("Vocal.VSTPRESET"))};
    w->fileSave();
    const QString saved = file(QStringLiteral("Vocal.vstpreset"));
    ASSERT_TRUE(QFileInfo::exists(saved));
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("Vocal.VSTPRESET.vstpreset"))));
    // The head is 4 + 4 + 32 + 8 = 48 bytes: the mark, the version, the class id as text and the
    // offset of the list. The state follows at 48 and takes 12 bytes, so the list starts at 48 +
    // 12 = 60, which is 0x3C. The lengths are given explicitly because the constructor would
    // otherwise stop at the first zero byte.
    QByteArray golden("VST3\x01\x00\x00\x00", 8);
    golden += "1BD7039C4D66439B8CC54127F9FE0D22";
    golden += QByteArray("\x3C\x00\x00\x00\x00\x00\x00\x00", 8);  // the list at 60
    // The fake editor's state. The value 0x0102 set above is stored with its low byte first, as 02
    // 01 00 00.
    golden += QByteArray("FAKE\x01\x00\x00\x00\x02\x01\x00\x00", 12);
    golden += QByteArray("List\x01\x00\x00\x00", 8);
    // The list's one entry: the component state at offset 0x30 = 48 with a length of 0x0C = 12.
    golden += QByteArray("Comp\x30\x00\x00\x00\x00\x00\x00\x00\x0C\x00\x00\x00\x00\x00\x00\x00", 20);
    EXPECT_EQ(bytes(saved), golden);
    EXPECT_EQ(selectedPreset(), "Vocal");
    EXPECT_EQ(w->presetByChannel().value(0), saved);
    EXPECT_EQ(w->dialogFolders, QStringList{folder.path()});
    EXPECT_TRUE(editorCalls().contains("getState"));
}

TEST_F(EffectPresets, StereoFormSavesTheStereoIdAndTheListShowsBoth)
{
    set(kChPairOnf, 0, 1);
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 0);  // paired: the stereo form
    w->saveAnswers = {file(QStringLiteral("wide"))};
    w->fileSave();
    // The id passed here is the one that the unpaired strip writes in the golden file of the test
    // above.
    EXPECT_EQ(mixer::probePresetClass(QFile::encodeName(file(QStringLiteral("wide.vstpreset"))).constData(),
                                      Quellmark::FUID(0x1BD7039C, 0x4D66439B, 0x8CC54127, 0xF9FE0D22)),
              0);
    // A mono preset, a reverb preset and a broken file beside it.
    set(kChPairOnf, 0, 0);
    w->saveAnswers = {file(QStringLiteral("narrow"))};
    w->fileSave();
    // Four bytes hold the mark but no class id, so the file's kind cannot be told and it must not
    // be listed.
    QFile broken(file(QStringLiteral("broken.vstpreset")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("VST3");
    broken.close();
    set(kFxRevType, 0, 1);
    ScriptedWindow* reverb = open(EffectWindow::kReverb, 0);
    reverb->saveAnswers = {file(QStringLiteral("Room A"))};
    reverb->fileSave();
    // All four files lie in the same folder. The reverb window lists the reverb preset alone, and
    // the strip window, now in its mono form, lists the presets of both strip forms.
    EXPECT_EQ(presetItems(), QStringList{"Room A"});
    open(EffectWindow::kChannelStrip, 0);
    EXPECT_EQ(presetItems(), (QStringList{"narrow", "wide"}));
}

TEST_F(EffectPresets, OverwriteQuestionNoAsksAgain)
{
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 0);
    w->saveAnswers = {file(QStringLiteral("one"))};
    w->fileSave();
    ModalWatcher watcher(QMessageBox::No);
    // Each file dialog takes the next answer. The first names the existing file, the No brings the
    // dialog back, and the second names a new one, so just one question is recorded.
    w->saveAnswers = {file(QStringLiteral("one.vstpreset")), file(QStringLiteral("two"))};
    w->fileSave();
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, file(QStringLiteral("one.vstpreset")) + " already exists.\r\nDo you want to overwrite it?");
    EXPECT_EQ(watcher.records()[0].title, "ZE Zoruro");
    EXPECT_EQ(watcher.records()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(QFileInfo::exists(file(QStringLiteral("two.vstpreset"))));
    EXPECT_EQ(selectedPreset(), "two");
    // Yes writes over it.
    watcher.clear();
    watcher.setDefaultAnswer(QMessageBox::Yes);
    editor()->setProperty("value", 9);
    w->saveAnswers = {file(QStringLiteral("one"))};
    w->fileSave();
    EXPECT_EQ(watcher.records().size(), 1u);
    // The state starts at byte 48, and the value comes after the 4 letters and 4 more bytes: 48 +
    // 8 = 56. The 9 there shows that the file was really written again.
    EXPECT_EQ(bytes(file(QStringLiteral("one.vstpreset"))).mid(56, 1), QByteArray("\x09", 1));
}

TEST_F(EffectPresets, LoadMessages)
{
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 0);
    editor()->setProperty("value", 42);
    w->saveAnswers = {file(QStringLiteral("good"))};
    w->fileSave();
    set(kFxRevType, 0, 0);
    ScriptedWindow* reverb = open(EffectWindow::kReverb, 0);
    reverb->saveAnswers = {file(QStringLiteral("hall"))};
    reverb->fileSave();

    // Opened on channel 2 although the preset was saved on channel 0: a preset is not tied to the
    // channel it came from, and the path is remembered for the channel it is loaded into.
    w = open(EffectWindow::kChannelStrip, 2);
    ModalWatcher watcher(QMessageBox::Ok);
    const struct {
        QString path;
        QString message;  // empty: loads
    } cases[] = {
        {file(QStringLiteral("good.vstpreset")), QString()},
        {file(QStringLiteral("hall.vstpreset")), QStringLiteral("This preset file doesn't match effect type.")},
        {file(QStringLiteral("missing.vstpreset")),
         QStringLiteral("No such file or directory : ") + file(QStringLiteral("missing.vstpreset"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        watcher.clear();
        // Reset before every load, so that the 42 checked below can only have come from the file.
        editor()->setProperty("value", 0);
        EXPECT_EQ(w->loadPreset(c.path), c.message.isEmpty());
        if (c.message.isEmpty()) {
            EXPECT_TRUE(watcher.records().empty());
            EXPECT_EQ(editor()->property("value").toInt(), 42);
        } else {
            ASSERT_EQ(watcher.records().size(), 1u);
            EXPECT_EQ(watcher.records()[0].text, c.message);
            EXPECT_EQ(watcher.records()[0].icon, QMessageBox::Warning);
        }
    }
    // The two failed loads came after the good one and must leave the remembered preset as it was.
    EXPECT_EQ(w->presetByChannel().value(2), file(QStringLiteral("good.vstpreset")));
    // The editor refuses the state.
    watcher.clear();
    // The file itself is fine here, so this failure comes from the editor's answer and gets a
    // message of its own.
    editor()->setProperty("setStateResult", Quellmark::kResultFalse);
    EXPECT_FALSE(w->loadPreset(file(QStringLiteral("good.vstpreset"))));
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, "Failed to load preset file.");
    EXPECT_FALSE(w->loadPreset(QString()));  // silently
    EXPECT_EQ(watcher.records().size(), 1u);

    // A state the editor cannot give: nothing written.
    watcher.clear();
    editor()->setProperty("getStateResult", Quellmark::kInternalError);
    w->saveAnswers = {file(QStringLiteral("none"))};
    w->fileSave();
    // A save that fails at the editor must not leave a file behind, not even an empty one.
    EXPECT_FALSE(QFileInfo::exists(file(QStringLiteral("none.vstpreset"))));
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, "Failed to save preset file.");
}

TEST_F(EffectPresets, ThePresetOfEachChannelIsSelectedWithIt)
{
    for (int c = 0; c < 8; ++c) set(kCompEqPatch, c, 1);
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 0);
    w->saveAnswers = {file(QStringLiteral("first"))};
    w->fileSave();
    w->selected_chCombo(1);
    // The new channel has no preset yet, so the selection is cleared instead of keeping the one of
    // channel 0.
    EXPECT_EQ(selectedPreset(), "");
    w->saveAnswers = {file(QStringLiteral("second"))};
    w->fileSave();
    w->selected_chCombo(0);
    EXPECT_EQ(selectedPreset(), "first");
    w->selected_chCombo(1);
    EXPECT_EQ(selectedPreset(), "second");
    w->openAnswers = {file(QStringLiteral("FIRST.vstpreset"))};  // the same file, named in capitals
    // The file is renamed after the list was filled, so the path from the dialog and the item's
    // text differ in case.
    QFile::rename(file(QStringLiteral("first.vstpreset")), file(QStringLiteral("FIRST.vstpreset")));
    w->fileOpen();
    EXPECT_EQ(selectedPreset(), "first");  // the item found ignoring case
}

// The mixer drops the window (here as ZuDevWidget::dropEffectWindow does: signals blocked, then
// close) when the unit reports another mode while the window's File menu or one of its message
// boxes is open. The drop is delivered inside the menu's or the box's event loop; the window goes
// without a bad free or a return into a destroyed window, and its loop ends.
TEST_F(EffectPresets, AWindowDroppedWhileItsMenuOrABoxIsOpenGoesCleanly)
{
    set(kCompEqPatch, 0, 1);
    const struct {
        const char* what;
        // Starts something that blocks in an event loop of its own, during which the window is
        // destroyed. It returns into a function of a deleted object, so the window's code may not
        // touch its members after such a loop without checking that it still exists.
        std::function<void(ScriptedWindow*)> run;
    } cases[] = {
        {"the load error box", [this](ScriptedWindow* w) { EXPECT_FALSE(w->loadPreset(file(QStringLiteral("missing.vstpreset")))); }},
        {"the File menu", [](ScriptedWindow* w) { w->clicked_menuButton(); }},
        {"the overwrite question",
         [this](ScriptedWindow* w) {
             // An empty file is enough, because the question depends on the file being there and
             // not on what is in it.
             QFile existing(file(QStringLiteral("there.vstpreset")));
             ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
             existing.close();
             w->saveAnswers = {file(QStringLiteral("there"))};
             w->fileSave();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedWindow* w = open(EffectWindow::kChannelStrip, 0);
        // The window is deleted while it is still emitting closed, which is the hardest moment for
        // it. As the window is also the connection's context, the connection goes with it.
        QObject::connect(w, &EffectWindow::closed, w, [w] {
            w->blockSignals(true);
            w->close();
        });
        // From inside the modal loop: the unit reports another external-effect mode.
        QTimer::singleShot(0, w, [this] { ASSERT_EQ(memory().bank.unitReports(kSysExtFxMode, 0, 2), S_OK); });
        // Should the drop not end the loop, this does, so that the failure shows instead of a hang.
        QTimer::singleShot(20000, qApp, [] {
            // The timer belongs to the application and not to the window, so it still fires if the
            // window went but its loop did not.
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        });
        // From here on w may point to a deleted window; the checks below use the guarded pointer
        // instead.
        c.run(w);
        EXPECT_FALSE(QApplication::activePopupWidget());
        EXPECT_FALSE(QApplication::activeModalWidget());
        processEvents();
        EXPECT_TRUE(window.isNull());
        EXPECT_EQ(memory().bank.totalRegistrations(), 0);
        EXPECT_TRUE(system.observers.empty());
        set(kSysExtFxMode, 0, 0);
    }
}

TEST_F(EffectPresets, DroppedFiles)
{
    ScriptedWindow* w = open(EffectWindow::kChannelStrip, 0);
    editor()->setProperty("value", 7);
    w->saveAnswers = {file(QStringLiteral("drop"))};
    w->fileSave();
    // The copies cover the ending in mixed case, which is accepted, and the ending in the middle
    // of a name, which is not. The folder and the missing file have the right ending but are
    // refused, since only an existing file can be loaded.
    QFile::copy(file(QStringLiteral("drop.vstpreset")), file(QStringLiteral("Mixed.VstPreset")));
    QFile::copy(file(QStringLiteral("drop.vstpreset")), file(QStringLiteral("a.vstpreset.txt")));
    QDir(folder.path()).mkdir(QStringLiteral("folder.vstpreset"));
    const struct {
        QString path;
        bool accepted;
    } cases[] = {
        {file(QStringLiteral("drop.vstpreset")), true},     {file(QStringLiteral("Mixed.VstPreset")), true},
        {file(QStringLiteral("a.vstpreset.txt")), false},   {file(QStringLiteral("folder.vstpreset")), false},
        {file(QStringLiteral("missing.vstpreset")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(c.path)});
        EXPECT_EQ(w->droppedPresetPath(&data), c.accepted ? c.path : QString());
        // The event keeps just a pointer to the data, which therefore has to outlive it.
        // sendEvent() delivers at once, so the answer can be read straight after.
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
    }
    QMimeData none;
    EXPECT_EQ(w->droppedPresetPath(&none), QString());

    // Set to 0 so that the 7 afterwards proves that the drop loaded the file and did more than
    // accept it.
    editor()->setProperty("value", 0);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file(QStringLiteral("Mixed.VstPreset")))});
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drop);
    EXPECT_EQ(editor()->property("value").toInt(), 7);
    // The file was copied into the folder after the window's last save, yet it has an item that
    // can be selected once it is dropped.
    EXPECT_EQ(selectedPreset(), "Mixed");
}

}  // namespace
