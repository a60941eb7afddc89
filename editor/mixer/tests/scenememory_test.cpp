// The scene library against the recording memory and the scripted driver: construction, store,
// recall with the digital-I/O step (and its pending state, dropped after 10 s), import,
// initialisation and the slot helpers.
#include <QSignalSpy>

#include "parmbank/chunk.h"
#include "scene_fixture.h"

namespace {

using namespace mixer::testing;
using parmbank::ModelCommandKind;

// Slot 0 is filled from the start, while slots 1 to 21 begin empty under the name "---". A
// digital-I/O setting of -1 marks an empty entry, since 0 is a real setting that slot 0 already
// uses.
TEST(SceneMemory, StartsWithInitialDataAndTwentyTwoEntriesPerListAndObservesTheDriver)
{
    SceneUnit unit;
    SceneMemory& s = *unit.scenes;
    EXPECT_EQ(s.sceneName(0), "Initial Data");
    EXPECT_FALSE(s.isEmpty(0));
    EXPECT_EQ(s.entry(0).digitalIoSetting, 0);
    EXPECT_FALSE(s.entry(0).hasMatrix());
    for (int slot = 1; slot < SceneMemory::kSlotCount; ++slot) {
        EXPECT_EQ(s.sceneName(slot), "---");
        EXPECT_TRUE(s.isEmpty(slot, SceneMemory::ImportList));
        EXPECT_EQ(s.entry(slot).digitalIoSetting, -1);
    }
    EXPECT_EQ(s.currentScene, 1);
    // An index outside 0 to 21 yields an empty string, not "---", so a caller can tell a bad index
    // from an empty slot.
    EXPECT_EQ(s.sceneName(22), QString());
    EXPECT_EQ(s.importSceneName(-1), QString());
    ASSERT_EQ(unit.system->observers.size(), 1u);
    // The driver holds an interface pointer, which can differ in address from the SceneMemory
    // pointer under multiple inheritance. The cast makes the comparison use the interface's own
    // address.
    EXPECT_EQ(unit.system->observers[0], static_cast<ISystemObserver*>(&s));
    EXPECT_EQ(s.qt_metacast("SceneMemory"), &s);
    // qt_metacast returns void*, so the adjustment to the interface address has to happen inside
    // it. Both the interface identifier and the plain class name must resolve to that same
    // address.
    EXPECT_EQ(s.qt_metacast("ISystemObserver/1.0"), static_cast<ISystemObserver*>(&s));
    EXPECT_EQ(s.qt_metacast("ISystemObserver"), static_cast<ISystemObserver*>(&s));
    // The driver outlives the scene memory here, so destruction has to unregister it. Otherwise
    // the driver would keep a dangling observer and notify it later.
    unit.scenes.reset();
    EXPECT_TRUE(unit.system->observers.empty());
}

TEST(SceneMemory, TheLargestImageIsOneSceneBlobOfTheMemoryLayout)
{
    // The constant is written separately from the memory layout, so this ties the two together: a
    // change to the layout that alters the blob size fails here until the constant follows.
    EXPECT_EQ(static_cast<size_t>(SceneMemory::kMaxImageSize), parmbank::MeasureBlob(parmbank::SceneLayout(false)));
    SceneUnit unit;
    EXPECT_EQ(unit.scenes->entry(0).size, SceneMemory::kMaxImageSize);
}

TEST(SceneMemory, WithoutModelServiceOrImageTheListsAreClearedAndStoringFails)
{
    ScriptedSystem system;
    // With a null bank the object never registers with the driver, yet both lists are still
    // cleared and each checked entry keeps a usable index, such as 21 for the last import slot.
    SceneMemory withoutBank(nullptr, &system, kUnit, nullptr);
    EXPECT_TRUE(system.observers.empty());
    EXPECT_EQ(withoutBank.sceneName(0), "---");
    EXPECT_EQ(withoutBank.sceneName(21), "---");
    EXPECT_EQ(withoutBank.entry(21, SceneMemory::ImportList).index, 21);
    EXPECT_FALSE(withoutBank.storeScene(3, "x"));
    EXPECT_FALSE(withoutBank.recallScene(3, true));

    RecordingParmBank unreadable(false);  // no memory image
    unreadable.setHeldByTest(true);
    SceneMemory scenes(&unreadable, &system, kUnit, nullptr);
    EXPECT_EQ(scenes.sceneName(0), "---");
    EXPECT_TRUE(scenes.isEmpty(0));
    EXPECT_FALSE(scenes.storeScene(5, "x"));
    // The failed store must give up before asking the unit for anything, or the unit would store a
    // scene that the library does not hold.
    EXPECT_TRUE(unreadable.commands().empty());
}

TEST(SceneMemory, StoringTakesImageSettingsAndMatrixAndAsksTheUnitToStore)
{
    SceneUnit unit;
    // The three settings get different values (2, 1 and 3), so a store that mixed up two of the
    // fields would show below.
    unit.memory.report(parmbank::SysDioPatchMode, 0, 2);
    unit.memory.report(parmbank::SysCompEqPatchMode, 0, 1);
    unit.memory.report(parmbank::SysExtFxMode, 0, 3);
    // Only output 4 is remembered, which leaves the other outputs' rows of the matrix to show the
    // "nothing remembered" value.
    unit.muteSolo.saveSendStates(4);
    unit.memory.bank.clearLogs();
    ASSERT_TRUE(unit.scenes->storeScene(5, "Vocal Take"));
    const SceneEntry& e = unit.scenes->entry(5);
    EXPECT_EQ(e.index, 5);
    EXPECT_EQ(e.name, "Vocal Take");
    EXPECT_EQ(e.size, e.image.size());
    EXPECT_EQ(e.size, SceneMemory::kMaxImageSize);
    EXPECT_EQ(e.digitalIoSetting, 2);
    EXPECT_EQ(e.stripPatch, 1);
    EXPECT_EQ(e.extFxMode, 3);
    // The matrix takes one byte per channel and output: 22 * 10 = 220. Rows run by output, so
    // output 4, channel 0 lies at byte 4 * 22 + 0 = 88.
    ASSERT_EQ(e.matrix.size(), 220);
    EXPECT_EQ(e.matrixChannels, 22);
    EXPECT_EQ(e.matrixOutputs, 10);
    // The cast matters because plain char may be signed: the byte 255 would then read as -1 and
    // the comparison with 255u would fail.
    EXPECT_EQ(static_cast<unsigned char>(e.matrix[4 * 22 + 0]), 1u);  // output 4's sends remembered (on)
    EXPECT_EQ(static_cast<unsigned char>(e.matrix[0]), 255u);         // output 0: nothing remembered
    EXPECT_EQ(unit.scenes->currentScene, 5);
    // Storing sends no scene dump, only the request, because the image is taken from the memory
    // and not changed.
    EXPECT_EQ(commandKinds(unit.memory.bank), std::vector<ModelCommandKind>{ModelCommandKind::StoreRequest});
    EXPECT_TRUE(unit.scenes->isSceneListModified());
    EXPECT_TRUE(unit.scenes->isUserScene(5));
    EXPECT_FALSE(unit.scenes->storeScene(22, "beyond"));
    EXPECT_FALSE(unit.scenes->storeScene(-1, "before"));
}

TEST(SceneMemory, StoringAnIdenticalSceneKeepsTheModifiedFlagAndANewNameSetsIt)
{
    // Each row stores slot 5, saves the library to clear the flag, then stores slot 5 again. The
    // last field is the flag expected after that second store.
    struct Case {
        const char* what;
        QString name;
        bool changeAValue;
        bool modified;
    };
    const Case cases[] = {
        {"identical image, name and settings", "Five", false, false},
        {"a different name alone", "Five again", false, true},
        {"a different image", "Five", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneUnit unit;
        unit.store(5, "Five");
        // Saving clears the flag (the file is the library's saved state).
        unit.scenes->currentScene = 5;
        QTemporaryDir dir;
        ScriptedSeams seams;
        seams.answers.push_back(dir.filePath("lib"));
        ASSERT_TRUE(unit.scenes->saveSceneFile(nullptr, QString()));
        // Without a cleared flag at this point, the rows that expect true would pass even if the
        // second store never set it.
        ASSERT_FALSE(unit.scenes->isSceneListModified());
        if (c.changeAValue) unit.memory.report(parmbank::ChSendBus1Level, 0, 17);
        ASSERT_TRUE(unit.scenes->storeScene(5, c.name));
        EXPECT_EQ(unit.scenes->isSceneListModified(), c.modified);
    }
}

// The recall's digital-I/O step: which mode is asked and when the image goes out.
TEST(SceneMemory, RecallMapsTheSettingToTheDriverModeByTheSampleRate)
{
    // Up to 48 kHz the settings 0, 1, 2, 3, 4 give modes 0, 1, 1, 2, 3. At 88.2 and 96 kHz the
    // settings 1 to 4 give one mode lower: setting 2 is mode 1 at 48000 but mode 0 at 96000. A
    // rate of 0 is handled like the low rates, so setting 3 gives mode 2.
    struct Case {
        int setting;
        quint32 rate;
        quint32 mode;
    };
    const Case cases[] = {{0, 44100, 0}, {1, 44100, 1}, {2, 48000, 1}, {3, 44100, 2}, {4, 32000, 3},
                          {1, 88200, 0}, {2, 96000, 0}, {3, 96000, 1}, {4, 88200, 2}, {3, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << " at " << c.rate << " Hz");
        QueuedModeSystem system;
        system.sampleRate = c.rate;
        // If the mode already matched, recall would send at once and never ask the driver, so the
        // start value must lie outside the table.
        system.digitalIoMode = 9;  // differs from every mode
        SceneUnit unit(&system);
        unit.memory.report(parmbank::SysDioPatchMode, 0, c.setting);
        unit.store(2, "two");
        ASSERT_EQ(unit.scenes->entry(2).digitalIoSetting, c.setting);
        system.calls.clear();
        ASSERT_TRUE(unit.scenes->recallScene(2, true));
        EXPECT_NE(std::find(system.calls.begin(), system.calls.end(), QStringLiteral("setDigitalIoMode(%1, %2)").arg(kUnit).arg(c.mode)),
                  system.calls.end());
        // The driver has only queued the change, so the image has to wait and the slot is kept as
        // the pending recall.
        EXPECT_FALSE(sentScene(unit.memory.bank));
        EXPECT_EQ(unit.scenes->pendingRecall(), 2);
    }
}

TEST(SceneMemory, RecallSendsAtOnceOrAfterTheMatchingNotification)
{
    struct Case {
        const char* what;
        bool queued;     // the driver only queues the change
        quint32 before;  // the unit's mode before the recall (the scene asks mode 2)
        std::function<void(QueuedModeSystem&, SceneMemory&)> then;
        bool sent;
    };
    // The lambda is stored in the table and runs later, so it captures the flags and ids by value;
    // references would outlive the arguments.
    const auto notifyWith = [](quint8 flags, std::vector<quint64> ids) {
        return [flags, ids](QueuedModeSystem& system, SceneMemory&) {
            // The driver's mode is updated before the notification because recall reads the mode
            // again and does not rely on the flag alone.
            system.digitalIoMode = system.asked;
            system.notify(flags, ids, system.asked, 0);
        };
    };
    const Case cases[] = {
        {"the mode matches already", true, 2, nullptr, true},
        {"a change the driver finished at once", false, 0, nullptr, true},
        {"a queued change, nothing reported yet", true, 0, nullptr, false},
        {"0x40 for this unit", true, 0, notifyWith(0x40, {kUnit}), true},
        {"0x40 for this unit among others", true, 0, notifyWith(0x41, {kOtherUnit, kUnit}), true},
        {"0x40 with no unit list", true, 0, notifyWith(0x40, {}), true},
        {"0x40 for another unit", true, 0, notifyWith(0x40, {kOtherUnit}), false},
        {"another flag for this unit", true, 0, notifyWith(0x02, {kUnit}), false},
        {"a list of no units", true, 0,
         [](QueuedModeSystem& system, SceneMemory& s) {
             system.digitalIoMode = system.asked;
             // The array holds this unit's id but is passed with a count of 0. Code that read the
             // first element without checking the count would send the image wrongly. This also
             // differs from passing no list at all, which does complete the recall.
             const quint64 none = kUnit;
             s.notify(0x40, &none, 0, 2, 0);
         },
         false},
        {"0x40 whose re-read mode is another (a failed change)", true, 0,
         [](QueuedModeSystem& system, SceneMemory&) {
             // Recall asked for mode 2 but the driver now reports 1. The notification is for the
             // right unit, yet the image stays back and the recall stays pending.
             system.digitalIoMode = 1;
             system.notify(0x40, {kUnit}, 1, 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both drivers are built for every row because the follow-up steps need the queued type.
        // The row that uses the immediate driver has no follow-up step.
        QueuedModeSystem queued;
        ScriptedSystem immediate;
        ScriptedSystem* system = c.queued ? static_cast<ScriptedSystem*>(&queued) : &immediate;
        system->sampleRate = 44100;
        SceneUnit unit(system);
        unit.memory.report(parmbank::SysDioPatchMode, 0, 3);  // mode 2 at 44.1 kHz
        unit.store(6, "six");
        // The mode is set after the store and just before the recall, so the recall starts from
        // exactly the row's value.
        system->digitalIoMode = c.before;
        QSignalSpy recalled(unit.scenes.get(), &SceneMemory::sceneRecall);
        ASSERT_TRUE(unit.scenes->recallScene(6, true));
        if (c.then) c.then(queued, *unit.scenes);
        EXPECT_EQ(sentScene(unit.memory.bank), c.sent);
        EXPECT_EQ(recalled.count(), c.sent ? 1 : 0);
        // A value of -1 means that no recall is waiting. It must be reset once the image is sent,
        // or a later notification could send the scene again.
        EXPECT_EQ(unit.scenes->pendingRecall(), c.sent ? -1 : 6);
    }
}

TEST(SceneMemory, ARefusedModeChangeFailsTheRecallWithNothingSent)
{
    ScriptedSystem system;
    system.digitalIoMode = 0;
    system.setDigitalIoModeResult = 170;
    SceneUnit unit(&system);
    unit.memory.report(parmbank::SysDioPatchMode, 0, 1);
    unit.store(3, "three");
    // The refusal is reported before any matrix, mode or image goes out, so a failed recall leaves
    // the unit's parameters as they were and nothing pending.
    EXPECT_FALSE(unit.scenes->recallScene(3, true));
    EXPECT_TRUE(unit.memory.bank.commands().empty());
    EXPECT_EQ(unit.scenes->pendingRecall(), -1);
    // Without the digital-I/O step the driver is not asked.
    system.calls.clear();
    // Passing false skips the digital-I/O step, so the same refusing driver no longer matters and
    // the scene goes out at once.
    EXPECT_TRUE(unit.scenes->recallScene(3, false));
    EXPECT_TRUE(system.calls.empty());
    EXPECT_TRUE(sentScene(unit.memory.bank));
}

TEST(SceneMemory, APendingRecallIsDroppedAfterTenSecondsWithNothingSent)
{
    QueuedModeSystem system;
    SceneUnit unit(&system);
    unit.memory.report(parmbank::SysDioPatchMode, 0, 2);
    unit.store(4, "four");
    QSignalSpy dropped(unit.scenes.get(), &SceneMemory::recallDropped);
    ASSERT_TRUE(unit.scenes->recallScene(4, true));
    // The two advances bracket the limit: at 9999 ms the recall still waits, and the next
    // millisecond makes 10000 and drops it.
    qtwin::testing::advanceGui(std::chrono::milliseconds(9999));
    EXPECT_EQ(unit.scenes->pendingRecall(), 4);
    EXPECT_EQ(dropped.count(), 0);
    qtwin::testing::advanceGui(std::chrono::milliseconds(1));
    EXPECT_EQ(unit.scenes->pendingRecall(), -1);
    EXPECT_EQ(dropped.count(), 1);
    system.complete();  // too late: nothing is sent
    EXPECT_TRUE(unit.memory.bank.commands().empty());
    // A recall that finishes in time stops the wait.
    ASSERT_TRUE(unit.scenes->recallScene(4, true));
    system.complete();
    // A full further wait passes after the second recall finished. The drop count staying at 1
    // shows that finishing stopped the timer.
    qtwin::testing::advanceGui(std::chrono::milliseconds(10000));
    EXPECT_EQ(dropped.count(), 1);
    EXPECT_TRUE(sentScene(unit.memory.bank));
}

TEST(SceneMemory, FinishingARecallLoadsTheMatrixWritesTheModesThenSendsTheImageAndStore)
{
    ScriptedSystem system;
    SceneUnit unit(&system);
    unit.memory.report(parmbank::SysCompEqPatchMode, 0, 1);
    unit.memory.report(parmbank::SysExtFxMode, 0, 2);
    unit.muteSolo.saveSendStates(7);
    unit.store(8, "eight");
    // The live send states are forgotten after the store, so the value 1 found after the recall
    // can only come from the matrix held in the scene.
    unit.muteSolo.restoreAllSends(7);  // forget them
    ASSERT_EQ(unit.muteSolo.savedSendState(0, 7), -1);
    unit.memory.bank.clearLogs();
    QSignalSpy recalled(unit.scenes.get(), &SceneMemory::sceneRecall);
    ASSERT_TRUE(unit.scenes->recallScene(8, false));
    EXPECT_EQ(unit.muteSolo.savedSendState(0, 7), 1);
    EXPECT_TRUE(unit.muteSolo.keepSaved());
    const auto w = unit.memory.writes();
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], std::make_tuple(int(parmbank::SysExtFxMode), 0, 2));
    EXPECT_EQ(w[1], std::make_tuple(int(parmbank::SysCompEqPatchMode), 0, 1));
    EXPECT_TRUE(unit.memory.bank.writes()[0].sendToDevice);
    // The order is part of the contract: both mode changes go first, then the image, and the store
    // request comes last so that it follows the data it is meant to store.
    EXPECT_EQ(commandKinds(unit.memory.bank), (std::vector<ModelCommandKind>{ModelCommandKind::ParamChange, ModelCommandKind::ParamChange,
                                                                             ModelCommandKind::SceneDump, ModelCommandKind::StoreRequest}));
    EXPECT_EQ(recalled.count(), 1);
    // Slot 0 has no matrix: the mute state is told so and keeps its table.
    ASSERT_TRUE(unit.scenes->recallScene(0, false));
    EXPECT_FALSE(unit.muteSolo.keepSaved());
    EXPECT_FALSE(unit.scenes->recallScene(9, true));  // empty
    EXPECT_FALSE(unit.scenes->recallScene(22, true));
}

TEST(SceneMemory, ImportCopiesIntoTheUnitListAndRecallsOnlyTheCurrentScene)
{
    SceneUnit unit;
    unit.store(1, "one");
    // The import list as a file would fill it.
    QTemporaryDir dir;
    ScriptedSeams seams;
    seams.answers = {dir.filePath("a.hte")};
    // Saving the unit's own library and loading it back with true as the last argument fills the
    // import list with a known scene in slot 1.
    ASSERT_TRUE(unit.scenes->saveSceneFile(nullptr, QString()));
    ASSERT_TRUE(unit.scenes->loadSceneFile(nullptr, dir.filePath("a.hte"), true));
    ASSERT_FALSE(unit.scenes->isEmpty(1, SceneMemory::ImportList));
    unit.memory.bank.clearLogs();
    unit.scenes->currentScene = 2;
    // The result tells whether the scene was recalled, not whether it was copied. Slot 7 is not
    // the current scene (2), so this returns false although the copy succeeds.
    EXPECT_FALSE(unit.scenes->importScene(1, 7));
    EXPECT_TRUE(unit.memory.bank.commands().empty());
    EXPECT_EQ(unit.scenes->sceneName(7), "one");
    // The copied entry takes the index of its new slot, 7, and does not keep the 1 it had in the
    // import list.
    EXPECT_EQ(unit.scenes->entry(7).index, 7);
    EXPECT_TRUE(unit.scenes->isSceneListModified());
    // One import uses up the whole import list, not just the slot taken, so the file has to be
    // loaded again before another import.
    for (int slot = 0; slot < SceneMemory::kSlotCount; ++slot) EXPECT_TRUE(unit.scenes->isEmpty(slot, SceneMemory::ImportList));
    EXPECT_FALSE(unit.scenes->importScene(1, 2));  // the import list is empty now

    ASSERT_TRUE(unit.scenes->loadSceneFile(nullptr, dir.filePath("a.hte"), true));
    // The target is now the current scene, so the import also recalls it, sends the image and
    // returns true.
    EXPECT_TRUE(unit.scenes->importScene(1, 2));
    EXPECT_TRUE(sentScene(unit.memory.bank));
    EXPECT_FALSE(unit.scenes->importScene(1, 2));
    EXPECT_FALSE(unit.scenes->importScene(22, 2));
}

TEST(SceneMemory, InitializingEmptiesTheUserSlotsOnly)
{
    SceneUnit unit;
    // Slot 21 lies outside the user slots 1 to 20, so it must survive initialisation just like
    // slot 0.
    unit.store(21, "current");
    unit.scenes->currentScene = 6;
    // Nothing to empty: the flag stays.
    SceneUnit fresh;
    fresh.scenes->initializeScenes();
    EXPECT_FALSE(fresh.scenes->isSceneListModified());
    // A renamed empty slot counts.
    fresh.scenes->setSceneName(4, "named");
    // Renaming alone leaves the flag unset. Initialising then sets it, because a slot whose name
    // is not "---" counts as something to clear even when it holds no image.
    EXPECT_FALSE(fresh.scenes->isSceneListModified());
    fresh.scenes->initializeScenes();
    EXPECT_TRUE(fresh.scenes->isSceneListModified());
    EXPECT_EQ(fresh.scenes->sceneName(4), "---");

    unit.store(3, "three");
    unit.scenes->currentScene = 6;
    unit.scenes->initializeScenes();
    for (int slot = 1; slot <= 20; ++slot) EXPECT_TRUE(unit.scenes->isEmpty(slot));
    EXPECT_EQ(unit.scenes->sceneName(0), "Initial Data");
    EXPECT_EQ(unit.scenes->sceneName(21), "current");
    // Initialising empties slot 6 along with the rest but leaves it selected as the current scene.
    EXPECT_EQ(unit.scenes->currentScene, 6);
}

TEST(SceneMemory, SlotHelpers)
{
    SceneUnit unit;
    EXPECT_EQ(SceneMemory::sceneLabel(0), "Scene 0");
    EXPECT_EQ(SceneMemory::sceneLabel(4), "Scene 4");
    EXPECT_EQ(SceneMemory::sceneLabel(21), "Scene 21");
    EXPECT_EQ(SceneMemory::sceneLabel(22), QString());
    EXPECT_EQ(SceneMemory::sceneLabel(-1), QString());
    unit.store(21, "current");
    // A user scene must be both within 1 to 20 and filled: slots 0 and 21 are filled but out of
    // range, and slot 1 is in range but still empty.
    EXPECT_FALSE(unit.scenes->isUserScene(0));
    EXPECT_FALSE(unit.scenes->isUserScene(21));
    EXPECT_FALSE(unit.scenes->isUserScene(1));
    EXPECT_EQ(unit.scenes->firstEmptySlot(), 1);
    for (int slot = 1; slot <= 20; ++slot) unit.store(slot, "x");
    EXPECT_EQ(unit.scenes->firstEmptySlot(), -1);
    EXPECT_FALSE(unit.scenes->hasEmptySlot());
    // Both bounds are inclusive, so 21, 21 clears exactly one slot. The search for an empty slot
    // then finds 21, so it reaches beyond the user slots.
    unit.scenes->clearScenes(SceneMemory::UnitList, 21, 21);
    EXPECT_EQ(unit.scenes->firstEmptySlot(), 21);
    // An index out of range counts as empty, which lets callers use this one check before touching
    // a slot.
    EXPECT_TRUE(unit.scenes->isEmpty(-3));
}

TEST(SceneMemory, ModifiedIsTheLibraryOrTheParameterMemory)
{
    SceneUnit unit;
    EXPECT_FALSE(unit.scenes->isModified());
    // Writing a value marks only the parameter memory as changed. The combined flag turns true
    // while the library's own flag stays false, so the two sources remain separate.
    ASSERT_EQ(unit.memory.bank.SetValue(parmbank::ChSendBus1Level, 0, 20, 0, 0, false), S_OK);
    EXPECT_TRUE(unit.scenes->isParameterModified());
    EXPECT_TRUE(unit.scenes->isModified());
    EXPECT_FALSE(unit.scenes->isSceneListModified());
}

}  // namespace
