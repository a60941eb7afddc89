// The routing of a unit's own changes on the bed of simulated units with ParmBank and the real
// transfer library: the HT470DS switched on its panel into the External FX I/O mode and out of it
// again; the reported mode is chosen among the driver's modes by its name, and leaving the External
// FX mode brings the unit's reverb back at its defaults, hall.
#include <gtest/gtest.h>
#include <objbase.h>

#include <mutex>
#include <vector>

#include "fakeunits.h"
#include "htpanes/wixrho.h"
#include "parmbank/param_table.h"
#include "parmbank/testing/unit_bed.h"

namespace {

using namespace Quellmark;
using namespace htpanestest;
using namespace parmbank;

class BedCacheModule final : public WIX_RHO {
public:
    explicit BedCacheModule(Driver& d) : driver_(d) {}
    bool isMasterDriverSelected() override { return true; }
    std::mutex m;
    std::vector<std::pair<int32, int32>> given;
    bool wasGiven(int32 id, int32 value)
    {
        std::lock_guard g(m);
        for (const auto& v : given)
            if (v.first == id && v.second == value) return true;
        return false;
    }

protected:
    CZuDriverLib* createDriverLib() override { return new CZuDriverLib(new LiveClient(driver_)); }
    void sleepMs(uint32) override {}
    bool hardwarePaneExists() override { return true; }
    bool hasHardwareController(CVekDevInfo*) override { return true; }
    void giveHardwareController(CVekDevInfo*, int32 id, int32 value) override
    {
        std::lock_guard g(m);
        given.emplace_back(id, value);
    }

private:
    Driver& driver_;
};

TEST(CachesOnBed, TheUnitLeavingExternalFxOnItsPanelGetsItsReverbDefaultsAndItsModeByName)
{
    parmbank::testing::UnitBed bed;
    ASSERT_TRUE(bed.ready()) << bed.error();
    Driver driver;
    const auto [low, high] = bed.idWords("HT470DS");
    // The driver lists the modes in an order of its own: "ADAT (1-4) + S/PDIF (coax)" is its 1.
    zusystem::ZuSystemUnit entry = unitEntry((static_cast<uint64_t>(high) << 32) | low, "HT470DS", "HT470DS", 5);
    const char* modes[] = {"External FX", "ADAT (1-4) + S/PDIF (coax)", "ADAT", "S/PDIF (opt) + S/PDIF (coax)",
                           "ADAT (1-6) + S/PDIF (coax)"};
    for (int i = 0; i < 5; ++i) std::snprintf(entry.digitalIoModeNames[i], sizeof entry.digitalIoModeNames[i], "%s", modes[i]);
    entry.digitalIoMode = 2;
    driver.set({entry});
    BedCacheModule* module = nullptr;
    bed.run([&] {
        module = new BedCacheModule(driver);
        EXPECT_TRUE(module->setupUnitAccess());
    });
    ASSERT_EQ(module->unitCount(), 1);
    CVekDevInfo* u = module->unit(0);
    ASSERT_TRUE(bed.settle([&] { return u->ready(); }, std::chrono::seconds(60)));
    bool finished = false;
    bed.run([&] { finished = module->finishStartup(); });
    ASSERT_TRUE(finished);
    // A plate reverb with a balance of its own on the unit.
    bed.run([&] {
        EXPECT_EQ(u->parmBank()->SetValue(FxRevType, 0, 2, 0, 0, true), S_OK);
        EXPECT_EQ(u->parmBank()->SetValue(FxRevBal, 0, 10, 0, 0, true), S_OK);
    });
    ASSERT_TRUE(bed.settle([&] { return bed.unitValue("HT470DS", FxRevType, 0) == 2 && bed.unitValue("HT470DS", FxRevBal, 0) == 10; }));
    // The routing runs on the host's thread: each idle call's first step.
    const auto routedTo = [&](int32 mode) {
        return bed.settle([&] {
            bed.run([&] { module->routeUnitChanges(); });
            return u->dioPatchMode == mode;
        });
    };
    // Into the External FX mode on the unit's panel: the reverb stays.
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(SysDioPatchMode, 0, 0, 4));
    ASSERT_TRUE(routedTo(4));
    EXPECT_EQ(module->driverLib()->status().units[0].digitalIoMode, 0u);
    EXPECT_TRUE(module->wasGiven(SysDioPatchMode, 0));
    EXPECT_EQ(bed.unitValue("HT470DS", FxRevType, 0), 2);
    // Out of it into "ADAT (1-4) + S/PDIF (coax)": the driver's mode 1, the reverb at its defaults.
    ASSERT_TRUE(bed.endpoint("HT470DS")->panelChange(SysDioPatchMode, 0, 0, 2));
    ASSERT_TRUE(routedTo(2));
    EXPECT_EQ(module->driverLib()->status().units[0].digitalIoMode, 1u);
    EXPECT_TRUE(module->wasGiven(SysDioPatchMode, 1));
    EXPECT_TRUE(module->wasGiven(FxRevType, 0));
    int balance = 0, isSigned = 0;
    bed.run([&] { EXPECT_EQ(u->parmBank()->GetDefaultValue(FxRevBal, &balance, &isSigned, 0), S_OK); });
    EXPECT_TRUE(
        bed.settle([&] { return bed.unitValue("HT470DS", FxRevType, 0) == 0 && bed.unitValue("HT470DS", FxRevBal, 0) == balance; }));
    EXPECT_EQ(module->cachedIoMode((static_cast<uint64_t>(high) << 32) | low), 2);
    bed.run([&] {
        module->releaseUnits();
        (void)module->terminate();
        module->release();
    });
}

}  // namespace
