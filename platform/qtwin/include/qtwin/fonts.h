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
#include "jmgdiplus/faces.h"

namespace qtwin {

// The table itself is jmgdiplus/faces.h (Qt-free, shared with GDI and GDI+).
using jmgdiplus::chooseFace;
using jmgdiplus::FaceChoice;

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
