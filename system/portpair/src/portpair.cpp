#include "portpair/portpair.h"

#include <algorithm>
#include <string_view>

namespace portpair {

namespace {

bool AllDigits(std::string_view word)
{
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string FormatPortPair(const char* left, const char* right)
{
    const std::string_view l = left ? left : "";
    const std::string_view r = right ? right : "";
    const std::size_t i = l.rfind(' ');
    const std::size_t j = r.rfind(' ');
    const std::string_view prefixL = i == std::string_view::npos ? std::string_view{} : l.substr(0, i + 1);
    const std::string_view prefixR = j == std::string_view::npos ? std::string_view{} : r.substr(0, j + 1);
    const std::string both = std::string(l) + " / " + std::string(r);
    if (prefixL != prefixR) return both;
    const std::string_view wl = l.substr(prefixL.size());
    const std::string_view wr = r.substr(prefixR.size());
    if (wl == "L" && wr == "R") return std::string(l) + "/R";
    if (AllDigits(wl) && AllDigits(wr)) return std::string(l) + "/" + std::string(wr);
    return both;
}

}  // namespace portpair
