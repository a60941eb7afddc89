// Text edits and meters. JTextEdit shows a parameter's value as text, changes it by dragging and
// on a double click opens the platform's text box (JTextEditImp) for a typed value; its looks are
// JDrawTextEdit, JFontTextEdit and JAsciiFontTextEdit. JTextAnalyzerReal holds the default rules
// for typed texts (numbers with an optional n, m, k or M suffix, read whatever the process
// locale). JVuMeter and JAnimVuMeter are display-only level meters fed by the editor.
#pragma once

#include <memory>

#include "jframework/gui_draw.h"

namespace JFRAMEWORK_NAMESPACE {

class JTextAnalyzer {
public:
    virtual ~JTextAnalyzer() = default;
    // With modifiable the text may be rewritten in place (the default rules remove its spaces).
    virtual bool isValid(char* text, bool modifiable) = 0;
    virtual float toValue(const char* text) = 0;
};

// Valid: without its spaces not empty and made of "+-0123456789.", except that the last character
// of a text of two or more may be one of "nmkM". The value: the number at the start (optional
// sign, digits, optional point and digits; none gives 0) times 10^-9, 10^-3, 10^3 or 10^6 for a
// last character n, m, k or M.
class JTextAnalyzerReal : public JTextAnalyzer {
public:
    bool isValid(char* text, bool modifiable) override;
    float toValue(const char* text) override;
};

enum JTextEditFlags : int32 {
    kTextEditOpensOnDoubleClick = 1,
    kTextEditDrags = 2,
};

class JTextEdit : public JControl {
public:
    // Creates its text box through the editor's host.
    JTextEdit(JGuiEditor* editor, const JRect& bounds, int32 tag);
    ~JTextEdit() override;

    bool isMouseEnabled() override;
    JRect getDrawRect() override;
    JRect getHitRect() override;
    void drawNow(JCanvas* canvas, uint32 time) override;
    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers) override;
    bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    void onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onFocusRequest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onFocusLost(bool accepted) override;

    virtual void setFlags(int32 flags) { flags_ = flags; }
    virtual int32 getFlags() { return flags_; }
    virtual void setText(const char* text);
    virtual void getText(char* buffer, int32 length);
    virtual void updateTextFromValue();
    // Takes the analyzer (deleting the previous one).
    virtual void setAnalyzer(JTextAnalyzer* analyzer);
    virtual void setEditTextConverter(JTextConverter converter) { editTextConverter_ = converter; }
    virtual void setDragSensitivity(float sensitivity) { dragSensitivity_ = sensitivity; }
    // The effect-editor build derives the factor from the plain range; the stored one is unused.
    virtual float getDragSensitivity() { return kDragFactorFromRange ? dragFactorForRange(getMaximum() - getMinimum()) : dragSensitivity_; }
    // Relative to the bounds' corner; all zero: the draw rect.
    virtual void setTextRect(const JRect& rect) { textRect_ = rect; }
    virtual void getTextRect(JRect* out) { *out = textRect_; }
    virtual float valueFromDrag(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time);
    virtual bool isTextValid(char* text);
    virtual float textToPlain(const char* text);
    virtual void formatEditText(float normalized, char* buffer, int32 length);
    virtual void plainToEditText(float plain, char* buffer, int32 length);

    JTextEditImp* getTextEditImp() const { return imp_; }
    bool isEditing() { return imp_ && imp_->isOpen(); }
    const char* text() const { return text_; }

protected:
    // Where the text look draws: the text rect moved by the bounds' corner, or the draw rect.
    JRect textArea();

private:
    JTextEditImp* imp_;
    std::unique_ptr<JTextAnalyzer> analyzer_;
    JTextConverter editTextConverter_ = nullptr;
    int32 flags_ = kTextEditOpensOnDoubleClick | kTextEditDrags;
    char text_[kTextBufferSize] = {};
    bool fine_ = false;
    float fineFactor_ = 0.25f;
    float startValue_ = 0.0f;
    JPoint lastPoint_{0, 0};
    float dragSensitivity_ = 1.0f;
    int32 accumulated_ = 0;
    bool cursorShown_ = true;
    JPoint pressPoint_{0, 0};
    JRect textRect_{0, 0, 0, 0};
};

class JDrawTextEdit : public JTextEdit {
public:
    JDrawTextEdit(JGuiEditor* editor, const JRect& bounds, int32 tag) : JTextEdit(editor, bounds, tag) {}
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    JDrawBack& getBackground() { return back_; }
    JDrawText& getTextStyle() { return textLook_; }

private:
    JDrawBack back_;
    JDrawText textLook_;
};

class JFontTextEdit : public JTextEdit {
public:
    JFontTextEdit(JGuiEditor* editor, const JRect& bounds, int32 tag) : JTextEdit(editor, bounds, tag) {}
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    JDrawBack& getBackground() { return back_; }
    JDrawFont& getFont() { return font_; }

private:
    JDrawBack back_;
    JDrawFont font_;
};

class JAsciiFontTextEdit : public JTextEdit {
public:
    JAsciiFontTextEdit(JGuiEditor* editor, const JRect& bounds, int32 tag) : JTextEdit(editor, bounds, tag) {}
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    JDrawBack& getBackground() { return back_; }
    JDrawAsciiFont& getFont() { return font_; }

private:
    JDrawBack back_;
    JDrawAsciiFont font_;
};

// A display-only level meter (mouse input off); its tag is its meter channel.
class JVuMeter : public JControl {
public:
    JVuMeter(JGuiEditor* editor, const JRect& bounds, int32 tag);
};

class JAnimVuMeter : public JVuMeter {
public:
    JAnimVuMeter(JGuiEditor* editor, const JRect& bounds, int32 tag) : JVuMeter(editor, bounds, tag) {}
    void drawActive(JCanvas* canvas, uint32 time) override;
    void drawInactive(JCanvas* canvas, uint32 time) override;
    JDrawBack& getBackground() { return back_; }
    JDrawAnim& getFilmstrip() { return anim_; }

private:
    JDrawBack back_;
    JDrawAnim anim_;
};

}  // namespace JFRAMEWORK_NAMESPACE
