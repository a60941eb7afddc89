// The effect editors' strip panel against the VST3 plug-ins' panel at the same unit values: the
// two builds show the same pixels outside the parts in which they differ by design (the compressor
// curve, the meters, the about box) and outside the text cells, whose text the two platform
// layers draw each their own way (each build holds its text against its own references).
#include <QPainter>
#include <QStringList>

#include <cstdlib>

#include "fxstrip/testing/strip_scenes.h"
#include "panel_bed.h"
#include "vst3_panel.h"

namespace fxstrip::testing {
namespace {

class Builds : public PanelBed {};

QRect qrect(const JRect& r)
{
    return {r.left, r.top, r.width(), r.height()};
}

TEST_F(Builds, TheTwoPanelsMatchOutsideTheirOwnPartsAndTheTextCells)
{
    openPanel(false);
    ASSERT_TRUE(setUnitDefaults(bed, bank, *panel));
    QImage effectEditor = panel->paint();
    std::vector<QRect> masks = {
        {156, 57, 80, 75},   // the compressor graph and its curve
        {244, 59, 5, 71},    // the gain-reduction meter
        {501, 58, 17, 74},   // the level meters and their plate
        {318, 10, 192, 13},  // the preset button's name
        // The EQ curves' last column: the effect editors' polyline draws its end point, the
        // plug-ins' line segments end short of it as their platform's lines do.
        {490, 62, 1, 57},
    };
    JDAX_VoxcellEditor* editor = panel->editor();
    for (auto* list : {&editor->compressorTexts(), &editor->equalizerTexts()})
        for (int32 i = 0; i < list->count(); ++i) masks.push_back(qrect(list->at(i)->getBounds()));
    panel.reset();

    QImage plugIn = renderVst3StripPanel(bank);
    ASSERT_FALSE(plugIn.isNull());
    ASSERT_EQ(plugIn.size(), effectEditor.size());
    qsizetype masked = 0;
    for (const QRect& r : masks) masked += r.width() * r.height();
    EXPECT_LT(masked, effectEditor.width() * effectEditor.height() / 10) << "the comparison covers most of the panel";
    for (QImage* image : {&effectEditor, &plugIn}) {
        QPainter p(image);
        for (const QRect& r : masks) p.fillRect(r, Qt::black);
    }
    qsizetype differences = 0;
    QImage difference;
    // Outside the masks no pixel may be off by more than the comparison's 16.
    (void)qtwin::testing::imagesMatch(effectEditor, plugIn, &differences, &difference);
    EXPECT_EQ(differences, 0) << "pixels differ (builds_*.png in the test's folder show them)";
    // Where (the first few), for the failure's message.
    QStringList where;
    for (int y = 0; y < plugIn.height() && where.size() < 5; ++y)
        for (int x = 0; x < plugIn.width() && where.size() < 5; ++x) {
            const QColor a = effectEditor.pixelColor(x, y), b = plugIn.pixelColor(x, y);
            if (std::abs(a.red() - b.red()) > 16 || std::abs(a.green() - b.green()) > 16 || std::abs(a.blue() - b.blue()) > 16)
                where << QStringLiteral("(%1, %2)").arg(x).arg(y);
        }
    EXPECT_TRUE(where.isEmpty()) << qPrintable(where.join(QStringLiteral(" ")));
    if (differences > 0) {
        effectEditor.save(QStringLiteral("builds_effect_editor.png"));
        plugIn.save(QStringLiteral("builds_plug_in.png"));
        difference.save(QStringLiteral("builds_difference.png"));
    }
}

}  // namespace
}  // namespace fxstrip::testing
