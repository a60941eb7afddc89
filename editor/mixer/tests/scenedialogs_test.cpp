// The info bar, its overlay and the store and import dialogs, driven with synthetic keys and
// clicks against the recording memory, the scripted driver and main window, the file-dialog and
// menu seams, and the GUI clock stepped by hand.
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>

#include "mixer/infosection.h"
#include "mixer/scenedialogs.h"
#include "scene_fixture.h"
#include "toolkit/buttons.h"
#include "toolkit/combobox.h"
#include "toolkit/labels.h"
#include "toolkit/listbox.h"

using namespace toolkit;

namespace {

using namespace mixer::testing;
using qtwin::testing::advanceGui;
using qtwin::testing::ModalWatcher;
using std::chrono::milliseconds;

// The unit's mixer area with the info bar along its top.
struct InfoBed {
    // A test that needs to steer the driver passes its own system; with null the unit uses the one
    // it owns.
    explicit InfoBed(ScriptedSystem* system = nullptr) : unit(system)
    {
        mixer.resize(1000, 520);
        info = new InfoSectionView(&mixer, &unit.memory.bank, &window, unit.scenes.get());
        // The widgets count as shown and can take the focus without a window on the screen. The
        // activation below is needed because key() sends to the widget that has the focus.
        mixer.setAttribute(Qt::WA_DontShowOnScreen, true);
        mixer.show();
        QApplication::setActiveWindow(&mixer);
        mixer.activateWindow();
        processEvents();
    }
    ~InfoBed()
    {
        // The bar is deleted while the unit and the window it points to still live, and the event
        // pass lets deferred deletions finish before the members go.
        delete info;
        processEvents();
    }
    void key(int k, Qt::KeyboardModifiers m = Qt::NoModifier, QWidget* to = nullptr)
    {
        // Sends to the given widget, else to the one with the focus, else to the mixer area. A
        // test that depends on who gets the key must set the focus or name the target.
        QTest::keyClick(to ? to : (QApplication::focusWidget() ? QApplication::focusWidget() : &mixer), Qt::Key(k), m);
        processEvents();
    }
    void choose(int slot)
    {
        // Calls the list's slot for a pick directly, without opening the popup. The list begins
        // with slot 0, so the index is the slot number.
        info->sceneList()->slotItemSelected(slot);
        processEvents();
    }
    template <class D>
    D* dialog() const
    {
        // The search goes through all levels, so a dialog inside the overlay is found; null means
        // that none is open.
        return mixer.findChild<D*>();
    }
    int storeRequests() const
    {
        // Counts the requests in the log since it was last cleared, so a test that stores scenes
        // first relies on store() having emptied it.
        const auto k = commandKinds(unit.memory.bank);
        return static_cast<int>(std::count(k.begin(), k.end(), parmbank::ModelCommandKind::StoreRequest));
    }
    // Members are destroyed in reverse order: the mixer area goes before the window and the unit
    // that the views on it refer to.
    SceneUnit unit;
    ScriptedMainWindow window;
    QWidget mixer;
    InfoSectionView* info = nullptr;
};

// The useDriver setting 0 for the scope: the editor without the driver.
class Offline {
public:
    Offline() { (void)MySettings().setValue(QStringLiteral("useDriver"), 0); }
    ~Offline() { MySettings().remove(QStringLiteral("useDriver")); }
};

// ---- the store dialog -----------------------------------------------------------------------------

TEST(SceneStoreView, ProposesANameAndSelectsTheRow)
{
    struct Case {
        const char* what;
        int current;
        std::vector<std::pair<int, QString>> stored;
        int row;
        QString name;
    };
    // Row is slot minus one, so current scene 4 selects row 3. Scenes 0 and 21 are not among the
    // 20 user slots, so the first empty one is taken: with 1 and 2 stored that is slot 3, row 2.
    // With all stored it falls back to slot 1 and still proposes "Scene 1", not the stored "s1".
    const Case cases[] = {
        {"a stored current scene", 4, {{4, "Vocal Take"}}, 3, "Vocal Take"},
        {"an empty current scene", 4, {}, 3, "Scene 4"},
        {"current scene 0: the first empty user slot", 0, {{1, "a"}, {2, "b"}}, 2, "Scene 3"},
        {"current scene 0 with every slot stored: slot 1", 0, {}, 0, "Scene 1"},
        {"current scene 21: the first empty user slot", 21, {}, 0, "Scene 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InfoBed bed;
        for (const auto& [slot, name] : c.stored) bed.unit.store(slot, name);
        // The full library is recognised by the words "every slot" in the description, so
        // rewording that text would leave the library empty.
        if (std::string(c.what).find("every slot") != std::string::npos)
            for (int slot = 1; slot <= 21; ++slot) bed.unit.store(slot, QStringLiteral("s%1").arg(slot));
        // Set after the stores, because storing a scene makes it the current one.
        bed.unit.scenes->currentScene = c.current;
        bed.info->slotUpdateSceneList();
        bed.key(Qt::Key_T, Qt::ControlModifier);
        auto* store = bed.dialog<SceneStoreView>();
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->slotList()->currentIndex(), c.row);
        EXPECT_EQ(store->nameField()->text(), c.name);
        EXPECT_EQ(store->slotList()->item(0)->text, bed.unit.scenes->sceneName(1));
        EXPECT_EQ(store->slotList()->count(), 20);
        // The name field is open for editing with its text selected.
        ASSERT_NE(store->nameField()->editor(), nullptr);
        // With the whole name selected, the first key typed replaces the proposal.
        EXPECT_EQ(store->nameField()->editor()->selectedText(), c.name);
        EXPECT_EQ(QApplication::focusWidget(), store->nameField()->editor());
    }
}

// The first Return only closes the name editor, the second starts the indicator, and the store
// itself waits for 450 ms of the GUI clock: nothing is sent after 200 + 249 ms, and one request
// goes out with the next millisecond.
TEST(SceneStoreView, EnterEndsTheEditingThenStartsTheIndicatorAndTheStoreFollows450msLater)
{
    InfoBed bed;
    bed.unit.scenes->currentScene = 3;
    bed.info->slotUpdateSceneList();
    click(bed.info, bed.info->storeButton());
    auto* store = bed.dialog<SceneStoreView>();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(bed.window.blindShown);
    // The dialog sits in the middle of the overlay's hole.
    auto* overlay = qobject_cast<TransparentView*>(store->parentWidget());
    ASSERT_NE(overlay, nullptr);
    // The area is 1000 by 520, so the corners (1, 1) and (998, 518) leave a margin of one pixel on
    // all sides.
    EXPECT_EQ(overlay->geometry(), QRect(QPoint(1, 1), QPoint(998, 518)));
    EXPECT_EQ(overlay->hole(), QRect(QPoint(69, 31), QPoint(993, 491)));
    // The hole is 925 by 461 pixels. In whole numbers that gives x = 69 + 462 - 132 = 399 and y =
    // 31 + 230 - 199 = 62.
    EXPECT_EQ(store->pos(), QPoint(69 + 925 / 2 - 264 / 2, 31 + 461 / 2 - 399 / 2));
    EXPECT_EQ(store->size(), QSize(264, 399));
    QSignalSpy sent(store, &SceneStoreView::sendStoreSceneCommand);
    QSignalSpy completed(store, &SceneStoreView::sceneStoreCompleted);
    QLineEdit* edit = store->nameField()->editor();
    ASSERT_NE(edit, nullptr);
    // The proposed name is still selected, so typing replaces it instead of adding to it.
    QTest::keyClicks(edit, "Bridge");
    bed.key(Qt::Key_Return, Qt::NoModifier, edit);
    EXPECT_EQ(store->nameField()->text(), "Bridge");
    EXPECT_FALSE(store->started());
    EXPECT_FALSE(store->indicator()->isRunning());
    // No target is named this time: the editor is closed, and the key goes to whatever has the
    // focus now.
    bed.key(Qt::Key_Return);
    EXPECT_TRUE(store->started());
    EXPECT_TRUE(store->indicator()->isRunning());
    advanceGui(milliseconds(200));
    // A frame lasts 50 ms, so 200 ms give frame 4.
    EXPECT_EQ(store->indicator()->frame(), 4);
    advanceGui(milliseconds(249));
    EXPECT_EQ(bed.storeRequests(), 0);
    // The guarded pointer turns null when the dialog is deleted. The plain pointer must not be
    // used after the event pass below.
    QPointer<SceneStoreView> alive = store;
    advanceGui(milliseconds(1));
    EXPECT_EQ(bed.storeRequests(), 1);
    EXPECT_EQ(bed.unit.scenes->sceneName(3), "Bridge");
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(completed.count(), 1);
    processEvents();
    EXPECT_TRUE(alive.isNull());
    EXPECT_FALSE(bed.window.blindShown);
    // The info bar heard both: the list shows the name and is locked.
    EXPECT_EQ(bed.info->sceneList()->itemText(3), "Bridge");
    // The lock stays on because the store request has not been answered yet.
    EXPECT_TRUE(bed.info->isLocked());
}

// Covers both ways out of the dialog: a second OK while the indicator runs must not store again,
// and Cancel or Escape must leave without a request.
TEST(SceneStoreView, OkTwiceStoresOnceAndEscapeClosesWithoutStoring)
{
    InfoBed bed;
    bed.unit.scenes->currentScene = 2;
    bed.key(Qt::Key_T, Qt::ControlModifier);
    auto* store = bed.dialog<SceneStoreView>();
    ASSERT_NE(store, nullptr);
    // Escape while the name is edited belongs to the editor.
    bed.key(Qt::Key_Escape);
    EXPECT_NE(bed.dialog<SceneStoreView>(), nullptr);
    click(store, store->okButton());  // ends the editing (the focus leaves the field) and starts
    ASSERT_TRUE(store->started());
    // At 100 ms the store is still ahead, so the click and the Enter that follow arrive while it
    // is under way. The further 1000 ms run well past the 450 ms mark and would bring out a second
    // store.
    advanceGui(milliseconds(100));
    click(store, store->okButton());
    bed.key(Qt::Key_Enter, Qt::KeypadModifier);
    advanceGui(milliseconds(1000));
    processEvents();
    EXPECT_EQ(bed.storeRequests(), 1);
    EXPECT_EQ(bed.dialog<SceneStoreView>(), nullptr);

    // Ends the lock left by the store; while it lasts, Ctrl+T is ignored and the next dialog would
    // not open.
    bed.info->finishStore();
    bed.unit.memory.bank.clearLogs();
    bed.key(Qt::Key_T, Qt::ControlModifier);
    store = bed.dialog<SceneStoreView>();
    ASSERT_NE(store, nullptr);
    click(store, store->cancelButton());
    processEvents();
    EXPECT_EQ(bed.dialog<SceneStoreView>(), nullptr);
    bed.key(Qt::Key_T, Qt::ControlModifier);
    store = bed.dialog<SceneStoreView>();
    ASSERT_NE(store, nullptr);
    // The focus leaves the name editor, so that Escape reaches the dialog and closes it.
    store->slotList()->setFocus();
    bed.key(Qt::Key_Escape);
    EXPECT_EQ(bed.dialog<SceneStoreView>(), nullptr);
    EXPECT_EQ(bed.storeRequests(), 0);
    EXPECT_FALSE(bed.window.blindShown);
}

// The bank is built so that it gives no scene image. The store then fails after its 450 ms: slot 5
// stays empty and no store command is signalled, but completion still is, so that listeners
// refresh.
TEST(SceneStoreView, AStoreWithoutAnImageOnlyRefreshes)
{
    RecordingParmBank unreadable(false);
    unreadable.setHeldByTest(true);
    SceneMemory scenes(&unreadable, nullptr, kUnit, nullptr);
    scenes.currentScene = 5;
    QWidget mixer;
    mixer.resize(1000, 520);
    // An overlay without a hole, a colour or a main window is enough to act as the dialog's
    // parent.
    auto* overlay = new TransparentView(&mixer, QRect(), QColor(), nullptr);
    auto* store = new SceneStoreView(overlay, &scenes);
    QSignalSpy sent(store, &SceneStoreView::sendStoreSceneCommand);
    QSignalSpy completed(store, &SceneStoreView::sceneStoreCompleted);
    showPanel(&mixer);
    overlay->show();
    store->slotList()->setFocus();  // the name field's editing ends
    processEvents();
    store->slotOkButtonClicked();
    ASSERT_TRUE(store->started());
    advanceGui(milliseconds(450));
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_TRUE(scenes.isEmpty(5));
}

// ---- the import dialog ----------------------------------------------------------------------------

// A scene file with scenes in slots 2 and 6 (and current data, which an import ignores).
QString importFile(const QString& dir)
{
    // The file comes from a unit of its own, so its scenes cannot already be in the library of the
    // bed under test.
    SceneUnit source;
    source.store(2, "Two");
    // Changed between the two stores, so the scenes differ: "Two" holds the default level 103 and
    // "Six" holds 33.
    source.memory.report(parmbank::ChSendBus1Level, 0, 33);
    source.store(6, "Six");
    ScriptedSeams seams;
    seams.answers.push_back(QDir(dir).filePath("import.hte"));
    EXPECT_TRUE(source.scenes->saveSceneFile(nullptr, QString()));
    return QDir(dir).filePath("import.hte");
}

TEST(ImportSceneView, OpensWithAnEmptySourceAndTheUnitsScenes)
{
    // Also checks that opening the dialog empties the import list, and that the arrow keys move
    // the focus between the two lists.
    InfoBed bed;
    bed.unit.store(4, "Four");
    bed.unit.scenes->currentScene = 4;
    QTemporaryDir dir;
    // The import list is filled beforehand, and the next line makes sure of it; without that,
    // finding it empty once the dialog is open would prove nothing.
    ASSERT_TRUE(bed.unit.scenes->loadSceneFile(nullptr, importFile(dir.path()), true));
    ASSERT_FALSE(bed.unit.scenes->isEmpty(2, SceneMemory::ImportList));
    bed.key(Qt::Key_I, Qt::ControlModifier);
    auto* import = bed.dialog<ImportSceneView>();
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->size(), QSize(497, 399));
    EXPECT_TRUE(bed.unit.scenes->isEmpty(2, SceneMemory::ImportList));
    for (int r = 0; r < 20; ++r) EXPECT_EQ(import->sourceList()->item(r)->text, "---");
    EXPECT_EQ(import->sourceList()->currentIndex(), 0);
    // Current scene 4 is row 3, since the rows begin with slot 1.
    EXPECT_EQ(import->destinationList()->currentIndex(), 3);
    EXPECT_EQ(import->destinationList()->item(3)->text, "Four");
    EXPECT_FALSE(import->okButton()->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), import->sourceList());
    bed.key(Qt::Key_Right);
    EXPECT_EQ(QApplication::focusWidget(), import->destinationList());
    bed.key(Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), import->sourceList());
    bed.key(Qt::Key_Return);  // OK disabled: nothing
    EXPECT_NE(bed.dialog<ImportSceneView>(), nullptr);
    bed.key(Qt::Key_Escape);
    EXPECT_EQ(bed.dialog<ImportSceneView>(), nullptr);
    // With current scene 0 the destination starts at row 0.
    bed.unit.scenes->currentScene = 0;
    bed.key(Qt::Key_I, Qt::ControlModifier);
    ASSERT_NE(bed.dialog<ImportSceneView>(), nullptr);
    EXPECT_EQ(bed.dialog<ImportSceneView>()->destinationList()->currentIndex(), 0);
}

// OK depends on the highlighted source row: it is enabled on a row with a scene and disabled on
// "---", whether the row is reached by mouse or by key.
TEST(ImportSceneView, AFileFillsTheSourceAndOkFollowsTheHighlightedRow)
{
    InfoBed bed;
    QTemporaryDir dir;
    const QString file = importFile(dir.path());
    bed.key(Qt::Key_I, Qt::ControlModifier);
    auto* import = bed.dialog<ImportSceneView>();
    ASSERT_NE(import, nullptr);
    ScriptedSeams seams;
    seams.answers.push_back(file);
    bed.key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_EQ(seams.requests.size(), 1u);
    EXPECT_EQ(seams.requests[0].caption, "Open Scene File");
    EXPECT_EQ(import->sourceList()->item(1)->text, "Two");
    EXPECT_EQ(import->sourceList()->item(5)->text, "Six");
    EXPECT_FALSE(import->okButton()->isEnabled());  // row 0 is "---"
    EXPECT_EQ(QApplication::focusWidget(), import->sourceList());
    // Takes the click point from the row's own rectangle, so the test does not depend on the row
    // height.
    const auto rowCentre = [&](int r) { return import->sourceList()->item(r)->rect.center(); };
    QTest::mouseClick(import->sourceList(), Qt::LeftButton, Qt::NoModifier, rowCentre(1));
    EXPECT_TRUE(import->okButton()->isEnabled());
    QTest::mouseClick(import->sourceList(), Qt::LeftButton, Qt::NoModifier, rowCentre(2));
    EXPECT_FALSE(import->okButton()->isEnabled());
    // Up moves from the empty row 2 to row 1, "Two", so OK has to follow the keyboard as it
    // follows the mouse.
    bed.key(Qt::Key_Up);
    EXPECT_TRUE(import->okButton()->isEnabled());
    // A file that is no scene file: the warning, the source stays "---" and OK disabled.
    ASSERT_TRUE(writeFile(dir.filePath("bad.hte"), "<Other/>"));
    // The dialog is closed and opened again to get an empty source list; with the earlier file
    // still shown, the rows would not tell whether the bad file was refused.
    bed.key(Qt::Key_Escape);
    bed.key(Qt::Key_I, Qt::ControlModifier);
    import = bed.dialog<ImportSceneView>();
    ASSERT_NE(import, nullptr);
    seams.answers.push_back(dir.filePath("bad.hte"));
    // Set up before the click, which does not return until the warning has been answered.
    ModalWatcher watcher(QMessageBox::Ok);
    click(import, import->fileButton());
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, "Invalid file.");
    EXPECT_EQ(import->sourceList()->item(1)->text, "---");
    EXPECT_FALSE(import->okButton()->isEnabled());
}

// Rows 5 and 9 are slots 6 and 10. Slot 10 is not the current scene 1, so the unit is left alone:
// no store signal and no command, only the completion that refreshes the list.
TEST(ImportSceneView, ImportIntoAnotherSlotChangesTheLibraryOnly)
{
    InfoBed bed;
    QTemporaryDir dir;
    const QString file = importFile(dir.path());
    bed.unit.scenes->currentScene = 1;
    bed.key(Qt::Key_I, Qt::ControlModifier);
    auto* import = bed.dialog<ImportSceneView>();
    ASSERT_NE(import, nullptr);
    QSignalSpy sent(import, &ImportSceneView::sendStoreSceneCommand);
    QSignalSpy completed(import, &ImportSceneView::sceneStoreCompleted);
    ScriptedSeams seams;
    seams.answers.push_back(file);
    click(import, import->fileButton());
    import->sourceList()->selectItem(5);
    import->destinationList()->selectItem(9);
    // Emptied just before OK, so that whatever is found in the log afterwards comes from the
    // import.
    bed.unit.memory.bank.clearLogs();
    click(import, import->okButton());
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_TRUE(bed.unit.memory.bank.commands().empty());
    EXPECT_EQ(bed.unit.scenes->sceneName(10), "Six");
    processEvents();
    EXPECT_EQ(bed.dialog<ImportSceneView>(), nullptr);
    EXPECT_EQ(bed.info->sceneList()->itemText(10), "Six");
    EXPECT_FALSE(bed.info->isLocked());
    // The imported file is dropped when the dialog is done, so the next import starts without it.
    for (int slot = 0; slot < SceneMemory::kSlotCount; ++slot) EXPECT_TRUE(bed.unit.scenes->isEmpty(slot, SceneMemory::ImportList));
}

// Importing into the current slot also changes what the unit plays, so unsaved changes there need
// a question. It is answered first with No, then with Yes, in the same dialog.
TEST(ImportSceneView, ImportIntoTheCurrentSceneWithUnsavedChangesAsksFirst)
{
    InfoBed bed;
    QTemporaryDir dir;
    const QString file = importFile(dir.path());
    bed.unit.scenes->currentScene = 3;
    bed.key(Qt::Key_I, Qt::ControlModifier);
    auto* import = bed.dialog<ImportSceneView>();
    ASSERT_NE(import, nullptr);
    QSignalSpy sent(import, &ImportSceneView::sendStoreSceneCommand);
    ScriptedSeams seams;
    seams.answers.push_back(file);
    click(import, import->fileButton());
    import->sourceList()->selectItem(1);
    // Row 2 is slot 3, the current scene, chosen by the dialog itself.
    ASSERT_EQ(import->destinationList()->currentIndex(), 2);
    // A level of 77 makes the memory differ from the scene, which is what brings the question up.
    // The log is cleared afterwards so that this write is not taken for the import's.
    ASSERT_EQ(bed.unit.memory.bank.SetValue(parmbank::ChSendBus1Level, 0, 77, 0, 0, false), S_OK);
    ASSERT_TRUE(bed.unit.scenes->isParameterModified());
    bed.unit.memory.bank.clearLogs();
    {
        ModalWatcher watcher(QMessageBox::No);
        bed.key(Qt::Key_Return);
        ASSERT_EQ(watcher.records().size(), 1u);
        EXPECT_EQ(watcher.records()[0].text, "Parameter is modified.\nOK?");
        EXPECT_EQ(watcher.records()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    }
    EXPECT_NE(bed.dialog<ImportSceneView>(), nullptr);
    // After No the dialog must not stay busy, or the second OK below would be ignored.
    EXPECT_FALSE(import->busy());
    EXPECT_TRUE(bed.unit.memory.bank.commands().empty());
    EXPECT_TRUE(bed.unit.scenes->isEmpty(3));
    {
        ModalWatcher watcher(QMessageBox::Yes);
        click(import, import->okButton());
        EXPECT_EQ(watcher.records().size(), 1u);
    }
    EXPECT_EQ(sent.count(), 1);
    EXPECT_TRUE(sentScene(bed.unit.memory.bank));
    EXPECT_EQ(bed.unit.scenes->sceneName(3), "Two");
    EXPECT_EQ(bed.unit.memory.stored(parmbank::ChSendBus1Level), 103);  // the default the scene was stored with
    EXPECT_TRUE(bed.info->isLocked());
}

// The editor drops the overlay (InfoSectionView::closeDialogs, as disconnecting the unit does)
// while the import question is open: the question ends, nothing is imported, the dialog and the
// overlay go without a bad free or a return into the deleted dialog.
TEST(ImportSceneView, TheOverlayClosedWhileTheImportQuestionIsOpenGoesCleanly)
{
    // The calls are nested: the OK slot waits in the question's event loop, and from that loop the
    // timer closes the overlay, which takes the dialog with it.
    InfoBed bed;
    QTemporaryDir dir;
    const QString file = importFile(dir.path());
    bed.unit.scenes->currentScene = 3;
    bed.key(Qt::Key_I, Qt::ControlModifier);
    // Guarded pointers, because dialog and overlay are deleted while the test still refers to
    // them.
    QPointer<ImportSceneView> import = bed.dialog<ImportSceneView>();
    ASSERT_NE(import, nullptr);
    QPointer<TransparentView> overlay = qobject_cast<TransparentView*>(import->parentWidget());
    ScriptedSeams seams;
    seams.answers.push_back(file);
    click(import, import->fileButton());
    import->sourceList()->selectItem(1);
    ASSERT_EQ(bed.unit.memory.bank.SetValue(parmbank::ChSendBus1Level, 0, 77, 0, 0, false), S_OK);
    bed.unit.memory.bank.clearLogs();
    // A zero timer cannot fire before an event loop runs, so it fires once the question is open.
    QTimer::singleShot(0, bed.info, [&bed] { bed.info->closeDialogs(); });
    // A way out in case the question does not end by itself: after 20 seconds the box is closed,
    // so the test does not hang.
    QTimer::singleShot(20000, qApp, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    import->slotOkButtonClicked();
    EXPECT_FALSE(QApplication::activeModalWidget());
    processEvents();
    EXPECT_TRUE(import.isNull());
    EXPECT_TRUE(overlay.isNull());
    EXPECT_TRUE(bed.unit.memory.bank.commands().empty());
    EXPECT_TRUE(bed.unit.scenes->isEmpty(3));
    EXPECT_FALSE(bed.window.blindShown);
}

// ---- the info bar ---------------------------------------------------------------------------------

TEST(InfoSectionView, ListsSlotsZeroToTwentyAndShowsTheCurrentScene)
{
    InfoBed bed;
    EXPECT_EQ(bed.info->size(), QSize(970, 26));
    ComboBoxController* list = bed.info->sceneList();
    // 21 entries are slots 0 to 20, so an index in this list is the slot number.
    ASSERT_EQ(list->count(), 21);  // slot 21 is never listed
    EXPECT_EQ(list->itemText(0), "Initial Data");
    EXPECT_EQ(list->itemText(20), "---");
    EXPECT_EQ(bed.info->numberLabel()->text(), "1");
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_FALSE(list->editable);
    EXPECT_EQ(bed.info->fileButton()->rect().topLeft(), QPoint(71, 6));
    EXPECT_EQ(bed.info->storeButton()->rect().topLeft(), QPoint(301, 7));
    // Both corners belong to the rectangle, so the list is 180 pixels wide and 13 high.
    EXPECT_EQ(list->rect(), QRect(QPoint(114, 6), QPoint(293, 18)));
    // Without a readable image slot 0 is "---".
    RecordingParmBank unreadable(false);
    unreadable.setHeldByTest(true);
    SceneMemory scenes(&unreadable, nullptr, kUnit, nullptr);
    // Built without a parent and without a main window, so the bar has to cope with both being
    // null.
    InfoSectionView bare(nullptr, &unreadable, nullptr, &scenes);
    EXPECT_EQ(bare.sceneList()->itemText(0), "---");
}

// A recall sends the scene to the unit and locks the bar until the unit reports its store result.
// The ten seconds are the way out when no answer comes.
TEST(InfoSectionView, SelectingAStoredSceneRecallsAndLocksUntilTheStoreResultOrTenSeconds)
{
    InfoBed bed;
    bed.unit.store(5, "Five");
    bed.unit.store(6, "Six");
    bed.info->slotUpdateSceneList();
    bed.choose(5);
    EXPECT_TRUE(sentScene(bed.unit.memory.bank));
    EXPECT_EQ(bed.unit.scenes->currentScene, 5);
    EXPECT_EQ(bed.info->numberLabel()->text(), "5");
    EXPECT_TRUE(bed.info->sceneList()->editable);
    EXPECT_TRUE(bed.info->isLocked());
    // Locked: Ctrl+S twice, the menu, the store and import commands and the popup do nothing.
    ScriptedSeams seams;
    bed.key(Qt::Key_S, Qt::ControlModifier);
    bed.key(Qt::Key_S, Qt::ControlModifier);
    bed.key(Qt::Key_F, Qt::AltModifier);
    bed.key(Qt::Key_T, Qt::ControlModifier);
    bed.key(Qt::Key_I, Qt::ControlModifier);
    bed.key(Qt::Key_L, Qt::ControlModifier);
    click(bed.info, bed.info->storeButton());
    EXPECT_TRUE(seams.requests.empty());
    EXPECT_TRUE(seams.menuPositions.empty());
    EXPECT_EQ(bed.dialog<TransparentView>(), nullptr);
    EXPECT_EQ(bed.info->sceneList()->popup(), nullptr);
    // The store result ends the lock.
    bed.info->finishStore();
    EXPECT_FALSE(bed.info->isLocked());
    // The timer has to stop together with the lock; left running, it would end the lock of the
    // next recall too early.
    EXPECT_FALSE(bed.info->busyTimerActive());
    // Else the ten seconds do.
    bed.choose(6);
    EXPECT_TRUE(bed.info->isLocked());
    // 9999 ms plus 1 ms reach the limit of 10000 exactly.
    advanceGui(milliseconds(9999));
    EXPECT_TRUE(bed.info->isLocked());
    advanceGui(milliseconds(1));
    EXPECT_FALSE(bed.info->isLocked());
}

// The driver accepts the change to mode 2 but does not carry it out, since the test never calls
// complete(). The recall therefore waits, with no scene sent, until the ten seconds drop it.
TEST(InfoSectionView, APendingRecallKeepsTheLockAndIsDroppedWithAMessageAfterTenSeconds)
{
    QueuedModeSystem system;
    InfoBed bed(&system);
    // Reported before the store, so that mode 2 is part of scene 7 and recalling it needs a mode
    // change.
    bed.unit.memory.report(parmbank::SysDioPatchMode, 0, 2);
    bed.unit.store(7, "Seven");
    bed.choose(7);
    EXPECT_EQ(bed.unit.scenes->pendingRecall(), 7);
    EXPECT_TRUE(bed.info->isLocked());
    EXPECT_FALSE(sentScene(bed.unit.memory.bank));
    // The message appears while the clock is being advanced, so the watcher must be in place
    // before that.
    ModalWatcher watcher(QMessageBox::Ok);
    advanceGui(milliseconds(10000));
    EXPECT_FALSE(bed.info->isLocked());
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, "Failed to recall scene");
    EXPECT_FALSE(sentScene(bed.unit.memory.bank));
}

TEST(InfoSectionView, AnEmptySlotBecomesCurrentAndAFailedRecallReturnsToThePreviousScene)
{
    ScriptedSystem system;
    InfoBed bed(&system);
    bed.unit.store(2, "Two");
    bed.unit.scenes->currentScene = 2;
    bed.info->slotUpdateSceneList();
    bed.unit.memory.bank.clearLogs();
    // Slot 12 is empty, so it only becomes the current scene: its name cannot be edited, nothing
    // is sent and there is no answer to lock for.
    bed.choose(12);
    EXPECT_EQ(bed.info->numberLabel()->text(), "12");
    EXPECT_FALSE(bed.info->sceneList()->editable);
    EXPECT_EQ(bed.unit.scenes->currentScene, 12);
    EXPECT_FALSE(bed.info->isLocked());
    EXPECT_TRUE(bed.unit.memory.bank.commands().empty());
    EXPECT_TRUE(bed.unit.memory.writes().empty());
    // A stored scene whose mode change the driver refuses.
    bed.unit.memory.report(parmbank::SysDioPatchMode, 0, 3);
    bed.unit.store(9, "Nine");
    bed.unit.scenes->currentScene = 12;  // storing made 9 current
    // The driver stands at mode 0 while scene 9 holds mode 3, so the recall has to ask for a
    // change. Any result but 0 counts as a refusal.
    system.digitalIoMode = 0;
    system.setDigitalIoModeResult = 170;
    ModalWatcher watcher(QMessageBox::Ok);
    bed.choose(9);
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, "Failed to recall scene");
    EXPECT_EQ(watcher.records()[0].title, "ZE Zoruro");
    // The list had already moved to 9 with the pick, so the failure has to set list, number and
    // current scene back to 12.
    EXPECT_EQ(bed.info->sceneList()->currentIndex(), 12);
    EXPECT_EQ(bed.info->numberLabel()->text(), "12");
    EXPECT_EQ(bed.unit.scenes->currentScene, 12);
    EXPECT_FALSE(bed.info->isLocked());
}

TEST(InfoSectionView, OfflineTheListIsNeverLocked)
{
    // Declared before the bed, so the setting holds for the bed's whole life and is removed only
    // after it.
    Offline offline;
    InfoBed bed;
    bed.unit.store(3, "Three");
    bed.choose(3);
    // The scene is still sent to the memory; only the waiting for an answer falls away.
    EXPECT_TRUE(sentScene(bed.unit.memory.bank));
    EXPECT_FALSE(bed.info->isLocked());
    EXPECT_FALSE(bed.info->busyTimerActive());
}

// The same actions are tried by mouse and by key while the main window is blocked. Two of them are
// then repeated unblocked, to show that they had reached the bar.
TEST(InfoSectionView, ABlockedMainWindowDisablesTheMenuShortcutsStoreAndImport)
{
    InfoBed bed;
    bed.window.blocked = true;
    ScriptedSeams seams;
    // Should a menu open in spite of the block, its first entry would be chosen and leave a
    // request behind.
    seams.menuChoice = 0;
    click(bed.info, bed.info->fileButton());
    bed.key(Qt::Key_F, Qt::AltModifier);
    bed.key(Qt::Key_O, Qt::ControlModifier);
    bed.key(Qt::Key_S, Qt::ControlModifier);
    bed.key(Qt::Key_I, Qt::ControlModifier);
    bed.key(Qt::Key_T, Qt::ControlModifier);
    bed.key(Qt::Key_L, Qt::ControlModifier);
    click(bed.info, bed.info->storeButton());
    EXPECT_TRUE(seams.menuPositions.empty());
    EXPECT_TRUE(seams.requests.empty());
    EXPECT_EQ(bed.dialog<TransparentView>(), nullptr);
    EXPECT_EQ(bed.info->sceneList()->popup(), nullptr);
    // Unblocked, the same keys act.
    bed.window.blocked = false;
    bed.key(Qt::Key_L, Qt::ControlModifier);
    EXPECT_NE(bed.info->sceneList()->popup(), nullptr);
    bed.info->sceneList()->popup()->close();
    processEvents();
    bed.key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(seams.requests.size(), 1u);
    EXPECT_EQ(seams.requests[0].caption, "Save Scene File");
}

TEST(InfoSectionView, TheFileMenuPopsUpAtItsPlaceAndItsEntriesAct)
{
    InfoBed bed;
    ScriptedSeams seams;
    // The caller owns the menu that is returned and deletes it below.
    QMenu* menu = bed.info->buildFileMenu();
    QStringList texts;
    for (QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("|") : a->text() + QLatin1Char(' ') + a->shortcut().toString());
    // Separators are entries too, so Open is 0, Import Scene is 3 and Initialize All Scenes is 5;
    // menuChoice counts in the same way.
    EXPECT_EQ(texts, (QStringList{"&Open Ctrl+O", "&Save Ctrl+S", "|", "&Import Scene Ctrl+I", "|", "Initialize &All Scenes "}));
    delete menu;
    // -1 closes the menu without a choice; its position is recorded, but no entry acts.
    seams.menuChoice = -1;
    bed.key(Qt::Key_F, Qt::AltModifier);
    ASSERT_EQ(seams.menuPositions.size(), 1u);
    // The menu's top left is at (71, 20) in the bar, in line with the left edge of the file button
    // and 14 pixels below its top.
    EXPECT_EQ(seams.menuPositions[0], bed.info->mapToGlobal(QPoint(71, 20)));
    EXPECT_TRUE(seams.requests.empty());
    seams.menuChoice = 0;  // Open
    click(bed.info, bed.info->fileButton());
    ASSERT_EQ(seams.requests.size(), 1u);
    EXPECT_EQ(seams.requests[0].caption, "Open Scene File");
    seams.menuChoice = 3;  // Import Scene
    click(bed.info, bed.info->fileButton());
    EXPECT_NE(bed.dialog<ImportSceneView>(), nullptr);
    // Closes the overlay along with the dialog in it, which also takes back the main window's
    // blind.
    bed.info->closeDialogs();
    processEvents();
    EXPECT_EQ(bed.dialog<ImportSceneView>(), nullptr);
    EXPECT_FALSE(bed.window.blindShown);
}

TEST(InfoSectionView, InitializingAsksFirst)
{
    // Only Yes may clear the library; No and closing the box must both leave scene 4 in place.
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Yes}) {
        SCOPED_TRACE(answer);
        InfoBed bed;
        bed.unit.store(4, "Four");
        bed.info->slotUpdateSceneList();
        ScriptedSeams seams;
        seams.menuChoice = 5;
        ModalWatcher watcher(answer);  // Cancel: the box closed with Escape
        click(bed.info, bed.info->fileButton());
        ASSERT_EQ(watcher.records().size(), 1u);
        EXPECT_EQ(watcher.records()[0].text, "Initialize all scenes?");
        EXPECT_EQ(watcher.records()[0].buttons, QMessageBox::Yes | QMessageBox::No);
        const bool cleared = answer == QMessageBox::Yes;
        EXPECT_EQ(bed.unit.scenes->isEmpty(4), cleared);
        EXPECT_EQ(bed.info->sceneList()->itemText(4), cleared ? "---" : "Four");
    }
}

// The library is saved first, which clears the modified mark left by the store. A rename by way of
// the list must then change the name without setting the mark again.
TEST(InfoSectionView, RenamingTheCurrentSceneDoesNotMarkTheLibraryModified)
{
    InfoBed bed;
    bed.unit.store(2, "Old");
    QTemporaryDir dir;
    {
        ScriptedSeams seams;
        seams.answers.push_back(dir.filePath("saved"));
        bed.key(Qt::Key_S, Qt::ControlModifier);
    }
    ASSERT_FALSE(bed.unit.scenes->isModified());
    bed.info->slotUpdateSceneList();
    ComboBoxController* list = bed.info->sceneList();
    ASSERT_TRUE(list->editable);
    // A click on the text opens an editor only because the current slot 2 holds a scene; an empty
    // slot's entry is not editable.
    QTest::mouseClick(bed.info, Qt::LeftButton, Qt::NoModifier, list->textRect().center());
    processEvents();
    ASSERT_NE(list->editor(), nullptr);
    // The old name is selected first, so that typing replaces it whole.
    list->editor()->selectAll();
    QTest::keyClicks(list->editor(), "New name");
    QTest::keyClick(list->editor(), Qt::Key_Return);
    processEvents();
    EXPECT_EQ(bed.unit.scenes->sceneName(2), "New name");
    EXPECT_FALSE(bed.unit.scenes->isModified());
}

TEST(InfoSectionView, OpeningAFileAsksToSaveAModifiedLibrary)
{
    QTemporaryDir dir;
    WorkingFolderReset reset;
    struct Case {
        QMessageBox::StandardButton answer;
        int dialogs;  // file dialogs shown
        const char* firstCaption;
    };
    // Cancel stops before any file dialog, No goes straight to opening, and Yes shows the save
    // dialog before the open one, which makes two.
    const Case cases[] = {{QMessageBox::Cancel, 0, ""}, {QMessageBox::No, 1, "Open Scene File"}, {QMessageBox::Yes, 2, "Save Scene File"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        InfoBed bed;
        bed.unit.store(3, "Three");
        ScriptedSeams seams;
        // The save gets a path and the open that follows an empty one, which is a cancelled
        // dialog. With No the queue stays empty, and the seam answers the same way.
        if (c.answer == QMessageBox::Yes) seams.answers = {dir.filePath("first"), QString()};
        ModalWatcher watcher(c.answer);
        bed.key(Qt::Key_O, Qt::ControlModifier);
        ASSERT_EQ(watcher.records().size(), 1u);
        EXPECT_EQ(watcher.records()[0].text, "Save changes to Untitled");
        EXPECT_EQ(watcher.records()[0].buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        ASSERT_EQ(static_cast<int>(seams.requests.size()), c.dialogs);
        if (c.dialogs > 0) {
            EXPECT_EQ(seams.requests[0].caption, c.firstCaption);
        }
        if (c.answer == QMessageBox::Yes) {
            // A library without a file goes by "Untitled", both in the question and as the name
            // proposed in the save dialog.
            EXPECT_TRUE(seams.requests[0].startPath.endsWith("/Untitled"));
        }
    }
    // With a current file the question names its full path in the working folder.
    InfoBed bed;
    // The seams of the loop were reset when they went out of scope, so this part needs its own.
    ScriptedSeams seams;
    seams.answers = {dir.filePath("named")};
    bed.key(Qt::Key_S, Qt::ControlModifier);
    // Stored after the save, so the library counts as modified again and opening has to ask.
    bed.unit.store(3, "Three");
    ModalWatcher watcher(QMessageBox::Cancel);
    bed.key(Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, "Save changes to " + dir.filePath("named.hte"));
}

// The overlay shows the main window's blind for as long as it lives, and it centres a child in its
// hole or, without one, in its whole area.
TEST(TransparentView, DimsAndCentresItsChildInTheHole)
{
    ScriptedMainWindow window;
    QWidget parent;
    parent.resize(400, 300);
    {
        // Both corners count, so the hole is 200 by 200 pixels.
        auto* overlay = new TransparentView(&parent, QRect(QPoint(100, 50), QPoint(299, 249)), QColor(133, 133, 133, 127), &window);
        overlay->setGeometry(0, 0, 400, 300);
        EXPECT_TRUE(window.blindShown);
        // The dimming colour is black at alpha 64, whatever grey was passed to the constructor
        // here.
        EXPECT_EQ(overlay->dimColour(), QColor(0, 0, 0, 64));
        auto* child = new QWidget(overlay);
        child->resize(51, 20);
        overlay->centreChild(child);
        // Halves are whole numbers, 51 / 2 = 25 and 20 / 2 = 10, so the child is placed at (175,
        // 140).
        EXPECT_EQ(child->pos(), QPoint(100 + 100 - 25, 50 + 100 - 10));
        delete overlay;
    }
    EXPECT_FALSE(window.blindShown);
    auto* whole = new TransparentView(&parent, QRect(), QColor(), nullptr);
    whole->setGeometry(0, 0, 400, 300);
    auto* child = new QWidget(whole);
    child->resize(100, 100);
    whole->centreChild(child);
    // Without a hole the full 400 by 300 are used: (400 - 100) / 2 = 150 and (300 - 100) / 2 =
    // 100.
    EXPECT_EQ(child->pos(), QPoint(150, 100));
    // This overlay has no main window, so closing it must work without a blind to take back.
    whole->close();
    processEvents();
}

}  // namespace
