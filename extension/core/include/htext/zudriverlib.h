// Quellmark::CZuDriverLib, the extension's facade over its own (8-bit) build of the system layer's
// driver client: a copy of the driver's status record restricted to the family's two models, the
// units' channels and their display names ("<unit name> <channel name>"), and the digital I/O mode
// by name. CZuSwitcherHigh, the extension's side of the hand-over of the units between the editor
// application and the host. Two free helpers beside them: the reverse reset to its defaults and the
// host channel kind of a type text.
//
// Channel kind 1 is a unit's input (recording) channels, kind 0 its output channels. The HT470
// ordinal of a unit counts only HT470 units, from 0, in status order.
#pragma once

#include <cstdint>
#include <memory>

#include "zusystem/zuprimitives.h"
#include "zusystem/zusystem.h"
#include "zusystem/zusystemstatus.h"

struct IZuParmBank;

namespace Quellmark {

using ZuUnitEntry = zusystem::ZuSystemUnit;

class CZuDriverLib {
public:
    static constexpr int32_t kOutputKind = 0;
    static constexpr int32_t kInputKind = 1;
    // Length of a channel's display name buffer: unit name, blank, channel name and the terminator.
    static constexpr std::uint32_t kDisplayNameLength = 2 * zusystem::kZuTextLength + 1;

    // Creates the driver client and opens it.
    CZuDriverLib();
    // Over a client of the caller's (owned; opened by the caller); null: no client.
    explicit CZuDriverLib(zusystem::CZuSystem* client);
    ~CZuDriverLib();
    CZuDriverLib(const CZuDriverLib&) = delete;
    CZuDriverLib& operator=(const CZuDriverLib&) = delete;

    // Whether the model name is exactly "HT470R" or "HT470DS".
    static bool isHt470(const ZuUnitEntry& unit);

    // Reads the status: false (the old copy kept) when the read fails; else the copy and the totals
    // are renewed, and false when no unit is connected.
    bool refresh();
    const zusystem::ZuSystemStatus& status() const { return status_; }
    // The driver's current status record, the copy left as it is; false when the read fails.
    bool readStatus(zusystem::ZuSystemStatus* out);
    std::uint32_t totalInputChannels() const { return totalInputs_; }
    std::uint32_t totalOutputChannels() const { return totalOutputs_; }

    // The unit entry at index, null when the index is not below the unit count.
    const ZuUnitEntry* unitAt(std::uint32_t index) const;
    // count names of 32 characters into buffer (the driver's result; -1 without client or entry).
    std::int32_t readChannelNames(const ZuUnitEntry* unit, std::int32_t kind, std::uint32_t count, zusystem::ZuPortName* buffer);
    // The first channel of that kind whose display name equals displayName, -1 when none (or without
    // entry, or when the count query fails).
    std::int32_t indexOfDisplayName(const ZuUnitEntry* unit, std::int32_t kind, const char* displayName);
    // Among the HT470 units in order, the first whose input channels hold displayName: the channel's
    // index within its unit and the unit's ordinal; -1 when none.
    std::int32_t findChannelByName(const char* displayName, std::int32_t* ordinal);
    std::int32_t findChannelByNameOfKind(std::int32_t kind, const char* displayName, std::int32_t* ordinal);
    // Over all units in status order (any model), the input channel with displayName, numbered
    // across the units; -1 when none.
    std::int32_t globalChannelIndex(const char* displayName);
    // The index of the input channel with displayName within the HT470 unit of that ordinal.
    std::int32_t channelIndexInUnit(std::int32_t ordinal, const char* displayName);
    // *global = channel + the input counts of every unit before the HT470 unit of that ordinal.
    bool firstChannelOfUnit(std::int32_t ordinal, std::int32_t channel, std::int32_t* global);
    // The unit holding global index of that kind: false when it is no HT470 unit or the index lies
    // beyond the last channel; else the local index, the channel's name (a text of 33 bytes: 32
    // characters and the terminator, without the unit name) and the unit's ordinal.
    bool findChannel(std::int32_t kind, std::int32_t global, std::int32_t* local, char* name, std::int32_t* ordinal);
    // The display name of the input channel at that global index (text of kDisplayNameLength) and
    // the unit's ordinal; true only for a channel of an HT470 unit.
    bool channelDisplayName(std::int32_t global, char* text, std::int32_t* ordinal);
    // The current digital I/O mode name of the unit with that unit name (text of 32 characters,
    // empty when no unit matches); the driver's result.
    std::uint32_t getIoModeName(const char* unitName, char* text);
    // Sets the digital I/O mode of the unit by name: 87 for a null or unknown name, 0 when the mode
    // is current already (no driver call) or no unit has the id, else the driver's result (4810,
    // completed at once, as 0).
    std::uint32_t setIoModeByName(std::uint32_t idLow, std::uint32_t idHigh, const char* modeName);
    // Records mode as the current digital I/O mode of the entry with that id in the copy; false
    // when no entry has the id or the mode is not below its mode count.
    bool recordIoMode(std::uint64_t deviceId, std::uint32_t mode);
    // Records mode (as recordIoMode) and has the driver set it: the driver's result as it is (4810
    // when the change was completed at once: the hardware pane then does not wait for the unit's
    // report); 87 without client, entry or such a mode.
    std::uint32_t setIoModeIndex(std::uint64_t deviceId, std::uint32_t mode);
    // Has the driver identify the unit (its display and lights); the driver's result, 87 without
    // client.
    std::uint32_t identifyDevice(std::uint64_t deviceId);

private:
    // The input (or kind's) channel count of a unit; false when the query fails.
    bool channelCount(const ZuUnitEntry& unit, std::int32_t kind, std::uint32_t* count);
    // The display name of channel i of the unit.
    static void displayName(const ZuUnitEntry& unit, const char* channelName, char* out);
    // The entry of the HT470 unit of that ordinal, null when none.
    const ZuUnitEntry* ht470At(std::int32_t ordinal) const;

    std::unique_ptr<zusystem::CZuSystem> client_;
    zusystem::ZuSystemStatus status_{};
    std::uint32_t totalInputs_ = 0;
    std::uint32_t totalOutputs_ = 0;
};

// Reverb parameters to their defaults: FxRevType (129) 0 first, then every parameter 128 to 139
// but 129 at its default. Nothing for a null memory.
void resetReverbToDefaults(IZuParmBank* bank);

// The host channel kind of a channel type text: "ControlRoomChannel" 3, "StudioChannel" 2,
// "HeadphoneChannel" 1, anything else (null included) 0.
std::int32_t channelKindFromName(const char* type);

// The extension's side of the unit hand-over: it asks the editor application (whose switcher thread
// waits on the switch event) to let go of the units and takes the shared switch mutex, which it
// holds until it is destroyed.
class CZuSwitcherHigh {
public:
    static constexpr DWORD kAcquireTimeoutMs = 3000;

    // Opens (or creates) the auto-reset switch event and the switch mutex.
    CZuSwitcherHigh();
    // Releases the mutex when it is owned.
    ~CZuSwitcherHigh();
    CZuSwitcherHigh(const CZuSwitcherHigh&) = delete;
    CZuSwitcherHigh& operator=(const CZuSwitcherHigh&) = delete;

    // 0 when the units are this side's (the mutex taken within 3000 ms; a mutex abandoned by its
    // previous owner counts as taken), 1 when the editor did not let go in time.
    int acquire();
    bool owned() const { return owned_; }

private:
    std::unique_ptr<zusystem::CZuEvent> event_;
    std::unique_ptr<zusystem::CZuMutex> mutex_;
    bool owned_ = false;
};

}  // namespace Quellmark
