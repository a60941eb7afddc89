// The project's one font rule: text is drawn only with faces loaded from the Debian packages'
// files, never with whatever the machine has installed. Requested families map through one table:
// the system's own "Jemora KRT..." faces to DejaVu Sans (DejaVu Sans Bold for the bold ones), the
// Windows faces ("Arial", the dialog font) and every unknown family to Liberation Sans, which has
// Arial's metrics. Qt programs and the GDI+ stand-in use the same table.
#pragma once

#include <QFont>
#include <QString>

#include <string_view>

#include "jmbase/export.h"

namespace qtwin {

// A face of the table: the family name the file registers and the file it comes from.
struct FaceChoice {
    const char* family;  // "DejaVu Sans" or "Liberation Sans"
    const char* file;    // absolute path of the face's file
    bool bold;
    bool italic;
};

// The face a requested family takes (Qt-free, for the GDI+ stand-in too). Bold when asked, or when
// the family's own name says so ("... Bold"); italic only where the table has an italic file.
JM_API FaceChoice chooseFace(std::u16string_view family, bool bold, bool italic = false);

// Before the QApplication exists: points fontconfig at a configuration of our own that lists no
// folder of the machine, so the only faces Qt can find are the ones installFonts() adds.
// Leaves a FONTCONFIG_FILE that is already set alone. Returns false when the file cannot be written.
JM_API bool isolateFontconfig();

// Registers every face file of the table with Qt (QFontDatabase::addApplicationFont; once per
// process), adds the table's names as substitutions and makes the application font the dialog
// font's mapped face. False when a face file is missing (tools/deps.sh installs them).
JM_API bool installFonts();

// The family a requested family is drawn with, and a font with its family mapped (size, style and
// strategy kept; bold when the table says so).
JM_API QString mappedFamily(const QString& family, bool bold = false);
JM_API QFont mappedFont(const QFont& font);

// The dialog font of the Windows build (8 points), mapped: the application's default font.
JM_API QFont dialogFont();

}  // namespace qtwin
