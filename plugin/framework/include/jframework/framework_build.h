// The build constant of the framework. One source builds two copies of the framework: this one,
// linked into every VST3 plug-in, and the effect-editor build that the Qt channel-strip editor
// carries (JFRAMEWORK_EFFECT_EDITOR_BUILD=1 on its library). The two differ in their namespace, so
// both can live in one process, and in the few values below; everything else is the same source.
#pragma once

#include <cstdint>

#ifndef JFRAMEWORK_EFFECT_EDITOR_BUILD
#define JFRAMEWORK_EFFECT_EDITOR_BUILD 0
#endif

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
#define JFRAMEWORK_NAMESPACE jframework_fx
#else
#define JFRAMEWORK_NAMESPACE jframework
#endif

namespace JFRAMEWORK_NAMESPACE {

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;

// True in the effect-editor build.
inline constexpr bool kEffectEditorBuild = JFRAMEWORK_EFFECT_EDITOR_BUILD != 0;

// What the device-bound storage answers for a parameter without a device address: 0xFFFF here,
// -1 (a signed address) in the effect-editor build. Address-map tables mark such a parameter with
// 0xFFFF in both builds.
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
using JDeviceAddress = int32;
inline constexpr JDeviceAddress kNoDeviceAddress = -1;
#else
using JDeviceAddress = uint16;
inline constexpr JDeviceAddress kNoDeviceAddress = 0xFFFF;
#endif
// The address-map mark of a parameter without a device address.
inline constexpr uint16 kUnmappedAddress = 0xFFFF;

// The cursor kind that asks the platform layer for the pointing hand (anything else: the arrow).
inline constexpr int32 kPointingHandCursor = kEffectEditorBuild ? 203 : 1;

// Dial and text-edit drags: false here (the stored drag factor scales the travel); true in the
// effect-editor build, which derives the factor from the control's plain range and moves in whole
// steps.
inline constexpr bool kDragFactorFromRange = kEffectEditorBuild;

// What identifies a bitmap: its PNG resource name here, an integer image id in the effect-editor
// build (the id the storage's image list turns into a resource path).
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
using JBitmapKey = int32;
#else
using JBitmapKey = const char*;
#endif

}  // namespace JFRAMEWORK_NAMESPACE
