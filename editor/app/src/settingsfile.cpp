#include "settingsfile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <shlobj.h>

#include <vector>

#include "mainwindow.h"
#include "selectdevice.h"

namespace {

const QString kFileName = QStringLiteral("/setting.xml");
const QString kDamagedSuffix = QStringLiteral(".damaged");
const QString kRoot = QStringLiteral("ZuSettingFile");
const QString kVersion = QStringLiteral("Version");
const QString kDevice = QStringLiteral("Dev");
const QString kCurrentDevice = QStringLiteral("CurrentDev");
const QString kId = QStringLiteral("ID");

}  // namespace

const QString& editorSubpath()
{
    static const QString subpath =
        QStringLiteral("/%1/").arg(QString::fromLatin1(kSettingsOrganisation)) + QString::fromLatin1(kSettingsApplication);
    return subpath;
}

const QString& applicationDataSubpath()
{
    static const QString subpath = QStringLiteral("/Application Data");
    return subpath;
}

QString settingsFolder()
{
    WCHAR folder[MAX_PATH] = {};
    QString path;
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        path = QString::fromUtf16(reinterpret_cast<const char16_t*>(folder)) + editorSubpath();
    else path = QDir::homePath() + applicationDataSubpath() + editorSubpath();
    (void)makePath(path);
    return path;
}

QString settingFilePath()
{
    return settingsFolder() + kFileName;
}

bool makePath(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    QDir dir;
    if (dir.exists(clean)) return true;
    for (qsizetype i = clean.indexOf(QLatin1Char('/')); i >= 0; i = clean.indexOf(QLatin1Char('/'), i + 1))
        if (i > 0) (void)dir.mkdir(clean.left(i));  // the root and folders that exist fail: that is fine
    return dir.mkdir(clean);
}

void skipElement(QXmlStreamReader& reader)
{
    int depth = 1;
    while (depth > 0 && !reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) ++depth;
        else if (reader.isEndElement()) --depth;
    }
}

bool copyElement(QXmlStreamReader& reader, QXmlStreamWriter& writer)
{
    writer.writeCurrentToken(reader);
    int depth = 1;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError()) return false;
        if (reader.isStartElement()) ++depth;
        if (reader.isEndElement() && --depth == 0) return true;
        if (reader.isCharacters() && reader.isWhitespace()) continue;
        writer.writeCurrentToken(reader);
    }
    return false;
}

std::optional<quint64> elementId(const QXmlStreamReader& reader)
{
    const QXmlStreamAttributes attributes = reader.attributes();
    if (!attributes.hasAttribute(kId)) return std::nullopt;
    bool ok = false;
    const qint64 id = attributes.value(kId).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return static_cast<quint64>(id);
}

// ---- the main window's side ----------------------------------------------------------------------

bool MainWindow::writeSettingFile()
{
    const QString path = settingFilePath();
    // The new file is written beside the old one and takes its place only once it is whole: a
    // failed write leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray old;
    bool haveOld = false;
    {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            old = f.readAll();
            haveOld = f.error() == QFileDevice::NoError;
        }
    }

    // The new text; the carried elements go straight into it between the writer's own parts.
    QByteArray bytes;
    QBuffer out(&bytes);
    (void)out.open(QIODevice::WriteOnly);
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(kRoot);
    writer.writeTextElement(kVersion, QStringLiteral("1.0.0"));
    QSet<quint64> written;
    const auto writeUnit = [&](UnitEntry* entry) {
        if (!entry->instance) return;
        writer.writeStartElement(kDevice);
        writer.writeAttribute(kId, QString::number(entry->deviceId));
        (void)entry->instance->writeSettings(writer);
        writer.writeEndElement();
        written.insert(entry->deviceId);
    };
    for (UnitEntry* entry : units_) writeUnit(entry);
    for (UnitEntry* entry : parked_) writeUnit(entry);  // ascending ids

    // The units that are not here now keep their elements. They are copied by a writer of their
    // own, one level down as in the file, and only the elements that came through whole are put
    // in: one that an error in the old file cuts off stays in the kept copy.
    bool damaged = false;
    if (haveOld) {
        QByteArray carried;
        QXmlStreamWriter copier(&carried);
        copier.setAutoFormatting(true);
        copier.writeStartElement(kRoot);
        qsizetype whole = -1;  // the end of the last whole element
        QBuffer source(&old);
        (void)source.open(QIODevice::ReadOnly);
        QXmlStreamReader reader(&source);
        bool inRoot = false;
        while (!reader.atEnd()) {
            reader.readNext();
            if (!reader.isStartElement()) continue;
            if (!inRoot) {
                inRoot = reader.name() == kRoot;
                continue;
            }
            if (reader.name() != kDevice) continue;
            const std::optional<quint64> id = elementId(reader);
            // An element that names no unit can never be read: it is dropped.
            if (!id || written.contains(*id)) {
                skipElement(reader);
                continue;
            }
            if (!copyElement(reader, copier)) break;
            copier.writeEndElement();
            whole = carried.size();
        }
        damaged = reader.hasError() && !old.isEmpty();
        if (copier.hasError()) return false;
        // The copier's text begins with the root's start tag.
        const qsizetype begin = carried.indexOf('>') + 1;
        if (whole > begin) (void)out.write(carried.constData() + begin, whole - begin);
    }
    if (current_) {
        writer.writeEmptyElement(kCurrentDevice);
        writer.writeAttribute(kId, QString::number(current_->deviceId));
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    if (writer.hasError() || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // What lay after the error in a damaged file stays readable beside the new one.
    if (damaged) {
        QSaveFile keep(path + kDamagedSuffix);
        if (!keep.open(QIODevice::WriteOnly) || keep.write(old) != old.size() || !keep.commit()) {
            file.cancelWriting();
            return false;
        }
    }
    return file.commit();
}

bool MainWindow::readSettingFile(quint64 deviceId, bool onlyThisUnit)
{
    const auto find = [&](quint64 id) -> UnitEntry* {
        for (UnitEntry* entry : units_)
            if (entry->deviceId == id) return entry;
        return nullptr;
    };
    bool restored = false;
    QFile file(settingFilePath());
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QXmlStreamReader reader(&file);
        bool inRoot = false;
        while (!reader.atEnd()) {
            reader.readNext();
            if (!reader.isStartElement()) continue;
            if (!inRoot) {
                inRoot = reader.name() == kRoot;
                continue;
            }
            if (reader.name() == kDevice) {
                const std::optional<quint64> id = elementId(reader);
                UnitEntry* entry = id ? find(*id) : nullptr;
                if (!entry || !entry->instance) continue;  // read on through its content
                if (!onlyThisUnit) {
                    (void)entry->instance->readSettings(reader);
                } else if (*id == deviceId) {
                    (void)entry->instance->readSettings(reader);
                    return true;
                } else {
                    skipElement(reader);
                }
            } else if (reader.name() == kCurrentDevice && !onlyThisUnit) {
                const std::optional<quint64> id = elementId(reader);
                if (UnitEntry* entry = id ? find(*id) : nullptr) {
                    showDevice(entry);
                    if (selector_) selector_->selectById(entry->deviceId);
                    restored = true;
                }
            }
        }
    }
    if (!onlyThisUnit && (!restored || !current_ || !current_->instance)) {
        for (UnitEntry* entry : units_) {
            if (!entry->instance) continue;
            showDevice(entry);
            if (selector_) selector_->selectById(entry->deviceId);
            break;
        }
    }
    return true;
}
