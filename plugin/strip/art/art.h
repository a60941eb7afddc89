// The channel-strip editor's picture generator: every "vlcs_....png" the editor asks for, drawn
// without system fonts. The build runs it (program jstrip_art) and compiles the files into each
// module's resources; other builds of the editor call it for their own resources.
#pragma once

#include <QString>

#include <string>

namespace jstrip::art {

// Writes every picture into folder (made when missing); false with the reason in error otherwise.
bool writePictures(const QString& folder, std::string* error);

}  // namespace jstrip::art
