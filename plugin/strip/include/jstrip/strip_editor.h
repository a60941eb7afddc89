// The channel-strip editor panel JDAX_VoxcellEditor (560 x 315, one source for Voxcell_m and
// Voxcell_s): the compressor section on the left, the equaliser on the right, the morph dial and
// the compressor curve in the middle, the KADE preset selector on top and the two bypass buttons
// at the bottom, on the framework's back layer (a hover view: a base view and an overlay drawn over
// it). Every control is bound to its parameter by its tag; the editor adds the panel's logic: live
// and bypassed sections, the highlight of the parameter being edited, the guide knobs, the morph
// display, the preset browser, the about box, the meters and the inactive state. Values leave
// through the framework's parameter path; the unit's changes come back as parameter updates and
// device-memory notifications.
//
// Threads: everything runs on the user-interface thread. A device-memory notification of the
// loaded preset's name (address 206) is served at once when it arrives there (the host layer's
// controller timer); arriving on any other thread it only raises a flag that the next idle tick
// serves.
//
// The effect editors' build of the panel has no inactive state, no device-memory notifications
// (the host widget refreshes the preset selection itself) and no idle work; the KADE manager comes
// from the host widget (setKadeManager before the panel opens); the meter layout follows the
// storage's stereo flag whenever setupMeters runs; a right press while a value's inline field is
// open drops what was typed into it; a Control-click is a plain click.
#pragma once

#include <atomic>
#include <thread>

#include "jframework/gui_layers.h"
#include "jstrip/eq_graph.h"
#include "jstrip/kade_browser.h"
#include "jstrip/strip_controls.h"
#include "jstrip/strip_dials.h"

namespace JSTRIP_NAMESPACE {

// Tags of the panes that are not parameters.
enum StripPaneTag : int32 {
    kBackgroundTag = -2,
    kAboutCloseTag = 30000,
    kAboutOpenTag = 30001,
    kCompressorBackTag = 30002,
    kEqualizerBackTag = 30003,
    kTotalGainBackTag = 30004,
    kMeterPlateTag = 30005,
    kLowLedTag = 30006,
    kMidLedTag = 30007,
    kHighLedTag = 30008,
    kCompressorGraphTag = 30009,
    kEqualizerGraphTag = 30010,
    kPresetButtonTag = 30011,
    kPresetBrowserTag = 30012,
    kAboutPictureTag = 30013,
    kMorphPictureTag = 30014,
    kInactiveOverlayTag = 30015,
};

// The device-memory notification of the host layer and the address of the loaded preset's name.
inline constexpr int32 kNotifyDeviceMemory = 20000;
inline constexpr int32 kPanelWidth = 560;
inline constexpr int32 kPanelHeight = 315;
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
// The version the effect editors' about box shows.
inline constexpr const char* kEffectEditorVersion = "1.2.0";
#endif

class JDAX_VoxcellEditor : public jf::JOldHoverGuiEditor {
public:
    explicit JDAX_VoxcellEditor(jf::JEditorWrapper* host);
    ~JDAX_VoxcellEditor() override;

    void onValueChanged(int32 tag, float value) override;
    void onMessage(int32 message, uint32 data) override;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    bool onNotify(int32 kind, void* data) override;
#endif
    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers) override;
    bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    void updateParameter(int32 index, float value) override;
    // The panel's build and release (the framework's open and close).
    void createPanel() override;
    void onClose() override;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    void onIdleHook(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
#endif
    // The view lost the keyboard focus: the focus pane's edit ends (see focusLost).
    void releaseFocusEx() override;
    // The view gained the keyboard focus.
    void onReleaseFocus() override;

    virtual void setupMeters();
    virtual void setKadeManager(KADE_Manager* manager)
    {
        kadeManager_ = manager;
    }
    virtual void refreshKadeSelection();
    virtual bool isAnyGuideOpen();
    virtual bool clearInputLocks();
    virtual void createCompressorBack();
    virtual void createKneeSwitch();
    virtual void createCompressorDials();
    virtual void createDriveDial();
    virtual void createCompressorTexts();
    virtual void createCompressorGraph();
    virtual void createGainReductionMeter();
    virtual void createEqualizerBacks();
    virtual void createEqualizerDials();
    virtual void createEqualizerTexts();
    virtual void createBandLeds();
    virtual void createEqualizerGraph();
    virtual void createLevelMeters();
    virtual void createMorphDial();
    virtual void createBypassButtons();
    virtual void createKadeButton();
    virtual void createKadeBrowser();
    virtual void createAboutBox();
    virtual void createMorphPicture();
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual void createInactiveOverlay();
#endif
    virtual jf::JBitmapPicture* addPicture(int32 tag, jf::JBitmapKey bitmap, int32 x, int32 y, int32 width, int32 height, int32 sourceX,
                                           int32 sourceY);
    virtual JDAX_GuideLowerDial* createGuideLowerDial(int32 tag, jf::JBitmapKey filmstrip, jf::JBitmapKey background, int32 x, int32 y,
                                                      int32 width, int32 height, int32 frames, int32 centreX, int32 centreY,
                                                      int32 startAngle, int32 endAngle);
    virtual JDAX_GuideUpperDial* createGuideUpperDial(int32 tag, jf::JBitmapKey filmstrip, int32 x, int32 y, int32 closedWidth,
                                                      int32 closedHeight, int32 openWidth, int32 openHeight, int32 frames, int32 centreX,
                                                      int32 centreY, int32 startAngle, int32 endAngle);
    virtual void linkGuideDials(JDAX_GuideUpperDial* guide);
    virtual JDAX_FontTextEdit* createValueText(int32 tag, int32 x, int32 y, int32 width, int32 height, bool primary);
    virtual void linkValueTexts(int32 tag, JDAX_FontTextEdit* primary, JDAX_FontTextEdit* guideText);
    virtual void onEditState(jf::JControl* control, bool editing);
    virtual void onTextEditState(jf::JControl* control, int32 message);
    virtual void setHighlight(int32 index, bool on);
    virtual void highlightCompressor(int32 index, bool on);
    virtual void highlightEqualizer(int32 index, bool on);
    virtual void updateCompressorSection();
    virtual void updateEqualizerSection();
    virtual void updateTotalGain();
    virtual void updateMorphEdited();
    virtual void setMorphEdited(bool edited);
    virtual void onInputTargetChanged(jf::JPane* target, jf::JPane* previous);
    virtual void setControlsEnabled(bool on);
    virtual void openKadeBrowser();
    virtual void closeKadeBrowser();
    virtual void showAbout(bool on);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual void setPluginActive(bool active);
#endif

    // Read access for tests and benchmarks.
    jf::JTemplatePaneCollection<jf::JControl>& compressorDials()
    {
        return compressorDials_;
    }
    jf::JTemplatePaneCollection<jf::JControl>& equalizerDials()
    {
        return equalizerDials_;
    }
    jf::JTemplatePaneCollection<jf::JControl>& compressorGuides()
    {
        return compressorGuides_;
    }
    jf::JTemplatePaneCollection<jf::JControl>& equalizerGuides()
    {
        return equalizerGuides_;
    }
    jf::JTemplatePaneCollection<jf::JControl>& compressorTexts()
    {
        return compressorTexts_;
    }
    jf::JTemplatePaneCollection<jf::JControl>& equalizerTexts()
    {
        return equalizerTexts_;
    }
    jf::JTemplatePaneCollection<jf::JControl>& compressorGuideTexts()
    {
        return compressorGuideTexts_;
    }
    jf::JTemplatePaneCollection<jf::JControl>& equalizerGuideTexts()
    {
        return equalizerGuideTexts_;
    }
    JDAX_AnimVuMeter* meter(int32 index)
    {
        return index >= 0 && index < 3 ? meters_[index] : nullptr;
    }
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    bool isPluginActiveShown() const
    {
        return pluginActive_;
    }
#endif
    bool isMouseBusy() const
    {
        return mouseBusy_;
    }
    bool isKeyBusy() const
    {
        return keyBusy_;
    }
    KADE_Manager* kadeManager() const
    {
        return kadeManager_;
    }

private:
    JDAX_VoxcellStorage* stripStorage();
    bool boolParameter(int32 index);
    jf::JControl* control(int32 tag)
    {
        return findControl(tag);
    }
    JDAX_EqGraph* equalizerGraph();
    JDAX_FileDialog* browser();
    JDAX_DriveDial* driveDial();
    JDAX_MorphDial* morphDial();
    bool browserOpen();
    static void setLive(jf::JPane* pane, bool enabled, bool active);

    jf::JTemplatePaneCollection<jf::JControl> compressorDials_;
    jf::JTemplatePaneCollection<jf::JControl> equalizerDials_;
    jf::JTemplatePaneCollection<jf::JControl> compressorGuides_;
    jf::JTemplatePaneCollection<jf::JControl> equalizerGuides_;
    jf::JTemplatePaneCollection<jf::JControl> compressorTexts_;
    jf::JTemplatePaneCollection<jf::JControl> equalizerTexts_;
    jf::JTemplatePaneCollection<jf::JControl> compressorGuideTexts_;
    jf::JTemplatePaneCollection<jf::JControl> equalizerGuideTexts_;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    jf::JBitmapPicture* inactiveOverlay_ = nullptr;
    bool pluginActive_ = false;
#endif
    KADE_Manager* kadeManager_ = nullptr;
    bool mouseBusy_ = false;
    bool keyBusy_ = false;
    // The meters by their channel (the framework keeps them in a list of its own).
    JDAX_AnimVuMeter* meters_[3] = {nullptr, nullptr, nullptr};
    StripCompCore* core_ = nullptr;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    std::thread::id uiThread_;
    std::atomic<bool> kadeNamePending_{false};
#endif
};

}  // namespace JSTRIP_NAMESPACE
