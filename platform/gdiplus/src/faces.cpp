// The project's one face table (see jmgdiplus/faces.h).
#include "jmgdiplus/faces.h"

namespace jmgdiplus {

namespace {

constexpr char kDejaVu[] = "DejaVu Sans";
constexpr char kLiberation[] = "Liberation Sans";
constexpr char kDejaVuCondensedFamily[] = "DejaVu Sans Condensed";
constexpr char kLiberationMonoFamily[] = "Liberation Mono";

constexpr char kDejaVuRegular[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kDejaVuBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr char kDejaVuCondensed[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf";
constexpr char kDejaVuCondensedBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf";
constexpr char kLiberationRegular[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
constexpr char kLiberationBold[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";
constexpr char kLiberationItalic[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Italic.ttf";
constexpr char kLiberationBoldItalic[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-BoldItalic.ttf";
constexpr char kLiberationMono[] = "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";

constexpr const char* kFaceFiles[] = {kDejaVuRegular,  kDejaVuBold,       kDejaVuCondensed,      kDejaVuCondensedBold, kLiberationRegular,
                                      kLiberationBold, kLiberationItalic, kLiberationBoldItalic, kLiberationMono};

// The effect editors' monospaced pixel face: a monospaced face of the same package (the unknown-face
// rule would give a proportional one).
constexpr char16_t kTarvoMonoFace[] = u"TARVO Q7 font 7 Mono";

// The Windows faces the system's programs name: they take Liberation Sans, metric-compatible with the
// faces the panels were laid out for. Every unknown family takes DejaVu Sans.
constexpr const char16_t* kWindowsFaces[] = {u"Arial",         u"MS Shell Dlg", u"MS Shell Dlg 2", u"Tahoma", u"Microsoft Sans Serif",
                                             u"MS Sans Serif", u"Segoe UI",     u"Verdana"};

char16_t lower(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}

bool startsWithNoCase(std::u16string_view text, std::u16string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

bool containsNoCase(std::u16string_view text, std::u16string_view word)
{
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (startsWithNoCase(text.substr(i), word)) return true;
    return false;
}

bool equalsNoCase(std::u16string_view text, std::u16string_view word)
{
    return text.size() == word.size() && startsWithNoCase(text, word);
}

std::u16string_view trimmed(std::u16string_view s)
{
    while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
    return s;
}

}  // namespace

std::span<const char* const> faceFiles()
{
    return kFaceFiles;
}

std::span<const char16_t* const> windowsFaces()
{
    return kWindowsFaces;
}

FaceChoice chooseFace(std::u16string_view family, bool bold, bool italic)
{
    family = trimmed(family);
    const bool boldName = containsNoCase(family, u"bold");
    if (startsWithNoCase(family, u"Jemora KRT") || startsWithNoCase(family, u"DejaVu Sans")) {
        // The core package has no italic DejaVu face: Qt slants the upright one.
        const bool b = bold || boldName;
        if (containsNoCase(family, u"condensed"))
            return {kDejaVuCondensedFamily, b ? kDejaVuCondensedBold : kDejaVuCondensed, b, false, true};
        return {kDejaVu, b ? kDejaVuBold : kDejaVuRegular, b, false, false};
    }
    const bool b = bold || boldName;
    if (equalsNoCase(family, kTarvoMonoFace) || equalsNoCase(family, u"Liberation Mono"))
        return {kLiberationMonoFamily, kLiberationMono, false, false, false};
    bool windows = startsWithNoCase(family, u"Liberation Sans");
    for (const char16_t* face : kWindowsFaces) windows = windows || equalsNoCase(family, face);
    // The core DejaVu package has no italic face: Qt slants the upright one.
    if (!windows) return {kDejaVu, b ? kDejaVuBold : kDejaVuRegular, b, false, false};
    const char* file = b ? (italic ? kLiberationBoldItalic : kLiberationBold) : (italic ? kLiberationItalic : kLiberationRegular);
    return {kLiberation, file, b, italic, false};
}
}  // namespace jmgdiplus
