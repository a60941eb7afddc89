/*
 * Hosts the strip effect's framework panel inside a Qt editor and connects it to the unit's
 * memory. The constructor builds effect, storage, KADE_Manager, vu buffer and panel in that order;
 * afterwards setParmBank fetches the meter service, and setChannel registers for meters and for
 * the strip's addresses. Meter blocks are scaled by onMeter into the effect's vu buffer, while a
 * change at the morph name's address refreshes the panel's selection. An early return in the
 * constructor leaves members null, so the later methods test storage_, meterObserver_ and the
 * panel before using them.
 */
#include "fxstrip/daxvoxcelleditor.h"

#include <QApplication>

#include <vector>

#include "jframework/gui_editor.h"
#include "jframework/model_effect.h"
#include "jframework/model_vubuffer.h"
#include "jstrip/strip_pictures.h"
#include "jstrip/strip_table.h"

namespace fxstrip {

namespace {

namespace jf = jframework_fx;

// The strip's map without the plug-ins' own bypass (228), which the unit's memory does not hold.
const jf::JAddressMapEntry* stripAddressMap()
{
    // Built once, on the first call; being static, the vector keeps the returned pointer valid for
    // later callers.
    static const std::vector<jf::JAddressMapEntry> map = [] {
        std::vector<jf::JAddressMapEntry> m;
        for (const jf::JAddressMapEntry* e = jstrip_fx::kStripAddressMap; e->index != jf::kAddressMapEnd; ++e)
            if (e->address != jf::kBypassAddress) m.push_back(*e);
        // The loop stops at the end marker without copying it, so it is added again here; a reader
        // walking the map would otherwise run past the vector.
        m.push_back({jf::kAddressMapEnd, jf::kUnmappedAddress});
        return m;
    }();
    return map.data();
}

}  // namespace

}  // namespace fxstrip

using fxstrip::kFirstStripAddress;
using fxstrip::kLastStripAddress;
using fxstrip::kMorphNameAddress;
namespace jf = jframework_fx;

DaxVoxcellEditor::DaxVoxcellEditor(QWidget* parent) : DaxEditor(parent)
{
    jstrip_fx::JNqrPluginFactory factory(false);
    jf::JEffect* effect = factory.createEffect(&wrapper_);
    if (!effect) return;
    wrapper_.setEffect(effect);
    storage_ = static_cast<jstrip_fx::JDAX_VoxcellStorage*>(factory.createParameterStorage(effect));
    if (!storage_) return;
    kade_ = std::make_unique<jstrip_fx::KADE_Manager>(storage_);
    kade_->load();
    storage_->addAddressMap(fxstrip::stripAddressMap());
    storage_->setImageList(jstrip_fx::kStripImageList);
    wrapper_.setStorage(storage_);
    effect->createVuBuffer(fxstrip::kStripMeterValues);
    effect->createMidiEvent();
    effect->attachPluginCore(factory.createPluginCore(effect));
    auto* editor = static_cast<jstrip_fx::JDAX_VoxcellEditor*>(factory.createEditor(&wrapper_));
    if (!editor) return;
    editor->setKadeManager(kade_.get());
    openFrameworkEditor(editor);
    // Made last, so an early return above leaves it null and setParmBank then asks for no meter
    // service.
    meterObserver_ = std::make_unique<MeterObserver>(this);
}

DaxVoxcellEditor::~DaxVoxcellEditor()
{
    unbindObservers();
    if (meterObserver_) meterObserver_->unbind();
    closeCanvas();
    unadviseStrip(static_cast<uint16_t>(channel_));
    if (modelService_) {
        // The service is asked to drop the observer while the reference is still held; the
        // observer itself is freed only after both steps.
        if (meterObserver_) (void)modelService_->UnadviseMeter(meterObserver_.get());  // a service that lost it answers a failure
        modelService_->Release();
        modelService_ = nullptr;
    }
    meterObserver_.reset();
    // The panel goes before its KADE_Manager.
    wrapper_.setEditor(nullptr);
    kade_.reset();
}

void DaxVoxcellEditor::unadviseStrip(uint16_t channel)
{
    // Both ends are included. kLastStripAddress has to stay below 65535, since ++a would otherwise
    // wrap to 0 and the loop would never end.
    for (uint16_t a = kFirstStripAddress; a <= kLastStripAddress; ++a) unobserve(a, channel);
    unobserve(kMorphNameAddress, channel);
}

jstrip_fx::JDAX_VoxcellEditor* DaxVoxcellEditor::panel() const
{
    // Null when no editor is set or it is of another type, so callers must check.
    return dynamic_cast<jstrip_fx::JDAX_VoxcellEditor*>(wrapper_.getEditor());
}

void DaxVoxcellEditor::setParmBank(IZuParmBank* memory)
{
    DaxEditor::setParmBank(memory);
    // The old service is let go before a new one is fetched, so modelService_ holds one reference
    // at most; with a null memory it stays null.
    if (modelService_) {
        if (meterObserver_) (void)modelService_->UnadviseMeter(meterObserver_.get());  // the old memory's service
        modelService_->Release();
        modelService_ = nullptr;
    }
    if (memory && meterObserver_) (void)meterObserver_->getModelService(memory, &modelService_);  // without one no meters arrive
}

void DaxVoxcellEditor::setChannel(int channel)
{
    DaxEditor::setChannel(channel);
    if (modelService_ && meterObserver_) {
        // One registration however often the channel changes.
        (void)modelService_->UnadviseMeter(meterObserver_.get());
        (void)modelService_->AdviseMeter(meterObserver_.get());  // without it the meters stay still
    }
    if (!memory_ || !storage_ || !memObserver_) return;
    // Unregistering uses previousChannel_ and the loop below registers for channel_, so both must
    // be up to date once the base call returns.
    unadviseStrip(static_cast<uint16_t>(previousChannel_));
    for (uint16_t a = kFirstStripAddress; a <= kLastStripAddress; ++a) observeAndRead(a);
    (void)memory_->Advise(kMorphNameAddress, static_cast<uint16_t>(channel_), memObserver_.get());  // without it the name stays
    // Called directly so the selection is refreshed at once rather than at the next change; the
    // value argument is ignored.
    onOtherAddressChanged(kMorphNameAddress, 0);
}

void DaxVoxcellEditor::setStereoMode(int stereo)
{
    stereo_ = stereo;
    if (storage_) storage_->setStereo(stereo != 0);
    if (jstrip_fx::JDAX_VoxcellEditor* p = panel()) {
        p->setupMeters();
        p->setDirty(true);
    }
    updateIfNeeded();
}

void DaxVoxcellEditor::onOtherAddressChanged(uint16 address, int32)
{
    if (address != kMorphNameAddress) return;
    jf::JGuiEditor* editor = nullptr;
    if (!wrapper_.queryEditor(jf::kQueryEditor, &editor) || !editor) return;
    if (auto* p = dynamic_cast<jstrip_fx::JDAX_VoxcellEditor*>(editor)) {
        p->refreshKadeSelection();
        p->setDirty(true);
    }
}

float DaxVoxcellEditor::levelMeterToNormalized(int32 word)
{
    // Full scale is 8191: a word of 4096 gives about 0.5, and larger words are held at 1.0.
    return word > 8191 ? 1.0f : static_cast<float>(word) / 8191.0f;
}

float DaxVoxcellEditor::gainReductionToNormalized(int32 word)
{
    // Only the low 13 bits count, which keeps the result within 0 to 1 without a clamp: 0x3000 is
    // masked to 0x1000 and gives about 0.5.
    return static_cast<float>(word & 0x1FFF) / 8191.0f;
}

void DaxVoxcellEditor::onMeter(const int32* words, int32 count)
{
    jf::JEffect* effect = wrapper_.getEffect();
    jf::JVuBuffer* buffer = effect ? effect->getVuBuffer() : nullptr;
    if (buffer && words) {
        const int32 c = channel_;
        // In stereo the levels start at the even channel of the pair: channel 5 gives pair 4, so
        // the words at kLevelWord + 8 and + 10 are read, while gain reduction stays with channel 5
        // at kGainReductionWord + 10.
        const int32 pair = stereo_ ? (c & ~1) : c;
        // Indexes outside the delivered block read as 0, so a short block never causes a read past
        // its end.
        const auto word = [&](int32 i) { return i >= 0 && i < count ? words[i] : 0; };
        buffer->setLevel(0, gainReductionToNormalized(word(fxstrip::kGainReductionWord + 2 * c)), 0);
        buffer->setLevel(1, levelMeterToNormalized(word(fxstrip::kLevelWord + 2 * pair)), 0);
        buffer->setLevel(2, stereo_ ? levelMeterToNormalized(word(fxstrip::kLevelWord + 2 + 2 * pair)) : 0.0f, 0);
        buffer->consumeDue();
    }
    DaxEditor::onMeter(words, count);
}

void DaxVoxcellEditor::focusInEvent(QFocusEvent* e)
{
    if (jf::JGuiEditor* editor = frameworkEditor()) editor->releaseFocusEx();  // the framework's gain of the focus
    updateIfNeeded();
    QWidget::focusInEvent(e);
}

void DaxVoxcellEditor::focusOutEvent(QFocusEvent* e)
{
    // The focus going to a child (a value's inline field) is no loss: the field's edit goes on.
    QWidget* next = QApplication::focusWidget();
    // A null next widget counts as a loss. The comparison with this is needed because isAncestorOf
    // also answers true for the widget itself.
    const bool toChild = next && next != this && isAncestorOf(next);
    if (jf::JGuiEditor* editor = frameworkEditor(); editor && !toChild) editor->releaseFocus();  // its loss
    updateIfNeeded();
    QWidget::focusOutEvent(e);
}
