// The setup page in the reverb-only model's build: the external-effect combo holds "ORB-Z" alone
// and shows it whatever the unit holds, only it follows the patch mode, and the update page is
// the HT470R's.
#include "setup_fixture.h"

using namespace toolkit;

namespace {

using namespace mixer::testing;

TEST_F(SetupPageTest, ReverbOnlyBuild)
{
    ASSERT_TRUE(mixer::reverbOnlyBuild());
    memory.report(202, 0, 3);
    DeviceSetupWidget* p = make();
    ComboBoxController* extFx = p->combos().at(2);
    EXPECT_EQ(items(extFx), QStringList{"ORB-Z"});
    EXPECT_EQ(extFx->currentIndex(), 0);
    EXPECT_EQ(extFx->paramId(), 202);
    for (int mode : {0, 4, 1}) {
        SCOPED_TRACE(mode);
        memory.report(200, 0, mode);
        EXPECT_EQ(extFx->isEnabled(), mode == 4);
        EXPECT_EQ(p->externalLabel()->isEnabled(), mode == 4);
        EXPECT_TRUE(p->combos().at(1)->isEnabled());
        EXPECT_TRUE(p->stripInputLabel()->isEnabled());
    }
    system.calls.clear();
    p->slotVersionButtonClicked();
    EXPECT_EQ(system.calls, std::vector<QString>{QStringLiteral("openUpdatePage(%1)").arg(0x100011)});
}

}  // namespace
