// The framework's texts and numbers: texts are 8-bit strings in the machine's ANSI code page of
// at most 255 characters plus the terminator; numbers are read as the C library reads them in the
// "C" locale, whatever locale the process runs in, so "2.5" is two and a half everywhere.
#pragma once

#include <cstddef>
#include <string_view>

#include "jframework/framework_build.h"

namespace JFRAMEWORK_NAMESPACE {

inline constexpr int32 kMaxTextLength = 255;
inline constexpr int32 kTextBufferSize = kMaxTextLength + 1;

// The text getters' rule: nothing when buffer is null or length is below 1; otherwise at most
// `length` characters of text (null: none), a zero after them and a zero at buffer[length], so the
// caller's buffer holds length + 1 bytes.
void copyGetterText(char* buffer, int32 length, const char* text);

// Stores at most 255 characters of text (null: empty) in a 256-byte field, always terminated.
void copyTextField(char* field, const char* text);

// The length of text, but at most limit (null: 0).
std::size_t boundedLength(const char* text, std::size_t limit);

// The number at the start of a text, read as strtod reads it in the "C" locale: leading white
// space, an optional sign, decimal digits with an optional point and exponent, or "inf",
// "infinity", "nan". consumed is 0 when no number starts the text; finite is false for an
// infinity, a NaN and a number outside the range of double.
struct JNumberScan {
    std::size_t consumed = 0;
    double value = 0.0;
    bool finite = true;
};
JNumberScan scanDecimal(std::string_view text);

// A typed text as a plain number: true only when the whole text (at most 255 characters) was
// consumed as one finite number within the range of float, so an empty text reads as 0.0 and true.
// out receives the number read at the start of the text (0.0 when none) unless that number is not
// finite or out of range, or the text is too long or null; then it is left as it was.
bool parseTextNumber(const char* text, float* out);

// A value text of the parameter memory as a number: a finite number followed by nothing, or by
// exactly "k" or "K" (times 1000). False otherwise, with out unchanged.
bool parseDeviceNumber(const char* text, float* out);

// Truncation toward zero that never overflows: NaN gives 0, values beyond int32 its limits.
int32 truncToInt32(float value);
int32 truncToInt32(double value);

// value clamped to 0..1 (NaN gives 0).
float clampNormalized(float value);

}  // namespace JFRAMEWORK_NAMESPACE
