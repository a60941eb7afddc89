#include <gtest/gtest.h>

#include <filesystem>

#include <stdlib.h>

#include "sim/machine.h"
#include "sim/process.h"
#include "sim/syscalls.h"
#include "sim/text.h"

namespace {

// The machine's shell folders as its options give them: made with their parents when first asked
// for, each answered by its own system call; none set, or one that cannot be made, is not found.
TEST(ShellFolders, OptionsNameTheFoldersTheSystemCallsAnswer)
{
    char base[] = "/tmp/jm_machine_folders_XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    sim::Machine::Options options;
    options.appDataFolder = std::string(base) + "/user/appdata";
    options.commonDocumentsFolder = std::string(base) + "/public/documents";
    sim::Machine machine(options);
    sim::ProcessScope scope(machine.createProcess(u"folders.exe"));

    std::u16string path;
    ASSERT_EQ(sim::systemCalls().commonDocumentsFolder(path), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(sim::utf16ToUtf8(path), options.commonDocumentsFolder);
    EXPECT_TRUE(std::filesystem::is_directory(options.commonDocumentsFolder));
    ASSERT_EQ(sim::systemCalls().appDataFolder(path), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(sim::utf16ToUtf8(path), options.appDataFolder);

    machine.setCommonDocumentsFolder({});
    path.clear();
    EXPECT_EQ(machine.commonDocumentsFolder(path), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(path.empty());
    const std::string file = std::string(base) + "/file";
    std::fclose(std::fopen(file.c_str(), "w"));
    machine.setCommonDocumentsFolder(file + "/documents");
    EXPECT_EQ(machine.commonDocumentsFolder(path), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(machine.appDataFolder(path), static_cast<DWORD>(ERROR_SUCCESS));  // the other stays
    std::filesystem::remove_all(base);
}

}  // namespace
