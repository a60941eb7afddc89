// The main mixer widget's coordination of its parts (mixer/zudevwidget.h): effect windows and the
// effect buttons, the output tab, the input sections and their widths, the unit's modes, and the
// channel-strip window following the unit's strip processor. The mode reactions of the sections
// are free functions that the render code runs on a panel built alone.
#include <QHBoxLayout>

#include "mixer/effectwindow.h"
#include "mixer/infosection.h"
#include "mixer/mutesolo.h"
#include "mixer/sections.h"
#include "mixer/selectors.h"
#include "mixer/strips.h"
#include "mixer/zudevwidget.h"
#include "parmbank/param_table.h"

namespace mixer {

// Reads the patch mode from the bank itself, so the bank must already hold the new mode when this
// runs. Each section pointer may be null, and a panel with only some sections updates just those
// it has.
void applyDioModeToSections(const MixerSections& s, IZuParmBank* bank)
{
    const int dio = readValue(bank, parmbank::SysDioPatchMode);
    if (s.mic) s.mic->updateMask();
    if (s.master) s.master->slotDigitalIOChanged();
    if (s.extFx) s.extFx->slotDigitalIOChanged();
    if (s.output) s.output->layoutTabs();
    if (!s.adat) return;
    // Mode 4 only masks the section. In the other modes the strips' visibility is brought up to
    // date before the mask comes off.
    if (dio == 4) {
        s.adat->setMasked(true);
    } else {
        s.adat->updateStripVisibility();
        s.adat->setMasked(false);
    }
}

// The casts skip strips that are not ADatVoxcell, since the section's list holds the base type and
// only that class takes the logo update.
void applyInputSelection(const MixerSections& s, int sel)
{
    if (s.adat) {
        s.adat->setSectionMask(sel);
        for (BaseStrip* strip : s.adat->strips())
            if (auto* adat = qobject_cast<ADatVoxcell*>(strip)) adat->updateLogo(sel);
    }
    if (s.master && s.master->dawStrip()) s.master->dawStrip()->updateVlrLogo(sel);
}

void applyStripPatchMode(const MixerSections& s, UINT32 mode, int inputSelection)
{
    if (s.mic)
        for (InputPairStrip* strip : s.mic->strips()) strip->slotFxSettingChanged(mode);
    if (s.adat)
        for (BaseStrip* strip : s.adat->strips())
            if (auto* adat = qobject_cast<ADatVoxcell*>(strip)) adat->slotFxSettingChanged(mode);
    // The selection is applied again once the strips have taken the new mode, which sets the
    // section mask and the logos anew; the mic mask follows last.
    applyInputSelection(s, inputSelection);
    if (s.mic) s.mic->updateMask();
}

void applyExtFxMode(const MixerSections& s, UINT32 mode)
{
    if (s.extFx) {
        for (ExtFxVoxcell* strip : s.extFx->strips()) strip->slotExtFxSettingChanged(mode);
        s.extFx->slotExtFxSettingChanged(mode);
    }
    if (s.master) s.master->slotExtFxSettingChanged(mode);
}

// Turns a strip index into the channel whose parameters the effect window shows. With cep nonzero,
// mode 1 sends strips 0 to 5 to 8 to 13 and the rest to 16; mode 3 sends strips 0 and 1 to 18 and
// the rest to 16. Mode 4 ignores cep and counts from 24.
int mapStripChannel(int s, int dio, int cep, int extFxMode)
{
    switch (dio) {
    case 1:
        return cep == 0 ? s : (s < 6 ? s + 8 : 16);
    case 2:
        return cep == 0 ? s : (s < 4 ? s + 8 : 16);
    case 3:
        return cep == 0 ? s : (s < 2 ? 18 : 16);
    case 4:
        // The integer division drops to the even channel of the pair: strip 3 gives 26 when
        // extFxMode is 1 or 3, and 27 otherwise.
        return extFxMode == 1 || extFxMode == 3 ? 24 + 2 * (s / 2) : 24 + s;
    default:
        return cep == 0 ? s : s + 8;
    }
}

// In mode 4, outputs 4 to 7 and everything from 10 up share channel 10, so output 5 gives 10 there
// and 5 in other modes. Outside mode 4, outputs from 10 up fall back to 0.
int mapOutputChannel(int output, int dio)
{
    if (dio == 4) return (output >= 4 && output <= 7) || output >= 10 ? 10 : output;
    return output >= 10 ? 0 : output;
}

}  // namespace mixer

mixer::MixerSections ZuDevWidget::sections() const
{
    // The values are matched by position, so their order must follow that of MixerSections.
    return {micSection_, adatSection_, masterSection_, extFxSection_, outputSelector_};
}

// One strip serves an even channel and the odd one after it, so the low bit is cleared before
// comparing: 5 finds the strip of channel 4. The value -1, used for no channel, becomes -2 and
// gives null as long as no strip carries that number.
BaseStrip* ZuDevWidget::findStrip(int channel) const
{
    for (BaseStrip* strip : strips_)
        if (strip->channel() == (channel & ~1)) return strip;
    return nullptr;
}

void ZuDevWidget::setStripEffectState(int channel, int state)
{
    if (BaseStrip* strip = findStrip(channel)) strip->setEffectState(channel, state);
}

// The range check comes first because a negative channel would turn into a large index in the cast
// to quint16.
bool ZuDevWidget::isPaired(int channel) const
{
    // The pair's link is kept on its even channel.
    return channel >= 0 && channel < 20 && mixer::readValue(bank_, parmbank::ChPairOnf, static_cast<quint16>(channel & ~1)) != 0;
}

// ---- effect windows -------------------------------------------------------------------------------

EffectWindow* ZuDevWidget::makeEffectWindow(int kind, int channel)
{
    const QRect mixer(window()->pos(), size());
    // The 64-bit unit id is passed as two halves, the low 32 bits first.
    return new EffectWindow(bank_, system_, kind, channel, static_cast<quint32>(unitId_ & 0xFFFFFFFFu), static_cast<quint32>(unitId_ >> 32),
                            mixer);
}

// Takes the member by reference and clears it before closing. With signals blocked, the window's
// closed() does not reach the slots, so the button state the caller has just set stays. A window
// already deleted reads as null and is left alone.
void ZuDevWidget::dropEffectWindow(QPointer<EffectWindow>& window)
{
    if (!window) return;
    EffectWindow* w = window.data();
    window = nullptr;
    w->blockSignals(true);
    w->close();  // deletes it
}

// State 2 asks for the window to open; any other value closes it and is passed on as the state the
// button is to show.
void ZuDevWidget::slotVLREffectStateChanged(int channel, int state)
{
    if (state == 2) openEffectWindow(channel, false);
    else closeEffectWindow(channel, state, false);
}

void ZuDevWidget::slotEffectStateChanged(int channel, int state, bool reverb)
{
    if (state == 2) openEffectWindow(channel, reverb);
    else closeEffectWindow(channel, state, reverb);
}

void ZuDevWidget::slotORBZEffectStateChanged(int channel, int state)
{
    if (state == 2) {
        openEffectWindow(channel, true);
        return;
    }
    // A close for a channel the reverb window no longer belongs to is ignored, so it cannot shut
    // the window of the current one.
    if (channel != reverbChannel_) return;
    setStripEffectState(reverbChannel_, state);
    reverbChannel_ = -1;
    dropEffectWindow(reverbWindow_);
}

void ZuDevWidget::slotMasterEffectStateChanged(int channel, int state)
{
    if (state == 2) {
        if (masterEffectWindow_) {
            setShownOnTop(masterEffectWindow_, true);
            return;
        }
        masterEffectWindow_ = makeEffectWindow(EffectWindow::kReverb, channel);
        connect(masterEffectWindow_, &EffectWindow::closed, this, &ZuDevWidget::slotMasterEffectStateChanged);
        return;
    }
    // The master's effect button is always addressed as channel 22 and set to 1, whatever channel
    // and closing state came in.
    setStripEffectState(22, 1);
    if (EffectWindow* w = masterEffectWindow_.data()) {
        masterEffectWindow_ = nullptr;
        w->close();  // signals not blocked: the window's own closed() comes back here with nothing open
    }
}

// There is one reverb window and one channel-strip window, each kept for reuse. Opening for
// another channel first sets the previous channel's button back to 1, which must happen before the
// stored channel is overwritten.
void ZuDevWidget::openEffectWindow(int channel, bool reverb)
{
    if (reverb) {
        setStripEffectState(reverbChannel_, 1);
        reverbChannel_ = channel;
        if (!reverbWindow_) {
            reverbWindow_ = makeEffectWindow(EffectWindow::kExternalReverb, channel);
            connect(reverbWindow_, &EffectWindow::closed, this, &ZuDevWidget::slotORBZEffectStateChanged);
        }
        setShownOnTop(reverbWindow_, true);
        return;
    }
    if (stripEffectChannel_ != -1) {
        setStripEffectState(stripEffectChannel_, 1);
        if (isPaired(stripEffectChannel_)) setStripEffectState(stripEffectChannel_ ^ 1, 1);
    }
    // Stored before setChannel() below, so that a changedCh signal for this same channel returns
    // at once in slotEffectChannelChanged().
    stripEffectChannel_ = channel;
    if (isPaired(channel)) setStripEffectState(channel ^ 1, 2);
    if (!stripEffectWindow_) {
        stripEffectWindow_ = makeEffectWindow(EffectWindow::kChannelStrip, channel);
        connect(stripEffectWindow_, &EffectWindow::closed, this, &ZuDevWidget::slotVLREffectStateChanged);
        connect(stripEffectWindow_, &EffectWindow::changedCh, this, &ZuDevWidget::slotEffectChannelChanged);
    }
    stripEffectWindow_->setChannel(channel);
    setShownOnTop(stripEffectWindow_, true);
}

void ZuDevWidget::closeEffectWindow(int channel, int state, bool reverb)
{
    if (reverb) {
        if (channel != reverbChannel_) return;
        setStripEffectState(channel, state);
        reverbChannel_ = -1;
        dropEffectWindow(reverbWindow_);
        return;
    }
    // A channel without a channel-strip processor shows no effect at all.
    const int shown = channel < 20 && mixer::readValue(bank_, parmbank::CompEqPatch, static_cast<quint16>(channel)) == 0 ? 0 : state;
    // A channel below 20 whose CompEqPatch is 0 gets state 0 here in place of the state passed in.
    setStripEffectState(channel, shown);
    const bool paired = isPaired(channel);
    if (paired) setStripEffectState(channel ^ 1, shown);
    // With a linked pair, closing either channel closes the window: a close for 5 also drops a
    // window opened on 4.
    if (stripEffectChannel_ != -1 && (channel == stripEffectChannel_ || (paired && (channel ^ 1) == stripEffectChannel_))) {
        stripEffectChannel_ = -1;
        dropEffectWindow(stripEffectWindow_);
    }
}

// Runs when the window itself moves to another channel. Unlike openEffectWindow(), it also sets
// the new channel's own button to 2, not just that of its linked partner.
void ZuDevWidget::slotEffectChannelChanged(int channel)
{
    if (channel == stripEffectChannel_) return;
    setStripEffectState(stripEffectChannel_, 1);
    if (isPaired(stripEffectChannel_)) setStripEffectState(stripEffectChannel_ ^ 1, 1);
    stripEffectChannel_ = channel;
    setStripEffectState(channel, 2);
    if (isPaired(channel)) setStripEffectState(channel ^ 1, 2);
}

// The channel is the first of the pair, so the window may stand on it or on the one after. Only
// the partner's button changes: linking 4 and 5 while the window shows 5 sets 4 to state 2, and
// unlinking sets it to 1.
void ZuDevWidget::slotPairModeChanged(int channel, bool paired)
{
    if (channel > 15 || stripEffectChannel_ == -1) return;
    if (stripEffectChannel_ != channel && stripEffectChannel_ != channel + 1) return;
    setStripEffectState(stripEffectChannel_ ^ 1, paired ? 2 : 1);
}

void ZuDevWidget::followStripChannel(int s)
{
    if (!stripEffectWindow_) return;
    int c = s;
    if (bank_) {
        const int dio = mixer::readValue(bank_, parmbank::SysDioPatchMode);
        const int cep = mixer::readValue(bank_, parmbank::SysCompEqPatchMode);
        c = mixer::mapStripChannel(s, dio, cep, mixer::readValue(bank_, parmbank::SysExtFxMode));
        // Outside mode 4, a target channel with no processor patched leaves the window on the
        // channel it already shows.
        if (dio != 4 && mixer::readValue(bank_, parmbank::CompEqPatch, static_cast<quint16>(c)) == 0) return;
    }
    stripEffectWindow_->setChannel(c);
    // Called directly so the buttons move even if setChannel() sends no changedCh; if it did, the
    // channel already matches and this call does nothing.
    slotEffectChannelChanged(c);
}

// ---- the output tab -------------------------------------------------------------------------------

void ZuDevWidget::slotOutputChannelChanged(int output)
{
    outputChannel_ = output;
    showExtFxSection(output == 10);
    if (micSection_) micSection_->updateMask();
    // Both meter patches follow outputs up to 9; output 10 leaves them as they were.
    if (output <= 9 && bank_) {
        (void)bank_->SetValue(parmbank::PatchOutputMeter, 0, output, 0, 0, true);  // E_FAIL only without images
        (void)bank_->SetValue(parmbank::PatchDawMeter, 0, output, 0, 0, true);
    }
}

void ZuDevWidget::selectOut(int n)
{
    if (!outputSelector_ || (mainWindow_ && mainWindow_->isBlocked())) return;
    outputSelector_->selectOutput(n);
}

// These slots take no argument and count from 1, while selectOut() counts from 0.
void ZuDevWidget::selectOut1()
{
    selectOut(0);
}
void ZuDevWidget::selectOut2()
{
    selectOut(1);
}
void ZuDevWidget::selectOut3()
{
    selectOut(2);
}
void ZuDevWidget::selectOut4()
{
    selectOut(3);
}
void ZuDevWidget::selectOut5()
{
    selectOut(4);
}
void ZuDevWidget::selectOut6()
{
    selectOut(5);
}
void ZuDevWidget::selectOut7()
{
    selectOut(6);
}
void ZuDevWidget::selectOut8()
{
    selectOut(7);
}

void ZuDevWidget::slotOutputChannelTabPressed(int)
{
    outputTabPressed_ = true;
    update();
}

void ZuDevWidget::slotOutputChannelTabReleased(int)
{
    outputTabPressed_ = false;
    update();
}

int ZuDevWidget::mapOutputChannel(int output) const
{
    return mixer::mapOutputChannel(output, mixer::readValue(bank_, parmbank::SysDioPatchMode));
}

// ---- input sections -------------------------------------------------------------------------------

void ZuDevWidget::slotSelectedInputChannel(long, bool)
{
    applyInputSelectionToStrips();
    setInputSelection(inputSelector_->selection(), true);
}

void ZuDevWidget::applyInputSelectionToStrips()
{
    if (!inputSelector_) return;
    mixer::applyInputSelection(sections(), inputSelector_->selection());
}

// Changes widths by a difference, so the result depends on the previous selection. With a view
// width of 300, going from 3 to 1 takes 300 off the adat section and the main window, and going
// back to 3 adds it again.
void ZuDevWidget::setInputSelection(int sel, bool resizeWindow)
{
    if (sel == inputSelection_ || !stripArea_) return;
    const int dio = mixer::readValue(bank_, parmbank::SysDioPatchMode);
    BaseView* section = nullptr;
    int d = 0;
    if (sel == 2) {
        section = dio == 4 && outputChannel_ == 10 ? static_cast<BaseView*>(adatSection_) : micSection_;
        d = -section->viewWidth();
    } else if (sel == 1) {
        section = adatSection_;
        d = -section->viewWidth();
    } else if (sel == 3 && inputSelection_ == 2) {
        section = outputChannel_ == 10 ? static_cast<BaseView*>(adatSection_) : micSection_;
        d = section->viewWidth();
    } else if (sel == 3 && inputSelection_ == 1) {
        section = adatSection_;
        d = section->viewWidth();
    }
    // Stored only after the branches above have compared the old value, and stored even when no
    // section changes width.
    inputSelection_ = sel;
    if (!section) return;
    // Both limits move by the same amount, so a section of fixed width stays fixed. They must be
    // set before fitSize(), which adds up the maximum widths.
    section->setMinimumWidth(section->minimumWidth() + d);
    section->setMaximumWidth(section->maximumWidth() + d);
    if (resizeWindow && mainWindow_) mainWindow_->resizeBy(QSize(d, 0));
    fitSize();
}

// Sets absolute widths: mode 0 shows both inputs, 1 collapses the adat section, 2 the mic section.
// The external effects section gets the mic width because it takes that place in the layout.
void ZuDevWidget::setSectionWidths(int mode)
{
    if (mode < 0 || mode > 2 || !micSection_) return;
    const int mic = mode == 2 ? 0 : micSection_->viewWidth();
    const int adat = mode == 1 ? 0 : adatSection_->viewWidth();
    micSection_->setFixedWidth(mic);
    extFxSection_->setFixedWidth(mic);
    adatSection_->setFixedWidth(adat);
}

void ZuDevWidget::showExtFxSection(bool show)
{
    // Goes on only when the mic section is shown and must give way, or the reverse, so a repeated
    // call does not touch the layout.
    if (!stripArea_ || micSectionShown_ != show) return;
    // Hidden during the swap and shown again at the end, so the half-changed layout is not seen.
    stripArea_->hide();
    if (show) {
        setSectionWidths(inputSelection_ == 3 ? 0 : 1);
        micSection_->hide();
        extFxSection_->show();
        layout_->removeWidget(micSection_);
        layout_->insertWidget(1, extFxSection_);
    } else {
        if (inputSelection_ == 3) setSectionWidths(0);
        else setSectionWidths(inputSelection_ == 2 ? 2 : 1);
        micSection_->show();
        extFxSection_->hide();
        layout_->removeWidget(extFxSection_);
        layout_->insertWidget(1, micSection_);
    }
    micSectionShown_ = !show;
    stripArea_->show();
}

void ZuDevWidget::fitSize()
{
    if (!stripArea_) return;
    int width = 0, height = 0;
    for (BaseView* view : views_) {
        width += view->maximumWidth();
        height = std::max(height, view->maximumHeight());
    }
    stripArea_->resize(width, height);
    // The widget is 40 pixels taller than the strip area: sections 460 high at most give a height
    // of 500.
    resize(width, height + 40);
    if (disabledMask_) disabledMask_->resize(size());
}

// ---- the unit's modes -----------------------------------------------------------------------------

void ZuDevWidget::slotDioPatchMode(UINT32)
{
    applyDioPatchMode();
    // Runs even when applyDioPatchMode() found the mode unchanged and returned early.
    if (muteSolo_) muteSolo_->resync(true);
}

void ZuDevWidget::applyDioPatchMode()
{
    if (!bank_) return;
    const int dio = mixer::readValue(bank_, parmbank::SysDioPatchMode);
    if (dio == dioPatchMode_) return;
    dioPatchMode_ = dio;
    mixer::applyDioModeToSections(sections(), bank_);
    showExtFxSection(dio == 4);
}

void ZuDevWidget::slotFxSettingChanged(UINT32 mode)
{
    // Without a selector, 3 stands in, the selection under which both input sections keep their
    // width.
    mixer::applyStripPatchMode(sections(), mode, inputSelector_ ? inputSelector_->selection() : 3);
}

void ZuDevWidget::slotExtFxSettingChanged(UINT32 mode)
{
    mixer::applyExtFxMode(sections(), mode);
}
