// The base of every drawn control (AbstractController), the widget that owns, paints and feeds a
// list of them (AbstractControllerWidget), the window-drag filter (MoveFrameFilter) and, in the
// bound build (TOOLKIT_BOUND, the plug-ins' library), the binding of a control to one address of
// the unit's parameter memory through IZuParmBank.
//
// A bound control reads its value once the binding's posted read is delivered (after every change
// posted before it), writes each change through the service and hears every later change of its
// address (its own writes included) as a ParamChangeEvent posted to it and handled on the GUI
// thread. The observer only posts: it runs on the writing thread with the service's lock held,
// and calls the control's non-virtual parameterChanged, which a control in the middle of its
// destruction (its derived part gone, its registration not yet) can still take.
#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <atomic>

#if TOOLKIT_BOUND
#include "parmbank/izuparmbank.h"
#endif

class QPainter;
class QMouseEvent;
class QKeyEvent;
class QWheelEvent;
class IZuMainWindow;

namespace toolkit {

// A parameter's new value and its display text, posted to the control (type 1005).
class ParamChangeEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 5);
    ParamChangeEvent(qint32 value, const QString& text) : QEvent(kType), value_(value), text_(text) {}
    qint32 value() const { return value_; }
    const QString& text() const { return text_; }

private:
    qint32 value_;
    QString text_;
};

class AbstractController;

#if TOOLKIT_BOUND
// The control's IMemObserver. Owned by the control: AddRef and Release count nothing.
class MemObserver final : public IMemObserver {
public:
    explicit MemObserver(AbstractController* control) : control_(control) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        if (out) *out = nullptr;
        return E_FAIL;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 0; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
    HRESULT STDMETHODCALLTYPE OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t* text) override;
    void detach() { control_ = nullptr; }

private:
    std::atomic<AbstractController*> control_;
};
#endif

class AbstractController : public QObject {
    Q_OBJECT
public:
    explicit AbstractController(QWidget* owner);
    ~AbstractController() override;

    // Drawing and input hooks; the base draws nothing and claims nothing.
    virtual void paint(QPainter* painter);
    virtual bool mousePressEvent(QMouseEvent* event);
    virtual bool mouseMoveEvent(QMouseEvent* event);
    virtual bool mouseReleaseEvent(QMouseEvent* event);
    virtual bool mouseDoubleClickEvent(QMouseEvent* event);
    virtual bool keyPressEvent(QKeyEvent* event);
    virtual bool keyReleaseEvent(QKeyEvent* event);
    virtual bool wheelEvent(QWheelEvent* event);
    // A changed value, on the GUI thread.
    virtual void paramChangeEvent(ParamChangeEvent* event);
    // From the observer, on the writing thread: posts the change to the control. Not virtual: the
    // service's thread may call it while a derived control's destructor runs (the registration
    // goes only in ~AbstractController), when the object's dynamic type is being rewritten.
    void parameterChanged(qint32 value, const char16_t* text);
    virtual void meterChanged(const int* values, int count);
    // Moves the rectangle to (x, y), repainting where it was and where it is.
    virtual void move(int x, int y);

#if TOOLKIT_BOUND
    // Binds the control to (paramId, channel) of bank (see the class comment); a null bank only
    // records the address.
    virtual void setParameter(quint16 paramId, quint16 channel, IZuParmBank* bank);
    IZuParmBank* bank() const
    {
        return bank_.load();
    }
#endif
    // The bound address.
    quint16 paramId() const
    {
        return paramId_;
    }
    quint16 channel() const
    {
        return channel_;
    }

    // Writes value to the bound address (sent to the unit); nothing without a bank.
    void writeValue(int value);
    // The bound parameter's range and default; false without a bank or when the service fails.
    bool getRange(int* min, int* max, bool* isSigned = nullptr);
    bool getDefaultValue(int* value, bool* isSigned = nullptr);

    // The rectangle while visible; while hidden an empty one at its top-left corner.
    QRect geometry() const;
    QRect rect() const
    {
        return rect_;
    }
    void setRect(const QRect& rect)
    {
        rect_ = rect;
    }
    int height() const
    {
        return visible_ ? rect_.height() : 0;
    }
    int width() const
    {
        return visible_ ? rect_.width() : 0;
    }
    bool isActive() const
    {
        return enabled_ && visible_;
    }
    bool isEnabled() const
    {
        return enabled_;
    }
    bool isVisible() const
    {
        return visible_;
    }
    // Callers repaint with update() after changing the flags.
    void setEnabled(bool enabled)
    {
        enabled_ = enabled;
    }
    void setVisible(bool visible)
    {
        visible_ = visible;
    }
    QString text() const
    {
        return text_;
    }
    void setText(const QString& text)
    {
        text_ = text;
    }
    QWidget* ownerWidget() const
    {
        return owner_;
    }
    bool hasKeyFocus() const
    {
        return keyFocus_;
    }
    void setKeyFocus(bool focus)
    {
        keyFocus_ = focus;
    }

    void update();
    void repaint();

protected:
    // The binding's read of its first value (bound build).
    bool event(QEvent* event) override;
    void customEvent(QEvent* event) override;

    QWidget* owner_;
    QRect rect_{0, 0, -1, -1};
    bool enabled_ = true;
    bool visible_ = true;
    quint16 paramId_ = 0;
    quint16 channel_ = 0;
#if TOOLKIT_BOUND
    std::atomic<IZuParmBank*> bank_{nullptr};
    MemObserver* observer_ = nullptr;
    quint32 binding_ = 0;  // counts the bindings; a posted read serves only the latest
#endif
    bool keyFocus_ = false;
    QString text_;
};

// The widget of a strip or view: owns a list of controls, paints the visible ones in list order
// and offers them input in list order (the first that claims an event ends the walk).
class AbstractControllerWidget : public QWidget {
    Q_OBJECT
public:
    explicit AbstractControllerWidget(QWidget* parent = nullptr);
    ~AbstractControllerWidget() override;

    void addController(AbstractController* control);
    void removeController(AbstractController* control);
    // Empties the list, destroying the controls when asked.
    void clearControllers(bool destroy = true);
    QList<AbstractController*> controllers() const;
    void setOwnsControllers(bool owns) { ownsControls_ = owns; }
    AbstractController* keyFocusController() const { return keyFocus_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QList<QPointer<AbstractController>> snapshot() const { return controls_; }
    void takeKeyFocus(AbstractController* control);

    QList<QPointer<AbstractController>> controls_;
    bool ownsControls_ = true;
    QPointer<AbstractController> keyFocus_;
    QPointer<AbstractController> tooltip_;
};

// Lets the user drag the editor window by pressing (left or right button) on the empty background
// of the AbstractControllerWidget it is installed on (its parent).
class MoveFrameFilter : public QObject {
    Q_OBJECT
public:
    MoveFrameFilter(QObject* parent, IZuMainWindow* mainWindow);
    bool isDragging() const { return dragging_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int lastX_ = 0;
    int lastY_ = 0;
    bool dragging_ = false;
    IZuMainWindow* mainWindow_;
};

}  // namespace toolkit
