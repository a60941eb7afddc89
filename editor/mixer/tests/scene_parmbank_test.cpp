// End to end on the real ParmBank in process with a simulated HT470DS: a scene stored, the unit
// changed, the scene recalled: the unit holds the stored values again and answers the store
// request; a scene file saved and opened again recalls the same state.
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "scene_fixture.h"

#ifdef JM_HAVE_PARMBANK
#include <atomic>
#include <chrono>
#include <thread>

#include "parmbank/testing/unit_bed.h"
#endif

namespace {

using namespace mixer::testing;

#ifdef JM_HAVE_PARMBANK
// Counts the unit's store results (called on the service's threads).
class StoreResults : public IStatusObserver {
public:
    // Both accepted ids get the same pointer, without counting a reference. An unknown id sets the
    // result to null before E_NOINTERFACE is returned, as COM demands of a failed query.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = (iid == IID_IUnknown || iid == IID_IStatusObserver) ? this : nullptr;
        return *out ? S_OK : E_NOINTERFACE;
    }
    // The observer is a local variable of the test, so the count is a constant and Release deletes
    // nothing. It must therefore be unadvised before it goes out of scope.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnStatus(parmbank::ModelStatusKind kind, const void*, INT32) override
    {
        // The payload is not read: the count tells that an answer came, not what the answer was.
        if (kind == parmbank::ModelStatusKind::StoreResult) ++count;
        return S_OK;
    }
    // Atomic, because the service's threads raise it while the test thread polls it.
    std::atomic<int> count{0};
};
#endif

// Values go from memory to unit, are stored in slot 3, changed at the unit and recalled; then the
// same round is made through a file and a second library object. Each step waits for the unit or
// the memory to catch up before the next one starts.
TEST(ScenesOnParmBank, AStoredSceneAndASavedFileRecallTheUnitsState)
{
#ifndef JM_HAVE_PARMBANK
    GTEST_SKIP() << "the ParmBank COM server is not part of this tree";
#else
    using namespace std::chrono_literals;
    parmbank::testing::UnitBed bed(qtwin::testing::testMachine());
    ASSERT_TRUE(bed.ready()) << bed.error();
    IZuParmBank* bank = nullptr;
    ASSERT_EQ(bed.connectedParmBank("HT470DS", &bank), S_OK);
    IModelService* service = nullptr;
    ASSERT_EQ(bank->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&service)), S_OK);
    StoreResults results;
    ASSERT_EQ(service->AdviseStatus(&results), S_OK);
    // Polls for up to 10000 ms on the bed's clock and runs Qt's events before each look at the
    // condition. A timeout returns false, so the caller's assertion does the reporting.
    const auto until = [&](const std::function<bool()>& cond) {
        const int64_t end = bed.nowMs() + 10000;
        while (bed.nowMs() < end) {
            processEvents();
            if (cond()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    // The stored and changed numbers differ in each row (50 and 100, 20 and 90, 77 and 5), so a
    // value left over from one state cannot pass for the other.
    const struct {
        uint16_t id, channel;
        int32_t stored, changed;
    } values[] = {{parmbank::ChSendBus1Level, 0, 50, 100}, {parmbank::ChSendBus2Level, 3, 20, 90}, {parmbank::MasterBus1Level, 0, 77, 5}};
    // One value that does not match yet makes the whole answer false, which keeps the polling
    // going until all three have arrived.
    const auto unitHolds = [&](bool stored) {
        for (const auto& v : values)
            if (bed.unitValue("HT470DS", v.id, v.channel) != (stored ? v.stored : v.changed)) return false;
        return true;
    };
    QTemporaryDir dir;
    WorkingFolderReset reset;
    {
        // This block ends before the interfaces are released below, so the scene library, the
        // mute/solo object and the ticking are gone while the bank still exists.
        auto ticking = bed.ticking();
        ScriptedSystem system;
        MuteSolo muteSolo(nullptr, bank);
        SceneMemory scenes(bank, &system, 1, &muteSolo);
        ASSERT_TRUE(scenes.hasModelService());
        for (const auto& v : values) ASSERT_EQ(bank->SetValue(v.id, v.channel, v.stored, 0, 0, true), S_OK);
        // The stored values must have reached the unit before it is changed, or a late write could
        // overwrite the panel changes.
        ASSERT_TRUE(until([&] { return unitHolds(true); }));
        ASSERT_TRUE(scenes.storeScene(3, QStringLiteral("On the unit")));
        ASSERT_TRUE(until([&] { return results.count >= 1; })) << "the unit answered no store request";
        // Changed on the unit's panel: the memory follows.
        for (const auto& v : values) ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(v.id, v.channel, 0, v.changed));
        // The wait is on the memory, not the unit: the recall has to start from a memory that has
        // taken over the change.
        ASSERT_TRUE(until([&] { return mixer::readValue(bank, parmbank::MasterBus1Level) == 5; }));
        // The number of answers is taken before the recall, so the later comparison can be met
        // only by a further answer and not by that of the first store.
        const int answered = results.count;
        ASSERT_TRUE(scenes.recallScene(3, true));
        EXPECT_TRUE(until([&] { return unitHolds(true); })) << "the unit holds " << bed.unitValue("HT470DS", parmbank::ChSendBus1Level, 0);
        EXPECT_TRUE(until([&] { return results.count > answered; })) << "the recall's store request was not answered";
        // The same through a scene file.
        ScriptedSeams seams;
        // The dialog's answer has no extension; the load further down opens "unit.hte", so saving
        // has to add it.
        seams.answers.push_back(dir.filePath("unit"));
        ASSERT_TRUE(scenes.saveSceneFile(nullptr, QString()));
        for (const auto& v : values) ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(v.id, v.channel, 0, v.changed));
        ASSERT_TRUE(until([&] { return unitHolds(false) && mixer::readValue(bank, parmbank::MasterBus1Level) == 5; }));
        // A second library object on the same bank, so the name found in slot 3 comes from the
        // file and not from what the first object holds.
        SceneMemory reopened(bank, &system, 1, &muteSolo);
        ASSERT_TRUE(reopened.loadSceneFile(nullptr, dir.filePath("unit.hte"), false));
        EXPECT_EQ(reopened.sceneName(3), "On the unit");
        EXPECT_TRUE(until([&] { return unitHolds(true); })) << "the file's current data did not reach the unit";
        // -1 stands for no recall waiting: the file's data went out without being held back for a
        // mode change.
        EXPECT_EQ(reopened.pendingRecall(), -1);
        processEvents();
    }
    // The observer is unadvised before the service is released, because it lives on this stack;
    // the bank is disconnected before its last reference goes.
    bed.run([&] {
        (void)service->UnadviseStatus(&results);
        service->Release();
        (void)bank->Disconnect();
        bank->Release();
    });
#endif
}

// The state the unit section of setting.xml keeps ("CurrentData") is read while the unit is not
// connected (the service then sends nothing); it reaches the unit once the unit is connected.
TEST(ScenesOnParmBank, TheUnitSectionsStateReachesTheUnitOnceItIsConnected)
{
#ifndef JM_HAVE_PARMBANK
    GTEST_SKIP() << "the ParmBank COM server is not part of this tree";
#else
    using namespace std::chrono_literals;
    parmbank::testing::UnitBed bed(qtwin::testing::testMachine());
    ASSERT_TRUE(bed.ready()) << bed.error();
    // Two separate memories: the writer is set to 50 while the other is left as created. A 50 in
    // the second one can then have come only through the XML section.
    IZuParmBank* writer = nullptr;
    IZuParmBank* bank = nullptr;
    ASSERT_EQ(bed.createParmBank(&writer), S_OK);
    ASSERT_EQ(bed.createParmBank(&bank), S_OK);
    QByteArray section;
    {
        ScriptedSystem system;
        ASSERT_EQ(writer->SetValue(parmbank::ChSendBus1Level, 0, 50, 0, 0, false), S_OK);
        SceneMemory written(writer, &system, 1, nullptr);
        QXmlStreamWriter out(&section);
        // writeSettings writes inside an element the caller has opened, and readSettings expects a
        // reader standing on that element; hence the start and end here and readNextStartElement
        // below.
        out.writeStartElement(QStringLiteral("Dev"));
        ASSERT_TRUE(written.writeSettings(out));
        out.writeEndElement();

        SceneMemory scenes(bank, &system, 1, nullptr);
        QXmlStreamReader in(section);
        ASSERT_TRUE(in.readNextStartElement());
        ASSERT_TRUE(scenes.readSettings(in));
        EXPECT_TRUE(scenes.hasPendingCurrentData());
        EXPECT_EQ(mixer::readValue(bank, parmbank::ChSendBus1Level), 103);  // nothing loaded for a unit not connected
        // The unit's id is handed to Connect as two words, the low one first.
        const auto [low, high] = bed.idWords("HT470DS");
        ASSERT_EQ(bed.call([&] { return bank->Connect(low, high); }), S_OK);
        auto ticking = bed.ticking();
        scenes.applyPendingCurrentData();  // what the connect of the unit's window does first
        EXPECT_FALSE(scenes.hasPendingCurrentData());
        // The memory holds the value as soon as the pending data is applied, while the unit gets
        // it later and is polled for it.
        EXPECT_EQ(mixer::readValue(bank, parmbank::ChSendBus1Level), 50);
        const int64_t end = bed.nowMs() + 10000;
        // The loop ends on the value or after ten seconds; the check after it tells the two apart
        // and prints what the unit holds.
        while (bed.nowMs() < end && bed.unitValue("HT470DS", parmbank::ChSendBus1Level, 0) != 50) {
            processEvents();
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(bed.unitValue("HT470DS", parmbank::ChSendBus1Level, 0), 50) << "the stored state did not reach the unit";
        processEvents();
    }
    // The writer was never connected, so it is only released.
    bed.run([&] {
        (void)bank->Disconnect();
        bank->Release();
        writer->Release();
    });
#endif
}

}  // namespace
