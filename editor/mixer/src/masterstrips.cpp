// The DAW-return strip and the master strip (mixer/strips.h).
#include "mixer/mutesolo.h"
#include "mixer/strips.h"
#include "parmbank/param_table.h"
#include "parts.h"
#include "toolkit/utilities.h"

using namespace toolkit;

using namespace mixer::parts;
using mixer::Knob;

// ---- DAWVoxcell -----------------------------------------------------------------------------------

DAWVoxcell::DAWVoxcell(QWidget* parent, int channel, IZuParmBank* bank, IZuMainWindow* mainWindow)
    : BaseStrip(parent, channel, bank, mainWindow)
{
    // The DAW send parameters are addressed at parameter channel 0, while channel_ keeps the
    // strip's own number, which is what muteSolo_ and applyToAllChannels are given.
    set_.channel = 0;
    setBackground(this, mixer::reverbOnlyBuild() ? "rho2_bak_line_1ch.png" : "rho_bak_line_1ch.png");
    setGeometry(0, 0, 44, stripHeight());
    modelService_ = modelServiceOf(bank);
    // Without a model service the strip stays a bare background of the right size: no controls,
    // connections or notifications are made. The null tests in the slots cover that state.
    if (!modelService_) return;
    // With a shift of -65 the top of the send knob goes from 194 to 129. The pair label, icon,
    // name, meters and logo are placed without dy and stay where they are.
    const int dy = lowerShift();
    StripHalf& s = set_;
    pairLabel_ = label(this, box(1, 3, 43, 14), QStringLiteral("1-2"));
    picture(this, QPoint(9, 25), "rho_icon_daw.png");
    s.name = label(this, box(1, 50, 43, 61), QStringLiteral("DAW"));
    // The parameter is an on flag and the button shows mute, so the toggle is built inverted.
    // slotMuteButtonClicked makes the same turn when it passes a click on.
    s.mute = bound(simpleToggle(this, QPoint(4, 296 + dy), "rho_nsw_m.png", true), parmbank::DawSendBus1Onf, 0, bank);
    s.solo = bound(simpleToggle(this, QPoint(4, 312 + dy), "rho_nsw_s.png"), parmbank::DawSendBus1SoloOnf, 0, bank);
    s.send = bound(knob(this, box(11, 194 + dy, 33, 216 + dy), Knob::Orbz), parmbank::DawSendBusF1Level, 0, bank);
    picture(this, QPoint(9, 260 + dy), "rho_txt_l_r.png");
    // This text is drawn grey while disabled because updateOrbexSend can switch the send off. The
    // pan and fader texts are not disabled in this class and go without it.
    s.sendText = bound(valueText(this, box(1, 219 + dy, 43, 228 + dy), 0, 127, true), parmbank::DawSendBusF1Level, 0, bank);
    s.pan = bound(knob(this, box(11, 245 + dy, 33, 267 + dy), Knob::Pan), parmbank::DawSendBus1Bal, 0, bank);
    s.panText = bound(valueText(this, box(1, 269 + dy, 43, 278 + dy), -16, 16, false), parmbank::DawSendBus1Bal, 0, bank);
    s.fader = bound(fader(this, QPoint(22, 293 + dy)), parmbank::DawSendBus1Level, 0, bank);
    s.faderText = bound(valueText(this, box(1, 439 + dy, 43, 448 + dy), 0, 127, false), parmbank::DawSendBus1Level, 0, bank);
    // The meter ids are fixed, so slotOutputChannelChanged rebinds the other controls and leaves
    // both meters attached as they are.
    s.meter = meter(this, QPoint(15, 66), 20, modelService_);
    s.meterRight = meter(this, QPoint(25, 66), 21, modelService_);
    vlrLogo_ = picture(this, QPoint(1, 125), "rho_logo_vlr.png");
    // The logo starts hidden and stays so until updateVlrLogo is called with the input sections on
    // show.
    showControl(vlrLogo_, false);
    connect(s.mute, &ToggleButtonController::toggled, this, &DAWVoxcell::slotMuteButtonClicked);
    connect(s.solo, &ToggleButtonController::toggled, this, &DAWVoxcell::slotSoloButtonClicked);
    // The fader and its text are bound to the same parameter and share one slot, so a change
    // through either has the same follow-up. Pan and its text work the same way.
    connect(s.fader, &FaderController::valueChanged, this, &DAWVoxcell::slotFaderValueChanged);
    connect(s.faderText, &TextSliderController::valueChanged, this, &DAWVoxcell::slotFaderValueChanged);
    connect(s.pan, &PopupDialController::valueChanged, this, &DAWVoxcell::slotPanValueChanged);
    connect(s.panText, &TextSliderController::valueChanged, this, &DAWVoxcell::slotPanValueChanged);
    connect(s.send, &PopupDialController::openedPopup, this, &DAWVoxcell::slotOpenedSendPopup);
    connect(s.send, &PopupDialController::closePopup, this, &DAWVoxcell::slotCloseSendPopup);
    connect(s.pan, &PopupDialController::openedPopup, this, &DAWVoxcell::slotOpenedPanPopup);
    connect(s.pan, &PopupDialController::closePopup, this, &DAWVoxcell::slotClosePanPopup);
    connect(s.fader, &FaderController::doubleClicked, this, &DAWVoxcell::slotFaderDoubleClicked);
    // updateOrbexSend reads both of these parameters, so a change of either one has to run it
    // again.
    new NotificationController(bank, this, parmbank::SysExtFxMode, 0, SLOT(updateOrbexSend()));
    new NotificationController(bank, this, parmbank::SysDioPatchMode, 0, SLOT(updateOrbexSend()));
}

DAWVoxcell::~DAWVoxcell()
{
    // The controls go first because the meters were attached through modelService_. Only then is
    // the reference obtained from modelServiceOf given back.
    clearControllers(true);
    if (modelService_) modelService_->Release();
}

// Moves the strip to another output by rebinding its controls. The ids of one kind of parameter
// are consecutive over the outputs, so base + out picks the right one: out = 3 binds the fader to
// DawSendBus1Level + 3 and shows "7-8".
void DAWVoxcell::slotOutputChannelChanged(int out)
{
    if (!set_.fader) return;
    // An output outside 0 to 9 only blanks the label. The controls keep their last binding and
    // currentOutput_ its last value.
    if (out > 9 || out < 0) {
        pairLabel_->setText(QString());
        pairLabel_->update();
        return;
    }
    bound(set_.mute, parmbank::DawSendBus1Onf + out, 0, bank_);
    bound(set_.solo, parmbank::DawSendBus1SoloOnf + out, 0, bank_);
    bound(set_.send, parmbank::DawSendBusF1Level + out, 0, bank_);
    bound(set_.sendText, parmbank::DawSendBusF1Level + out, 0, bank_);
    bound(set_.pan, parmbank::DawSendBus1Bal + out, 0, bank_);
    bound(set_.panText, parmbank::DawSendBus1Bal + out, 0, bank_);
    bound(set_.fader, parmbank::DawSendBus1Level + out, 0, bank_);
    bound(set_.faderText, parmbank::DawSendBus1Level + out, 0, bank_);
    // The table needs one entry for each of the ten outputs let through above. Entry 8 is empty
    // because its text depends on the patch mode, and entry 9 shows the same text as entry 4.
    static const char* const kLabels[] = {"1-2", "3-4", "5-6", "7-8", "9-10", "11-12", "13-14", "15-16", "", "9-10"};
    QString text = QLatin1String(kLabels[out]);
    // Output 8 takes its label from SysDioPatchMode: mode 1 gives "15-16", mode 2 "13-14" and mode
    // 3 "11-12". In other modes the label is empty, though the controls are still bound to output
    // 8.
    if (out == 8) {
        switch (mixer::readValue(bank_, parmbank::SysDioPatchMode)) {
        case 1:
            text = QStringLiteral("15-16");
            break;
        case 2:
            text = QStringLiteral("13-14");
            break;
        case 3:
            text = QStringLiteral("11-12");
            break;
        default:
            text.clear();
            break;
        }
    }
    pairLabel_->setText(text);
    pairLabel_->update();
    // slotFaderValueChanged passes this number on, so it has to follow the rebinding above.
    currentOutput_ = out;
    updateOrbexSend();
}

void DAWVoxcell::slotMuteButtonClicked(bool lit)
{
    // MuteSolo expects the state of the send, not of the lamp, so a lit mute is passed as 0.
    if (muteSolo_) muteSolo_->muteClicked(channel_, lit ? 0 : 1);
}

void DAWVoxcell::slotSoloButtonClicked(bool lit)
{
    // The button goes along so that MuteSolo can unlight it without a new toggled signal when the
    // click turns out to mean "clear all solos".
    if (muteSolo_) muteSolo_->soloClicked(channel_, lit ? 1 : 0, set_.solo);
}

// Enables or disables the send knob and its text. The reverb-only build disables them in patch
// mode 4. The other build also needs SysExtFxMode to be 2 or 3, so mode 4 with an external mode of
// 1 leaves the send usable.
void DAWVoxcell::updateOrbexSend()
{
    if (!bank_ || !set_.send) return;
    const int dio = mixer::readValue(bank_, parmbank::SysDioPatchMode);
    const int ext = mixer::readValue(bank_, parmbank::SysExtFxMode);
    bool on = true;
    if (mixer::reverbOnlyBuild()) on = dio != 4;
    else on = !(dio == 4 && (ext == 2 || ext == 3));
    // The knob's state stands for both controls, so the knob and the text must be switched
    // together, or this early return would leave the text out of step.
    if (on == set_.send->isEnabled()) return;
    enableControl(set_.send, on);
    enableControl(set_.sendText, on);
}

void DAWVoxcell::slotFaderValueChanged(int v)
{
    // The first call takes the parameter channel the fader is bound to, the second the strip's own
    // number and the output on show. The two numbers are not interchangeable.
    applyBusLevelToAllBuses(set_.fader->channel(), v);
    applyToAllChannels(0, channel_, v, currentOutput_);
}

void DAWVoxcell::slotPanValueChanged(int v)
{
    applyBusPanToAllBuses(set_.pan->channel(), v);
}

void DAWVoxcell::slotOpenedSendPopup()
{
    // The value text is hidden while the popup is open. slotCloseSendPopup brings it back, so both
    // signals must stay connected or the text would remain hidden.
    showControl(set_.sendText, false);
}

void DAWVoxcell::slotCloseSendPopup()
{
    showControl(set_.sendText, true);
}

void DAWVoxcell::slotOpenedPanPopup()
{
    showControl(set_.panText, false);
}

void DAWVoxcell::slotClosePanPopup()
{
    showControl(set_.panText, true);
}

void DAWVoxcell::slotFaderDoubleClicked()
{
    if (set_.fader) set_.fader->setValue(103, true);
}

// Decides whether the logo is visible from the compressor/EQ patch mode and the input sections on
// show. Mode 0 compares the whole number with 1, mode 1 tests the bit of value 2. A value of 3
// therefore hides the logo in mode 0 and shows it in mode 1. Other modes hide it.
void DAWVoxcell::updateVlrLogo(int shownInputSections)
{
    if (!vlrLogo_) return;
    bool shown = false;
    switch (mixer::readValue(bank_, parmbank::SysCompEqPatchMode)) {
    case 0:
        shown = shownInputSections == 1;
        break;
    case 1:
        shown = (shownInputSections & 2) != 0;
        break;
    default:
        break;
    }
    showControl(vlrLogo_, shown);
}

// ---- MasterVoxcell --------------------------------------------------------------------------------

MasterVoxcell::MasterVoxcell(QWidget* parent, int channel, IZuParmBank* bank, IZuMainWindow* mainWindow)
    : BaseStrip(parent, channel, bank, mainWindow)
{
    const bool r2 = mixer::reverbOnlyBuild();
    setBackground(this, r2 ? "rho2_bak_line_master.png" : "rho_bak_line_master.png");
    setGeometry(0, 0, 97, stripHeight());
    modelService_ = modelServiceOf(bank);
    // As in the DAW strip, a missing model service leaves only the background, and the tests for a
    // null fader or button in the methods below allow for it.
    if (!modelService_) return;
    // The reverb-only build moves everything but the icon, the name and the meters 64 pixels up.
    const int dy = r2 ? -64 : 0;
    const QStringList types{QStringLiteral("Hall"), QStringLiteral("Room"), QStringLiteral("Plate")};
    picture(this, QPoint(12, 171 + dy), "rho_txt_orbz.png");
    picture(this, QPoint(55, 221 + dy), "rho_txt_time_rtn.png");
    picture(this, QPoint(62, 245 + dy), "rho_icon_hp_l.png");
    picture(this, QPoint(13, 25), "rho_icon_master.png");
    label(this, box(4, 50, 46, 61), QStringLiteral("MASTER"), QColor(204, 102, 102));
    // This button is not bound to a parameter: its state arrives through setEffectState and its
    // clicks leave through effectStateChanged.
    effectButton = toggle(this, QPoint(76, 169 + dy), "rho_nsw_e.png", true);
    // The send button and the two headphone buttons are plain toggles without a binding, because
    // their parameters hold an output number and not an on flag. updateRouting turns that number
    // into lit or unlit.
    reverbSendButton = toggle(this, QPoint(14, 200 + dy), "rho_nsw_send.png");
    reverbTimeDial = bound(knob(this, box(55, 200 + dy, 71, 216 + dy), Knob::TimeReturn), parmbank::FxRevTime, 0, bank);
    reverbTimeDial->setRange(0, 69);
    returnDial = bound(knob(this, box(77, 200 + dy, 93, 216 + dy), Knob::TimeReturn), parmbank::FxRevBus1Level, 0, bank);
    // The builder needs its full name here, since inside this class plain "fader" means the member
    // and hides the function.
    fader = bound(mixer::parts::fader(this, QPoint(26, 293 + dy), "rho_fader_master.png"), parmbank::MasterBus1Level, 0, bank);
    faderText = bound(valueText(this, box(5, 439 + dy, 47, 448 + dy), 0, 127, false), parmbank::MasterBus1Level, 0, bank);
    // The meters do not use dy. In the reverb-only build they sit just 3 pixels higher, at 26
    // instead of 29.
    meters[0] = meter(this, QPoint(74, r2 ? 26 : 29), 22, modelService_, true);
    meters[1] = meter(this, QPoint(84, r2 ? 26 : 29), 23, modelService_, true);
    muteButton = bound(simpleToggle(this, QPoint(8, 296 + dy), "rho_nsw_m.png", true), parmbank::MasterBus1Onf, 0, bank);
    picture(this, QPoint(13, 260 + dy), "rho_txt_l_r.png");
    panDial = bound(knob(this, box(15, 245 + dy, 37, 267 + dy), Knob::Pan), parmbank::MasterBus1Bal, 0, bank);
    panText = bound(valueText(this, box(5, 269 + dy, 47, 278 + dy), -16, 16, false), parmbank::MasterBus1Bal, 0, bank);
    picture(this, QPoint(55, 178 + dy), "rho_box_effect.png");
    reverbTypeMenu = bound(itemMenu(this, box(55, 183 + dy, 93, 194 + dy), types), parmbank::FxRevType, 0, bank);
    hp1Button = toggle(this, QPoint(76, 296 + dy), "rho_nsw_hp.png");
    hp2Button = toggle(this, QPoint(76, 365 + dy), "rho_nsw_hp.png");
    hp1LevelDial = bound(knob(this, box(63, 311 + dy, 85, 333 + dy), Knob::Headphone), parmbank::SysHeadphone1Level, 0, bank);
    hp2LevelDial = bound(knob(this, box(63, 380 + dy, 85, 402 + dy), Knob::Headphone), parmbank::SysHeadphone2Level, 0, bank);
    hp1LevelText = bound(valueText(this, box(53, 338 + dy, 95, 347 + dy), 0, 100, true), parmbank::SysHeadphone1Level, 0, bank);
    hp2LevelText = bound(valueText(this, box(53, 407 + dy, 95, 416 + dy), 0, 100, true), parmbank::SysHeadphone2Level, 0, bank);

    connect(hp1Button, &ToggleButtonController::toggled, this, &MasterVoxcell::slotHeadPhone1Changed);
    connect(hp2Button, &ToggleButtonController::toggled, this, &MasterVoxcell::slotHeadPhone2Changed);
    connect(effectButton, &ToggleButtonController::toggled, this, &MasterVoxcell::slotEffectButtonClicked);
    connect(reverbSendButton, &ToggleButtonController::toggled, this, &MasterVoxcell::slotReverbButtonClicked);
    connect(muteButton, &ToggleButtonController::toggled, this, &MasterVoxcell::slotMuteButtonClicked);
    connect(fader, &FaderController::valueChanged, this, &MasterVoxcell::slotFaderValueChanged);
    connect(faderText, &TextSliderController::valueChanged, this, &MasterVoxcell::slotFaderValueChanged);
    connect(panDial, &PopupDialController::valueChanged, this, &MasterVoxcell::slotPanValueChanged);
    connect(panText, &TextSliderController::valueChanged, this, &MasterVoxcell::slotPanValueChanged);
    connect(fader, &FaderController::doubleClicked, this, &MasterVoxcell::slotFaderDoubleClicked);
    connect(panDial, &PopupDialController::openedPopup, this, &MasterVoxcell::slotOpenedPanPopup);
    connect(panDial, &PopupDialController::closePopup, this, &MasterVoxcell::slotClosePanPopup);
    // Both headphone dials share one pair of slots, which tell them apart by the parameter id of
    // the sender.
    for (PopupDialController* d : {hp1LevelDial, hp2LevelDial}) {
        connect(d, &PopupDialController::openedPopup, this, &MasterVoxcell::slotOpenedHeadphoneLevelPopup);
        connect(d, &PopupDialController::closePopup, this, &MasterVoxcell::slotCloseHeadphoneLevelPopup);
    }
    // The dial's own binding covers the output on show. This slot adds the case where Alt is held
    // and the value goes to the bus group.
    connect(returnDial, &PopupDialController::valueChanged, this, &MasterVoxcell::slotChangeAllOutputReverbReturn);
    // These notifications keep the three routing buttons right when the routing parameters change
    // by another way than a click here.
    new NotificationController(bank, this, parmbank::PatchHeadphone1Output, 0, SLOT(updateHeadPhone1Button()));
    new NotificationController(bank, this, parmbank::PatchHeadphone2Output, 0, SLOT(updateHeadPhone2Button()));
    new NotificationController(bank, this, parmbank::PatchFxSend, 0, SLOT(updateReverbButton()));
}

MasterVoxcell::~MasterVoxcell()
{
    clearControllers(true);
    if (modelService_) modelService_->Release();
}

void MasterVoxcell::setEffectState(int, int state)
{
    // Any state but 1 lights the button. It is set silently, as a toggled signal would send the
    // state straight back through effectStateChanged.
    setCheckedSilently(effectButton, state != 1);
}

void MasterVoxcell::slotOutputChannelChanged(int out)
{
    // Unlike the DAW strip, nothing at all changes for an output outside 0 to 9. Otherwise base +
    // out selects the parameter, so out = 2 binds the fader to MasterBus1Level + 2.
    if (out > 9 || out < 0 || !fader) return;
    bound(fader, parmbank::MasterBus1Level + out, 0, bank_);
    bound(faderText, parmbank::MasterBus1Level + out, 0, bank_);
    bound(returnDial, parmbank::FxRevBus1Level + out, 0, bank_);
    bound(muteButton, parmbank::MasterBus1Onf + out, 0, bank_);
    bound(panDial, parmbank::MasterBus1Bal + out, 0, bank_);
    bound(panText, parmbank::MasterBus1Bal + out, 0, bank_);
    // This has to be set before the three updates below, because updateRouting compares the
    // routing parameters with currentOutput_.
    currentOutput_ = out;
    updateHeadPhone1Button();
    updateHeadPhone2Button();
    updateReverbButton();
}

// Lights the button when the routing parameter names the output on show. With a stored value of 3
// it is lit on output 3 and dark once the strip moves to output 4. The silent setting matters: a
// toggled signal would end in route and overwrite the routing.
void MasterVoxcell::updateRouting(ToggleButtonController* button, quint16 paramId)
{
    if (!bank_ || !button) return;
    setCheckedSilently(button, mixer::readValue(bank_, paramId) == currentOutput_);
}

void MasterVoxcell::updateHeadPhone1Button()
{
    updateRouting(hp1Button, parmbank::PatchHeadphone1Output);
}

void MasterVoxcell::updateHeadPhone2Button()
{
    updateRouting(hp2Button, parmbank::PatchHeadphone2Output);
}

void MasterVoxcell::updateReverbButton()
{
    updateRouting(reverbSendButton, parmbank::PatchFxSend);
}

// Writes the output on show into the routing parameter whether the click lit the button or not. A
// route can thus be moved to this output but not switched off from here.
void MasterVoxcell::route(quint16 paramId, bool lit, ToggleButtonController* button)
{
    if (!bank_) return;
    (void)bank_->SetValue(paramId, 0, currentOutput_, 0, 0, true);
    // A click on a lit button has just turned it off although the route still points here, so its
    // state is read back from the parameter and it lights again.
    if (!lit) updateRouting(button, paramId);
}

void MasterVoxcell::slotHeadPhone1Changed(bool lit)
{
    route(parmbank::PatchHeadphone1Output, lit, hp1Button);
    // The signal comes after the write, so a receiver that reads the parameter finds the new
    // routing.
    emit headPhone1Changed();
}

void MasterVoxcell::slotHeadPhone2Changed(bool lit)
{
    route(parmbank::PatchHeadphone2Output, lit, hp2Button);
    emit headPhone2Changed();
}

void MasterVoxcell::slotReverbButtonClicked(bool lit)
{
    route(parmbank::PatchFxSend, lit, reverbSendButton);
}

void MasterVoxcell::slotEffectButtonClicked(bool pressed)
{
    emit effectStateChanged(channel_, pressed ? 2 : 1);
}

void MasterVoxcell::slotMuteButtonClicked(bool lit)
{
    // The bus parameter is an on flag, so a lit mute is applied as 0.
    applyBusOnToAllBuses(muteButton->channel(), lit ? 0 : 1);
}

void MasterVoxcell::slotFaderValueChanged(int v)
{
    applyBusLevelToAllBuses(fader->channel(), v);
}

void MasterVoxcell::slotPanValueChanged(int v)
{
    applyBusPanToAllBuses(panDial->channel(), v);
}

void MasterVoxcell::slotFaderDoubleClicked()
{
    if (fader) fader->setValue(103, true);
}

void MasterVoxcell::slotOpenedPanPopup()
{
    showControl(panText, false);
}

void MasterVoxcell::slotClosePanPopup()
{
    showControl(panText, true);
}

void MasterVoxcell::slotOpenedHeadphoneLevelPopup()
{
    const auto* dial = qobject_cast<const PopupDialController*>(sender());
    // The sender's parameter id selects the text. An id other than SysHeadphone1Level, or a sender
    // that is not a dial, falls to the second headphone.
    hiddenHeadphoneText_ = dial && dial->paramId() == parmbank::SysHeadphone1Level ? hp1LevelText : hp2LevelText;
    showControl(hiddenHeadphoneText_, false);
}

void MasterVoxcell::slotCloseHeadphoneLevelPopup()
{
    const auto* dial = qobject_cast<const PopupDialController*>(sender());
    showControl(dial && dial->paramId() == parmbank::SysHeadphone1Level ? hp1LevelText : hp2LevelText, true);
    hiddenHeadphoneText_ = nullptr;
}

void MasterVoxcell::slotChangeAllOutputReverbReturn(int v)
{
    // The modifiers are compared for equality, so Alt must be held alone: Ctrl+Alt or no key at
    // all leaves the other outputs untouched.
    if (!bank_ || queryKeyboardModifiers() != Qt::AltModifier) return;
    (void)bank_->SetBusGroupValue(parmbank::FxRevBus1Level, 0, v, true);
}
