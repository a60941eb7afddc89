// The channel strip's own controls on the framework's panes: the compressor-curve graph, the about
// picture, the click button that ignores wheel and keys, the on/off button with its own toggle
// rectangle, the button that shows the loaded KADE preset's name, the three-state knee switch, the
// bitmap-font value display that reports the user's engagement, the level meter with its segment
// tables and the text analyzer that parses typed values through the storage.
//
// Conventions of every strip control: values are normalised 0..1 and never set from user input
// (the control broadcasts, the editor writes the parameter and hands the value back); messages to
// the editor are kEditEnded/kEditBegan (dials, EQ graph) and kEngageBegan/kEngageContinues/
// kEngageEnded (value displays); timed behaviour runs from the editor's idle tick (onMouseHover).
#pragma once

#include <vector>

#include "jframework/gui_buttons.h"
#include "jframework/gui_draw.h"
#include "jframework/gui_textedit.h"
#include "jstrip/table_format.h"

namespace JSTRIP_NAMESPACE {

using jf::JBitmap;
using jf::JCanvas;
using jf::JColor;
using jf::JEvent;
using jf::JGuiEditor;
using jf::JPoint;
using jf::JRect;

class JDAX_VoxcellStorage;
class StripCompCore;

// Messages the strip's controls send to the editor (broadcastMessage's first argument).
enum StripMessage : int32 {
    kEditEnded = 0,
    kEditBegan = 1,
    kEngageBegan = 2,
    kEngageContinues = 3,
    kEngageEnded = 4,
};

inline constexpr JColor kWhite{255, 255, 255};
inline constexpr JColor kGrey{128, 128, 128};

// Sends message to the control's listeners. The message's data word (32 bits) carries the
// control's tag; the control itself is known to the listeners through messageSender while they
// handle the message (broadcasts are synchronous, on the user-interface thread).
void sendMessage(jf::JControl* control, int32 message);
// The control whose message is being handled on this thread; null outside a handler.
jf::JControl* messageSender();

// Compressor transfer curve over -60..0 dB on both axes.
class JDAX_CompGraph : public jf::JControl {
public:
    JDAX_CompGraph(JGuiEditor* editor, const JRect& bounds, int32 tag);
    static JDAX_CompGraph* create(JGuiEditor* editor, const JRect& bounds, const JRect& graphRect, int32 tag, JBitmap* active,
                                  JBitmap* inactive, const JColor& activeColour, const JColor& inactiveColour, int32 lineWidth);

    void setValueIfTag(int32 tag, float value) override;
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    bool onMouseDown(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }
    bool onMouseMove(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }
    bool onMouseUp(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }
    bool onKeyUp(JEvent*, int32, int32, int32, uint32) override { return false; }
    bool onFocusRequest(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }

    virtual void setGraphRect(const JRect& rect) { graph_ = rect; }
    virtual void setBitmaps(JBitmap* active, JBitmap* inactive);
    virtual void setCurveColours(const JColor& active, const JColor& inactive);
    virtual void setLineWidth(int32 width) { lineWidth_ = width; }
    virtual void setResponseModel(StripCompCore* model) { model_ = model; }
    virtual int32 levelToX(double db);
    virtual int32 levelToY(double db);
    virtual double xToLevel(int32 x);
    virtual double yToLevel(int32 y);
    virtual void drawCurve(JCanvas* canvas);

    const JRect& graphRect() const { return graph_; }

private:
    void drawLook(JCanvas* canvas, JBitmap* bitmap, const JColor& colour);

    JRect graph_;
    JBitmap* activeBitmap_ = nullptr;
    JBitmap* inactiveBitmap_ = nullptr;
    JColor activeColour_ = kWhite;
    JColor inactiveColour_ = kGrey;
    int32 lineWidth_ = 1;
    StripCompCore* model_ = nullptr;
};

// A picture with two lines of text over it (the about box); one line in the effect-editor build.
class DAX_AboutPicture : public jf::JBitmapPicture {
public:
    DAX_AboutPicture(JGuiEditor* editor, const JRect& bounds, int32 tag);
    static DAX_AboutPicture* create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* bitmap, const JPoint& source,
                                    const char* text, const JRect& textRect, int32 fontSize, const JColor& colour);

    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override { drawActive(canvas, time); }

    virtual void setText(const char* text);
    // Rectangles relative to the control, kept in editor coordinates.
    virtual void setTextRect(const JRect& rect);
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    virtual void setSubText(const char* text);
    virtual void setSubTextRect(const JRect& rect);
#endif
    virtual void setFontSize(int32 size)
    {
        fontSize_ = size;
    }
    virtual void setTextColour(const JColor& colour)
    {
        colour_ = colour;
    }

    const char* text() const
    {
        return text_;
    }
    const JRect& textRect() const
    {
        return textRect_;
    }
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    const char* subText() const
    {
        return subText_;
    }
#endif

private:
    char text_[jf::kTextBufferSize] = {};
    JRect textRect_;
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    char subText_[jf::kTextBufferSize] = {};
    JRect subTextRect_;
#endif
    int32 fontSize_ = 8;
    JColor colour_ = kWhite;
};

// A click button that leaves the wheel, the keys and the focus alone.
class DAX_ClickButton : public jf::JClickButton {
public:
    using JClickButton::JClickButton;
    static DAX_ClickButton* create(JGuiEditor* editor, const JRect& bounds, int32 tag, int32 flags, int32 repeatDelay);
    bool onMouseWheel(JEvent*, const JPoint&, int32, int32) override { return false; }
    bool onKeyDown(JEvent*, int32, int32, int32, uint32) override { return false; }
    bool onKeyRepeat(JEvent*, int32, int32, int32, uint32) override { return false; }
    bool onKeyUp(JEvent*, int32, int32, int32, uint32) override { return false; }
    bool onFocusRequest(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }
};

// An on/off button that toggles once per press inside its own toggle rectangle.
class JDAX_AnimOnOffButton : public jf::JAnimOnOffButton {
public:
    JDAX_AnimOnOffButton(JGuiEditor* editor, const JRect& bounds, int32 tag);
    static JDAX_AnimOnOffButton* create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* filmstrip, int32 frames,
                                        int32 frameHeight, const JPoint& source, int32 framePreset, int32 mode);

    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }
    bool onMouseUp(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }
    bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers) override;
    bool onKeyUp(JEvent*, int32, int32, int32, uint32) override { return false; }
    bool onFocusRequest(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }

    virtual JRect getToggleRect() { return toggle_; }
    virtual void setToggleRect(const JRect& rect) { toggle_ = rect; }

private:
    JRect toggle_;
};

// The preset button: its picture with the loaded morph data's name over it.
class JDAX_KADETextButton : public jf::JBitmapClickButton {
public:
    JDAX_KADETextButton(JGuiEditor* editor, const JRect& bounds, int32 tag);
    static JDAX_KADETextButton* create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* bitmap, const JPoint& source,
                                       const JRect& textRect, int32 fontSize, const JColor& colour, jf::JParameterStorageBase* storage,
                                       int32 flags, int32 repeatDelay);

    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override { drawActive(canvas, time); }
    bool onKeyUp(JEvent*, int32, int32, int32, uint32) override { return false; }
    bool onFocusRequest(JEvent*, const JPoint&, int32, int32, uint32) override { return false; }

    // Relative to the control, kept in editor coordinates.
    virtual void setTextRect(const JRect& rect);
    virtual void setFontSize(int32 size) { fontSize_ = size; }
    virtual void setTextColour(const JColor& colour) { colour_ = colour; }
    // Kept only when it is the strip's storage.
    virtual void setStorage(jf::JParameterStorageBase* storage);

    const JRect& textRect() const { return textRect_; }

private:
    JRect textRect_;
    int32 fontSize_ = 0;
    JColor colour_ = kWhite;
    JDAX_VoxcellStorage* storage_ = nullptr;
};

// The knee switch: n states, each with a rectangle; frames normal, highlighted, inactive.
class JDAX_KneeSwitch : public jf::JControl {
public:
    JDAX_KneeSwitch(JGuiEditor* editor, const JRect& bounds, int32 tag);
    static JDAX_KneeSwitch* create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* active, JBitmap* inactive, int32 states,
                                   int32 frameHeight, const JRect* rects);

    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers) override;
    bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    // One step per state, whatever the parameter's own step, so every state has its own index.
    float getStep() override;

    virtual void setBitmaps(JBitmap* active, JBitmap* inactive, int32 states, int32 frameHeight);
    virtual void setHitRects(const JRect* rects, int32 count);
    virtual void setHighlight(bool on, bool redraw);
    virtual int32 stateAt(const JPoint& point);

    bool isHighlighted() const { return highlight_; }

private:
    void sendState(int32 state);

    JBitmap* active_ = nullptr;
    JBitmap* inactive_ = nullptr;
    int32 states_ = 0;
    int32 frameHeight_ = 0;
    std::vector<JRect> rects_;
    bool highlight_ = false;
    bool pressed_ = false;
};

// A value display in a bitmap font; reports engagement begin (2), continuation (3) and end (4).
class JDAX_FontTextEdit : public jf::JFontTextEdit {
public:
    JDAX_FontTextEdit(JGuiEditor* editor, const JRect& bounds, int32 tag) : JFontTextEdit(editor, bounds, tag) {}
    static JDAX_FontTextEdit* create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* font, const char* glyphs,
                                     int32 glyphWidth, int32 glyphHeight, int32 fontFlags, const JPoint& source, int32 editFlags,
                                     int32 normalColumn, int32 highlightColumn, int32 inactiveColumn);

    void drawActive(JCanvas* canvas, uint32 time) override;
    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers) override;
    bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onFocusRequest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onFocusLost(bool accepted) override;
    void onMouseExit(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;

    virtual void showValueText();
    virtual void hideValueText();
    virtual void setColumns(int32 normal, int32 highlighted);
    virtual uint32 getLastActivity() { return lastActivity_; }
    virtual void setLastActivity(uint32 time) { lastActivity_ = time; }
    virtual void clearEngaged() { engaged_ = false; }
    virtual void setHighlight(bool on, bool redraw);
    virtual bool isInlineEditing() { return isEditing(); }
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // Whether the user changed the inline field's text since it opened (or since the mark was
    // cleared); the editor clears the mark on a right press so the text is not taken over.
    virtual bool isInlineModified();
    virtual void clearInlineModified();
#endif

    bool isEngaged() const
    {
        return engaged_;
    }
    bool isValueTextShown() const
    {
        return textShown_;
    }
    bool isHighlighted() const
    {
        return highlighted_;
    }

private:
    void engage(uint32 time);
    bool inlineAllowed()
    {
        return (getFlags() & jf::kTextEditOpensOnDoubleClick) != 0;
    }

    bool engaged_ = false;
    uint32 lastActivity_ = 0;
    bool textShown_ = true;
    bool highlighted_ = false;
    int32 normalColumn_ = 0;
    int32 highlightColumn_ = 0;
};

// A filmstrip meter whose frame is the count of segment thresholds its level reaches.
class JDAX_AnimVuMeter : public jf::JAnimVuMeter {
public:
    JDAX_AnimVuMeter(JGuiEditor* editor, const JRect& bounds, int32 tag);
    static JDAX_AnimVuMeter* create(JGuiEditor* editor, const JRect& bounds, int32 tag, JBitmap* filmstrip, int32 frames, int32 frameHeight,
                                    const JPoint& source);

    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    virtual int32 frameForValue();

private:
    const uint16* table_ = nullptr;
    int32 tableLength_ = 0;
};

// The text analyzer of a value display: typed text goes through the storage's parser.
class JT4RTextAnalyzer : public jf::JTextAnalyzerReal {
public:
    JT4RTextAnalyzer(int32 index, jf::JParameterStorageBase* storage) : index_(index), storage_(storage) {}
    bool isValid(char* text, bool modifiable) override;
    float toValue(const char* text) override;

private:
    int32 index_;
    jf::JParameterStorageBase* storage_;
};

}  // namespace JSTRIP_NAMESPACE
