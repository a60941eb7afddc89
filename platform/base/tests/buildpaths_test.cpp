#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "jmbase/buildpaths.h"

namespace {

using jmbase::testing::buildPath;
using jmbase::testing::programFolder;

// The program's folder is the one its file is in, whatever the working folder.
TEST(BuildPaths, ProgramFolderIsTheProgramsOwn)
{
    EXPECT_EQ(std::filesystem::path(JM_BUILDPATHS_TEST_PROGRAM), std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_EQ(programFolder(), std::filesystem::path(JM_BUILDPATHS_TEST_PROGRAM).parent_path());
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path("/");
    EXPECT_EQ(std::string(buildPath("x")), (programFolder() / "x").string());
    std::filesystem::current_path(before);
}

// Paths relative to the program's folder come back absolute, in normal form, without a trailing
// separator.
TEST(BuildPaths, RelativePathsResolveInNormalForm)
{
    const std::string folder = programFolder().string();
    const std::string parent = programFolder().parent_path().string();
    struct Case {
        const char* relative;
        std::string expected;
    };
    for (const Case& c : {Case{".", folder}, Case{"", folder}, Case{"lib.so", folder + "/lib.so"}, Case{"./sub/", folder + "/sub"},
                          Case{"../data/./refs", parent + "/data/refs"}, Case{"a/../b//c", folder + "/b/c"}}) {
        EXPECT_EQ(buildPath(c.relative), c.expected) << '"' << c.relative << '"';
    }
}

// A path's text stays where it is: the second call for the same path gives the same text.
TEST(BuildPaths, APathsTextLivesOn)
{
    const char* first = buildPath("kept/file");
    const char* again = buildPath("kept/./file");
    EXPECT_EQ(first, again);
    EXPECT_STREQ(first, (programFolder() / "kept/file").c_str());
}

// What jm_paths() gives: a file of the source tree and a program of the build, found from the
// relative form on the compile line.
TEST(BuildPaths, JmPathsNamesFilesOfTheTree)
{
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(JM_BUILDPATHS_TEST_SOURCES) + "/buildpaths_test.cpp"));
    EXPECT_TRUE(std::filesystem::path(JM_BUILDPATHS_TEST_SOURCES).is_absolute());
    EXPECT_TRUE(std::filesystem::is_regular_file(JM_BUILDPATHS_TEST_PROGRAM));
}

}  // namespace
