#include "settingsfile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QVarLengthArray>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <shlobj.h>

#include <limits>
#include <string_view>
#include <vector>

#include "editorcommon.h"
#include "zuplugin/interfaces.h"

namespace htEditor {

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

namespace {

// Whether the reader is at the end of the document or at an error, once `more` was asked for the
// rest of the data a reader fed with addData ran out of.
bool readerAtEnd(QXmlStreamReader& reader, const std::function<bool()>& more)
{
    if (reader.atEnd() && reader.error() == QXmlStreamReader::PrematureEndOfDocumentError && more) (void)more();
    return reader.atEnd();
}

}  // namespace

void skipElement(QXmlStreamReader& reader, const std::function<bool()>& more)
{
    int depth = 1;
    while (depth > 0 && !readerAtEnd(reader, more)) {
        reader.readNext();
        if (reader.isStartElement()) ++depth;
        else if (reader.isEndElement()) --depth;
    }
}

bool copyElement(QXmlStreamReader& reader, QXmlStreamWriter& writer, const std::function<bool()>& more)
{
    writer.writeCurrentToken(reader);
    int depth = 1;
    while (!readerAtEnd(reader, more)) {
        reader.readNext();
        if (reader.tokenType() == QXmlStreamReader::Invalid) {
            if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) continue;  // more data, or the end
            return false;
        }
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

// ---- carrying elements over -----------------------------------------------------------------------

namespace {

// The start of every file this writer writes: a file that begins otherwise (another encoding, a
// byte-order mark, a document type, attributes or namespaces on the root) is always re-serialised.
constexpr char kOwnStart[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZuSettingFile>";
constexpr qsizetype kOwnDeclarationLength = qsizetype(std::string_view(kOwnStart).find('\n'));  // its XML declaration
constexpr int kIndent = 4;                                                                      // the writer's auto-formatting indent
constexpr int kMaxRawDepth = 64;                                                                // deeper elements are re-serialised

// The length of the UTF-8 sequence at pos and its code point; 0 for bytes that are not a whole,
// shortest-form sequence of a scalar value.
int utf8Sequence(QByteArrayView s, qsizetype pos, char32_t& cp)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    int length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) length = 2, min = 0x80, cp = lead & 0x1f;
    else if (lead >= 0xe0 && lead <= 0xef) length = 3, min = 0x800, cp = lead & 0x0f;
    else if (lead >= 0xf0 && lead <= 0xf4) length = 4, min = 0x10000, cp = lead & 0x07;
    else return 0;
    if (pos + length > s.size()) return 0;
    for (int i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (byte(pos + i) & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return length;
}

// Where the bytes stop being UTF-8: the first byte that begins no whole sequence, or the size.
// The reader fails on the first piece of its data that does not decode, with what lies before
// the bad bytes in that piece unread; raw copies, read in other pieces, could not give the same
// elements.
qsizetype utf8Length(QByteArrayView s)
{
    for (qsizetype i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp = 0;
        const int length = utf8Sequence(s, i, cp);
        if (length == 0) return i;
        i += length;
    }
    return s.size();
}

// The reader counts its offsets in UTF-16 units of the decoded text; this maps them to byte
// offsets of the UTF-8 file, walking forward. It fails (-1) on bytes that the reader may have
// decoded or counted otherwise (no UTF-8, a byte-order mark, a carriage return, which the reader
// folds) and on an offset behind the walk or inside a character.
class ByteOffsets {
public:
    explicit ByteOffsets(QByteArrayView s) : s_(s) {}

    qsizetype byteAt(qsizetype unit)
    {
        while (unit_ < unit) {
            if (byte_ >= s_.size() || s_[byte_] == '\r') return -1;
            char32_t cp = 0;
            const int length = utf8Sequence(s_, byte_, cp);
            if (length == 0 || cp == 0xfeff) return -1;
            byte_ += length;
            unit_ += cp > 0xffff ? 2 : 1;
        }
        return unit_ == unit ? byte_ : -1;
    }
    // The reader's offset `unit` continues at `byte` (its data left a part of the file out).
    void continueAt(qsizetype unit, qsizetype byte)
    {
        unit_ = unit;
        byte_ = byte;
    }

private:
    QByteArrayView s_;
    qsizetype byte_ = 0;
    qsizetype unit_ = 0;
};

// Checks that bytes of a UTF-8 file hold an element exactly as QXmlStreamWriter, auto-formatting,
// writes the tokens the reader reports for it (copyElement's copy): plain names, attributes in
// double quotes one space apart, text that the writer writes as it stands, children each on a line
// of its own at the writer's indent, "<x/>" for an element without content. Anything else
// (comments, CDATA, references, mixed content, characters the writer escapes, other spacing)
// fails the check, and the element is re-serialised. The accepted forms are a subset of the
// writer's output, so a copy of what passes is the writer's text; and they are well-formed, so
// the reader need not read what passes.
class WrittenForm {
public:
    explicit WrittenForm(QByteArrayView bytes) : s_(bytes) {}

    // An element at pos, `depth` levels below the root; on success pos is after its end tag and
    // startTagEnd after its start tag.
    bool element(qsizetype& pos, int depth, qsizetype* startTagEnd = nullptr) const
    {
        if (depth > kMaxRawDepth || !take(pos, "<")) return false;
        const qsizetype nameBegin = pos;
        if (!name(pos)) return false;
        const QByteArrayView tag = s_.sliced(nameBegin, pos - nameBegin);
        QVarLengthArray<QByteArrayView, 8> attributes;
        while (take(pos, " ")) {
            const qsizetype attributeBegin = pos;
            if (!name(pos)) return false;
            const QByteArrayView attribute = s_.sliced(attributeBegin, pos - attributeBegin);
            for (const QByteArrayView& seen : attributes)
                if (seen == attribute) return false;  // not well-formed
            attributes.append(attribute);
            if (!take(pos, "=\"")) return false;
            while (pos < s_.size() && s_[pos] != '"')
                if (!character(pos, false)) return false;
            if (!take(pos, "\"")) return false;
        }
        if (take(pos, "/>")) {
            if (startTagEnd) *startTagEnd = pos;
            return true;
        }
        if (!take(pos, ">")) return false;
        if (startTagEnd) *startTagEnd = pos;
        if (childLine(pos, depth + 1)) {
            // Children, each on its own line, then the end tag on a line of its own.
            do {
                if (!element(pos, depth + 1)) return false;
            } while (childLine(pos, depth + 1));
            if (!newLine(pos, depth)) return false;
        } else {
            // Text alone, with one character at least that is not white space (text of white
            // space alone is left out by the copy).
            bool visible = false;
            while (pos < s_.size() && s_[pos] != '<') {
                const char c = s_[pos];
                visible |= c != ' ' && c != '\t' && c != '\n';
                if (!character(pos, true)) return false;
            }
            if (!visible) return false;
        }
        return take(pos, "</") && take(pos, tag) && take(pos, ">");
    }

private:
    bool take(qsizetype& pos, QByteArrayView what) const
    {
        if (!s_.sliced(pos).startsWith(what)) return false;
        pos += what.size();
        return true;
    }
    // A new line at the writer's indent for `depth`.
    bool newLine(qsizetype& pos, int depth) const
    {
        const qsizetype n = 1 + qsizetype(depth) * kIndent;
        if (pos + n > s_.size() || s_[pos] != '\n') return false;
        for (qsizetype i = 1; i < n; ++i)
            if (s_[pos + i] != ' ') return false;
        pos += n;
        return true;
    }
    // A new line at `depth` followed by a start tag.
    bool childLine(qsizetype& pos, int depth) const
    {
        qsizetype at = pos;
        if (!newLine(at, depth) || at + 1 >= s_.size() || s_[at] != '<' || s_[at + 1] == '/') return false;
        pos = at;
        return true;
    }
    // An ASCII name without a prefix, not one of the reserved "xml" names (namespace declarations).
    bool name(qsizetype& pos) const
    {
        const qsizetype begin = pos;
        while (pos < s_.size()) {
            const char c = s_[pos];
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
            if (!letter && !(other && pos > begin)) break;
            ++pos;
        }
        return pos > begin && !QLatin1StringView(s_.sliced(begin, pos - begin)).startsWith(QLatin1StringView("xml"), Qt::CaseInsensitive);
    }
    // A character that the writer writes as it stands: not one it escapes (& < > "), no carriage
    // return and no other control character (tab and new line in text only); outside ASCII a
    // whole UTF-8 sequence, no C1 control, byte-order mark or U+FFFE, U+FFFF.
    bool character(qsizetype& pos, bool inText) const
    {
        char32_t c = 0;
        const int length = utf8Sequence(s_, pos, c);
        if (length == 0) return false;
        if (c == '&' || c == '<' || c == '>' || c == '"' || (c >= 0x7f && c <= 0x9f) || c == 0xfeff || c == 0xfffe || c == 0xffff)
            return false;
        if (c < 0x20 && !(inText && (c == '\t' || c == '\n'))) return false;
        pos += length;
        return true;
    }

    QByteArrayView s_;
};

}  // namespace

CarriedElements carryElements(const QByteArray& old, const QSet<quint64>& written, QIODevice& out, bool copyRaw)
{
    CarriedElements result;
    const auto put = [&](const char* data, qsizetype size) {
        if (out.write(data, size) != size) result.failed = true;
    };

    // Elements that are not copied raw go through a writer of their own, one level down as in the
    // file; each one's text is taken from its output once the element came through whole.
    QByteArray rewritten;
    QXmlStreamWriter copier(&rewritten);
    copier.setAutoFormatting(true);
    copier.writeStartElement(kRoot);
    qsizetype taken = -1;  // the end of the copier's text already taken

    // A file of the writer's own start is given to the reader in pieces, each ending after the
    // start tag of a unit element on a line of its own one level down that the raw check passes.
    // When the reader stops there, inside the root, the element's content is left out (the
    // reader is given its end tag alone) and its bytes are copied, or dropped. The rest of the
    // file is read as it stands; any other file (or one that is not UTF-8 throughout) goes to
    // the reader whole. Only a file that declares UTF-8 as this writer does, but holds bytes that
    // are not, is given in two pieces, the bytes before the bad ones and the rest: the reader
    // fails the whole piece it cannot decode, so the elements before the bad bytes come through
    // only in a piece of their own.
    const qsizetype utf8 = utf8Length(old);
    copyRaw = copyRaw && old.startsWith(kOwnStart) && utf8 == old.size();
    const bool split = !copyRaw && utf8 < old.size() && old.startsWith(QByteArrayView(kOwnStart, kOwnDeclarationLength));
    const WrittenForm form(old);
    ByteOffsets bytes(old);
    QXmlStreamReader reader;
    qsizetype fed = 0;                            // the end of what the reader was given
    qsizetype begin = -1, tagEnd = -1, end = -1;  // the element the last piece ends in
    const std::function<bool()> more = [&] {
        if (fed >= old.size()) return false;
        qsizetype next = split && fed < utf8 ? utf8 : old.size();
        begin = tagEnd = end = -1;
        for (qsizetype at = fed; copyRaw && (at = old.indexOf("\n    <Dev", at)) >= 0; ++at) {
            qsizetype pos = at + 1 + kIndent, startTagEnd = -1;
            const QByteArrayView name = QByteArrayView(old).sliced(pos + 1);
            if (!name.startsWith("Dev ") && !name.startsWith("Dev>") && !name.startsWith("Dev/")) continue;
            if (!form.element(pos, 1, &startTagEnd)) continue;
            begin = at + 1 + kIndent;
            tagEnd = next = startTagEnd;
            end = pos;
            break;
        }
        reader.addData(QByteArray::fromRawData(old.constData() + fed, next - fed));
        fed = next;
        return true;
    };
    QBuffer source(const_cast<QByteArray*>(&old));
    if (copyRaw || split) {
        (void)more();
    } else {
        (void)source.open(QIODevice::ReadOnly);
        reader.setDevice(&source);
    }
    const std::function<bool()> feed = copyRaw || split ? more : std::function<bool()>();

    bool inRoot = false;
    int level = 0;  // of the elements open around the reader's position
    while (!readerAtEnd(reader, feed) && !result.failed) {
        reader.readNext();
        if (reader.isEndElement()) --level;
        if (!reader.isStartElement()) continue;
        if (!inRoot) {
            inRoot = reader.name() == kRoot;
            ++level;
            continue;
        }
        if (reader.name() != kDevice) {
            ++level;
            continue;
        }
        const std::optional<quint64> id = elementId(reader);
        const bool carry = id && !written.contains(*id);  // an element that names no unit is dropped
        qsizetype at = -1;
        if (copyRaw && level == 1 && tagEnd == fed) {
            at = bytes.byteAt(reader.characterOffset());
            copyRaw = at >= 0;  // otherwise the rest goes to the reader whole
        }
        if (at >= 0 && at == tagEnd) {
            // The element the piece ends in: its end tag goes to the reader alone (an empty
            // element has ended with its start tag).
            if (end != tagEnd) reader.addData(QByteArrayLiteral("</Dev>"));
            reader.readNext();
            if (!reader.isEndElement()) {
                result.disagreed = true;
                return result;
            }
            bytes.continueAt(reader.characterOffset(), end);
            fed = end;
            if (carry) {
                put("\n    ", 1 + kIndent);
                put(old.constData() + begin, end - begin);
                ++result.copiedRaw;
            }
            continue;
        }
        if (!carry) {
            skipElement(reader, feed);
            continue;
        }
        if (!copyElement(reader, copier, feed)) break;
        copier.writeEndElement();
        // The copier's text begins with the root's start tag.
        const qsizetype from = taken < 0 ? rewritten.indexOf('>') + 1 : taken;
        put(rewritten.constData() + from, rewritten.size() - from);
        taken = rewritten.size();
    }
    result.damaged = reader.hasError() && !old.isEmpty();
    result.failed = result.failed || copier.hasError();
    return result;
}

// ---- the main window's units ---------------------------------------------------------------------

bool writeUnitSettings(const QList<UnitEntry*>& units, const QList<UnitEntry*>& parked, const UnitEntry* current)
{
    const QString path = settingFilePath();
    // The old file is mapped rather than read into memory (it stays open, and mapped, while the
    // new one is written): a large file is not held twice, once read and once re-serialised.
    QByteArray old;
    bool haveOld = false;
    QFile oldFile(path);
    if (oldFile.open(QIODevice::ReadOnly)) {
        const qint64 size = oldFile.size();
        const uchar* mapped = size > 0 && size <= std::numeric_limits<qsizetype>::max() ? oldFile.map(0, size) : nullptr;
        if (mapped) {
            old = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), static_cast<qsizetype>(size));
        } else {
            oldFile.unsetError();  // a file that cannot be mapped is read
            old = oldFile.readAll();
        }
        haveOld = oldFile.error() == QFileDevice::NoError;
    }
    // The carried elements are copied as their bytes where they can be; should the raw check
    // and the reader ever disagree, the file is written again with every element re-serialised.
    for (const bool copyRaw : {true, false}) {
        // The new file is written beside the old one and takes its place only once it is whole:
        // a failed write leaves the old file as it was.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return false;
        QXmlStreamWriter writer(&file);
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
        for (UnitEntry* entry : units) writeUnit(entry);
        for (UnitEntry* entry : parked) writeUnit(entry);

        // The units that are not here now keep their elements, written straight after the
        // writer's own parts.
        CarriedElements carried;
        if (haveOld) carried = carryElements(old, written, file, copyRaw);
        if (carried.disagreed) {
            file.cancelWriting();
            continue;
        }
        if (current) {
            writer.writeEmptyElement(kCurrentDevice);
            writer.writeAttribute(kId, QString::number(current->deviceId));
        }
        writer.writeEndElement();
        writer.writeEndDocument();
        if (carried.failed || writer.hasError()) {
            file.cancelWriting();
            return false;
        }
        // What lay after the error in a damaged file stays readable beside the new one.
        if (carried.damaged) {
            QSaveFile keep(path + kDamagedSuffix);
            if (!keep.open(QIODevice::WriteOnly) || keep.write(old) != old.size() || !keep.commit()) {
                file.cancelWriting();
                return false;
            }
        }
        return file.commit();
    }
    return false;
}

bool readUnitSettings(const QList<UnitEntry*>& units, quint64 deviceId, bool onlyThisUnit, const std::function<void(UnitEntry*)>& show)
{
    const auto find = [&](quint64 id) -> UnitEntry* {
        for (UnitEntry* entry : units)
            if (entry->deviceId == id) return entry;
        return nullptr;
    };
    UnitEntry* shown = nullptr;  // the unit shown last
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
                    show(entry);
                    shown = entry;
                }
            }
        }
    }
    if (!onlyThisUnit && (!shown || !shown->instance)) {
        for (UnitEntry* entry : units) {
            if (!entry->instance) continue;
            show(entry);
            break;
        }
    }
    return true;
}

}  // namespace htEditor
