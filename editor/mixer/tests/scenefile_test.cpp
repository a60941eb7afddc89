// Scene files and the unit's settings section: the golden file written and read back, the
// reader's edge cases, the damaged files of tests/scenes/, the save dialog's rules, failed saves
// and the working folder.
#include <QBuffer>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <jmbase/buildpaths.h>

#include <unistd.h>

#include "scene_fixture.h"

namespace {

using namespace mixer::testing;
using qtwin::testing::ModalWatcher;

// JM_SCENE_DIR comes in as a macro, so the folder is fixed when the test is compiled. The tests
// append a slash and the file name themselves.
const QString kScenes = QString::fromUtf8(JM_SCENE_DIR);
// Ten bytes that are no scene blob.
const QByteArray kTenBytes = QByteArray::fromHex("00010203040506070809");
// A scene image of the memory's layout, and one of a memory at its defaults (what the damaged
// files' slot 3 holds); made on first use, once the test main has its machine.
const QByteArray& image()
{
    static const QByteArray i = sceneImage(90);
    return i;
}
const QByteArray& defaultImage()
{
    static const QByteArray i = sceneImage();
    return i;
}
int imageSize()
{
    // Tests pass this as "sz" next to the whole image, so the stated size and the bytes agree
    // unless a case makes them differ on purpose.
    return static_cast<int>(image().size());
}

// A scene file's text around the given SceneData content and further elements.
QByteArray sceneFile(const QByteArray& sceneData, const QByteArray& more = {}, const QByteArray& root = "ZuFile",
                     const QByteArray& version = "1.1.0")
{
    // The further elements land after SceneData as its siblings, which is where CurrentScene and
    // CurrentData belong. Nothing is escaped here, so every argument must already be valid XML, or
    // deliberately not. Root and version can be replaced to try the reader's header checks.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Zu>\n<" + root + ">\n<Header>Zu File</Header>\n<Version>" + version +
           "</Version>\n<SceneData>" + sceneData + "</SceneData>\n" + more + "</" + root + ">\n";
}

QByteArray sceneElement(int no, const QByteArray& name, int sz, const QByteArray& bytes, const QByteArray& mute = {},
                        const QByteArray& attributes = {})
{
    // The size is taken from the caller and not from the bytes, so a case can state a length that
    // the content does not have. The MuteStatus child follows the base64 text inside the same
    // element, so a reader has to take text first and then a child. Extra attributes are joined
    // directly to the closing quote of "sz" and therefore need a leading space.
    return "<Scene No=\"" + QByteArray::number(no) + "\" name=\"" + name + "\" sz=\"" + QByteArray::number(sz) + "\"" + attributes + ">" +
           bytes.toBase64() + mute + "</Scene>\n";
}

// The bytes a file gives the import list's slot, loaded from text.
struct Loaded {
    // Tells whether the file as a whole was accepted. It stays true when single elements are
    // refused, so a test for damage has to look at the records as well.
    bool ok = false;
    // The message texts in the order in which they were shown; empty when the load went through
    // without a word.
    std::vector<QString> records;
};

Loaded loadText(SceneUnit& unit, const QByteArray& text, bool import, const QString& dir)
{
    // Each call reuses the same name, so a later load in the same folder replaces the earlier
    // file, and tests can expect "f.hte" as the current file name.
    const QString path = QDir(dir).filePath(QStringLiteral("f.hte"));
    EXPECT_TRUE(writeFile(path, text));
    // The watcher has to exist before the load, because the messages are modal boxes raised inside
    // loadSceneFile and nobody is there to press a button.
    ModalWatcher watcher(QMessageBox::Ok);
    Loaded l;
    l.ok = unit.scenes->loadSceneFile(nullptr, path, import);
    // Only the texts are copied out, since the watcher and its records end with this function.
    for (const auto& r : watcher.records()) l.records.push_back(r.text);
    return l;
}

// A library with two scenes (one stored with its settings and matrix, one from a file without
// them) and the present state, as the golden file holds it.
void fillGoldenLibrary(SceneUnit& unit, const QString& dir)
{
    // The state is reported before the store below, so scene 2 takes these values into its image
    // and settings: patch modes of 1 and a send level of 90.
    unit.memory.report(parmbank::SysDioPatchMode, 0, 1);
    unit.memory.report(parmbank::SysCompEqPatchMode, 0, 1);
    unit.memory.report(parmbank::ChSendBus1Level, 0, 90);
    // The send states must be saved before the store, or scene 2 would have no matrix to take
    // along.
    unit.muteSolo.saveSendStates(2);
    // The ampersand and the quotes make the writer escape the name inside an attribute, and make
    // the read-back undo it.
    unit.store(2, "Verse & \"Lead\"");
    const QByteArray chorus = sceneImage(20);
    const QByteArray other =
        sceneFile(sceneElement(5, "Chorus", static_cast<int>(chorus.size()), chorus, "<MuteStatus ChSz=\"0\" OutChSz=\"0\"/>"));
    // Loaded as an import, so scene 5 goes to the import list first and the stored scene 2
    // survives. An ASSERT in this helper leaves only the helper; the calling test would carry on.
    ASSERT_TRUE(loadText(unit, other, true, dir).ok);
    ASSERT_EQ(unit.scenes->currentScene, 2);
    ASSERT_FALSE(unit.scenes->importScene(5, 5));  // not the current scene: the library only
    // Changed after the store, so the present state (64) differs from scene 2 (90). The read-back
    // can then tell whether slot 21 or the current scene was recalled.
    unit.memory.report(parmbank::ChSendBus1Level, 0, 64);
}

QByteArray written(SceneMemory& scenes)
{
    // Writes into memory with no file or dialog involved, so a test can compare the bare text. The
    // writer gets no formatting from here; line breaks in the result come from writeSceneDocument
    // itself.
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    scenes.writeSceneDocument(writer);
    return out;
}

TEST(SceneFile, TheGoldenFileIsWrittenByteForByteAndReadBack)
{
    QTemporaryDir dir;
    WorkingFolderReset reset;
    SceneUnit unit;
    fillGoldenLibrary(unit, dir.path());
    ScriptedSeams seams;
    // The scripted dialog answer has no ending. The save adds ".hte", which is why the file is
    // read back as golden.hte.
    seams.answers.push_back(dir.filePath("golden"));
    ASSERT_TRUE(unit.scenes->saveSceneFile(nullptr, QString()));
    const QByteArray bytes = readFile(dir.filePath("golden.hte"));
    const QString goldenPath = kScenes + QStringLiteral("/golden.hte");
    // With the variable set, the reference is replaced first and then compared with the same
    // bytes, so such a run proves nothing about the format. The new file has to be looked at by
    // hand.
    if (qEnvironmentVariableIsSet("JM_REWRITE_REFERENCES")) {
        ASSERT_TRUE(writeFile(goldenPath, bytes));
    }
    const QByteArray golden = readFile(goldenPath);
    // Stops here when there is no reference to compare with, instead of going on to load an empty
    // file.
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(bytes, golden) << "rewrite with JM_REWRITE_REFERENCES=1 after looking at " << dir.filePath("golden.hte").toStdString();
    EXPECT_EQ(unit.scenes->currentFileName(), "golden.hte");
    EXPECT_FALSE(unit.scenes->isModified());

    // Read back into another unit: the same library and the present state in slot 21, which is
    // recalled.
    SceneUnit other;
    // Drops what was logged so far, so that sentScene below judges the load alone.
    other.memory.bank.clearLogs();
    ModalWatcher watcher;
    ASSERT_TRUE(other.scenes->loadSceneFile(nullptr, goldenPath, false));
    EXPECT_TRUE(watcher.records().empty());
    for (int slot = 0; slot <= 20; ++slot) {
        SCOPED_TRACE(slot);
        const SceneEntry& a = unit.scenes->entry(slot);
        const SceneEntry& b = other.scenes->entry(slot);
        // Slot 0 is left out of the comparison because it is not one of the user's scenes: after a
        // load it still goes by "Initial Data".
        if (slot == 0) continue;
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.image, b.image);
        EXPECT_EQ(a.digitalIoSetting, b.digitalIoSetting);
        EXPECT_EQ(a.stripPatch, b.stripPatch);
        EXPECT_EQ(a.extFxMode, b.extFxMode);
        EXPECT_EQ(a.matrix, b.matrix);
    }
    // Scene 5 came from an element without settings and with matrix counts of 0. Both gaps must
    // survive the round trip as "not recorded" and not turn into a mode 0 or an empty matrix.
    EXPECT_EQ(other.scenes->entry(5).digitalIoSetting, -1);
    EXPECT_FALSE(other.scenes->entry(5).hasMatrix());
    EXPECT_EQ(other.scenes->sceneName(21), "Current Scene");
    // Recalling slot 21 must not make it the current scene; the number written in the file stays.
    EXPECT_EQ(other.scenes->currentScene, 2);
    EXPECT_TRUE(sentScene(other.memory.bank));
    // 64 is the level of the present state. A result of 90 would mean that scene 2 had been
    // recalled instead.
    EXPECT_EQ(other.memory.stored(parmbank::ChSendBus1Level), 64);
    EXPECT_EQ(other.scenes->currentFileName(), "golden.hte");
    EXPECT_FALSE(other.scenes->isSceneListModified());
    // And written again, the same text (the memory leaves the digital-I/O patch mode of a loaded
    // scene to the unit, which reports the mode the driver set).
    other.memory.report(parmbank::SysDioPatchMode, 0, 1);
    // Compared as a plain bool, so a mismatch does not print two whole scene files into the log.
    EXPECT_TRUE(written(*other.scenes) == golden);
}

TEST(SceneFile, ReaderEdgeCases)
{
    QTemporaryDir dir;
    const QByteArray mute20x8 = [] {
        QByteArray m(160, '\0');
        // One row of 20 channels per output, each byte naming its channel. Byte 45 is output 2,
        // channel 5 and holds 105. After the reader widens the rows to 22, the same value must sit
        // at 2 * 22 + 5 = 49, so a plain copy of the 160 bytes would be caught.
        for (int i = 0; i < 160; ++i) m[i] = char(100 + i % 20);
        return "<MuteStatus ChSz=\"20\" OutChSz=\"8\">" + m.toBase64() + "</MuteStatus>";
    }();
    // Each case pairs a file's text with its own check, which receives the unit after the load and
    // the messages shown.
    struct Case {
        const char* what;
        QByteArray text;
        std::function<void(SceneUnit&, const Loaded&)> check;
    };
    const Case cases[] = {
        {"a longer image is cut to sz", sceneFile(sceneElement(3, "a", imageSize(), image() + "\x0a\x0b")),
         [](SceneUnit& u, const Loaded& l) {
             EXPECT_EQ(u.scenes->entry(3).image, image());
             EXPECT_TRUE(l.records.empty());
         }},
        {"an image cut short is refused with its element", sceneFile(sceneElement(3, "a", imageSize(), image().left(imageSize() - 2))),
         [](SceneUnit& u, const Loaded& l) {
             // The load still counts as successful: a refused element costs its own slot and one
             // message, not the rest of the file.
             EXPECT_TRUE(l.ok);
             EXPECT_EQ(l.records, std::vector<QString>{"Invalid file."});
             EXPECT_TRUE(u.scenes->isEmpty(3));  // the library was replaced by the file's, without it
         }},
        {"MuteStatus 20 x 8 becomes 22 x 10 filled with ones", sceneFile(sceneElement(3, "a", imageSize(), image(), mute20x8)),
         [](SceneUnit& u, const Loaded&) {
             const SceneEntry& e = u.scenes->entry(3);
             EXPECT_EQ(e.matrixChannels, 22);
             EXPECT_EQ(e.matrixOutputs, 10);
             ASSERT_EQ(e.matrix.size(), 220);
             // Rows are 22 wide, one per output. Output 7, channel 19 comes from the file and
             // holds 119, while channel 20 of the same row and all of output 8 are filler and hold
             // 1.
             for (int o = 0; o < 10; ++o)
                 for (int c = 0; c < 22; ++c)
                     EXPECT_EQ(int(e.matrix[o * 22 + c]), o < 8 && c < 20 ? 100 + c : 1) << "output " << o << " channel " << c;
         }},
        {"a MuteStatus count of 0 means no matrix",
         sceneFile(sceneElement(3, "a", imageSize(), image(), "<MuteStatus ChSz=\"22\" OutChSz=\"0\">AQID</MuteStatus>")),
         [](SceneUnit& u, const Loaded&) { EXPECT_FALSE(u.scenes->entry(3).hasMatrix()); }},
        {"missing attributes", sceneFile("<Scene No=\"4\">" + kTenBytes.toBase64() + "</Scene>"),
         [](SceneUnit& u, const Loaded&) {
             // A missing "sz" reads as 0, and an entry of size 0 counts as empty even though the
             // element carried ten bytes of text.
             const SceneEntry& e = u.scenes->entry(4);
             EXPECT_EQ(e.name, QString());
             EXPECT_EQ(e.size, 0);
             EXPECT_EQ(e.digitalIoSetting, -1);
             EXPECT_TRUE(u.scenes->isEmpty(4));
         }},
        {"the settings are read when present",
         sceneFile(sceneElement(6, "s", imageSize(), image(), {}, " IO=\"4\" ChStripPatch=\"1\" ExtFX=\"3\"")),
         [](SceneUnit& u, const Loaded& l) {
             EXPECT_EQ(u.scenes->entry(6).digitalIoSetting, 4);
             EXPECT_EQ(u.scenes->entry(6).stripPatch, 1);
             EXPECT_EQ(u.scenes->entry(6).extFxMode, 3);
             EXPECT_TRUE(l.records.empty());
         }},
        {"settings of -1 are not recorded ones", sceneFile(sceneElement(6, "s", imageSize(), image(), {}, " IO=\"-1\" ExtFX=\"-1\"")),
         [](SceneUnit& u, const Loaded& l) {
             // -1 is the value of an entry without a recorded setting, so a file may state it
             // openly. It is the one value below 0 that does not get the element refused; -2 does.
             EXPECT_EQ(u.scenes->entry(6).digitalIoSetting, -1);
             EXPECT_EQ(u.scenes->sceneName(6), "s");
             EXPECT_TRUE(l.records.empty());
         }},
        {"any other Version loads", sceneFile(sceneElement(3, "v", imageSize(), image()), {}, "ZuFile", "9.9 beta"),
         [](SceneUnit& u, const Loaded& l) {
             EXPECT_TRUE(l.ok);
             EXPECT_EQ(u.scenes->sceneName(3), "v");
         }},
        {"a wrong root is refused", sceneFile(sceneElement(3, "r", imageSize(), image()), {}, "ZeFile"),
         [](SceneUnit& u, const Loaded& l) {
             EXPECT_FALSE(l.ok);
             EXPECT_EQ(l.records, std::vector<QString>{"Invalid file."});
             // The root is judged before the library is touched, so the old scene is still there.
             // This is the difference from a refused element, where the library has already been
             // replaced.
             EXPECT_EQ(u.scenes->sceneName(3), "before");
         }},
        {"a file that is no XML is refused", "just text",
         [](SceneUnit& u, const Loaded& l) {
             EXPECT_FALSE(l.ok);
             EXPECT_EQ(l.records, std::vector<QString>{"Invalid file."});
             EXPECT_EQ(u.scenes->sceneName(3), "before");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SceneUnit unit;
        // Slot 3 is filled beforehand so that a check can tell a library that was replaced from
        // one that was left alone.
        unit.store(3, "before");
        const Loaded l = loadText(unit, c.text, false, dir.path());
        c.check(unit, l);
    }
}

TEST(SceneFile, AnEmptyPathIsAnInvalidFile)
{
    SceneUnit unit;
    ModalWatcher watcher(QMessageBox::Ok);
    // An empty path is reported like a damaged file, with a message and a result of false, and no
    // dialog is opened to ask for another one.
    EXPECT_FALSE(unit.scenes->loadSceneFile(nullptr, QString(), false));
    ASSERT_EQ(watcher.records().size(), 1u);
    EXPECT_EQ(watcher.records()[0].text, "Invalid file.");
    EXPECT_EQ(watcher.records()[0].title, "ZE Zoruro");
    EXPECT_EQ(watcher.records()[0].icon, QMessageBox::Warning);
    EXPECT_FALSE(unit.scenes->loadSceneFile(nullptr, QStringLiteral("/nonexistent/x.hte"), false));
}

TEST(SceneFile, ALibraryWithoutUserScenesStillWritesSceneData)
{
    SceneUnit unit;
    const QByteArray text = written(*unit.scenes);
    // The element is written even with no scenes in it, so a reader finds the same structure in
    // every file.
    EXPECT_TRUE(text.contains("<SceneData/>")) << text.left(300).toStdString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Zu>\n<ZuFile>\n"));
    EXPECT_TRUE(text.contains("<CurrentScene>1</CurrentScene>"));
    // Without a readable image the current state is left out.
    RecordingParmBank unreadable(false);
    unreadable.setHeldByTest(true);
    SceneMemory empty(&unreadable, nullptr, kUnit, nullptr);
    const QByteArray bare = written(empty);
    // The scene number and the image are left out together: a number without the state it belongs
    // to would be misleading on reading.
    EXPECT_FALSE(bare.contains("CurrentScene"));
    EXPECT_FALSE(bare.contains("CurrentData"));
}

TEST(SceneFile, ImportingReplacesTheImportListOnly)
{
    QTemporaryDir dir;
    SceneUnit unit;
    unit.store(3, "mine");
    unit.scenes->currentScene = 3;
    ASSERT_TRUE(unit.scenes->isSceneListModified());
    // Slot 3 collides with a filled slot and slot 9 with an empty one. The current scene and the
    // current data are valid on purpose, so when they have no effect it is the import that ignores
    // them and not a refusal.
    const QByteArray file = sceneFile(sceneElement(3, "theirs", imageSize(), image()) + sceneElement(9, "nine", imageSize(), image()),
                                      "<CurrentScene>9</CurrentScene><CurrentData sz=\"" + QByteArray::number(imageSize()) + "\">" +
                                          image().toBase64() + "</CurrentData>");
    const Loaded l = loadText(unit, file, true, dir.path());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(unit.scenes->sceneName(3), "mine");
    EXPECT_TRUE(unit.scenes->isEmpty(9));
    EXPECT_EQ(unit.scenes->importSceneName(3), "theirs");
    EXPECT_EQ(unit.scenes->importSceneName(9), "nine");
    // The current data of an imported file goes to neither list, so there is no slot 21 to recall
    // or to import by mistake.
    EXPECT_TRUE(unit.scenes->isEmpty(21, SceneMemory::ImportList));
    EXPECT_TRUE(unit.scenes->isEmpty(21));
    EXPECT_EQ(unit.scenes->currentScene, 3);
    EXPECT_TRUE(unit.scenes->isSceneListModified());
    // The file name does change on an import, although the library itself keeps its scenes and its
    // modified flag.
    EXPECT_EQ(unit.scenes->currentFileName(), "f.hte");
    EXPECT_FALSE(unit.scenes->importMode);
    // The log is not cleared in this test, so this covers the store as well as the import: neither
    // may send a command.
    EXPECT_TRUE(unit.memory.bank.commands().empty());
}

// Each damaged file of tests/scenes/ loads what it holds whole, touches only the 22 slots and, when
// it had an element that was refused (or breaks off), says "Invalid file." once.
TEST(SceneFile, DamagedFilesLoadWhatTheyCan)
{
    struct Case {
        const char* file;
        std::vector<int> filled;  // the unit list's user slots that hold a scene afterwards
        int currentScene;
        bool refused;  // an element was refused: the file says so
    };
    // A bad scene number in CurrentScene is ignored without a message and leaves scene 1 current,
    // while a bad slot number or size on an element refuses that element. Too large matrix counts
    // refuse nothing, so slot 2 stays filled there.
    const Case cases[] = {
        {"truncated.hte", {3}, 1, true},
        {"no-0.hte", {3}, 1, true},
        {"no-21.hte", {3}, 1, true},
        {"no-99.hte", {3}, 1, true},
        {"no-minus1.hte", {3}, 1, true},
        {"sz-huge.hte", {3}, 1, true},
        {"sz-minus5.hte", {3}, 1, true},
        {"matrix-huge.hte", {2, 3}, 1, false},
        {"not-base64.hte", {3}, 1, true},
        {"currentscene-99.hte", {3}, 1, false},
        {"unknown-elements.hte", {3}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SceneUnit unit;
        unit.memory.bank.clearLogs();
        ModalWatcher watcher(QMessageBox::Ok);
        EXPECT_TRUE(unit.scenes->loadSceneFile(nullptr, kScenes + QLatin1Char('/') + QLatin1String(c.file), false));
        std::vector<QString> messages;
        for (const auto& r : watcher.records()) messages.push_back(r.text);
        // Compares the whole list, so a second message for the same file would fail just as a
        // missing one does.
        EXPECT_EQ(messages, c.refused ? std::vector<QString>{"Invalid file."} : std::vector<QString>{});
        std::vector<int> filled;
        for (int slot = 1; slot <= 20; ++slot)
            if (!unit.scenes->isEmpty(slot)) filled.push_back(slot);
        EXPECT_EQ(filled, c.filled);
        EXPECT_TRUE(unit.scenes->isEmpty(21));
        EXPECT_EQ(unit.scenes->sceneName(0), "Initial Data");
        EXPECT_EQ(unit.scenes->currentScene, c.currentScene);
        // These rules must hold for every slot after any load: the index matches the position, the
        // size stays within one scene blob and equals the bytes held, and a matrix is either
        // absent or exactly 22 * 10 = 220 bytes.
        for (int slot = 0; slot < SceneMemory::kSlotCount; ++slot) {
            const SceneEntry& e = unit.scenes->entry(slot);
            EXPECT_EQ(e.index, slot);
            EXPECT_LE(e.size, SceneMemory::kMaxImageSize);
            EXPECT_EQ(e.image.size(), e.size);
            EXPECT_TRUE(e.matrix.isEmpty() || e.matrix.size() == 220);
        }
        // Slot 3 holds the unit's default scene in every file.
        EXPECT_EQ(unit.scenes->entry(3).image, defaultImage());
        EXPECT_FALSE(sentScene(unit.memory.bank));  // no current data: nothing recalled
    }
    // The huge matrix counts are clamped to 22 x 10 before they size anything.
    SceneUnit unit;
    ASSERT_TRUE(unit.scenes->loadSceneFile(nullptr, kScenes + QStringLiteral("/matrix-huge.hte"), false));
    EXPECT_EQ(unit.scenes->entry(2).matrix.size(), 220);
    // Clamping limits the counts but keeps the data: the matrix still begins with the bytes from
    // the file.
    EXPECT_EQ(unit.scenes->entry(2).matrix.left(3), QByteArray("\x01\x02\x03"));
}

// An image that is no scene blob (text that is no base64, bytes that are no chunk blob, a blob cut
// short, another blob's name) is refused with its element when the file is read: the file says
// "Invalid file." once, the slot stays empty and its recall sends nothing to the unit.
TEST(SceneFile, AnImageThatIsNoSceneIsRefusedAndNeverReachesTheUnit)
{
    QTemporaryDir dir;
    QByteArray otherName = image();
    // Both names are 12 bytes long, "OtherScene" being filled up with two zeros, so every offset
    // and length in the blob stays right and the name alone is wrong. The explicit 12 is needed
    // because a plain C string would end at the first zero. The replace works on a copy and leaves
    // the shared image as it was.
    otherName.replace(QByteArray("CurrentScene"), QByteArray("OtherScene\0\0", 12));
    // In the built cases "sz" agrees with the bytes given, 3000 for the cut blob and 10 for the
    // ten bytes. The length check has nothing to object to, so the refusal has to come from
    // looking into the blob.
    const struct {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"not-base64.hte", readFile(kScenes + QStringLiteral("/not-base64.hte"))},
        {"ten bytes", sceneFile(sceneElement(2, "ten", 10, kTenBytes))},
        {"a blob cut short", sceneFile(sceneElement(2, "short", 3000, image().left(3000)))},
        {"another blob's name", sceneFile(sceneElement(2, "other", imageSize(), otherName))},
        {"two bad scenes", sceneFile(sceneElement(2, "ten", 10, kTenBytes) + sceneElement(4, "ten", 10, kTenBytes))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SceneUnit unit;
        unit.memory.bank.clearLogs();
        const Loaded l = loadText(unit, c.file, false, dir.path());
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(l.records, std::vector<QString>{"Invalid file."});
        EXPECT_TRUE(unit.scenes->isEmpty(2));
        // Recalling the slot by hand must fail too, which shows that no part of the refused image
        // was kept for later.
        EXPECT_FALSE(unit.scenes->recallScene(2, true));
        EXPECT_TRUE(unit.memory.bank.commands().empty());
        // Nothing here sets this level, so it must still have the value that a new unit starts
        // with.
        EXPECT_EQ(unit.memory.stored(parmbank::ChSendBus1Level), 103);
    }
    // The current data of a file is refused the same way: nothing is recalled.
    SceneUnit unit;
    unit.memory.bank.clearLogs();
    const Loaded l = loadText(unit, sceneFile({}, "<CurrentData sz=\"10\">" + kTenBytes.toBase64() + "</CurrentData>"), false, dir.path());
    EXPECT_EQ(l.records, std::vector<QString>{"Invalid file."});
    EXPECT_TRUE(unit.scenes->isEmpty(21));
    EXPECT_TRUE(unit.memory.bank.commands().empty());
}

// A setting outside its range ("IO" outside 0 to 4, "ChStripPatch" outside 0 to 1, "ExtFX" outside
// 0 to 3) is damage: the element is refused and nothing reconfigures the unit (an "IO" of 17 would
// have switched the digital I/O to mode 0).
TEST(SceneFile, ASettingOutsideItsRangeRefusesTheElementAndChangesNoMode)
{
    QTemporaryDir dir;
    // The values sit close to the limits where that matters: 5 is the first above the range of
    // "IO", and -2 the first below the permitted -1. 2 and 4 are the first values too high for the
    // other two settings.
    const char* settings[] = {" IO=\"17\"", " IO=\"5\"", " IO=\"-2\"", " ChStripPatch=\"2\"", " ExtFX=\"4\"", " ExtFX=\"-7\""};
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        // Declared before the unit that holds its address, so it is destroyed after it. Each
        // setting gets a new one, which keeps the call lists apart.
        QueuedModeSystem system;
        // Starts in a mode other than 0, so that a switch to 0 would be a real change and show up
        // among the calls.
        system.digitalIoMode = 2;
        SceneUnit unit(&system);
        unit.memory.bank.clearLogs();
        // The same bad setting is put on the current data and on scene 4. Both elements are
        // refused, and still one message covers the file.
        const QByteArray current =
            "<CurrentData sz=\"" + QByteArray::number(imageSize()) + "\"" + setting + ">" + image().toBase64() + "</CurrentData>";
        const Loaded l = loadText(unit, sceneFile(sceneElement(4, "four", imageSize(), image(), {}, setting), current), false, dir.path());
        EXPECT_EQ(l.records, std::vector<QString>{"Invalid file."});
        EXPECT_TRUE(unit.scenes->isEmpty(4));
        EXPECT_TRUE(unit.scenes->isEmpty(21));
        EXPECT_TRUE(
            std::none_of(system.calls.begin(), system.calls.end(), [](const QString& c) { return c.startsWith("setDigitalIoMode"); }));
        EXPECT_TRUE(unit.memory.bank.commands().empty());
    }
}

// The file's current state needs another digital-I/O mode and the driver refuses the change: the
// recall fails, says "Failed to recall scene" and sends nothing.
TEST(SceneFile, ACurrentStateWhoseRecallFailsSaysSo)
{
    QTemporaryDir dir;
    QueuedModeSystem system;
    system.digitalIoMode = 2;
    // The unit stands in mode 2 and the file asks for 0, so a change is needed, and this result
    // makes it fail.
    system.setDigitalIoModeResult = 87;
    SceneUnit unit(&system);
    unit.memory.bank.clearLogs();
    const QByteArray current =
        "<CurrentData sz=\"" + QByteArray::number(imageSize()) + "\" IO=\"0\">" + image().toBase64() + "</CurrentData>";
    const Loaded l = loadText(unit, sceneFile({}, current), false, dir.path());
    // The file itself was read correctly, so loading reports success; the failed recall shows in
    // the message alone.
    EXPECT_TRUE(l.ok);
    EXPECT_EQ(l.records, std::vector<QString>{"Failed to recall scene"});
    // The mode is changed before any of the image is sent, so a refused change leaves the unit as
    // it was and not half recalled.
    EXPECT_TRUE(unit.memory.bank.commands().empty());
}

TEST(SceneFile, SavingAppendsTheEndingAndAsksBeforeOverwriting)
{
    QTemporaryDir dir;
    WorkingFolderReset reset;
    struct Case {
        const char* chosen;
        const char* saved;
    };
    // An ending that matches in any mix of cases is turned into lower case, and a missing one is
    // added. A different ending is kept as part of the name, so "e.txt" becomes "e.txt.hte".
    const Case cases[] = {{"a.HTE", "a.hte"}, {"b", "b.hte"}, {"c.hte", "c.hte"}, {"d.HtE", "d.hte"}, {"e.txt", "e.txt.hte"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        SceneUnit unit;
        ScriptedSeams seams;
        seams.answers.push_back(dir.filePath(QLatin1String(c.chosen)));
        ASSERT_TRUE(unit.scenes->saveSceneFile(nullptr, QString()));
        EXPECT_TRUE(QFileInfo::exists(dir.filePath(QLatin1String(c.saved))));
        EXPECT_EQ(unit.scenes->currentFileName(), QLatin1String(c.saved));
        ASSERT_EQ(seams.requests.size(), 1u);
        EXPECT_EQ(seams.requests[0].caption, "Save Scene File");
        EXPECT_EQ(seams.requests[0].filter, "Scene Files (*.HTE)");
        EXPECT_TRUE(seams.requests[0].save);
    }
    // An existing file: No shows the dialog again (starting from that path), Yes overwrites.
    SceneUnit unit;
    // Gives the existing file a known content, so that the overwriting can be seen at the end.
    ASSERT_TRUE(writeFile(dir.filePath("a.hte"), "old"));
    ScriptedSeams seams;
    // The first answer lacks the ending. The question must still come up, so existence has to be
    // tested on the completed name and not on the name as typed.
    seams.answers = {dir.filePath("a"), dir.filePath("a.hte")};
    ModalWatcher watcher;
    watcher.queueAnswer(QMessageBox::No);
    watcher.queueAnswer(QMessageBox::Yes);
    ASSERT_TRUE(unit.scenes->saveSceneFile(nullptr, QStringLiteral("Untitled")));
    ASSERT_EQ(seams.requests.size(), 2u);
    // A suggested name is placed in the working folder for the first dialog; after a No the next
    // one starts from the path just declined.
    EXPECT_EQ(seams.requests[0].startPath, QDir(SceneMemory::workingFolder()).filePath("Untitled"));
    EXPECT_EQ(seams.requests[1].startPath, dir.filePath("a.hte"));
    ASSERT_EQ(watcher.records().size(), 2u);
    EXPECT_EQ(watcher.records()[0].text, dir.filePath("a.hte") + " already exists.\r\nDo you want to overwrite it?");
    EXPECT_EQ(watcher.records()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_NE(readFile(dir.filePath("a.hte")), QByteArray("old"));
    // A cancelled dialog changes nothing.
    seams.answers.clear();
    // Storing marks the list as modified. The flag must outlast the cancelled save, or the user
    // would not be warned about the unsaved scene.
    unit.store(4, "four");
    EXPECT_FALSE(unit.scenes->saveSceneFile(nullptr, QString()));
    EXPECT_TRUE(unit.scenes->isSceneListModified());
}

TEST(SceneFile, AFailedSaveLeavesThePreviousFileAndTheFlags)
{
    QTemporaryDir dir;
    WorkingFolderReset reset;
    const QString path = dir.filePath("keep.hte");
    // A device function that is null leaves the writing as it normally is. An empty message stands
    // for an error text from the system, which differs between machines and is therefore only
    // checked for being there.
    struct Case {
        const char* what;
        QString chosen;
        std::function<QIODevice*(QSaveFile&)> device;
        QString message;
    };
    struct FailingDevice : QIODevice {
        // Opens itself because QIODevice turns writes away on a closed device before writeData is
        // reached, and the failure has to come from the writing itself.
        FailingDevice() { open(QIODevice::WriteOnly); }
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char*, qint64) override { return -1; }
    };
    // Captured by reference in the first case, so it must live as long as the list of cases.
    FailingDevice failing;
    std::vector<Case> cases = {
        {"the writer fails", path, [&](QSaveFile&) -> QIODevice* { return &failing; }, "Failed to write file (" + path + ")."},
        {"the commit fails", path,
         [](QSaveFile& f) -> QIODevice* {
             // After cancelWriting the writes go on as usual, but QSaveFile refuses the commit.
             // Returning null leaves the writing to the save file itself, so this case fails at
             // the last step and not earlier.
             f.cancelWriting();
             return nullptr;
         },
         "Failed to write file (" + path + ")."},
        {"the folder is missing", dir.filePath("missing/keep.hte"), nullptr, QString()},
    };
    // Permission bits do not stop root, so the save would succeed there and the case is left out.
    if (geteuid() != 0) {
        ASSERT_TRUE(QDir(dir.path()).mkdir("ro"));
        ASSERT_TRUE(writeFile(dir.filePath("ro/keep.hte"), "previous"));
        // The folder is closed after its file is written. It can still be entered and read, but no
        // new file can be created in it, and QSaveFile needs to create its temporary file there.
        ASSERT_TRUE(QFile::setPermissions(dir.filePath("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        cases.push_back({"a read-only folder", dir.filePath("ro/keep.hte"), nullptr, QString()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restored for each case, so a file damaged by one case cannot pass or fail the next.
        ASSERT_TRUE(writeFile(path, "previous"));
        SceneUnit unit;
        unit.store(4, "four");
        ScriptedSeams seams;
        seams.answers.push_back(c.chosen);
        mixer::sceneSeams().writerDevice = c.device;
        ModalWatcher watcher(QMessageBox::Ok);
        watcher.queueAnswer(QMessageBox::Yes);  // overwrite
        EXPECT_FALSE(unit.scenes->saveSceneFile(nullptr, QString()));
        EXPECT_EQ(readFile(path), QByteArray("previous"));
        EXPECT_TRUE(unit.scenes->isSceneListModified());
        EXPECT_EQ(unit.scenes->currentFileName(), QString());
        ASSERT_FALSE(watcher.records().empty());
        // Where the chosen file exists, the overwrite question comes first, so the failure is the
        // last record and not the first.
        const auto& last = watcher.records().back();
        EXPECT_EQ(last.icon, QMessageBox::Warning);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(last.text, c.message);
        } else EXPECT_FALSE(last.text.isEmpty());  // the system's error text
        // Also catches temporary files left behind by a failed save. Folders are not listed, so
        // "ro" does not matter here.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.hte"});
    }
    // The folder must be writable again before the test ends, or the temporary folder could not
    // remove the file inside it.
    if (geteuid() != 0) {
        (void)QFile::setPermissions(dir.filePath("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(readFile(dir.filePath("ro/keep.hte")), QByteArray("previous"));
    }
}

TEST(SceneFile, TheWorkingFolderIsTheLastFoldersUsedWhileItExists)
{
    QTemporaryDir dir;
    WorkingFolderReset reset;
    EXPECT_EQ(SceneMemory::workingFolder(), documentsFolderPath());
    // A folder that does not exist may be handed in. It is sorted out when the working folder is
    // asked for, which then gives the documents folder.
    SceneMemory::setWorkingFolder(dir.filePath("missing"));
    EXPECT_EQ(SceneMemory::workingFolder(), documentsFolderPath());
    // Written straight to the settings, past setWorkingFolder, as a value found in the stored
    // settings would be. A relative path would depend on where the program was started, and it is
    // not used.
    ASSERT_TRUE(MySettings().setValue(QStringLiteral("WorkingFolder"), QStringLiteral("relative/folder")));
    EXPECT_EQ(SceneMemory::workingFolder(), documentsFolderPath());
    // Opening a file remembers its folder.
    SceneUnit unit;
    ScriptedSeams seams;
    ASSERT_TRUE(QDir(dir.path()).mkdir("work"));
    ASSERT_TRUE(writeFile(dir.filePath("work/x.hte"), sceneFile({})));
    seams.answers.push_back(dir.filePath("work/x.hte"));
    ASSERT_TRUE(unit.scenes->openSceneFile(nullptr, false));
    EXPECT_EQ(SceneMemory::workingFolder(), dir.filePath("work"));
    EXPECT_EQ(seams.requests.back().caption, "Open Scene File");
    // The dialog had started before the folder was remembered, so it still shows the documents
    // folder; the next one starts in "work".
    EXPECT_EQ(seams.requests.back().startPath, documentsFolderPath());
    // A cancelled open ends the import mode and changes nothing.
    unit.scenes->importMode = true;
    EXPECT_FALSE(unit.scenes->openSceneFile(nullptr, true));
    EXPECT_FALSE(unit.scenes->importMode);
    EXPECT_EQ(seams.requests.back().startPath, dir.filePath("work"));
    // The folder removed: back to the documents folder.
    ASSERT_TRUE(QFile::remove(dir.filePath("work/x.hte")));
    // rmdir removes empty folders only, which is why the file goes first.
    ASSERT_TRUE(QDir(dir.path()).rmdir("work"));
    EXPECT_EQ(SceneMemory::workingFolder(), documentsFolderPath());
}

QByteArray unitSection(SceneMemory& scenes)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&buffer);
    writer.setAutoFormatting(true);
    // The enclosing element belongs to the caller: writeSettings writes the content alone, and
    // readSettings expects to be called on the start element.
    writer.writeStartElement("Dev");
    EXPECT_TRUE(scenes.writeSettings(writer));
    writer.writeEndElement();
    return out;
}

bool readSection(SceneMemory& scenes, const QByteArray& text)
{
    // Moves forward to the start of "Dev", the position readSettings needs.
    QXmlStreamReader reader(text);
    while (!reader.atEnd() && !(reader.isStartElement() && reader.name() == QLatin1String("Dev"))) reader.readNext();
    const bool ok = scenes.readSettings(reader);
    // The reader must be left on the closing tag of its own section. Stopping earlier or reading
    // past it would make the caller lose its place among the elements that follow.
    EXPECT_TRUE(reader.isEndElement() && reader.name() == QLatin1String("Dev"));
    return ok;
}

TEST(SceneFile, TheUnitSectionRoundTripsAndRecallsTheCurrentDataWithoutTheModeStep)
{
    QueuedModeSystem system;
    SceneUnit unit(&system);
    unit.memory.report(parmbank::SysDioPatchMode, 0, 3);
    unit.store(7, "seven");
    unit.scenes->currentScene = 7;
    // Filled by position: 2 and 4 come out as the View's mode and outCh; 3, 1 and 2 match the
    // DigitalIO, VLRChStrip and ExtFX modes; 5, 100 and 200 are the ChStrip's ch, x and y; 300 and
    // 400 the OrbZ position. Reordering the fields of the struct would shift them without a
    // compiler error.
    unit.scenes->unitSection = {2, 4, 3, 1, 2, 5, 100, 200, 300, 400};
    const QByteArray text = unitSection(*unit.scenes);
    for (const char* element : {"<SceneData>", "<CurrentScene>7</CurrentScene>", "<CurrentData sz=", "<View mode=\"2\" outCh=\"4\"/>",
                                "<ChStrip x=\"100\" y=\"200\" ch=\"5\"/>", "<OrbZ x=\"300\" y=\"400\"/>", "<DigitalIO mode=\"3\"/>",
                                "<VLRChStrip mode=\"1\"/>", "<ExtFX mode=\"2\"/>"})
        EXPECT_TRUE(text.contains(element)) << element;
    EXPECT_LT(text.indexOf("<SceneData>"), text.indexOf("<CurrentScene>"));
    EXPECT_LT(text.indexOf("</CurrentData>"), text.indexOf("<View"));
    EXPECT_LT(text.indexOf("<ExtFX mode"), text.indexOf("</Dev>"));

    SceneUnit other(&system);
    other.memory.bank.clearLogs();
    // Both units share this system, so the calls made for the first one have to go before the
    // second one is judged.
    system.calls.clear();
    ASSERT_TRUE(readSection(*other.scenes, text + "<!-- after -->"));
    EXPECT_EQ(other.scenes->sceneName(7), "seven");
    EXPECT_EQ(other.scenes->currentScene, 7);
    EXPECT_EQ(other.scenes->unitSection.outputChannel, 4);
    EXPECT_EQ(other.scenes->unitSection.masterWindowY, 400);
    EXPECT_EQ(other.scenes->unitSection.stripEffectChannel, 5);
    EXPECT_TRUE(sentScene(other.memory.bank));
    // The image was sent, yet no mode change was asked for. A scene file's current data does take
    // that step, as the refused recall above shows.
    EXPECT_TRUE(std::none_of(system.calls.begin(), system.calls.end(), [](const QString& c) { return c.startsWith("setDigitalIoMode"); }));

    // Without "CurrentData" nothing goes to the unit; the lists are not cleared first; unknown
    // elements are skipped.
    SceneUnit third;
    third.store(2, "kept");
    ASSERT_TRUE(readSection(*third.scenes, "<Dev><Unknown><X/></Unknown><SceneData>" + sceneElement(3, "c", imageSize(), image()) +
                                               "</SceneData><View mode=\"1\"/></Dev>"));
    EXPECT_TRUE(third.memory.bank.commands().empty());
    EXPECT_EQ(third.scenes->sceneName(2), "kept");
    EXPECT_EQ(third.scenes->sceneName(3), "c");
    EXPECT_EQ(third.scenes->unitSection.inputSections, 1);
    // A View without "outCh" reads as output 0, not as an error.
    EXPECT_EQ(third.scenes->unitSection.outputChannel, 0);
    // Modes outside their ranges keep the present ones (a damaged file: 0..4, 0..1, 0..3).
    third.scenes->unitSection.digitalIoMode = 2;
    // The modes start at values other than 0, so a reader that fell back to 0 on bad input would
    // be noticed.
    third.scenes->unitSection.stripPatchMode = 1;
    third.scenes->unitSection.extFxMode = 3;
    // One value too high, one below 0 and one that is no number. Unlike in a Scene element, -1 has
    // no special meaning here and is dropped like the others, and the section as a whole still
    // reads successfully.
    ASSERT_TRUE(readSection(*third.scenes, R"(<Dev><DigitalIO mode="17"/><VLRChStrip mode="-1"/><ExtFX mode="x"/></Dev>)"));
    EXPECT_EQ(third.scenes->unitSection.digitalIoMode, 2);
    EXPECT_EQ(third.scenes->unitSection.stripPatchMode, 1);
    EXPECT_EQ(third.scenes->unitSection.extFxMode, 3);
    // Values at the edges of the ranges must be taken. The two zeros also show that a real 0 is
    // told apart from text that is no number.
    ASSERT_TRUE(readSection(*third.scenes, R"(<Dev><DigitalIO mode="4"/><VLRChStrip mode="0"/><ExtFX mode="0"/></Dev>)"));
    EXPECT_EQ(third.scenes->unitSection.digitalIoMode, 4);
    EXPECT_EQ(third.scenes->unitSection.stripPatchMode, 0);
    EXPECT_EQ(third.scenes->unitSection.extFxMode, 0);
    // A current state that is refused ("sz" beyond one scene blob) is not sent either.
    ASSERT_TRUE(readSection(*third.scenes, "<Dev><CurrentData sz=\"999999\">AAAA</CurrentData></Dev>"));
    EXPECT_TRUE(third.memory.bank.commands().empty());
    EXPECT_TRUE(third.scenes->isEmpty(21));
}

}  // namespace
