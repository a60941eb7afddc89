// Two device-bound storages shaped as the plug-ins' are, on the framework's JT4RParameterStorage,
// for the host layer's tests: a strip-like one (effect kind 0; addresses 107 to 127, the plug-in's
// bypass 228 and one parameter without an address; two meter records) and a reverb-like one
// (effect kind 2; addresses 130 to 139, then 128). Parameter index i is map entry i; every
// parameter is continuous 0..1 until a memory gives its range.
#pragma once

#include "jframework/model_devicestorage.h"

namespace Quellmark::testing {

using jframework::int16;
using jframework::int32;

class StripLikeStorage : public jframework::JT4RParameterStorage {
public:
    // Map entries: 107..127 (indices 0..20), 228 (21), no address (22).
    static constexpr int32 kParameterCount = 23;
    static constexpr int32 kMeterCount = 2;
    static constexpr int32 kBypassIndex = 21;
    static constexpr int32 kUnmappedIndex = 22;

    StripLikeStorage();
    int32 getEffectKind() override { return jframework::kEffectMonoStrip; }
    // The mono strip's meter words: record 0 is word 48 + 2 x channel, record 1 word 64 + 2 x
    // channel for unit channels 0 to 7; none from channel 8 on.
    int16 getMeterIndex(int32 meter) override;
};

class ReverbLikeStorage : public jframework::JT4RParameterStorage {
public:
    // Map entries: 130..139 (indices 0..9), 128 (10).
    static constexpr int32 kParameterCount = 11;

    ReverbLikeStorage();
    int32 getEffectKind() override { return jframework::kEffectHallReverb; }
};

}  // namespace Quellmark::testing
