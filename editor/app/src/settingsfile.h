// The editor's settings file "setting.xml" in its folder below the user's application-data folder:
// where the folder is, and the two operations on the XML stream that reading and carrying over
// use. The main window writes and reads the file (MainWindow::writeSettingFile, readSettingFile).
#pragma once

#include <QString>

#include <optional>

class QXmlStreamReader;
class QXmlStreamWriter;

// "/Jemora/ZE Zoruro": the editor's folder below the application-data folder.
const QString& editorSubpath();
// "/Application Data": below the home folder when the shell names no application-data folder.
const QString& applicationDataSubpath();

// The editor's folder, made when missing; returned also when it could not be made.
QString settingsFolder();
// The settings file's path in the editor's folder.
QString settingFilePath();
// Creates a folder and its missing parents.
bool makePath(const QString& path);

// Positioned on a start tag: reads up to and including the matching end tag.
void skipElement(QXmlStreamReader& reader);
// Positioned on a start tag: writes it and everything up to, but not including, the matching end
// tag, which the caller then writes; false when the reader reported an error before that tag.
// Text of white space alone is left to the writer's own indentation, so that a copy of a copy
// reads the same.
bool copyElement(QXmlStreamReader& reader, QXmlStreamWriter& writer);

// The "ID" attribute of the current start tag: a signed 64-bit decimal; none when it is missing,
// not a number or out of range.
std::optional<quint64> elementId(const QXmlStreamReader& reader);
