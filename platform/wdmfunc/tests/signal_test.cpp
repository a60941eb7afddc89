// The playback signal: every sample names its channel and frame, is a valid 24-bit value and is never
// silence.
#include <gtest/gtest.h>

#include "wdmfunc/standin.h"

namespace {

TEST(WdmFuncSignal, SamplesNameTheirChannelAndFrame)
{
    for (ULONG ch = 0; ch < wdmfunc::kMaxChannels; ++ch) {
        for (ULONG64 frame : {0ull, 1ull, 0xFFFFFull, 0x100000ull, 0x123456789ull}) {
            const LONG s = wdmfunc::playbackSample(ch, frame);
            EXPECT_LT(s, 0);
            EXPECT_GE(s, -0x800000);
            ULONG c = 99, f = 0;
            ASSERT_TRUE(wdmfunc::decodePlaybackSample(s, c, f));
            EXPECT_EQ(c, ch);
            EXPECT_EQ(f, frame & wdmfunc::kSignalFrameMask);
        }
    }
}

TEST(WdmFuncSignal, GoldenValues)
{
    // 24-bit words 0x800000 | channel << 20 | frame, sign-extended.
    EXPECT_EQ(wdmfunc::playbackSample(0, 0), -0x800000);
    EXPECT_EQ(static_cast<ULONG>(wdmfunc::playbackSample(1, 5)) & 0xFFFFFFu, 0x900005u);
    EXPECT_EQ(static_cast<ULONG>(wdmfunc::playbackSample(7, 0xFFFFF)) & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_EQ(wdmfunc::playbackSample(7, 0xFFFFF), -1);
}

TEST(WdmFuncSignal, OtherValuesAreNotSignal)
{
    ULONG c = 0, f = 0;
    for (LONG s : {0, 1, 0x7FFFFF, -0x800001, 0x12345678}) EXPECT_FALSE(wdmfunc::decodePlaybackSample(s, c, f)) << s;
}

}  // namespace
