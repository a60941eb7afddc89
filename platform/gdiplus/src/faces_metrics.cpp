// The face files' numbers and the offscreen GUI application text needs.
#include <QCoreApplication>
#include <QGlyphRun>
#include <QGuiApplication>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "gdi_internal.h"
#include "jmgdiplus/faces.h"

namespace jmgdiplus::detail {

namespace {

// A read that would run past the end gives 0, so a truncated file yields zeros and no access
// outside the buffer.
std::uint32_t be32(const std::vector<unsigned char>& b, std::size_t at)
{
    if (at + 4 > b.size()) return 0;
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// With isSigned, two's complement is undone by hand: 0xFF38 is 65336, and 65336 - 65536 = -200.
int be16(const std::vector<unsigned char>& b, std::size_t at, bool isSigned)
{
    if (at + 2 > b.size()) return 0;
    const int v = (b[at] << 8) | b[at + 1];
    return isSigned && v >= 0x8000 ? v - 0x10000 : v;
}

// The table directory of a TrueType file: the offset of a table, 0 when absent.
std::size_t tableOffset(const std::vector<unsigned char>& b, const char* tag)
{
    const int count = be16(b, 4, false);
    for (int i = 0; i < count; ++i) {
        // Records of 16 bytes follow a 12-byte header, so record 2 starts at 12 + 2 * 16 = 44. The
        // table's offset sits 8 bytes into its record.
        const std::size_t entry = 12 + static_cast<std::size_t>(i) * 16;
        if (entry + 16 > b.size()) return 0;
        if (std::equal(tag, tag + 4, b.begin() + static_cast<std::ptrdiff_t>(entry))) return be32(b, entry + 8);
    }
    return 0;
}

// A missing file reads as an empty buffer, so no table is found and the face comes back with ok
// unset. Callers must check ok before they divide by emHeight.
Face readFace(const char* file)
{
    Face f;
    f.file = file;
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t head = tableOffset(b, "head"), os2 = tableOffset(b, "OS/2"), hhea = tableOffset(b, "hhea");
    if (!head || !os2 || !hhea) return f;
    f.emHeight = be16(b, head + 18, false);
    f.cellAscent = be16(b, os2 + 74, false);
    f.cellDescent = be16(b, os2 + 76, false);
    f.lineGap = be16(b, hhea + 8, true);
    const int metrics = be16(b, hhea + 34, false);
    const std::size_t hmtx = tableOffset(b, "hmtx");
    // Each hmtx record is 4 bytes, the advance first. An absent hmtx leaves advances empty, which
    // keeps ok false.
    for (int i = 0; hmtx && i < metrics; ++i)
        f.advances.push_back(static_cast<std::uint16_t>(be16(b, hmtx + 4 * static_cast<std::size_t>(i), false)));
    f.ok = f.emHeight > 0 && !f.advances.empty();
    return f;
}

}  // namespace

const Face& faceFor(std::u16string_view family, bool bold, bool italic)
{
    static std::mutex mutex;
    static std::map<std::string, Face> faces;
    const FaceChoice choice = chooseFace(family, bold, italic);
    // Held while the file is read, so each file is read once, failures included. Entries are not
    // erased and map nodes do not move, so the returned reference stays valid.
    std::lock_guard<std::mutex> g(mutex);
    auto it = faces.find(choice.file);
    if (it == faces.end()) it = faces.emplace(choice.file, readFace(choice.file)).first;
    return it->second;
}

void ensureGuiApplication()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (QCoreApplication::instance()) return;
        // Text needs a GUI application: a process without one gets an offscreen one of its own.
        if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QGuiApplication keeps referring to argc and argv after its constructor, so they must be
        // static.
        static int argc = 1;
        static char name[] = "jmgdiplus";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    });
}

QRawFont rawFont(const Face& face, double pixelSize)
{
    ensureGuiApplication();
    if (!face.ok || pixelSize <= 0) return QRawFont();
    // Loading the file is the slow part: each thread keeps the sizes it used (raw fonts are not
    // shared between threads).
    thread_local std::map<std::pair<std::string, double>, QRawFont> cache;
    auto key = std::make_pair(face.file, pixelSize);
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Cleared only before an insert, and the iterator is then replaced. Callers hold their own
        // QRawFont copy, which survives the clearing.
        if (cache.size() > 64) cache.clear();
        it = cache.emplace(std::move(key), QRawFont(QString::fromStdString(face.file), pixelSize, QFont::PreferNoHinting)).first;
    }
    return it->second;
}

// Pen positions add up unrounded advances, with the baseline at y = 0. With 2048 units per em at
// 16 pixels, an advance of 1024 moves x by 1024 * 16 / 2048 = 8.
LineLayout layoutLine(const QRawFont& font, const Face& face, std::u16string_view text)
{
    LineLayout out;
    // rawFont answers an invalid font when the face is not ok, so this test also guards the
    // division by emHeight.
    if (!font.isValid() || text.empty()) return out;
    const QString s = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    out.glyphs = font.glyphIndexesForString(s);
    const double scale = font.pixelSize() / face.emHeight;
    double x = 0;
    for (quint32 glyph : out.glyphs) {
        out.positions.push_back(QPointF(x, 0));
        x += face.advance(glyph) * scale;
    }
    out.width = x;
    return out;
}

void drawLine(QPainter& painter, const QRawFont& font, const LineLayout& line, QPointF origin)
{
    if (line.glyphs.isEmpty()) return;
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(line.glyphs);
    run.setPositions(line.positions);
    painter.drawGlyphRun(origin, run);
}

}  // namespace jmgdiplus::detail
