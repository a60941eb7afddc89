// The unit side of the transfer protocol: the structures a transfer unit publishes at
// kTransferInfoBase (information block, descriptor table, port table, name block) and its ports,
// which take the computer's "vACP" connect, disconnect and data packets, answer into the reply
// space the computer named and carry messages to the firmware and back.
//
// HT470DS and HT470R offer four ports: "EDIT", the control panel's and the host extension's feed
// the unit's SysExEndpoint (a message is split into the F0 ... F7 messages it holds), the
// connection manager's carries the "ZuSC" responder. The TARVO publishes an empty port table.
//
// The "ZuSC" responder (a command unit's configuration): a set (7 bytes: "ZuSC", class, command,
// value) is echoed; (0, 1) answers the 388-byte mode table, (0, 3) the current mode index, (0, 9)
// the 35-byte clock-status block (from byte 4 one 4-byte item per clock source: byte 0 the lock
// status, byte 1 bit 1 set on the current source while locked); (0, 2, j) selects mode j and
// (0, 4, i) rate i of the rate table (32, 44.1, 48, 88.2, 96, 176.4, 192 kHz; the HT470s take 1 to
// 4), one rate state with the unit's register spaces. After each accepted set of mode or rate the unit writes the message-id-2 word
// (kSpaceChangedWord) to its owner address. Every model keeps its clock sources; a lock change of
// the current one writes kClockLockedWord or kClockUnlockedWord there.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simunits/models.h"
#include "simunits/register_spaces.h"

namespace sim::units {

class SysExEndpoint;

// Offsets from kTransferInfoBase.
inline constexpr std::uint64_t kTransferDescriptorOffset = 0x40;
inline constexpr std::uint64_t kPortTableOffset = 0x80;  // from kTransferInfoBase
inline constexpr std::uint64_t kUnitNameOffset = 0x200;
inline constexpr std::uint64_t kUnitNameTextOffset = 0x40;  // from the name block
inline constexpr std::uint64_t kPortWindowOffset = 0x1000;  // port i at kTransferInfoBase + 0x1000 (i + 1)
inline constexpr std::uint32_t kTransferVendor = 0x00A0DE;
inline constexpr std::uint32_t kTransferProtocol = 0x200;
inline constexpr std::uint32_t kUnitNameHeader = 0x10000000;

inline constexpr std::uint32_t kPortConnectionManager = 0x80000000;
inline constexpr std::uint32_t kPortControlPanel = 0x80000001;
inline constexpr std::uint32_t kPortHostExtension = 0x80000002;
inline constexpr std::uint32_t kPortEdit = 0x45444954;  // "EDIT"

inline constexpr std::uint32_t kReplySpaceBytes = 512;
inline constexpr std::uint32_t kMaxDataPayload = 496;
inline constexpr std::uint32_t kModeTableBytes = 388;
inline constexpr std::uint32_t kClockStatusBytes = 35;
inline constexpr std::uint32_t kClockLockedWord = 0x10010001;    // the current clock source locked
inline constexpr std::uint32_t kClockUnlockedWord = 0x10010000;  // ... lost its lock
inline constexpr std::uint32_t kCommandModes = 5;                // the HT470s' digital-I/O modes
inline constexpr std::size_t kInputLeds = 8;                     // the input LEDs the host extension lights

// How the connection manager's port answers (the bed's zusc=<...> option).
enum class CommandResponder {
    Answers,
    Silent,             // nothing at all
    WrongEcho,          // a set is echoed with another value (and not carried out)
    NeverAcknowledges,  // sets are carried out and echoed, but no message-id-2 word follows
};

// The command unit's state: what (0, 2) and (0, 4) set and (0, 3) and (0, 9) report.
struct CommandState {
    std::uint8_t mode = 0;
    std::uint8_t rateIndex = 2;  // 48 kHz
    std::vector<ClockSource> clockSources;
    std::uint32_t currentSource = 0;
    bool inSetup = false;     // (1, 2) 1 until (1, 2) 0
    std::uint8_t value = 0;   // the last (1, 0) value
    std::uint32_t words = 0;  // words written to the owner address
};

// A unit's command options (bed unit line: zusc=none|silent|wrong_echo|no_ack,
// clock=internal_text|bus_current).
struct CommandOptions {
    bool port = true;  // false: no connection manager's port (an HT470 configured through its register space only)
    CommandResponder responder = CommandResponder::Answers;
    bool internalText = false;      // the internal source is named "Internal 44.1-96kHz"
    bool busSourceCurrent = false;  // the bus-synchronisation source is the current one
};

// What a test makes the unit's ports do.
struct TransferFaults {
    std::uint32_t conflictCount = 0;             // answer 0x80 to this many connect requests first
    std::optional<std::uint8_t> refuseCode{};    // answer connect requests with this code
    bool refuseAfterReset = false;               // refuse connect requests after the next bus reset
    bool neverAnswer = false;                    // connect and disconnect requests get no response
    Nanos lateBy = 0;                            // responses go out this much later
    std::uint32_t responseLength = 20;           // bytes of a response (19, 21 for malformed ones)
    bool blocksOutOfOrder = false;               // multi-block replies send block 2 twice, skipping 3
    bool stopMidMessage = false;                 // multi-block replies stop after the first block
    bool oversizePacket = false;                 // the next reply goes as one packet above 512 bytes
    bool malformedStructure = false;             // the descriptor count reads 0xFFFFFFFF
    bool nameOnSecondRead = false;               // the first read of the name block fails
    std::uint32_t nameLength = 0;                // non-zero: a name of this many bytes ('N' ... )
    bool noDescriptor = false;                   // the descriptor table holds no (0x00A0DE, 0x200) descriptor
    bool secondParmPort = false;                 // a second "EDIT" port in the table
    std::optional<std::uint8_t> responseType{};  // connect responses go out with this type (3: a disconnect response)
};

struct TransferPortInfo {
    std::uint32_t type = 0;
    std::uint16_t maxPacket = 512;
};

struct TransferStats {
    std::uint64_t connects = 0;
    std::uint64_t disconnects = 0;
    std::uint64_t blocksIn = 0;
    std::uint64_t messagesIn = 0;
    std::uint64_t packetsOut = 0;
    std::uint64_t refused = 0;
};

class TransferUnit final : public UnitProtocol, public std::enable_shared_from_this<TransferUnit> {
public:
    // The name block shows `nickname` (one state with the register window's nickname record); null:
    // a nickname of its own, the model's name.
    // With `spaces` (the unit's register spaces) the rate that (0, 4) sets and reports, the clock
    // sources' names and the current source are one state with them; without, its own.
    static std::shared_ptr<TransferUnit> create(Model model, std::shared_ptr<UnitNickname> nickname = nullptr,
                                                std::shared_ptr<RegisterSpaces> spaces = nullptr);

    void attach(Unit& unit) override;
    void detach(Unit& unit) override;
    void onBusReset(Unit& unit, const BusResetInfo& info) override;

    void setFaults(const TransferFaults& faults);
    // The command options: the port table loses the connection manager's port without `port`; the
    // responder and the clock sources as given.
    void setCommandOptions(const CommandOptions& options);
    CommandState commandState() const;
    // The answer to one message of the connection manager's port (empty: none), carrying out a set;
    // a set of mode or rate that was carried out also writes the message-id-2 word.
    std::vector<std::uint8_t> answerCommand(const std::vector<std::uint8_t>& message);
    // The unit's clock: a source gains or loses its lock, another source becomes current. A lock
    // change of the current source writes kClockLockedWord or kClockUnlockedWord.
    void setClockLocked(std::uint32_t source, bool locked);
    void selectClockSource(std::uint32_t source);
    // Port table entries (before the computer reads the table).
    void setPorts(std::vector<TransferPortInfo> ports);
    void setNickname(std::string name);
    // Serves these bytes (zero-filled to the port windows) in place of the structures; empty: the
    // unit's own structures again (fuzzing the computer's reading of them).
    void serveImage(std::vector<std::uint8_t> image);
    std::vector<TransferPortInfo> ports() const;
    bool connected(std::uint32_t portIndex) const;
    TransferStats stats() const;
    // Every message a port took, whole as reassembled (tests).
    std::vector<std::vector<std::uint8_t>> received(std::uint32_t portIndex) const;
    // The last 64 messages a port sent to the computer while connected, whole, oldest first (tests).
    std::vector<std::vector<std::uint8_t>> sent(std::uint32_t portIndex) const;

    // Called with every message the connection manager's port (0x80000000) takes, after its reply
    // went out, outside the unit's lock (tests play the unit's side of a set command with it).
    using CommandObserver = std::function<void(const std::vector<std::uint8_t>& message)>;
    void setCommandObserver(CommandObserver observer);
    // The digital-I/O mode the last "ZuSC" mode set (class 0, command 2) chose; the mode query
    // (class 0, command 3) answers it. A unit with a parameter memory keeps it there as
    // SysDioPatchMode (200): a set stores it, a parameter change of 200 is the mode.
    std::uint8_t digitalIoMode() const;
    // The input LEDs as the host extension's last LED message on the host-extension port set them
    // (F0 43 10 3E 14 03 03 08, one byte per input 1 to 8, F7; the 20-byte setting request is that
    // message and three zero bytes); none before the first.
    std::optional<std::array<std::uint8_t, kInputLeds>> inputLeds() const;

    // Sends a message to the computer on a port (a connected one), split into data packets.
    bool sendToComputer(std::uint32_t portIndex, const std::vector<std::uint8_t>& message);
    // The host-extension port's unasked reports: input selection (03 04) and external effect (03 05:
    // the unit sends it by itself whenever its external-effect state changes, see
    // Ht470ParmMemory::ExternalEffectState).
    bool reportInputSelection(std::uint8_t value);
    bool reportExternalEffect(std::uint8_t value);
    // A write into the reply space the port's last connect or disconnect request named (a forged
    // packet); sent by `via` (another unit of the bus) when given, else by this unit.
    void writeFromAnotherNode(std::uint32_t portIndex, std::vector<std::uint8_t> packet, Unit* via = nullptr);

    // Register access, offsets from kTransferInfoBase (the CSR handler's).
    RCode read(std::uint64_t offset, std::uint8_t* out, std::uint32_t length);
    RCode write(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length, const RequestInfo& info);

private:
    struct Port;
    TransferUnit(Model model, std::shared_ptr<UnitNickname> nickname, std::shared_ptr<RegisterSpaces> spaces);
    // The clock sources' names and the current one given to the register spaces.
    void shareClockLocked();
    std::vector<std::uint8_t> imageLocked() const;
    void handleControl(std::uint32_t index, const std::uint8_t* data, std::uint32_t length, const RequestInfo& info);
    void handleData(std::uint32_t index, const std::uint8_t* data, std::uint32_t length);
    void deliver(std::uint32_t index, std::vector<std::uint8_t> message);
    void respond(std::uint16_t node, std::uint64_t address, std::uint8_t type, std::uint8_t code);
    void queuePacket(std::uint16_t node, std::uint64_t address, std::vector<std::uint8_t> packet, Nanos delay = 0);
    void pump();
    // The "ZuSC" answer; *acknowledge: the set changed the unit's mode or rate and is acknowledged.
    // *mode: the mode a set chose, for the caller to store (storeMode) once the lock is released.
    std::vector<std::uint8_t> answer(const std::vector<std::uint8_t>& message, bool* acknowledge, std::optional<std::uint8_t>* mode);
    std::uint8_t modeLocked() const;
    void storeMode(std::uint8_t mode);
    void sendWord(std::uint32_t word);

    const Model model_;
    mutable std::mutex m_;
    Unit* unit_ = nullptr;
    std::weak_ptr<SysExEndpoint> endpoint_;  // the unit's parameter memory, when it has one
    std::vector<TransferPortInfo> portInfo_;
    std::vector<std::shared_ptr<Port>> ports_;
    const std::shared_ptr<UnitNickname> nickname_;
    const std::weak_ptr<RegisterSpaces> spaces_;
    std::vector<std::uint8_t> served_;
    TransferFaults faults_;
    CommandResponder responder_ = CommandResponder::Answers;
    CommandState command_;
    bool afterReset_ = false;
    std::uint32_t nameReads_ = 0;
    std::uint32_t lastSysExPort_ = 0;  // the port that last brought the parameter memory a message
    int meterPort_ = -1;               // the port that last switched the meters on or off (-1: none yet)
    std::array<std::uint8_t, kInputLeds> leds_{};
    bool ledsShown_ = false;
    struct Outgoing {
        std::uint16_t node;
        std::uint64_t address;
        std::vector<std::uint8_t> packet;
        Nanos delay;
    };
    std::vector<Outgoing> out_;
    bool sending_ = false;
    TransferStats stats_;
    CommandObserver observer_;
};

// The unit's transfer protocol; null for a unit without one.
std::shared_ptr<TransferUnit> transferUnit(const Unit& unit);

}  // namespace sim::units
