// The editor's settings file "setting.xml" in its folder below the user's application-data folder:
// where the folder is, and the two operations on the XML stream that reading and carrying over
// use, and the writing and reading of the units' elements that the main window calls.
#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class QIODevice;
class QXmlStreamReader;
class QXmlStreamWriter;

namespace htEditor {
struct UnitEntry;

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

// Positioned on a start tag: reads up to and including the matching end tag. A reader fed with
// addData that runs out of data calls `more` (when given), which adds the next piece and says
// whether it did; here and below.
void skipElement(QXmlStreamReader& reader, const std::function<bool()>& more = {});
// Positioned on a start tag: writes it and everything up to, but not including, the matching end
// tag, which the caller then writes; false when the reader reported an error before that tag.
// Text of white space alone is left to the writer's own indentation, so that a copy of a copy
// reads the same.
bool copyElement(QXmlStreamReader& reader, QXmlStreamWriter& writer, const std::function<bool()>& more = {});

// The "ID" attribute of the current start tag: a signed 64-bit decimal; none when it is missing,
// not a number or out of range.
std::optional<quint64> elementId(const QXmlStreamReader& reader);

// The "Dev" elements of an old settings file that the new file carries over: every element whose
// "ID" names a unit not in `written`, in the file's order, written to `out` as the new file's text
// one level below the root. Only elements that came through whole are written: an error in the old
// file ends the carrying there (`damaged`). An element the old file holds exactly as this writer
// writes it is copied as its bytes; any other is re-serialised (`copyRaw` false: all are), with the
// same text.
struct CarriedElements {
    bool damaged = false;    // the old file ends in an XML error
    bool failed = false;     // an element could not be copied or written
    bool disagreed = false;  // the raw check and the reader disagreed: write again without raw copies
    int copiedRaw = 0;       // the elements copied as their bytes
};
CarriedElements carryElements(const QByteArray& old, const QSet<quint64>& written, QIODevice& out, bool copyRaw = true);

// Writes the settings file: every unit's element (units, then parked, in their order), those of
// units in neither carried over from the old file, then the unit shown; false when the new file
// could not be made whole (the old one stays).
[[nodiscard]] bool writeUnitSettings(const QList<UnitEntry*>& units, const QList<UnitEntry*>& parked, const UnitEntry* current);
// Reads the settings file into the units' plug-ins: with onlyThisUnit the element of deviceId
// alone; else every unit's element, and each unit the file names as shown goes to `show`; when it
// names none, or one without plug-in, the first unit with a plug-in does.
bool readUnitSettings(const QList<UnitEntry*>& units, quint64 deviceId, bool onlyThisUnit, const std::function<void(UnitEntry*)>& show);

}  // namespace htEditor
