/*
 * Builds the two test storages. Each constructor first defines its parameters through a shared
 * template, then sets its address map, and the strip-like one adds its meter definitions. The
 * tables behind them are constants or function statics, so the pointers handed to a storage stay
 * valid for every instance made later.
 */
#include "quellmark/testing/storages.h"

#include <array>

namespace Quellmark::testing {

namespace {

using jframework::JAddressMapEntry;
using jframework::JParameterDef;
using jframework::JProgramDef;

constexpr JAddressMapEntry kStripMap[] = {
    {0, 107},
    {1, 108},
    {2, 109},
    {3, 110},
    {4, 111},
    {5, 112},
    {6, 113},
    {7, 114},
    {8, 115},
    {9, 116},
    {10, 117},
    {11, 118},
    {12, 119},
    {13, 120},
    {14, 121},
    {15, 122},
    {16, 123},
    {17, 124},
    {18, 125},
    {19, 126},
    {20, 127},
    {StripLikeStorage::kBypassIndex, jframework::kBypassAddress},
    {StripLikeStorage::kUnmappedIndex, jframework::kUnmappedAddress},
    {jframework::kAddressMapEnd, jframework::kUnmappedAddress},
};

// Address 128 comes last although it is the lowest, so here the index order is not the address
// order.
constexpr JAddressMapEntry kReverbMap[] = {
    {0, 130}, {1, 131}, {2, 132}, {3, 133}, {4, 134},  {5, 135},
    {6, 136}, {7, 137}, {8, 138}, {9, 139}, {10, 128}, {jframework::kAddressMapEnd, jframework::kUnmappedAddress},
};

constexpr JParameterDef kStripMeters[StripLikeStorage::kMeterCount] = {
    {jframework::kParameterContinuous, 0.0f, 1.0f, 0.0f, "Comp", "", nullptr, nullptr, 0},
    {jframework::kParameterContinuous, 0.0f, 1.0f, 0.0f, "Gate", "", nullptr, nullptr, 0},
};

// count continuous parameters named "P0", "P1" ... with one program of zeros.
template <int32 count>
void initializeParameters(jframework::JT4RParameterStorage& storage)
{
    // The buffers start as zeros, which leaves each name its terminating null: index 7 gives "P7",
    // index 10 gives "P10". They are static because the definitions below keep pointers into them.
    static const auto names = [] {
        std::array<std::array<char, 8>, count> n{};
        for (int32 i = 0; i < count; ++i) {
            n[i][0] = 'P';
            if (i >= 10) n[i][1] = static_cast<char>('0' + i / 10);
            n[i][i >= 10 ? 2 : 1] = static_cast<char>('0' + i % 10);
        }
        return n;
    }();
    static const auto defs = [] {
        std::array<JParameterDef, count> d{};
        for (int32 i = 0; i < count; ++i)
            d[i] = {jframework::kParameterContinuous, 0.0f, 1.0f, 0.0f, names[i].data(), "", nullptr, nullptr, 0};
        return d;
    }();
    // Static for the same reason: the program record points at these values.
    static const std::array<float, count> zeros{};
    static const JProgramDef program{"Default", zeros.data()};
    storage.initialize(defs.data(), &program, 1, count);
}

}  // namespace

StripLikeStorage::StripLikeStorage()
{
    initializeParameters<kParameterCount>(*this);
    setAddressMap(kStripMap);
    setDeviceParameterDefs(kStripMeters, kMeterCount);
}

int16 StripLikeStorage::getMeterIndex(int32 meter)
{
    // On channel 3 record 0 gives 48 + 6 = 54 and record 1 gives 64 + 6 = 70; a record number
    // outside the table gives -1, as channels from 8 on do.
    const int32 channel = getChannel();
    if (channel >= 8 || meter < 0 || meter >= kMeterCount) return -1;
    return static_cast<int16>((meter == 0 ? 48 : 64) + 2 * channel);
}

ReverbLikeStorage::ReverbLikeStorage()
{
    initializeParameters<kParameterCount>(*this);
    setAddressMap(kReverbMap);
}

}  // namespace Quellmark::testing
