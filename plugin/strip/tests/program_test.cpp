// The modules through the program vst3host (the build's bin/vst3, where the host layer's service
// module sits in test trees): list and info of both builds, a WAV file through the stereo strip
// (silence out, or the input itself in place: the unit's DSP makes the sound), and a preset of the
// other build refused by its class id.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "jmwav/wav.h"
#include "quellmark/pluginfactory.h"
#include "quellmark/testing/modules.h"
#include "vst3host/presets.h"
#include "vst3host/testing/program.h"

namespace {

using Outcome = vst3host::testing::ProgramOutcome;

class VoxcellProgram : public vst3host::testing::ProgramTest {
protected:
    VoxcellProgram() : ProgramTest(VST3HOST_EXE, "jstrip_program") {}
};

TEST_F(VoxcellProgram, ListAndInfoOfBothBuilds)
{
    const std::vector<long> strip{27, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 28, 26, 9, 10, 4, 5, 6, 0, 1, 13, 29};
    struct Case {
        const char* module;
        Quellmark::PluginBuild build;
        const char* name;
        int meters;
    };
    for (const Case& c : {Case{VOXCELL_M_MODULE, Quellmark::PluginBuild::VoxcellMono, "Voxcell [m]", 2},
                          Case{VOXCELL_S_MODULE, Quellmark::PluginBuild::VoxcellStereo, "Voxcell [s]", 3}}) {
        SCOPED_TRACE(c.name);
        const Outcome list = run({"list", c.module});
        ASSERT_EQ(list.code, 0) << list.err;
        EXPECT_TRUE(Quellmark::testing::listsBuildClasses(list.out, c.build, c.name));

        const Outcome info = run({"info", c.module});
        ASSERT_EQ(info.code, 0) << info.err;
        std::vector<long> want = strip;
        for (int m = 0; m < c.meters; ++m) want.push_back(0x10000000 + m);
        EXPECT_EQ(vst3host::testing::infoParameterIds(info.out), want) << info.out;
        EXPECT_NE(info.out.find("  15: \"Attack\", units \"ms\""), std::string::npos) << info.out;
    }
}

// A WAV file through the stereo strip: silence out, or with --in-place the input sample for sample.
TEST_F(VoxcellProgram, ProcessPassesNoSoundOfItsOwn)
{
    jmwav::Audio audio;
    audio.channels = 2;
    audio.rate = 48000;
    audio.bits = 16;
    audio.samples.resize(2 * 4800);
    for (std::size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] = static_cast<std::int32_t>(10000 * std::sin(0.01 * static_cast<double>(i))) * 65536;  // left-justified
    const std::string in = dir + "in.wav", out = dir + "out.wav";
    ASSERT_TRUE(jmwav::writeFile(in, audio));
    for (bool inPlace : {false, true}) {
        std::vector<std::string> args{"process", in, out, "--plugin", "Voxcell [s]"};
        if (inPlace) args.push_back("--in-place");
        const Outcome r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        jmwav::Audio got;
        ASSERT_TRUE(jmwav::readFile(out, got));
        ASSERT_EQ(got.samples.size(), audio.samples.size());
        if (inPlace) {
            EXPECT_EQ(got.samples, audio.samples);
        } else {
            EXPECT_EQ(got.samples, std::vector<std::int32_t>(audio.samples.size(), 0));
        }
    }
}

// A preset of the mono build does not load into the stereo one.
TEST_F(VoxcellProgram, APresetOfTheOtherBuildIsRefused)
{
    Quellmark::TUID mono{};
    Quellmark::buildClasses(Quellmark::PluginBuild::VoxcellMono).insertProcessorId().toTUID(mono);
    const std::vector<std::uint8_t> file = vst3host::writePreset(mono, std::vector<std::uint8_t>(896, 0));
    const std::string preset = dir + "mono.vstpreset", in = dir + "in1.wav", out = dir + "out1.wav";
    ASSERT_TRUE(vst3host::writePresetFile(preset, file));
    jmwav::Audio audio;
    audio.channels = 2;
    audio.rate = 48000;
    audio.bits = 16;
    audio.samples.resize(2 * 512);
    ASSERT_TRUE(jmwav::writeFile(in, audio));
    const Outcome r = run({"process", in, out, "--plugin", "Voxcell [s]", "--preset", preset});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("a preset of class 1BD7039C4D66439B8CC54127F9FE0D22, not of Voxcell [s]"), std::string::npos) << r.err;
}

}  // namespace
