// The retrying register access on the machine's manual clock: 20 tries 50 ms apart, a generation
// mismatch at once, the length word restored before each retry, chunks of the maximum block size.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sim/testing.h>

#include "halmodel/access.h"

namespace {

using namespace halmodel;

// A node whose transactions answer from a script (the last entry repeats) and are timed.
class ScriptedNode : public INodeAccess {
public:
    std::vector<ULONG> statuses{FWERR_SUCCESS};
    std::vector<std::int64_t> times;
    std::vector<ULONG> lengths;  // the length word each block call saw
    std::vector<std::uint64_t> addresses;
    ULONG reportLength = 0;  // block calls report this many bytes when not 0
    sim::Clock* clock = nullptr;

    ULONG next(ULONG lo, ULONG hi)
    {
        times.push_back(clock ? clock->now() : 0);
        addresses.push_back((std::uint64_t(hi) << 32) | lo);
        const std::size_t i = times.size() - 1;
        return statuses[std::min(i, statuses.size() - 1)];
    }
    ULONG block(ULONG lo, ULONG hi, ULONG* length)
    {
        lengths.push_back(*length);
        const ULONG status = next(lo, hi);
        if (reportLength) *length = std::min(*length, reportLength);
        else if (status != FWERR_SUCCESS) *length = 2;  // a partial transfer before the failure
        return status;
    }
    [[nodiscard]] ULONG ReadQuadlet(ULONG lo, ULONG hi, ULONG* value) override
    {
        *value = 0x12345678;
        return next(lo, hi);
    }
    [[nodiscard]] ULONG WriteQuadlet(ULONG lo, ULONG hi, ULONG) override { return next(lo, hi); }
    [[nodiscard]] ULONG ReadBlock(ULONG lo, ULONG hi, ULONG* length, void*) override { return block(lo, hi, length); }
    [[nodiscard]] ULONG WriteBlock(ULONG lo, ULONG hi, ULONG* length, const void*) override { return block(lo, hi, length); }
};

// Runs `op` on a worker while the test moves the manual clock 50 ms at every sleep.
ULONG runWithClock(sim::ManualClock& clock, int sleeps, const std::function<ULONG()>& op)
{
    std::atomic<ULONG> result{~0u};
    std::thread worker([&] { result = op(); });
    for (int i = 0; i < sleeps; ++i) {
        EXPECT_TRUE(clock.waitForTimers(1));
        clock.advance(std::chrono::milliseconds(50));
    }
    worker.join();
    return result;
}

TEST(RetryingAccess, PersistentFailureMakesTwentyTriesFiftyMillisecondsApart)
{
    sim::ManualClock clock;
    const struct {
        const char* name;
        std::function<ULONG(CRetryingAccess&)> op;
    } ops[] = {
        {"read quadlet",
         [](CRetryingAccess& a) {
             ULONG v;
             return a.ReadQuadletWithRetry(0xE0000000, 0xFFFF, &v);
         }},
        {"write quadlet", [](CRetryingAccess& a) { return a.WriteQuadletWithRetry(0xE0000000, 0xFFFF, 1); }},
        {"read block body",
         [](CRetryingAccess& a) {
             ULONG n = 8;
             std::uint8_t b[8];
             return a.ReadBlockWithRetryBody(0xE0000000, 0xFFFF, &n, b);
         }},
        {"write block body",
         [](CRetryingAccess& a) {
             ULONG n = 8;
             std::uint8_t b[8] = {};
             return a.WriteBlockWithRetryBody(0xE0000000, 0xFFFF, &n, b);
         }},
    };
    for (const auto& o : ops) {
        SCOPED_TRACE(o.name);
        ScriptedNode node;
        node.clock = &clock.clock();
        node.statuses = {FWERR_INVALID_PARAMETER};
        CRetryingAccess access(node, 512);
        const std::int64_t start = clock.now();
        EXPECT_EQ(runWithClock(clock, 20, [&] { return o.op(access); }), FWERR_INVALID_PARAMETER);
        ASSERT_EQ(node.times.size(), 20u);
        for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(node.times[i] - start, std::int64_t(i) * 50'000'000);
        EXPECT_EQ(clock.now() - start, 1'000'000'000);  // the 20th failure sleeps too
        // Block bodies start every try with the caller's length, not the partial one.
        for (ULONG n : node.lengths) EXPECT_EQ(n, 8u);
    }
}

TEST(RetryingAccess, SuccessAfterFailuresAndGenerationMismatchAtOnce)
{
    sim::ManualClock clock;
    ScriptedNode node;
    node.clock = &clock.clock();
    node.statuses = {FWERR_BUSY, FWERR_BUSY, FWERR_SUCCESS};
    CRetryingAccess access(node, 512);
    ULONG value = 0;
    EXPECT_EQ(runWithClock(clock, 2, [&] { return access.ReadQuadletWithRetry(0, 0xFFFF, &value); }), FWERR_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(node.times.size(), 3u);

    ScriptedNode mismatch;
    mismatch.statuses = {FWERR_GENERATION_MISMATCH};
    CRetryingAccess m(mismatch, 512);
    ULONG n = 4;
    std::uint8_t b[4];
    EXPECT_EQ(m.WriteQuadletWithRetry(0, 0, 1), FWERR_GENERATION_MISMATCH);
    EXPECT_EQ(m.ReadBlockWithRetry(0, 0, &n, b), FWERR_GENERATION_MISMATCH);
    EXPECT_EQ(mismatch.times.size(), 2u);  // one try each, no sleep
    EXPECT_EQ(n, 0u);
}

TEST(RetryingAccess, BlocksGoInChunksOfTheMaximumBlockSize)
{
    ScriptedNode node;
    CRetryingAccess access(node, 512);
    std::vector<std::uint8_t> buffer(1300);
    // The 64-bit address carries into the high word between chunks.
    ULONG n = ULONG(buffer.size());
    ASSERT_EQ(access.ReadBlockWithRetry(0xFFFFFF00, 0xFFFF, &n, buffer.data()), FWERR_SUCCESS);
    EXPECT_EQ(n, 1300u);
    EXPECT_EQ(node.lengths, (std::vector<ULONG>{512, 512, 276}));
    EXPECT_EQ(node.addresses, (std::vector<std::uint64_t>{0xFFFFFFFFFF00ull, 0x1000000000100ull, 0x1000000000300ull}));

    // A zero-length transfer touches nothing.
    ScriptedNode idle;
    CRetryingAccess a0(idle, 512);
    n = 0;
    EXPECT_EQ(a0.WriteBlockWithRetry(0, 0, &n, buffer.data()), FWERR_SUCCESS);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(idle.times.empty());

    // A chunk reported shorter is not an error: the next one starts where it ended.
    ScriptedNode shorter;
    shorter.reportLength = 100;
    CRetryingAccess as(shorter, 512);
    n = 250;
    ASSERT_EQ(as.ReadBlockWithRetry(0, 0, &n, buffer.data()), FWERR_SUCCESS);
    EXPECT_EQ(n, 250u);
    EXPECT_EQ(shorter.lengths, (std::vector<ULONG>{250, 150, 50}));

    // A chunk of 0 bytes, or more than asked, ends with 4611 and the bytes done so far.
    // First chunk whole, then the bad report.
    class TwoStep : public INodeAccess {
    public:
        explicit TwoStep(ULONG r) : reported(r) {}
        ULONG reported;
        int calls = 0;
        [[nodiscard]] ULONG ReadQuadlet(ULONG, ULONG, ULONG*) override { return 0; }
        [[nodiscard]] ULONG WriteQuadlet(ULONG, ULONG, ULONG) override { return 0; }
        [[nodiscard]] ULONG ReadBlock(ULONG, ULONG, ULONG* length, void*) override
        {
            if (calls++ == 1) *length = reported;
            return 0;
        }
        [[nodiscard]] ULONG WriteBlock(ULONG, ULONG, ULONG* length, const void*) override { return ReadBlock(0, 0, length, nullptr); }
    };
    for (ULONG reported : {0u, 600u}) {
        TwoStep two(reported);
        CRetryingAccess at(two, 512);
        n = 1000;
        EXPECT_EQ(at.ReadBlockWithRetry(0, 0, &n, buffer.data()), FWERR_BAD_CONFIG_ROM);
        EXPECT_EQ(n, 512u);
    }
}

TEST(RetryingAccess, SpeedCodes)
{
    const struct {
        ULONG code, mbps;
    } table[] = {{0, 100}, {1, 200}, {2, 400}, {3, 800}, {4, 1600}, {5, 3200}, {6, 3200}, {7, 3200}};
    for (const auto& r : table) EXPECT_EQ(SpeedCodeToMbps(r.code), r.mbps) << r.code;
    for (ULONG code = 0; code <= 4; ++code) EXPECT_EQ(MbpsToSpeedCode(SpeedCodeToMbps(code)), code);
    EXPECT_EQ(MbpsToSpeedCode(3200), 5u);
    EXPECT_EQ(MbpsToSpeedCode(123), 5u);
}

}  // namespace
