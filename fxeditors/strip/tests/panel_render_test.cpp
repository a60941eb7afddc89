// The panel's scenes (the render tool's) against the references of this build
// (tests/references/fx_strip_<scene>.png; written with JM_REWRITE_REFERENCES=1 after a person has
// looked at them).
#include "fxstrip/testing/strip_scenes.h"
#include "panel_bed.h"

namespace fxstrip::testing {
namespace {

class PanelRender : public PanelBed {};

TEST_F(PanelRender, EveryScene)
{
    for (const StripScene& scene : stripScenes()) {
        SCOPED_TRACE(scene.name);
        pause();
        const QImage picture = renderScene(bed, bank, scene);
        ASSERT_FALSE(picture.isNull());
        EXPECT_TRUE(qtwin::testing::compareWithReference(picture, QStringLiteral("fx_strip_%1.png").arg(QLatin1String(scene.name))));
    }
}

}  // namespace
}  // namespace fxstrip::testing
