// The embedded plug-in panes on the stand-in host with a plug-in and class manager of the test's
// (tests/fakeplugin.h): the window template by host, loading (what the host cannot make or
// initialise loads nothing; a loaded plug-in set up, connected and ended in order), the handler
// (edits queued and handed to the processor on idle, from a second thread too), the presets
// through the host's media library, and the pane window's controller.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fakeplugin.h"
#include "htpanes/custompane.h"
#include "vst3host/presets.h"
#include "vst3host/testing/hostbed.h"

namespace htpanestest {
namespace {

using vst3host::testing::HostBed;

// Product and version together pick the template. "Ostrel 5.0" already gets JemoraVstEditor55,
// while under product "Trevia 4" version 5.0 still gets the plain one and 5.5.0 gets the newer.
// "Trevia 6,0" shows that a comma may end the major number. A missing product, a missing version,
// a text without a blank and a last word that is no number each give null.
TEST(PaneTemplate, TheVersionAfterTheLastBlankPicksTheTemplate)
{
    struct Row {
        const char* product;
        const char* version;
        const char* expected;  // null: no window
    };
    const Row rows[] = {
        {"Ostrel", "Ostrel 5.0", "JemoraVstEditor55"},
        {"Ostrel", "Ostrel 4.9.1", "JemoraVstEditor"},
        {"Trevia 4", "Trevia 4 5.0", "JemoraVstEditor"},  // the first blank would read "4"
        {"Trevia 4", "Trevia 4 5.5.0", "JemoraVstEditor55"},
        {"Trevia", "Trevia 6,0", "JemoraVstEditor55"},
        {nullptr, "Ostrel 5.0", nullptr},
        {"Ostrel", nullptr, nullptr},
        {"Ostrel", "5.0", nullptr},
        {"Ostrel", "Ostrel beta", nullptr},
    };
    for (const Row& r : rows) {
        // A std::string must not be built from a null pointer, so the rows with a null product or
        // version are named "(none)" in the trace.
        SCOPED_TRACE(std::string(r.product ? r.product : "(none)") + " / " + (r.version ? r.version : "(none)"));
        const char8* name = editorTemplateFor(r.product, r.version);
        if (r.expected) {
            EXPECT_STREQ(name, r.expected);
        } else {
            EXPECT_EQ(name, nullptr);
        }
    }
}

// The fixture owns one reference to the pane. A test that releases the pane itself must set the
// pointer to null, or TearDown releases it a second time.
struct Pane : ::testing::Test {
    HostBed bed;
    PluginLog log;
    // Built on the log, so the log has to be declared above it.
    FakeClassManager classes{log};
    CustomPaneVstPlugin* pane = new CustomPaneVstPlugin;
    // The process id keeps test processes that run at the same time out of each other's preset
    // folders.
    std::string root = (std::filesystem::temp_directory_path() / ("htpanes_presets_" + std::to_string(::getpid()))).string();

    void SetUp() override
    {
        bed.context().setClassManager(&classes);
        std::filesystem::remove_all(root);
        bed.integration().media().setRoot(root);
    }
    void TearDown() override
    {
        // The pane goes first, because it hands its component and controller back to the class
        // manager only when it ends; the check for outstanding objects below would fail while it
        // lives.
        if (pane) pane->release();
        EXPECT_TRUE(classes.outstanding.empty());
        std::filesystem::remove_all(root);
    }
    bool load() { return pane->load(bed.hostContext(), kFakeComponentClass, kFakePresetClass); }
};

TEST_F(Pane, AClassTheHostCannotMakeOrThatRefusesTheContextLoadsNothing)
{
    // An id that the fake class manager does not make, so the load stops before there is a
    // component to initialise.
    EXPECT_FALSE(pane->load(bed.hostContext(), FUID(1, 2, 3, 4), kFakePresetClass));
    EXPECT_EQ(pane->component(), nullptr);
    classes.componentInitialize = kResultFalse;
    EXPECT_FALSE(load());
    EXPECT_EQ(pane->component(), nullptr);
    EXPECT_TRUE(log.has("component back"));        // handed back to the manager that made it
    EXPECT_FALSE(log.has("component terminate"));  // never initialised
    EXPECT_FALSE(pane->load(nullptr, kFakeComponentClass, kFakePresetClass));
}

TEST_F(Pane, ALoadedPluginIsSetUpConnectedAndEndedInOrder)
{
    ASSERT_TRUE(load());
    // The whole list is compared, so an extra, missing or swapped call fails. The component is
    // initialised and set up before the controller is, the two are connected to each other before
    // the handler is set, and the component's state ABCD goes to the controller last.
    EXPECT_EQ(log.calls,
              (std::vector<std::string>{"component initialize", "plugin setActive 1", "setupProcessing 2 0 64 48000", "setProcessing 0",
                                        "controller initialize", "component connect peer", "controller connect peer",
                                        "setComponentHandler handler", "controller setComponentState ABCD"}));
    EXPECT_NE(pane->processor(), nullptr);
    EXPECT_NE(pane->controller(), nullptr);
    ASSERT_NE(classes.controller->handler, nullptr);
    // Only the calls made while the pane ends are to be compared below.
    log.calls.clear();
    pane->release();
    pane = nullptr;
    // Roughly the loading backwards: the connection and the handler go while both objects still
    // live, processing stops before the component is made inactive, and the controller is
    // terminated and handed back before the component.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"component disconnect", "controller disconnect", "setComponentHandler null",
                                                   "setProcessing 0", "component setActive 0", "controller terminate", "controller back",
                                                   "component terminate", "component back"}));

    // A component that names no controller loads alone.
    classes.withController = false;
    pane = new CustomPaneVstPlugin;
    ASSERT_TRUE(load());
    EXPECT_EQ(pane->controller(), nullptr);
    // The first pane's "controller initialize" was cleared from the log before its release, so an
    // entry found here could only come from the second load.
    EXPECT_FALSE(log.has("controller initialize"));
}

TEST_F(Pane, EditsAreQueuedAndReachTheProcessorOnTheNextIdle)
{
    ASSERT_TRUE(load());
    IComponentHandler* handler = classes.controller->handler;
    ASSERT_NE(handler, nullptr);
    // What the fake puts out when it processes: parameter 7 with two points, 8 with one. Only the
    // last point of each reaches the controller, so 7 arrives as 0.30 and 0.10 is never set.
    classes.component->outputs = {{7, {0.1, 0.3}}, {8, {0.9}}};
    log.calls.clear();
    EXPECT_EQ(handler->beginEdit(5), kResultOk);
    EXPECT_EQ(handler->performEdit(5, 0.25), kResultOk);
    EXPECT_EQ(handler->performEdit(5, 0.75), kResultOk);
    EXPECT_EQ(handler->performEdit(9, 0.5), kResultOk);
    EXPECT_EQ(handler->endEdit(5), kResultOk);
    EXPECT_TRUE(log.calls.empty());  // nothing before the host's idle call
    EXPECT_EQ(bed.idle(), 1);
    // Both edits of parameter 5 become points of one queue, in the order made and both at offset
    // 0; parameter 9 has a queue of its own. beginEdit and endEdit leave no trace. The call
    // carries 0 samples, so it serves only to pass parameters.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"process 5:0=0.25,0=0.75 9:0=0.50 [mode 2, 0 samples, 0 in, 0 out, 48000 Hz]",
                                                   "setParamNormalized 7 0.30", "setParamNormalized 8 0.90"}));
    // Both lists were emptied: the next idle hands nothing over.
    classes.component->outputs.clear();
    log.calls.clear();
    // The processor is called on idle even when no edit waits, then with an empty list.
    EXPECT_EQ(bed.idle(), 1);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"process [mode 2, 0 samples, 0 in, 0 out, 48000 Hz]"}));

    // The pane gone, the handler is off the host's idle list.
    pane->release();
    pane = nullptr;
    EXPECT_EQ(bed.idle(), 0);
}

TEST_F(Pane, EditsFromTheEditorsThreadAreEachDeliveredOnceInOrder)
{
    ASSERT_TRUE(load());
    IComponentHandler* handler = classes.controller->handler;
    std::vector<double> seen;
    // Runs inside bed.idle(), on the test's own thread, so the vector needs no lock although the
    // edits come from another thread.
    classes.component->onProcess = [&](IParameterChanges* in) {
        for (int32 i = 0; i < in->getParameterCount(); ++i) {
            IParamValueQueue* q = in->getParameterData(i);
            for (int32 p = 0; p < q->getPointCount(); ++p) {
                int32 offset = 0;
                ParamValue value = 0;
                // A failed ASSERT leaves only this lambda, not the test; the size check further
                // down then fails as well.
                ASSERT_EQ(q->getPoint(p, offset, value), kResultOk);
                seen.push_back(value);
            }
        }
    };
    constexpr int kEdits = 20000;
    std::atomic<bool> done{false};
    std::thread editor([&] {
        // Each value encodes its index, for example edit 5000 is 0.25, so a lost, doubled or
        // swapped edit shows up in the comparison.
        for (int i = 0; i < kEdits; ++i) (void)handler->performEdit(3, static_cast<double>(i) / kEdits);  // always kResultOk here
        done = true;
    });
    while (!done) bed.idle();
    editor.join();
    // Edits queued after the loop's last idle call are still waiting when the thread ends; this
    // call collects them.
    bed.idle();
    // Has to stop the test on a mismatch, since the next line indexes the vector up to kEdits.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kEdits));
    for (int i = 0; i < kEdits; ++i) ASSERT_DOUBLE_EQ(seen[static_cast<std::size_t>(i)], static_cast<double>(i) / kEdits) << i;
}

TEST_F(Pane, PresetsCarryTheSecondIdAndAnotherIdIsRefused)
{
    ASSERT_TRUE(load());
    pane->setNames("Jemora Corporation", "Voxcell [m]");
    auto& media = bed.integration().media();
    QmMedia::IMediaItem* item = vst3host::newMediaItem("Presets/mine.vstpreset");
    // The attributes the host keeps with the item.
    struct Attributes final : QmMedia::IMediaAttributes {
        tresult queryInterface(const TUID, void** obj) override
        {
            *obj = nullptr;
            return kNoInterface;
        }
        // The object lives on the stack, so the counts are constant and release() deletes nothing.
        uint32 addRef() override { return 1; }
        uint32 release() override { return 1; }
        tresult setAttribute(const char8* key, const FVariant& value, int32 flags) override
        {
            set.push_back(std::string(key) + "=" + (value.getString8() ? value.getString8() : "?") + " " + std::to_string(flags));
            return kResultOk;
        }
        tresult getAttribute(const char8*, FVariant&) override { return kResultFalse; }
        std::vector<std::string> set;
    } kept;
    ASSERT_TRUE(pane->savePresetToItem(item, &kept));
    EXPECT_EQ(kept.set, (std::vector<std::string>{"Fx|HT470|OnlyRT|External|DSPBased= 2", "PlugInName=Voxcell [m] 2",
                                                  "PlugInVendor=Jemora Corporation 2"}));
    EXPECT_EQ(pane->currentItem(), item);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(vst3host::readPresetFile(root + "/Presets/mine.vstpreset", bytes));
    vst3host::Preset preset;
    std::string error;
    ASSERT_TRUE(vst3host::readPreset(bytes.data(), bytes.size(), preset, &error)) << error;
    // Room for 32 hexadecimal digits and the terminator.
    char8 second[33] = {};
    kFakePresetClass.toString(second);
    // The file names the second id given to load(), not the class of the component that was made.
    EXPECT_EQ(preset.classIdText, second);
    const vst3host::PresetChunk* comp = preset.find("Comp");
    ASSERT_NE(comp, nullptr);
    EXPECT_EQ(vst3host::chunkBytes(bytes.data(), *comp), (std::vector<std::uint8_t>{'A', 'B', 'C', 'D'}));

    // A snapshot before trying a preset, the preset loaded, the snapshot back with its item.
    std::memcpy(classes.component->state, "WXYZ", 4);
    ASSERT_TRUE(pane->takeSnapshot());
    log.calls.clear();
    // A second item on the same path: the file is the same but the pointer is not, which lets
    // currentItem() show which of the two is in use.
    QmMedia::IMediaItem* other = vst3host::newMediaItem("Presets/mine.vstpreset");
    ASSERT_TRUE(pane->loadPresetFromItem(other));
    EXPECT_TRUE(log.has("component setState ABCD"));
    EXPECT_EQ(pane->currentItem(), other);
    ASSERT_TRUE(pane->restoreSnapshot());
    EXPECT_TRUE(log.has("component setState WXYZ"));
    EXPECT_EQ(pane->currentItem(), item);

    // A file of another class (the loaded one's) is refused and changes nothing.
    TUID loaded = {};
    kFakeComponentClass.toTUID(loaded);
    // A well-formed file whose only fault is its class id, so the refusal below can't come from a
    // damaged file.
    ASSERT_TRUE(vst3host::writePresetFile(root + "/Presets/foreign.vstpreset", vst3host::writePreset(loaded, {'Q', 'Q', 'Q', 'Q'}, {})));
    QmMedia::IMediaItem* foreign = vst3host::newMediaItem("Presets/foreign.vstpreset");
    log.calls.clear();
    EXPECT_FALSE(pane->loadPresetFromItem(foreign));
    EXPECT_FALSE(log.has("component setState QQQQ"));
    EXPECT_EQ(pane->currentItem(), item);

    // Without a library nothing is stored.
    media.setRoot("");
    EXPECT_FALSE(pane->savePresetToItem(foreign, nullptr));
    for (QmMedia::IMediaItem* i : {item, other, foreign}) i->release();
}

TEST_F(Pane, TheWindowsControllerGivesBothViewsAndServesThePresetBrowser)
{
    ASSERT_TRUE(load());
    pane->setNames("Jemora Corporation", "Voxcell [m]");
    auto* window = new CustomPanePluginEditController(bed.hostContext(), pane);
    IPlugView* view = nullptr;
    // The name is a valid one, so the missing result pointer alone causes this error.
    EXPECT_EQ(window->createView("presets", nullptr, nullptr), kInvalidArgument);
    EXPECT_EQ(window->createView("meters", nullptr, &view), kResultFalse);
    EXPECT_EQ(window->createView(nullptr, nullptr, &view), kResultFalse);
    log.calls.clear();
    EXPECT_EQ(window->createView("editor", nullptr, &view), kResultFalse);  // the fake's controller has no editor
    EXPECT_EQ(log.calls, (std::vector<std::string>{"createView editor"}));
    // A made-up non-null pointer, never dereferenced: it shows that getValue writes null when it
    // fails.
    IValue* value = reinterpret_cast<IValue*>(1);
    EXPECT_EQ(window->getValue("insertMode", &value), kResultFalse);
    EXPECT_EQ(value, nullptr);

    // The presets view: the host's browser, made once, on the plug-in's folder and key.
    auto& media = bed.integration().media();
    const ViewRect rect{0, 0, 135, 21};
    ASSERT_EQ(window->createView("presets", &rect, &view), kResultOk);
    ASSERT_NE(view, nullptr);
    view->release();
    ASSERT_EQ(window->createView("presets", &rect, &view), kResultOk);
    view->release();
    // Two views were made and released, yet there is one browser: it belongs to the window and
    // outlives its views.
    ASSERT_EQ(media.browsers().size(), 1u);
    vst3host::MediaLibrary::Browser& browser = *media.browsers()[0];
    EXPECT_EQ(browser.folder, "Presets/VST Presets/Jemora Corporation/Voxcell [m]/");
    EXPECT_EQ(browser.key, "HT470HardwarePaneJemora Corporation/Voxcell [m]");
    EXPECT_EQ(browser.views, 2);

    // "Store Preset", a preset chosen and taken back, through the window's clients.
    ASSERT_TRUE(media.store(browser));
    ASSERT_EQ(media.created().size(), 1u);
    const std::string stored = media.created()[0].identification;
    EXPECT_EQ(stored, "Presets/VST Presets/Jemora Corporation/Voxcell [m]/Preset 1.vstpreset");
    EXPECT_STREQ(window->getCurrentIdentification(), stored.c_str());
    // Changed after storing, so choosing the preset must bring ABCD from the file and undoing it
    // must bring WXYZ from the snapshot taken before.
    std::memcpy(classes.component->state, "WXYZ", 4);
    log.calls.clear();
    ASSERT_TRUE(media.choose(browser, stored));
    EXPECT_TRUE(log.has("component setState ABCD"));
    ASSERT_TRUE(media.undo(browser));
    EXPECT_TRUE(log.has("component setState WXYZ"));

    // The window gone, the browser no longer calls it.
    window->release();
    EXPECT_EQ(browser.createClient, nullptr);
    EXPECT_EQ(browser.selectClient, nullptr);
    EXPECT_FALSE(media.store(browser));
}

}  // namespace
}  // namespace htpanestest
