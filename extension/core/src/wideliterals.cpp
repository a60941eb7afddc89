// WideLiteralCache (htext/wideliterals.h).
#include "htext/wideliterals.h"

#include <map>
#include <memory>
#include <string>

namespace Quellmark::WideLiteralCache {

namespace {

// Created on first use, freed at library unload.
std::map<const char8*, std::u16string>& literals()
{
    static std::map<const char8*, std::u16string> map;
    return map;
}

std::map<char8, char16>& characters()
{
    static std::map<char8, char16> map;
    return map;
}

}  // namespace

// Entries are keyed by the address, not the text, so the argument must be a literal whose contents
// never change. The returned pointer stays valid while the map grows, because map nodes do not
// move.
const char16* toWide(const char8* literal)
{
    if (!literal) return nullptr;
    auto& map = literals();
    auto it = map.find(literal);
    if (it == map.end()) {
        std::u16string wide;
        // The detour over unsigned char keeps bytes above 127 positive: 0xE9 becomes 0x00E9, not
        // 0xFFE9.
        for (const char8* p = literal; *p; ++p) wide.push_back(static_cast<char16>(static_cast<unsigned char>(*p)));
        it = map.emplace(literal, std::move(wide)).first;
    }
    return it->second.c_str();
}

char16 charToWide(char8 c)
{
    auto& map = characters();
    auto it = map.find(c);
    if (it == map.end()) it = map.emplace(c, static_cast<char16>(static_cast<unsigned char>(c))).first;
    return it->second;
}

}  // namespace Quellmark::WideLiteralCache
