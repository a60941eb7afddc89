// Presets between the effect editors and the VST3 plug-ins: a ".vstpreset" the mixer editor's
// preset files save from an editor's state component loads into the VST3 plug-in of the same
// class in the stand-in host and restores the same unit values, and one the VST3 plug-in's state
// makes loads back through the editor. Each side on a recording parameter memory of its own (the
// VST3 plug-in bound to it as the external-effect manager binds; the host layer's service module
// beside it, which the plug-ins ask for at their start).
#include <QCoreApplication>
#include <QTemporaryDir>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fxreverb/reverb_editors.h"
#include "fxstrip/daxvoxcelleditor.h"
#include "mixer/presets.h"
#include "parmbank/testing/recording_bank.h"
#include "quellmark/jemora.h"
#include "vst3host/classes.h"
#include "vst3host/factory.h"
#include "vst3host/host.h"
#include "vst3host/presets.h"

namespace fxreverb {
namespace {

using parmbank::testing::RecordingParmBank;

// Handling one event can post another, so several rounds are run before the caller checks its
// results.
void processEvents()
{
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A parameter memory that a test can keep as a local or a member; it is marked as held by the test
// before anything else is given its address.
struct Bank {
    Bank() { bank.setHeldByTest(true); }
    RecordingParmBank bank;
};

// Holds the VST3 side of the exchange: the loaded modules, the plug-ins made from them and the
// memory they are bound to. The tests add the editor side themselves. vst3() loads and binds a
// plug-in, and compOf() takes the component state out of a preset file.
class CrossBuildPresets : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(classes.addModule(JMTESTSERVICE_MODULE, &error)) << error;
    }
    void TearDown() override
    {
        // The interface references go first, while the plug-ins they belong to still exist.
        for (Quellmark::FUnknown* h : held) h->release();
        plugins.clear();
        processEvents();
    }
    // The module's first audio-effect class, bound to memory on channel.
    vst3host::Plugin* vst3(const char* path, IZuParmBank* memory, int channel)
    {
        std::string error;
        EXPECT_TRUE(classes.addModule(path, &error)) << error;
        // The module just added is the last one in the manager's list.
        const vst3host::Module& m = *classes.modules().back();
        // The name comes from the module's first class entry and is then looked up again within
        // the audio-effect category.
        plugins.push_back(
            vst3host::Plugin::create(m, *m.findClass(m.classes()[0].name, Quellmark::kVstAudioEffectClass), &error, &classes));
        // ASSERT cannot be used in a method that returns a value, so a failure is recorded here
        // and the null pointer is left for the caller to assert on.
        EXPECT_TRUE(plugins.back()) << error;
        vst3host::Plugin* p = plugins.back().get();
        if (!p) return nullptr;
        void* out = nullptr;
        EXPECT_EQ(p->component()->queryInterface(Quellmark::IJemoraPlugin::iid, &out), Quellmark::kResultOk);
        auto* jemora = static_cast<Quellmark::IJemoraPlugin*>(out);
        if (jemora) {
            // queryInterface has added a reference, which is kept here until TearDown gives it
            // back.
            held.push_back(jemora);
            EXPECT_EQ(jemora->connectParmBank(memory, static_cast<Quellmark::int32>(channel), 0), Quellmark::kResultOk);
        }
        return p;
    }
    std::string path(const char* name) { return dir.path().toStdString() + "/" + name; }
    // The "Comp" chunk of a preset file the plug-in's class names.
    std::vector<std::uint8_t> compOf(const std::string& file, vst3host::Plugin& plugin)
    {
        std::vector<std::uint8_t> bytes;
        std::string error;
        vst3host::Preset preset;
        EXPECT_TRUE(vst3host::readPresetFile(file, bytes, &error)) << error;
        EXPECT_TRUE(vst3host::readPreset(bytes.data(), bytes.size(), preset, &error)) << error;
        // The sixteen raw id bytes are compared, so a preset saved under another build's id fails
        // here before its state is used.
        EXPECT_EQ(std::memcmp(preset.classId, plugin.processorClass().cid, 16), 0) << "the editor's id is the plug-in's class 1";
        const vst3host::PresetChunk* comp = preset.find("Comp");
        EXPECT_NE(comp, nullptr);
        // Without the chunk the result is empty, so the caller's size check fails instead of a
        // null pointer being read.
        return comp ? vst3host::chunkBytes(bytes.data(), *comp) : std::vector<std::uint8_t>{};
    }

    QTemporaryDir dir;
    // The plug-ins' memory outlives them (they unregister in their teardown).
    Bank hostSide;
    // Members are destroyed in reverse order, so the plug-ins go before the modules that hold
    // their code, and hostSide goes after both.
    vst3host::ClassManager classes;
    std::vector<std::unique_ptr<vst3host::Plugin>> plugins;
    std::vector<Quellmark::FUnknown*> held;
};

// The three reverb editors, each beside the VST3 module of its class.
struct ReverbCase {
    const char* name;
    int32 build;
    const char* module;
    // A function instead of a widget, because the table is filled before main and a QWidget needs
    // the application object first.
    std::unique_ptr<DaxReverbEditor> (*make)();
};

const ReverbCase kReverbCases[] = {
    {"Room", jreverb_fx::kBuildAuron, AURON_MODULE, [] { return std::unique_ptr<DaxReverbEditor>(new DaxReverbRoomEditor(nullptr)); }},
    {"Plate", jreverb_fx::kBuildLamis, LAMIS_MODULE, [] { return std::unique_ptr<DaxReverbEditor>(new DaxReverbPlateEditor(nullptr)); }},
    {"Hall", jreverb_fx::kBuildAulix, AULIX_MODULE, [] { return std::unique_ptr<DaxReverbEditor>(new DaxReverbHallEditor(nullptr)); }},
};

// GoogleTest finds this through the namespace of ReverbCase and prints the case's name in place of
// its raw bytes.
void PrintTo(const ReverbCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReverbPresets : public CrossBuildPresets, public ::testing::WithParamInterface<ReverbCase> {};

TEST_P(ReverbPresets, TheEditorsPresetLoadsIntoTheVst3PluginOfItsClassAndBack)
{
    const ReverbCase& c = GetParam();
    const int values[10] = {40, 7, 12, 5, 50, 22, 4, 9, 33, 90};
    Bank editorSide;
    const std::unique_ptr<DaxReverbEditor> editor = c.make();
    ASSERT_EQ(editor->build(), c.build);
    // The values go to addresses 130 to 139 before the editor has the memory, so it has to pick
    // them up when it is bound.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(editorSide.bank.unitReports(static_cast<uint16_t>(130 + i), 0, values[i]), S_OK);
    // The memory must come before the channel: setChannel registers and reads nothing without one.
    editor->setParmBank(&editorSide.bank);
    editor->setChannel(0);
    const Quellmark::FUID id = reverbEditorVariant(c.build).classId;
    const std::string file = path("reverb.vstpreset");
    ASSERT_TRUE(mixer::savePresetState(file.c_str(), id, editor->stateComponent()));

    vst3host::Plugin* plugin = vst3(c.module, &hostSide.bank, 0);
    ASSERT_NE(plugin, nullptr);
    const std::vector<std::uint8_t> comp = compOf(file, *plugin);
    // Eleven records of six bytes, two for the address and four for the value: 11 * 6 = 66.
    EXPECT_EQ(comp.size(), 66u);
    ASSERT_EQ(plugin->loadComponentState(comp), Quellmark::kResultOk);
    // hostSide is a separate memory that was never given these values, so they can only have come
    // through the preset file.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(hostSide.bank.stored(static_cast<uint16_t>(130 + i), 0), values[i]) << 130 + i;

    // And back: the plug-in's state in a preset, through the editor's component.
    const int changed[10] = {3, 2, 100, 40, 40, 10, 9, 12, 60, 20};
    // Each changed value differs from the first one on its address, so a load that did nothing
    // would fail on all ten.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(hostSide.bank.unitReports(static_cast<uint16_t>(130 + i), 0, changed[i]), S_OK);
    std::vector<std::uint8_t> state;
    ASSERT_EQ(plugin->componentState(state), Quellmark::kResultOk);
    std::string error;
    const std::string backFile = path("reverb_back.vstpreset");
    ASSERT_TRUE(vst3host::writePresetFile(backFile, vst3host::writePreset(plugin->processorClass().cid, state), &error)) << error;
    // Leaves only the writes of the coming load in the log for the bypass check at the end.
    editorSide.bank.clearLogs();
    ASSERT_TRUE(mixer::loadPresetState(backFile.c_str(), id, editor->stateComponent()));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(editorSide.bank.stored(static_cast<uint16_t>(130 + i), 0), changed[i]) << 130 + i;
    for (const auto& w : editorSide.bank.writes()) EXPECT_NE(w.paramId, 128) << "the editors never write the bypass";
}

// The name field becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Editors, ReverbPresets, ::testing::ValuesIn(kReverbCases),
                         [](const ::testing::TestParamInfo<ReverbCase>& info) { return std::string(info.param.name); });

TEST_F(CrossBuildPresets, TheStripEditorsPresetLoadsIntoTheVst3StripPluginAndBack)
{
    // A slot other than 0, so that a channel lost on the way shows up as a wrong value.
    constexpr int kSlot = 2;
    Bank editorSide;
    DaxVoxcellEditor editor;
    // Only two addresses are set by hand; the comparison over 107 to 127 takes the others as the
    // memory holds them.
    ASSERT_EQ(editorSide.bank.unitReports(108, kSlot, 150), S_OK);
    ASSERT_EQ(editorSide.bank.unitReports(126, kSlot, 20), S_OK);
    editor.setParmBank(&editorSide.bank);
    editor.setChannel(kSlot);
    const Quellmark::FUID mono(0x1BD7039C, 0x4D66439B, 0x8CC54127, 0xF9FE0D22);
    const std::string file = path("strip.vstpreset");
    ASSERT_TRUE(mixer::savePresetState(file.c_str(), mono, editor.stateComponent()));

    vst3host::Plugin* plugin = vst3(VOXCELL_M_MODULE, &hostSide.bank, kSlot);
    ASSERT_NE(plugin, nullptr);
    const std::vector<std::uint8_t> comp = compOf(file, *plugin);
    EXPECT_EQ(comp.size(), 896u);
    ASSERT_EQ(plugin->loadComponentState(comp), Quellmark::kResultOk);
    for (uint16_t a = 107; a <= 127; ++a) EXPECT_EQ(hostSide.bank.stored(a, kSlot), editorSide.bank.stored(a, kSlot)) << a;
    // The loop above would also pass if both memories were equally unset, so one known value is
    // checked by itself.
    EXPECT_EQ(hostSide.bank.stored(108, kSlot), 150);

    ASSERT_EQ(hostSide.bank.unitReports(108, kSlot, 30), S_OK);
    // A negative value, to show that the sign survives the way through the state and the file.
    ASSERT_EQ(hostSide.bank.unitReports(126, kSlot, -10), S_OK);
    std::vector<std::uint8_t> state;
    ASSERT_EQ(plugin->componentState(state), Quellmark::kResultOk);
    EXPECT_EQ(state.size(), 896u);
    std::string error;
    const std::string backFile = path("strip_back.vstpreset");
    ASSERT_TRUE(vst3host::writePresetFile(backFile, vst3host::writePreset(plugin->processorClass().cid, state), &error)) << error;
    ASSERT_TRUE(mixer::loadPresetState(backFile.c_str(), mono, editor.stateComponent()));
    for (uint16_t a = 107; a <= 127; ++a) EXPECT_EQ(editorSide.bank.stored(a, kSlot), hostSide.bank.stored(a, kSlot)) << a;
    // 30 replaces the 150 that this memory held from the start, so the load must really have
    // written it.
    EXPECT_EQ(editorSide.bank.stored(108, kSlot), 30);
}

}  // namespace
}  // namespace fxreverb
