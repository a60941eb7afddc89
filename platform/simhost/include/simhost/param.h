// simctl's param command: a bed unit's own parameter memory (its system-exclusive firmware,
// sim::units::SysExEndpoint and Ht470ParmMemory) read at one address, changed there as a change made
// on the unit itself (reported to the computer as the unit reports a turned knob), or listed whole,
// with the names of the unit's parameter table; and its select command: an input chosen on the unit.
#pragma once

#include <cstdint>
#include <string>

#include "jmbase/base.h"

namespace sim {
class Machine;
}

namespace simhost {

enum class ParamAction : std::uint32_t {
    Read = 1,  // the value at (address, channel, element)
    Set = 2,   // value stored there and reported to the computer
    Dump = 3,  // every address with its value
};

struct ParamRequest {
    std::string unit;
    ParamAction action = ParamAction::Read;
    std::uint32_t address = 0;  // the parameter id
    std::uint32_t channel = 0;  // the instance within the parameter's block
    std::uint32_t element = 0;  // the entry of an array parameter
    std::int32_t value = 0;     // Set
    bool json = false;          // the report as one JSON object
};

// Win32 status; text is the report (or what was wrong): an unknown unit ERROR_NOT_FOUND, a unit
// without parameter memory ERROR_NOT_SUPPORTED, an address outside the table or a value outside the
// parameter's range ERROR_INVALID_PARAMETER, a unit whose firmware is not running ERROR_NOT_READY.
DWORD paramControl(sim::Machine& machine, const ParamRequest& request, std::string& text);

// The unit's inputs, numbered from 1 as simctl select names them.
inline constexpr std::uint32_t kSelectableInputs = 20;

// A press of the unit's select key for one of its inputs (1 to kSelectableInputs): the unit
// reports the input (counted from 0) on its host-extension port, as sim::units::TransferUnit::
// reportInputSelection sends it. Win32 status; text the report: an unknown unit ERROR_NOT_FOUND, a
// unit without the port (TARVO) ERROR_NOT_SUPPORTED, an input out of range
// ERROR_INVALID_PARAMETER, the port not connected (no host extension) ERROR_NOT_READY.
DWORD selectControl(sim::Machine& machine, const std::string& unit, std::uint32_t input, std::string& text);

}  // namespace simhost
