// Records that cross the IZuParmBank interface (little-endian, 12 bytes each).
#pragma once

#include <jmbase/layout.h>

#include <cstddef>
#include <cstdint>

namespace parmbank {

#pragma pack(push, 1)

// The data of the ParamChange and ParamRequest commands.
struct ParamChangeRecord {
    uint16_t paramId;
    uint16_t channel;
    int32_t value;
    uint16_t flags;
    uint16_t reserved;
};

// One item of IZuParmBank::SetValues.
struct ParamChangeItem {
    uint16_t paramId;
    uint16_t channel;
    int32_t value;
    uint16_t element;
    uint16_t flags;
};

// One entry of a morph list (IZuParmBank::SetMorphingTable); a list ends with an entry
// whose paramId is kMorphListEnd.
struct MorphTableEntry {
    uint16_t paramId;
    uint16_t element;
    int32_t value;
    uint16_t channel;
    uint16_t reserved;
};

#pragma pack(pop)

inline constexpr uint16_t kMorphListEnd = 0xFFFF;

JM_RECORD(ParamChangeRecord, 12);
JM_FIELD(ParamChangeRecord, channel, 2);
JM_FIELD(ParamChangeRecord, value, 4);
JM_FIELD(ParamChangeRecord, flags, 8);
JM_FIELD(ParamChangeRecord, reserved, 10);
JM_RECORD(ParamChangeItem, 12);
JM_FIELD(ParamChangeItem, value, 4);
JM_FIELD(ParamChangeItem, element, 8);
JM_FIELD(ParamChangeItem, flags, 10);
JM_RECORD(MorphTableEntry, 12);
JM_FIELD(MorphTableEntry, element, 2);
JM_FIELD(MorphTableEntry, value, 4);
JM_FIELD(MorphTableEntry, channel, 8);
JM_FIELD(MorphTableEntry, reserved, 10);

}  // namespace parmbank
