// Scene files (".hte") and the unit's section of the settings file: the writer, the reader, the
// save and open dialogs and the working folder (mixer/scenememory.h). The numbers a file holds
// are outside input: slot numbers, sizes and matrix counts are checked before they choose a slot
// or size a buffer, each image is checked to be a scene blob the memory can load and each
// setting to lie in its parameter's range before the element is taken; a refused element is
// damage that the file reports once.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

#include "mixer/base.h"
#include "mixer/mutesolo.h"
#include "mixer/scenememory.h"
#include "parmbank/param_table.h"
#include "toolkit/messagebox.h"
#include "toolkit/utilities.h"

using namespace toolkit;

namespace {

const QString kFilter = QStringLiteral("Scene Files (*.HTE)");

int intAttribute(const QXmlStreamAttributes& attributes, const char* name, int fallback)
{
    const QLatin1String key(name);
    if (!attributes.hasAttribute(key)) return fallback;
    bool ok = false;
    const int v = attributes.value(key).toInt(&ok);
    return ok ? v : 0;
}

// Keeps the attribute's value in *target when the attribute is there.
void readInto(const QXmlStreamAttributes& attributes, const char* name, int* target)
{
    if (attributes.hasAttribute(QLatin1String(name))) *target = intAttribute(attributes, name, *target);
}

// Exactly size bytes of the base64 text: longer results cut, shorter ones filled with zeros.
QByteArray decodeExactly(const QString& text, int size)
{
    QByteArray bytes = QByteArray::fromBase64(text.toLatin1());
    if (bytes.size() > size) bytes.truncate(size);
    if (bytes.size() < size) bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

// A scene's image: the base64 text decoded strictly, at least size bytes (longer ones cut); false
// for a text that is no base64 or an image cut short.
bool decodeImage(const QString& text, int size, QByteArray* image)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < size) return false;
    *image = decoded.decoded.left(size);
    return true;
}

// A value of the parameter's range.
bool inRange(int value, quint16 paramId)
{
    const parmbank::ParmDescriptor* d = parmbank::Descriptor(paramId);
    return d && value >= d->minimum && value <= d->maximum;
}

// A scene's setting: -1 (not recorded) or a value of the parameter's range.
bool settingInRange(int value, quint16 paramId)
{
    return value == -1 || inRange(value, paramId);
}

// A mode of the unit section: kept in *target only when the attribute is a number in the
// parameter's range (a damaged value keeps the present one).
void readModeInto(const QXmlStreamAttributes& attributes, quint16 paramId, int* target)
{
    bool ok = false;
    const int value = attributes.value(QLatin1String("mode")).toInt(&ok);
    if (ok && inRange(value, paramId)) *target = value;
}

void writeEmpty(QXmlStreamWriter& w, const char* name, std::initializer_list<std::pair<const char*, int>> attributes)
{
    w.writeEmptyElement(QLatin1String(name));
    for (const auto& [key, value] : attributes) w.writeAttribute(QLatin1String(key), QString::number(value));
}

}  // namespace

// ---- writing ----------------------------------------------------------------------------------

void SceneMemory::writeScene(QXmlStreamWriter& w, const SceneEntry& e, bool current)
{
    const QByteArray text = e.image.left(e.size).toBase64();
    w.writeStartElement(current ? QStringLiteral("CurrentData") : QStringLiteral("Scene"));
    if (!current) {
        w.writeAttribute(QStringLiteral("No"), QString::number(e.index));
        w.writeAttribute(QStringLiteral("name"), e.name);
    }
    w.writeAttribute(QStringLiteral("sz"), QString::number(e.size));
    w.writeAttribute(QStringLiteral("cvtSz"), QString::number(text.size()));
    if (current || e.digitalIoSetting != -1) w.writeAttribute(QStringLiteral("IO"), QString::number(e.digitalIoSetting));
    if (current || e.stripPatch != -1) w.writeAttribute(QStringLiteral("ChStripPatch"), QString::number(e.stripPatch));
    if (current || e.extFxMode != -1) w.writeAttribute(QStringLiteral("ExtFX"), QString::number(e.extFxMode));
    w.writeCharacters(QString::fromLatin1(text));
    w.writeStartElement(QStringLiteral("MuteStatus"));
    const bool matrix = e.hasMatrix();
    w.writeAttribute(QStringLiteral("ChSz"), QString::number(matrix ? e.matrixChannels : 0));
    w.writeAttribute(QStringLiteral("OutChSz"), QString::number(matrix ? e.matrixOutputs : 0));
    if (matrix) w.writeCharacters(QString::fromLatin1(e.matrix.toBase64()));
    w.writeEndElement();
    w.writeEndElement();
}

void SceneMemory::writeCurrentData(QXmlStreamWriter& w)
{
    SceneEntry present;
    if (!readImage(&present.image)) return;
    present.size = static_cast<int>(present.image.size());
    present.digitalIoSetting = readSetting(parmbank::SysDioPatchMode);
    present.stripPatch = readSetting(parmbank::SysCompEqPatchMode);
    present.extFxMode = readSetting(parmbank::SysExtFxMode);
    if (muteSolo_) {
        muteSolo_->appendState(present.matrix);
        present.matrixChannels = kMatrixChannels;
        present.matrixOutputs = kMatrixOutputs;
    }
    w.writeTextElement(QStringLiteral("CurrentScene"), QString::number(currentScene));
    writeScene(w, present, true);
}

void SceneMemory::writeSceneDocument(QXmlStreamWriter& w)
{
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeDTD(QStringLiteral("<!DOCTYPE Zu>"));
    w.writeStartElement(QStringLiteral("ZuFile"));
    w.writeTextElement(QStringLiteral("Header"), QStringLiteral("Zu File"));
    w.writeTextElement(QStringLiteral("Version"), QStringLiteral("1.1.0"));
    w.writeStartElement(QStringLiteral("SceneData"));
    for (int slot = kFirstUserSlot; slot <= kLastUserSlot; ++slot)
        if (!unitScenes_[slot].isEmpty()) writeScene(w, unitScenes_[slot], false);
    w.writeEndElement();
    writeCurrentData(w);
    w.writeEndElement();
    w.writeEndDocument();
}

bool SceneMemory::writeSettings(QXmlStreamWriter& w)
{
    w.writeStartElement(QStringLiteral("SceneData"));
    for (int slot = kFirstUserSlot; slot <= kLastUserSlot; ++slot)
        if (!unitScenes_[slot].isEmpty()) writeScene(w, unitScenes_[slot], false);
    w.writeEndElement();
    writeCurrentData(w);
    const UnitSectionValues& u = unitSection;
    writeEmpty(w, "View", {{"mode", u.inputSections}, {"outCh", u.outputChannel}});
    writeEmpty(w, "ChStrip", {{"x", u.stripWindowX}, {"y", u.stripWindowY}, {"ch", u.stripEffectChannel}});
    writeEmpty(w, "OrbZ", {{"x", u.masterWindowX}, {"y", u.masterWindowY}});
    writeEmpty(w, "DigitalIO", {{"mode", u.digitalIoMode}});
    writeEmpty(w, "VLRChStrip", {{"mode", u.stripPatchMode}});
    writeEmpty(w, "ExtFX", {{"mode", u.extFxMode}});
    return !w.hasError();
}

// ---- reading ----------------------------------------------------------------------------------

void SceneMemory::readMuteStatus(QXmlStreamReader& reader, SceneEntry* e)
{
    const QXmlStreamAttributes a = reader.attributes();
    // Clamped before they are multiplied: no count from a file sizes more than the 22 x 10 matrix.
    const int channels = std::clamp(intAttribute(a, "ChSz", 0), 0, kMatrixChannels);
    const int outputs = std::clamp(intAttribute(a, "OutChSz", 0), 0, kMatrixOutputs);
    const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
    e->matrix.clear();
    e->matrixChannels = 0;
    e->matrixOutputs = 0;
    if (channels == 0 || outputs == 0) return;
    const int full = kMatrixChannels * kMatrixOutputs;
    if (channels * outputs == full) {
        e->matrix = decodeExactly(text, full);
    } else {
        const QByteArray source = decodeExactly(text, channels * outputs);
        e->matrix = QByteArray(full, '\1');
        for (int o = 0; o < outputs; ++o)
            for (int c = 0; c < channels; ++c) e->matrix[o * kMatrixChannels + c] = source[o * channels + c];
    }
    e->matrixChannels = kMatrixChannels;
    e->matrixOutputs = kMatrixOutputs;
}

bool SceneMemory::readScene(QXmlStreamReader& reader, bool current)
{
    const QXmlStreamAttributes a = reader.attributes();
    SceneEntry e;
    const int slot = current ? kCurrentSceneSlot : intAttribute(a, "No", 0);
    e.name = current ? QStringLiteral("Current Scene") : a.value(QLatin1String("name")).toString();
    e.size = intAttribute(a, "sz", 0);
    e.digitalIoSetting = intAttribute(a, "IO", -1);
    e.stripPatch = intAttribute(a, "ChStripPatch", -1);
    e.extFxMode = intAttribute(a, "ExtFX", -1);
    // Slot 21 comes only from "CurrentData"; a size outside one scene blob is refused, and so is a
    // setting outside its range: recalled, it would reconfigure the unit (an "IO" of 17 would
    // switch the digital I/O to mode 0).
    const bool accepted = (current || (slot >= kFirstUserSlot && slot <= kLastUserSlot)) && e.size >= 0 && e.size <= kMaxImageSize &&
                          settingInRange(e.digitalIoSetting, parmbank::SysDioPatchMode) &&
                          settingInRange(e.stripPatch, parmbank::SysCompEqPatchMode) && settingInRange(e.extFxMode, parmbank::SysExtFxMode);
    QString text;
    bool childSeen = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isCharacters()) {
            if (!childSeen && accepted) text += reader.text();
        } else if (reader.isStartElement()) {
            childSeen = true;
            if (reader.name() == QLatin1String("MuteStatus")) readMuteStatus(reader, &e);
            else reader.skipCurrentElement();
        } else if (reader.isEndElement()) {
            break;
        }
    }
    // An image that is no scene blob (not base64, cut short, not a blob of the memory's layout) is
    // refused here: recalled, the service would send it to the unit before it found it bad.
    if (!accepted || reader.hasError() || (e.size > 0 && (!decodeImage(text, e.size, &e.image) || !isSceneImage(e.image)))) {
        damaged_ = true;
        return false;
    }
    replace(current ? unitScenes_ : list(importMode ? ImportList : UnitList), slot, std::move(e));
    return true;
}

void SceneMemory::readSceneData(QXmlStreamReader& reader)
{
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Scene")) (void)readScene(reader, false);
        else reader.skipCurrentElement();
    }
}

bool SceneMemory::readZuFile(QXmlStreamReader& reader)
{
    while (reader.readNextStartElement()) {
        const QStringView name = reader.name();
        if (name == QLatin1String("SceneData")) {
            readSceneData(reader);
        } else if (!importMode && name == QLatin1String("CurrentScene")) {
            bool ok = false;
            const int scene = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toInt(&ok);
            if (ok && scene >= 0 && scene < kSlotCount) currentScene = scene;
        } else if (!importMode && name == QLatin1String("CurrentData")) {
            (void)readScene(reader, true);
        } else {
            // "Header" and "Version" are read and their texts not compared; the rest is skipped.
            reader.skipCurrentElement();
        }
    }
    return !reader.hasError();
}

bool SceneMemory::readSceneDocument(QXmlStreamReader& reader)
{
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement()) continue;
        if (reader.name() == QLatin1String("ZuFile")) (void)readZuFile(reader);
        else reader.raiseError(QStringLiteral("The file is not HT file."));
    }
    return !reader.hasError();
}

bool SceneMemory::readSettings(QXmlStreamReader& reader)
{
    bool currentData = false;
    UnitSectionValues& u = unitSection;
    const bool wasImporting = importMode;
    importMode = false;
    while (reader.readNextStartElement()) {
        const QStringView name = reader.name();
        const QXmlStreamAttributes a = reader.attributes();
        if (name == QLatin1String("SceneData")) {
            readSceneData(reader);
            continue;
        }
        if (name == QLatin1String("CurrentScene")) {
            bool ok = false;
            const int scene = reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toInt(&ok);
            if (ok && scene >= 0 && scene < kSlotCount) currentScene = scene;
            continue;
        }
        if (name == QLatin1String("CurrentData")) {
            // Only a current state that was taken is sent to the unit.
            if (readScene(reader, true)) currentData = true;
            continue;
        }
        if (name == QLatin1String("View")) {
            readInto(a, "mode", &u.inputSections);
            readInto(a, "outCh", &u.outputChannel);
        } else if (name == QLatin1String("ChStrip")) {
            readInto(a, "x", &u.stripWindowX);
            readInto(a, "y", &u.stripWindowY);
            readInto(a, "ch", &u.stripEffectChannel);
        } else if (name == QLatin1String("OrbZ")) {
            readInto(a, "x", &u.masterWindowX);
            readInto(a, "y", &u.masterWindowY);
        } else if (name == QLatin1String("DigitalIO")) {
            readModeInto(a, parmbank::SysDioPatchMode, &u.digitalIoMode);
        } else if (name == QLatin1String("VLRChStrip")) {
            readModeInto(a, parmbank::SysCompEqPatchMode, &u.stripPatchMode);
        } else if (name == QLatin1String("ExtFX")) {
            readModeInto(a, parmbank::SysExtFxMode, &u.extFxMode);
        }
        reader.skipCurrentElement();
    }
    importMode = wasImporting;
    // The stored state goes to the unit once it is connected: a memory not yet connected sends
    // nothing, and the connect's dump requests would bring back the unit's own state.
    pendingCurrentData_ = currentData;
    if (currentData && bank_ && bank_->IsConnected() == S_OK) applyPendingCurrentData();
    return !reader.hasError();
}

// ---- files and dialogs ------------------------------------------------------------------------

bool SceneMemory::loadSceneFile(QWidget* parent, const QString& path, bool import)
{
    bool sceneFile = false;
    if (!path.isEmpty()) {
        QFile check(path);
        if (check.open(QIODevice::ReadOnly | QIODevice::Text)) {
            QXmlStreamReader first(&check);
            while (!first.atEnd()) {
                first.readNext();
                if (first.isStartElement()) {
                    sceneFile = first.name() == QLatin1String("ZuFile");
                    break;
                }
            }
        }
    }
    if (!sceneFile) {
        (void)MyMessageBox::warning(parent, QStringLiteral("Invalid file."), QMessageBox::Ok);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    importMode = import;
    const List target = import ? ImportList : UnitList;
    clearScenes(target, kFirstUserSlot, kLastUserSlot);
    clearScenes(target, kCurrentSceneSlot, kCurrentSceneSlot);
    const QPointer<QWidget> owner(parent);  // a dialog that owns the load may go while a box is open
    QXmlStreamReader reader(&file);
    damaged_ = false;
    const bool wellFormed = readSceneDocument(reader);  // a malformed rest keeps what was read before it
    // Every refused element was damage: the file says so once, and what it held whole is kept.
    if (damaged_ || !wellFormed) (void)MyMessageBox::warning(owner, QStringLiteral("Invalid file."), QMessageBox::Ok);
    bool recalled = true;
    if (!import) {
        recalled = isEmpty(kCurrentSceneSlot) || recallScene(kCurrentSceneSlot, true);
        sceneListModified_ = false;
    }
    currentFileName_ = QFileInfo(path).fileName();
    importMode = false;
    if (!recalled) (void)MyMessageBox::warning(owner, QStringLiteral("Failed to recall scene"), QMessageBox::Ok);
    return true;
}

bool SceneMemory::openSceneFile(QWidget* parent, bool import)
{
    mixer::FileDialogRequest request;
    request.parent = parent;
    request.caption = QStringLiteral("Open Scene File");
    request.startPath = workingFolder();
    request.filter = kFilter;
    const QString path = mixer::askFileName(request);
    if (path.isEmpty()) {
        importMode = false;
        return false;
    }
    setWorkingFolder(QFileInfo(path).absolutePath());
    return loadSceneFile(parent, path, import);
}

bool SceneMemory::saveSceneFile(QWidget* parent, const QString& name)
{
    mixer::FileDialogRequest request;
    request.save = true;
    request.parent = parent;
    request.caption = QStringLiteral("Save Scene File");
    request.startPath = QDir(workingFolder()).filePath(name.isEmpty() ? currentFileName_ : name);
    request.filter = kFilter;
    for (;;) {
        QString path = mixer::askFileName(request);
        if (path.isEmpty()) return false;
        if (path.endsWith(QLatin1String(".hte"), Qt::CaseInsensitive)) path.chop(4);
        path += QLatin1String(".hte");
        if (QFileInfo::exists(path) &&
            MyMessageBox::question(parent, path + QStringLiteral(" already exists.\r\nDo you want to overwrite it?"),
                                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            request.startPath = path;
            continue;
        }
        return writeFile(parent, path);
    }
}

bool SceneMemory::writeFile(QWidget* parent, const QString& path)
{
    if (parent) parent->activateWindow();
    // Written beside the target and renamed over it only once complete: a failure leaves the
    // previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        (void)MyMessageBox::warning(parent, file.errorString(), QMessageBox::Ok);
        return false;
    }
    setWorkingFolder(QFileInfo(path).absolutePath());
    QIODevice* device = &file;
    if (mixer::sceneSeams().writerDevice) {
        if (QIODevice* d = mixer::sceneSeams().writerDevice(file)) device = d;
    }
    QXmlStreamWriter writer(device);
    writeSceneDocument(writer);
    bool ok = !writer.hasError();
    if (ok) ok = file.commit();
    else file.cancelWriting();
    if (ok) ok = QFileInfo(path).size() > 0;
    if (!ok) {
        (void)MyMessageBox::warning(parent, QStringLiteral("Failed to write file (%1).").arg(path), QMessageBox::Ok);
        return false;
    }
    currentFileName_ = QFileInfo(path).fileName();
    if (bank_) (void)bank_->ClearModified();
    sceneListModified_ = false;
    return true;
}

QString SceneMemory::workingFolder()
{
    MySettings settings;
    const QString stored = settingText(settings, QStringLiteral("WorkingFolder"));
    if (!stored.isEmpty() && QDir::isAbsolutePath(stored) && QDir(stored).exists()) return stored;
    return documentsFolderPath();
}

void SceneMemory::setWorkingFolder(const QString& folder)
{
    if (folder.isEmpty() || !QDir(folder).exists()) return;
    MySettings settings;
    (void)settings.setValue(QStringLiteral("WorkingFolder"), QDir(folder).absolutePath());
}

namespace mixer {

QString askFileName(const FileDialogRequest& request)
{
    if (sceneSeams().fileDialog) return sceneSeams().fileDialog(request);
    if (request.save)
        return QFileDialog::getSaveFileName(request.parent, request.caption, request.startPath, request.filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    return QFileDialog::getOpenFileName(request.parent, request.caption, request.startPath, request.filter);
}

}  // namespace mixer
