// The panel's pictures against the references of this build (tests/references; written with
// JM_REWRITE_REFERENCES=1 after a person has looked at them).
#include "panel_bed.h"

namespace fxstrip::testing {
namespace {

class PanelRender : public PanelBed {};

TEST_F(PanelRender, MonoAndStereoAtTheUnitsDefaults)
{
    openPanel(false);
    EXPECT_TRUE(qtwin::testing::compareWithReference(panel->paint(), QStringLiteral("fx_strip_mono_defaults.png")));
    panel.reset();
    openPanel(true);
    EXPECT_TRUE(qtwin::testing::compareWithReference(panel->paint(), QStringLiteral("fx_strip_stereo_defaults.png")));
}

}  // namespace
}  // namespace fxstrip::testing
