// The modules Voxcell_m and Voxcell_s in the stand-in host, with the host layer's service module
// and ParmBank in process on a bed with a simulated HT470DS (the Qt test main: the machine's
// manual clock, offscreen): their classes and parameters, bound as the external-effect manager
// and --bind bind them (connectParmBank with a memory connected to the unit), edits both ways,
// meters, and the state saved from one instance and restored by another.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "jframework/model_devicestorage.h"
#include "jstrip/strip_table.h"
#include "parmbank/param_table.h"
#include "parmbank/testing/unit_bed.h"
#include "qtwin/testing.h"
#include "quellmark/fuid.h"
#include "quellmark/jemora.h"
#include "quellmark/pluginfactory.h"
#include "quellmark/testing/modulebed.h"
#include "quellmark/testing/modules.h"
#include "jmgdiplus/testing.h"
#include "jmwin32/testing.h"
#include "vst3host/classes.h"
#include "vst3host/editorhost.h"
#include "vst3host/host.h"
#include "vst3host/presets.h"

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;
using namespace std::chrono_literals;
using Quellmark::testing::ask;
using Quellmark::testing::dispatchUntil;
using Quellmark::testing::dispatchWaiting;
using Quellmark::testing::idText;

constexpr ParamID kMeter0 = 0x10000000;

class Modules : public Quellmark::testing::ModuleBedTest {
protected:
    void SetUp() override
    {
        ModuleBedTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        for (const char* path : {VOXCELL_M_MODULE, VOXCELL_S_MODULE, JMTESTSERVICE_MODULE})
            ASSERT_TRUE(classes.addModule(path, &error)) << error;
        mono = classes.modules()[0].get();
        stereo = classes.modules()[1].get();
    }

    const vst3host::Module* mono = nullptr;
    const vst3host::Module* stereo = nullptr;
};

// The classes with the builds' ids, the controller's parameters in the address map's order, then
// the meters.
TEST_F(Modules, ClassesAndParameters)
{
    struct Case {
        const vst3host::Module* module;
        PluginBuild build;
        const char* name;
        std::vector<ParamID> parameters;
    };
    const std::vector<ParamID> strip{27, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 28, 26, 9, 10, 4, 5, 6, 0, 1, 13, 29};
    std::vector<ParamID> monoIds = strip, stereoIds = strip;
    for (ParamID m : {kMeter0, kMeter0 + 1}) monoIds.push_back(m);
    for (ParamID m : {kMeter0, kMeter0 + 1, kMeter0 + 2}) stereoIds.push_back(m);
    for (const Case& c : {Case{mono, PluginBuild::VoxcellMono, "Voxcell [m]", monoIds},
                          Case{stereo, PluginBuild::VoxcellStereo, "Voxcell [s]", stereoIds}}) {
        SCOPED_TRACE(c.name);
        const BuildClasses& ids = buildClasses(c.build);
        ASSERT_EQ(c.module->classes().size(), 3u);
        char8 text[33] = {};
        ids.insertProcessorId().toString(text);
        EXPECT_EQ(idText(c.module->classes()[0].cid), text);
        EXPECT_EQ(c.module->classes()[0].name, c.name);
        ids.paneProcessorId().toString(text);
        EXPECT_EQ(idText(c.module->classes()[1].cid), text);
        ids.controllerId().toString(text);
        EXPECT_EQ(idText(c.module->classes()[2].cid), text);
        EXPECT_EQ(c.module->classes()[2].name, std::string(c.name) + " Controller");

        vst3host::Plugin& p = make(*c.module);
        std::vector<ParamID> got;
        for (const auto& d : p.parameters()) got.push_back(d.id);
        EXPECT_EQ(got, c.parameters);
        EXPECT_EQ(p.parameters()[2].title, "Attack");
        EXPECT_EQ(p.parameters()[got.size() - 1].title, c.build == PluginBuild::VoxcellMono ? "Equalizer VU" : "Equalizer VU R");
        IJemoraPlugin* j = jemora(p);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->getEffectKind(), c.build == PluginBuild::VoxcellMono ? 0 : 1);
        // The editor panel in a window of the host: 560 x 315 with the module's pictures.
        IPlugView* view = p.controller()->createView("editor");
        ASSERT_NE(view, nullptr);
        {
            vst3host::EditorWindow window(u"Voxcell");
            std::string error;
            EXPECT_TRUE(window.open(view, &error)) << error;
            view->release();  // the window holds it while open
            vst3host::dispatchMessages();
            const QImage picture = jmgdiplus::testing::composeWindow(window.window());
            EXPECT_EQ(picture.size(), QSize(560, 315));
            EXPECT_NE(picture.pixel(10, 10), picture.pixel(320, 12)) << "the panel's pictures are drawn";
            window.close();
        }
    }
}

// A host edit of Attack reaches address 109 on the strip's channel; a change on the unit reaches
// the host.
TEST_F(Modules, EditsBothWaysOnStripTwo)
{
    vst3host::Plugin& p = make(*stereo);
    IJemoraPlugin* j = jemora(p);
    ASSERT_NE(j, nullptr);
    constexpr int32 kChannel = 2;
    IZuParmBank* bank = unitBank();
    ASSERT_EQ(bed.call([&] { return j->connectParmBank(bank, kChannel, 0); }), kResultOk);
    IEditController* c = p.controller();
    {
        auto ticking = bed.ticking();
        ASSERT_EQ(c->setParamNormalized(jstrip::kAttack, 0.5), kResultOk);
        const int32 plain = static_cast<int32>(c->normalizedParamToPlain(jstrip::kAttack, 0.5) + 0.5);
        EXPECT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 109, kChannel) == plain; }, 2s)) << plain;
        EXPECT_NE(bed.unitValue("HT470DS", 109, kChannel - 1), plain);
    }
    auto ticking = bed.ticking();
    // The unit's effects are external ones (digital I/O mode 4), or the storage takes none of its changes.
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(200, 0, 0, 4));
    ASSERT_TRUE(dispatchUntil([&] {
        INT32 mode = 0;
        return bank->GetValue(200, 0, &mode, 0) == S_OK && mode == 4;
    }));
    ASSERT_EQ(j->connectParmBank(bank, kChannel, 0), kResultOk);
    auto& edits = p.handler().edits();
    const std::size_t mark = edits.size();
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(110, kChannel, 0, 200));
    ASSERT_TRUE(dispatchUntil([&] {
        for (std::size_t i = mark; i < edits.size(); ++i)
            if (edits[i].id == jstrip::kRelease && edits[i].kind == vst3host::Edit::Perform) return true;
        return false;
    }));
    EXPECT_DOUBLE_EQ(c->normalizedParamToPlain(jstrip::kRelease, c->getParamNormalized(jstrip::kRelease)), 200.0);
}

// The editor panel in a host window, bound to strip 2 and active: a drag on the Attack knob
// through the window system opens its guide, the drag past the guide's centre gives the host one
// begin, performs and one end, and the unit's 109 follows every step.
TEST_F(Modules, ADragOnTheAttackGuideEditsTheUnitThroughTheView)
{
    vst3host::Plugin& p = make(*mono);
    IJemoraPlugin* j = jemora(p);
    ASSERT_NE(j, nullptr);
    constexpr int32 kChannel = 2;
    IZuParmBank* bank = unitBank();
    ASSERT_EQ(bed.call([&] { return j->connectParmBank(bank, kChannel, 0); }), kResultOk);
    ASSERT_EQ(j->setActive(true), kResultOk);
    auto ticking = bed.ticking();  // the unit's writes and the meters' start wait on the machine's clock
    IPlugView* view = p.controller()->createView("editor");
    ASSERT_NE(view, nullptr);
    vst3host::EditorWindow window(u"Voxcell [m]");
    std::string error;
    ASSERT_TRUE(window.open(view, &error)) << error;
    view->release();
    const auto pass = [&](int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            qtwin::testing::advanceGui(10ms);
            vst3host::dispatchMessages();
        }
    };
    pass(100);  // the idle ticks take the active state
    RECT r{};
    GetWindowRect(window.parent() ? window.parent() : window.window(), &r);
    namespace input = jmwin32::testing;
    input::resetInput();
    auto& edits = p.handler().edits();
    const std::size_t mark = edits.size();
    input::moveMouse(r.left + 89, r.top + 71);
    vst3host::dispatchMessages();
    input::mouseDown();
    vst3host::dispatchMessages();
    pass(300);  // the guide opens
    // Each step's write reaches the unit from the service's thread, in its own time: after the
    // first step, the value is read once it differs from the last one read (bounded by ten
    // seconds of the machine's clock, then read as it is).
    std::vector<int32> unit;
    for (int y = 60; y >= 20; y -= 5) {
        input::moveMouse(r.left + 130, r.top + y);
        vst3host::dispatchMessages();
        pass(20);
        if (!unit.empty()) (void)dispatchUntil([&] { return bed.unitValue("HT470DS", 109, kChannel) != unit.back(); });
        unit.push_back(bed.unitValue("HT470DS", 109, kChannel));
    }
    input::mouseUp();
    vst3host::dispatchMessages();
    pass(300);
    int begins = 0, ends = 0, performs = 0;
    for (std::size_t i = mark; i < edits.size(); ++i) {
        if (edits[i].id != jstrip::kAttack) continue;
        begins += edits[i].kind == vst3host::Edit::Begin;
        ends += edits[i].kind == vst3host::Edit::End;
        performs += edits[i].kind == vst3host::Edit::Perform;
    }
    EXPECT_GE(performs, 2);
    EXPECT_EQ(begins, ends);
    EXPECT_GE(begins, 1);
    for (std::size_t i = 1; i < unit.size(); ++i) EXPECT_NE(unit[i], unit[i - 1]) << "the unit's Attack follows every step: " << i;
    window.close();
    input::resetInput();
}

// The editor panel in a host window, bound to strip 2 and active, under 10,000 random events
// through the window system (moves, presses with and without Control, releases, wheel turns with
// and without Shift, keys, the host's activation, 20 ms ticks) while the unit's front panel
// changes the strip's values (the changes reach the controller on the service's threads, as
// from the unit): once the input is over and the unit's last changes are through, both
// instances' controllers hold the unit's value of every parameter and the panel shows what the
// panel of the second instance, opened then, shows.
TEST_F(Modules, RandomInputWhileTheUnitChangesEndsShowingTheUnitsValues)
{
    constexpr int32 kChannel = 2;
    IZuParmBank* bank = unitBank();
    auto ticking = bed.ticking();  // the unit's writes wait on the machine's clock
    // The unit's effects are external ones (digital I/O mode 4), or the storage takes none of its changes.
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(200, 0, 0, 4));
    ASSERT_TRUE(dispatchUntil([&] {
        INT32 mode = 0;
        return bank->GetValue(200, 0, &mode, 0) == S_OK && mode == 4;
    }));
    // Both instances are bound first (binding carries an instance's strip to the unit), the
    // second one's panel opens at the end.
    vst3host::Plugin& p = make(*mono);
    vst3host::Plugin& other = make(*mono);
    for (vst3host::Plugin* plugin : {&p, &other}) {
        IJemoraPlugin* j = jemora(*plugin);
        ASSERT_NE(j, nullptr);
        ASSERT_EQ(j->connectParmBank(bank, kChannel, 0), kResultOk);
        ASSERT_EQ(j->setActive(true), kResultOk);
    }
    IJemoraPlugin* j = jemora(p);
    IEditController* c = p.controller();
    const auto plain = [c](ParamID id, double normalized) {
        return static_cast<int32>(std::lround(c->normalizedParamToPlain(id, normalized)));
    };
    const auto open = [](vst3host::Plugin& plugin, vst3host::EditorWindow& window) {
        IPlugView* view = plugin.controller()->createView("editor");
        ASSERT_NE(view, nullptr);
        std::string error;
        ASSERT_TRUE(window.open(view, &error)) << error;
        view->release();  // the window holds it while open
    };
    // This thread's messages, at most a hundred at a time (the clock moves on in the background,
    // so a timer may come due again while the last one's work runs), the paints only when asked
    // for (the window draws every hundred events, as a busy host's does).
    const auto handle = [](bool paints) {
        MSG m;
        for (int n = 0; n < 100; ++n) {
            if (!PeekMessageW(&m, nullptr, 0, WM_PAINT - 1, PM_REMOVE) && !PeekMessageW(&m, nullptr, WM_PAINT + 1, 0xFFFFFFFF, PM_REMOVE) &&
                !(paints && PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)))
                return;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    };
    const auto pass = [&handle](int ms) {
        for (int i = 0; i < ms / 10; ++i) {
            qtwin::testing::advanceGui(10ms);
            handle(true);
        }
    };
    vst3host::EditorWindow window(u"Voxcell [m]");
    open(p, window);
    if (HasFatalFailure()) return;
    pass(100);
    RECT r{};
    GetWindowRect(window.parent() ? window.parent() : window.window(), &r);
    namespace input = jmwin32::testing;
    input::resetInput();

    // The strip's values on the unit, by parameter; the front panel sets a whole plain value.
    std::vector<std::pair<ParamID, std::uint16_t>> strip;
    for (const jframework::JAddressMapEntry* e = jstrip::kStripAddressMap; e->index != jframework::kAddressMapEnd; ++e)
        if (e->address <= jstrip::kFxLastStripAddress) strip.emplace_back(static_cast<ParamID>(e->index), e->address);
    std::mt19937 random(2026);
    const auto turn = [&](ParamID id, std::uint16_t address) {
        return bed.endpoint("HT470DS")->panelChange(address, kChannel, 0, plain(id, static_cast<double>(random() % 1001) / 1000.0));
    };
    const BYTE keys[] = {VK_UP, VK_DOWN, VK_PRIOR, VK_NEXT, VK_LEFT, VK_RIGHT, VK_RETURN, VK_ESCAPE};
    bool down = false;
    for (int i = 0; i < 10000; ++i) {
        switch (random() % 8) {
        case 0:
        case 1:
            input::moveMouse(r.left + static_cast<int>(random() % 560), r.top + static_cast<int>(random() % 315));
            break;
        case 2:
            if (down) {
                input::mouseUp();
            } else {
                const bool control = random() % 5 == 0;
                if (control) input::keyDown(VK_CONTROL);
                input::mouseDown();
                if (control) input::keyUp(VK_CONTROL);
            }
            down = !down;
            break;
        case 3: {
            const bool shift = random() % 4 == 0;
            if (shift) input::keyDown(VK_SHIFT);
            input::wheel(random() % 2 ? WHEEL_DELTA : -WHEEL_DELTA);
            if (shift) input::keyUp(VK_SHIFT);
            break;
        }
        case 4:
            input::pressKey(keys[random() % 8]);
            break;
        case 5: {
            const auto& [id, address] = strip[random() % strip.size()];
            ASSERT_TRUE(turn(id, address)) << address;
            break;
        }
        case 6:
            if (random() % 50 == 0) (void)j->setActive(random() % 4 != 0);
            [[fallthrough]];
        default:
            qtwin::testing::advanceGui(20ms);
            break;
        }
        handle(i % 100 == 0);
    }
    // The input ends: the button up, an open browser cancelled, an open about box closed, the
    // cursor off the panel.
    if (down) input::mouseUp();
    ASSERT_EQ(j->setActive(true), kResultOk);
    input::pressKey(VK_ESCAPE);
    pass(300);
    for (int i = 0; i < 2; ++i) {
        input::moveMouse(r.left + 460, r.top + 288);
        input::click();
        pass(300);
    }
    input::moveMouse(r.right + 100, r.bottom + 100);
    // Then the front panel sets every strip value once more, the morph position first: the
    // service's copy and the unit part where a front-panel change crossed the editor's write of
    // the same address in the random run (a parameter change is not answered), and the simulated
    // unit keeps no morph rule of its own (the service applies the unit's rule to its copy: a
    // morph move changes the morph-controlled values there, not on the simulated unit).
    std::stable_partition(strip.begin(), strip.end(), [](const auto& s) { return s.second == parmbank::FxMorphValue; });
    for (const auto& [id, address] : strip) ASSERT_TRUE(turn(id, address)) << address;
    const auto holdTheUnitsValues = [&] {
        for (vst3host::Plugin* plugin : {&p, &other})
            for (const auto& [id, address] : strip)
                if (plain(id, plugin->controller()->getParamNormalized(id)) != bed.unitValue("HT470DS", address, kChannel)) return false;
        return true;
    };
    EXPECT_TRUE(dispatchUntil(holdTheUnitsValues));
    for (const auto& [id, address] : strip)
        EXPECT_EQ(plain(id, c->getParamNormalized(id)), bed.unitValue("HT470DS", address, kChannel)) << address;
    pass(300);
    const QImage shown = jmgdiplus::testing::composeWindow(window.window()).convertToFormat(QImage::Format_ARGB32);
    vst3host::EditorWindow second(u"Voxcell [m]");
    open(other, second);
    if (HasFatalFailure()) return;
    pass(300);
    const QImage afresh = jmgdiplus::testing::composeWindow(second.window()).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), afresh.size());
    QRect differing;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != afresh.pixel(x, y)) differing |= QRect(x, y, 1, 1);
    EXPECT_TRUE(differing.isNull()) << "the panels differ in " << differing.x() << ", " << differing.y() << ", " << differing.width()
                                    << " x " << differing.height();
    window.close();
    second.close();
    input::resetInput();
}

// The meters of strip 2 are published as the three output parameters of the stereo strip.
TEST_F(Modules, MetersOfStripTwo)
{
    vst3host::Plugin& p = make(*stereo);
    IJemoraPlugin* j = jemora(p);
    ASSERT_NE(j, nullptr);
    constexpr int32 kChannel = 2;
    ASSERT_EQ(bed.call([&] { return j->connectParmBank(unitBank(), kChannel, 0); }), kResultOk);
    ASSERT_EQ(p.start(48000.0, 512), kResultOk);
    std::vector<std::uint32_t> words(80, 0);
    words[48 + 2 * kChannel] = 8190;
    words[64 + 2 * kChannel] = 4000;
    words[66 + 2 * kChannel] = 8191;
    bed.endpoint("HT470DS")->withMemory([&](sim::units::Ht470ParmMemory& m) { m.SetMeterWords(words); });
    IModelService* model = nullptr;
    ASSERT_EQ(unitBank()->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&model)), S_OK);
    ASSERT_EQ(bed.call([&] { return model->StartMeters(); }), S_OK);
    float left[512] = {}, right[512] = {};
    float* channels[2] = {left, right};
    EXPECT_TRUE(bed.settle(
        [&] {
            (void)p.processBuffers(channels, channels, 2, 512);
            return p.outputChanges().getParameterCount() == 3;
        },
        5s));
    (void)bed.call([&] { return model->StopMeters(); });  // the test is over either way
    model->Release();
    ASSERT_EQ(p.outputChanges().getParameterCount(), 3);
    std::vector<double> values;
    for (int32 i = 0; i < 3; ++i) {
        IParamValueQueue* q = p.outputChanges().getParameterData(i);
        EXPECT_EQ(q->getParameterId(), kMeter0 + static_cast<ParamID>(i));
        int32 offset = 0;
        ParamValue v = 0;
        ASSERT_EQ(q->getPoint(0, offset, v), kResultOk);
        values.push_back(v);
    }
    // The level meters of the pair's words, the gain reduction of the strip's own.
    EXPECT_GT(values[0], values[1]);
    EXPECT_GT(values[2], values[1]);
    p.stop();
}

// A preset saved from one instance restores the unit's strip, the KADE block included, in
// another; a preset of the other build is refused by its class id.
TEST_F(Modules, PresetSavedByOneInstanceRestoredByAnother)
{
    constexpr int32 kChannel = 2;
    IZuParmBank* bank = unitBank();
    auto ticking = bed.ticking();
    std::vector<std::uint8_t> file;
    int32 was107 = 0;
    {
        vst3host::Plugin& a = make(*mono);
        IJemoraPlugin* j = jemora(a);
        ASSERT_NE(j, nullptr);
        ASSERT_EQ(j->connectParmBank(bank, kChannel, 0), kResultOk);
        // The unit holds a morph preset named "Bright" whose points are the unit's own (so that
        // applying it changes no strip value).
        std::vector<jframework::uint8> block(512, 0);
        std::memcpy(block.data(), "KADE", 4);
        block[8] = 1;
        std::memcpy(block.data() + 16, "ABCD", 4);
        for (int point = 0; point < 9; ++point)
            for (int v = 0; v < 17; ++v) {
                const int32 value = bed.unitValue("HT470DS", static_cast<uint16>(207 + v), static_cast<uint16>(kChannel * 9 + point));
                block[32 + 40 * point + 2 * v] = static_cast<jframework::uint8>(value >> 8);
                block[32 + 40 * point + 2 * v + 1] = static_cast<jframework::uint8>(value);
            }
        parmbank::MorphTableEntry table[jframework::kKadeEntryCount] = {};
        ASSERT_EQ(jframework::JT4RParameterStorage::decodeKadeBlock("Bright", block.data(), 512, kChannel, table), 0);
        ASSERT_EQ(bed.call([&] { return bank->SetMorphingTable(table); }), S_OK);
        ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 206, kChannel, 0) == 'B'; }, 2s));
        std::vector<std::uint8_t> state;
        ASSERT_EQ(a.componentState(state), kResultOk);
        EXPECT_EQ(state.size(), 896u);
        file = vst3host::writePreset(a.processorClass().cid, state);
        was107 = bed.unitValue("HT470DS", 107, kChannel);
    }
    // The unit's strip changes meanwhile.
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(107, kChannel, 0, was107 == 0 ? 1 : 0));
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 107, kChannel) != was107; }, 2s));
    parmbank::MorphTableEntry other[jframework::kKadeEntryCount] = {};
    std::vector<jframework::uint8> block(512, 0);
    std::memcpy(block.data(), "KADE", 4);
    ASSERT_EQ(jframework::JT4RParameterStorage::decodeKadeBlock("Other", block.data(), 512, kChannel, other), 0);
    ASSERT_EQ(bed.call([&] { return bank->SetMorphingTable(other); }), S_OK);
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 206, kChannel, 0) == 'O'; }, 2s));

    vst3host::Preset preset;
    ASSERT_TRUE(vst3host::readPreset(file.data(), file.size(), preset));
    vst3host::Plugin& b = make(*mono);
    EXPECT_EQ(std::memcmp(preset.classId, b.processorClass().cid, 16), 0);
    vst3host::Plugin& s = make(*stereo);
    EXPECT_NE(std::memcmp(preset.classId, s.processorClass().cid, 16), 0) << "the other build's class";
    IJemoraPlugin* j = jemora(b);
    ASSERT_EQ(j->connectParmBank(bank, kChannel, 0), kResultOk);
    ASSERT_EQ(b.loadComponentState(vst3host::chunkBytes(file.data(), *preset.find("Comp"))), kResultOk);
    EXPECT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 107, kChannel) == was107; }, 2s)) << "the unit is back";
    EXPECT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 206, kChannel, 0) == 'B'; }, 2s)) << "and its morph preset";
    EXPECT_EQ(bed.unitValue("HT470DS", 226, kChannel, 2), 'C');
}

}  // namespace
