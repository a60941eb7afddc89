// jmtestfx ("Test FX", the mono strip's build) and jmtestfx_s ("Test FX [s]", the stereo strip's
// build): complete plug-in modules on the host layer's wrappers with the framework's test effect
// and core, the strip-like storage of the host layer's test support (its first ten parameters of
// the demo panel's kinds, its switches on the unit's switch addresses; a third meter record in the
// stereo build) and the demo panel, its key calls recorded, as the editor. The tests read the
// module's live objects, the last core's calls and the editors' key calls through the JmTestFx*
// exports.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fenestra/frame.h"
#include "jframework/demo/demo.h"
#include "jframework/testing/testing_plugin.h"
#include "jmbase/export.h"
#include "quellmark/editorview.h"
#include "quellmark/liveobjects.h"
#include "quellmark/testing/storages.h"

#ifndef JMTESTFX_STEREO
#error "the test effect names its build (JMTESTFX_STEREO)"
#endif

namespace {

using jframework::int16;
using jframework::int32;
using jframework::JParameterDef;
using jframework::JProgramDef;

constexpr bool kStereo = JMTESTFX_STEREO != 0;
constexpr int32 kMeters = kStereo ? 3 : 2;
constexpr int32 kCount = Quellmark::testing::StripLikeStorage::kParameterCount;

// The demo's ten parameters, then continuous ones "P10" ... "P22".
const std::array<JParameterDef, kCount>& parameterDefs()
{
    static const auto names = [] {
        std::array<std::array<char, 16>, kCount> n{};
        for (int32 i = 0; i < kCount; ++i) std::snprintf(n[static_cast<std::size_t>(i)].data(), 16, "P%d", static_cast<int>(i));
        return n;
    }();
    static const auto defs = [] {
        std::array<JParameterDef, kCount> d{};
        for (int32 i = 0; i < kCount; ++i) {
            if (i < jframework::demo::kDemoParameterCount) d[static_cast<std::size_t>(i)] = jframework::demo::kDemoParameterDefs[i];
            else
                d[static_cast<std::size_t>(i)] = {
                    jframework::kParameterContinuous, 0.0f, 1.0f, 0.0f, names[static_cast<std::size_t>(i)].data(), "", nullptr, nullptr, 0};
        }
        return d;
    }();
    return defs;
}

const JProgramDef& program()
{
    static const auto values = [] {
        std::array<float, kCount> v{};
        for (int32 i = 0; i < jframework::demo::kDemoParameterCount; ++i)
            v[static_cast<std::size_t>(i)] = jframework::demo::kDemoInitValues[i];
        return v;
    }();
    static const JProgramDef p{"Init", values.data()};
    return p;
}

constexpr JParameterDef kThirdMeter = {jframework::kParameterContinuous, 0.0f, 1.0f, 0.0f, "Limit", "", nullptr, nullptr, 0};

// The strip's addresses in their order, the demo's two switches on the unit's two switches (107
// and 119, whose AND is the bypass 228) and the parameters that were there on the switches'
// addresses: a parameter takes only values its address has (a switch on 115, 4 ... 124, would
// write 1, read 4 back and write 1 again).
const jframework::JAddressMapEntry kTestFxMap[] = {
    {8, 107},
    {1, 108},
    {2, 109},
    {3, 110},
    {4, 111},
    {5, 112},
    {6, 113},
    {7, 114},
    {0, 115},
    {12, 116},
    {10, 117},
    {11, 118},
    {9, 119},
    {13, 120},
    {14, 121},
    {15, 122},
    {16, 123},
    {17, 124},
    {18, 125},
    {19, 126},
    {20, 127},
    {21, jframework::kBypassAddress},
    {22, jframework::kUnmappedAddress},
    {jframework::kAddressMapEnd, jframework::kUnmappedAddress},
};

class TestFxStorage final : public Quellmark::testing::StripLikeStorage {
public:
    TestFxStorage()
    {
        setAddressMap(kTestFxMap);
        if (kStereo) {
            static const auto meters = [] {
                std::array<JParameterDef, 3> m{};
                m[0] = {jframework::kParameterContinuous, 0.0f, 1.0f, 0.0f, "Comp", "", nullptr, nullptr, 0};
                m[1] = {jframework::kParameterContinuous, 0.0f, 1.0f, 0.0f, "Gate", "", nullptr, nullptr, 0};
                m[2] = kThirdMeter;
                return m;
            }();
            setDeviceParameterDefs(meters.data(), 3);
        }
    }
    int32 getEffectKind() override { return kStereo ? jframework::kEffectStereoStrip : jframework::kEffectMonoStrip; }
    // The third meter (stereo) reads word 80 + 2 x channel.
    int16 getMeterIndex(int32 meter) override
    {
        if (meter == 2 && kStereo) return getChannel() < 8 ? static_cast<int16>(80 + 2 * getChannel()) : -1;
        return StripLikeStorage::getMeterIndex(meter);
    }
};

class TestFxCore;
TestFxCore* gLastCore = nullptr;

// The test core, which the exports below may read while it lives.
class TestFxCore final : public jframework::testing::TestPluginCore {
public:
    explicit TestFxCore(jframework::JEffect* effect) : TestPluginCore(effect) { gLastCore = this; }
    ~TestFxCore() override
    {
        if (gLastCore == this) gLastCore = nullptr;
    }
};

// The demo panel with its key calls recorded ("keyDown 4 taken", "keyRepeat 4 not taken",
// "keyUp 4 taken": the framework's key code and the panel's answer), which the exports below read.
// The panel behaves as the demo's.
jframework::testing::CallLog gEditorCalls;

class TestFxEditor final : public jframework::demo::DemoEditor {
public:
    using DemoEditor::DemoEditor;
    bool onKeyDown(jframework::JEvent* event, int32 character, int32 modifiers, int32 key, jframework::uint32 time) override
    {
        return record("keyDown", key, DemoEditor::onKeyDown(event, character, modifiers, key, time));
    }
    bool onKeyRepeat(jframework::JEvent* event, int32 character, int32 modifiers, int32 key, jframework::uint32 time) override
    {
        return record("keyRepeat", key, DemoEditor::onKeyRepeat(event, character, modifiers, key, time));
    }
    bool onKeyUp(jframework::JEvent* event, int32 character, int32 modifiers, int32 key, jframework::uint32 time) override
    {
        return record("keyUp", key, DemoEditor::onKeyUp(event, character, modifiers, key, time));
    }

private:
    static bool record(const char* what, int32 key, bool taken)
    {
        gEditorCalls.add(std::string(what) + " " + std::to_string(key) + (taken ? " taken" : " not taken"));
        return taken;
    }
};

class TestFxFactory final : public jframework::JNqrFactory {
public:
    jframework::JEffect* createEffect(jframework::JEffectWrapper* host) override
    {
        return new (std::nothrow) jframework::testing::TestEffect(host);
    }
    jframework::JPluginCore* createPluginCore(jframework::JEffect* effect) override { return new (std::nothrow) TestFxCore(effect); }
    jframework::JParameterStorageBase* createParameterStorage(jframework::JEffect* effect) override
    {
        auto* storage = new (std::nothrow) TestFxStorage;
        if (!storage) return nullptr;
        if (effect) effect->attachParameterStorage(storage, parameterDefs().data(), &program(), 1, kCount);
        else storage->initialize(parameterDefs().data(), &program(), 1, kCount);
        return storage;
    }
    jframework::JGuiEditor* createEditor(jframework::JEditorWrapper* host) override
    {
        if (noEditor) return nullptr;
        return new (std::nothrow) TestFxEditor(host);
    }
    static bool noEditor;
};

bool TestFxFactory::noEditor = false;

// text into out (size bytes, cut short and terminated when it has too few); text's whole length.
int handOut(const std::string& text, char* out, int size)
{
    if (out && size > 0) {
        const std::size_t copied = std::min(text.size(), static_cast<std::size_t>(size) - 1);
        std::memcpy(out, text.data(), copied);
        out[copied] = '\0';
    }
    return static_cast<int>(text.size());
}

}  // namespace

namespace jframework {

int32 getPluginMeterCount()
{
    return kMeters;
}

const char* getPluginName()
{
    return kStereo ? "Test FX [s]" : "Test FX";
}

uint32 getPluginFourCC()
{
    return static_cast<uint32>('j') << 24 | static_cast<uint32>('m') << 16 | static_cast<uint32>('t') << 8 |
           static_cast<uint32>(kStereo ? 's' : 'f');
}

const char* getPluginVersion()
{
    return "1.6.0";
}

bool isPluginStereo()
{
    return kStereo;
}

bool hasPluginMidiInput()
{
    return false;
}

JNqrFactory* createNqrPluginFactory()
{
    return new (std::nothrow) TestFxFactory;
}

}  // namespace jframework

extern "C" {

JM_EXPORT Quellmark::int32 JmTestFxLiveObjects()
{
    return Quellmark::liveObjectCount();
}

// The calls of the last core made whose text starts with prefix.
JM_EXPORT int JmTestFxCoreCalls(const char* prefix)
{
    if (!gLastCore || !prefix) return 0;
    int n = 0;
    for (const std::string& line : gLastCore->log.lines)
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

// The calls of the last core whose text starts with prefix, from the first-th of them on, one a
// line (handOut).
JM_EXPORT int JmTestFxCoreLog(const char* prefix, int first, char* out, int size)
{
    std::string text;
    if (gLastCore && prefix) {
        int n = 0;
        for (const std::string& line : gLastCore->log.lines)
            if (line.rfind(prefix, 0) == 0 && n++ >= first) text += line + "\n";
    }
    return handOut(text, out, size);
}

// The key calls the module's editors have had, one a line (handOut), and their reset.
JM_EXPORT int JmTestFxEditorKeys(char* out, int size)
{
    std::string text;
    for (const std::string& line : gEditorCalls.lines) text += line + "\n";
    return handOut(text, out, size);
}

JM_EXPORT void JmTestFxForgetEditorKeys()
{
    gEditorCalls.lines.clear();
}

// The frame window classes the module's toolkit has registered and not yet unregistered.
JM_EXPORT int JmTestFxWindowClasses()
{
    return Fenestra::CFrame::registeredClasses();
}

// What an editor asks of its view (the view's JEditorWrapper, this module's class): an edit of
// parameter index, or a new size.
JM_EXPORT void JmTestFxEditFromEditor(Quellmark::IPlugView* view, int index, float value)
{
    if (view) static_cast<Quellmark::JVst3EditorViewWrapper*>(view)->setParameterFromEditor(index, value);
}

JM_EXPORT void JmTestFxResizeEditor(Quellmark::IPlugView* view, int width, int height)
{
    if (view) static_cast<Quellmark::JVst3EditorViewWrapper*>(view)->resizeEditor(width, height);
}

// Editors made from now on come out null (as when memory runs out), or again as they should.
JM_EXPORT void JmTestFxRefuseEditors(bool refuse)
{
    TestFxFactory::noEditor = refuse;
}

}  // extern "C"
