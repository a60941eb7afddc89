// The ASIO driver end to end through the stand-in host, both builds: init, channels, buffers,
// start; buffer switches alternating halves at the rate the buffer size gives; the played signal
// reaching the HT470R sample-exact on the slot each buffer names, and the units' signal filling
// the inputs; time-info and classic modes; stop and start again; dispose; release closing the
// bus driver's client; and a thousand such rounds leaving nothing behind.
#include <cstring>

#include "jmdasio/testing/asio_fixture.h"

namespace {

using namespace jmdasio::testing;

TEST_P(AsioBuilds, PlaysAndRecordsThroughTheUnits)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    IASIO* d = host->driver();
    ASSERT_NE(d, nullptr);
    char name[64] = {};
    d->getDriverName(name);
    EXPECT_STREQ(name, "Jemora Quellmark FW ASIO");
    EXPECT_EQ(d->getDriverVersion(), 0x10000);
    std::int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(d->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 36);
    EXPECT_EQ(outputs, 36);
    std::int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = -1;
    ASSERT_EQ(d->getBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(preferred, 256);
    EXPECT_EQ(minSize, 256);
    EXPECT_EQ(maxSize, 256);
    EXPECT_EQ(granularity, 0);
    ASIOSampleRate rate = 0;
    ASSERT_EQ(d->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    ASIOChannelInfo ci{};
    ci.channel = 19;
    ci.isInput = ASIOTrue;
    ASSERT_EQ(d->getChannelInfo(&ci), ASE_OK);
    EXPECT_STREQ(ci.name, "HT470R In 2");
    EXPECT_EQ(ci.type, ASIOSTInt32LSB);
    EXPECT_EQ(ci.isActive, ASIOFalse);

    // Outputs: the HT470R's 1 and 6 (host slots 18 and 23) and the HT470DS's 4 (slot 3).
    const std::vector<std::int32_t> outs = {18, 23, 3};
    const std::vector<std::int32_t> ins = {0, 5, 18};
    ASSERT_EQ(host->createBuffers(ins, outs), ASE_OK);
    ci.channel = 5;
    ASSERT_EQ(d->getChannelInfo(&ci), ASE_OK);
    EXPECT_EQ(ci.isActive, ASIOTrue);
    if (build == Build::Bits32) {
        for (const ASIOBufferInfo& b : host->bufferInfos())
            EXPECT_LT(reinterpret_cast<std::uintptr_t>(b.buffers[1]), std::uintptr_t(1) << 32);
    }
    for (const ASIOBufferInfo& b : host->bufferInfos())
        EXPECT_EQ(static_cast<char*>(b.buffers[1]) - static_cast<char*>(b.buffers[0]), 256 * 4);
    ASSERT_EQ(host->start(), ASE_OK);
    run(3s);
    ASSERT_GT(host->switches(), 100u);

    // Two seconds of switches: 48000 / 256 a second, the halves alternating.
    const std::uint64_t before = host->switches();
    run(2s);
    EXPECT_NEAR(double(host->switches() - before), 2.0 * 48000 / 256, 1.5);
    const auto halves = host->halves();
    ASSERT_GT(halves.size(), 100u);
    for (std::size_t i = 1; i < halves.size(); ++i) ASSERT_NE(halves[i], halves[i - 1]) << i;

    // What the host played reached the HT470R sample-exact in the slot of each buffer; the other
    // slots stay silent.
    for (std::int32_t s : outs) EXPECT_TRUE(isRun(heardValues(unsigned(s)), std::uint32_t(s) + 1, 9600)) << "slot " << s;
    for (std::uint32_t v : heardValues(0)) ASSERT_EQ(v, 0u);
    EXPECT_EQ(heard->stats().formatErrors, 0u);
    // The units' signal filled the inputs: HT470DS In 1 and In 6, HT470R In 1.
    EXPECT_TRUE(isRun(inputValues(*host, 0), 1, 9600));
    EXPECT_TRUE(isRun(inputValues(*host, 5), 6, 9600));
    EXPECT_TRUE(isRun(inputValues(*host, 18), 1, 9600));

    // Time-info mode (the host answers kAsioSupportsTimeInfo with 1): every switch came with time.
    EXPECT_EQ(host->timeInfoSwitches(), host->switches());
    const AsioTimeInfo t = host->lastTimeInfo();
    EXPECT_EQ(t.flags & 7u, 7u);
    EXPECT_EQ(t.sampleRate, 48000.0);
    EXPECT_EQ(asioToInt64(t.samplePosition), host->switches() * 256);
    EXPECT_EQ(asioToInt64(t.systemTime) % 1000000u, 0u);  // the millisecond clock in nanoseconds
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(d->getSamplePosition(&position, &stamp), ASE_OK);
    EXPECT_EQ(position.hi, 0u);
    EXPECT_EQ(position.lo, host->switches() * 256);
    EXPECT_GT(asioToInt64(stamp), 0u);
    EXPECT_LE(asioToInt64(stamp), std::uint64_t(timeGetTime()) * 1000000u);

    // Stopped, nothing switches; started again, the switches and the signal go on.
    ASSERT_EQ(host->stop(), ASE_OK);
    run(50ms);
    const std::uint64_t stopped = host->switches();
    run(200ms);
    EXPECT_EQ(host->switches(), stopped);
    ASSERT_EQ(host->start(), ASE_OK);
    run(3s);
    EXPECT_GT(host->switches(), stopped + 300);
    for (std::int32_t s : outs) EXPECT_TRUE(isRun(heardValues(unsigned(s)), std::uint32_t(s) + 1, 4800)) << "slot " << s;
    EXPECT_TRUE(isRun(inputValues(*host, 5), 6, 4800));

    ASSERT_EQ(host->stop(), ASE_OK);
    ASSERT_EQ(host->disposeBuffers(), ASE_OK);
    EXPECT_EQ(d->disposeBuffers(), ASE_InvalidMode);  // no buffers any more
    EXPECT_FALSE(clientFree());
    EXPECT_EQ(host->release(), 0u);
    EXPECT_TRUE(clientFree());
}

TEST_P(AsioBuilds, ClassicModeWhenTheHostHasNoTimeInfo)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    host->setAnswer(kAsioSupportsTimeInfo, 0);
    ASSERT_EQ(host->createBuffers({1}, {2}), ASE_OK);
    ASSERT_EQ(host->start(), ASE_OK);
    run(3s);
    EXPECT_GT(host->switches(), 100u);
    EXPECT_EQ(host->timeInfoSwitches(), 0u);
    EXPECT_TRUE(isRun(heardValues(2), 3, 4800));
    EXPECT_TRUE(isRun(inputValues(*host, 1), 2, 4800));
}

TEST_P(AsioBuilds, ASecondCreateBuffersIsRefusedAndTheFirstBuffersStream)
{
    sim::ProcessScope scope(app);
    auto host = openHost();
    IASIO* d = host->driver();
    // A channel listed twice is refused before anything is made.
    ASIOCallbacks none{};
    ASIOBufferInfo twice[2] = {{ASIOFalse, 4, {}}, {ASIOFalse, 4, {}}};
    EXPECT_EQ(d->createBuffers(twice, 2, 256, &none), ASE_InvalidMode);
    EXPECT_EQ(twice[0].buffers[0], nullptr);
    ASIOBufferInfo outOfRange[1] = {{ASIOTrue, 36, {}}};
    EXPECT_EQ(d->createBuffers(outOfRange, 1, 256, &none), ASE_InvalidMode);

    ASSERT_EQ(host->createBuffers({}, {4}), ASE_OK);
    ASSERT_EQ(host->start(), ASE_OK);
    run(3s);
    ASIOBufferInfo again[1] = {{ASIOFalse, 5, {}}};
    EXPECT_EQ(d->createBuffers(again, 1, 256, &none), ASE_InvalidMode);
    EXPECT_EQ(again[0].buffers[0], nullptr);
    const std::uint64_t at = host->switches();
    run(2s);
    EXPECT_GT(host->switches(), at + 300);
    EXPECT_TRUE(isRun(heardValues(4), 5, 9600));
    ASIOChannelInfo ci{};
    ci.channel = 5;
    ASSERT_EQ(d->getChannelInfo(&ci), ASE_OK);
    EXPECT_EQ(ci.isActive, ASIOFalse);
}

INSTANTIATE_TEST_SUITE_P(Builds, AsioBuilds, ::testing::Values(Build::Bits64, Build::Bits32), buildName);

// A thousand rounds of a host's whole life: nothing leaks (AddressSanitizer), no handle stays in
// the host process, and the bus driver's client is free after each.
TEST_F(AsioBed, AThousandRoundsLeaveNothingBehind)
{
    sim::ProcessScope scope(app);
    {
        auto warm = openHost();  // the driver library loaded once
    }
    CoFreeUnusedLibraries();
    const std::size_t handles = app->handles().count();
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        asiohost::AsioHost host;
        ASSERT_EQ(host.create(CLSID_AsioVek), S_OK);
        ASSERT_TRUE(host.init()) << host.errorMessage();
        ASSERT_EQ(host.createBuffers({0, 1}, {0, 1}), ASE_OK);
        ASSERT_EQ(host.start(), ASE_OK);
        ASSERT_EQ(host.stop(), ASE_OK);
        ASSERT_EQ(host.disposeBuffers(), ASE_OK);
        ASSERT_EQ(host.release(), 0u);
        ASSERT_EQ(app->handles().count(), handles);
        ASSERT_TRUE(clientFree());
    }
    CoFreeUnusedLibraries();
}

}  // namespace
