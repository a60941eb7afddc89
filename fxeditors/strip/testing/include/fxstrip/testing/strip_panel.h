// The channel-strip panel of the effect editors in a plain QWidget, as the mixer's effect window
// hosts it: the strip's effect, core and storage from its factory on the T4R wrapper, the storage
// given the strip's address map, image list, stereo flag and a unit's parameter memory on one
// strip channel, a KADE_Manager of the host's own handed to the panel before it opens. Edits reach
// the unit through the host (device writes on the strip's channel); the unit's changes come back
// through the host's memory observer, which keeps them for the GUI thread (deliver()). Input goes
// in as T4R events of this widget, painting onto the T4R layer's onscreen surface. Everything runs
// on the GUI thread but the observer.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "fxstrip/t4r_canvas.h"
#include "fxstrip/t4r_input.h"
#include "fxstrip/t4r_wrapper.h"
#include "jstrip/kade.h"
#include "jstrip/strip_core.h"
#include "jstrip/strip_editor.h"
#include "jstrip/strip_plugin.h"
#include "parmbank/izuparmbank.h"
#include "qtwin/guitime.h"

namespace fxstrip::testing {

using jframework_fx::JPoint;
using jframework_fx::uint16;

class StripPanel : public QWidget, public JT4RHostWidget, public IMemObserver {
public:
    // memory may be null (the storage's own tables); it must outlive the panel.
    StripPanel(IZuParmBank* memory, uint16 channel, bool stereo);
    ~StripPanel() override;
    StripPanel(const StripPanel&) = delete;
    StripPanel& operator=(const StripPanel&) = delete;

    // Builds the panel (560 x 315); false when it does not open.
    bool open();
    // As the host does when the mixer sets the stereo mode while the panel is open.
    void setStereoMode(bool stereo);

    // A full repaint on a new surface of the panel's size (the editor's redraw), as an image.
    QImage paint();
    // What the editor's drawAll puts on the kept surface: only when the panel needs a redraw.
    // Answers whether it drew.
    bool paintDirty();
    const QImage& surface() const { return surface_; }

    // Input in widget coordinates; the framework's buttons (1 left, 2 middle, 4 right, 8 double)
    // and modifiers. Each answers the editor's answer.
    bool press(const JPoint& point, jframework_fx::int32 buttons = jframework_fx::kButtonLeft, jframework_fx::int32 modifiers = 0);
    bool drag(const JPoint& point, jframework_fx::int32 buttons = jframework_fx::kButtonLeft);
    bool release(const JPoint& point);
    bool click(const JPoint& point, jframework_fx::int32 buttons = jframework_fx::kButtonLeft, jframework_fx::int32 modifiers = 0);
    // Two clicks at one time of the GUI clock (a pane takes a press within 250 ms of its last one as
    // a double click: let the clock move on before a single click that must not be one).
    bool doubleClick(const JPoint& point);
    bool wheel(const JPoint& point, jframework_fx::int32 delta);
    bool key(jframework_fx::int32 key);
    // The pointer rests at point: the editor's idle handling (hover).
    void hover(const JPoint& point);

    // The unit's changes that arrived since the last call go to the effect and the editor; answers
    // how many.
    int deliver();

    jstrip_fx::JDAX_VoxcellEditor* editor() const { return editor_; }
    jstrip_fx::JDAX_VoxcellStorage* storage() const { return storage_; }
    jstrip_fx::StripCompCore* core() const { return core_; }
    jstrip_fx::KADE_Manager* kadeManager() const { return kade_.get(); }
    JT4RWrapper& wrapper() { return *wrapper_; }
    // The inline field of a value display (null until one opened).
    QLineEdit* inlineField() const;
    // The device writes the panel made: {address, value} on the strip's channel.
    std::vector<std::pair<jframework_fx::int32, jframework_fx::int32>> writes;
    // Runs around each device write (a bed's clock ticking while the memory sends); may be empty.
    std::function<std::shared_ptr<void>()> whileWriting;

    // JT4RHostWidget
    QWidget* hostWidget() override { return this; }
    void setDeviceValue(jframework_fx::int32 address, jframework_fx::int32 value) override;

    // IMemObserver (the service's threads)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t* text) override;

protected:
    // Shows the kept surface (the inline fields are child widgets over it).
    void paintEvent(QPaintEvent* event) override;

private:
    bool input(const std::function<bool(jframework_fx::JEvent*, jframework_fx::uint32)>& f, const JPoint& point,
               jframework_fx::int32 buttons, jframework_fx::int32 modifiers);

    IZuParmBank* memory_;
    uint16 channel_;
    bool stereo_;
    qtwin::GuiElapsedTimer clock_;
    std::unique_ptr<JT4RWrapper> wrapper_;
    jstrip_fx::JNqrPluginFactory factory_;
    jstrip_fx::JDAX_VoxcellStorage* storage_ = nullptr;
    jstrip_fx::StripCompCore* core_ = nullptr;
    jstrip_fx::JDAX_VoxcellEditor* editor_ = nullptr;
    std::unique_ptr<jstrip_fx::KADE_Manager> kade_;
    QImage surface_;
    std::mutex mutex_;
    std::vector<std::pair<jframework_fx::int32, jframework_fx::int32>> pending_;  // {address, value}
};

}  // namespace fxstrip::testing
