// The register spaces of a served unit (HT470DS, HT470R, TARVO), behind its register window: the
// register directory's contents, the configuration space (banks the host commits), the core space
// (plug layout table, isochronous plug and stream channel blocks with their names, the sync space
// and the comm space), the node controller space (around the owner, data-handler and data-port
// registers that the window serves itself) and the node application space with its reset request.
//
// Offsets are window offsets (the window starts at kRegisterWindow). The window's own registers are
// the directory at 0 (whose values come from directory()), and, at the node controller offset, the
// owner register (+0x00, 8 bytes), the data-handler register (+0x20) and the data port (+0x28);
// every other offset below kTransferInfoBase that lies in a space is served here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simunits/models.h"
#include "simunits/register_options.h"

namespace sim::units {

// Where the spaces lie in the window.
inline constexpr std::uint32_t kConfigurationSpaceOffset = 0x100;
inline constexpr std::uint32_t kConfigurationSpaceSize = 0x400;
inline constexpr std::uint32_t kNodeControllerOffset = 0x800;
inline constexpr std::uint32_t kNodeControllerSize = 0x78;
inline constexpr std::uint32_t kNodeApplicationOffset = 0x900;
inline constexpr std::uint32_t kNodeApplicationSize = 0x20;
inline constexpr std::uint32_t kCoreSpaceOffset = 0x1000;
// Registers of the node controller space (relative to its offset).
inline constexpr std::uint32_t kNcOwnerRegister = 0x00;
inline constexpr std::uint32_t kNodeValueRegister = 0x08;
inline constexpr std::uint32_t kCurrentLayoutRegister = 0x0C;
inline constexpr std::uint32_t kSelectionRegister = 0x10;
inline constexpr std::uint32_t kResetGuardRegister = 0x18;
inline constexpr std::uint32_t kNcDataHandlerRegister = 0x20;
inline constexpr std::uint32_t kNcDataPortRegister = 0x28;
inline constexpr std::uint32_t kNicknameRecord = 0x30;
inline constexpr std::uint32_t kFixedNameRecord = 0x54;
// The node application space: R at +12 (the request register's offset from the space), the
// status word at +16, the request register at +R.
inline constexpr std::uint32_t kRequestOffsetRegister = 12;
inline constexpr std::uint32_t kApplicationStatusRegister = 16;
inline constexpr std::uint32_t kRequestRegister = 0x14;
// The value the host writes to the reset guard after a reset request ("FSRQ").
inline constexpr std::uint16_t kResetGuard = 0xA5C3;
inline constexpr std::uint32_t kResetRequestWord = 0x46535251;  // "FSRQ"
inline constexpr Nanos kResetRequestBusyTime = 5 * kMillisecond;
inline constexpr Nanos kResetOffTime = 500 * kMillisecond;
// The word the unit writes to its owner when its register space changed (message id 2).
inline constexpr std::uint32_t kSpaceChangedWord = 0x20000000;
inline constexpr Nanos kEventDelay = kMillisecond;
// A stream counts as arriving while its last packet came no longer ago than this.
inline constexpr Nanos kArrivalWindow = 10 * kMillisecond;

class RegisterSpaces : public std::enable_shared_from_this<RegisterSpaces> {
public:
    static std::shared_ptr<RegisterSpaces> create(Model model, const RegisterSpaceOptions& options = {},
                                                  std::shared_ptr<UnitNickname> nickname = nullptr);
    ~RegisterSpaces();

    // The eight quadlets of the register directory (configuration, core, node controller and node
    // application space: offset and size each).
    std::array<std::uint32_t, 8> directory() const;
    std::uint32_t coreSize() const { return coreSize_; }
    // The MIDI ports of the transmit block: the option's count, else the model's.
    std::uint32_t transmitMidiPorts() const
    {
        return options_.transmitMidiPorts ? options_.transmitMidiPorts : modelInfo(model_).midiPorts;
    }
    // One past the last window offset the spaces use.
    std::uint32_t end() const { return kCoreSpaceOffset + coreSize_; }
    // Whether [offset, offset + length) lies inside the directory or one of the spaces.
    bool serves(std::uint32_t offset, std::uint32_t length) const;

    // The host's transactions (window offsets, bytes in bus order).
    RCode read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length);
    RCode write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length);
    RCode lock(std::uint32_t offset, std::uint16_t extTcode, const std::uint8_t* arg, const std::uint8_t* data, std::uint8_t* old,
               std::uint32_t size);

    // Puts the spaces on a scheduler: event words go to `sendEvent` (the window writes them to the
    // owner address), and an accepted reset request calls `resetUnit` (the unit leaves the bus and
    // comes back). Without it no event is sent and no reset happens.
    void attach(Scheduler& scheduler, std::function<void(std::uint32_t word)> sendEvent, std::function<void()> resetUnit);
    void detach();
    // Where the unit's stream goes: called (on the scheduler, outside the spaces' lock) whenever
    // the current layout's first transmit plug starts or stops running, or its channel or the
    // layout's rate changes while it runs (running: channel and rate of the stream).
    void setTransmitSink(std::function<void(bool running, std::uint32_t channel, std::uint32_t rate)> sink);
    // Where the unit listens: called (on the scheduler, outside the spaces' lock) whenever the
    // current layout's first running receive plug changes, or its channel, the layout's rate or
    // the place of the unit's channels changes while it runs (running: channel and rate of the
    // stream it takes in, and where its channels lie there). The place comes from the layout's
    // receive channels bound to that plug (enabled, plug register naming its ISP index): a PCM
    // channel at the slot of its offset register, a MIDI port at its offset's slot and its
    // mapping's sub-port, in a stream whose DBS the unit takes from the packets (`shared`). With
    // none bound the unit takes a stream of its own layout (no `shared`).
    void setReceiveSink(std::function<void(bool running, std::uint32_t channel, std::uint32_t rate, const StreamPlace& place)> sink);
    // Whether a stream arrives on a bus channel now (asked under the spaces' lock: it must not call
    // back into them). A sync output module whose source follows a receive plug reports itself
    // active while the plug runs and a stream arrives on its channel; without a probe, while the
    // plug runs.
    void setArrivalProbe(std::function<bool(std::uint32_t channel)> probe);
    // The front-panel test hook: something changed on the unit; an event word follows.
    void frontPanelChange();
    void setResetFault(ResetFault fault);
    void setEventWords(bool on);
    // The unit powered off: its plugs stop and a pending reset request is dropped.
    void reboot();

    // Test check: every descriptor of the committed bank against the registers it mirrors; the
    // mismatches as text (empty: all agree; a bank that is missing or malformed is one entry).
    std::vector<std::string> checkCommittedBank() const;

    // The unit's own clock changes (its command channel, its front panel), one state with what the
    // host reads and writes; no event word (the caller reports the change).
    // The current layout's sample rate.
    std::uint32_t unitRate() const;
    // The rate taken: the layout that runs at it becomes current and its selected source takes it;
    // false (nothing changed) when no layout runs at it.
    bool setUnitRate(std::uint32_t rate);
    // The clock source at this position of every layout renamed, or selected.
    void setSourceName(std::uint32_t ordinal, const std::string& name);
    void selectSource(std::uint32_t ordinal);

    std::uint32_t currentLayout() const;
    std::uint32_t layoutCount() const { return 2; }
    bool plugRunning(std::uint32_t ispIndex) const;
    std::uint32_t eventsSent() const;
    std::uint32_t resetsDone() const;
    std::shared_ptr<UnitNickname> nickname() const { return nickname_; }
    // The image of the window from offset 0 to end() as a read would see it.
    std::vector<std::uint8_t> image() const;

private:
    RegisterSpaces(Model model, const RegisterSpaceOptions& options, std::shared_ptr<UnitNickname> nickname);
    struct Layout;
    void build();
    std::uint32_t get32(std::uint32_t offset) const;
    void put32(std::uint32_t offset, std::uint32_t value);
    void refreshLocked(std::uint32_t offset);
    void updateRunningLocked();
    void updatePeriodsLocked();
    void updateTransmitLocked();
    void updateReceiveLocked();
    void updateModuleStatusLocked();
    std::uint32_t moduleStatusLocked(std::uint32_t module) const;
    std::uint32_t moduleRateLocked(std::uint32_t module) const;
    void writeNicknameLocked();
    void readNicknameLocked();
    void changedLocked();
    void requestResetLocked();
    void resetGuardLocked(std::uint32_t value);
    std::uint32_t requestRegisterLocked() const;
    bool inNodeController(std::uint32_t offset) const;
    bool inCore(std::uint32_t offset) const;

    Model model_;
    RegisterSpaceOptions options_;
    std::shared_ptr<UnitNickname> nickname_;
    mutable std::mutex m_;
    std::vector<std::uint8_t> bytes_;  // window offsets 0 .. end()
    std::uint32_t coreSize_ = 0;
    // Where things lie inside the core space (core-relative offsets).
    std::uint32_t ispOffset_ = 0, ncpOffset_ = 0, syncOffset_ = 0, commOffset_ = 0;
    std::uint32_t ispCount_ = 0;
    std::vector<std::uint32_t> plugLayout_;                              // layout of each ISP block (-1: none)
    std::vector<std::uint32_t> sourceOffsets_;                           // sync-space offsets of the sources
    std::vector<std::uint32_t> groupOffsets_;                            // ... group sources
    std::vector<std::uint32_t> outputOffsets_;                           // ... output modules
    std::vector<std::uint32_t> transmitPlug_;                            // each layout's first transmit plug (ISP index)
    std::vector<std::pair<std::uint32_t, std::uint32_t>> receivePlugs_;  // each layout's receive plugs (first, count)
    struct ReceiveChannels {
        std::uint32_t pcmFirst = 0, pcmCount = 0, midiFirst = 0, midiCount = 0;  // NCP indexes
    };
    std::vector<ReceiveChannels> receiveChannels_;  // each layout's receive channel groups
    std::function<void(bool, std::uint32_t, std::uint32_t)> transmitSink_;
    std::function<void(bool, std::uint32_t, std::uint32_t, const StreamPlace&)> receiveSink_;
    std::function<bool(std::uint32_t)> arrival_;
    struct Stream {
        bool running = false;
        std::uint32_t channel = 0, rate = 0;
        StreamPlace place;  // received stream only
        bool operator==(const Stream&) const = default;
    } stream_, received_;
    StreamPlace receivePlaceLocked(std::uint32_t layout, std::uint32_t plug) const;
    Scheduler* scheduler_ = nullptr;
    std::function<void(std::uint32_t)> sendEvent_;
    std::function<void()> resetUnit_;
    TimerId eventTimer_ = 0;
    TimerId requestTimer_ = 0;
    enum class RequestState { Idle, Busy, Armed } request_ = RequestState::Idle;
    std::uint32_t events_ = 0;
    std::uint32_t resets_ = 0;
};

// The spaces as a protocol of the unit: created with the unit (createModelUnit), put on the unit's
// scheduler when attached; an accepted reset request power-cycles the unit (it leaves the bus and
// comes back with the same unique id); power-off stops the plugs. The current layout's first
// transmit plug, once running on a channel, sends the unit's stream (its one transmitter) there at
// the layout's rate; its first running receive plug takes in (its one receiver) the stream on the
// plug's channel, and a module that follows that plug is active while packets arrive there (within
// kArrivalWindow). The register window reaches the
// spaces through registerSpaces(unit) and gives them the sink of their event words.
class RegisterSpaceProtocol : public UnitProtocol, public std::enable_shared_from_this<RegisterSpaceProtocol> {
public:
    static std::shared_ptr<RegisterSpaceProtocol> create(Model model, const RegisterSpaceOptions& options = {},
                                                         std::shared_ptr<UnitNickname> nickname = nullptr);
    std::shared_ptr<RegisterSpaces> spaces() const { return spaces_; }
    // Where event words go (the window writes them to the owner address); null drops them.
    void setEventSink(std::function<void(std::uint32_t word)> sink);

    void attach(Unit& unit) override;
    void detach(Unit& unit) override;
    void onPowerOff(Unit& unit) override;

private:
    RegisterSpaceProtocol(Model model, std::shared_ptr<RegisterSpaces> spaces) : model_(model), spaces_(std::move(spaces)) {}
    const Model model_;
    std::shared_ptr<RegisterSpaces> spaces_;
    std::mutex m_;
    std::function<void(std::uint32_t)> sink_;
    // The receiver started for the receive plug and what it had taken in when last asked.
    std::shared_ptr<UnitReceiver> receiver_;
    std::uint64_t packetsSeen_ = 0;
    Nanos lastArrival_ = 0;
};

// The unit's register spaces; null for a unit without them.
std::shared_ptr<RegisterSpaces> registerSpaces(const Unit& unit);

}  // namespace sim::units
