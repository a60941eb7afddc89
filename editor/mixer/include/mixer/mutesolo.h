// MuteSolo: the solo behaviour of one unit's mixer, made by the editor from the memory's send-on
// and solo flags. Soloing a channel on an output switches off the sends of the channels that are
// not soloed there, remembering their states; releasing the last solo writes them back. It also
// carries the mute and solo buttons' modifier gestures (Alt: all outputs; Shift+Ctrl: all
// channels; Ctrl+Alt: clear every solo), re-applies the rule after a scene recall or a change of
// the digital-I/O mode, and keeps the remembered states (the scenes' mute matrix, 220 bytes).
//
// The strips call muteClicked and soloClicked from the buttons' toggled signal, which a button
// emits before it writes its own value: the clicked channel's flag on the current output is still
// the one before the click, and writing it is left to the button.
#pragma once

#include <QByteArray>
#include <QObject>

#include <array>
#include <functional>

#include "parmbank/izuparmbank.h"

namespace toolkit {
class ToggleButtonController;
}  // namespace toolkit

class MuteSolo : public QObject {
    Q_OBJECT
public:
    // currentOutput reads the output bus on show (the output selector's checked tab) at each call;
    // without one the current output is 0.
    MuteSolo(QObject* owner, IZuParmBank* bank, std::function<int()> currentOutput = {});
    ~MuteSolo() override;

    static constexpr int channelCount() { return 22; }
    static constexpr int outputCount() { return 10; }
    static constexpr int stateSize() { return 220; }

    // The strips' entry points.
    void muteClicked(int channel, int sendOn);
    void soloClicked(int channel, int state, toolkit::ToggleButtonController* soloButton);

    void setSoloOn(int channel, int output);
    void setSoloOff(int channel, int output);
    void muteOn(int channel, int output);
    void muteOff(int channel, int output);

    // Gestures: true when their keys were held and they acted.
    bool muteAllOutputs(int channel, int sendOn);
    bool soloAllOutputs(int channel, int state);
    bool clearAllSolo(toolkit::ToggleButtonController* button);
    bool soloWithShiftCtrl(int kind, int channel, int state, int output);

    void resync(bool keepSaved);
    void setKeepSaved(bool keep) { keepSaved_ = keep; }
    bool keepSaved() const { return keepSaved_; }

    // The remembered send states as 220 bytes, output-major (-1 as 255). stateBytes allocates
    // with new[] and the caller deletes[] it.
    unsigned char* stateBytes() const;
    void appendState(QByteArray& out) const;
    void loadState(const unsigned char* bytes);

    int soloCount(int output) const;
    void saveSendStates(int output);
    int savedSendState(int channel, int output) const;
    void restoreSend(int channel, int output);
    void restoreAllSends(int output);
    bool isChannelActive(int channel) const;
    void writeSend(int channel, int value, int output);
    void writeSolo(int channel, int value, int output);

public slots:
    void slotSceneRecall();

private:
    int currentOutput() const;
    int sendFlag(int channel, int output) const;
    int soloFlag(int channel, int output) const;
    bool isPaired(int channel) const;
    // The solo of c is the only one on output: n is 2 for a paired c, 1 otherwise.
    bool onlySolo(int channel, int n) const;
    void writeAll(int paramId, int value);

    std::array<std::array<int, 22>, 10> saved_;
    IZuParmBank* bank_;
    std::function<int()> currentOutput_;
    bool keepSaved_ = false;
};
