// End to end on the real ParmBank in process with a simulated HT470DS: a fader dragged on a Mic
// strip reaches the unit's memory, and a change made on the unit moves the fader.
#include "fixture.h"
#include "mixer/strips.h"
#include "toolkit/fader.h"

#ifdef JM_HAVE_PARMBANK
#include <chrono>
#include <thread>

#include "parmbank/testing/unit_bed.h"
#endif

using namespace toolkit;

namespace {

using namespace mixer::testing;

TEST(OnParmBank, AFaderDragReachesTheUnitAndAUnitChangeMovesTheFader)
{
#ifndef JM_HAVE_PARMBANK
    GTEST_SKIP() << "the ParmBank COM server is not part of this tree";
#else
    using namespace std::chrono_literals;
    parmbank::testing::UnitBed bed(qtwin::testing::testMachine());
    ASSERT_TRUE(bed.ready()) << bed.error();
    IZuParmBank* bank = nullptr;
    ASSERT_EQ(bed.connectedParmBank("HT470DS", &bank), S_OK);
    // Until cond holds, with the machine's clock moving in the background (bounded: ten
    // simulated seconds).
    const auto until = [&](const std::function<bool()>& cond) {
        const int64_t end = bed.nowMs() + 10000;
        while (bed.nowMs() < end) {
            processEvents();
            if (cond()) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    };
    {
        auto ticking = bed.ticking();
        MicVoxcell strip(nullptr, 0, bank);
        showPanel(&strip);
        FaderController* fader = strip.half(0).fader;
        const int before = fader->value();
        drag(&strip, fader->capRect().center(), -40);
        const int moved = fader->value();
        ASSERT_NE(moved, before);
        EXPECT_TRUE(until([&] { return bed.unitValue("HT470DS", parmbank::ChSendBus1Level, 0) == moved; }))
            << "the unit holds " << bed.unitValue("HT470DS", parmbank::ChSendBus1Level, 0) << ", the fader " << moved;
        const int onUnit = moved > 60 ? 20 : 100;
        ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(parmbank::ChSendBus1Level, 0, 0, onUnit));
        EXPECT_TRUE(until([&] { return fader->value() == onUnit; })) << "the fader stands at " << fader->value();
        strip.clearControllers(true);
        processEvents();
    }
    bed.run([&] {
        (void)bank->Disconnect();  // the unit stays; nothing to check
        bank->Release();
    });
#endif
}

}  // namespace
