// The embedded plug-in panes on the family's own VST3 modules in the stand-in host (the Qt test
// main: offscreen, the machine's manual clock; the host layer's test service module serves the
// processors as the extension does): every pane of the pane table loads its module's
// pane processor, its presets carry the insert processor's id and cross both ways between the
// pane and the VST3 plug-in; the pane windows' pictures (the strip's and the room reverb's).
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <QImage>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "htpanes/custompane.h"
#include "htpanes/jemorazucomponent.h"
#include "jmgdiplus/testing.h"
#include "qtwin/testing.h"
#include "sim/machine.h"
#include "vst3host/classes.h"
#include "vst3host/editorhost.h"
#include "vst3host/host.h"
#include "vst3host/media.h"
#include "vst3host/presets.h"
#include "vst3host/testing/hostbed.h"

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;
using vst3host::testing::HostBed;

FUID loadedOf(const EmbeddedPaneClass& c)
{
    return FUID(c.loadedClass[0], c.loadedClass[1], c.loadedClass[2], c.loadedClass[3]);
}
FUID secondOf(const EmbeddedPaneClass& c)
{
    return FUID(c.secondClass[0], c.secondClass[1], c.secondClass[2], c.secondClass[3]);
}
std::string textOf(const FUID& id)
{
    char8 text[33] = {};
    id.toString(text);
    return text;
}

void dispatchWaiting()
{
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// The machine's clock on by ms in 10 ms steps, this thread's timers run at each.
void passMs(int ms)
{
    for (int done = 0; done < ms; done += 10) {
        qtwin::testing::testMachine().clock().advance(10'000'000);
        dispatchWaiting();
    }
}

struct PaneRow {
    EmbeddedPane pane;
    const char* module;
};
const PaneRow kPanes[] = {
    {EmbeddedPane::MonoStrip, VOXCELL_M_MODULE}, {EmbeddedPane::StereoStrip, VOXCELL_S_MODULE}, {EmbeddedPane::RoomReverb, AURON_MODULE},
    {EmbeddedPane::PlateReverb, LAMIS_MODULE},   {EmbeddedPane::HallReverb, AULIX_MODULE},
};

struct PluginPanes : ::testing::Test {
    HostBed bed;
    vst3host::ClassManager classes;
    std::string root = (std::filesystem::temp_directory_path() / ("htpanes_plugin_presets_" + std::to_string(::getpid()))).string();
    std::vector<CustomPaneVstPlugin*> panes;

    void SetUp() override
    {
        // The service the plug-ins' processors ask for, which the extension's IO module is in a
        // host.
        std::string failed;
        ASSERT_TRUE(classes.addModule(JMTESTSERVICE_MODULE, &failed)) << failed;
        for (const PaneRow& r : kPanes) {
            std::string error;
            ASSERT_TRUE(classes.addModule(r.module, &error)) << r.module << ": " << error;
        }
        bed.context().setClassManager(&classes);
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/Presets");
        bed.integration().media().setRoot(root);
    }
    void TearDown() override
    {
        for (CustomPaneVstPlugin* p : panes) p->release();
        panes.clear();
        dispatchWaiting();
        EXPECT_EQ(classes.outstanding(), 0u);
        std::filesystem::remove_all(root);
    }
    CustomPaneVstPlugin* load(EmbeddedPane which)
    {
        const EmbeddedPaneClass& c = embeddedPaneClass(which);
        auto* pane = new CustomPaneVstPlugin;
        panes.push_back(pane);
        if (!pane->load(bed.hostContext(), loadedOf(c), secondOf(c))) return nullptr;
        pane->setNames(c.vendor, c.name);
        return pane;
    }
    // The module's class of that id (null when it has none).
    const vst3host::ClassInfo* classOf(const FUID& id, const vst3host::Module** module)
    {
        TUID tuid = {};
        id.toTUID(tuid);
        *module = classes.moduleOf(tuid);
        return *module ? (*module)->findClass(tuid) : nullptr;
    }
};

// The first parameter of the plug-in's controller moved to value through a block of no samples.
void moveFirstParameter(vst3host::Plugin& plugin, ParamValue value)
{
    ParameterInfo info{};
    ASSERT_GT(plugin.controller()->getParameterCount(), 0);
    ASSERT_EQ(plugin.controller()->getParameterInfo(0, info), kResultOk);
    ASSERT_EQ(plugin.start(48000.0, 64), kResultOk);
    ASSERT_TRUE(plugin.inputChanges().add(info.id, 0, value));
    ProcessData data{kRealtime, kSample32, 0, 0, 0, nullptr, nullptr, &plugin.inputChanges(), nullptr, nullptr, nullptr, nullptr};
    ASSERT_EQ(plugin.process(data), kResultOk);
    plugin.stop();
}

TEST_F(PluginPanes, EveryPaneLoadsItsModulesPaneProcessorAndItsPresetsCrossWithThePlugin)
{
    for (const PaneRow& r : kPanes) {
        const EmbeddedPaneClass& c = embeddedPaneClass(r.pane);
        SCOPED_TRACE(c.name);
        // The loaded class is the module's second (the pane processor), the presets' its first.
        const vst3host::Module* module = nullptr;
        const vst3host::ClassInfo* paneClass = classOf(loadedOf(c), &module);
        ASSERT_NE(paneClass, nullptr);
        ASSERT_GE(module->classes().size(), 2u);
        EXPECT_EQ(textOf(loadedOf(c)), vst3host::uidText(module->classes()[1].cid));
        EXPECT_EQ(textOf(secondOf(c)), vst3host::uidText(module->classes()[0].cid));

        CustomPaneVstPlugin* pane = load(r.pane);
        ASSERT_NE(pane, nullptr);
        ASSERT_NE(pane->controller(), nullptr);

        // The VST3 plug-in's preset (its first parameter moved) loads into the pane.
        const vst3host::Module* pluginModule = nullptr;
        const vst3host::ClassInfo* pluginClass = classOf(secondOf(c), &pluginModule);
        ASSERT_NE(pluginClass, nullptr);
        std::string error;
        auto plugin = vst3host::Plugin::create(*pluginModule, *pluginClass, &error, &classes);
        ASSERT_NE(plugin, nullptr) << error;
        moveFirstParameter(*plugin, 0.8);
        std::vector<std::uint8_t> state;
        ASSERT_EQ(plugin->componentState(state), kResultOk);
        const std::string id = std::string("Presets/") + c.name + ".vstpreset";
        ASSERT_TRUE(vst3host::writePresetFile(root + "/" + id, vst3host::writePreset(pluginClass->cid, state, {})));
        QmMedia::IMediaItem* item = vst3host::newMediaItem(id);
        ASSERT_TRUE(pane->loadPresetFromItem(item)) << "the plug-in's preset loads into the pane";

        // The pane's preset carries the plug-in's id and gives it the same state back.
        QmMedia::IMediaItem* saved = vst3host::newMediaItem(std::string("Presets/") + c.name + " pane.vstpreset");
        ASSERT_TRUE(pane->savePresetToItem(saved, nullptr));
        std::vector<std::uint8_t> bytes;
        vst3host::Preset preset;
        ASSERT_TRUE(vst3host::readPresetFile(root + "/Presets/" + c.name + " pane.vstpreset", bytes));
        ASSERT_TRUE(vst3host::readPreset(bytes.data(), bytes.size(), preset, &error)) << error;
        EXPECT_EQ(preset.classIdText, textOf(secondOf(c)));
        const vst3host::PresetChunk* comp = preset.find("Comp");
        ASSERT_NE(comp, nullptr);
        auto fresh = vst3host::Plugin::create(*pluginModule, *pluginClass, &error, &classes);
        ASSERT_NE(fresh, nullptr) << error;
        ASSERT_EQ(fresh->loadComponentState(vst3host::chunkBytes(bytes.data(), *comp)), kResultOk);
        std::vector<std::uint8_t> back;
        ASSERT_EQ(fresh->componentState(back), kResultOk);
        EXPECT_EQ(back, state) << "the pane's preset holds what the plug-in's did";

        // A preset of the pane processor's own id is no preset of the pane's.
        TUID own = {};
        loadedOf(c).toTUID(own);
        ASSERT_TRUE(vst3host::writePresetFile(root + "/Presets/own.vstpreset", vst3host::writePreset(own, state, {})));
        QmMedia::IMediaItem* foreign = vst3host::newMediaItem("Presets/own.vstpreset");
        EXPECT_FALSE(pane->loadPresetFromItem(foreign));
        for (QmMedia::IMediaItem* i : {item, saved, foreign}) i->release();
    }
}

// A pane's window: the header pictures, the preset browser and the plug-in's editor.
struct PaneWindows : PluginPanes {
    void SetUp() override
    {
        PluginPanes::SetUp();
        vst3host::TemplateLoader& loader = bed.integration().templates();
        ASSERT_EQ(loader.loadSkin(GetModuleHandleW(nullptr), kPaneSkinResource), kResultOk) << loader.lastError();
    }
    QImage windowPicture(EmbeddedPane which)
    {
        CustomPaneVstPlugin* pane = load(which);
        EXPECT_NE(pane, nullptr);
        if (!pane) return {};
        IHostTemplateLoader* loader = nullptr;
        EXPECT_EQ(bed.integration().getObject(IHostTemplateLoader::iid, reinterpret_cast<void**>(&loader)), kResultOk);
        if (!loader) return {};
        IHostWindow* window = pane->openWindow(loader);
        loader->release();
        EXPECT_NE(window, nullptr);
        if (!window) return {};
        EXPECT_EQ(window->open(), kResultOk);
        const auto record = bed.integration().templates().windows().back();
        EXPECT_EQ(record->views, (std::vector<std::string>{"presets", "editor"}));
        passMs(100);
        QImage picture = jmgdiplus::testing::composeWindow(record->pane).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(window->close(), kResultOk);
        window->release();
        dispatchWaiting();
        return picture;
    }
};

TEST_F(PaneWindows, TheStripAndTheRoomReverbPanesShowTheirHeaderBrowserAndEditor)
{
    // The strip's editor (560 x 315) is wider than the template's 500 x 400 place: the window grows.
    const QImage strip = windowPicture(EmbeddedPane::MonoStrip);
    ASSERT_EQ(strip.size(), QSize(560, 425));
    EXPECT_TRUE(qtwin::testing::compareWithReference(strip, QStringLiteral("strip_pane_window.png")));
    const QImage room = windowPicture(EmbeddedPane::RoomReverb);
    ASSERT_EQ(room.size(), QSize(500, 425));
    EXPECT_TRUE(qtwin::testing::compareWithReference(room, QStringLiteral("room_pane_window.png")));
}

}  // namespace
