/*
 * Builds a strip panel from its factory and drives it by direct calls. Input methods wrap a point
 * in an event for the editor, and painting keeps its result in one image that the widget shows. An
 * edit arrives from the wrapper in setDeviceValue(), which records it and writes it to the memory.
 * Changes the memory reports wait in a queue under a mutex until deliver() passes them to the
 * effect and the editor. Until open() succeeds, input answers false and paint() gives a null
 * image.
 */
#include "fxstrip/testing/strip_panel.h"

#include "jframework/gui_canvas.h"
#include "jstrip/strip_pictures.h"
#include "jstrip/strip_table.h"

namespace fxstrip::testing {

using namespace jframework_fx;
using jstrip_fx::JDAX_VoxcellEditor;
using jstrip_fx::JDAX_VoxcellStorage;
using jstrip_fx::StripCompCore;

StripPanel::StripPanel(IZuParmBank* memory, uint16 channel, bool stereo)
    : memory_(memory), channel_(channel), stereo_(stereo), wrapper_(std::make_unique<JT4RWrapper>(this)), factory_(stereo)
{
    clock_.start();
    resize(jstrip_fx::kPanelWidth, jstrip_fx::kPanelHeight);
    JEffect* effect = factory_.createEffect(wrapper_.get());
    // From here the wrapper owns the effect; the storage and the core below are made for that same
    // effect.
    wrapper_->setEffect(effect);
    storage_ = static_cast<JDAX_VoxcellStorage*>(factory_.createParameterStorage(effect));
    core_ = static_cast<StripCompCore*>(factory_.createPluginCore(effect));
    effect->attachPluginCore(core_);
    effect->createVuBuffer(stereo ? jstrip_fx::kStereoMeterCount : jstrip_fx::kMonoMeterCount);
    wrapper_->setStorage(storage_);
    // What the host widget gives the storage: the map, the pictures, the mode, the unit's memory
    // on the strip's channel with the mapped parameters read from it, and its own observer.
    storage_->addAddressMap(jstrip_fx::kStripAddressMap);
    storage_->setImageList(jstrip_fx::kStripImageList);
    storage_->setStereo(stereo);
    storage_->addMemoryObserver(this);
    if (memory_) {
        // The channel is set before the memory, so the reads below concern this strip's channel.
        storage_->setChannel(channel_);
        storage_->setDeviceMemory(memory_);
        // The mapped parameters are read first; the loop after it then copies the storage's values
        // into the effect, which would otherwise start from the values before the read.
        for (const JAddressMapEntry& e : storage_->getAddressMap()) (void)storage_->readParameterInfo(e.address);
        for (int32 i = 0; i < storage_->getParameterCount(); ++i) effect->setParameterValue(i, storage_->getValue(i));
    }
    kade_ = std::make_unique<jstrip_fx::KADE_Manager>(storage_);
    kade_->load();
}

StripPanel::~StripPanel()
{
    // The editor closes first, while the manager, the storage and the effect it was given still
    // exist. The observer is then removed before the storage lets go of the memory.
    wrapper_->setEditor(nullptr);
    editor_ = nullptr;
    if (storage_) {
        storage_->removeMemoryObserver(this);
        storage_->setDeviceMemory(nullptr);
    }
    kade_.reset();
    // The wrapper closes and deletes the effect, which deletes the storage and the core.
    wrapper_.reset();
}

bool StripPanel::open()
{
    if (editor_) return true;
    auto* editor = static_cast<JDAX_VoxcellEditor*>(factory_.createEditor(wrapper_.get()));
    if (!editor) return false;
    editor->setKadeManager(kade_.get());
    wrapper_->setEditor(editor);
    editor->open({0, 0});
    // Success is read from isOpen(). On failure the wrapper closes and deletes the editor and
    // editor_ stays null, so open() can be tried again.
    if (!editor->isOpen()) {
        wrapper_->setEditor(nullptr);
        return false;
    }
    editor_ = editor;
    // An empty surface makes the next paintDirty() paint in full.
    surface_ = QImage();
    return true;
}

void StripPanel::setStereoMode(bool stereo)
{
    stereo_ = stereo;
    storage_->setStereo(stereo);
    if (editor_) editor_->setupMeters();
}

QImage StripPanel::paint()
{
    if (!editor_) return {};
    QImage image;
    {
        JT4ROnscreenCanvasImp imp({0, 0, jstrip_fx::kPanelWidth, jstrip_fx::kPanelHeight});
        JOnscreenCanvas canvas(&imp);
        editor_->redraw(&canvas, static_cast<uint32>(clock_.elapsed()));
        // Fetched inside the block, since the canvas and its surface end with it.
        image = imp.image();
    }
    surface_ = image.convertToFormat(QImage::Format_ARGB32);
    editor_->setDirty(false);
    return surface_;
}

bool StripPanel::paintDirty()
{
    if (!editor_) return false;
    // With no kept picture to draw over, the first call paints everything.
    if (surface_.isNull()) {
        (void)paint();
        return true;
    }
    if (!editor_->needsRedraw()) return false;
    JT4ROnscreenCanvasImp imp({0, 0, jstrip_fx::kPanelWidth, jstrip_fx::kPanelHeight});
    {
        // The new surface starts from the kept picture, so whatever drawAll() leaves out still
        // shows. The block ends this painter before the canvas draws, as Qt allows only one active
        // painter on a pixmap.
        QPainter start(const_cast<QPixmap*>(&imp.pixmap()));
        start.drawImage(0, 0, surface_);
    }
    JOnscreenCanvas canvas(&imp);
    editor_->drawAll(&canvas, static_cast<uint32>(clock_.elapsed()), {0, 0, jstrip_fx::kPanelWidth, jstrip_fx::kPanelHeight});
    surface_ = imp.image().convertToFormat(QImage::Format_ARGB32);
    editor_->setDirty(false);
    return true;
}

bool StripPanel::input(const std::function<bool(JEvent*, uint32)>& f, const JPoint& point, int32 buttons, int32 modifiers)
{
    if (!editor_) return false;
    // The event lives on the stack for this one call, so the editor must not keep it. Its time
    // comes from the same clock that paint() uses.
    JT4REventImp imp(this, &clock_, point, buttons, modifiers);
    JEvent event(&imp);
    return f(&event, imp.getTime());
}

bool StripPanel::press(const JPoint& point, int32 buttons, int32 modifiers)
{
    return input([&](JEvent* e, uint32 t) { return editor_->onMouseDown(e, point, buttons, modifiers, t); }, point, buttons, modifiers);
}

bool StripPanel::drag(const JPoint& point, int32 buttons)
{
    return input([&](JEvent* e, uint32 t) { return editor_->onMouseMove(e, point, buttons, 0, t); }, point, buttons, 0);
}

bool StripPanel::release(const JPoint& point)
{
    return input([&](JEvent* e, uint32 t) { return editor_->onMouseUp(e, point, 0, 0, t); }, point, 0, 0);
}

bool StripPanel::click(const JPoint& point, int32 buttons, int32 modifiers)
{
    const bool pressed = press(point, buttons, modifiers);
    (void)release(point);  // the release's answer says nothing about the click
    return pressed;
}

bool StripPanel::doubleClick(const JPoint& point)
{
    // The framework tells the second press of a pair by its time (the clock has not moved).
    (void)click(point);
    // The answer is that of the second press.
    return click(point);
}

bool StripPanel::wheel(const JPoint& point, int32 delta)
{
    return input([&](JEvent* e, uint32) { return editor_->onMouseWheel(e, point, delta, 0); }, point, 0, 0);
}

bool StripPanel::key(int32 code)
{
    // A key has no place of its own, but the event needs a point.
    const JPoint none{0, 0};
    const bool down = input([&](JEvent* e, uint32 t) { return editor_->onKeyDown(e, 0, 0, code, t); }, none, 0, 0);
    (void)input([&](JEvent* e, uint32 t) { return editor_->onKeyUp(e, 0, 0, code, t); }, none, 0, 0);  // the key's end only
    return down;
}

void StripPanel::hover(const JPoint& point)
{
    (void)input(
        [&](JEvent* e, uint32 t) {
            editor_->onIdle(e, point, 0, 0, t);
            // The idle call's answer is not used; true only fits the signature input() expects.
            return true;
        },
        point, 0, 0);
}

void StripPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Shows the last kept picture without asking the editor, so changes appear only after paint()
    // or paintDirty(). A null image draws nothing.
    painter.drawImage(0, 0, surface_);
}

QLineEdit* StripPanel::inlineField() const
{
    // open() of the text field makes the line edit a child of the event's widget, and input()
    // names this panel as that widget.
    return findChild<QLineEdit*>();
}

void StripPanel::setDeviceValue(int32 address, int32 value)
{
    // Recorded before the memory is checked, so edits are listed even when there is no memory.
    writes.emplace_back(address, value);
    if (!memory_) return;
    // The returned object is held until the function ends and so spans the write. mutex_ is not
    // locked here, which lets OnValueChanged() run during SetValue().
    std::shared_ptr<void> ticking = whileWriting ? whileWriting() : nullptr;
    (void)memory_->SetValue(static_cast<UINT16>(address), storage_->getChannel(), value, 0, 0, true);  // a refused write shows as no change
}

HRESULT StripPanel::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMemObserver)) {
        *out = static_cast<IMemObserver*>(this);
        // No reference is taken: AddRef() and Release() answer fixed numbers, and whoever created
        // the panel decides how long it lives.
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT StripPanel::OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t*)
{
    std::lock_guard lock(mutex_);
    // Changes on other channels are dropped. This may run off the GUI thread, so it only queues
    // and leaves the effect and the editor to deliver().
    if (channel == channel_) pending_.emplace_back(paramId, value);
    return S_OK;
}

int StripPanel::deliver()
{
    std::vector<std::pair<int32, int32>> values;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the queue and frees the mutex before the effect and the editor run, so
        // a change reported meanwhile waits for the next call instead of blocking.
        values.swap(pending_);
    }
    int delivered = 0;
    for (const auto& [address, value] : values) {
        const int32 index = storage_->getIndexOfAddress(address);
        // An address without a parameter is skipped and not counted.
        if (index < 0) continue;
        const float normalized = storage_->toNormalized(index, static_cast<float>(value));
        // Changes apply in order of arrival, so the last one for an address wins; two changes to
        // one parameter still count as 2.
        wrapper_->getEffect()->setParameterValue(index, normalized);
        if (editor_) editor_->updateParameter(index, normalized);
        ++delivered;
    }
    return delivered;
}

}  // namespace fxstrip::testing
