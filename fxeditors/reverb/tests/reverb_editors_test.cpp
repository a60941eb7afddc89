// The reverb editor plug-ins: the libraries in the "fx" folder through Qt's plug-in loader and the
// mixer editor's effect window, and the editor widgets on the recording parameter memory (values
// both ways, the channel switch, the state component, the rendered panels).
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPluginLoader>
#include <QStringList>
#include <QTemporaryDir>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fxreverb/reverb_editors.h"
#include "mixer/effectwindow.h"
#include "parmbank/testing/recording_bank.h"
#include "qtwin/testing.h"
#include "vst3host/streams.h"

namespace fxreverb {
namespace {

using parmbank::testing::RecordingParmBank;
using Quellmark::Vst::MemoryStream;

// What one built library is expected to answer, found by its file name.
struct Build {
    const char* file;  // the library in the fx folder
    const char* objectClass;
    const char* editorClass;
    int type;
    const char* classId;  // text form
};

// Written out again instead of read from reverbEditorVariant, so that a slip in that table makes
// the tests fail. The order is free, because entries are looked up by file.
constexpr Build kBuilds[] = {
    {"Auron.so", "Auron", "DaxReverbRoomEditor", 3, "5C1C1FEDA1E140099A437B95CAB83CC4"},
    {"Lamis.so", "Lamis", "DaxReverbPlateEditor", 4, "BF1630F5A9EE4B96B2D46DDAC4C52898"},
    {"Aulix.so", "Aulix", "DaxReverbHallEditor", 2, "66A5D2E2210C44B28D89C787D2735DB9"},
};

QString idText(const Quellmark::FUID& id)
{
    // One character more than the text and zeroed, so the string is terminated whatever toString
    // writes within its length.
    char text[Quellmark::FUID::kTextLength + 1] = {};
    id.toString(text);
    return QString::fromLatin1(text);
}

// Needed wherever a result arrives through queued events, such as a change reported by a worker
// thread or the window's switch to another editor.
void processEvents()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// An application folder whose "fx" holds copies of the built plug-ins (one for the whole run: a
// loaded plug-in stays loaded).
QString applicationFolder()
{
    static QTemporaryDir dir;
    // The initializer of a static local runs once, so later calls only return the path; the value
    // itself has no meaning.
    static const bool filled = [] {
        QDir(dir.path()).mkdir(QStringLiteral("fx"));
        QStringList files{QStringLiteral("Voxcell.so")};
        for (const Build& b : kBuilds) files << QLatin1String(b.file);
        for (const QString& file : files) {
            // A failed copy is recorded with its source path and the loop goes on, so one run
            // names each library that could not be copied.
            const QString from = QString::fromUtf8(JM_FX_DIR) + QLatin1Char('/') + file;
            EXPECT_TRUE(QFile::copy(from, dir.path() + QStringLiteral("/fx/") + file)) << from.toStdString();
        }
        // A file that is no plug-in is passed over.
        QFile readme(dir.path() + QStringLiteral("/fx/readme.txt"));
        if (readme.open(QIODevice::WriteOnly)) readme.write("not a plug-in\n");
        return true;
    }();
    (void)filled;
    return dir.path();
}

// qobject_cast asks the object's qt_metacast for the interface id, so the cast works across the
// library border without C++ type information.
IZuEffect* effectOf(QObject* instance)
{
    return instance ? qobject_cast<IZuEffect*>(instance) : nullptr;
}

TEST(EffectPlugins, TheLoaderFindsAllFourByTheirInterfaceIdAndTheReverbsAnswerTheirVariant)
{
    const QString fx = applicationFolder() + QStringLiteral("/fx");
    int found = 0;
    for (const QString& file : QDir(fx).entryList(QDir::Files, QDir::Name)) {
        QPluginLoader loader(fx + QLatin1Char('/') + file);
        // The metadata is read from the file without running any of its code. The text file has
        // none, so its IID is empty and it is skipped.
        if (loader.metaData().value(QStringLiteral("IID")).toString() != QStringLiteral("IZuEffect/1.0")) continue;
        ++found;
        if (file == QStringLiteral("Voxcell.so")) {
            IZuEffect* strip = effectOf(loader.instance());
            ASSERT_NE(strip, nullptr);
            EXPECT_EQ(strip->effectType(), 1);
            continue;
        }
        QObject* instance = loader.instance();
        ASSERT_NE(instance, nullptr) << loader.errorString().toStdString();
        // The loader creates the root object on the first call and returns the same one
        // afterwards.
        EXPECT_EQ(loader.instance(), instance) << "one object per library";
        // Stays null when a library carries the interface id but is not listed in kBuilds, which
        // the assertion below reports.
        const Build* build = nullptr;
        for (const Build& b : kBuilds)
            if (file == QLatin1String(b.file)) build = &b;
        ASSERT_NE(build, nullptr) << file.toStdString();
        SCOPED_TRACE(build->objectClass);
        EXPECT_STREQ(instance->metaObject()->className(), build->objectClass);
        // The generated qt_metacast compares whole strings. It accepts the interface id, the
        // interface's class name and the object's own class name, and neither a shortened id nor
        // one with a trailing space.
        EXPECT_NE(instance->qt_metacast("IZuEffect/1.0"), nullptr);
        EXPECT_NE(instance->qt_metacast("IZuEffect"), nullptr);
        EXPECT_NE(instance->qt_metacast(build->objectClass), nullptr);
        EXPECT_EQ(instance->qt_metacast("IZuEffect/1"), nullptr) << "the whole id, not a prefix";
        EXPECT_EQ(instance->qt_metacast("IZuEffect/1.0 "), nullptr);
        IZuEffect* effect = effectOf(instance);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->effectType(), build->type);
        EXPECT_EQ(effect->editorSize(), QSize(312, 166));
        EXPECT_EQ(idText(effect->classId()), QLatin1String(build->classId));
        QList<Quellmark::FUID> ids;
        effect->collectClassIds(ids);
        ASSERT_EQ(ids.size(), 1);
        EXPECT_EQ(idText(ids[0]), QLatin1String(build->classId));
        // Without an editor nothing is forwarded and there is no state.
        EXPECT_EQ(effect->stateComponent(), nullptr);
        // Neither call has anything to act on: setChannel finds no editor, and setStereoMode is
        // empty in the reverb plug-in. The id is read once more to show that the object still
        // answers as before.
        effect->setChannel(3);
        effect->setStereoMode(1);
        EXPECT_EQ(idText(effect->classId()), QLatin1String(build->classId));
    }
    // Also guards the loop itself, which would pass without checking anything if no library were
    // found.
    EXPECT_EQ(found, 4) << "the channel strip and the three reverbs";
}

TEST(ReverbPlugins, TheEffectWindowShowsTheEditorOfTheUnitsReverbTypeAndFollowsItsChanges)
{
    // Set before the window is created, so that it finds the copied libraries.
    EffectWindow::setApplicationFolder(applicationFolder());
    RecordingParmBank bank;
    bank.setHeldByTest(true);
    // Address 129 holds the unit's reverb type: 0 hall, 1 room, 2 plate. The plug-ins' effectType
    // is that number plus 2, so the room is 3.
    ASSERT_EQ(bank.unitReports(129, 0, 1), S_OK);  // FxRevType: room
    auto* window = new EffectWindow(&bank, nullptr, 0, 0, 1, 0, QRect(0, 0, 600, 100));
    processEvents();
    ASSERT_NE(window->current(), nullptr);
    QWidget* editor = window->current()->editor;
    EXPECT_STREQ(editor->metaObject()->className(), "DaxReverbRoomEditor");
    EXPECT_EQ(editor->size(), QSize(312, 166));
    // The window adds 48 to the editor's height, giving 166 + 48 = 214, while its width of 413 is
    // more than the editor's 312.
    EXPECT_EQ(window->size(), QSize(413, 166 + 48));
    // The editor is centred with integer halves: 206 - 156 = 50 from the left.
    EXPECT_EQ(editor->pos(), QPoint(413 / 2 - 312 / 2, 32));

    ASSERT_EQ(bank.unitReports(129, 0, 0), S_OK);  // hall
    processEvents();
    ASSERT_NE(window->current(), nullptr);
    EXPECT_STREQ(window->current()->editor->metaObject()->className(), "DaxReverbHallEditor");
    ASSERT_EQ(bank.unitReports(129, 0, 2), S_OK);  // plate
    processEvents();
    EXPECT_STREQ(window->current()->editor->metaObject()->className(), "DaxReverbPlateEditor");
    // The window was given a pointer to bank, a local, so it is deleted here and the queued events
    // are run before the registrations are counted.
    delete window;
    processEvents();
    EffectWindow::setApplicationFolder(QString());
    EXPECT_EQ(bank.totalRegistrations(), 0) << "the window and its editors unregistered everything";
}

// ---- the widgets in process

class ReverbWidget : public ::testing::Test {
protected:
    void SetUp() override { bank.setHeldByTest(true); }
    void TearDown() override
    {
        // The widget goes while the memory still exists, and the events this may have queued are
        // delivered before the next test.
        widget.reset();
        processEvents();
    }

    // Replaces the widget in the fixture; the former one is destroyed only after the new one has
    // been built. Any number other than the room's or the plate's gives the hall, as in
    // createEditor.
    void make(int build)
    {
        switch (build) {
        case jreverb_fx::kBuildAuron:
            widget = std::make_unique<DaxReverbRoomEditor>(nullptr);
            break;
        case jreverb_fx::kBuildLamis:
            widget = std::make_unique<DaxReverbPlateEditor>(nullptr);
            break;
        default:
            widget = std::make_unique<DaxReverbHallEditor>(nullptr);
            break;
        }
    }
    void bind(int channel = 0)
    {
        // The memory first, then the channel, because setChannel returns early without a memory.
        widget->setParmBank(&bank);
        widget->setChannel(channel);
        processEvents();
    }
    // Reads the widget's own storage and not the bank, so it shows what has arrived in the editor.
    // Indexes 0 to 9 stand for addresses 130 to 139.
    float plain(int index) { return widget->storage()->getPlainValue(index); }
    std::vector<uint8_t> state()
    {
        MemoryStream stream;
        EXPECT_EQ(widget->stateComponent()->getState(&stream), Quellmark::kResultOk);
        return stream.bytes();
    }

    // Declared before widget and so destroyed after it: the widget's destructor still has to
    // unregister here.
    RecordingParmBank bank;
    std::unique_ptr<DaxReverbEditor> widget;
};

TEST_F(ReverbWidget, ThePanelHasTheEditorsSizeAndElevenParametersWithTheirAddresses)
{
    make(jreverb_fx::kBuildAuron);
    ASSERT_NE(widget->panel(), nullptr);
    EXPECT_EQ(widget->size(), QSize(312, 166));
    jreverb_fx::JDAX_ReverbStorage* storage = widget->storage();
    ASSERT_EQ(storage->getParameterCount(), 11);
    // The parameter order and the address order run in step, so index i is address 130 + i.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(storage->getAddress(i), 130 + i) << i;
    // -1 marks a parameter without an address, while -2 in the next check is the answer for an
    // address that no parameter has.
    EXPECT_EQ(storage->getAddress(10), -1) << "Graph Select has no device address";
    EXPECT_EQ(storage->getIndexOfAddress(128), -2) << "the bypass is not the editors'";
    EXPECT_EQ(storage->getEffectKind(), 3);
    EXPECT_STREQ(storage->getImagePath(500), ":/img/dxrv_bak.png");
    EXPECT_STREQ(storage->getImagePath(150), ":/img/dxrv_bak_rom.png");
    EXPECT_EQ(widget->panel()->sliderOf(8) != nullptr, true);
    // Index 9 has address 139 and is stored like the others, but the panel offers no control for
    // it.
    EXPECT_EQ(widget->panel()->sliderOf(9), nullptr) << "no Mix slider";
    EXPECT_EQ(widget->panel()->overlay(), nullptr);
}

TEST_F(ReverbWidget, SwitchingTheChannelReadsAllTenValuesAtOnceAndLaterChangesArriveThroughTheObserver)
{
    make(jreverb_fx::kBuildAulix);
    const int values[10] = {40, 3, 17, 9, 50, 12, 4, 6, 33, 90};
    for (int i = 0; i < 10; ++i) ASSERT_EQ(bank.unitReports(static_cast<uint16_t>(130 + i), 0, values[i]), S_OK);
    bind(0);
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(plain(i), static_cast<float>(values[i])) << i;
    // Exactly one observer per address; a second one would deliver each change twice.
    for (int a = 130; a <= 139; ++a) EXPECT_EQ(bank.registrations(static_cast<uint16_t>(a), 0), 1) << a;
    // 128 and 129 lie outside the range from kFirstReverbAddress to kLastReverbAddress, so the
    // widget's loops never reach them.
    EXPECT_EQ(bank.registrations(128, 0), 0);
    EXPECT_EQ(bank.registrations(129, 0), 0);

    // The unit changes a value from the service's thread.
    ASSERT_EQ(bank.unitReportsFromWorker(133, 0, 20), S_OK);
    // The report came from another thread, so the storage is checked only after the queued events
    // have run. Address 133 is index 3.
    processEvents();
    EXPECT_FLOAT_EQ(plain(3), 20.0f);

    // Selecting the channel again moves the registrations, it does not add to them.
    widget->setChannel(0);
    processEvents();
    for (int a = 130; a <= 139; ++a) EXPECT_EQ(bank.registrations(static_cast<uint16_t>(a), 0), 1) << a;
    // Destroyed here and not in TearDown, so that the count below can show that the destructor
    // took off all observers.
    widget.reset();
    EXPECT_EQ(bank.totalRegistrations(), 0);
}

TEST_F(ReverbWidget, ASliderEditWritesTheUnitOnItsAddress)
{
    make(jreverb_fx::kBuildAuron);
    bind(0);
    bank.clearLogs();
    // The value is normalized, so 1.0 is the top of the range and reaches the unit as 63. Decay is
    // index 8, hence address 130 + 8 = 138.
    widget->wrapper().setParameterFromEditor(jreverb_fx::kDecay, 1.0f);  // what a slider does
    const auto writes = bank.writes();
    // One edit must give one write; an echo from the memory's own notification would show up as a
    // second.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].paramId, 138);
    EXPECT_EQ(writes[0].channel, 0);
    EXPECT_EQ(writes[0].value, 63);
    EXPECT_TRUE(writes[0].sendToDevice);
    bank.clearLogs();
    // This parameter's address is -1, so the edit stays inside the editor.
    widget->wrapper().setParameterFromEditor(jreverb_fx::kGraphSelect, 1.0f);
    EXPECT_TRUE(bank.writes().empty()) << "Graph Select has no device address";
}

// The records 130 ... 139 with the memory's values, then 128: 66 bytes.
std::vector<uint8_t> reverbState(const int (&values)[10], int bypass)
{
    std::vector<uint8_t> bytes;
    const auto record = [&bytes](int address, int value) {
        // The low byte comes first. Address 130 becomes 82 00 and a value of 127 becomes 7F 00 00
        // 00, six bytes in all.
        bytes.push_back(static_cast<uint8_t>(address));
        bytes.push_back(static_cast<uint8_t>(address >> 8));
        // Converted to unsigned before shifting, so a negative value gives its two's complement
        // bytes.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
    };
    for (int i = 0; i < 10; ++i) record(130 + i, values[i]);
    record(128, bypass);
    return bytes;
}

TEST_F(ReverbWidget, TheStateIsElevenSixByteRecordsWithoutAStripRecordOrPresetBlock)
{
    make(jreverb_fx::kBuildLamis);
    EXPECT_EQ(widget->stateComponent(), nullptr) << "no state before a memory";
    const int values[10] = {69, 10, 127, 52, 60, 31, 10, 14, 63, 127};
    for (int i = 0; i < 10; ++i) ASSERT_EQ(bank.unitReports(static_cast<uint16_t>(130 + i), 0, values[i]), S_OK);
    // The widget does not observe 128, so the 1 expected in the last record has to be read from
    // the memory when the state is saved.
    ASSERT_EQ(bank.unitReports(128, 0, 1), S_OK);
    bind(0);
    const std::vector<uint8_t> bytes = state();
    ASSERT_EQ(bytes.size(), 66u);
    EXPECT_EQ(bytes, reverbState(values, 1));
    // Steps from record to record and puts the address together from its low and high byte. 118
    // would be a record of the channel strip, 0xFFFF the graph record of older states.
    for (std::size_t r = 0; r < bytes.size(); r += 6) {
        const int address = bytes[r] | bytes[r + 1] << 8;
        EXPECT_NE(address, 118);
        EXPECT_NE(address, 0xFFFF);
    }
    // Without a memory the component has nothing to write.
    auto& lone = *new Quellmark::Vst::MyVst::Component(nullptr, widget->storage(), 0);
    MemoryStream stream;
    EXPECT_EQ(lone.getState(&stream), Quellmark::kResultFalse);
    EXPECT_TRUE(stream.bytes().empty());
    // The component is reference counted, so it is created with new and given up through release,
    // not delete.
    lone.release();
}

TEST_F(ReverbWidget, SetStateAppliesOnly130To139AndDropsTheBypassAndTheOlderGraphRecord)
{
    make(jreverb_fx::kBuildAuron);
    bind(0);
    const int values[10] = {5, 6, 7, 8, 40, 9, 3, 4, 11, 99};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> older = reverbState(values, 0);
    // The eleventh record starts at byte 10 * 6 = 60; setting both address bytes turns its address
    // from 128 into 0xFFFF.
    older[60] = 0xFF;  // the graph record an older editor wrote in place of 128
    older[61] = 0xFF;
    const std::vector<uint8_t> current = reverbState(values, 1);
    std::vector<uint8_t> shuffled = current;
    // Swaps bytes 0 to 5 with bytes 54 to 59, the first record with the tenth. A reader that went
    // by position instead of address would give 130 the value of 139.
    std::swap_ranges(shuffled.begin(), shuffled.begin() + 6, shuffled.begin() + 54);  // 139 first, 130 tenth
    const std::vector<Case> cases = {
        {"this build's state", current},
        {"an older state", older},
        {"the VST3 chunk without 128", std::vector<uint8_t>(current.begin(), current.begin() + 60)},
        {"records in another order", shuffled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bank.clearLogs();
        MemoryStream stream(c.bytes);
        EXPECT_EQ(widget->stateComponent()->setState(&stream), Quellmark::kResultOk);
        const auto writes = bank.writes();
        // Ten writes whether or not an eleventh record is there, so neither 128 nor 0xFFFF leads
        // to one.
        ASSERT_EQ(writes.size(), 10u);
        for (const auto& w : writes) {
            EXPECT_GE(w.paramId, 130);
            EXPECT_LE(w.paramId, 139);
            // The expected value is looked up by address, because the shuffled state may write in
            // another order.
            EXPECT_EQ(w.value, values[w.paramId - 130]);
            EXPECT_EQ(w.channel, 0);
            EXPECT_TRUE(w.sendToDevice);
        }
    }
}

// A state is taken whole or not at all. Several cases begin with intact records, so a reader that
// wrote as it went along would leave some values changed.
TEST_F(ReverbWidget, ADamagedStateWritesNothing)
{
    make(jreverb_fx::kBuildAuron);
    bind(0);
    const int values[10] = {5, 6, 7, 8, 40, 9, 3, 4, 11, 99};
    const std::vector<uint8_t> good = reverbState(values, 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> foreign = good;
    // The third record starts at byte 2 * 6 = 12, after two good ones.
    foreign[12] = 118;  // the third record names the strip's morph position
    foreign[13] = 0;
    std::vector<uint8_t> foreignLast = good;
    // Only the low byte changes, from 128 to 129; the high byte is 0 already. Ten good records
    // come before it.
    foreignLast[60] = 129;  // the type is not the editors' to write
    std::vector<uint8_t> presetHeader = good;
    // Read as a record, the letters V and S (56 53) give address 0x5356, which is 21334 and far
    // outside the accepted range.
    std::memcpy(presetHeader.data(), "VST3", 4);
    // Of the cut lengths, 54 bytes are nine whole records, 57 end inside the tenth and 63 inside
    // the eleventh. The lengths accepted in the test above are 60 and 66.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one record short", std::vector<uint8_t>(good.begin(), good.begin() + 54)},
        {"a record cut", std::vector<uint8_t>(good.begin(), good.begin() + 57)},
        {"the eleventh record cut", std::vector<uint8_t>(good.begin(), good.begin() + 63)},
        {"another address", foreign},
        {"another address last", foreignLast},
        {"a preset file's header as a record", presetHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is emptied for each case, so a write can be blamed on the state that caused it.
        bank.clearLogs();
        MemoryStream stream(c.bytes);
        EXPECT_EQ(widget->stateComponent()->setState(&stream), Quellmark::kResultFalse);
        EXPECT_TRUE(bank.writes().empty());
    }
}

TEST_F(ReverbWidget, ThePanelsAtTheirDefaultsMatchTheirReferences)
{
    struct Case {
        int build;
        const char* reference;
    };
    for (const Case& c : {Case{jreverb_fx::kBuildAuron, "room_default.png"}, Case{jreverb_fx::kBuildLamis, "plate_default.png"},
                          Case{jreverb_fx::kBuildAulix, "hall_default.png"}}) {
        SCOPED_TRACE(c.reference);
        // No memory is bound, so the panel shows the values its storage starts with.
        make(c.build);
        // grab renders the widget into a pixmap without it having to be shown on a screen.
        const QImage picture = widget->grab().toImage();
        // A mismatch is recorded without ending the test, so the remaining panels are still
        // compared.
        EXPECT_TRUE(qtwin::testing::compareWithReference(picture, QString::fromLatin1(c.reference)));
        widget.reset();
    }
}

}  // namespace
}  // namespace fxreverb
