// The mixer's channel strips. Each control is bound to one (parameter id, channel) address of the
// unit's parameter memory through the toolkit; a strip keeps no mixer state of its own and adds
// what the toolkit cannot know: which output bus is on show (the bus-dependent controls are
// re-bound when it changes), when the ORB-Z send applies, when the effect area exists, and the
// signals the main mixer widget needs.
//
// The bus-send strip pattern (Mic, ADAT, S/PDIF, DAW return): bound to bus 1 at construction;
// slotOutputChannelChanged(out) re-binds level (25 + out), pan (36 + out), send on (14 + out) and
// solo (4 + out) for out 0 to 9 and ignores the "EXT FX" tab (10); a send or pan popup hides its
// value text while open; a fader double-click sets 103 as a user change; the fader and pan slots
// apply BaseStrip's Alt and Shift+Ctrl gestures; mute and solo go through MuteSolo.
#pragma once

#include <QList>

#include <array>

#include "mixer/base.h"

namespace toolkit {
class FaderController;
class TextSliderController;
class PopupDialController;
class SimpleToggleButtonController;
class ToggleButtonController;
class PopupMenuBoxController;
class LabelController;
class MeterController;
}  // namespace toolkit
struct IModelService;

// One half of a two-channel input strip (and the controls of the one-set strips).
struct StripHalf {
    int channel = 0;
    toolkit::FaderController* fader = nullptr;
    toolkit::TextSliderController* faderText = nullptr;
    toolkit::PopupDialController* pan = nullptr;
    toolkit::TextSliderController* panText = nullptr;
    toolkit::SimpleToggleButtonController* mute = nullptr;
    toolkit::SimpleToggleButtonController* solo = nullptr;
    toolkit::PopupDialController* send = nullptr;
    toolkit::TextSliderController* sendText = nullptr;
    toolkit::ToggleButtonController* effectButton = nullptr;
    toolkit::LabelController* effectBox = nullptr;
    toolkit::PopupMenuBoxController* effectAssign = nullptr;
    toolkit::PopupDialController* drive = nullptr;
    toolkit::PopupDialController* morph = nullptr;
    toolkit::LabelController* vlrBackground = nullptr;
    // Not kept by the strips' logic; for the tests and the render tool.
    toolkit::ToggleButtonController* p48 = nullptr;
    toolkit::ToggleButtonController* pad = nullptr;
    toolkit::SimpleToggleButtonController* phase = nullptr;
    toolkit::SimpleToggleButtonController* hpf = nullptr;
    toolkit::MeterController* meter = nullptr;
    toolkit::MeterController* meterRight = nullptr;
    toolkit::LabelController* name = nullptr;
};

// The two-channel input strips of the Mic and ADAT sections: one class, the kind telling the two
// apart (head-amp, phase and high-pass only on MIC; the ADAT strip's Drive and Morph address the
// channel-strip instance channel - 8; the send rule and the effect area's condition differ).
class InputPairStrip : public BaseStrip {
    Q_OBJECT
public:
    enum class Kind { Mic, Adat };
    InputPairStrip(Kind kind, QWidget* parent, int firstChannel, IZuParmBank* bank, IZuMainWindow* mainWindow);
    ~InputPairStrip() override;

    void setEffectState(int channel, int state) override;
    const StripHalf& half(int i) const { return halves_[i & 1]; }
    toolkit::ToggleButtonController* linkButton() const { return link_; }
    toolkit::LabelController* logo() const { return logo_; }
    int currentOutput() const { return currentOutput_; }
    Kind kind() const { return kind_; }
    // ADAT: shows or hides the Velora logo for the input-section mask (bit 0 MIC, bit 1 ADAT).
    void updateLogo(int sectionMask);

signals:
    void effectStateChanged(int ch, int state);
    void pairModeChanged(int ch, bool pair);

public slots:
    void slotOutputChannelChanged(int index);
    void slotFxSettingChanged(UINT32 val);

protected slots:
    void slotEffectAssign(int value);
    void slotEffectButtonClicked(bool toggle);
    void updateOrbexSend();
    void slotPairModeChanged(bool on);
    void slotFader1ValueChanged(int v);
    void slotFader2ValueChanged(int v);
    void slotPan1ValueChanged(int v);
    void slotPan2ValueChanged(int v);
    void slotMute1ButtonClicked(bool lit);
    void slotMute2ButtonClicked(bool lit);
    void slotSolo1ButtonClicked(bool lit);
    void slotSolo2ButtonClicked(bool lit);
    void slotOpenedSendPopup();
    void slotCloseSendPopup();
    void slotOpenedPanPopup();
    void slotClosePanPopup();
    void slotFaderDoubleClicked();

private:
    void build();
    // The half whose channel has the parity of the sending control's bound channel.
    int senderHalf() const;
    void setSendTextShown(bool send, bool shown);

    Kind kind_;
    std::array<StripHalf, 2> halves_;
    toolkit::ToggleButtonController* link_ = nullptr;
    toolkit::LabelController* logo_ = nullptr;
    IModelService* modelService_ = nullptr;
    int currentOutput_ = 0;
};

class MicVoxcell : public InputPairStrip {
    Q_OBJECT
public:
    MicVoxcell(QWidget* parent, int firstChannel, IZuParmBank* bank, IZuMainWindow* mainWindow = nullptr)
        : InputPairStrip(Kind::Mic, parent, firstChannel, bank, mainWindow)
    {}
};

class ADatVoxcell : public InputPairStrip {
    Q_OBJECT
public:
    ADatVoxcell(QWidget* parent, int firstChannel, IZuParmBank* bank, IZuMainWindow* mainWindow = nullptr)
        : InputPairStrip(Kind::Adat, parent, firstChannel, bank, mainWindow)
    {}
};

// The S/PDIF input strip: one set of controls for the pair c, c + 1 (c 16 coaxial, 18 optical).
class SPDifVoxcell : public BaseStrip {
    Q_OBJECT
public:
    SPDifVoxcell(QWidget* parent, int channel, IZuParmBank* bank);
    ~SPDifVoxcell() override;

    void setEffectState(int channel, int state) override;
    const StripHalf& controls() const { return set_; }
    int currentOutput() const { return currentOutput_; }

signals:
    void effectStateChanged(int channel, int state);

public slots:
    void slotOutputChannelChanged(int out);
    void slotMuteButtonClicked(bool lit);
    void slotSoloButtonClicked(bool lit);
    void slotFxSettingChanged(UINT32 mode);

protected slots:
    void slotEffectButtonClicked(bool pressed);
    void slotEffectAssign(int value);
    void updateOrbexSend();
    void slotDioPatchMode(UINT32 mode);
    void slotFaderValueChanged(int v);
    void slotPanValueChanged(int v);
    void slotOpenedSendPopup();
    void slotCloseSendPopup();
    void slotOpenedPanPopup();
    void slotClosePanPopup();
    void slotFaderDoubleClicked();

private:
    StripHalf set_;
    IModelService* modelService_ = nullptr;
    int currentOutput_ = 0;
};

// The DAW-return strip (channel 20): its parameters are per bus on channel 0.
class DAWVoxcell : public BaseStrip {
    Q_OBJECT
public:
    DAWVoxcell(QWidget* parent, int channel, IZuParmBank* bank, IZuMainWindow* mainWindow = nullptr);
    ~DAWVoxcell() override;

    const StripHalf& controls() const { return set_; }
    toolkit::LabelController* pairLabel() const { return pairLabel_; }
    toolkit::LabelController* vlrLogo() const { return vlrLogo_; }
    int currentOutput() const { return currentOutput_; }
    // Shows the Velora logo for the input sections on show (bit 0 MIC, bit 1 ADAT).
    void updateVlrLogo(int shownInputSections);

public slots:
    void slotOutputChannelChanged(int out);
    void slotMuteButtonClicked(bool lit);
    void slotSoloButtonClicked(bool lit);

protected slots:
    void updateOrbexSend();
    void slotFaderValueChanged(int v);
    void slotPanValueChanged(int v);
    void slotOpenedSendPopup();
    void slotCloseSendPopup();
    void slotOpenedPanPopup();
    void slotClosePanPopup();
    void slotFaderDoubleClicked();

private:
    StripHalf set_;
    toolkit::LabelController* vlrLogo_ = nullptr;
    toolkit::LabelController* pairLabel_ = nullptr;
    IModelService* modelService_ = nullptr;
    int currentOutput_ = 0;
};

// The master strip (channel 22): the shown bus's level, balance and on/off, the headphone
// routings and levels, and the ORB-Z reverb block.
class MasterVoxcell : public BaseStrip {
    Q_OBJECT
public:
    MasterVoxcell(QWidget* parent, int channel, IZuParmBank* bank, IZuMainWindow* mainWindow = nullptr);
    ~MasterVoxcell() override;

    void setEffectState(int channel, int state) override;
    int currentOutput() const { return currentOutput_; }

    toolkit::ToggleButtonController* hp1Button = nullptr;
    toolkit::ToggleButtonController* hp2Button = nullptr;
    toolkit::ToggleButtonController* reverbSendButton = nullptr;
    toolkit::ToggleButtonController* effectButton = nullptr;
    toolkit::FaderController* fader = nullptr;
    toolkit::PopupDialController* returnDial = nullptr;
    toolkit::SimpleToggleButtonController* muteButton = nullptr;
    toolkit::TextSliderController* faderText = nullptr;
    toolkit::PopupDialController* panDial = nullptr;
    toolkit::TextSliderController* panText = nullptr;
    toolkit::PopupDialController* hp1LevelDial = nullptr;
    toolkit::PopupDialController* hp2LevelDial = nullptr;
    toolkit::TextSliderController* hp1LevelText = nullptr;
    toolkit::TextSliderController* hp2LevelText = nullptr;
    // Not kept by the strip's logic; for the tests and the render tool.
    toolkit::PopupDialController* reverbTimeDial = nullptr;
    toolkit::PopupMenuBoxController* reverbTypeMenu = nullptr;
    toolkit::MeterController* meters[2] = {nullptr, nullptr};

signals:
    void headPhone1Changed();
    void headPhone2Changed();
    void effectStateChanged(int channel, int state);

public slots:
    void slotOutputChannelChanged(int out);

protected slots:
    void slotMuteButtonClicked(bool lit);
    void slotHeadPhone1Changed(bool lit);
    void slotHeadPhone2Changed(bool lit);
    void slotReverbButtonClicked(bool lit);
    void slotEffectButtonClicked(bool pressed);
    void slotFaderValueChanged(int v);
    void slotPanValueChanged(int v);
    void updateReverbButton();
    void updateHeadPhone1Button();
    void updateHeadPhone2Button();
    void slotFaderDoubleClicked();
    void slotOpenedPanPopup();
    void slotClosePanPopup();
    void slotOpenedHeadphoneLevelPopup();
    void slotCloseHeadphoneLevelPopup();
    void slotChangeAllOutputReverbReturn(int v);

private:
    void updateRouting(toolkit::ToggleButtonController* button, quint16 paramId);
    void route(quint16 paramId, bool lit, toolkit::ToggleButtonController* button);

    IModelService* modelService_ = nullptr;
    int currentOutput_ = 0;
    toolkit::TextSliderController* hiddenHeadphoneText_ = nullptr;
};

// The external-effect strip: channels 24 to 31 carry audio from the DAW to the unit's effects.
class ExtFxVoxcell : public BaseStrip {
    Q_OBJECT
public:
    class ChStrip : public QObject {
    public:
        ChStrip(ExtFxVoxcell* strip, int channel, int x, int y, IZuParmBank* bank);
        void showChannelStripSet(bool shown);
        void showReverbSet(bool shown);

        ExtFxVoxcell* strip;
        int channel;
        IZuParmBank* bank;
        toolkit::LabelController* shortArrow = nullptr;
        toolkit::LabelController* longArrow = nullptr;
        toolkit::LabelController* effectBox = nullptr;
        toolkit::ToggleButtonController* effectButton = nullptr;
        toolkit::LabelController* vlrBackground = nullptr;
        toolkit::PopupDialController* driveDial = nullptr;
        toolkit::PopupDialController* morphDial = nullptr;
        toolkit::PopupMenuBoxController* reverbTypeMenu = nullptr;
        toolkit::PopupDialController* reverbTimeDial = nullptr;
        toolkit::LabelController* dawIcon = nullptr;
        toolkit::LabelController* dawLabel = nullptr;
    };

    ExtFxVoxcell(QWidget* parent, int channel, IZuParmBank* bank, IZuMainWindow* mainWindow = nullptr);
    ~ExtFxVoxcell() override;

    void setEffectState(int channel, int state) override;
    ChStrip* half(int i) const { return chStrips_.value(i & 1); }

signals:
    void effectStateChanged(int channel, int state, bool reverb);

public slots:
    void slotEffectButtonClicked(bool on);
    void slotOutputChannelChanged(int out);
    void slotExtFxSettingChanged(UINT32 mode);

private:
    QList<ChStrip*> chStrips_;
};
