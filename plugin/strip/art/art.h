// The channel-strip editor's picture generator: every "vlcs_....png" the editor asks for, drawn
// without system fonts. The build runs it (program jstrip_art) and compiles the files into each
// module's resources; other builds of the editor call it for their own resources.
#pragma once

#include <QRect>
#include <QString>

#include <string>
#include <vector>

namespace jstrip::art {

// A text of a picture that the editor's controls lie over or beside (the panel's, the sections'
// bypass pictures', the morph dial's edited cell): the picture's name ("vlcs_bak"), the text and
// the box of its pixels in the picture (in a filmstrip, in its cell).
struct Label {
    std::string picture;
    std::string text;
    QRect box;
};
std::vector<Label> labels();

// Writes every picture into folder (made when missing); false with the reason in error otherwise.
bool writePictures(const QString& folder, std::string* error);

}  // namespace jstrip::art
