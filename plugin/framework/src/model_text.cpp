/*
 * Copies C strings into fixed-size buffers and reads numbers from them. boundedLength caps how far
 * a C string is read, so the copies cut a long text instead of overrunning. scanDecimal reports
 * the value and how many characters it used; the two parsers build on it and differ in what may
 * follow the number and in when they store a result. No function here keeps state.
 */
#include "jframework/model_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace JFRAMEWORK_NAMESPACE {

std::size_t boundedLength(const char* text, std::size_t limit)
{
    if (!text) return 0;
    std::size_t n = 0;
    while (n < limit && text[n] != 0) ++n;
    return n;
}

// The buffer needs room for length + 1 characters: with length 4, "abcdef" becomes "abcd" with the
// terminator at index 4. A null text gives an empty string.
void copyGetterText(char* buffer, int32 length, const char* text)
{
    if (!buffer || length < 1) return;
    const std::size_t n = boundedLength(text, static_cast<std::size_t>(length));
    if (n > 0) std::memcpy(buffer, text, n);
    buffer[n] = 0;
    buffer[length] = 0;
}

void copyTextField(char* field, const char* text)
{
    const std::size_t n = boundedLength(text, kMaxTextLength);
    if (n > 0) std::memcpy(field, text, n);
    // Clearing the whole rest leaves nothing of a longer earlier text behind, and terminates the
    // field.
    std::memset(field + n, 0, kTextBufferSize - n);
}

namespace {

bool isCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

JNumberScan scanDecimal(std::string_view text)
{
    JNumberScan scan;
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) ++i;
    bool negative = false;
    // from_chars takes a minus but no plus, so the sign is read here; the check below then refuses
    // a second one, or "--5" would read as 5.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // from_chars reads the strtod form without sign and white space, always as in the "C" locale.
    if (i >= text.size() || text[i] == '+' || text[i] == '-') return scan;
    double value = 0.0;
    const char* begin = text.data() + i;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc::invalid_argument) return scan;
    scan.consumed = static_cast<std::size_t>(end - text.data());
    if (ec == std::errc::result_out_of_range) {
        scan.finite = false;
        return scan;
    }
    scan.value = negative ? -value : value;
    scan.finite = std::isfinite(value);
    return scan;
}

namespace {

bool fitsFloat(double value)
{
    return std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

}  // namespace

// May store a number and still return false: "2.5x" writes 2.5, but only 3 of its 4 characters
// were consumed.
bool parseTextNumber(const char* text, float* out)
{
    if (!text || !out) return false;
    const std::size_t length = boundedLength(text, kMaxTextLength + 1);
    if (length > static_cast<std::size_t>(kMaxTextLength)) return false;
    const JNumberScan scan = scanDecimal(std::string_view(text, length));
    if (!scan.finite || !fitsFloat(scan.value)) return false;
    *out = static_cast<float>(scan.value);
    // True when the whole text was consumed: an empty text therefore reads as 0.0.
    return scan.consumed == length;
}

bool parseDeviceNumber(const char* text, float* out)
{
    if (!text || !out) return false;
    // A longer text is refused rather than cut: its first 255 characters may read as another number.
    const std::size_t length = boundedLength(text, kMaxTextLength + 1);
    if (length > static_cast<std::size_t>(kMaxTextLength)) return false;
    const std::string_view view(text, length);
    const JNumberScan scan = scanDecimal(view);
    if (scan.consumed == 0 || !scan.finite) return false;
    // For "2.5k" the scan consumes 3 characters, leaving "k", so 2500 is stored; "2.5 k" is
    // refused.
    const std::string_view rest = view.substr(scan.consumed);
    double value = scan.value;
    if (rest == "k" || rest == "K") {
        value *= 1000.0;
    } else if (!rest.empty()) {
        return false;
    }
    if (!fitsFloat(value)) return false;
    *out = static_cast<float>(value);
    return true;
}

int32 truncToInt32(double value)
{
    // Casting NaN or an out-of-range double to int32 is undefined, so those are answered first;
    // otherwise -2.9 gives -2.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32>::min();
    return static_cast<int32>(value);
}

int32 truncToInt32(float value)
{
    return truncToInt32(static_cast<double>(value));
}

float clampNormalized(float value)
{
    if (!(value > 0.0f)) return 0.0f;  // also NaN
    return value > 1.0f ? 1.0f : value;
}

}  // namespace JFRAMEWORK_NAMESPACE
