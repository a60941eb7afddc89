// The fuzz target's seeds are the simulated units' images: this test fails when they drift from
// the simulator, and with JM_WRITE_SEEDS=1 in the environment it writes them anew.
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "simunits/register_spaces.h"

namespace {

namespace su = sim::units;

TEST(FuzzSeeds, SeedsAreTheSimulatorsImages)
{
    // One row per seed file. A new row needs a run in write mode before the comparison can pass.
    const struct {
        const char* file;
        su::Model model;
        su::OddImage odd;
        bool overlap;
    } seeds[] = {
        {"ht470ds.bin", su::Model::HT470DS, su::OddImage::None, false},
        {"ht470r.bin", su::Model::HT470R, su::OddImage::None, false},
        {"tarvo.bin", su::Model::TARVO, su::OddImage::None, false},
        {"overlapping_groups.bin", su::Model::HT470DS, su::OddImage::None, true},
        {"layout_count.bin", su::Model::TARVO, su::OddImage::LayoutCount, false},
        {"plug_group_length.bin", su::Model::TARVO, su::OddImage::PlugGroupLength, false},
    };
    // Only the variable's presence counts, so JM_WRITE_SEEDS=0 also selects writing. Nothing is
    // compared in that mode.
    const bool write = std::getenv("JM_WRITE_SEEDS") != nullptr;
    for (const auto& s : seeds) {
        su::RegisterSpaceOptions o;
        o.odd = s.odd;
        o.overlappingPlugGroups = s.overlap;
        const auto image = su::RegisterSpaces::create(s.model, o)->image();
        const std::string path = std::string(JM_HALMODEL_SEEDS) + "/" + s.file;
        if (write) {
            // Binary mode keeps 0x0A bytes from being translated on Windows. The temporary stream
            // closes at the end of the statement.
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. A missing
        // file gives an empty vector and so shows up as a mismatch.
        const std::vector<std::uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(stored, image) << s.file << " (run the test with JM_WRITE_SEEDS=1 to write the seeds anew)";
    }
}

}  // namespace
