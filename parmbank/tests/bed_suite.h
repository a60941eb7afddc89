// A suite of tests that share one default bed (its machine, jmdbus, jmdasync and ParmBank); each
// test runs in the client's process with the clock moving in the background and gets a ParmBank
// connected to the HT470DS.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "parmbank/testing/observers.h"
#include "parmbank/param_table.h"
#include "parmbank/testing/unit_bed.h"

namespace parmbank::testing {

inline constexpr char kDs[] = "HT470DS";
inline constexpr char kR[] = "HT470R";

class BedSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shared_ = new UnitBed(); }
    static void TearDownTestSuite()
    {
        delete shared_;
        shared_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(shared_->ready()) << shared_->error();
        scope_.emplace(shared_->process());
        ticking_ = shared_->ticking();
        ASSERT_EQ(shared_->connectedParmBank(kDs, &bank), S_OK);
        ASSERT_EQ(bank->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&service)), S_OK);
    }
    void TearDown() override
    {
        if (service) service->Release();
        if (bank) {
            (void)bank->Disconnect();
            bank->Release();
        }
        ticking_.reset();
        scope_.reset();
        EXPECT_TRUE(shared_->violations().empty());
    }
    UnitBed& bed() { return *shared_; }
    // The clock stands still until resumeClock (machine waits then last until the test moves on).
    void holdClock() { ticking_.reset(); }
    void resumeClock() { ticking_ = shared_->ticking(); }
    // Waits (clock time) until the unit's editor ports have taken n more parameter changes of (id, channel).
    bool unitGets(uint16_t id, uint16_t channel, int before, int n = 1)
    {
        return bed().settle([&] { return bed().changesReceived(kDs, id, channel) >= before + n; });
    }

    IZuParmBank* bank = nullptr;
    IModelService* service = nullptr;

private:
    static inline UnitBed* shared_ = nullptr;
    std::optional<sim::ProcessScope> scope_;
    std::unique_ptr<UnitBed::Ticking> ticking_;
};

}  // namespace parmbank::testing
