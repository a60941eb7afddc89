/*
 * Lets a value be shown as text, dragged with the mouse or typed into an edit box, and adds text
 * looks and value-driven meters. While no box is open, JTextEdit formats its value before drawing
 * and handles drags itself; while one is open, drawing, mouse buttons and keys go to imp_. A
 * double click opens the box through onFocusRequest, which fills it first. onFocusLost closes it,
 * then checks the typed text, converts it and broadcasts the result. The analyzer and the edit
 * text converter can replace the default rules for reading and writing that text.
 */
#include "jframework/gui_textedit.h"

#include <charconv>
#include <cstring>

#include "jframework/gui_editor.h"

namespace JFRAMEWORK_NAMESPACE {

// --- JTextAnalyzerReal ----------------------------------------------------------------------------

bool JTextAnalyzerReal::isValid(char* text, bool modifiable)
{
    if (!text) return false;
    char compact[kTextBufferSize];
    std::size_t n = 0;
    // Spaces are dropped while copying, and the copy stops at kMaxTextLength characters so that
    // the terminator still fits.
    for (const char* c = text; *c && n < static_cast<std::size_t>(kMaxTextLength); ++c)
        if (*c != ' ') compact[n++] = *c;
    compact[n] = '\0';
    // The compacted text is written back even if it's rejected below. It's never longer than the
    // input, so it fits in the caller's buffer.
    if (modifiable) std::memcpy(text, compact, n + 1);
    if (n == 0) return false;
    for (std::size_t i = 0; i < n; ++i) {
        // Only the characters are checked, not their order: "1-2" passes, and toValue then reads
        // it as 1.
        if (std::strchr("+-0123456789.", compact[i])) continue;
        // A unit letter counts only as the last character and never alone, so "2k" is accepted
        // while "k" and "2k5" are not.
        if (i == n - 1 && n >= 2 && std::strchr("nmkM", compact[i])) continue;
        return false;
    }
    return true;
}

// Reads an optional sign, digits with one optional decimal point, and a unit letter at the very
// end; "-2.5k" becomes -2500. Text without usable digits gives 0.
float JTextAnalyzerReal::toValue(const char* text)
{
    if (!text) return 0.0f;
    const std::size_t length = boundedLength(text, kMaxTextLength);
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken by hand because std::from_chars doesn't accept a leading plus.
    if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t digits = i;
    while (i < length && text[i] >= '0' && text[i] <= '9') ++i;
    if (i < length && text[i] == '.') {
        ++i;
        while (i < length && text[i] >= '0' && text[i] <= '9') ++i;
    }
    double value = 0.0;
    // The digits as the "C" locale reads them, whatever the process locale ("." alone reads 0).
    if (std::from_chars(text + digits, text + i, value, std::chars_format::fixed).ec != std::errc()) value = 0.0;
    if (negative) value = -value;
    if (length > 0) {
        switch (text[length - 1]) {
        case 'M':
            value *= 1e6;
            break;
        case 'k':
            value *= 1e3;
            break;
        case 'm':
            value *= 1e-3;
            break;
        case 'n':
            value *= 1e-9;
            break;
        default:
            break;
        }
    }
    return static_cast<float>(value);
}

// --- JTextEdit ------------------------------------------------------------------------------------

JTextEdit::JTextEdit(JGuiEditor* editor, const JRect& bounds, int32 tag) : JControl(editor, bounds, tag), imp_(nullptr)
{
    // Without an editor or a host there is no imp_, and the control can still show and drag its
    // value. Code that uses imp_ therefore has to check it or isEditing() first.
    JEditorWrapper* host = editor ? editor->getHost() : nullptr;
    imp_ = host ? host->createTextEditImp() : nullptr;
    if (imp_) imp_->setOwner(this);
}

JTextEdit::~JTextEdit()
{
    delete imp_;
}

bool JTextEdit::isMouseEnabled()
{
    // With no flags set the control is display only and takes no mouse input.
    return flags_ != 0 && JControl::isMouseEnabled();
}

JRect JTextEdit::getDrawRect()
{
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    return JControl::getDrawRect();
#else
    // While the box is open its own rectangle replaces the control's. It is shifted back by the
    // absolute origin to match the local coordinates of the base class: a box at x 120 with origin
    // 100 gives 20.
    if (!isEditing()) return JControl::getDrawRect();
    JRect box{};
    imp_->getEditorRect(&box);
    const JPoint o = getAbsoluteOrigin();
    return box.moved(-o.x, -o.y);
#endif
}

JRect JTextEdit::getHitRect()
{
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    return JControl::getHitRect();
#else
    if (!isEditing()) return JControl::getHitRect();
    JRect box{};
    imp_->getEditorRect(&box);
    const JPoint o = getAbsoluteOrigin();
    return box.moved(-o.x, -o.y);
#endif
}

void JTextEdit::drawNow(JCanvas* canvas, uint32 time)
{
    if (!isEditing()) {
        // The text is rebuilt from the value before each draw outside editing, which overwrites
        // whatever setText stored.
        updateTextFromValue();
        JControl::drawNow(canvas, time);
        return;
    }
    if (canvas && isVisible()) {
        JCanvasStateSt state(canvas);
        canvas->setClipRect(getDrawRect());
        if (isActive()) imp_->drawActive(canvas, time);
        else imp_->drawInactive(canvas, time);
    }
    clearDirty();
}

bool JTextEdit::onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (isEditing()) return imp_->onMouseDown(event, point, buttons, modifiers, time);
    if (!(flags_ & kTextEditDrags)) return false;
    // Declining the double click keeps it from starting a drag; onFocusRequest tests for the same
    // flag and button to open the box.
    if ((flags_ & kTextEditOpensOnDoubleClick) && (buttons & kButtonDoubleClick)) return false;
    fine_ = isFineGesture(modifiers);
    startValue_ = getValue();
    lastPoint_ = pressPoint_ = point;
    accumulated_ = 0;
    if (event) event->hideCursor();
    cursorShown_ = false;
    // Passing the press on as a move changes no value, since the point equals lastPoint_. If the
    // left button isn't down, it ends in onMouseUp, which shows the cursor again.
    return onMouseMove(event, point, buttons, modifiers, time);
}

bool JTextEdit::onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (isEditing()) return imp_->onMouseMove(event, point, buttons, modifiers, time);
    if (!(buttons & kButtonLeft)) return onMouseUp(event, point, buttons, modifiers, time);
    const bool fine = isFineGesture(modifiers);
    if (fine != fine_) {
        fine_ = fine;
        // Restarting from the current value keeps the earlier movement from being rescaled, which
        // would make the value jump.
        startValue_ = getValue();
        accumulated_ = 0;
    }
    const float next = valueFromDrag(event, point, buttons, modifiers, time);
    if (next != getValue()) broadcastValue(getTag(), next);
    if (!cursorShown_) {
        if (event) event->setMousePosition(pressPoint_);
        lastPoint_ = pressPoint_;
    } else {
        lastPoint_ = point;
    }
    return true;
}

bool JTextEdit::onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (isEditing()) return imp_->onMouseUp(event, point, buttons, modifiers, time);
    if (!cursorShown_ && event) {
        event->setMousePosition(pressPoint_);
        event->showCursor();
    }
    cursorShown_ = true;
    return false;
}

bool JTextEdit::onMouseWheel(JEvent* event, const JPoint& point, int32 delta, int32 modifiers)
{
    // The wheel is ignored while typing, so it can't change the value underneath the open box.
    if (isEditing()) return false;
    return JControl::onMouseWheel(event, point, delta, modifiers);
}

bool JTextEdit::onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    if (isEditing()) return imp_->onKeyDown(event, character, modifiers, key, time);
    return JControl::onKeyDown(event, character, modifiers, key, time);
}

bool JTextEdit::onKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    if (isEditing()) return imp_->onKeyRepeat(event, character, modifiers, key, time);
    return JControl::onKeyRepeat(event, character, modifiers, key, time);
}

bool JTextEdit::onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time)
{
    if (isEditing()) return imp_->onKeyUp(event, character, modifiers, key, time);
    return JControl::onKeyUp(event, character, modifiers, key, time);
}

void JTextEdit::onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (imp_) imp_->onMouseHover(event, point, buttons, modifiers, time);
}

bool JTextEdit::onFocusRequest(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time)
{
    if (!imp_ || !(flags_ & kTextEditOpensOnDoubleClick) || !(buttons & kButtonDoubleClick)) return false;
    char text[kTextBufferSize] = {};
    formatEditText(getValue(), text, kMaxTextLength);
    // The box has to receive its text before it opens. That text comes from formatEditText, which
    // may differ from the displayed text when a converter is set.
    imp_->setText(text);
    const bool opened = imp_->open(event, point, buttons, modifiers, time);
    setDirty(true);
    return opened;
}

bool JTextEdit::onFocusLost(bool accepted)
{
    if (!imp_ || !(flags_ & kTextEditOpensOnDoubleClick)) return false;
    const bool answer = imp_->close(accepted);
    // The effect-editor build's box says itself whether its text is taken over.
    if (kEffectEditorBuild ? answer : accepted) {
        char text[kTextBufferSize] = {};
        imp_->getText(text, kMaxTextLength);
        // isTextValid also strips the spaces in place, so it must run before the conversion: "1
        // 000" becomes "1000", whereas toValue alone would stop at the space and read 1. Invalid
        // text is dropped and the value stays.
        if (isTextValid(text)) broadcastValue(getTag(), toNormalized(textToPlain(text)));
    }
    if (JGuiEditor* editor = getEditor()) editor->setDirty(true);
    return answer;
}

void JTextEdit::setText(const char* text)
{
    copyTextField(text_, text);
}

void JTextEdit::getText(char* buffer, int32 length)
{
    copyGetterText(buffer, length, text_);
}

void JTextEdit::updateTextFromValue()
{
    char text[kTextBufferSize] = {};
    formatValue(getValue(), text, kMaxTextLength);
    copyTextField(text_, text);
}

void JTextEdit::setAnalyzer(JTextAnalyzer* analyzer)
{
    // The control takes ownership and frees the previous analyzer; passing null returns to the
    // rules of JTextAnalyzerReal.
    analyzer_.reset(analyzer);
}

float JTextEdit::valueFromDrag(JEvent*, const JPoint& point, int32, int32, uint32)
{
    if (point == lastPoint_) return getValue();
    // Right and up both increase the value, so moving 3 right and 2 up adds 5, while 3 right and 3
    // down cancel out.
    accumulated_ += (point.x - lastPoint_.x) + (lastPoint_.y - point.y);
    const float factor = kDragFactorFromRange ? getDragSensitivity() : dragSensitivity_;
    const float r = dragValue(startValue_, accumulated_, factor * (fine_ ? fineFactor_ : 1.0f));
    // Reaching an end restarts the count there, so movement beyond it needn't be undone before the
    // value changes again. The same holds at 1 below.
    if (r <= 0.0f && accumulated_ < 0) {
        startValue_ = 0.0f;
        accumulated_ = 0;
        return 0.0f;
    }
    if (r >= 1.0f && accumulated_ > 0) {
        startValue_ = 1.0f;
        accumulated_ = 0;
        return 1.0f;
    }
    return clampNormalized(r);
}

bool JTextEdit::isTextValid(char* text)
{
    if (analyzer_) return analyzer_->isValid(text, true);
    JTextAnalyzerReal rules;
    return rules.isValid(text, true);
}

float JTextEdit::textToPlain(const char* text)
{
    if (analyzer_) return analyzer_->toValue(text);
    JTextAnalyzerReal rules;
    return rules.toValue(text);
}

void JTextEdit::formatEditText(float normalized, char* buffer, int32 length)
{
    plainToEditText(toPlain(normalized), buffer, length);
}

void JTextEdit::plainToEditText(float plain, char* buffer, int32 length)
{
    if (editTextConverter_) {
        // The converter isn't told the buffer size, so it must stay within kTextBufferSize. The
        // terminator set afterwards limits the result to kMaxTextLength characters.
        char text[kTextBufferSize] = {};
        editTextConverter_(plain, text);
        text[kMaxTextLength] = '\0';
        copyGetterText(buffer, length, text);
        return;
    }
    valueToText(plain, buffer, length);
}

JRect JTextEdit::textArea()
{
    // An all-zero rectangle means the text uses the whole draw area. Otherwise it's relative to
    // the control: a text rect at {4, 2} in a control at {10, 20} starts at {14, 22}.
    if (textRect_.isZero()) return getDrawRect();
    const JRect b = getBounds();
    return textRect_.moved(b.left, b.top);
}

void JDrawTextEdit::drawActive(JCanvas* canvas, uint32 time)
{
    // The background goes first because the text is drawn over it.
    back_.drawActive(canvas, time, getDrawRect());
    textLook_.drawActive(canvas, time, textArea(), text());
}

void JDrawTextEdit::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    textLook_.drawInactive(canvas, time, textArea(), text());
}

void JFontTextEdit::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
    font_.drawActive(canvas, time, textArea(), text());
}

void JFontTextEdit::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    font_.drawInactive(canvas, time, textArea(), text());
}

void JAsciiFontTextEdit::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
    font_.drawActive(canvas, time, textArea(), text());
}

void JAsciiFontTextEdit::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    font_.drawInactive(canvas, time, textArea(), text());
}

// --- Meters ---------------------------------------------------------------------------------------

JVuMeter::JVuMeter(JGuiEditor* editor, const JRect& bounds, int32 tag) : JControl(editor, bounds, tag)
{
    // Meters only display a value, so they are taken out of mouse handling from the start.
    setMouseEnabled(false);
}

void JAnimVuMeter::drawActive(JCanvas* canvas, uint32 time)
{
    back_.drawActive(canvas, time, getDrawRect());
    // The frame is picked from the active frame count here and from the inactive one below, so the
    // two sets may differ in length.
    anim_.drawActive(canvas, time, getDrawRect(), truncatedFrame(getValue(), anim_.activeFrameCount()));
}

void JAnimVuMeter::drawInactive(JCanvas* canvas, uint32 time)
{
    back_.drawInactive(canvas, time, getDrawRect());
    anim_.drawInactive(canvas, time, getDrawRect(), truncatedFrame(getValue(), anim_.inactiveFrameCount()));
}

}  // namespace JFRAMEWORK_NAMESPACE
