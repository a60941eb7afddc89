// What the HT470 unit's parameter memory holds: for every parameter id its name, element size,
// signedness, elements per instance, instances, range and default, and the contents of a fresh
// memory. The unit's own table, written apart from the service's (a test compares the two row
// by row).
#pragma once

#include <cstdint>
#include <string>

namespace sim::units {

struct Ht470Param {
    uint16_t firstId;  // the ids firstId..lastId share every column
    uint16_t lastId;
    uint8_t size;        // bytes of one element: 1 or 2
    bool isSigned;       // values compared and clamped as signed
    uint16_t elements;   // elements of one instance (1, or the text length)
    uint16_t instances;  // members of the parameter's block
    int32_t minimum;
    int32_t maximum;
    int32_t defaultValue;  // the value of a fresh memory, but see ht470FreshValue
    const char* name;      // "%u" stands for the id's place in the row, from 1 (the bus of a bus run)
};

inline constexpr uint16_t kHt470ParamCount = 227;

// The row of a parameter id; null for an id the unit does not have.
const Ht470Param* ht470Param(uint16_t paramId);

// The parameter's name ("ChSendBus1Level"); empty for an id the unit does not have.
std::string ht470ParamName(uint16_t paramId);

// The value a fresh memory holds at (id, instance, element); the caller checks the address.
int32_t ht470FreshValue(uint16_t paramId, uint16_t instance, uint16_t element);

}  // namespace sim::units
