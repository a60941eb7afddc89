// The unit-level operations on the simulated HT470DS: device strings, node-controller values,
// plug-layout selection, reinitialisation and the unit reset request with the unit's faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <simunits/transfer.h>

#include "haltransporter/testing/generic_bed.h"

namespace {

using namespace haltransporter;
using namespace lib1394;
using haltransporter::testing::CountingTransporter;
using haltransporter::testing::GenericBed;
namespace su = sim::units;

// Runs the unit-level operations against the simulated "ds" unit and checks each from both ends:
// the status and values the transporter returns, and what the unit itself then holds. Each test
// calls attachDs first, since the model's operations refuse until the transporter is attached. Two
// counters on the transporter carry much of the proof: the generation shows whether an operation
// raised the change count, and accesses shows whether a refused or redundant call stayed off the
// bus. Tests that need exact counts first turn off the unit's event words, because a reload they
// trigger would move the same counters.
class UnitOperations : public GenericBed {
public:
    std::unique_ptr<CountingTransporter> t;
    // Returns void because the ASSERT macros can only be used in a function without a return
    // value.
    void attachDs()
    {
        openAll();
        t = open("ds");
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(attach(*t), 0u);
    }
    // The transporter goes first, while the bed it was opened from is still up. The null check
    // covers a test whose open failed.
    void TearDown() override
    {
        if (t) run([&] { t.reset(); });
        GenericBed::TearDown();
    }
    // Reads a register straight from the simulated unit, not through the transporter, so a write
    // is confirmed independently of the model. The bytes are big-endian: 00 00 00 07 gives 7. The
    // first byte is widened before its shift because shifting it by 24 as an int could reach the
    // sign bit.
    std::uint32_t unitWord(std::uint32_t offset)
    {
        std::uint8_t b[4] = {};
        EXPECT_EQ(spaces("ds")->read(offset, b, 4), su::RCode::Complete);
        return (std::uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    }
};

TEST_F(UnitOperations, DeviceStrings)
{
    attachDs();
    // 256 bytes is the text size that the device-string command's record states for its output.
    char text[256];
    ASSERT_EQ(t->GetDeviceString(kStringNickname, text), 0u);
    EXPECT_STREQ(text, "HT470DS");
    ASSERT_EQ(t->GetDeviceString(kStringFixedName, text), 0u);
    EXPECT_STREQ(text, "JEMORA HT470DS");
    ASSERT_EQ(t->GetDeviceString(2, text), 0u);  // the base's model name
    EXPECT_STREQ(text, "HT470DS");

    // The name record's write makes the unit send a word, whose reload would raise the counter too.
    spaces("ds")->setEventWords(false);
    const ULONG g = t->GetGeneration();
    const int accesses = t->accesses;
    // The fixed name is read-only: the write is refused before any bus access, which the unchanged
    // counter shows.
    EXPECT_EQ(run([&] { return t->SetDeviceString(kStringFixedName, "x"); }), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(t->accesses, accesses);
    const std::string forty(40, 'n');
    // This text has 36 characters, so 76 are sent with the forty appended. Only the first 31 are
    // kept, ending at "nickname,", so neither "more" nor any of the n's may come back.
    const std::string stored = "Forty characters of a nickname, more";
    ASSERT_EQ(run([&] { return t->SetDeviceString(kStringNickname, (stored + forty).c_str()); }), 0u);
    EXPECT_EQ(t->GetGeneration(), g + 1);
    ASSERT_EQ(t->GetDeviceString(kStringNickname, text), 0u);
    EXPECT_EQ(std::string(text), stored.substr(0, 31));
    // One state with the transfer protocol's name block.
    EXPECT_EQ(spaces("ds")->nickname()->get(), stored.substr(0, 31));
    std::uint8_t block[40] = {};
    ASSERT_EQ(unit("ds")->protocol<su::TransferUnit>()->read(su::kUnitNameOffset + su::kUnitNameTextOffset, block, 40),
              su::RCode::Complete);
    // Byte 4 carries the text length and the text starts at byte 5. The string is built with an
    // explicit length, so the check does not rely on a terminator; 5 + 31 = 36 stays inside the 40
    // bytes read.
    EXPECT_EQ(block[4], 31);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 5), 31), stored.substr(0, 31));
    EXPECT_EQ(spaces("ds")->checkCommittedBank(), std::vector<std::string>{});
}

TEST_F(UnitOperations, NodeControllerValueAndSelection)
{
    attachDs();
    // The unit's own words would raise the counter too: off, to see the operations' own steps.
    spaces("ds")->setEventWords(false);
    const std::uint32_t nc = su::kNodeControllerOffset;
    // Starts at 9 so that a call that succeeds without writing its output fails the next check.
    ULONG value = 9;
    ASSERT_EQ(run([&] { return t->GetNodeControllerValue(&value); }), 0u);
    EXPECT_EQ(value, 0u);
    const ULONG g = t->GetGeneration();
    ASSERT_EQ(run([&] { return t->SetNodeControllerValue(7); }), 0u);
    // The register holds the full 7 although the getter reports only 1, so the reduction to a flag
    // happens on reading, not on writing.
    EXPECT_EQ(unitWord(nc + su::kNodeValueRegister), 7u);
    ASSERT_EQ(run([&] { return t->GetNodeControllerValue(&value); }), 0u);
    EXPECT_EQ(value, 1u);  // as a flag
    EXPECT_EQ(t->GetGeneration(), g);
    ASSERT_EQ(run([&] { return t->SelectNodeControllerValue(3); }), 0u);
    EXPECT_EQ(unitWord(nc + su::kSelectionRegister), 3u);
    // Selecting raises the generation by one, whereas setting the value above left it alone.
    EXPECT_EQ(t->GetGeneration(), g + 1);
    ASSERT_EQ(run([&] { return t->GetNodeControllerInfo(&value); }), 0u);
    EXPECT_EQ(value, 3u);
}

TEST_F(UnitOperations, PlugLayoutReinitializeAndResetState)
{
    attachDs();
    // The layout register's write makes the unit send a word; its reload would count as an access.
    spaces("ds")->setEventWords(false);
    // Neither start value is an expected result, so outputs left unwritten would show.
    ULONG current = 9, count = 0;
    ASSERT_EQ(run([&] { return t->GetPlugLayout(&current, &count); }), 0u);
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(count, 2u);
    // The current index: no bus access.
    int accesses = t->accesses;
    ULONG g = t->GetGeneration();
    EXPECT_EQ(run([&] { return t->SetPlugLayout(0); }), 0u);
    EXPECT_EQ(t->accesses, accesses);
    // With two layouts the valid indices are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(run([&] { return t->SetPlugLayout(2); }), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(t->accesses, accesses);
    // Another: the unit's layout, a reload, the other layout's plugs (ISP indices from 6 on).
    ASSERT_EQ(run([&] { return t->SetPlugLayout(1); }), 0u);
    EXPECT_EQ(spaces("ds")->currentLayout(), 1u);
    EXPECT_GE(t->GetGeneration(), g + 1);
    ASSERT_EQ(run([&] { return t->GetPlugLayout(&current, &count); }), 0u);
    EXPECT_EQ(current, 1u);
    // Fetched after the switch, so the plugs and rates checked below are those of layout 1.
    halmodel::CPlugLayout* layout = t->model()->core().GetCurrentLayout();
    ASSERT_NE(layout, nullptr);
    ASSERT_NE(layout->PlugGroup(0), nullptr);
    ASSERT_NE(layout->PlugGroup(0)->GetMember(0), nullptr);
    EXPECT_EQ(layout->PlugGroup(0)->GetMember(0)->GetIndex(), 6u);
    // The call may fill up to 8 entries and reports in n how many it wrote; only those n are
    // compared.
    ULONG rates[8], n = 0;
    ASSERT_EQ(layout->GetSupportedSampleRates(0, 0, 8, rates, &n), 0u);
    EXPECT_EQ(std::vector<ULONG>(rates, rates + n), (std::vector<ULONG>{88200, 96000}));
    EXPECT_EQ(spaces("ds")->checkCommittedBank(), std::vector<std::string>{});

    // Both snapshots are taken again because the layout switch has moved the counters.
    g = t->GetGeneration();
    accesses = t->accesses;
    ASSERT_EQ(run([&] { return t->Reinitialize(kReinitializeReload, 0, 0); }), 0u);
    EXPECT_GE(t->GetGeneration(), g + 1);
    EXPECT_GT(t->accesses, accesses);
    // One snapshot serves both refusals below: neither the unsupported request code nor the
    // reset-state query may touch the bus.
    accesses = t->accesses;
    EXPECT_EQ(run([&] { return t->Reinitialize(0x90002, 0, 0); }), FWERR_NOT_SUPPORTED);
    ULONG out = 0;
    EXPECT_EQ(t->QueryResetState(0, &out), FWERR_NOT_SUPPORTED);
    EXPECT_EQ(t->accesses, accesses);
}

TEST_F(UnitOperations, RequestUnitResetOnTheSimulator)
{
    attachDs();
    const int accesses = t->accesses;
    // A non-zero second argument is refused without bus access; the same call with 0 there is
    // accepted below.
    EXPECT_EQ(run([&] { return t->RequestUnitReset(1, 1); }), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(t->accesses, accesses);

    const ULONG g = t->GetGeneration();
    // Taken before the request, so that the wait below can tell the bus state after the reset from
    // the one before it.
    const ULONG busGeneration = buses->bed().bus().generation();
    ASSERT_EQ(run([&] { return t->RequestUnitReset(1, 0); }), 0u);
    EXPECT_EQ(spaces("ds")->resetsDone(), 1u);
    // A successful reset leaves the transporter detached, and it stays so until Attach is called
    // again.
    EXPECT_FALSE(run([&] { return t->IsAttached(); }));
    EXPECT_GE(t->GetGeneration(), g + 1);
    // The unit comes back with the same unique id; the transporter attaches again.
    settleAfter(busGeneration, [&] { return recordOf(*unit("ds")) != nullptr && unit("ds")->bus() != nullptr; });
    // Attach is retried until it returns 0, since an early attempt may still fail after the unit
    // has reappeared.
    ASSERT_TRUE(settle([&] { return run([&] { return t->Attach(); }) == 0u; }, std::chrono::seconds(10)));
    EXPECT_TRUE(run([&] { return t->IsAttached(); }));
}

TEST_F(UnitOperations, RequestUnitResetWithTheUnitsFaults)
{
    attachDs();
    const struct {
        su::ResetFault fault;
        ULONG status;
        // Least simulated time the call must take. Zero marks a fault that must be reported
        // quickly, in under 500 ms; the stuck request must instead be waited on for at least 2
        // seconds before it gives busy.
        std::int64_t atLeast;
    } cases[] = {
        {su::ResetFault::AlwaysBusy, FWERR_BUSY, 0},
        {su::ResetFault::StuckAfterRequest, FWERR_BUSY, 2 * sim::kSecond},
        {su::ResetFault::AlwaysZero, FWERR_REGISTRY, 0},
    };
    for (const auto& c : cases) {
        spaces("ds")->setResetFault(c.fault);
        // Time comes from the bed's clock, the one the bounds are expressed in.
        const std::int64_t start = clock.now();
        EXPECT_EQ(run([&] { return t->RequestUnitReset(0, 0); }), c.status) << int(c.fault);
        const std::int64_t took = clock.now() - start;
        EXPECT_GE(took, c.atLeast) << int(c.fault);
        if (c.atLeast == 0) {
            EXPECT_LT(took, 500 * sim::kMillisecond) << int(c.fault);
        }
        // None of the faults may let a reset through.
        EXPECT_EQ(spaces("ds")->resetsDone(), 0u);
        // The fault is cleared before the reboot, so the next case starts from a unit that behaves
        // normally.
        spaces("ds")->setResetFault(su::ResetFault::None);
        spaces("ds")->reboot();  // a stuck request forgotten
    }
    // Unlike a completed reset, the three failed requests leave the transporter attached.
    EXPECT_TRUE(run([&] { return t->IsAttached(); }));
}

}  // namespace
