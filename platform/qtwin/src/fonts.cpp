#include "qtwin/fonts.h"

#include "qtwin/text.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <unistd.h>

namespace qtwin {

namespace {

constexpr char kDejaVu[] = "DejaVu Sans";
constexpr char kLiberation[] = "Liberation Sans";

constexpr char kDejaVuRegular[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr char kDejaVuBold[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr char kLiberationRegular[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
constexpr char kLiberationBold[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";
constexpr char kLiberationItalic[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Italic.ttf";
constexpr char kLiberationBoldItalic[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-BoldItalic.ttf";

constexpr const char* kFaceFiles[] = {kDejaVuRegular,  kDejaVuBold,       kLiberationRegular,
                                      kLiberationBold, kLiberationItalic, kLiberationBoldItalic};

// The Windows faces the system's programs name; they and every unknown family take Liberation Sans.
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

std::u16string_view trimmed(std::u16string_view s)
{
    while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
    return s;
}

}  // namespace

FaceChoice chooseFace(std::u16string_view family, bool bold, bool italic)
{
    family = trimmed(family);
    const bool boldName = containsNoCase(family, u"bold");
    if (startsWithNoCase(family, u"Jemora KRT") || startsWithNoCase(family, u"DejaVu Sans")) {
        // The core package has no italic DejaVu face: Qt slants the upright one.
        const bool b = bold || boldName;
        return {kDejaVu, b ? kDejaVuBold : kDejaVuRegular, b, false};
    }
    // Windows faces, Liberation Sans itself and anything unknown.
    const bool b = bold || boldName;
    const char* file = b ? (italic ? kLiberationBoldItalic : kLiberationBold) : (italic ? kLiberationItalic : kLiberationRegular);
    return {kLiberation, file, b, italic};
}

bool isolateFontconfig()
{
    if (std::getenv("FONTCONFIG_FILE")) return true;
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec) / ("jemora-fontconfig-" + std::to_string(getuid()));
    if (ec) return false;
    std::filesystem::create_directories(dir / "cache", ec);
    if (ec) return false;
    const auto file = dir / "fonts.conf";
    {
        std::ofstream out(file, std::ios::trunc);
        // No <dir>: fontconfig knows no face of the machine; Qt adds ours by file.
        out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n  <cachedir>" << (dir / "cache").string()
            << "</cachedir>\n</fontconfig>\n";
        if (!out) return false;
    }
    return setenv("FONTCONFIG_FILE", file.c_str(), 1) == 0;
}

bool installFonts()
{
    static std::once_flag once;
    static bool ok = true;
    std::call_once(once, [] {
        for (const char* file : kFaceFiles) {
            if (QFontDatabase::addApplicationFont(QString::fromUtf8(file)) < 0) {
                std::fprintf(stderr, "qtwin: cannot load the face file %s (tools/deps.sh installs it)\n", file);
                ok = false;
            }
        }
        for (const char16_t* face : kWindowsFaces) QFont::insertSubstitution(QString::fromUtf16(face), QString::fromUtf8(kLiberation));
    });
    if (qGuiApp) QGuiApplication::setFont(dialogFont());
    return ok;
}

QString mappedFamily(const QString& family, bool bold)
{
    const FaceChoice face = chooseFace(wideView(family), bold);
    return QString::fromUtf8(face.family);
}

QFont mappedFont(const QFont& font)
{
    QFont mapped(font);
    const QString family = font.family();
    const bool bold = font.weight() >= QFont::DemiBold;
    const FaceChoice face = chooseFace(wideView(family), bold, font.italic());
    mapped.setFamilies({QString::fromUtf8(face.family)});
    mapped.setFamily(QString::fromUtf8(face.family));
    if (face.bold) mapped.setWeight(QFont::Bold);
    return mapped;
}

QFont dialogFont()
{
    QFont font(QStringLiteral("MS Shell Dlg 2"));
    font.setPointSize(8);
    return mappedFont(font);
}

}  // namespace qtwin
