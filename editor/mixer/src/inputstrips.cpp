// The Mic and ADAT input strips and the S/PDIF strip (mixer/strips.h).
#include "mixer/mutesolo.h"
#include "mixer/strips.h"
#include "parmbank/param_table.h"
#include "parts.h"

using namespace toolkit;

using namespace mixer::parts;
using mixer::Knob;

namespace {

// OFF has to stay the first entry, because slotEffectAssign in both strip classes takes value 0 as
// off and a nonzero value as an assigned effect. The list is built on the first call and reused
// afterwards.
const QStringList& effectItems()
{
    static const QStringList items{QStringLiteral("OFF"), QStringLiteral("INS.FX"), QStringLiteral("MON.FX")};
    return items;
}

// The effect area's controls of one half (or of the S/PDIF strip).
void showEffectArea(const StripHalf& h, bool shown)
{
    // The ADAT strip's logo is not part of this list; updateLogo shows and hides it by a rule of
    // its own.
    for (AbstractController* c :
         std::initializer_list<AbstractController*>{h.vlrBackground, h.effectButton, h.effectBox, h.effectAssign, h.drive, h.morph})
        showControl(c, shown);
}

// State 0 disables and unlights the button, 1 enables it unlit, and 2 enables it lit. A null
// button is accepted, since a strip may have been built without its effect area.
void applyEffectState(ToggleButtonController* button, int state)
{
    if (!button) return;
    // Signals are held back because setChecked would otherwise emit toggled, run
    // slotEffectButtonClicked and send effectStateChanged out again for a state that was only
    // being displayed. The previous blocking state is kept so that an outer block survives this
    // call.
    const bool blocked = button->blockSignals(true);
    button->setEnabled(state != 0);
    button->setChecked(state == 2);
    button->blockSignals(blocked);
    button->update();
}

// The knob and its text field show the same send level, so they are enabled and disabled as one.
void applySendEnabled(const StripHalf& h, bool on)
{
    enableControl(h.send, on);
    enableControl(h.sendText, on);
}

// Re-binds the bus-dependent controls of a bus-send strip to bus out.
void rebindSends(const StripHalf& h, int out, int levelFirst, int panFirst, int onFirst, int soloFirst, int channel, IZuParmBank* bank)
{
    // Works only while the parameters of one kind are numbered consecutively by bus: with out = 3
    // the fader moves to levelFirst + 3 and the mute button to onFirst + 3. The channel stays the
    // same, and the send knob is left out because its ChSendBusFLevel binding does not depend on
    // the bus.
    bound(h.fader, levelFirst + out, channel, bank);
    bound(h.faderText, levelFirst + out, channel, bank);
    bound(h.pan, panFirst + out, channel, bank);
    bound(h.panText, panFirst + out, channel, bank);
    bound(h.mute, onFirst + out, channel, bank);
    bound(h.solo, soloFirst + out, channel, bank);
}

}  // namespace

// ---- InputPairStrip -------------------------------------------------------------------------------

InputPairStrip::InputPairStrip(Kind kind, QWidget* parent, int firstChannel, IZuParmBank* bank, IZuMainWindow* mainWindow)
    : BaseStrip(parent, firstChannel, bank, mainWindow), kind_(kind)
{
    // The halves take two neighbouring channels. senderHalf and setEffectState later pick the half
    // from the lowest bit of a channel number, so firstChannel has to be even.
    halves_[0].channel = firstChannel;
    halves_[1].channel = firstChannel + 1;
    setBackground(this, mixer::reverbOnlyBuild() ? "rho2_bak_line_2ch.png" : "rho_bak_line_2ch.png");
    setGeometry(0, 0, 88, stripHeight());
    modelService_ = modelServiceOf(bank);
    // Without a model service the strip stays an empty background with no controls. The output,
    // effect and send slots therefore test a control pointer before they touch anything.
    if (!modelService_) return;
    build();
}

// The controls are cleared before the service is released, because the meters were handed that
// service when they were built.
InputPairStrip::~InputPairStrip()
{
    clearControllers(true);
    if (modelService_) modelService_->Release();
}

// Creates the controls for both halves, binds them to the parameters of bus 1, and connects them
// to the strip's slots only after they are bound, so nothing that happens during binding can run
// those slots. Background pictures are created before the controls that lie on them.
void InputPairStrip::build()
{
    const bool mic = kind_ == Kind::Mic;
    const bool effects = !mixer::reverbOnlyBuild();
    const int c = channel_;
    const int dy = lowerShift();
    IZuParmBank* bank = bank_;
    StripHalf& l = halves_[0];
    StripHalf& r = halves_[1];
    // Runs make once per half with that half's controls, its x offset and its channel. For a strip
    // starting at channel 8, the second call gets x = 44 and channel 9.
    const auto both = [&](auto&& make) {
        for (int i = 0; i < 2; ++i) make(halves_[i], 44 * i, c + i);
    };

    // One link button serves the pair, so it is bound to the first channel only.
    link_ = bound(toggle(this, QPoint(1, 1), "rho_nsw_link.png"), parmbank::ChPairOnf, c, bank);
    both([&](StripHalf&, int x, int) {
        if (mic) picture(this, QPoint(10 + x, 24), "rho_icon_mic.png");
        else picture(this, QPoint(12 + x, 28), "rho_icon_adat.png");
    });
    both([&](StripHalf& h, int x, int ch) {
        // Channel numbers count from 0 and ADAT inputs begin at 8, so channel 0 reads "MIC 1",
        // channel 8 reads "ADAT 1" and channel 15 reads "ADAT 8".
        h.name =
            label(this, box(1 + x, 50, 43 + x, 61), mic ? QStringLiteral("MIC %1").arg(ch + 1) : QStringLiteral("ADAT %1").arg(ch - 7));
    });
    if (mic) {
        both([&](StripHalf& h, int x, int ch) {
            // A disabled Qt widget takes no clicks, so this button and the pad button below are
            // set up to show the bank's value, not to change it.
            h.p48 = toggle(this, QPoint(5 + x, 72), "rho_nsw_48v.png", true);
            h.p48->setEnabled(false);
            bound(h.p48, parmbank::HaP48VOnf, ch, bank);
        });
        both([&](StripHalf& h, int x, int ch) {
            h.pad = toggle(this, QPoint(5 + x, 88), "rho_nsw_pad.png", true);
            h.pad->setEnabled(false);
            bound(h.pad, parmbank::HaPadOnf, ch, bank);
        });
    }
    both([&](StripHalf& h, int x, int ch) {
        // The MIC meters sit 10 pixels further right to clear the 48V and pad buttons, which ADAT
        // strips do not have.
        h.meter = meter(this, QPoint((mic ? 30 : 20) + x, 66), static_cast<quint16>(ch), modelService_);
    });
    if (mic) {
        both([&](StripHalf& h, int x, int ch) {
            h.phase = bound(simpleToggle(this, QPoint(4 + x, 104), "rho_nsw_phase.png"), parmbank::ChPhaseOnf, ch, bank);
            h.phase->setText(QStringLiteral("Phase"));
        });
        both([&](StripHalf& h, int x, int ch) {
            h.hpf = bound(simpleToggle(this, QPoint(24 + x, 104), "rho_nsw_lowcut.png"), parmbank::ChHpfOnf, ch, bank);
            h.hpf->setText(QStringLiteral("HPF"));
        });
    }
    both([&](StripHalf& h, int x, int ch) {
        // The mute button is bound to the send's on/off parameter, so its sense is reversed: a lit
        // button means the send is off. The mute slots make the same reversal when they report a
        // click.
        h.mute = bound(simpleToggle(this, QPoint(4 + x, 296 + dy), "rho_nsw_m.png", true), parmbank::ChSendBus1Onf, ch, bank);
    });
    both([&](StripHalf& h, int x, int ch) {
        h.solo = bound(simpleToggle(this, QPoint(4 + x, 312 + dy), "rho_nsw_s.png"), parmbank::ChSendBus1SoloOnf, ch, bank);
    });
    both([&](StripHalf& h, int x, int ch) { h.fader = bound(fader(this, QPoint(22 + x, 293 + dy)), parmbank::ChSendBus1Level, ch, bank); });
    both([&](StripHalf& h, int x, int ch) {
        // The fader and this text field are bound to the same level and share one slot, so either
        // can be used to change it.
        h.faderText = bound(valueText(this, box(1 + x, 439 + dy, 43 + x, 448 + dy), 0, 127, false), parmbank::ChSendBus1Level, ch, bank);
    });
    both([&](StripHalf& h, int x, int ch) {
        // Bound to ChSendBusFLevel for good; changing the output bus only decides whether this
        // knob is enabled, through updateOrbexSend.
        h.send = bound(knob(this, box(11 + x, 194 + dy, 33 + x, 216 + dy), Knob::Orbz), parmbank::ChSendBusFLevel, ch, bank);
    });
    both([&](StripHalf& h, int x, int ch) {
        h.sendText = bound(valueText(this, box(1 + x, 219 + dy, 43 + x, 228 + dy), 0, 127, true), parmbank::ChSendBusFLevel, ch, bank);
    });
    both([&](StripHalf& h, int x, int ch) {
        h.pan = bound(knob(this, box(11 + x, 245 + dy, 33 + x, 267 + dy), Knob::Pan), parmbank::ChSendBus1Pan, ch, bank);
    });
    both([&](StripHalf&, int x, int) { picture(this, QPoint(9 + x, 260 + dy), "rho_txt_l_r.png"); });
    both([&](StripHalf& h, int x, int ch) {
        h.panText = bound(valueText(this, box(1 + x, 269 + dy, 43 + x, 278 + dy), -16, 16, false), parmbank::ChSendBus1Pan, ch, bank);
    });
    if (effects) {
        both([&](StripHalf& h, int x, int) {
            h.vlrBackground = picture(this, QPoint(x, 125), mic ? "rho_bak_vlr.png" : "rho_bak_vlr_off.png");
        });
        if (!mic) logo_ = picture(this, QPoint(1, 125), "rho_logo_vlr.png");
        both([&](StripHalf& h, int x, int) { h.effectBox = picture(this, QPoint(4 + x, 138), "rho_box_effect.png"); });
        both([&](StripHalf& h, int x, int) {
            // This button has no parameter behind it. Its state comes in through setEffectState
            // and slotEffectAssign and goes out through effectStateChanged.
            h.effectButton = toggle(this, QPoint(24 + x, 128), "rho_nsw_e.png", true);
            h.effectButton->setEnabled(true);
        });
        both([&](StripHalf& h, int x, int ch) {
            h.effectAssign = bound(itemMenu(this, box(4 + x, 143, 41 + x, 154), effectItems()), parmbank::CompEqPatch, ch, bank);
        });
        // The channel-strip instance: the MIC channel itself, or k for ADAT channel 8 + k.
        const int instance = mic ? 0 : 8;
        // The subtraction makes MIC and ADAT strips in the same position address the same index:
        // MIC channel 2 and ADAT channel 10 both use index 2 for drive and morph.
        both([&](StripHalf& h, int x, int ch) {
            h.drive = bound(knob(this, box(3 + x, 160, 19 + x, 176), Knob::Drive), parmbank::FxCompDrive, ch - instance, bank);
        });
        both([&](StripHalf& h, int x, int ch) {
            h.morph = bound(knob(this, box(25 + x, 160, 41 + x, 176), Knob::Morph), parmbank::FxMorphValue, ch - instance, bank);
        });
        for (StripHalf* h : {&l, &r}) {
            connect(h->effectButton, &ToggleButtonController::toggled, this, &InputPairStrip::slotEffectButtonClicked);
            // Both a menu choice and a value change lead to slotEffectAssign. The slot sets a
            // state instead of toggling one, so running it twice for the same value ends in the
            // same state.
            connect(h->effectAssign, qOverload<int>(&PopupMenuBoxController::selected), this, &InputPairStrip::slotEffectAssign);
            connect(h->effectAssign, &PopupMenuBoxController::valueChanged, this, &InputPairStrip::slotEffectAssign);
        }
    }

    connect(link_, &ToggleButtonController::toggled, this, &InputPairStrip::slotPairModeChanged);
    // Mute, solo, fader and pan have one slot per half, so the connection itself fixes the half.
    // The popup and double-click slots further down are shared by both halves and find theirs
    // through senderHalf.
    connect(l.mute, &ToggleButtonController::toggled, this, &InputPairStrip::slotMute1ButtonClicked);
    connect(r.mute, &ToggleButtonController::toggled, this, &InputPairStrip::slotMute2ButtonClicked);
    connect(l.solo, &ToggleButtonController::toggled, this, &InputPairStrip::slotSolo1ButtonClicked);
    connect(r.solo, &ToggleButtonController::toggled, this, &InputPairStrip::slotSolo2ButtonClicked);
    connect(l.fader, &FaderController::valueChanged, this, &InputPairStrip::slotFader1ValueChanged);
    connect(l.faderText, &TextSliderController::valueChanged, this, &InputPairStrip::slotFader1ValueChanged);
    connect(r.fader, &FaderController::valueChanged, this, &InputPairStrip::slotFader2ValueChanged);
    connect(r.faderText, &TextSliderController::valueChanged, this, &InputPairStrip::slotFader2ValueChanged);
    connect(l.pan, &PopupDialController::valueChanged, this, &InputPairStrip::slotPan1ValueChanged);
    connect(l.panText, &TextSliderController::valueChanged, this, &InputPairStrip::slotPan1ValueChanged);
    connect(r.pan, &PopupDialController::valueChanged, this, &InputPairStrip::slotPan2ValueChanged);
    connect(r.panText, &TextSliderController::valueChanged, this, &InputPairStrip::slotPan2ValueChanged);
    for (StripHalf* h : {&l, &r}) {
        connect(h->send, &PopupDialController::openedPopup, this, &InputPairStrip::slotOpenedSendPopup);
        connect(h->send, &PopupDialController::closePopup, this, &InputPairStrip::slotCloseSendPopup);
        connect(h->pan, &PopupDialController::openedPopup, this, &InputPairStrip::slotOpenedPanPopup);
        connect(h->pan, &PopupDialController::closePopup, this, &InputPairStrip::slotClosePanPopup);
        connect(h->fader, &FaderController::doubleClicked, this, &InputPairStrip::slotFaderDoubleClicked);
    }
    // The slot takes no value and reads the bank again, so several parameters can trigger the same
    // update. The slot is named by a SLOT string, so renaming updateOrbexSend means changing these
    // strings too; the compiler will not point them out.
    new NotificationController(bank, this, parmbank::PatchFxSend, 0, SLOT(updateOrbexSend()));
    // Only MIC strips listen to these two parameters, because updateOrbexSend looks at them only
    // for Kind::Mic.
    if (mic) {
        new NotificationController(bank, this, parmbank::SysExtFxMode, 0, SLOT(updateOrbexSend()));
        new NotificationController(bank, this, parmbank::SysDioPatchMode, 0, SLOT(updateOrbexSend()));
    }
}

// Takes the half from the lowest bit of the sending control's channel: channel 8 gives 0 and
// channel 9 gives 1. It is meaningful only inside a slot run by a signal; without a sender that is
// an AbstractController it falls back to half 0.
int InputPairStrip::senderHalf() const
{
    const auto* control = qobject_cast<const AbstractController*>(sender());
    return control ? (control->channel() & 1) : 0;
}

// Only the lowest bit of channel is used, so channel 11 reaches the second half. The caller must
// pick the right strip first, as the channel is not checked against this one. No
// effectStateChanged results from this call.
void InputPairStrip::setEffectState(int channel, int state)
{
    applyEffectState(halves_[channel & 1].effectButton, state);
}

void InputPairStrip::slotOutputChannelChanged(int index)
{
    // The index is added to the first parameter number of each kind, so a value outside 0 to 9 is
    // dropped before it can bind a control to some unrelated parameter. A strip without controls
    // ignores the call as well.
    if (index > 9 || index < 0 || !halves_[0].fader) return;
    for (const StripHalf& h : halves_)
        rebindSends(h, index, parmbank::ChSendBus1Level, parmbank::ChSendBus1Pan, parmbank::ChSendBus1Onf, parmbank::ChSendBus1SoloOnf,
                    h.channel, bank_);
    // Has to be stored before updateOrbexSend runs, since that compares PatchFxSend with the
    // current output.
    currentOutput_ = index;
    updateOrbexSend();
}

void InputPairStrip::slotFxSettingChanged(UINT32 val)
{
    if (mixer::reverbOnlyBuild() || !halves_[0].effectButton) return;
    // MIC strips show their effect area for value 0 and ADAT strips for value 1, so at most one
    // kind shows it at a time, and for 2 or more neither does.
    const bool shown = kind_ == Kind::Mic ? val == 0 : val == 1;
    for (const StripHalf& h : halves_) showEffectArea(h, shown);
}

// A nonzero value only makes the effect button usable and leaves its lit state alone. Value 0
// disables and unlights it and reports state 0 for the half's channel.
void InputPairStrip::slotEffectAssign(int value)
{
    if (mixer::reverbOnlyBuild() || !halves_[0].effectAssign) return;
    // A sender other than the second half's menu, including none at all, counts as the first half.
    const StripHalf& h = sender() == halves_[1].effectAssign ? halves_[1] : halves_[0];
    if (value != 0) {
        enableControl(h.effectButton, true);
        return;
    }
    // The button is changed with its signals blocked, so listeners get the single state 0 emitted
    // below and not an extra state 1 from the button going dark.
    applyEffectState(h.effectButton, 0);
    emit effectStateChanged(h.channel, 0);
}

void InputPairStrip::slotEffectButtonClicked(bool toggle)
{
    if (mixer::reverbOnlyBuild()) return;
    const StripHalf& h = sender() == halves_[1].effectButton ? halves_[1] : halves_[0];
    // A click can report only 2 for lit or 1 for unlit; state 0 is reported from slotEffectAssign
    // when the menu goes to OFF.
    emit effectStateChanged(h.channel, toggle ? 2 : 1);
}

// Enables the send controls only while PatchFxSend names the bus this strip is showing: with
// currentOutput_ at 2, a PatchFxSend of 2 enables them and 5 disables them. MIC strips have a
// further condition that can disable them whatever the bus.
void InputPairStrip::updateOrbexSend()
{
    if (!bank_ || !halves_[0].send) return;
    bool on = true;
    if (kind_ == Kind::Mic) {
        const int dio = mixer::readValue(bank_, parmbank::SysDioPatchMode);
        const int ext = mixer::readValue(bank_, parmbank::SysExtFxMode);
        // For MIC strips both parameters must match: dio 4 with ext 2 or 3 turns the send off,
        // while dio 4 with ext 1 still leaves the decision to the bus comparison.
        if (dio == 4 && (ext == 2 || ext == 3)) on = false;
    }
    if (on) on = mixer::readValue(bank_, parmbank::PatchFxSend) == currentOutput_;
    // The first half's knob can speak for both, because the two halves are switched together here.
    // If nothing changed, the controls are left alone.
    if (on == halves_[0].send->isEnabled()) return;
    for (const StripHalf& h : halves_) applySendEnabled(h, on);
}

void InputPairStrip::slotPairModeChanged(bool on)
{
    // Reports the pair by its first channel, the one the link button is bound to.
    emit pairModeChanged(channel_, on);
}

void InputPairStrip::slotFader1ValueChanged(int v)
{
    applyBusLevelToAllBuses(halves_[0].channel, v);
    // Level changes also pass through applyToAllChannels along with the current output; the pan
    // slots have no such step.
    applyToAllChannels(0, halves_[0].channel, v, currentOutput_);
}

void InputPairStrip::slotFader2ValueChanged(int v)
{
    applyBusLevelToAllBuses(halves_[1].channel, v);
    applyToAllChannels(0, halves_[1].channel, v, currentOutput_);
}

void InputPairStrip::slotPan1ValueChanged(int v)
{
    // Pan needs neither the current output nor the second call that the fader slots make.
    applyBusPanToAllBuses(halves_[0].channel, v);
}

void InputPairStrip::slotPan2ValueChanged(int v)
{
    applyBusPanToAllBuses(halves_[1].channel, v);
}

void InputPairStrip::slotMute1ButtonClicked(bool lit)
{
    // The value passed on is the send's on/off state, so a lit mute button becomes 0 and an unlit
    // one 1. Without a muteSolo_ object the click goes no further.
    if (muteSolo_) muteSolo_->muteClicked(halves_[0].channel, lit ? 0 : 1);
}

void InputPairStrip::slotMute2ButtonClicked(bool lit)
{
    if (muteSolo_) muteSolo_->muteClicked(halves_[1].channel, lit ? 0 : 1);
}

void InputPairStrip::slotSolo1ButtonClicked(bool lit)
{
    // Solo is not reversed: lit is passed as 1. The button itself goes along with the channel and
    // the value.
    if (muteSolo_) muteSolo_->soloClicked(halves_[0].channel, lit ? 1 : 0, halves_[0].solo);
}

void InputPairStrip::slotSolo2ButtonClicked(bool lit)
{
    if (muteSolo_) muteSolo_->soloClicked(halves_[1].channel, lit ? 1 : 0, halves_[1].solo);
}

// The first argument chooses the field, true for the send text and false for the pan text, and the
// second says whether to show it. The half comes from senderHalf, so this may be called only from
// slots that a control's signal has started.
void InputPairStrip::setSendTextShown(bool send, bool shown)
{
    const StripHalf& h = halves_[senderHalf()];
    showControl(send ? h.sendText : h.panText, shown);
}

void InputPairStrip::slotOpenedSendPopup()
{
    // The number under the knob is hidden while the knob's popup is open and comes back when it
    // closes; the pan knob works the same way.
    setSendTextShown(true, false);
}

void InputPairStrip::slotCloseSendPopup()
{
    setSendTextShown(true, true);
}

void InputPairStrip::slotOpenedPanPopup()
{
    setSendTextShown(false, false);
}

void InputPairStrip::slotClosePanPopup()
{
    setSendTextShown(false, true);
}

void InputPairStrip::slotFaderDoubleClicked()
{
    // The slot is shared by both faders, so the sender decides which one is set to 103, on a level
    // scale that runs from 0 to 127.
    FaderController* f = halves_[senderHalf()].fader;
    if (f) f->setValue(103, true);
}

void InputPairStrip::updateLogo(int sectionMask)
{
    // Only ADAT strips in a build with effects create the logo; for the others there is nothing to
    // do.
    if (!logo_) return;
    const int p = mixer::readValue(bank_, parmbank::SysCompEqPatchMode);
    // Mode 1 or section mask 2 hides the logo on its own, while mask 1 hides it only in mode 0. So
    // mode 0 with mask 3 shows it, and so does mode 2 with mask 1.
    const bool hidden = (p == 0 && sectionMask == 1) || p == 1 || sectionMask == 2;
    showControl(logo_, !hidden);
}

// ---- SPDifVoxcell ---------------------------------------------------------------------------------

SPDifVoxcell::SPDifVoxcell(QWidget* parent, int channel, IZuParmBank* bank) : BaseStrip(parent, channel, bank)
{
    set_.channel = channel;
    setBackground(this, mixer::reverbOnlyBuild() ? "rho2_bak_line_1ch.png" : "rho_bak_line_1ch.png");
    setGeometry(0, 0, 44, stripHeight());
    modelService_ = modelServiceOf(bank);
    // Leaves the strip without controls or notifications, which is why most slots below check a
    // pointer first.
    if (!modelService_) return;
    const int c = channel;
    const int dy = lowerShift();
    const bool effects = !mixer::reverbOnlyBuild();
    StripHalf& s = set_;
    if (c == 18) picture(this, QPoint(12, 28), "rho_icon_adat.png");
    else picture(this, QPoint(15, 28), "rho_icon_spdif.png");
    s.name = label(this, box(1, 50, 43, 61), QStringLiteral("S/PDIF"));
    s.meter = meter(this, QPoint(15, 66), static_cast<quint16>(c), modelService_);
    // The strip covers two channels but has one set of controls: only this second meter uses
    // channel c + 1, and everything bound to a channel uses c.
    s.meterRight = meter(this, QPoint(25, 66), static_cast<quint16>(c + 1), modelService_);
    s.mute = bound(simpleToggle(this, QPoint(4, 296 + dy), "rho_nsw_m.png", true), parmbank::ChSendBus1Onf, c, bank);
    s.solo = bound(simpleToggle(this, QPoint(4, 312 + dy), "rho_nsw_s.png"), parmbank::ChSendBus1SoloOnf, c, bank);
    s.fader = bound(fader(this, QPoint(22, 293 + dy)), parmbank::ChSendBus1Level, c, bank);
    s.faderText = bound(valueText(this, box(1, 439 + dy, 43, 448 + dy), 0, 127, false), parmbank::ChSendBus1Level, c, bank);
    s.send = bound(knob(this, box(11, 194 + dy, 33, 216 + dy), Knob::Orbz), parmbank::ChSendBusFLevel, c, bank);
    s.sendText = bound(valueText(this, box(1, 219 + dy, 43, 228 + dy), 0, 127, true), parmbank::ChSendBusFLevel, c, bank);
    s.pan = bound(knob(this, box(11, 245 + dy, 33, 267 + dy), Knob::Pan), parmbank::ChSendBus1Pan, c, bank);
    picture(this, QPoint(9, 260 + dy), "rho_txt_l_r.png");
    s.panText = bound(valueText(this, box(1, 269 + dy, 43, 278 + dy), -16, 16, false), parmbank::ChSendBus1Pan, c, bank);
    if (effects) {
        s.vlrBackground = picture(this, QPoint(0, 125), "rho_bak_vlr_off.png");
        s.effectBox = picture(this, QPoint(4, 138), "rho_box_effect.png");
        s.effectButton = toggle(this, QPoint(24, 128), "rho_nsw_e.png", true);
        s.effectButton->setEnabled(true);
        s.effectAssign = bound(itemMenu(this, box(4, 143, 41, 154), effectItems()), parmbank::CompEqPatch, c, bank);
        // Drive and morph start at index 0. On channel 16, slotDioPatchMode moves both to another
        // index when the patch mode calls for it.
        s.drive = bound(knob(this, box(3, 160, 19, 176), Knob::Drive), parmbank::FxCompDrive, 0, bank);
        s.morph = bound(knob(this, box(25, 160, 41, 176), Knob::Morph), parmbank::FxMorphValue, 0, bank);
        connect(s.effectButton, &ToggleButtonController::toggled, this, &SPDifVoxcell::slotEffectButtonClicked);
        connect(s.effectAssign, qOverload<int>(&PopupMenuBoxController::selected), this, &SPDifVoxcell::slotEffectAssign);
        connect(s.effectAssign, &PopupMenuBoxController::valueChanged, this, &SPDifVoxcell::slotEffectAssign);
        new NotificationController(bank, this, parmbank::SysDioPatchMode, 0, SLOT(slotDioPatchMode(UINT32)));
    }
    connect(s.mute, &ToggleButtonController::toggled, this, &SPDifVoxcell::slotMuteButtonClicked);
    connect(s.solo, &ToggleButtonController::toggled, this, &SPDifVoxcell::slotSoloButtonClicked);
    connect(s.fader, &FaderController::valueChanged, this, &SPDifVoxcell::slotFaderValueChanged);
    connect(s.faderText, &TextSliderController::valueChanged, this, &SPDifVoxcell::slotFaderValueChanged);
    connect(s.pan, &PopupDialController::valueChanged, this, &SPDifVoxcell::slotPanValueChanged);
    connect(s.panText, &TextSliderController::valueChanged, this, &SPDifVoxcell::slotPanValueChanged);
    connect(s.send, &PopupDialController::openedPopup, this, &SPDifVoxcell::slotOpenedSendPopup);
    connect(s.send, &PopupDialController::closePopup, this, &SPDifVoxcell::slotCloseSendPopup);
    connect(s.pan, &PopupDialController::openedPopup, this, &SPDifVoxcell::slotOpenedPanPopup);
    connect(s.pan, &PopupDialController::closePopup, this, &SPDifVoxcell::slotClosePanPopup);
    connect(s.fader, &FaderController::doubleClicked, this, &SPDifVoxcell::slotFaderDoubleClicked);
    new NotificationController(bank, this, parmbank::PatchFxSend, 0, SLOT(updateOrbexSend()));
    // Registered in the reverb-only build too, where the slot returns at once because there is no
    // effect area.
    new NotificationController(bank, this, parmbank::SysCompEqPatchMode, 0, SLOT(slotFxSettingChanged(UINT32)));
}

SPDifVoxcell::~SPDifVoxcell()
{
    clearControllers(true);
    if (modelService_) modelService_->Release();
}

// The channel is ignored, since one set of controls serves the whole strip.
void SPDifVoxcell::setEffectState(int, int state)
{
    applyEffectState(set_.effectButton, state);
}

void SPDifVoxcell::slotOutputChannelChanged(int out)
{
    if (out > 9 || out < 0 || !set_.fader) return;
    rebindSends(set_, out, parmbank::ChSendBus1Level, parmbank::ChSendBus1Pan, parmbank::ChSendBus1Onf, parmbank::ChSendBus1SoloOnf,
                channel_, bank_);
    // As in the pair strip, the new output must be in place before the send state is worked out
    // from it.
    currentOutput_ = out;
    updateOrbexSend();
}

void SPDifVoxcell::slotMuteButtonClicked(bool lit)
{
    if (muteSolo_) muteSolo_->muteClicked(channel_, lit ? 0 : 1);
}

void SPDifVoxcell::slotSoloButtonClicked(bool lit)
{
    if (muteSolo_) muteSolo_->soloClicked(channel_, lit ? 1 : 0, set_.solo);
}

void SPDifVoxcell::slotFxSettingChanged(UINT32 mode)
{
    if (mixer::reverbOnlyBuild() || !set_.effectButton) return;
    // Follows the same rule as the ADAT strips: the effect area is visible only in mode 1.
    showEffectArea(set_, mode == 1);
}

void SPDifVoxcell::slotEffectButtonClicked(bool pressed)
{
    if (mixer::reverbOnlyBuild()) return;
    emit effectStateChanged(channel_, pressed ? 2 : 1);
}

void SPDifVoxcell::slotEffectAssign(int value)
{
    if (mixer::reverbOnlyBuild() || !set_.effectButton) return;
    if (value != 0) {
        enableControl(set_.effectButton, true);
        return;
    }
    // Blocked signals keep this from reporting state 1 first; state 0 is then sent explicitly.
    applyEffectState(set_.effectButton, 0);
    emit effectStateChanged(channel_, 0);
}

void SPDifVoxcell::updateOrbexSend()
{
    if (!bank_ || !set_.send) return;
    // Here the bus comparison alone decides; the extra condition on MIC strips does not apply.
    const bool on = mixer::readValue(bank_, parmbank::PatchFxSend) == currentOutput_;
    if (on != set_.send->isEnabled()) applySendEnabled(set_, on);
}

// Modes 1, 2 and 3 give indexes 6, 4 and 2. For other modes the knobs keep their last binding, and
// a strip on a channel other than 16 stays at index 0.
void SPDifVoxcell::slotDioPatchMode(UINT32 mode)
{
    if (channel_ != 16 || !set_.drive) return;
    int instance = -1;
    switch (mode) {
    case 1:
        instance = 6;
        break;
    case 2:
        instance = 4;
        break;
    case 3:
        instance = 2;
        break;
    default:
        return;
    }
    // Both knobs move together, so drive and morph keep addressing the same index.
    bound(set_.drive, parmbank::FxCompDrive, instance, bank_);
    bound(set_.morph, parmbank::FxMorphValue, instance, bank_);
}

void SPDifVoxcell::slotFaderValueChanged(int v)
{
    applyBusLevelToAllBuses(channel_, v);
    applyToAllChannels(0, channel_, v, currentOutput_);
}

void SPDifVoxcell::slotPanValueChanged(int v)
{
    applyBusPanToAllBuses(channel_, v);
}

void SPDifVoxcell::slotOpenedSendPopup()
{
    // Only the text field is hidden; the knob and its binding are untouched, so the field can
    // simply be shown again when the popup closes.
    showControl(set_.sendText, false);
}

void SPDifVoxcell::slotCloseSendPopup()
{
    showControl(set_.sendText, true);
}

void SPDifVoxcell::slotOpenedPanPopup()
{
    showControl(set_.panText, false);
}

void SPDifVoxcell::slotClosePanPopup()
{
    showControl(set_.panText, true);
}

void SPDifVoxcell::slotFaderDoubleClicked()
{
    if (set_.fader) set_.fader->setValue(103, true);
}
