/*
 * Reads, sets and dumps the parameters of a simulated unit, and reports an input selection on a
 * unit's host-extension port. Both entry points find the unit by name in the machine's bed, then
 * ask it for the interface they need, and fail with separate errors when the unit or the interface
 * is absent. Parameter requests are checked against the parameter table before they touch the
 * unit's memory. Results and errors alike come back as text beside a Windows error code, and
 * values can be given as plain lines or as JSON.
 */
#include "simhost/param.h"

#include <memory>
#include <string>

#include "simbed/machine_buses.h"
#include "simunits/ht470_table.h"
#include "simunits/models.h"
#include "simunits/sysex.h"
#include "simunits/transfer.h"

namespace simhost {
namespace {

using sim::units::Ht470Param;

// Puts a backslash before quotes and backslashes, so a"b comes out as "a\"b" with the outer quotes
// included.
std::string jsonText(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// One address and its value: "ChSendBus1Level (25) channel 0: 103", with the element of an array.
std::string line(std::uint16_t id, std::uint16_t channel, std::uint16_t element, const Ht470Param& p, std::int32_t value)
{
    std::string text = sim::units::ht470ParamName(id) + " (" + std::to_string(id) + ") channel " + std::to_string(channel);
    if (p.elements > 1) text += " element " + std::to_string(element);
    return text + ": " + std::to_string(value);
}

// The element is always written here, even for a parameter with a single one, whereas the
// plain-text form leaves it out in that case.
std::string object(const std::string& unit, std::uint16_t id, std::uint16_t channel, std::uint16_t element, std::int32_t value)
{
    return "{\"unit\":" + jsonText(unit) + ",\"address\":" + std::to_string(id) + ",\"name\":" + jsonText(sim::units::ht470ParamName(id)) +
           ",\"channel\":" + std::to_string(channel) + ",\"element\":" + std::to_string(element) + ",\"value\":" + std::to_string(value) +
           "}";
}

// Hands the error code back so that a caller can set the text and return in one statement.
DWORD fail(DWORD error, std::string why, std::string& text)
{
    text = std::move(why);
    return error;
}

}  // namespace

// A dump is answered before the address, channel and element are looked at, so those fields have
// no effect on it. Read and set share the checks that follow and the final read.
DWORD paramControl(sim::Machine& machine, const ParamRequest& r, std::string& text)
{
    auto* buses = sim::bed::MachineBuses::of(machine);
    const std::shared_ptr<sim::units::Unit> unit = buses ? buses->bed().unit(r.unit) : nullptr;
    if (!unit) return fail(ERROR_NOT_FOUND, "no unit \"" + r.unit + "\" in the bed", text);
    const std::shared_ptr<sim::units::SysExEndpoint> endpoint = sim::units::sysExEndpoint(*unit);
    if (!endpoint) return fail(ERROR_NOT_SUPPORTED, unit->name() + " has no parameter memory", text);

    if (r.action == ParamAction::Dump) {
        std::string out = r.json ? "{\"unit\":" + jsonText(unit->name()) + ",\"values\":[" : std::string();
        bool first = true;
        // The memory is reached only inside the callback, so the whole text is built there, in
        // order of address, channel and element.
        endpoint->withMemory([&](sim::units::SysExEndpoint::Memory& memory) {
            for (std::uint16_t id = 0; id < sim::units::kHt470ParamCount; ++id) {
                // The dereference relies on the table having an entry for each id below the count.
                const Ht470Param& p = *sim::units::ht470Param(id);
                for (std::uint16_t c = 0; c < p.instances; ++c)
                    for (std::uint16_t e = 0; e < p.elements; ++e) {
                        std::int32_t v = 0;
                        // Addresses that cannot be read are left out of the dump without failing
                        // it.
                        if (!memory.Get(id, c, e, &v)) continue;
                        if (r.json) out += (first ? "" : ",") + object(unit->name(), id, c, e, v);
                        else out += line(id, c, e, p, v) + "\n";
                        // Cleared only after an entry has been written, so a skipped address at
                        // the start does not leave a leading comma in the JSON.
                        first = false;
                    }
            }
        });
        text = r.json ? out + "]}" : out;
        return ERROR_SUCCESS;
    }

    // The range is tested before the cast, because 65561 cut to 16 bits would be 25 and would
    // address another parameter.
    const Ht470Param* p = r.address <= 0xFFFF ? sim::units::ht470Param(static_cast<std::uint16_t>(r.address)) : nullptr;
    if (!p) return fail(ERROR_INVALID_PARAMETER, unit->name() + " has no parameter " + std::to_string(r.address), text);
    const auto id = static_cast<std::uint16_t>(r.address);
    const std::string name = sim::units::ht470ParamName(id);
    // Compared at full width, before the narrowing below: a channel of 65536 would otherwise turn
    // into 0. With 16 instances the message names channels 0 to 15.
    if (r.channel >= p->instances)
        return fail(ERROR_INVALID_PARAMETER,
                    name + " (" + std::to_string(id) + ") has channels 0 to " + std::to_string(p->instances - 1) + ", not " +
                        std::to_string(r.channel),
                    text);
    if (r.element >= p->elements)
        return fail(ERROR_INVALID_PARAMETER,
                    name + " (" + std::to_string(id) + ") has elements 0 to " + std::to_string(p->elements - 1) + ", not " +
                        std::to_string(r.element),
                    text);
    const auto channel = static_cast<std::uint16_t>(r.channel);
    const auto element = static_cast<std::uint16_t>(r.element);

    if (r.action == ParamAction::Set) {
        // Both limits are themselves allowed values.
        if (r.value < p->minimum || r.value > p->maximum)
            return fail(ERROR_INVALID_PARAMETER,
                        name + " (" + std::to_string(id) + ") takes " + std::to_string(p->minimum) + " to " + std::to_string(p->maximum) +
                            ", not " + std::to_string(r.value),
                        text);
        // The change goes through the unit's panel path rather than into the memory from here, and
        // a refusal is reported as firmware that is not running.
        if (!endpoint->panelChange(id, channel, element, r.value))
            return fail(ERROR_NOT_READY, unit->name() + "'s firmware is not running (not plugged in or still booting)", text);
    } else if (r.action != ParamAction::Read) {
        return fail(ERROR_INVALID_PARAMETER, "unknown param action", text);
    }
    // A set falls through to this read, so the reply shows what the memory holds afterwards and
    // not simply the number that was requested.
    std::int32_t value = 0;
    bool read = false;
    endpoint->withMemory([&](sim::units::SysExEndpoint::Memory& memory) { read = memory.Get(id, channel, element, &value); });
    if (!read) return fail(ERROR_INVALID_PARAMETER, "the address cannot be read", text);
    if (r.json) {
        text = object(unit->name(), id, channel, element, value);
        return ERROR_SUCCESS;
    }
    text = unit->name() + " " + line(id, channel, element, *p, value) + (r.action == ParamAction::Set ? " (set on the unit)" : "");
    return ERROR_SUCCESS;
}

DWORD selectControl(sim::Machine& machine, const std::string& name, std::uint32_t input, std::string& text)
{
    auto* buses = sim::bed::MachineBuses::of(machine);
    const std::shared_ptr<sim::units::Unit> unit = buses ? buses->bed().unit(name) : nullptr;
    if (!unit) return fail(ERROR_NOT_FOUND, "no unit \"" + name + "\" in the bed", text);
    const std::shared_ptr<sim::units::TransferUnit> transfer = sim::units::transferUnit(*unit);
    bool port = false;
    // Without a transfer interface the loop runs over an empty list, so that case and a unit
    // lacking the right port type end in the same error.
    for (const auto& p : transfer ? transfer->ports() : std::vector<sim::units::TransferPortInfo>{})
        port = port || p.type == sim::units::kPortHostExtension;
    if (!port) return fail(ERROR_NOT_SUPPORTED, unit->name() + " has no host-extension port", text);
    if (input < 1 || input > kSelectableInputs)
        return fail(ERROR_INVALID_PARAMETER, "the input is a number from 1 to " + std::to_string(kSelectableInputs), text);
    // Users count inputs from 1 and the port counts from 0: input 1 is reported as 0. The range
    // check above keeps the subtraction from wrapping at 0.
    if (!transfer->reportInputSelection(static_cast<std::uint8_t>(input - 1)))
        return fail(ERROR_NOT_READY, unit->name() + "'s host-extension port is not connected (no host extension has it open)", text);
    text = unit->name() + ": input " + std::to_string(input) + " selected (reported on the host-extension port)";
    return ERROR_SUCCESS;
}

}  // namespace simhost
