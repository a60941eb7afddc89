// The bed of the strip panel's tests: a simulated HT470DS on ParmBank in process (the GUI test
// main's machine and manual clock), a KADE preset tree as the machine's common documents folder,
// and the panel on the T4R layer in a plain widget bound to one strip channel.
#pragma once

#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fxstrip/testing/strip_panel.h"
#include "jstrip/strip_table.h"
#include "jstrip/testing/kade_tree.h"
#include "parmbank/testing/unit_bed.h"
#include "qtwin/testing.h"

namespace fxstrip::testing {

using namespace jframework_fx;
using namespace jstrip_fx;

class PanelBed : public ::testing::Test {
protected:
    ~PanelBed() override
    {
        panel.reset();
        if (bank) {
            bed.run([this] {
                (void)bank->Disconnect();
                bank->Release();
            });
        }
    }
    void SetUp() override
    {
        ASSERT_TRUE(bed.ready()) << bed.error();
        ASSERT_EQ(bed.connectedParmBank("HT470DS", &bank), S_OK);
    }
    // A panel on the unit's strip channel; false when it does not open.
    void openPanel(bool stereo, uint16 channel = 0)
    {
        panel = std::make_unique<StripPanel>(bank, channel, stereo);
        panel->whileWriting = [this]() -> std::shared_ptr<void> { return bed.ticking(); };
        ASSERT_TRUE(panel->open());
        panel->show();  // (offscreen) so its inline fields show
        pause();
        this->channel = channel;
    }
    // More than a double click's time on the GUI clock.
    static void pause() { qtwin::testing::advanceGui(std::chrono::milliseconds(1000)); }
    int32 unitValue(uint16 address) { return bed.unitValue("HT470DS", address, channel); }
    // Sets a value of the unit as another client of its memory does, and waits until the panel's
    // observer has it.
    void setByOtherClient(uint16 address, int32 value)
    {
        bed.run([&] { EXPECT_EQ(bank->SetValue(address, channel, value, 0, 0, true), S_OK); });
    }
    JDAX_FontTextEdit* text(int32 tag)
    {
        JControl* t = panel->editor()->compressorTexts().findByTag(tag, 0);
        if (!t) t = panel->editor()->equalizerTexts().findByTag(tag, 0);
        return dynamic_cast<JDAX_FontTextEdit*>(t);
    }
    uint16 addressOf(int32 index) { return static_cast<uint16>(panel->storage()->getAddress(index)); }

    jstrip_fx::testing::KadeTree tree{qtwin::testing::testMachine(),
                                      {"Bass/Round", "Bass/Slap", "Clean", "Vocals/Air", "Vocals/Breath", "Vocals/Warm"}};
    parmbank::testing::UnitBed bed{qtwin::testing::testMachine()};
    IZuParmBank* bank = nullptr;
    uint16 channel = 0;
    std::unique_ptr<StripPanel> panel;
};

}  // namespace fxstrip::testing
