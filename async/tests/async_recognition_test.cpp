// Recognition as a table of beds and unit behaviours: boot delays, broken transfer structures,
// names, a unit that carries only the 0x00A0DE/0xFFFFFF unit directory, units that come and go.
#include <string>

#include "jmdasync/testing/async_fixture.h"
#include "sim1394/rom.h"

namespace {

using namespace jmdasync::testing;
namespace rom = sim::ieee1394::rom;
using sim::units::TransferFaults;

struct RecognitionCase {
    const char* what;
    const char* bed;
    TransferFaults faults;
    // What happens to unit 0 after the first GetDevs (nothing, power cycle, ...).
    enum class Then { Nothing, PowerCycle, PowerCycleThenReset } then = Then::Nothing;
    std::size_t found = 1;  // units listed at the end
    std::string name = "HT470DS";
    std::int64_t minMs = 0;  // the first GetDevs takes at least this long
};

const char* const kOne = "host pc\nunit a HT470DS\n";

class AsyncRecognition : public AsyncBed, public ::testing::WithParamInterface<RecognitionCase> {
public:
    sim::units::BedDescription bedDescription() override
    {
        sim::units::BedDescription d;
        EXPECT_TRUE(sim::units::BedDescription::parse(GetParam().bed, d));
        return d;
    }
    std::vector<std::string> names()
    {
        VekAsyncDevList list{};
        EXPECT_EQ(run([&] { return root->GetDevs(&list); }), S_OK);
        std::vector<std::string> n;
        for (ULONG i = 0; i < list.count; ++i) n.emplace_back(list.entries[i].name, list.entries[i].nameLength);
        CoTaskMemFree(list.entries);
        return n;
    }
};

TEST_P(AsyncRecognition, Table)
{
    const RecognitionCase& c = GetParam();
    transfer(0)->setFaults(c.faults);
    ASSERT_EQ(create(), S_OK);
    const std::int64_t t0 = clock.now();
    auto n = names();
    EXPECT_GE((clock.now() - t0) / 1000000, c.minMs);
    if (c.then != RecognitionCase::Then::Nothing) {
        ASSERT_EQ(n.size(), 1u);
        // Off and on again: the unit's ROM lacks its Unit_Location leaf until the boot ends.
        unit(0)->powerCycle(100 * sim::kMillisecond);
        settle([] { return false; }, 4000ms);
        n = names();
        if (c.then == RecognitionCase::Then::PowerCycleThenReset) {
            // Whatever the attempts after the power-on reset saw, the next reset finds the unit.
            host().bus().resetBus();
            settle([] { return false; }, 2000ms);
            n = names();
        }
    }
    ASSERT_EQ(n.size(), c.found);
    if (c.found) {
        EXPECT_EQ(n[0], c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsyncRecognition,
    ::testing::Values(RecognitionCase{"boot600", "host pc\nunit a HT470DS boot_ms=600\n", {}, RecognitionCase::Then::PowerCycle},
                      RecognitionCase{"boot2000", "host pc\nunit a HT470DS boot_ms=2000\n", {}, RecognitionCase::Then::PowerCycleThenReset},
                      RecognitionCase{"noDescriptor", kOne, {.noDescriptor = true}, RecognitionCase::Then::Nothing, 0},
                      RecognitionCase{
                          "nameOnSecondRead", kOne, {.nameOnSecondRead = true}, RecognitionCase::Then::Nothing, 1, "HT470DS", 1000},
                      RecognitionCase{"name255", kOne, {.nameLength = 255}, RecognitionCase::Then::Nothing, 1, std::string(255, 'N')},
                      RecognitionCase{"count0xFFFFFFFF", kOne, {.malformedStructure = true}}),
    [](const auto& info) { return std::string(info.param.what); });

// Units plugged in and unplugged on the standard bed.
using AsyncUnitsComeAndGo = AsyncBed;

TEST_F(AsyncUnitsComeAndGo, PluggedInUnitAndTheSameDeviceObject)
{
    sim::ieee1394::Bus* bus = unit(1)->bus();
    ASSERT_TRUE(unit(1)->unplug());
    settle([] { return false; }, 1000ms);
    ASSERT_EQ(create(), S_OK);
    VekAsyncDevList list{};
    ASSERT_EQ(run([&] { return root->GetDevs(&list); }), S_OK);
    EXPECT_EQ(list.count, 1u);
    CoTaskMemFree(list.entries);
    RootObserver o;
    ASSERT_EQ(root->Advise(3, &o), S_OK);
    // Plugged in: VAE_BUSRESET, then VAE_DEVICECHANGE once it is recognised.
    ASSERT_TRUE(unit(1)->plug(*bus, unit(0).get()));
    ASSERT_TRUE(settle([&] { return o.take().size() >= 2; }, 5000ms));
    EXPECT_EQ(o.take(), (std::vector<ULONG>{VAE_BUSRESET, VAE_DEVICECHANGE}));
    ASSERT_EQ(run([&] { return root->GetDevs(&list); }), S_OK);
    EXPECT_EQ(list.count, 2u);
    CoTaskMemFree(list.entries);
    // A device object held while its unit leaves and comes back is the one OpenDev gives again.
    const std::uint64_t uid = unit(1)->uniqueId();
    IVekAsyncDev* dev = nullptr;
    ASSERT_EQ(run([&] { return root->OpenDev(ULONG(uid), ULONG(uid >> 32), &dev); }), S_OK);
    ASSERT_TRUE(unit(1)->unplug());
    settle([] { return false; }, 2000ms);
    IVekAsyncDev* gone = nullptr;
    EXPECT_EQ(run([&] { return root->OpenDev(ULONG(uid), ULONG(uid >> 32), &gone); }), E_FAIL);
    ASSERT_TRUE(unit(1)->plug(*bus, unit(0).get()));
    settle([] { return false; }, 3000ms);
    IVekAsyncDev* back = nullptr;
    ASSERT_EQ(run([&] { return root->OpenDev(ULONG(uid), ULONG(uid >> 32), &back); }), S_OK);
    EXPECT_EQ(back, dev);
    run([&] { back->Release(); });
    run([&] { dev->Release(); });
    EXPECT_EQ(root->Advise(0, &o), S_OK);
}

// A unit whose only unit directory is 0x00A0DE/0xFFFFFF is given up and not listed, also after
// the next reset.
TEST_F(AsyncUnitsComeAndGo, AUnitWithOnlyTheFFFFFFUnitDirectoryIsNotListed)
{
    sim::ieee1394::Bus* bus = unit(1)->bus();
    ASSERT_TRUE(unit(1)->unplug());
    auto config = sim::units::modelConfig(sim::units::Model::HT470R, sim::units::uniqueIdOf(0x470099));
    rom::Directory spec;
    spec.immediate(rom::kKeyUnitSpecId, 0x00A0DE).immediate(rom::kKeyUnitSwVersion, 0xFFFFFF);
    config.root = rom::Directory{};
    config.root.immediate(rom::kKeyVendor, 0x00A0DE)
        .immediate(rom::kKeyNodeCapabilities, rom::kNodeCapabilities1394)
        .immediate(rom::kKeyModel, 0x100011)
        .leaf(rom::kKeyNodeUniqueId, rom::uniqueIdLeafData(sim::units::uniqueIdOf(0x470099)))
        .directory(rom::kKeyUnitDirectory, spec);
    auto other = sim::units::createModelUnit(unit(0)->scheduler(), sim::units::Model::HT470R, config);
    ASSERT_TRUE(other->plug(*bus, unit(0).get()));
    settle([] { return false; }, 1500ms);
    ASSERT_EQ(create(), S_OK);
    VekAsyncDevList list{};
    ASSERT_EQ(run([&] { return root->GetDevs(&list); }), S_OK);
    EXPECT_EQ(list.count, 1u);
    CoTaskMemFree(list.entries);
    host().bus().resetBus();
    settle([] { return false; }, 1500ms);
    ASSERT_EQ(run([&] { return root->GetDevs(&list); }), S_OK);
    EXPECT_EQ(list.count, 1u);
    CoTaskMemFree(list.entries);
    run([&] { root->Release(); });
    root = nullptr;
    other->unplug();
}

}  // namespace
