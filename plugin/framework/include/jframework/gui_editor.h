// The GUI editor: the root object of a plug-in's editor panel. It owns the panel's panes and
// bitmaps, keeps the controls bound to the parameter storage and is the listener of every
// control: a control's wanted value goes to the host and back into every control of that tag. It
// routes the host window's mouse, wheel, key and idle events (focus, capture, hover), draws the
// panel, feeds the meters from the effect's meter buffer and picks up parameter changes from the
// host or the unit by polling the storage on every idle tick. Everything runs on the GUI thread.
#pragma once

#include <vector>

#include "jframework/gui_pane.h"
#include "jframework/gui_view.h"
#include "jframework/host_wrappers.h"

namespace JFRAMEWORK_NAMESPACE {

class JPluginCore;
class JVuBuffer;
class JMidiEvent;
class JMultiButton;

// The kind under which queryObject answers the editor itself.
inline constexpr int32 kQueryEditor = 5000;
// The editor host's notification that a popup menu is about to open (JGuiEditor::beforePopup).
inline constexpr int32 kHostNotifyBeforePopup = 1;

// One record of a descriptor-driven panel (JGuiEditor::createControls).
struct JControlDesc {
    int32 type;  // 0 ... 17
    int32 tag;
    int32 kind;  // 1 meter, 2 value text, else an ordinary control
    int32 x, y, width, height;
    int32 hitX, hitY, hitWidth, hitHeight;
    const char* bitmap;
    int32 bitmapX, bitmapY;
    int32 framesOrMode;
    const char* background;
    int32 backgroundX, backgroundY;
    int32 reserved1;
    uint8 textRed, textGreen, textBlue, textColorUsed;
    uint8 backRed, backGreen, backBlue, backColorUsed;
    int32 dialStart, dialEnd;
    int32 dialCentreX, dialCentreY;
    int32 dialAngleFlagChoice;
    int32 knobWidth, knobHeight;
    int32 sliderDirection;
    int32 toggleFirst, toggleSecond;
    int32 toggleDirection;
    int32 multiButtonPosition;
    int32 reserved2;
    int32 glyphWidth;
    int32 glyphHeight;
    int32 boxX, boxY, boxWidth, boxHeight;
    int32 textAlignment;
    int32 editMode;
};

class JGuiEditor : public JListener, public JPaneHost {
public:
    explicit JGuiEditor(JEditorWrapper* host);
    // close(), then the lists.
    ~JGuiEditor() override;

    void onValueChanged(int32 tag, float value) override;
    void onMessage(int32 tag, uint32 data) override;

    virtual JEditorWrapper* getHost();
    virtual void setOrigin(const JPoint& point);
    virtual void setSize(int32 width, int32 height);
    virtual void getSize(int32* width, int32* height);
    virtual void open(const JPoint& point);
    virtual void close();
    virtual bool isOpen();
    virtual bool onNotify(int32 kind, void* data);
    virtual bool queryObject(int32 kind, void* out);
    virtual bool queryEffectFeature(int32 kind, int32 value);
    virtual bool queryEffect(int32 kind, void* out);
    void beforePopup() override;
    virtual void onIdle(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual void drawAll(JCanvas* canvas, uint32 time, const JRect& update);
    virtual void redraw(JCanvas* canvas, uint32 time);
    virtual JPane* findPaneAt(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers);
    virtual bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time);
    virtual bool onKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time);
    virtual bool onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time);
    virtual void releaseFocus();
    virtual void releaseFocusEx();
    virtual void updateParameter(int32 index, float value);
    virtual void setDirty(bool dirty);
    virtual bool needsRedraw();
    void setFocusPane(JPane* pane) override;
    JPane* getFocusPane() override;
    virtual JPane* getCapturedPane();
    virtual JPane* getHoverPane();
    virtual JPane* getLastInputPane();
    virtual void setValueIfTag(int32 tag, float value);
    virtual void showIfTag(int32 tag);
    virtual void hideIfTag(int32 tag);
    virtual void setDirtyIfTag(int32 tag, bool dirty);
    virtual void setActiveIfTag(int32 tag, bool active);
    virtual void setMouseEnabledIfTag(int32 tag, bool enabled);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual void setBusy(bool busy);
    virtual bool isBusy();
#endif
    virtual void setDialMode(int32 mode);
    virtual void setSliderMode(int32 mode);
    virtual void createPanel() {}
    virtual void onClose() {}
    virtual void onIdleHook(JEvent*, const JPoint&, int32, int32, uint32) {}
    virtual bool onUnhandledWheel(JEvent*, const JPoint&, int32, int32)
    {
        return false;
    }
    virtual bool onUnhandledKeyDown(JEvent*, int32, int32, int32, uint32)
    {
        return false;
    }
    virtual bool onUnhandledKeyRepeat(JEvent*, int32, int32, int32, uint32)
    {
        return false;
    }
    virtual bool onUnhandledKeyUp(JEvent*, int32, int32, int32, uint32)
    {
        return false;
    }
    virtual void onReleaseFocus() {}
    virtual void onReleaseFocusEx() {}
    virtual void setParameterFromControl(int32 index, float value);
    virtual void addControlTo(JView* parent, JControl* control);
    virtual void addControl(JControl* control);
    virtual void removeControl(JControl* control, bool deleteIt);
    virtual void addPaneTo(JView* parent, JPane* pane);
    virtual void addPane(JPane* pane);
    virtual void removePane(JPane* pane, bool deleteIt);
    virtual void addMeter(JView* parent, JControl* meter);
    virtual void addMeterToRoot(JControl* meter);
    virtual void removeMeter(JControl* meter, bool deleteIt);
    virtual void addToView(JView* parent, JPane* pane);
    virtual void removeFromView(JPane* pane, bool deleteIt);
    // The cached bitmap of a resource name (an image id in the effect-editor build).
    virtual JBitmap* getBitmap(JBitmapKey key);
    virtual void pushPendingValues();
    virtual void updateMeters();
    virtual void onCoreChanged(JPluginCore*) {}
    virtual void setParameterStorage(JParameterStorageBase* storage);
    virtual void setVuBuffer(JVuBuffer* buffer);
    virtual void onMidiEventChanged(JMidiEvent*) {}
    virtual void onSampleRateChanged(double) {}
    virtual void onBlockSizeChanged(int32) {}
    virtual void onProcessStarted() {}
    virtual void onProcessStopped() {}
    virtual void onSuspendedChanged(bool) {}
    virtual void onMeterDelayChanged(int32) {}
    virtual void refreshParameter(int32 index);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // The descriptor-driven control factory, in its slot order (gui_factory.cpp): createControls
    // creates and inserts each descriptor's control; a type outside 0 ... 17 creates nothing. The
    // effect-editor build has none.
    virtual void createControls(const JControlDesc* table, int32 count);
    virtual JControl* createControl(const JControlDesc* desc);
    virtual void insertControl(const JControlDesc* desc, JControl* control);
    virtual JControl* createBitmapPicture0(const JControlDesc* desc);
    virtual JControl* createBitmapPicture1(const JControlDesc* desc);
    virtual JControl* createAnimPicture(const JControlDesc* desc);
    virtual JControl* createClickButton(const JControlDesc* desc);
    virtual JControl* createAnimClickButton(const JControlDesc* desc);
    virtual JControl* createAnimOnOffButton(const JControlDesc* desc);
    virtual JControl* createAnimDial(const JControlDesc* desc);
    virtual JControl* createAnimRotarySwitch(const JControlDesc* desc);
    virtual JControl* createKnobSlider(const JControlDesc* desc);
    virtual JControl* createAnimSlider(const JControlDesc* desc);
    virtual JControl* createAnimSlideSwitch(const JControlDesc* desc);
    virtual JControl* createAnimToggleSwitch(const JControlDesc* desc);
    virtual JControl* createMultiButton(const JControlDesc* desc);
    virtual JControl* createAsciiFontTextEdit(const JControlDesc* desc);
    virtual JControl* createDrawTextEdit(const JControlDesc* desc);
    virtual JControl* createAnimMatrixMenu(const JControlDesc* desc);
    virtual JControl* createDrawMatrixMenu(const JControlDesc* desc);
    virtual JControl* createBitmapPicture17(const JControlDesc* desc);
    virtual void configureHitArea(const JControlDesc* desc, JControl* control);
    virtual void configurePictureBitmap(const JControlDesc* desc, JControl* control);
    virtual void configureFilmstrip(const JControlDesc* desc, JControl* control);
    virtual void configureKnob(const JControlDesc* desc, JControl* control);
    virtual void configureBitmapFont(const JControlDesc* desc, JControl* control);
    virtual void configureBackground(const JControlDesc* desc, JControl* control);
    virtual void configureText(const JControlDesc* desc, JControl* control);
    virtual void configureBackgroundColor(const JControlDesc* desc, JControl* control);
    virtual void configureDial(const JControlDesc* desc, JControl* control);
    virtual void configureSlider(const JControlDesc* desc, JControl* control);
    virtual void configureToggleSwitch(const JControlDesc* desc, JControl* control);
    virtual void configureTextEdit(const JControlDesc* desc, JControl* control);
#endif

    JView* getRootView() const
    {
        return root_;
    }
    JParameterStorageBase* getParameterStorage() const
    {
        return storage_;
    }
    JVuBuffer* getVuBuffer() const
    {
        return vuBuffer_;
    }
    int32 paneCount()
    {
        return panes_.count();
    }
    int32 controlCount()
    {
        return controls_.count();
    }
    int32 meterCount()
    {
        return meters_.count();
    }
    int32 bitmapCount()
    {
        return bitmaps_.count();
    }
    JControl* controlAt(int32 index)
    {
        return controls_.safeAt(index);
    }
    JControl* findControl(int32 tag, int32 start = 0)
    {
        return controls_.findByTag(tag, start);
    }

private:
    // The hover pane follows the root view's hit at the point (exit and enter as it changes).
    void updateHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    void dropHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    // Clears the pane from the focus, capture, hover and last-input pointers.
    void forgetPane(JPane* pane);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    // The four bands of the root view around the focus pane, from the offscreen copy.
    void drawAroundFocus(JCanvas* canvas, uint32 time, const JRect& update);
#endif

    JEditorWrapper* host_;
    JParameterStorageBase* storage_ = nullptr;
    JVuBuffer* vuBuffer_ = nullptr;
    JTemplatePaneCollection<JPane> panes_;
    JTemplateBitmapCollection<JBitmap> bitmaps_;
    JTemplatePaneCollection<JControl> controls_;
    JTemplatePaneCollection<JControl> meters_;
    JView* root_ = nullptr;
    JPane* focus_ = nullptr;
    JPane* captured_ = nullptr;
    JPane* hover_ = nullptr;
    JPane* lastInput_ = nullptr;
    std::vector<float> storageValues_;
    std::vector<float> shownValues_;
    int32 width_ = 0;
    int32 height_ = 0;
    bool busy_ = false;
    bool focusReleasePending_ = false;
    bool open_ = false;
};

}  // namespace JFRAMEWORK_NAMESPACE
