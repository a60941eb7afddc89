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

using jmgdiplus::faceFiles;
using jmgdiplus::windowsFaces;

constexpr char kLiberation[] = "Liberation Sans";

}  // namespace

bool isolateFontconfig()
{
    if (std::getenv("FONTCONFIG_FILE")) return true;
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec) / ("jemora-fontconfig-" + std::to_string(getuid()));
    if (ec) return false;
    std::filesystem::create_directories(dir / "cache", ec);
    if (ec) return false;
    const auto file = dir / "fonts.conf";
    // Written beside it and renamed over it: programs that start at the same time share the file,
    // and one that read it while another rewrote it in place found it cut short and fell back to
    // the machine's configuration, with the machine's faces.
    const auto written = dir / ("fonts.conf." + std::to_string(getpid()));
    {
        std::ofstream out(written, std::ios::trunc);
        // No <dir>: fontconfig knows no face of the machine; Qt adds ours by file.
        out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n  <cachedir>" << (dir / "cache").string()
            << "</cachedir>\n</fontconfig>\n";
        out.close();
        if (!out) {
            std::filesystem::remove(written, ec);
            return false;
        }
    }
    std::filesystem::rename(written, file, ec);
    if (ec) {
        std::filesystem::remove(written, ec);
        return false;
    }
    return setenv("FONTCONFIG_FILE", file.c_str(), 1) == 0;
}

bool installFonts()
{
    static std::once_flag once;
    static bool ok = true;
    std::call_once(once, [] {
        for (const char* file : faceFiles()) {
            if (QFontDatabase::addApplicationFont(QString::fromUtf8(file)) < 0) {
                std::fprintf(stderr, "qtwin: cannot load the face file %s (tools/deps.sh installs it)\n", file);
                ok = false;
            }
        }
        for (const char16_t* face : windowsFaces()) QFont::insertSubstitution(QString::fromUtf16(face), QString::fromUtf8(kLiberation));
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
