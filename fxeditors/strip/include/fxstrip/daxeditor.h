// The Qt widget that hosts an effect editor of the framework's effect-editor build inside the mixer
// editor's effect window: DaxEditor turns Qt's paint, mouse, key, wheel, focus and timer events into
// framework calls, draws the framework's canvas, and carries values between the framework's
// parameters and the unit's parameter memory. The channel-strip and reverb widgets derive from it.
//
// Threads: the memory and meter observers (MemObserver, MeterObserver) are called on the
// parameter memory service's threads. They touch neither the framework's storage nor its VU buffer:
// each copies what arrived (address, channel and value, or the meter words) into a posted event of
// type 1000, and the GUI thread applies it before it draws. Everything else runs on the GUI thread.
#pragma once

#include <QWidget>

#include <memory>
#include <mutex>

#include "fxstrip/t4r_canvas.h"
#include "fxstrip/t4r_wrapper.h"
#include "parmbank/izuparmbank.h"
#include "qtwin/guitime.h"
#include "quellmark/statechunk.h"

class DaxEditor;

namespace fxstrip {

using jframework_fx::uint16;

// The widget's custom event: a redraw request, carrying what the observers received.
inline constexpr int kDaxEventType = 1000;
// The idle timer's period.
inline constexpr int kIdleIntervalMs = 30;
// The widget's size before the canvas gives it one.
inline constexpr int kInitialWidth = 346;
inline constexpr int kInitialHeight = 184;

// Framework input codes of Qt's: buttons 1 left, 2 middle, 4 right; modifiers 1 shift, 2 control,
// 4 alt, 8 meta (Qt's modifier bits shifted right by 25); the key table (anything else 0).
int32 frameworkButtons(Qt::MouseButtons buttons);
int32 frameworkModifiers(Qt::KeyboardModifiers modifiers);
int32 translateQtKey(int key);
// A wheel event's steps: angle / 120 truncated, negated for a horizontal wheel.
int32 wheelSteps(const QPoint& angleDelta);

}  // namespace fxstrip

// The client-side memory observer of an editor widget: not counted (the widget owns it); each
// change goes to the bound widget as a posted event. E_FAIL once no widget is bound.
class MemObserver : public IMemObserver {
public:
    explicit MemObserver(DaxEditor* widget) : widget_(widget) {}
    virtual ~MemObserver() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 0; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
    HRESULT STDMETHODCALLTYPE OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t* text) override;

    // Returns once no call is between its check and its post: the widget may go then.
    void unbind();

protected:
    std::mutex mutex_;
    DaxEditor* widget_;
};

// The channel-strip widget's meter observer: the same answers; the meter words go to the widget.
class MeterObserver : public IMeterObserver {
public:
    explicit MeterObserver(DaxEditor* widget) : widget_(widget) {}
    virtual ~MeterObserver() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 0; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
    HRESULT STDMETHODCALLTYPE OnMeter(const INT32* values, INT32 count) override;

    // Asks memory for IModelService; on success *out holds it (one reference). Answers the query's
    // result.
    HRESULT getModelService(IZuParmBank* memory, IModelService** out);
    void unbind();

protected:
    std::mutex mutex_;
    DaxEditor* widget_;
};

class DaxEditor : public QWidget, public fxstrip::JT4RHostWidget {
    Q_OBJECT
public:
    using int32 = jframework_fx::int32;
    using uint16 = jframework_fx::uint16;

    explicit DaxEditor(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~DaxEditor() override;

    // The window title: the translation of "dax_editor" in the context "DaxEditor".
    virtual void languageChange();
    // The surface of that size; the widget takes the size, the 30 ms timer starts, click focus.
    virtual void openCanvas(int width, int height);
    virtual void closeCanvas();
    // The memory for the storage and a new state component {memory, storage, channel}.
    virtual void setParmBank(IZuParmBank* memory);
    // The strip channel (the previous one is kept); the storage and the state component follow.
    virtual void setChannel(int channel);
    virtual void setStereoMode(int stereo);
    // SetValue (address, channel, value, element 0, flags 0, send), then onMemoryChanged; nothing
    // without a memory or for address -1.
    void setDeviceValue(int32 address, int32 value) override;
    // On the GUI thread: the value of a mapped address goes to the effect (setHostParameter with
    // its normalised value) and to the editor's controls (updateParameter), any other to
    // onOtherAddressChanged; then a redraw is requested.
    virtual void onMemoryChanged(uint16 address, int32 value);
    virtual void onOtherAddressChanged(uint16 address, int32 value);
    // On the GUI thread, with the words the meter observer copied.
    virtual void onMeter(const int32* words, int32 count);
    virtual void updateHover(bool inside);
    static float meterToNormalized(int32 word);
    // Posts an event of type 1000 to the widget.
    virtual void requestRedraw();

    // What the observers call on the service's threads: a copy of the change, or of the words,
    // posted to the widget.
    void postMemoryChange(uint16 address, uint16 channel, int32 value);
    void postMeter(const int32* words, int32 count);

    QWidget* hostWidget() override { return this; }

    fxstrip::JT4RWrapper& wrapper() { return wrapper_; }
    IZuParmBank* parmBank() const { return memory_; }
    Quellmark::Vst::MyVst::Component* stateComponent() const { return component_; }
    MemObserver* memoryObserver() const { return memObserver_.get(); }
    int channel() const { return channel_; }
    int previousChannel() const { return previousChannel_; }
    int hoveredAddress() const { return hoveredAddress_; }
    bool isInside() const { return inside_; }
    fxstrip::JT4ROnscreenCanvasImp* canvas() const { return canvas_.get(); }
    // What the canvas shows now (empty before openCanvas).
    QImage canvasImage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void customEvent(QEvent* event) override;

    // The framework editor (null before the wrapper has one).
    jframework_fx::JGuiEditor* frameworkEditor() const { return wrapper_.getEditor(); }
    // Asks the editor whether it needs drawing and updates the widget if so.
    void updateIfNeeded();
    // The device address of a pane's parameter, -1 for none.
    int32 addressOfPane(jframework_fx::JPane* pane);
    void resetKeyTarget();
    // A key press (down) or release, the framework's key code from the table.
    void keyEvent(QKeyEvent* event, bool down);
    uint32_t now() const { return static_cast<uint32_t>(clock_.elapsed()); }
    // The key deadline: now + half the cursor flash time + 1.
    void armKeyDeadline();
    bool keyDeadlinePassed() const;
    // Unbinds the observers; the derived widgets call it first in their destructor.
    void unbindObservers();
    // The framework editor into the wrapper, opened, and the canvas of its size.
    void openFrameworkEditor(jframework_fx::JGuiEditor* editor);
    // A channel change's work for one address: the memory observer registered on the present
    // channel, the parameter's definition read from the unit, the editor told (notification 12),
    // and the present value delivered through the observer as if the unit had sent it.
    void observeAndRead(uint16 address);
    void unobserve(uint16 address, uint16 channel);

    fxstrip::JT4RWrapper wrapper_;
    std::unique_ptr<fxstrip::JT4ROnscreenCanvasImp> canvas_;
    IZuParmBank* memory_ = nullptr;
    std::unique_ptr<MemObserver> memObserver_;
    Quellmark::Vst::MyVst::Component* component_ = nullptr;
    int channel_ = 0;
    int previousChannel_ = 0;
    bool inside_ = false;
    qtwin::GuiElapsedTimer clock_;
    jframework_fx::JPoint mousePosition_{0, 0};
    int32 buttons_ = 0;
    int32 modifiers_ = 0;
    uint32_t time_ = 0;
    int hoveredAddress_ = -1;
    int keyTarget_ = -1;
    int64_t keyDeadline_ = 0;
    int timerId_ = 0;
};
