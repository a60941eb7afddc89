// Records that cross the IZuParmBank interface (little-endian, 12 bytes each).
#pragma once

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

static_assert(sizeof(ParamChangeRecord) == 12);
static_assert(offsetof(ParamChangeRecord, channel) == 2);
static_assert(offsetof(ParamChangeRecord, value) == 4);
static_assert(offsetof(ParamChangeRecord, flags) == 8);
static_assert(offsetof(ParamChangeRecord, reserved) == 10);
static_assert(sizeof(ParamChangeItem) == 12);
static_assert(offsetof(ParamChangeItem, value) == 4);
static_assert(offsetof(ParamChangeItem, element) == 8);
static_assert(offsetof(ParamChangeItem, flags) == 10);
static_assert(sizeof(MorphTableEntry) == 12);
static_assert(offsetof(MorphTableEntry, element) == 2);
static_assert(offsetof(MorphTableEntry, value) == 4);
static_assert(offsetof(MorphTableEntry, channel) == 8);
static_assert(offsetof(MorphTableEntry, reserved) == 10);

}  // namespace parmbank
