// The project's one face table: text is drawn only with faces loaded by path from the Debian
// packages' files (fonts-dejavu-core, fonts-liberation2), never with whatever the machine has
// installed. Requested families map through chooseFace: the system's own "Jemora KRT..." faces to
// DejaVu Sans (DejaVu Sans Bold for the bold ones, DejaVu Sans Condensed for the condensed ones:
// fonts-dejavu-extra), the Windows faces ("Arial", the dialog font, Tahoma ...) to Liberation Sans,
// which has Arial's metrics, the effect editors' "TARVO Q7 font 7 Mono" to Liberation Mono (regular
// only), and every unknown family to DejaVu Sans. GDI, GDI+ and the Qt
// programs (qtwin/fonts.h) all use it. Qt-free.
#pragma once

#include <span>
#include <string_view>

#include "jmbase/export.h"

namespace jmgdiplus {

// A face of the table: the family name the file registers and the file it comes from.
struct FaceChoice {
    const char* family;  // "DejaVu Sans", "DejaVu Sans Condensed", "Liberation Sans" or "Liberation Mono"
    const char* file;    // absolute path of the face's file
    bool bold;
    bool italic;
    bool condensed;  // the family's condensed width (DejaVu Sans Condensed)
};

// The face a requested family takes. Bold when asked, or when the family's own name says so
// ("... Bold"); condensed when a "Jemora KRT" family's name says so ("... Condensed"); italic only
// where the table has an italic file.
JM_API FaceChoice chooseFace(std::u16string_view family, bool bold, bool italic = false);

// Every face file of the table, and the Windows faces that map to Liberation Sans by name.
JM_API std::span<const char* const> faceFiles();
JM_API std::span<const char16_t* const> windowsFaces();

}  // namespace jmgdiplus
