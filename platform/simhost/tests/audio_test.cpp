// simctl audio's feed: a unit's inputs playing the samples simctl sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "simhost/audio.h"

namespace {

// The transmitter asks for its inputs from its stream's start on, while the file's samples are
// still on their way: the file plays from its first frame once that has come, the frame in which
// they arrive not cut, and silence follows its end.
TEST(Audio, AFeedPlaysFromItsFirstFrameThoughItsSamplesArriveLater)
{
    simhost::FedInput feed(2);
    const auto left = [](std::int32_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8); };
    for (std::uint64_t index = 1000; index < 1100; ++index)
        for (unsigned c = 0; c < 2; ++c) ASSERT_EQ(feed.sample(c, index), 0) << "nothing has come at " << index;

    feed.append({left(0x010203)});  // half a frame
    EXPECT_EQ(feed.sample(0, 1100), 0);
    EXPECT_EQ(feed.sample(1, 1100), 0);
    feed.append({left(0x040506), left(-2), left(-3)});  // the first frame completed, and a second
    EXPECT_EQ(feed.sample(1, 1101), 0) << "the frame the samples came in began without them";
    const struct {
        unsigned channel;
        std::uint64_t index;
        std::int32_t expected;
    } played[] = {
        {0, 1102, 0x010203}, {1, 1102, 0x040506}, {2, 1102, 0},  // a channel the file does not have: silence
        {0, 1103, -2},       {1, 1103, -3},                      // 24-bit values sign-extended
        {0, 1104, 0},        {1, 1104, 0},                       // the end
        {0, 1101, 0},                                            // before the file's first frame
    };
    for (const auto& p : played) EXPECT_EQ(feed.sample(p.channel, p.index), p.expected) << p.channel << " at " << p.index;
    feed.append({left(7), left(8)});  // a later chunk goes on where the file left off
    EXPECT_EQ(feed.sample(0, 1104), 7);
    EXPECT_EQ(feed.sample(1, 1104), 8);
}

// The unit starts its stream again (a reset, a new rate or clock master) and the new stream counts
// from its own start: the file goes on from the frame it had reached, not from silence until the
// new count reaches the old one.
TEST(Audio, AFeedGoesOnWhereItWasWhenTheUnitsStreamStartsAgain)
{
    simhost::FedInput feed(1);
    std::vector<std::int32_t> file;
    for (std::int32_t v = 1; v <= 10; ++v) file.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8));
    feed.append(file);
    feed.streamStarted();  // before its first frame: nothing to go on from
    for (std::uint64_t index = 5000; index < 5004; ++index) EXPECT_EQ(feed.sample(0, index), std::int32_t(index - 4999));
    feed.streamStarted();
    const struct {
        std::uint64_t index;
        std::int32_t expected;
    } played[] = {{0, 5}, {1, 6}, {2, 7}};
    for (const auto& p : played) EXPECT_EQ(feed.sample(0, p.index), p.expected) << "at " << p.index;
    feed.streamStarted();
    EXPECT_EQ(feed.sample(0, 1u << 20), 8) << "a stream that counts from further on";
}

}  // namespace
