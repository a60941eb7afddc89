// The reverb's parameters: the twelve-entry parameter table (the same rows in every variant but
// for the reverb-time texts of row 0), the program "Init1" of each variant, the map to the unit's
// device addresses, the value tables the indices look up and the value-text converters.
//
// The effect editors' build has eleven rows: no Bypass (Graph Select is row 10), every normalised
// step 0, and no address for 128 in the map; its plate reverb-time texts keep the unit's own
// irregular spacing (see plateTimeText).
#pragma once

#include <cstddef>

#include "jframework/model_devicestorage.h"
#include "jreverb/reverb_build.h"
#include "jstrip/table_format.h"

namespace JREVERB_NAMESPACE {

using js::int16;
using js::int32;
using js::JParameterDef;
using js::JProgramDef;
using js::JValueConverters;
using js::ParameterTableEntry;
using js::uint16;
using js::uint32;

// ---- the parameters
enum ReverbParameter : int32 {
    kReverbTime = 0,
    kDiffusion = 1,
    kInitialDelay = 2,
    kHighPass = 3,
    kLowPass = 4,
    kRoomSize = 5,
    kHighRatio = 6,
    kLowRatio = 7,
    kDecay = 8,
    kMix = 9,
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    kGraphSelect = 10,
    kReverbParameterCount = 11,
#else
    kBypass = 10,
    kGraphSelect = 11,
    kReverbParameterCount = 12,
#endif
};
// The parameters with a slider, a label and a value text in the editor: 0 ... 9 (0 ... 8 in the
// effect editors, which have no Mix slider).
inline constexpr int32 kReverbSliderCount = jf::kEffectEditorBuild ? 9 : 10;

// The reverb types of the unit (FxRevType) and of the variants.
enum ReverbType : int32 {
    kHall = 0,
    kRoom = 1,
    kPlate = 2,
    kReverbTypeCount = 3,
};

// Device addresses (names as the parameter memory has them).
inline constexpr uint16 kFxRevBypass = 128;
inline constexpr uint16 kFxRevType = 129;
inline constexpr uint16 kFxRevTime = 130;
inline constexpr uint16 kFxRevLast = 139;

// The variant's table: row 0's text converter is the variant's reverb-time table; a type outside
// 0 ... 2 gives the hall's.
const ParameterTableEntry* reverbParameterTable(int32 type);
// The table's entries as the framework's definitions, in index order.
const JParameterDef* reverbParameterDefs(int32 type);
// The program "Init1" of the variant (the plate carries the room's values), plain.
const JProgramDef& reverbProgram(int32 type);
// (parameter index, device address), ended by (-2, 65535); Graph Select has no address.
extern const jf::JAddressMapEntry kReverbAddressMap[];
inline constexpr std::size_t kReverbMappedCount = jf::kEffectEditorBuild ? 10 : 11;

// ---- value tables (an index outside a table gives its nearest end)
inline constexpr int32 kReverbTimeCount = 70;
inline constexpr int32 kInitialDelayCount = 128;
inline constexpr int32 kFrequencyCount = 61;
inline constexpr int32 kMixCount = 128;
inline constexpr int32 kHighRatioCutoffCount = 11;

// The unit's reverb time (s) of a type's text table, as the plug-in shows it.
float reverbTimeTextValue(int32 type, int32 index);
// The reverb time (s) that drives the decay model (the same for every type).
float reverbTimeBase(int32 index);
// 0.1 + i x 199.9 / 127 rounded to one decimal (ms).
float initialDelayAt(int32 index);
// The high-pass and low-pass frequencies (Hz).
float frequencyAt(int32 index);
// The damping low-pass of a high ratio (Hz; index 0 is never used).
float highRatioCutoffAt(int32 index);
// The wet/dry mix (%); index 0 has none (its text is "-----").
float mixAt(int32 index);

// ---- value texts (256-byte buffer; the index is the plain value truncated)
void hallTimeText(float plain, char* text);
void roomTimeText(float plain, char* text);
// The effect editors' plate texts: "1.1", "2.2", "3.3", "4.4" and "7.5" without the leading blank,
// "10.5 " to "26.0 " (indices 58 to 69) with a trailing one.
void plateTimeText(float plain, char* text);
void initialDelayText(float plain, char* text);
void frequencyText(float plain, char* text);
void ratioText(float plain, char* text);
void mixText(float plain, char* text);
void wholeText(float plain, char* text);

}  // namespace JREVERB_NAMESPACE
