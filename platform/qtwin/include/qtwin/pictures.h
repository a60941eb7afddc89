// Pictures of a program's windows for a person to look at: a top-level window as
// "<title>.png" and, for every tab widget in it, the window with each of its pages current as
// "<title> - <tab text>.png" (characters that cannot stand in a file name become '_': the naming rule
// of jmwin32/pictures.h, which GDI's window pictures follow too). The tab
// widgets are put back on the pages they showed; then every other shown top-level window of the
// program (a dialog open over it, a parentless window such as a message box, an open drop-down
// list) as "<its title>.png", or "<its object name>.png" or "<its class name>.png" when it has no
// title, "<name> (2).png" and on when a window written before has that name (a message box titled as
// the program's window). Used by the tests and by the programs.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include "jmbase/export.h"

namespace qtwin {

// Writes the pictures into dir (made when missing); returns the paths written, empty on failure.
JM_API QStringList saveWindowPictures(QWidget* window, const QString& dir);
// The file name (without folder) a picture of that title and tab text gets (tab empty: the window).
JM_API QString pictureName(const QString& title, const QString& tab);

}  // namespace qtwin
