// The paths the build gives a test program, benchmark or fuzz target: the programs and modules it
// starts or loads, its test data in the source tree, the folders it writes to. jm_paths() in
// cmake/Jm.cmake defines each as a macro, NAME = jmbase::testing::buildPath("<path relative to the
// program's folder>"), resolved here when the program runs. The compile lines then read the same in
// every build folder of the same layout, so that a clone in another folder (CI's) compiles from the
// compiler cache that the developer's build filled; the program finds its files whatever folder it
// is started in, by ctest or by hand.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

namespace jmbase::testing {

// The folder of the running program (the one /proc/self/exe names); empty if it cannot be read,
// which leaves the paths relative to the working folder.
inline const std::filesystem::path& programFolder()
{
    static const std::filesystem::path folder = [] {
        std::error_code error;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path() : program.parent_path();
    }();
    return folder;
}

// `relative` (to the program's folder) as a path in normal form without a trailing separator. The
// text lives until the program ends, so it may be kept, as the macros' literal values were.
inline const char* buildPath(const char* relative)
{
    std::string path = (programFolder() / relative).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Never destroyed: a static object's destructor may still use a path at exit.
    static auto* const lock = new std::mutex;
    static auto* const paths = new std::set<std::string>;
    std::lock_guard<std::mutex> hold(*lock);
    return paths->insert(std::move(path)).first->c_str();
}

}  // namespace jmbase::testing
