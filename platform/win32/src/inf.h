// The INF file syntax behind SetupAPI's INF calls: sections of lines, each line an optional key
// before "=" and comma-separated fields; quoted fields ("a, b" with "" for a quote), "%name%" replaced
// from the [Strings] section ("%%" is one "%"), ";" comments outside quotes, and a "\" at a line's
// end continuing it on the next.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "jmbase/base.h"

namespace sim::win32::inf {

// SetupAPI's syntax errors (<setupapi.h> has the same values).
inline constexpr DWORD kExpectedSectionName = 0xE0000000;  // a line before the first section
inline constexpr DWORD kBadSectionNameLine = 0xE0000001;   // "[" without its "]", or text after it
inline constexpr DWORD kSectionNameTooLong = 0xE0000002;   // a section name over 255 characters
inline constexpr DWORD kGeneralSyntax = 0xE0000003;        // a quote left open
inline constexpr std::size_t kMaxSectionName = 255;
inline constexpr std::size_t kMaxFileBytes = 16u << 20;  // larger files are refused, not read

struct Line {
    bool hasKey = false;
    std::u16string key;                  // field 0 (empty without a key)
    std::vector<std::u16string> fields;  // fields 1 ... (strings substituted, quotes removed)
    std::u16string text;                 // the fields as SetupGetLineText gives them: joined by ","
    std::uint32_t fileLine = 0;          // 1-based line of the file where the line begins
};

struct Section {
    std::u16string name;
    std::vector<Line> lines;
};

struct File {
    std::vector<Section> sections;  // in the order of first appearance; a section named twice is one
    // The section of that name (case-insensitive), or null.
    const Section* find(std::u16string_view name) const;
};

// Parses text (already decoded). ERROR_SUCCESS, or a syntax error with *errorLine set to the 1-based
// line of the file where it was found.
DWORD parse(std::u16string_view text, File& out, std::uint32_t& errorLine);

// Decodes a file's bytes: UTF-16LE with its byte-order mark, UTF-8 with its mark, else the system
// code page.
std::u16string decode(const std::string& bytes);

}  // namespace sim::win32::inf
