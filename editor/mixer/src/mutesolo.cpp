// Mute and solo (mixer/mutesolo.h).
#include "mixer/mutesolo.h"

#include <cstring>

#include "mixer/base.h"
#include "parmbank/param_table.h"
#include "toolkit/buttons.h"
#include "toolkit/utilities.h"

using namespace toolkit;

namespace {

// Channel numbers from here up mean the DAW return. They have no channel of their own in the bank:
// 20 and 21 both use the DawSend parameters at channel 0.
constexpr int kDawFirst = 20;

// Tests for exactly these keys and no others. Ctrl+Alt therefore does not count as Alt, which
// keeps the modifier cases in soloClicked apart.
bool held(Qt::KeyboardModifiers keys)
{
    return queryKeyboardModifiers() == keys;
}

}  // namespace

MuteSolo::MuteSolo(QObject* owner, IZuParmBank* bank, std::function<int()> currentOutput)
    : QObject(owner), bank_(bank), currentOutput_(std::move(currentOutput))
{
    // In saved_, -1 means that no send state is stored for that output and channel.
    for (auto& row : saved_) row.fill(-1);
}

MuteSolo::~MuteSolo() = default;

int MuteSolo::currentOutput() const
{
    // Without a callback output 0 counts as the current one.
    return currentOutput_ ? currentOutput_() : 0;
}

int MuteSolo::sendFlag(int c, int o) const
{
    // The output is added to the id of the first bus. With o = 2, channel 5 reads ChSendBus1Onf +
    // 2 at channel 5, and channel 21 reads DawSendBus1Onf + 2 at channel 0.
    if (c >= kDawFirst) return mixer::readValue(bank_, static_cast<quint16>(parmbank::DawSendBus1Onf + o), 0);
    return mixer::readValue(bank_, static_cast<quint16>(parmbank::ChSendBus1Onf + o), static_cast<quint16>(c));
}

int MuteSolo::soloFlag(int c, int o) const
{
    if (c >= kDawFirst) return mixer::readValue(bank_, static_cast<quint16>(parmbank::DawSendBus1SoloOnf + o), 0);
    return mixer::readValue(bank_, static_cast<quint16>(parmbank::ChSendBus1SoloOnf + o), static_cast<quint16>(c));
}

void MuteSolo::writeSend(int c, int value, int o)
{
    // The range tests stand before sendFlag, so a bad index does not reach the bank. A value that
    // is already set is not written again. writeSolo keeps the same rules.
    if (!bank_ || c < 0 || c >= channelCount() || o < 0 || o >= outputCount() || sendFlag(c, o) == value) return;
    if (c >= kDawFirst) (void)bank_->SetValue(static_cast<UINT16>(parmbank::DawSendBus1Onf + o), 0, value, 0, 0, true);
    else (void)bank_->SetValue(static_cast<UINT16>(parmbank::ChSendBus1Onf + o), static_cast<UINT16>(c), value, 0, 0, true);
}

void MuteSolo::writeSolo(int c, int value, int o)
{
    if (!bank_ || c < 0 || c >= channelCount() || o < 0 || o >= outputCount() || soloFlag(c, o) == value) return;
    if (c >= kDawFirst) (void)bank_->SetValue(static_cast<UINT16>(parmbank::DawSendBus1SoloOnf + o), 0, value, 0, 0, true);
    else (void)bank_->SetValue(static_cast<UINT16>(parmbank::ChSendBus1SoloOnf + o), static_cast<UINT16>(c), value, 0, 0, true);
}

// Tells which channels take part in the current patch mode. In mode 1, for example, 14 and 15 drop
// out and 16 and 17 come in; in mode 3, 8 to 15 give way to 16 to 19. The DAW numbers 20 and 21
// are active in every mode.
bool MuteSolo::isChannelActive(int c) const
{
    if (c == 20 || c == 21) return true;
    if (c < 0 || c > 21) return false;
    switch (mixer::readValue(bank_, parmbank::SysDioPatchMode)) {
    case 0:
        return c <= 15;
    case 1:
        return c <= 13 || c == 16 || c == 17;
    case 2:
        return c <= 11 || c == 16 || c == 17;
    case 3:
        return c <= 7 || (c >= 16 && c <= 19);
    default:
        return c <= 7;
    }
}

bool MuteSolo::isPaired(int c) const
{
    if (c == 20 || c == 21) return true;
    // The pair flag is read at the even channel of the pair: c = 7 looks at channel 6.
    return mixer::readValue(bank_, parmbank::ChPairOnf, static_cast<quint16>(c & ~1)) != 0;
}

bool MuteSolo::onlySolo(int c, int n) const
{
    // A solo on a pair is counted on both channels, so one soloed pair gives 2. The DAW numbers 20
    // and 21 read the same flag and are treated as a pair for the same reason.
    return n == (isPaired(c) ? 2 : 1);
}

int MuteSolo::soloCount(int o) const
{
    int n = 0;
    // Solo flags of channels outside the current patch mode are ignored, so a leftover flag there
    // does not keep an output in solo.
    for (int c = 0; c < channelCount(); ++c)
        if (isChannelActive(c) && soloFlag(c, o) != 0) ++n;
    return n;
}

void MuteSolo::saveSendStates(int o)
{
    if (o < 0 || o >= outputCount()) return;
    // Stores inactive channels too and overwrites whatever was saved for this output before.
    for (int c = 0; c < channelCount(); ++c) saved_[o][c] = sendFlag(c, o);
}

int MuteSolo::savedSendState(int c, int o) const
{
    if (c < 0 || c >= channelCount() || o < 0 || o >= outputCount()) return -1;
    return saved_[o][c];
}

void MuteSolo::restoreSend(int c, int o)
{
    const int value = savedSendState(c, o);
    if (value == -1) return;
    writeSend(c, value, o);
    // A saved state is used once. After this a second restore of the same channel does nothing
    // until the sends are saved again.
    saved_[o][c] = -1;
}

void MuteSolo::restoreAllSends(int o)
{
    for (int c = channelCount() - 1; c >= 0; --c) restoreSend(c, o);
}

void MuteSolo::setSoloOn(int c, int o)
{
    if (!bank_) return;
    // The sends are saved only while no solo is counted. Later on they already hold the values
    // forced by solo, and saving those would lose the user's own mutes.
    if (soloCount(o) == 0) saveSendStates(o);
    const bool paired = isPaired(c);
    // The other half of a pair: 6 gives 7 and 7 gives 6.
    const int partner = (c & 1) ? c - 1 : c + 1;
    // With channel 5 already soloed, soloing an unpaired channel 2 turns send 2 on, leaves 5 alone
    // and turns the other unsoloed active sends off. The partner of a paired channel is skipped so
    // that it is not muted by its own pair.
    for (int x = 0; x < channelCount(); ++x) {
        if (!isChannelActive(x)) continue;
        if (x == c) writeSend(x, 1, o);
        else if (paired && x == partner) continue;
        else if (soloFlag(x, o) == 0) writeSend(x, 0, o);
    }
    // On the current output the solo flag is left to the clicked button, which is bound to it.
    // Other outputs have no button on show, so the flag is written here.
    if (o != currentOutput() && soloFlag(c, o) != 1) writeSolo(c, 1, o);
}

void MuteSolo::setSoloOff(int c, int o)
{
    if (!bank_) return;
    const int n = soloCount(o);
    if (n != 0) {
        // When the last solo ends, all saved sends return. While others remain, c just falls
        // silent: with 3 and 5 soloed, releasing 3 mutes 3 and 5 stays the only one heard.
        if (onlySolo(c, n)) restoreAllSends(o);
        else writeSend(c, 0, o);
    }
    // For the other outputs the flag is cleared last, so that the count above still includes c.
    if (o != currentOutput()) writeSolo(c, 0, o);
}

void MuteSolo::muteOn(int c, int o)
{
    if (!bank_) return;
    const int n = soloCount(o);
    if (n != 0) {
        // Muting the only soloed channel ends the solo: its flag is cleared and the other active
        // channels get their saved sends back. Channel c is left out of that, since its saved
        // state could switch it on again.
        if (onlySolo(c, n)) {
            for (int x = 0; x < channelCount(); ++x) {
                if (!isChannelActive(x)) continue;
                if (x == c) writeSolo(x, 0, o);
                else restoreSend(x, o);
            }
        } else {
            writeSolo(c, 0, o);
        }
    }
    if (o != currentOutput()) writeSend(c, 0, o);
}

void MuteSolo::muteOff(int c, int o)
{
    if (!bank_) return;
    // While a solo is in force, a channel that is unmuted joins it, so its solo flag agrees with
    // its open send.
    if (soloCount(o) != 0) writeSolo(c, 1, o);
    if (o != currentOutput()) writeSend(c, 1, o);
}

// Handles a mute click with Alt on all outputs. The result tells muteClicked whether the click is
// used up.
bool MuteSolo::muteAllOutputs(int c, int sendOn)
{
    if (!held(Qt::AltModifier)) return false;
    for (int o = 0; o < outputCount(); ++o) {
        if (sendOn == 0) muteOn(c, o);
        else muteOff(c, o);
    }
    return true;
}

bool MuteSolo::soloAllOutputs(int c, int state)
{
    if (!held(Qt::AltModifier)) return false;
    for (int o = 0; o < outputCount(); ++o) {
        if (state == 1) setSoloOn(c, o);
        else setSoloOff(c, o);
    }
    return true;
}

bool MuteSolo::clearAllSolo(ToggleButtonController* button)
{
    if (!held(Qt::ControlModifier | Qt::AltModifier)) return false;
    if (button) {
        // Unlit silently, because a toggled signal would enter soloClicked again in the middle of
        // the clearing.
        const bool blocked = button->blockSignals(true);
        button->setChecked(false);
        button->blockSignals(blocked);
    }
    for (int o = 0; o < outputCount(); ++o) {
        // This looks at all channels, active or not, so no solo flag is left behind. The sends are
        // restored after the flags of the output are cleared.
        for (int c = 0; c < channelCount(); ++c)
            if (soloFlag(c, o) != 0) writeSolo(c, 0, o);
        for (int c = channelCount() - 1; c >= 0; --c) restoreSend(c, o);
    }
    return true;
}

void MuteSolo::writeAll(int paramId, int value)
{
    (void)bank_->SetValueAllChannels(static_cast<UINT16>(paramId), value, true);
}

// Shift+Ctrl applies a click to the whole output. Kind 0 is a mute click, where state is the send
// value, and kind 1 a solo click, where state is the solo flag. The channel does not matter and is
// left unnamed.
bool MuteSolo::soloWithShiftCtrl(int kind, int, int state, int o)
{
    if (!held(Qt::ShiftModifier | Qt::ControlModifier)) return false;
    if (kind == 0) {
        if (state == 1) {
            // Unmuting everything during a solo also solos everything, which keeps the flags in
            // line with the open sends. Without a solo only the sends change.
            if (soloCount(o) != 0) {
                writeAll(parmbank::ChSendBus1SoloOnf + o, 1);
                writeAll(parmbank::DawSendBus1SoloOnf + o, 1);
            }
            writeAll(parmbank::ChSendBus1Onf + o, 1);
            writeAll(parmbank::DawSendBus1Onf + o, 1);
        } else {
            writeAll(parmbank::ChSendBus1SoloOnf + o, 0);
            writeAll(parmbank::DawSendBus1SoloOnf + o, 0);
            writeAll(parmbank::ChSendBus1Onf + o, state);
            writeAll(parmbank::DawSendBus1Onf + o, state);
        }
    } else if (kind == 1) {
        if (state == 0) {
            restoreAllSends(o);
            writeAll(parmbank::ChSendBus1SoloOnf + o, 0);
            writeAll(parmbank::DawSendBus1SoloOnf + o, 0);
        } else {
            // As in setSoloOn, the sends are saved before the first solo only, since the next
            // lines overwrite them all.
            if (soloCount(o) == 0) saveSendStates(o);
            writeAll(parmbank::ChSendBus1Onf + o, 1);
            writeAll(parmbank::DawSendBus1Onf + o, 1);
            writeAll(parmbank::ChSendBus1SoloOnf + o, state);
            writeAll(parmbank::DawSendBus1SoloOnf + o, state);
        }
    }
    return true;
}

void MuteSolo::muteClicked(int c, int sendOn)
{
    if (!bank_) return;
    // The modifier cases come first, and each reports whether it took the click. Only a click that
    // none of them took changes the single channel on the current output.
    if (muteAllOutputs(c, sendOn)) return;
    if (soloWithShiftCtrl(0, c, sendOn, currentOutput())) return;
    if (sendOn == 0) muteOn(c, currentOutput());
    else muteOff(c, currentOutput());
}

void MuteSolo::soloClicked(int c, int state, ToggleButtonController* button)
{
    if (!bank_) return;
    if (soloAllOutputs(c, state)) return;
    if (clearAllSolo(button)) return;
    if (soloWithShiftCtrl(1, c, state, currentOutput())) return;
    if (state == 1) setSoloOn(c, currentOutput());
    else setSoloOff(c, currentOutput());
}

void MuteSolo::resync(bool keepSaved)
{
    if (!bank_) return;
    for (int o = 0; o < outputCount(); ++o) {
        // A fresh copy of the sends is taken unless the argument or the member flag asks to keep
        // the saved ones. The flag holds for one call, as it is cleared at the end.
        if (!keepSaved && !keepSaved_) saveSendStates(o);
        // Without a solo the saved sends are written back and used up. With a solo, each active
        // send is made to follow its solo flag.
        if (soloCount(o) == 0) {
            for (int c = channelCount() - 1; c >= 0; --c) restoreSend(c, o);
            continue;
        }
        for (int c = 0; c < channelCount(); ++c)
            if (isChannelActive(c)) writeSend(c, soloFlag(c, o) == 1 ? 1 : 0, o);
    }
    keepSaved_ = false;
}

void MuteSolo::slotSceneRecall()
{
    resync(false);
}

unsigned char* MuteSolo::stateBytes() const
{
    // The caller owns the array and must free it with delete[]. The bytes run output by output,
    // and the mark -1 is stored as 255.
    auto* bytes = new unsigned char[stateSize()];
    for (int o = 0; o < outputCount(); ++o)
        for (int c = 0; c < channelCount(); ++c) bytes[o * channelCount() + c] = static_cast<unsigned char>(saved_[o][c] & 0xFF);
    return bytes;
}

void MuteSolo::appendState(QByteArray& out) const
{
    unsigned char* bytes = stateBytes();
    out.append(reinterpret_cast<const char*>(bytes), stateSize());
    delete[] bytes;
}

// Reverses stateBytes, turning 255 back into -1. The array must hold outputCount() *
// channelCount() bytes. Only saved_ changes; the bank is not written.
void MuteSolo::loadState(const unsigned char* bytes)
{
    if (!bytes) return;
    for (int o = 0; o < outputCount(); ++o)
        for (int c = 0; c < channelCount(); ++c) {
            const int b = bytes[o * channelCount() + c];
            saved_[o][c] = b == 255 ? -1 : b;
        }
}
