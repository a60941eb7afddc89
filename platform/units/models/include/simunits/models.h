// The unit models: HT470DS and HT470R audio interfaces and the TARVO synthesizers'
// FireWire expansion, with their configuration ROMs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "simunits/register_options.h"
#include "simunits/unit.h"

namespace sim::units {

enum class Model { HT470DS, HT470R, TARVO };

inline constexpr std::uint32_t kVendorId = 0x00A0DE;
inline constexpr std::uint32_t kUnitSpecId = 0x00A02D;
inline constexpr std::uint32_t kUnitSwVersion = 0x000300;
// Key 0x39 of every model: all are served by the register-space server. Units whose key 0x39 is
// kNoRegisterSpaceServer are not served (tests build such units themselves).
inline constexpr std::uint32_t kRegisterSpaceServerModel = 0x100014;
inline constexpr std::uint32_t kNoRegisterSpaceServer = 0x10000F;
// The register window of a served unit, and where the transfer protocol's information
// block lies (the first address of the Unit_Location leaf).
inline constexpr std::uint64_t kRegisterWindow = 0xFFFFE0000000ull;
inline constexpr std::uint64_t kTransferInfoBase = 0xFFFFE0100000ull;
inline constexpr std::uint64_t kTransferAreaSize = 0x10000;

struct ModelInfo {
    Model model;
    const char* name;  // also the model's text leaves
    std::uint32_t modelId;
    std::uint32_t serverModelId;
    std::uint32_t transmitChannels;  // PCM channels the unit sends (at 44.1 and 48 kHz)
    std::uint32_t receiveChannels;   // PCM channels the unit takes from the host (at 44.1 and 48 kHz)
    std::uint32_t midiPorts;
    // At 88.2 and 96 kHz the HT470s' optical port carries four channels instead of eight
    // ("ADAT(1-4)"), each way; the TARVO keeps its two.
    std::uint32_t highRateTransmitChannels;
    std::uint32_t highRateReceiveChannels;

    // The PCM channels of each direction at a sample rate.
    std::uint32_t transmitChannelsAt(std::uint32_t rate) const { return rate > 48000 ? highRateTransmitChannels : transmitChannels; }
    std::uint32_t receiveChannelsAt(std::uint32_t rate) const { return rate > 48000 ? highRateReceiveChannels : receiveChannels; }
};

const ModelInfo& modelInfo(Model model);

// The name the unit gives PCM channel `index` of the `count` it carries in one direction (both
// directions alike). The HT470s name their connectors: "Analog 1" to "Analog 8", then the optical
// port's "ADAT 1" ... (eight at 44.1 and 48 kHz, four at 88.2 and 96 kHz), then "S/PDIF (coax) L"
// and "R", the names the host extension and its direct monitoring look for in the driver's
// channel names. The TARVO names its channels "Out N" where it sends and "In N" where it takes.
std::string channelName(Model model, bool transmit, std::uint32_t index, std::uint32_t count);

// A clock source of the unit: the register spaces list these as the layouts' sync sources (a
// selectable one runs on its own, the other follows a receive plug), and the "ZuSC" responder's
// clock status reports their locks, in the same order.
struct ClockSource {
    std::string name;
    bool selectable = true;  // false: the bus-synchronisation source (follows the master's stream)
    bool locked = false;
};
// The model's clock sources as it starts: "Internal" (current and locked), "ADAT" (HT470s) and
// "1394 Bus".
std::vector<ClockSource> modelClockSources(Model model);
// The rate of index i of the rate table (32, 44.1, 48, 88.2, 96, 176.4, 192 kHz); 0 past its end.
std::uint32_t rateOfIndex(std::uint32_t index);
bool modelFromName(std::string_view name, Model& out);
// The synthesizer family's model ids.
bool isTarvoModelId(std::uint32_t modelId);

// Unique id from the vendor id and a 40-bit chip id.
constexpr std::uint64_t uniqueIdOf(std::uint64_t chipId)
{
    return (std::uint64_t(kVendorId) << 40) | (chipId & 0xFFFFFFFFFFull);
}

struct ModelOptions {
    std::uint32_t tarvoModelId = 0x10000D;  // which synthesizer (TARVO only)
    std::uint32_t serverModelId = 0;        // key 0x39; 0: the model's (tests build unserved units)
    Nanos bootDelay = 500 * kMillisecond;
    Nanos responseTime = 0;
    RegisterSpaceOptions registers;  // the register spaces' odd images and faults
};

// One state for the unit's nickname, which the register window (name record 1) and the transfer
// protocol's name block show.
class UnitNickname {
public:
    explicit UnitNickname(std::string name = {}) : name_(std::move(name)) {}
    std::string get() const
    {
        std::lock_guard lock(m_);
        return name_;
    }
    void set(std::string name)
    {
        std::lock_guard lock(m_);
        name_ = std::move(name);
    }

private:
    mutable std::mutex m_;
    std::string name_;
};

UnitConfig modelConfig(Model model, std::uint64_t uniqueId, const ModelOptions& options = {});
// A unit of the model with its firmware components: every model has its register window
// (simunits/register_window.h); the HT470DS and HT470R carry the parameter memory behind a
// system-exclusive endpoint (simunits/sysex.h), TARVO units none.
std::shared_ptr<Unit> createModelUnit(Scheduler& scheduler, Model model, std::uint64_t uniqueId, const ModelOptions& options = {});
// The same from a model's configuration (modelConfig, e.g. renamed). Every model carries its
// register spaces (simunits/register_spaces.h) with the given options.
std::shared_ptr<Unit> createModelUnit(Scheduler& scheduler, Model model, UnitConfig config, const RegisterSpaceOptions& registers = {});

class SysExEndpoint;
// The unit's system-exclusive endpoint; null for a unit without one (TARVO).
std::shared_ptr<SysExEndpoint> sysExEndpoint(const Unit& unit);

// The model's default stream formats on the given channels.
StreamFormat transmitFormat(Model model, std::uint32_t channel, std::uint32_t rate);
StreamFormat receiveFormat(Model model, std::uint32_t channel, std::uint32_t rate);

}  // namespace sim::units
