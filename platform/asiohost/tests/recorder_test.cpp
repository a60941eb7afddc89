#include "asiohost/recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "jmwav/wav.h"

namespace {

std::string scratchFile(const char* name)
{
    return ::testing::TempDir() + "recorder_" + std::to_string(getpid()) + "_" + name + ".wav";
}

// 24-bit values, left-justified, as the ASIO buffers hold them.
std::int32_t sample(int channel, int frame)
{
    return (channel * 1000 + frame) << 8;
}

// Blocks pushed as the switches push them reach the file in order, every frame of every channel:
// an input the file has no channel for is left out, a missing input is silent.
TEST(Recorder, BlocksReachTheFileInOrderWithTheFilesChannels)
{
    const std::string path = scratchFile("order");
    asiohost::Recorder recorder(64);
    std::string error;
    ASSERT_TRUE(recorder.open(path, 48000, 3, 24, &error)) << error;
    constexpr int kBlock = 16, kBlocks = 40;  // ten times the ring: the writer keeps up meanwhile
    std::vector<std::vector<std::int32_t>> inputs(4, std::vector<std::int32_t>(kBlock));
    int pushed = 0;
    for (int b = 0; b < kBlocks; ++b) {
        // Each block waits for room, as later switches come a buffer's time later.
        while (recorder.framesWritten() + 64 < std::uint64_t(pushed + kBlock)) std::this_thread::yield();
        for (int c = 0; c < 4; ++c)
            for (int f = 0; f < kBlock; ++f) inputs[c][f] = sample(c, b * kBlock + f);
        recorder.push({inputs[0].data(), inputs[1].data()}, kBlock);  // two inputs of the file's three
        pushed += kBlock;
    }
    ASSERT_TRUE(recorder.close());
    EXPECT_EQ(recorder.framesWritten(), std::uint64_t(pushed));
    EXPECT_EQ(recorder.framesDropped(), 0u);
    jmwav::Audio audio;
    ASSERT_TRUE(jmwav::readFile(path, audio, &error)) << error;
    ASSERT_EQ(audio.channels, 3u);
    ASSERT_EQ(audio.frames(), std::size_t(pushed));
    for (int f = 0; f < pushed; ++f) {
        ASSERT_EQ(audio.samples[f * 3 + 0], sample(0, f)) << f;
        ASSERT_EQ(audio.samples[f * 3 + 1], sample(1, f)) << f;
        ASSERT_EQ(audio.samples[f * 3 + 2], 0) << f;
    }
    std::remove(path.c_str());
}

// A block the ring has no room for is dropped whole and counted; the next one that fits is kept.
TEST(Recorder, ABlockWithoutRoomIsDroppedWholeAndCounted)
{
    const std::string path = scratchFile("drop");
    asiohost::Recorder recorder(8);
    ASSERT_TRUE(recorder.open(path, 48000, 1, 24));
    std::vector<std::int32_t> big(12, sample(0, 1)), fits(8, sample(0, 2));
    recorder.push({big.data()}, big.size());
    recorder.push({fits.data()}, fits.size());
    ASSERT_TRUE(recorder.close());
    EXPECT_EQ(recorder.framesDropped(), 12u);
    EXPECT_EQ(recorder.framesWritten(), 8u);
    jmwav::Audio audio;
    ASSERT_TRUE(jmwav::readFile(path, audio));
    EXPECT_EQ(audio.samples, fits);
    std::remove(path.c_str());
}

TEST(Recorder, WhatCannotBeOpenedIsRefusedWithAReason)
{
    struct Case {
        const char* what;
        std::string path;
        std::uint32_t channels;
    } cases[] = {
        {"a folder that is not there", ::testing::TempDir() + "no_such_folder/x.wav", 2},
        {"no channels", scratchFile("none"), 0},
    };
    for (const Case& c : cases) {
        asiohost::Recorder recorder;
        std::string error;
        EXPECT_FALSE(recorder.open(c.path, 48000, c.channels, 24, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_FALSE(recorder.isOpen()) << c.what;
        recorder.push({}, 16);  // a switch before the recording opened is ignored
        EXPECT_EQ(recorder.framesDropped(), 0u) << c.what;
    }
}

}  // namespace
