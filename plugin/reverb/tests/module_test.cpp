// The modules Aulix, Auron and Lamis in the stand-in host, with the host layer's service module and
// ParmBank in process on a bed with a simulated HT470DS (the Qt test main: the machine's manual
// clock, offscreen): their classes and parameters, bound as the external-effect manager and --bind
// bind them (connectParmBank on channel 0 with a memory connected to the unit), the editor through
// the real editor view with synthetic input, and the state saved from one instance and restored by
// another. The editor is read from its pictures: the label row, the value text's glyphs, the knob
// and the LED dots are found by comparing the window with the build's own picture files.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <windows.h>

#include <QImage>
#include <QString>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jmgdiplus/testing.h"
#include "jmwin32/testing.h"
#include "parmbank/testing/unit_bed.h"
#include "qtwin/testing.h"
#include "quellmark/fuid.h"
#include "quellmark/jemora.h"
#include "quellmark/pluginfactory.h"
#include "quellmark/testing/modulebed.h"
#include "quellmark/testing/modules.h"
#include "vst3host/classes.h"
#include "vst3host/editorhost.h"
#include "vst3host/host.h"
#include "vst3host/presets.h"

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;
using namespace std::chrono_literals;
namespace input = jmwin32::testing;
using Quellmark::testing::ask;
using Quellmark::testing::dispatchUntil;
using Quellmark::testing::dispatchWaiting;
using Quellmark::testing::idText;
using Quellmark::testing::passMs;

constexpr ParamID kMeterBase = 0x10000000;

QImage art(const char* name)
{
    return QImage(QString::fromUtf8(JREVERB_ART_DIR) + QStringLiteral("/") + QLatin1String(name)).convertToFormat(QImage::Format_ARGB32);
}

bool sameBlock(const QImage& a, int ax, int ay, const QImage& b, int bx, int by, int w, int h)
{
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((a.pixel(ax + x, ay + y) & 0xFFFFFF) != (b.pixel(bx + x, by + y) & 0xFFFFFF)) return false;
    return true;
}

// The label row the display shows (1000 ... 1012), or -1.
int labelShown(const QImage& window)
{
    const QImage rows = art("DXRV_TXT.PNG");
    for (int i = 0; i < 13; ++i)
        if (sameBlock(window, 193, 71, rows, 0, 9 * i, 93, 9)) return 1000 + i;
    return -1;
}

// The value text: the 7 x 7 glyph cells from the right edge of (194, 83, 285, 90) read back
// against the font's cells; reading stops at the first cell that is no glyph or a blank.
std::string valueShown(const QImage& window)
{
    const QImage font = art("DXRV_FON.PNG");
    const char* glyphs = "0123456789 .HKMSZ%";
    std::string text;
    for (int x = 285 - 7; x >= 194; x -= 7) {
        int found = -1;
        for (int g = 0; g < 18 && found < 0; ++g)
            if (sameBlock(window, x, 83, font, 0, 7 * g, 7, 7)) found = g;
        if (found < 0 || glyphs[found] == ' ') break;
        text.insert(text.begin(), glyphs[found]);
    }
    return text;
}

// The knob's left edge on the slider row at y (its face colour), or -1.
int knobLeft(const QImage& window, int x0, int y)
{
    for (int x = x0; x < x0 + 64; ++x)
        if ((window.pixel(x, y + 3) & 0xFFFFFF) == 0xB0B8C0) return x;
    return -1;
}

// Whether the LED dot of column c at height h is lit (its cell's white centre).
bool lit(const QImage& window, int c, int h)
{
    return (window.pixel(52 + 4 * c, 46 - 4 * h) & 0xFFFFFF) == 0xFFFFFF;
}

std::string hallTimeText(int index)
{
    // The hall's reverb times: tenths to 5.0, halves to 14.0, then whole seconds to 18.
    double s = index < 48 ? 0.3 + 0.1 * index : index < 66 ? 5.5 + 0.5 * (index - 48) : 15.0 + (index - 66);
    char t[16];
    std::snprintf(t, sizeof t, "%.1fS", s);
    return t;
}

struct Build {
    const char* path;
    PluginBuild build;
    const char* name;
    int kind;
    bool paneProcessor;  // the variant's one processor of the table is its class 2
};
const Build kBuilds[] = {
    {AULIX_MODULE, PluginBuild::Aulix, "ORB-Z Hall", 2, false},
    {AURON_MODULE, PluginBuild::Auron, "ORB-Z Room", 3, true},
    {LAMIS_MODULE, PluginBuild::Lamis, "ORB-Z Plate", 4, false},
};

class ReverbModules : public Quellmark::testing::ModuleBedTest {
protected:
    void SetUp() override
    {
        ModuleBedTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        for (const Build& b : kBuilds) ASSERT_TRUE(classes.addModule(b.path, &error)) << error;
        ASSERT_TRUE(classes.addModule(JMTESTSERVICE_MODULE, &error)) << error;
    }
    void TearDown() override
    {
        input::resetInput();
        {
            auto ticking = bed.ticking();  // closing a bound view stops the unit's meters
            windows.clear();
        }
        ModuleBedTest::TearDown();
    }
    const vst3host::Module& module(int i) { return *classes.modules()[static_cast<std::size_t>(i)]; }
    vst3host::Plugin& make(int i) { return ModuleBedTest::make(module(i)); }
    // Bound to the unit's reverb (channel 0) and following it, as the external-effect manager binds.
    IJemoraPlugin* bind(vst3host::Plugin& p, bool active = true)
    {
        IJemoraPlugin* j = jemora(p);
        EXPECT_NE(j, nullptr);
        if (!j) return nullptr;
        EXPECT_EQ(bed.call([&] { return j->connectParmBank(unitBank(), 0, 0); }), kResultOk);
        EXPECT_EQ(j->setActive(active), kResultOk);
        return j;
    }
    vst3host::EditorWindow& openEditor(vst3host::Plugin& p, const char16_t* title)
    {
        IPlugView* view = nullptr;
        {
            // A bound view starts the unit's meters, which waits for the unit's answer.
            auto ticking = bed.ticking();
            view = p.controller()->createView("editor");
        }
        EXPECT_NE(view, nullptr);
        windows.push_back(std::make_unique<vst3host::EditorWindow>(title));
        std::string error;
        EXPECT_TRUE(windows.back()->open(view, &error)) << error;
        if (view) view->release();
        passMs(40);
        return *windows.back();
    }
    bool play(vst3host::EditorWindow& w, const char* script)
    {
        std::string bad;
        const bool ok = input::playScript(w.window(), script, passMs, &bad, 20000);
        EXPECT_TRUE(ok) << bad;
        return ok;
    }
    QImage shot(vst3host::EditorWindow& w) { return jmgdiplus::testing::composeWindow(w.window()).convertToFormat(QImage::Format_ARGB32); }
    // The unit's effects are external ones (digital I/O mode 4), or the storage takes none of its
    // changes.
    void externalEffects()
    {
        auto ticking = bed.ticking();
        ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(200, 0, 0, 4));
        ASSERT_TRUE(dispatchUntil([&] {
            INT32 mode = 0;
            return unitBank()->GetValue(200, 0, &mode, 0) == S_OK && mode == 4;
        }));
    }

    std::vector<std::unique_ptr<vst3host::EditorWindow>> windows;
};

// Three classes per build with the host layer's ids, eleven parameters (Graph Select has no
// device address) and no meter parameter.
TEST_F(ReverbModules, ClassesAndParameters)
{
    const std::vector<std::string> titles{"Reverb Time", "Diffusion", "Initial Delay", "HPF", "LPF",   "Room Size",
                                          "High Ratio",  "Low Ratio", "Decay",         "Mix", "Bypass"};
    for (int i = 0; i < 3; ++i) {
        const Build& b = kBuilds[i];
        SCOPED_TRACE(b.name);
        const vst3host::Module& m = module(i);
        const BuildClasses& ids = buildClasses(b.build);
        ASSERT_EQ(m.classes().size(), 3u);
        EXPECT_EQ(idText(FUID(m.classes()[0].cid)), idText(ids.insertProcessorId()));
        EXPECT_EQ(idText(FUID(m.classes()[1].cid)), idText(ids.paneProcessorId()));
        EXPECT_EQ(idText(FUID(m.classes()[2].cid)), idText(ids.controllerId()));
        EXPECT_EQ(m.classes()[0].name, b.name);
        EXPECT_EQ(m.classes()[2].name, std::string(b.name) + " Controller");
        vst3host::Plugin& p = make(i);
        std::vector<ParamID> got;
        std::vector<std::string> names;
        for (const auto& d : p.parameters()) {
            got.push_back(d.id);
            names.push_back(d.title);
        }
        EXPECT_EQ(got, (std::vector<ParamID>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        EXPECT_EQ(names, titles);
        IJemoraPlugin* j = jemora(p);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->getEffectKind(), b.kind);
    }
}

// Meter batches of the unit reach the bank but the plug-in publishes nothing.
TEST_F(ReverbModules, MeterBatchesPublishNothing)
{
    vst3host::Plugin& p = make(0);
    ASSERT_NE(bind(p), nullptr);
    ASSERT_EQ(p.start(48000.0, 512), kResultOk);
    struct Counter : IMeterObserver {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
        {
            *out = this;
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE OnMeter(const INT32*, INT32) override
        {
            ++batches;
            return S_OK;
        }
        std::atomic<int> batches{0};
    } counter;
    IModelService* model = nullptr;
    ASSERT_EQ(unitBank()->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&model)), S_OK);
    ASSERT_EQ(bed.call([&] { return model->AdviseMeter(&counter); }), S_OK);
    bed.endpoint("HT470DS")->withMemory([&](sim::units::Ht470ParmMemory& m) { m.SetMeterWords(std::vector<std::uint32_t>(80, 4000)); });
    ASSERT_EQ(bed.call([&] { return model->StartMeters(); }), S_OK);
    float left[512] = {}, right[512] = {};
    float* channels[2] = {left, right};
    {
        auto ticking = bed.ticking();
        EXPECT_TRUE(bed.settle([&] { return counter.batches.load() >= 2; }, 5s));
    }
    for (int i = 0; i < 4; ++i) (void)p.processBuffers(channels, channels, 2, 512);
    EXPECT_EQ(p.outputChanges().getParameterCount(), 0);
    (void)bed.call([&] { return model->StopMeters(); });  // the test is over either way
    (void)bed.call([&] { return model->UnadviseMeter(&counter); });
    model->Release();
    p.stop();
}

// A slider drag shows its label and value, writes 130 on the unit once per step, and the display
// returns to the variant's name 1500 ms after the last trigger.
TEST_F(ReverbModules, SliderDragShowsItsValueAndWritesOncePerStep)
{
    vst3host::Plugin& p = make(0);
    ASSERT_NE(bind(p), nullptr);
    {
        // The hall's program value 26 (3.0 s) on the unit.
        auto ticking = bed.ticking();
        ASSERT_EQ(p.controller()->setParamNormalized(0, 26.0 / 69.0), kResultOk);
        ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 130, 0) == 26; }, 2s));
    }
    vst3host::EditorWindow& w = openEditor(p, u"ORB-Z Hall");
    QImage rest = shot(w);
    EXPECT_EQ(labelShown(rest), 1009);
    EXPECT_EQ(valueShown(rest), "");
    const int knob = knobLeft(rest, 95, 69);
    ASSERT_GE(knob, 95);

    const int before = bed.changesReceived("HT470DS", 130, 0);
    // Two steps of one pixel to the left from the knob's middle: 26 - 2 x 69 / 55 is 23.5, index 23,
    // 2.6 s. Each write waits for the unit's transport, so the clock runs meanwhile.
    char script[128];
    std::snprintf(script, sizeof script, "drag %d 76 %d 76 2\n", knob + 4, knob + 2);
    {
        auto ticking = bed.ticking();
        ASSERT_TRUE(play(w, script));
        EXPECT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 130, 0) == 23; }, 2s)) << bed.unitValue("HT470DS", 130, 0);
        EXPECT_EQ(bed.changesReceived("HT470DS", 130, 0) - before, 2) << "one write per drag step";
    }
    passMs(40);
    const QImage dragged = shot(w);
    EXPECT_EQ(labelShown(dragged), 1000);
    EXPECT_EQ(valueShown(dragged), "2.6S");
    EXPECT_EQ(hallTimeText(23), "2.6S");
    // Five more steps of two pixels: five more writes, the text of the unit's value.
    std::snprintf(script, sizeof script, "drag %d 76 %d 76 5\n", knob + 2, knob - 8);
    {
        auto ticking = bed.ticking();
        ASSERT_TRUE(play(w, script));
        const double plain = p.controller()->normalizedParamToPlain(0, p.controller()->getParamNormalized(0));
        const int index = static_cast<int>(plain);
        EXPECT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 130, 0) == index; }, 2s)) << index;
        EXPECT_EQ(bed.changesReceived("HT470DS", 130, 0) - before, 7);
    }
    passMs(40);
    EXPECT_EQ(valueShown(shot(w)), hallTimeText(bed.unitValue("HT470DS", 130, 0)));
    EXPECT_LT(knobLeft(dragged, 95, 69), knob);
    passMs(1600);
    const QImage back = shot(w);
    EXPECT_EQ(labelShown(back), 1009);
    EXPECT_EQ(valueShown(back), "");

    // The low-pass to its end: "1.0KHZ".
    std::snprintf(script, sizeof script, "move 140 200\ntick 2\ndrag %d 118 %d 118 3\n", knobLeft(back, 95, 111) + 4, 60);
    {
        auto ticking = bed.ticking();
        ASSERT_TRUE(play(w, script));
    }
    passMs(40);
    EXPECT_EQ(labelShown(shot(w)), 1003);
    EXPECT_EQ(valueShown(shot(w)), "1.0KHZ");
}

// Hovering another slider while one is dragged shows nothing new; the pointer entering a slider
// shows it; a second trigger of the shown parameter only restarts the 1500 ms.
TEST_F(ReverbModules, HoverTriggersOnlyWhileNotDragging)
{
    vst3host::Plugin& p = make(0);
    ASSERT_NE(bind(p), nullptr);
    vst3host::EditorWindow& w = openEditor(p, u"ORB-Z Hall");
    // Onto Reverb Time: its label, for 1500 ms.
    ASSERT_TRUE(play(w, "move 100 76\ntick 3\n"));
    EXPECT_EQ(labelShown(shot(w)), 1000);
    passMs(1400);
    EXPECT_EQ(labelShown(shot(w)), 1000);
    passMs(200);
    EXPECT_EQ(labelShown(shot(w)), 1009);
    // Out and onto it again.
    ASSERT_TRUE(play(w, "move 100 200\ntick 3\nmove 100 76\ntick 3\n"));
    EXPECT_EQ(labelShown(shot(w)), 1000);
    // Pressed there and moved down over Initial Delay: still Reverb Time.
    ASSERT_TRUE(play(w, "down left\nmove 100 90\ntick 6\n"));
    EXPECT_EQ(labelShown(shot(w)), 1000);
    // Released over Initial Delay: the next entry shows it.
    ASSERT_TRUE(play(w, "up left\nmove 100 200\ntick 3\nmove 100 90\ntick 3\n"));
    EXPECT_EQ(labelShown(shot(w)), 1001);
    // Out and in again after a second: the 1500 ms count from the second entry.
    passMs(1000);
    ASSERT_TRUE(play(w, "move 100 200\ntick 3\nmove 100 90\ntick 3\n"));
    passMs(1000);
    EXPECT_EQ(labelShown(shot(w)), 1001) << "two seconds after the first entry, one after the second";
    passMs(600);
    EXPECT_EQ(labelShown(shot(w)), 1009);
    // Bypass and Graph Select have no slider: their changes show nothing.
    {
        auto ticking = bed.ticking();
        ASSERT_EQ(p.controller()->setParamNormalized(10, 1.0), kResultOk);
    }
    passMs(100);
    EXPECT_EQ(labelShown(shot(w)), 1009);
    // The graph and the panel's corner are no sliders.
    ASSERT_TRUE(play(w, "move 100 30\ntick 3\nmove 5 160\ntick 3\n"));
    EXPECT_EQ(labelShown(shot(w)), 1009);
}

// A unit change of the reverb time moves the slider; an initial delay of 200 ms leaves the
// columns before it on the bottom row.
TEST_F(ReverbModules, UnitChangesMoveTheSliderAndTheGraph)
{
    vst3host::Plugin& p = make(0);
    ASSERT_NE(bind(p), nullptr);
    externalEffects();
    vst3host::EditorWindow& w = openEditor(p, u"ORB-Z Hall");
    const int knob = knobLeft(shot(w), 95, 69);
    {
        auto ticking = bed.ticking();
        ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(130, 0, 0, 60));
        ASSERT_TRUE(dispatchUntil(
            [&] { return std::lround(p.controller()->normalizedParamToPlain(0, p.controller()->getParamNormalized(0))) == 60; }));
        ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(132, 0, 0, 127));
        ASSERT_TRUE(dispatchUntil(
            [&] { return std::lround(p.controller()->normalizedParamToPlain(2, p.controller()->getParamNormalized(2))) == 127; }));
    }
    passMs(60);
    const QImage moved = shot(w);
    EXPECT_GT(knobLeft(moved, 95, 69), knob);
    EXPECT_NEAR(knobLeft(moved, 95, 69), 95 + std::lround(60.0 / 69.0 * 55.0), 1);
    EXPECT_EQ(labelShown(moved), 1009) << "a unit change triggers no display";
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(lit(moved, c, 0));
        for (int h = 1; h < 9; ++h) EXPECT_FALSE(lit(moved, c, h)) << h;
    }
    bool higher = false;
    for (int c = 3; c < 60; ++c) higher = higher || lit(moved, c, 8);
    EXPECT_TRUE(higher) << "the build-up peaks after the delay";
}

// Inactive: the overlay covers the panel and no slider takes mouse, wheel or key.
TEST_F(ReverbModules, InactivePanelTakesNoInput)
{
    vst3host::Plugin& p = make(0);
    ASSERT_NE(bind(p, false), nullptr);
    vst3host::EditorWindow& w = openEditor(p, u"ORB-Z Hall");
    const QImage covered = shot(w);
    EXPECT_TRUE(sameBlock(covered, 0, 0, art("DXRV_BAK_AVE.PNG"), 0, 0, 312, 166));
    const std::size_t edits = p.handler().edits().size();
    ASSERT_TRUE(play(w, "drag 118 76 80 76 4\nmove 118 76\nwheel 2\nkey right\nclick 118 76\nkey left\ntick 3\n"));
    EXPECT_EQ(p.handler().edits().size(), edits);
    EXPECT_EQ(labelShown(shot(w)), -1) << "the overlay still covers the display";
    // Active again at the next idle tick (the pointer off the sliders).
    ASSERT_TRUE(play(w, "move 5 160\ntick 3\n"));
    IJemoraPlugin* j = jemora(p);
    ASSERT_EQ(j->setActive(true), kResultOk);
    passMs(60);
    EXPECT_EQ(labelShown(shot(w)), 1009);
    auto ticking = bed.ticking();
    ASSERT_TRUE(play(w, "drag 118 76 80 76 4\n"));
    EXPECT_GT(p.handler().edits().size(), edits);
}

// The pictures: the three panels at rest, the hall showing a value and its graph at the
// reference settings, and inactive.
TEST_F(ReverbModules, Renders)
{
    for (int i = 0; i < 3; ++i) {
        vst3host::Plugin& p = make(i);
        ASSERT_NE(bind(p), nullptr);
        vst3host::EditorWindow& w = openEditor(p, u"ORB-Z");
        ASSERT_TRUE(play(w, "move 5 160\ntick 3\n"));
        RECT client{};
        GetClientRect(w.window(), &client);
        EXPECT_EQ(client.right, 312);
        EXPECT_EQ(client.bottom, 166);
        const char* names[] = {"hall_rest.png", "room_rest.png", "plate_rest.png"};
        EXPECT_TRUE(qtwin::testing::compareWithReference(shot(w), QString::fromLatin1(names[i]),
                                                         {{QStringLiteral("display"), QRect(193, 71, 93, 19)}}));
        if (i == 0) {
            ASSERT_TRUE(play(w, "move 100 76\ntick 3\n"));
            EXPECT_TRUE(qtwin::testing::compareWithReference(shot(w), QStringLiteral("hall_value.png"),
                                                             {{QStringLiteral("display"), QRect(193, 71, 93, 19)}}));
            IJemoraPlugin* j = jemora(p);
            ASSERT_EQ(j->setActive(false), kResultOk);
            passMs(60);
            EXPECT_TRUE(qtwin::testing::compareWithReference(shot(w), QStringLiteral("hall_inactive.png")));
        }
        {
            auto ticking = bed.ticking();
            windows.clear();
        }
        dispatchWaiting();
    }
}

// The 66-byte state and a preset restore the unit's reverb in another instance; the other
// builds' class ids are not the preset's.
TEST_F(ReverbModules, StateAndPresetRestoreTheUnitsReverb)
{
    std::vector<std::uint8_t> state, file;
    const int values[] = {40, 7, 12, 5, 50, 22, 4, 9, 33, 90};
    {
        vst3host::Plugin& a = make(0);
        ASSERT_NE(bind(a), nullptr);
        auto ticking = bed.ticking();
        for (int i = 0; i < 10; ++i) {
            const ParamValue n = a.controller()->plainParamToNormalized(static_cast<ParamID>(i), values[i]);
            ASSERT_EQ(a.controller()->setParamNormalized(static_cast<ParamID>(i), n), kResultOk);
        }
        ASSERT_EQ(a.controller()->setParamNormalized(10, 1.0), kResultOk);
        ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 139, 0) == 90 && bed.unitValue("HT470DS", 128, 0) == 1; }, 2s));
        ASSERT_EQ(a.componentState(state), kResultOk);
        EXPECT_EQ(state.size(), 66u);
        file = vst3host::writePreset(a.processorClass().cid, state);
    }
    {
        auto ticking = bed.ticking();
        for (uint16 address = 130; address <= 139; ++address) ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(address, 0, 0, 1));
        ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(128, 0, 0, 0));
        ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 139, 0) == 1 && bed.unitValue("HT470DS", 128, 0) == 0; }, 2s));
    }
    vst3host::Preset preset;
    ASSERT_TRUE(vst3host::readPreset(file.data(), file.size(), preset));
    vst3host::Plugin& b = make(0);
    EXPECT_EQ(std::memcmp(preset.classId, b.processorClass().cid, 16), 0);
    for (int i : {1, 2}) {
        vst3host::Plugin& other = make(i);
        EXPECT_NE(std::memcmp(preset.classId, other.processorClass().cid, 16), 0) << kBuilds[i].name;
    }
    ASSERT_NE(bind(b), nullptr);
    auto ticking = bed.ticking();
    ASSERT_EQ(b.loadComponentState(vst3host::chunkBytes(file.data(), *preset.find("Comp"))), kResultOk);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", static_cast<uint16>(130 + i), 0) == values[i]; }, 2s)) << 130 + i;
    EXPECT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", 128, 0) == 1; }, 2s));
}

}  // namespace
