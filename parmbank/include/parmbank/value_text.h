// Display texts of parameter values and the conversion from a typed text back to a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parmbank {

// The text-table entry of a value: FxRevTime uses the table of reverbType 0-2 (none for
// other types), the pan tables are indexed by value - minimum, every other table by the
// value. None for parameters without a table, values outside it and unused entries.
std::optional<std::string> ValueToText(int32_t value, uint16_t paramId, int32_t reverbType);

// Widens a narrow text (ASCII / Latin-1): "INF" becomes U+221E, "-INF" a minus sign and U+221E.
std::u16string WidenText(std::string_view narrow);

// The value that a typed text names (nearest table entry, exact text match, or a decimal
// number for parameters without a table). None when nothing matches.
std::optional<int32_t> TextToValue(int32_t reverbType, uint16_t paramId, std::u16string_view text);

// The widened display text of a value as IZuParmBank::GetValueText gives it: none for ids of
// 227 and above or a value outside the range (compared signed for signed parameters and
// unsigned otherwise); the table text, else the value in decimal.
std::optional<std::u16string> FormatValueText(uint16_t paramId, int32_t value, int32_t reverbType);

inline constexpr char16_t kInfinity = u'\u221E';

}  // namespace parmbank
