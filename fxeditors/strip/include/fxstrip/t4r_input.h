// The T4R layer's input side: the event state of one Qt input event (JT4REventImp), the inline
// text field over a text-edit control (JT4RTextEditImp, a frameless child QLineEdit of the host
// widget) and the matrix-menu item model (JT4RMatrixMenuImp, which shows no menu: the effect
// editors create none). Everything runs on the GUI thread.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "jframework/gui_seam.h"
#include "jframework/gui_textedit.h"
#include "qtwin/guitime.h"

namespace fxstrip {

using jframework_fx::int32;
using jframework_fx::JEvent;
using jframework_fx::JEventImp;
using jframework_fx::JMatrixMenuImp;
using jframework_fx::JPoint;
using jframework_fx::JTextEdit;
using jframework_fx::JTextEditImp;
using jframework_fx::uint32;

// The cursor kind that shows the pointing hand (any other kind: the arrow).
inline constexpr int32 kHandCursor = jframework_fx::kPointingHandCursor;
// The double-click time the layer reports, in milliseconds.
inline constexpr int32 kDoubleClickMs = 250;

// One Qt input event as the framework reads it: the widget's position, buttons and modifiers of
// that event (the framework's codes), the time on the widget's clock, and the widget's cursor.
class JT4REventImp : public JEventImp {
public:
    // The widget and the clock must outlive the event (it lives for one Qt event).
    JT4REventImp(QWidget* widget, const qtwin::GuiElapsedTimer* clock, const JPoint& position, int32 buttons, int32 modifiers);
    ~JT4REventImp() override;

    void getMousePosition(JPoint* out) override;
    int32 getMouseButtons() override;
    int32 getModifiers() override;
    // Milliseconds elapsed on the widget's clock (0 without one).
    uint32 getTime() override;
    int32 getDoubleClickTime() override;
    void setDefaultCursor() override;
    void setCursor(int32 kind) override;
    void showCursor() override;
    void hideCursor() override;
    // Moves the pointer to the widget point (screen coordinates), unless it is there already.
    void setMousePosition(const JPoint& point) override;
    void getCurrentMousePosition(JPoint* out) override;

    // The host widget: the text field's parent.
    QWidget* getWidget() const { return widget_; }

private:
    QPointer<QWidget> widget_;
    const qtwin::GuiElapsedTimer* clock_;
    JPoint position_;
    int32 buttons_;
    int32 modifiers_;
};

// The inline field of a text-edit control: created on the first open as a frameless child of the
// host widget, over the control's rect widened by 2 pixels on each side, at most 6 characters;
// afterwards only shown and hidden. Return and the end of editing hand the owner
// dispatchFocusLost(true), whose close takes a changed text over; Escape (the framework's key 6)
// drops it.
//
// Its Qt meta-object: the slots acceptEnterKey (method 0) and acceptFocusOut (method 1); a cast by
// name answers "JT4RTextEditImp" with the object and "JTextEditImp" with its framework interface
// (whole names only), anything else as QObject does.
class JT4RTextEditSlots : public QObject {
    Q_OBJECT
public slots:
    virtual void acceptEnterKey() = 0;
    virtual void acceptFocusOut() = 0;

protected:
    ~JT4RTextEditSlots() override = default;
};

class JT4RTextEditImp : public JT4RTextEditSlots, public JTextEditImp {
public:
    static constexpr int kMaxFieldLength = 6;
    static constexpr int kFieldFontPixels = 11;

    JT4RTextEditImp();
    ~JT4RTextEditImp() override;

    void setOwner(JTextEdit* owner) override;
    // At most 255 characters.
    void setText(const char* text) override;
    // At most `length` characters and a zero at buffer[length].
    void getText(char* buffer, int32 length) override;
    // The event's implementation must be a JT4REventImp with a widget; otherwise no field opens
    // (false).
    bool open(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // Hides an open field; a text the user changed is copied into the buffer (ASCII, at most 255
    // characters). Answers whether it was; `accept` is not consulted (the owner decides on the
    // answer).
    bool close(bool accept) override;
    bool isOpen() override;
    bool isModified() override;
    void clearModified() override;
    void drawActive(jframework_fx::JCanvas* canvas, uint32 time) override;
    void drawInactive(jframework_fx::JCanvas* canvas, uint32 time) override;
    bool onMouseDown(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseMove(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool onMouseUp(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    // Escape: the modified mark is cleared and the owner gets dispatchFocusLost(false).
    bool onKeyDown(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onKeyRepeat(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    bool onKeyUp(JEvent* event, int32 character, int32 modifiers, int32 key, uint32 time) override;
    void onMouseHover(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;

    // The field (null until the first open).
    QLineEdit* field() const { return field_; }
    const char* text() const { return text_; }

    void* qt_metacast(const char* name) override;
    void acceptEnterKey() override;
    void acceptFocusOut() override;

private:
    void finish();

    JTextEdit* owner_ = nullptr;
    QPointer<QLineEdit> field_;
    char text_[jframework_fx::kTextBufferSize] = {};
    bool closing_ = false;
};

// The item model of a matrix menu; popup shows nothing and picks nothing.
class JT4RMatrixMenuImp : public JMatrixMenuImp {
public:
    ~JT4RMatrixMenuImp() override;
    bool popup(JEvent* event, const JPoint& point, int32 buttons, int32 modifiers, uint32 time) override;
    bool finishPopup(bool accept) override;
};

}  // namespace fxstrip
