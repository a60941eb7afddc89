/*
 * Compares two pictures pixel by pixel and reports the outcome as counts, a verdict line and a
 * marked-up picture. compareImages runs its checks in a fixed order and returns at the first stage
 * that fails, so its later steps can rely on non-null pictures of equal size with the text regions
 * inside them. imagesMatch and regionMatches also work alone and make their own size or bounds
 * checks. The last two functions decide on and carry out the replacement of a reference.
 */
#include "qtwin/compare.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qtwin {

namespace {

// The comparisons use a strict "greater than": a channel off by 16 still passes, 17 counts.
constexpr int kPixelTolerance = 16;

// The largest difference of one channel between two pixels.
int pixelDistance(QRgb a, QRgb b)
{
    // The maximum, not the sum: three channels off by 10 each give 10 and pass, while blue alone
    // off by 17 counts. Alpha weighs as much as a colour.
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
}

QString sizeText(const QImage& image)
{
    return QStringLiteral("%1x%2").arg(image.width()).arg(image.height());
}

QString rectText(const QRect& r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

bool regionMatches(const QImage& a, const QImage& b, const QRect& region, qsizetype* differences)
{
    if (differences) *differences = 0;
    // QImage::copy would fill parts outside the picture with blank pixels, so bounds are checked
    // first. A false result with a count of 0 therefore means that the region could not be
    // compared.
    if (region.isEmpty() || !a.rect().contains(region) || !b.rect().contains(region)) return false;
    // ARGB32 makes each scan line an array of QRgb, which the casts below depend on.
    const QImage x = a.copy(region).convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.copy(region).convertToFormat(QImage::Format_ARGB32);
    qsizetype off = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* px = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* py = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) off += pixelDistance(px[col], py[col]) > kPixelTolerance;
    }
    if (differences) *differences = off;
    return off == 0;
}

bool imagesMatch(const QImage& a, const QImage& b, qsizetype* differences, QImage* differencePicture)
{
    if (differences) *differences = 0;
    // On this return differencePicture is left untouched.
    if (a.size() != b.size()) return false;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    QImage diff;
    // The block ends the painter before setPixel writes to the same image. At a quarter opacity
    // over white, black turns light grey (about 191), so the red marks stand out.
    if (differencePicture) {
        diff = QImage(x.size(), QImage::Format_ARGB32);
        diff.fill(Qt::white);
        QPainter p(&diff);
        p.setOpacity(0.25);
        p.drawImage(0, 0, y);
    }
    qsizetype off = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* px = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* py = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            if (pixelDistance(px[col], py[col]) > kPixelTolerance) {
                ++off;
                if (differencePicture) diff.setPixel(col, row, qRgb(255, 0, 0));
            }
        }
    }
    if (differences) *differences = off;
    if (differencePicture) *differencePicture = diff;
    const qsizetype pixels = static_cast<qsizetype>(x.width()) * x.height();
    // Whole-number form of off / pixels <= 0.005. For 200x100 the limit is 100: 100 * 1000 equals
    // 20000 * 5 and passes, 101 fails. Below 200 pixels no difference is allowed.
    return off * 1000 <= pixels * 5;  // at most 0.5 %
}

QString textRegionsOutside(const QImage& picture, const TextRegions& texts)
{
    for (const TextRegion& t : texts) {
        // An empty rectangle is reported too, since it would compare no pixels and prove nothing.
        if (t.rect.isEmpty() || !picture.rect().contains(t.rect))
            return QStringLiteral("the text region \"%1\" lies outside the %2 picture").arg(t.name, sizeText(picture));
    }
    return {};
}

ImageComparison compareImages(const QImage& actual, const QImage& reference, const TextRegions& texts)
{
    ImageComparison c;
    c.pixels = static_cast<qsizetype>(actual.width()) * actual.height();
    // Runs before the null check, so a null actual picture with text regions gets the region
    // verdict, naming a 0x0 picture.
    if (const QString outside = textRegionsOutside(actual, texts); !outside.isEmpty()) {
        c.verdict = outside;
        return c;
    }
    if (actual.isNull()) {
        c.verdict = QStringLiteral("no actual picture");
        return c;
    }
    if (reference.isNull()) {
        c.verdict = QStringLiteral("no reference picture");
        return c;
    }
    if (actual.size() != reference.size()) {
        c.verdict = QStringLiteral("size %1 differs from the reference's %2").arg(sizeText(actual), sizeText(reference));
        return c;
    }
    const bool layout = imagesMatch(actual, reference, &c.differences, &c.differencePicture);
    if (!layout) {
        c.verdict = QStringLiteral("%1 of %2 pixels differ by more than %3 (at most 0.5 % may)")
                        .arg(c.differences)
                        .arg(c.pixels)
                        .arg(kPixelTolerance);
        return c;
    }
    // Goes through every region without stopping, so the verdict lists all that fail. In an
    // 800x600 picture the layout rule lets 2400 pixels differ; a label missing 300 is caught only
    // here.
    for (const TextRegion& t : texts) {
        qsizetype off = 0;
        if (!regionMatches(actual, reference, t.rect, &off)) c.textDifferences.push_back({t, off});
    }
    if (!c.textDifferences.empty()) {
        c.verdict = QStringLiteral("the layout matches (%1 pixels off), but text differs:").arg(c.differences);
        for (const TextDifference& d : c.textDifferences)
            c.verdict += QStringLiteral(" \"%1\" %2: %3 pixels off;").arg(d.region.name, rectText(d.region.rect)).arg(d.pixels);
        return c;
    }
    c.matches = true;
    c.verdict = QStringLiteral("matches: %1 of %2 pixels differ by more than %3").arg(c.differences).arg(c.pixels).arg(kPixelTolerance);
    return c;
}

bool rewritingReferences()
{
    const char* rewrite = std::getenv("JM_REWRITE_REFERENCES");
    // Unset, empty and "0" mean no; any other text, even "false", means yes.
    return rewrite && *rewrite && std::strcmp(rewrite, "0") != 0;
}

bool rewriteReference(const QImage& actual, const QString& path)
{
    // Returns before the disk is touched, so a null picture leaves an existing reference as it
    // was.
    if (actual.isNull()) return false;
    // The result of mkpath can be ignored: without the folder, save fails and returns false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return actual.save(path, "PNG");
}

}  // namespace qtwin
