// The effect windows' preset files on disk: golden bytes, the class probe, damaged files, and the
// save that replaces a file only with a complete preset.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "mixer/presets.h"
#include "quellmark/liveobjects.h"
#include "quellmark/testing/memorystream.h"

namespace {

using Quellmark::FUID;
using Quellmark::testing::StateComponent;
using Quellmark::Vst::FileStream;
using Bytes = std::vector<std::uint8_t>;

// In a preset file the class id is text: the four words one after another as 32 hex digits. kMono
// therefore appears as 1BD7039C4D66439B8CC54127F9FE0D22, the string used throughout the tests
// below.
const FUID kMono(0x1BD7039C, 0x4D66439B, 0x8CC54127, 0xF9FE0D22);
const FUID kStereo(0x9CA7A917, 0x709C45EF, 0x96D73635, 0x6FBD0A0E);

// A file that cannot be opened and an empty one both give no bytes. The callers compare the result
// with a preset, which is never empty, so neither can pass for a match.
Bytes readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray a = f.readAll();
    return Bytes(a.begin(), a.end());
}

void writeFile(const QString& path, const Bytes& bytes)
{
    // An ASSERT in a helper leaves only the helper. The test reports the failure but goes on with
    // whatever file is there.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())), static_cast<qint64>(bytes.size()));
}

void append(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
}
void appendLe(Bytes& b, std::uint64_t v, int count)
{
    // Lowest byte first: 60 with a count of 8 gives 3C and seven zero bytes. Bits beyond count
    // bytes are dropped.
    for (int i = 0; i < count; ++i, v >>= 8) b.push_back(static_cast<std::uint8_t>(v));
}
// A preset of the mono strip: header, the state, the list of one "Comp" entry.
Bytes preset(const std::string& classText, const std::string& state, std::int64_t compOffset = 48)
{
    Bytes b;
    append(b, "VST3");
    appendLe(b, 1, 4);
    // This must be 32 characters. With the 4 bytes of the tag, 4 of the version and 8 of the list
    // offset it makes the header of 48 bytes on which the offsets here rely.
    append(b, classText);
    // The offset of the list, stored at bytes 40 to 47. The list follows the state directly: for
    // "strip state", 11 bytes long, it starts at 59, and the whole file has 59 + 28 = 87 bytes.
    appendLe(b, 48 + state.size(), 8);
    append(b, state);
    append(b, "List");
    appendLe(b, 1, 4);
    append(b, "Comp");
    // Normally 48, where the state starts. A test can pass another offset to damage just this
    // entry, while the size beside it stays right.
    appendLe(b, static_cast<std::uint64_t>(compOffset), 8);
    appendLe(b, state.size(), 8);
    return b;
}

class PresetFiles : public ::testing::Test {
protected:
    std::string path(const char* name) const { return QFile::encodeName(dir.filePath(QString::fromLatin1(name))).toStdString(); }
    // Looks for temporary files beside the presets. An empty list shows that a save, whether it
    // succeeded or failed, left none with this suffix behind.
    QStringList leftovers() const { return QDir(dir.path()).entryList(QStringList{QStringLiteral("*.tmp")}, QDir::Files); }
    QTemporaryDir dir;
};

TEST_F(PresetFiles, SavedFileGoldenBytesAndProbe)
{
    // Taken before the components exist and compared while they still do, so the final check holds
    // only if the components do not count and every object that does has been released.
    const int live = Quellmark::liveObjectCount();
    StateComponent component;
    component.state = "strip state";
    const std::string file = path("a.vstpreset");
    ASSERT_TRUE(mixer::savePresetState(file.c_str(), kMono, &component));
    EXPECT_EQ(readFile(QString::fromStdString(file)), preset("1BD7039C4D66439B8CC54127F9FE0D22", "strip state"));
    // The probe has three answers: 1 for a preset of the class asked for, 0 for a readable preset
    // of another class, and -1 for a file it cannot read as a preset.
    EXPECT_EQ(mixer::probePresetClass(file.c_str(), kMono), 1);
    EXPECT_EQ(mixer::probePresetClass(file.c_str(), kStereo), 0);
    EXPECT_EQ(mixer::probePresetClass(path("missing.vstpreset").c_str(), kMono), -1);
    EXPECT_NE(errno, 0);  // the caller can name the reason

    StateComponent target;
    target.state = "strip state";
    ASSERT_TRUE(mixer::loadPresetState(file.c_str(), kMono, &target));
    EXPECT_EQ(target.restored, "strip state");
    EXPECT_FALSE(mixer::loadPresetState(file.c_str(), kStereo, &target));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(Quellmark::liveObjectCount(), live);  // every stream was released
}

TEST_F(PresetFiles, AStereoPresetProbedWithTheMonoIdGivesZero)
{
    StateComponent component;
    const std::string file = path("stereo.vstpreset");
    ASSERT_TRUE(mixer::savePresetState(file.c_str(), kStereo, &component));
    EXPECT_EQ(mixer::probePresetClass(file.c_str(), kMono), 0);
    EXPECT_EQ(mixer::probePresetClass(file.c_str(), kStereo), 1);
}

TEST_F(PresetFiles, AComponentWithoutStateGivesAnEmptyCompChunk)
{
    StateComponent component;
    // This one result counts as having nothing to save, and the save succeeds with a state of size
    // 0. The list then starts at 48, right after the header. Other failures of getState stop the
    // save, as the test of the failed save shows.
    component.getStateResult = Quellmark::kNotImplemented;
    const std::string file = path("empty.vstpreset");
    ASSERT_TRUE(mixer::savePresetState(file.c_str(), kMono, &component));
    EXPECT_EQ(readFile(QString::fromStdString(file)), preset("1BD7039C4D66439B8CC54127F9FE0D22", ""));
    EXPECT_EQ(mixer::probePresetClass(file.c_str(), kMono), 1);
}

TEST_F(PresetFiles, SavingOverAPresetLeavesExactlyTheNewOne)
{
    const std::string file = path("over.vstpreset");
    // Longer than the new preset, which has 48 + 3 + 28 = 79 bytes. If the save wrote over the old
    // file without cutting it, the rest of the 500 bytes would show in the comparison.
    writeFile(QString::fromStdString(file), Bytes(500, 0xAA));
    StateComponent component;
    component.state = "new";
    ASSERT_TRUE(mixer::savePresetState(file.c_str(), kMono, &component));
    EXPECT_EQ(readFile(QString::fromStdString(file)), preset("1BD7039C4D66439B8CC54127F9FE0D22", "new"));
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PresetFiles, AFailedSaveKeepsTheOldFile)
{
    const std::string file = path("keep.vstpreset");
    const Bytes old = preset("1BD7039C4D66439B8CC54127F9FE0D22", "old state");
    writeFile(QString::fromStdString(file), old);
    // The old file has to survive byte for byte, so a failing getState must not have touched it by
    // the time the save gives up.
    for (Quellmark::tresult r : {Quellmark::kResultFalse, Quellmark::kInternalError}) {
        StateComponent component;
        component.getStateResult = r;
        EXPECT_FALSE(mixer::savePresetState(file.c_str(), kMono, &component));
        EXPECT_EQ(readFile(QString::fromStdString(file)), old);
        EXPECT_TRUE(leftovers().isEmpty());
    }
    EXPECT_FALSE(mixer::savePresetState(file.c_str(), kMono, nullptr));
    EXPECT_EQ(readFile(QString::fromStdString(file)), old);
    // A folder that does not exist: nothing to open, errno tells why.
    StateComponent component;
    EXPECT_FALSE(mixer::savePresetState(path("no/such/folder.vstpreset").c_str(), kMono, &component));
    // Read directly after the save, because other library calls may change errno.
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PresetFiles, DamagedPresets)
{
    const std::string cls = "1BD7039C4D66439B8CC54127F9FE0D22";
    struct Case {
        const char* what;
        Bytes bytes;
        int probe;
    };
    std::vector<Case> cases;
    {
        Bytes b = preset(cls, "0123456789AB");
        // The state has 12 bytes, so these eight bytes held the offset 60. Zero points back into
        // the header, where there is no list.
        for (int i = 40; i < 48; ++i) b[i] = 0;
        cases.push_back({"list offset 0", b, -1});
    }
    {
        Bytes b = preset(cls, "0123456789AB");
        // Byte 41 is the second lowest of the offset, while the lowest keeps its 60. The file has
        // only 88 bytes.
        b[41] = 0x10;  // 4096 + 60
        cases.push_back({"list offset past the end", b, -1});
    }
    {
        Bytes b = preset(cls, "0123456789AB");
        // The cut falls inside the class text, which starts at byte 8: only 22 of its 32 digits
        // are left.
        b.resize(30);
        cases.push_back({"header cut short", b, -1});
    }
    cases.push_back({"empty file", Bytes{}, -1});
    // Header and class are intact, so the probe still says 1; the wrong entry comes to light only
    // when the state is loaded. A probe of 1 is therefore no promise that loading will succeed.
    cases.push_back({"Comp entry past the end", preset(cls, "0123456789AB", 9000), 1});
    cases.push_back({"another class", preset("9CA7A917709C45EF96D736356FBD0A0E", "0123456789AB"), 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("damaged.vstpreset");
        writeFile(QString::fromStdString(file), c.bytes);
        EXPECT_EQ(mixer::probePresetClass(file.c_str(), kMono), c.probe);
        StateComponent target;
        // The length of the undamaged state.
        target.expectedSize = 12;
        EXPECT_FALSE(mixer::loadPresetState(file.c_str(), kMono, &target));
    }
    // The component refuses a state it cannot take: probe 1, load false.
    const std::string file = path("refused.vstpreset");
    writeFile(QString::fromStdString(file), preset(cls, "0123456789AB"));
    StateComponent refusing;
    refusing.setStateResult = Quellmark::kResultFalse;
    EXPECT_EQ(mixer::probePresetClass(file.c_str(), kMono), 1);
    EXPECT_FALSE(mixer::loadPresetState(file.c_str(), kMono, &refusing));
    EXPECT_FALSE(mixer::loadPresetState(file.c_str(), kMono, nullptr));
}

TEST_F(PresetFiles, FileStreamModesInterfacesAndWidePositions)
{
    const std::string file = path("stream.bin");
    EXPECT_EQ(FileStream::open(file.c_str(), "r+"), nullptr);
    EXPECT_EQ(FileStream::open(file.c_str(), "rb"), nullptr);  // not there yet
    FileStream* out = FileStream::open(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    char bytes[4] = {'a', 'b', 'c', 'd'};
    Quellmark::int32 done = 0;
    EXPECT_EQ(out->write(bytes, 4, &done), Quellmark::kResultOk);
    EXPECT_EQ(done, 4);
    EXPECT_EQ(out->read(bytes, 1, &done), Quellmark::kResultFalse);  // a write stream reads nothing
    ASSERT_TRUE(out->commit());
    // Zero means that the last reference went and the stream with it, so out must not be used
    // after this.
    EXPECT_EQ(out->release(), 0u);
    EXPECT_EQ(FileStream::open(file.c_str(), "wbx"), nullptr);  // never over an existing file

    FileStream* in = FileStream::open(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    void* iface = nullptr;
    ASSERT_EQ(in->queryInterface(Quellmark::IBStream::iid, &iface), Quellmark::kResultOk);
    EXPECT_EQ(iface, static_cast<Quellmark::IBStream*>(in));
    ASSERT_EQ(in->queryInterface(Quellmark::FUnknown::iid, &iface), Quellmark::kResultOk);
    EXPECT_EQ(in->queryInterface(Quellmark::Vst::IComponent::iid, &iface), Quellmark::kNoInterface);
    EXPECT_EQ(iface, nullptr);
    // Each of the two successful queries added a reference to the first one, making three; the
    // refused query added none and set the pointer to null. Two releases leave one reference for
    // the rest of the test.
    EXPECT_EQ(in->release(), 2u);
    EXPECT_EQ(in->release(), 1u);
    char got[8] = {};
    // A short read is reported as kResultFalse but still delivers what there is, so a caller has
    // to look at the count as well as the result.
    EXPECT_EQ(in->read(got, 8, &done), Quellmark::kResultFalse);  // only 4 there
    EXPECT_EQ(done, 4);
    Quellmark::int64 at = 0;
    // Positions past 4 GiB.
    EXPECT_EQ(in->seek(5'000'000'000LL, Quellmark::IBStream::kIBSeekSet, &at), Quellmark::kResultOk);
    // Far past the end of a file of 4 bytes, and still accepted. A position kept in 32 bits would
    // wrap to 705,032,704 here.
    EXPECT_EQ(at, 5'000'000'000LL);
    EXPECT_EQ(in->seek(-1, Quellmark::IBStream::kIBSeekEnd, &at), Quellmark::kResultOk);
    // One before the end of 4 bytes.
    EXPECT_EQ(at, 3);
    EXPECT_EQ(in->tell(&at), Quellmark::kResultOk);
    EXPECT_EQ(at, 3);
    // A target before the start is refused as a failed seek, whereas an unknown mode is an invalid
    // argument.
    EXPECT_EQ(in->seek(-10, Quellmark::IBStream::kIBSeekSet, &at), Quellmark::kResultFalse);
    EXPECT_EQ(in->seek(0, 7, &at), Quellmark::kInvalidArgument);
    EXPECT_EQ(in->release(), 0u);
}

}  // namespace
