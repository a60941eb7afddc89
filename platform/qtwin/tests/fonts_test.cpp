// The font table, and text metrics that come from the package files whatever the machine has.
#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QRawFont>

#include "qtwin/fonts.h"

namespace {

// The rows pin the rules of the choice: case does not matter, a name ending in Bold gives a bold
// face unasked, the Mono family stays regular even when bold is asked for, and an unknown or empty
// name falls back to DejaVu Sans.
TEST(Fonts, TableMapsRequestedFamilies)
{
    // The first two fields are the request, the last two the expected answer; bold and boldFace
    // differ where the name or the family overrides the request.
    struct Case {
        const char16_t* family;
        bool bold;
        const char* face;
        bool boldFace;
    };
    const Case cases[] = {
        {u"Jemora KRT Gothic", false, "DejaVu Sans", false},
        {u"Jemora KRT Gothic Bold", false, "DejaVu Sans", true},
        {u"jemora krt mono", true, "DejaVu Sans", true},
        {u"Jemora KRT15 Condensed", false, "DejaVu Sans Condensed", false},
        {u"Arial", false, "Liberation Sans", false},
        {u"Arial", true, "Liberation Sans", true},
        {u"MS Shell Dlg 2", false, "Liberation Sans", false},
        {u"Liberation Sans", false, "Liberation Sans", false},
        {u"TARVO Q7 font 7 Mono", false, "Liberation Mono", false},
        {u"tarvo q7 font 7 mono", true, "Liberation Mono", false},
        {u"Some Face Nobody Has", false, "DejaVu Sans", false},
        {u"Some Face Nobody Has", true, "DejaVu Sans", true},
        {u"", false, "DejaVu Sans", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.family).toStdString());
        const qtwin::FaceChoice face = qtwin::chooseFace(c.family, c.bold);
        EXPECT_STREQ(face.family, c.face);
        EXPECT_EQ(face.bold, c.boldFace);
        // The chosen file must exist on the machine that runs the test, so a right name alone does
        // not pass.
        EXPECT_TRUE(QFile::exists(QString::fromUtf8(face.file))) << face.file;
    }
}

// Does no setup of its own: it sees the font database as the test main left it.
TEST(Fonts, OnlyThePackageFacesAreKnown)
{
    const QStringList families = QFontDatabase::families();
    EXPECT_TRUE(families.contains(QStringLiteral("DejaVu Sans")));
    EXPECT_TRUE(families.contains(QStringLiteral("Liberation Sans")));
    // Besides Qt's generic aliases, no family of the machine.
    const QStringList allowed = {QStringLiteral("DejaVu Sans"),     QStringLiteral("DejaVu Sans Condensed"),
                                 QStringLiteral("Liberation Sans"), QStringLiteral("Liberation Mono"),
                                 QStringLiteral("Sans Serif"),      QStringLiteral("Serif"),
                                 QStringLiteral("Monospace")};
    // Checked in one direction only: a listed alias may be absent, but a family outside the list
    // fails.
    for (const QString& f : families) EXPECT_TRUE(allowed.contains(f)) << f.toStdString();
    // Widgets that set no font of their own start from the application font, so a change here
    // shows in their pictures.
    EXPECT_EQ(QFontInfo(QGuiApplication::font()).family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(QGuiApplication::font().pointSize(), 8);
}

// Advances measured through QFont equal those of the face file itself (QRawFont reads the file
// directly), so the metrics cannot come from a face of the machine.
TEST(Fonts, MetricsComeFromThePackageFiles)
{
    // The infinity sign lies outside Latin-1, so a face substituted for that one character can
    // show in the sum as well.
    const QString text = QStringLiteral("Mixer 1-2 \u221E");
    struct Case {
        const char* requested;
        bool bold;
    };
    for (const Case& c : {Case{"Arial", false}, Case{"Jemora KRT Gothic", false}, Case{"Jemora KRT Gothic", true},
                          Case{"Jemora KRT15 Condensed", false}, Case{"Unknown", true}}) {
        SCOPED_TRACE(c.requested);
        QFont requested(QString::fromLatin1(c.requested));
        requested.setPixelSize(20);
        requested.setBold(c.bold);
        // Hinting can round advances and kerning shifts pairs of letters; the sum of raw advances
        // below has neither, so both are turned off here.
        requested.setHintingPreference(QFont::PreferNoHinting);
        requested.setKerning(false);
        const QFont font = qtwin::mappedFont(requested);
        const qtwin::FaceChoice face = qtwin::chooseFace(QString::fromLatin1(c.requested).toStdU16String(), c.bold);
        EXPECT_EQ(QFontInfo(font).family(), QString::fromUtf8(face.family));

        QRawFont raw(QString::fromUtf8(face.file), 20, QFont::PreferNoHinting);
        // Without a valid raw font there is nothing to compare with, so this ends the whole test,
        // not just the one case.
        ASSERT_TRUE(raw.isValid());
        const QList<quint32> glyphs = raw.glyphIndexesForString(text);
        qreal expected = 0;
        for (const QPointF& a : raw.advancesForGlyphIndexes(glyphs)) expected += a.x();
        // The half pixel is allowed for the whole text, not for each glyph.
        EXPECT_NEAR(QFontMetricsF(font).horizontalAdvance(text), expected, 0.5);
    }
}

// The effect editors' monospaced face stays monospaced: every glyph of a line advances alike.
TEST(Fonts, TheEffectEditorsMonoFaceHasOneAdvance)
{
    QFont requested(QStringLiteral("TARVO Q7 font 7 Mono"));
    requested.setPixelSize(7);
    const QFont font = qtwin::mappedFont(requested);
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Liberation Mono"));
    const QFontMetricsF metrics(font);
    // Mixes narrow letters (i, l, I) with wide ones (W, 0), which a proportional face would give
    // different advances.
    const QString line = QStringLiteral("-12.5dB iIlW0 INF");
    const qreal first = metrics.horizontalAdvance(line.at(0));
    // Were every advance zero, the comparisons below would all pass.
    EXPECT_GT(first, 0.0);
    for (const QChar c : line) EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(c), first) << QString(c).toStdString();
}

}  // namespace
