/*
 * Turns a model into a simulated unit: a table of model facts feeds the configuration ROM, the
 * stream formats and the set of protocols the unit is built with. createModelUnit is where they
 * meet: it creates the unit from its configuration, then adds the register window, on the HT470s
 * the SysEx endpoint, then the transfer protocol and the register spaces. The last two share one
 * nickname object and one RegisterSpaces, so they work on a single state. The unit holds its
 * protocols; the links between the window and the spaces are weak in both directions.
 */
#include "simunits/models.h"

#include <string>

#include "simunits/register_spaces.h"
#include "simunits/register_window.h"
#include "simunits/sysex.h"
#include "simunits/transfer.h"

namespace sim::units {

using namespace sim::ieee1394;

namespace {

// The first row is also the fallback of modelInfo, so a model value without a row here is treated
// as an HT470DS.
const ModelInfo kModels[] = {
    {Model::HT470DS, "HT470DS", 0x100012, kRegisterSpaceServerModel, 18, 18, 1, 14, 14},
    {Model::HT470R, "HT470R", 0x100011, kRegisterSpaceServerModel, 18, 18, 1, 14, 14},
    {Model::TARVO, "TARVO", 0x10000D, kRegisterSpaceServerModel, 2, 2, 1, 2, 2},
};

constexpr const char* kVendorName = "JEMORA";

// The register window's handler of every access it does not serve itself: the unit's spaces
// (offsets relative to the window). The spaces live as long as the unit's protocol holds them.
class SpacesHandler final : public CsrHandler {
public:
    explicit SpacesHandler(std::weak_ptr<RegisterSpaces> spaces) : spaces_(std::move(spaces)) {}
    RCode read(std::uint64_t offset, std::uint8_t* out, std::uint32_t length, const RequestInfo&) override
    {
        // Space offsets are 32 bits wide, so a larger one is refused before the cast: 0x100000020
        // would otherwise be served as 0x20. Once the spaces are gone the weak pointer gives null
        // and the access ends in an address error.
        auto s = spaces_.lock();
        return s && offset <= 0xFFFFFFFFu ? s->read(std::uint32_t(offset), out, length) : RCode::AddressError;
    }
    RCode write(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length, const RequestInfo&) override
    {
        auto s = spaces_.lock();
        return s && offset <= 0xFFFFFFFFu ? s->write(std::uint32_t(offset), data, length) : RCode::AddressError;
    }
    RCode lock(std::uint64_t offset, std::uint16_t extTcode, const std::uint8_t* arg, const std::uint8_t* data, std::uint8_t* old,
               std::uint32_t size, const RequestInfo&) override
    {
        auto s = spaces_.lock();
        return s && offset <= 0xFFFFFFFFu ? s->lock(std::uint32_t(offset), extTcode, arg, data, old, size) : RCode::AddressError;
    }

private:
    std::weak_ptr<RegisterSpaces> spaces_;
};

}  // namespace

const ModelInfo& modelInfo(Model model)
{
    for (const auto& m : kModels)
        if (m.model == model) return m;
    return kModels[0];
}

std::string channelName(Model model, bool transmit, std::uint32_t index, std::uint32_t count)
{
    if (model == Model::TARVO) return (transmit ? "Out " : "In ") + std::to_string(index + 1);
    constexpr std::uint32_t kAnalog = 8, kCoax = 2;
    if (index < kAnalog) return "Analog " + std::to_string(index + 1);
    // ADAT gets what the 8 analog and 2 coaxial channels leave. Of 18 channels that is 8 (index 8
    // to 15), with S/PDIF at 16 and 17; of 14 it is 4, with S/PDIF at 12 and 13. The comparison
    // keeps the unsigned subtraction from wrapping when count is 10 or less.
    const std::uint32_t adat = count > kAnalog + kCoax ? count - kAnalog - kCoax : 0;
    if (index < kAnalog + adat) return "ADAT " + std::to_string(index - kAnalog + 1);
    return index == kAnalog + adat ? "S/PDIF (coax) L" : "S/PDIF (coax) R";  // the last two of the count
}

// Compares with the table's names exactly, case included. Without a match out keeps its old value,
// so the result has to be checked first.
bool modelFromName(std::string_view name, Model& out)
{
    for (const auto& m : kModels)
        if (name == m.name) {
            out = m.model;
            return true;
        }
    return false;
}

// 0x11000A lies between the two ranges and is not accepted; modelConfig then uses the table's id.
bool isTarvoModelId(std::uint32_t id)
{
    return id == 0x10000D || id == 0x10000E || (id >= 0x110006 && id <= 0x110009) || (id >= 0x11000B && id <= 0x11000D);
}

UnitConfig modelConfig(Model model, std::uint64_t uniqueId, const ModelOptions& options)
{
    const ModelInfo& info = modelInfo(model);
    // An override counts only for a TARVO and only if isTarvoModelId accepts it; any other value
    // falls back to the table's id without an error.
    std::uint32_t modelId = model == Model::TARVO && isTarvoModelId(options.tarvoModelId) ? options.tarvoModelId : info.modelId;

    UnitConfig c;
    c.name = info.name;
    c.uniqueId = uniqueId;
    c.phy.ports = 2;
    c.phy.speed = kS400;
    c.phy.linkActive = true;
    c.phy.contender = true;
    c.phy.powerClass = 4;
    c.busOptions.irmc = true;
    c.busOptions.cmc = true;
    c.busOptions.isc = true;
    c.busOptions.bmc = false;
    c.busOptions.cycClkAcc = 100;
    c.busOptions.maxRec = 8;  // 512-byte payloads
    c.busOptions.linkSpeed = kS400;
    c.bootDelay = options.bootDelay;
    c.responseTime = options.responseTime;

    // One unit directory carries both the transfer protocol (its Unit_Location leaf names the
    // transfer information block; it appears once the unit has booted) and, through keys 0x38
    // and 0x39, the register-space server the unit needs.
    rom::Directory unit;
    // A text describes the entry placed just before it, so the order of this chain is part of the
    // data: moving a text call attaches the name to another key.
    unit.immediate(rom::kKeyUnitSpecId, kUnitSpecId)
        .immediate(rom::kKeyUnitSwVersion, kUnitSwVersion)
        .text("1.0.0")
        .immediate(rom::kKeyVendor, kVendorId)
        .text(kVendorName)
        .immediate(rom::kKeyModel, modelId)
        .text(info.name)
        .immediate(0x38, kVendorId)
        .immediate(0x39, options.serverModelId ? options.serverModelId : info.serverModelId)
        .leaf(rom::kKeyUnitLocation, rom::unitLocationLeafData(kTransferInfoBase, kTransferInfoBase + kTransferAreaSize), true);

    rom::Directory module;
    module.immediate(rom::kKeyVendor, kVendorId).text(kVendorName).immediate(rom::kKeyModel, modelId).text(info.name);

    c.root.immediate(rom::kKeyVendor, kVendorId)
        .text(kVendorName)
        .immediate(rom::kKeyNodeCapabilities, rom::kNodeCapabilities1394)
        .immediate(rom::kKeyModel, modelId)
        .text(info.name)
        .leaf(rom::kKeyNodeUniqueId, rom::uniqueIdLeafData(uniqueId))
        .directory(rom::kKeyModuleDependentInfo, module)
        .directory(rom::kKeyUnitDirectory, unit);
    return c;
}

// The position in the list is the source's ordinal: RegisterSpaces::build names source j of both
// layouts after entry j, so reordering the entries renumbers the sources.
std::vector<ClockSource> modelClockSources(Model model)
{
    if (model == Model::TARVO) return {{"Internal", true, true}, {"1394 Bus", false, false}};
    return {{"Internal", true, true}, {"ADAT", true, false}, {"1394 Bus", false, false}};
}

// Index 2 gives 48000; an index above 6 gives 0, meaning no rate.
std::uint32_t rateOfIndex(std::uint32_t index)
{
    constexpr std::uint32_t kRates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
    return index < std::size(kRates) ? kRates[index] : 0;
}

std::shared_ptr<Unit> createModelUnit(Scheduler& scheduler, Model model, std::uint64_t uniqueId, const ModelOptions& options)
{
    return createModelUnit(scheduler, model, modelConfig(model, uniqueId, options), options.registers);
}

std::shared_ptr<Unit> createModelUnit(Scheduler& scheduler, Model model, UnitConfig config, const RegisterSpaceOptions& registers)
{
    auto unit = Unit::create(scheduler, std::move(config));
    // One nickname for the window's name record and the transfer protocol's name block.
    auto nickname = std::make_shared<UnitNickname>(modelInfo(model).name);
    // The spaces come before the window because the window's directory is made from the offsets
    // and sizes that a finished RegisterSpaces reports.
    auto spaces = RegisterSpaceProtocol::create(model, registers, nickname);
    auto window = RegisterWindow::create(RegisterDirectory::fromWords(spaces->spaces()->directory()));
    window->setSpaces(std::make_shared<SpacesHandler>(spaces->spaces()));
    // A strong pointer in the sink would make the register-space protocol an owner of the window.
    // With the weak one, a word that comes after the window is gone is dropped.
    std::weak_ptr<RegisterWindow> weakWindow = window;
    spaces->setEventSink([weakWindow](std::uint32_t word) {
        if (auto w = weakWindow.lock()) (void)w->sendEvent(word);
    });
    unit->addProtocol(window);
    if (model == Model::HT470DS || model == Model::HT470R) unit->addProtocol(SysExEndpoint::create());
    // After the endpoint, whose sink it sets; one rate and one set of clock sources with the spaces.
    unit->addProtocol(TransferUnit::create(model, nickname, spaces->spaces()));
    unit->addProtocol(spaces);
    return unit;
}

std::shared_ptr<SysExEndpoint> sysExEndpoint(const Unit& unit)
{
    return unit.protocol<SysExEndpoint>();
}

// The PCM channel count depends on the rate, so a format has to be made anew for another rate and
// not just have its rate field changed.
StreamFormat transmitFormat(Model model, std::uint32_t channel, std::uint32_t rate)
{
    const ModelInfo& info = modelInfo(model);
    StreamFormat f;
    f.channel = channel;
    f.rate = rate;
    f.pcmChannels = info.transmitChannelsAt(rate);
    f.midiPorts = info.midiPorts;
    return f;
}

StreamFormat receiveFormat(Model model, std::uint32_t channel, std::uint32_t rate)
{
    const ModelInfo& info = modelInfo(model);
    StreamFormat f;
    f.channel = channel;
    f.rate = rate;
    f.pcmChannels = info.receiveChannelsAt(rate);
    f.midiPorts = info.midiPorts;
    return f;
}

}  // namespace sim::units
