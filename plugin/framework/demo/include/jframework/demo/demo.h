// The framework's demo panel (library jframework_demo, namespace jframework::demo): one control
// of every widget class with each look (bitmap back, system text, knob, bitmap font with a glyph
// table, 16 x 16 ASCII grid, filmstrip), two layers and a hover layer with the value-text view,
// and meters fed from the effect's meter buffer, on a storage of continuous, stepped and switch
// parameters. Its pictures are drawn by pictures.cpp and compiled into the resources of each
// program that shows it (jframework_demo_resources in CMake).
#pragma once

#include "jframework/gui_layers.h"
#include "jframework/host_wrappers.h"
#include "jframework/model_effect.h"
#include "jframework/model_storage.h"

namespace JFRAMEWORK_NAMESPACE::demo {

enum DemoParameter : int32 {
    kDemoGain = 0,    // continuous -60 ... 12 dB: the dial and the ASCII-font text
    kDemoLevel = 1,   // continuous 0 ... 100 %: the filmstrip slider
    kDemoPan = 2,     // continuous -50 ... 50: the knob slider
    kDemoDrive = 3,   // continuous 0 ... 10: the system-text and glyph-font text edits
    kDemoMode = 4,    // stepped list of four: both menus and the filmstrip picture
    kDemoShape = 5,   // stepped list of five: the rotary switch
    kDemoRange = 6,   // stepped list of five: the slide switch
    kDemoSelect = 7,  // stepped list of three: the multi-button
    kDemoBypass = 8,  // switch: the on/off button
    kDemoPhase = 9,   // switch: the toggle switch
    kDemoParameterCount = 10,
};
inline constexpr int32 kDemoMeterCount = 4;
// The demo's parameters (with their converters and value names) and its program's plain values,
// for a plug-in that shows the demo panel on parameters of these kinds.
extern const JParameterDef kDemoParameterDefs[kDemoParameterCount];
extern const float kDemoInitValues[kDemoParameterCount];
// Editor-local tags of the two page buttons and the click buttons.
inline constexpr int32 kTagShowLayerB = 1000;
inline constexpr int32 kTagShowLayerA = 1001;
inline constexpr int32 kTagClick = 1002;

inline constexpr int32 kDemoWidth = 560;
inline constexpr int32 kDemoHeight = 315;

// Where the controls are (window coordinates), for scripts and tests.
inline constexpr JRect kDialRect{24, 28, 72, 76};
inline constexpr JRect kRotaryRect{84, 28, 132, 76};
inline constexpr JRect kSliderRect{168, 28, 192, 124};
inline constexpr JRect kKnobSliderRect{208, 28, 232, 124};
inline constexpr JRect kPictureRect{240, 28, 280, 52};
inline constexpr JRect kOnOffRect{312, 28, 352, 52};
inline constexpr JRect kAnimClickRect{360, 28, 400, 52};
inline constexpr JRect kLayerButtonRect{476, 28, 540, 48};
inline constexpr JRect kMultiRect{312, 72, 408, 96};  // three members of 32 x 24
inline constexpr JRect kClickRect{420, 72, 460, 96};
inline constexpr JRect kToggleRect{24, 176, 48, 216};
inline constexpr JRect kSlideRect{56, 186, 136, 206};
inline constexpr JRect kDrawEditRect{164, 176, 244, 192};
inline constexpr JRect kFontEditRect{260, 178, 324, 190};
inline constexpr JRect kAsciiEditRect{164, 204, 260, 216};
inline constexpr JRect kDrawMenuRect{164, 232, 244, 248};
inline constexpr JRect kAnimMenuRect{260, 230, 324, 250};
inline constexpr JRect kValueTextRect{164, 270, 400, 290};
inline constexpr JRect kMeterRect{432, 184, 444, 264};  // the first; the others 20 pixels apart
inline constexpr JRect kLayerBDialRect{24, 28, 72, 76};

// The pictures the demo is shown in: each a script of the test host (testing_script.h) played on
// a newly opened panel whose meters show kDemoMeterLevels.
struct DemoScene {
    const char* name;
    const char* script;
};
inline constexpr int32 kDemoSceneCount = 4;
extern const DemoScene kDemoScenes[kDemoSceneCount];
inline constexpr float kDemoMeterLevels[kDemoMeterCount] = {0.2f, 0.45f, 0.7f, 0.95f};

// The demo editor: layer A holds every control, layer B a dial; the page buttons switch layers.
class DemoEditor : public JOldHoverGuiEditor {
public:
    explicit DemoEditor(JEditorWrapper* host) : JOldHoverGuiEditor(host) {}
    ~DemoEditor() override { close(); }

    void createPanel() override;
    void setParameterFromControl(int32 index, float value) override;
};

// The demo plug-in: an effect with the demo's storage and meter buffer (no core) behind an effect
// host that hands nothing on (the demo's editor is reached through its own host).
class DemoPlugin {
public:
    DemoPlugin();
    ~DemoPlugin();
    DemoPlugin(const DemoPlugin&) = delete;
    DemoPlugin& operator=(const DemoPlugin&) = delete;

    JEffect* effect() { return effect_; }
    JParameterStorageBase* storage() { return effect_->getParameterStorage(); }
    // The meters' levels (0 ... 1), current at once; the editor shows them on its next idle tick.
    void setMeters(const float* levels, int32 count);

private:
    class QuietHost : public JEffectWrapper {
    public:
        void notifyEditor(int32, void*) override {}
        bool queryEditor(int32, void*) override { return false; }
        void refreshParameter(int32) override {}
        void getTimeInfo(JTimeInfo* out) override { *out = JTimeInfo{}; }
    };
    QuietHost host_;
    JEffect* effect_;
};

}  // namespace JFRAMEWORK_NAMESPACE::demo
