/*
 * Drives of a simulated machine are mapped onto temporary host folders, and the Win32 file,
 * program and process calls are checked against what really lies there. Each test starts with an
 * empty writable C: and a read-only D: holding one INF file, and both are deleted afterwards. The
 * tests act through Windows paths and then often look at the host folder directly, so a wrong
 * mapping cannot hide behind a matching wrong lookup. Last errors are read straight after the
 * failing call, before another call can replace them.
 */
#include <gtest/gtest.h>

#include <psapi.h>
#include <windows.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "sim/drives.h"
#include "sim/machine.h"
#include "sim/process.h"
#include "sim/registry.h"
#include "sim/text.h"

namespace {

// C: and D: are sibling folders under root, which lets the tests notice a path that climbs out of
// a drive and lets a file on one be hard-linked to the other.
struct Drive : ::testing::Test {
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char base[] = "/tmp/jm_drive_XXXXXX";
        ASSERT_NE(mkdtemp(base), nullptr);
        root = base;
        std::filesystem::create_directories(root + "/c");
        std::filesystem::create_directories(root + "/d/Drivers");
        // The temporary stream is closed at the end of this statement, so the 10 bytes are on disk
        // before the drive is mapped.
        std::ofstream(root + "/d/Drivers/jmdbus.inf") << "[Version]\n";
        // The last argument makes a drive read-only: false for C:, true for D:. The letter may be
        // given in either case; the tests reach u'd' as D: and d:.
        machine.setDriveFolder(u'C', root + "/c", false);
        machine.setDriveFolder(u'd', root + "/d", true);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    // Reads by host path, past the simulated drive, in binary so that the bytes compare exactly.
    std::string read(const std::string& host) const
    {
        std::ifstream in(host, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Gives the names a pattern finds, in the order found, or an empty list when the search cannot
    // start.
    std::vector<std::u16string> search(const std::u16string& pattern)
    {
        std::vector<std::u16string> names;
        WIN32_FIND_DATAW data{};
        HANDLE h = FindFirstFileW(pattern.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return names;
        // FindFirstFileW has already filled in the first entry, so it is stored before the next
        // one is asked for.
        do names.emplace_back(reinterpret_cast<const char16_t*>(data.cFileName));
        while (FindNextFileW(h, &data));
        EXPECT_TRUE(FindClose(h));
        return names;
    }

    // The machine is declared before the scope because the scope's process is created from it.
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"drive_test.exe")};
    std::string root;
};

// The system drive has its Windows folders; files made on it lie in its folder, and any case of
// their names finds them again. The folder calls tell the two drives' folders apart.
TEST_F(Drive, SystemDriveFoldersAndCaseInsensitiveNames)
{
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\System32\\drivers"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    for (const char* folder : {"Windows/INF", "Program Files", "Program Files (x86)", "ProgramData"})
        EXPECT_TRUE(std::filesystem::is_directory(root + "/c/" + folder)) << folder;

    // CREATE_NEW succeeds only if no file of that name exists, in whatever case, so this also
    // shows that the INF folder starts without it.
    HANDLE f = CreateFileW(u"c:\\WINDOWS\\inf\\Oem0.Inf", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(f, "[Version]\n", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    EXPECT_TRUE(CloseHandle(f));
    // The existing folders keep their case, the new name is the caller's.
    EXPECT_EQ(read(root + "/c/Windows/INF/Oem0.Inf"), "[Version]\n");

    f = CreateFileW(u"C:\\windows\\INF\\OEM0.INF", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(f, nullptr), 10u);
    char buffer[32] = {};
    ASSERT_TRUE(ReadFile(f, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "[Version]\n");
    // Reading at the end of a file succeeds with a count of 0; callers must look at the count, not
    // the result, to stop.
    ASSERT_TRUE(ReadFile(f, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(n, 0u);  // at the end
    EXPECT_TRUE(CloseHandle(f));

    WCHAR full[MAX_PATH];
    LPWSTR part = nullptr;
    // The "." disappears and "inf\.." cancels out, leaving Windows\INF\oem0.inf, whose parts then
    // take the case they have on disk. The returned length leaves out the terminator, and part
    // points at the last name inside full.
    const DWORD len = GetFullPathNameW(u"c:\\windows\\.\\inf\\..\\INF\\oem0.inf", MAX_PATH, full, &part);
    EXPECT_EQ(std::u16string(full, len), u"C:\\Windows\\INF\\Oem0.Inf");
    EXPECT_EQ(std::u16string(part), u"Oem0.Inf");
    // "C:\Windows" has 10 characters, so 11 are needed with the terminator; on success the same
    // path is reported as 10, as GetWindowsDirectoryW does below.
    EXPECT_EQ(GetFullPathNameW(u"C:\\Windows", 3, full, nullptr), 11u);  // too small: the size needed
    EXPECT_EQ(GetSystemDirectoryW(full, MAX_PATH), 19u);
    EXPECT_EQ(std::u16string(full), u"C:\\Windows\\System32");
    EXPECT_EQ(GetWindowsDirectoryW(full, MAX_PATH), 10u);
}

// Paths that leave the drive, name a drive the machine does not have or hold characters no Windows
// name has are refused before anything is touched.
TEST_F(Drive, RefusedPaths)
{
    struct Case {
        const char16_t* path;
        DWORD error;
    };
    // The second path climbs twice from one folder deep, so only its second ".." leaves the drive.
    // E: was never mapped, and the last path has a colon beyond the one after the drive letter.
    for (const Case& c : {Case{u"C:\\..\\escape.txt", ERROR_ACCESS_DENIED}, Case{u"C:\\Windows\\..\\..\\escape.txt", ERROR_ACCESS_DENIED},
                          Case{u"C:/../escape.txt", ERROR_ACCESS_DENIED}, Case{u"E:\\x.txt", ERROR_PATH_NOT_FOUND},
                          Case{u"C:\\a<b.txt", ERROR_INVALID_NAME}, Case{u"C:\\a:b.txt", ERROR_INVALID_NAME}}) {
        SCOPED_TRACE(sim::utf16ToUtf8(c.path));
        HANDLE f = CreateFileW(c.path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(f, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(CreateDirectoryW(c.path, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        // The source exists and can be read, so the error can come only from the target path.
        EXPECT_FALSE(CopyFileW(u"D:\\Drivers\\jmdbus.inf", c.path, FALSE));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // C: is root + "/c", so one step above it is root itself, which is where an escaped file would
    // land.
    EXPECT_FALSE(std::filesystem::exists(root + "/escape.txt"));
    // The root folder of a drive cannot be removed, even on the writable one.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

// The medium reads as any drive and refuses every change; copying from it onto the system drive,
// moving, deleting and the folder calls work there.
TEST_F(Drive, ReadOnlyMediumAndFileOperations)
{
    EXPECT_EQ(GetFileAttributesW(u"d:\\drivers\\JMDBUS.INF"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_READONLY));
    // The pattern matches in any case, but the name comes back as it is stored.
    EXPECT_EQ(search(u"D:\\Drivers\\*.INF"), std::vector<std::u16string>{u"jmdbus.inf"});
    HANDLE f = CreateFileW(u"D:\\Drivers\\jmdbus.inf", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    EXPECT_FALSE(DeleteFileW(u"D:\\Drivers\\jmdbus.inf"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    EXPECT_FALSE(CreateDirectoryW(u"D:\\New", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    // A move has to remove its source, so the medium refuses it even though the target drive can
    // be written.
    EXPECT_FALSE(MoveFileW(u"D:\\Drivers\\jmdbus.inf", u"C:\\jmdbus.inf"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT));
    // Append mode needs write access and fails; the read-only open after it succeeds on the same
    // file.
    EXPECT_EQ(_wfopen(u"D:\\Drivers\\jmdbus.inf", u"ab"), nullptr);
    FILE* in = _wfopen(u"D:\\DRIVERS\\jmdbus.inf", u"rb");
    ASSERT_NE(in, nullptr);
    std::fclose(in);
    EXPECT_TRUE(std::filesystem::exists(root + "/d/Drivers/jmdbus.inf"));

    ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Files\\Jemora", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\PROGRAM FILES\\jemora", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // With TRUE as the last argument an existing target is an error, and the next call shows that
    // A.INF counts as the existing a.inf.
    ASSERT_TRUE(CopyFileW(u"D:\\Drivers\\jmdbus.inf", u"C:\\Program Files\\Jemora\\a.inf", TRUE));
    EXPECT_FALSE(CopyFileW(u"D:\\Drivers\\jmdbus.inf", u"C:\\Program Files\\Jemora\\A.INF", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_FALSE(CopyFileW(u"D:\\Drivers\\missing.inf", u"C:\\b.inf", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The source is found whatever its case, and the target keeps the case given here, as the
    // listing below shows.
    ASSERT_TRUE(MoveFileW(u"C:\\program files\\jemora\\A.inf", u"C:\\Program Files\\Jemora\\b.inf"));
    // The parentheses around the vector keep the commas in its braces from being taken as separate
    // macro arguments.
    EXPECT_EQ(search(u"C:\\Program Files\\Jemora\\*"), (std::vector<std::u16string>{u".", u"..", u"b.inf"}));
    // A folder must be empty before it can be removed, so this fails while b.inf is there and
    // succeeds at the end of the test.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\Program Files\\Jemora"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    ASSERT_TRUE(DeleteFileW(u"C:\\Program Files\\Jemora\\B.INF"));
    EXPECT_FALSE(DeleteFileW(u"C:\\Program Files\\Jemora\\b.inf"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A missing folder on the way gives "path not found", where a missing file in an existing
    // folder gives "file not found".
    EXPECT_FALSE(DeleteFileW(u"C:\\Nowhere\\b.inf"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\Program Files\\Jemora"));
}

// A program on the drive is the file there under its own name: the process is "jmdcm.exe", once.
TEST_F(Drive, ProgramOnTheDriveKeepsItsName)
{
    std::filesystem::create_directories(root + "/c/Program Files/Jemora");
    // A real host executable is copied in, so the resolved path names a program that could be run.
    std::filesystem::copy_file("/bin/true", root + "/c/Program Files/Jemora/jmdcm.exe");
    std::string executable;
    std::vector<std::string> arguments;
    std::u16string image;
    // All three results come back through references. The command line's first word is the
    // program's own name and is dropped, leaving "/x"; the image name is the stored jmdcm.exe, not
    // the caller's upper case.
    ASSERT_EQ(machine.resolveProgram(u"c:\\PROGRAM FILES\\jemora\\JMDCM.EXE", u"jmdcm.exe /x", executable, arguments, image),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(executable, root + "/c/Program Files/Jemora/jmdcm.exe");
    EXPECT_EQ(image, u"jmdcm.exe");
    EXPECT_EQ(arguments, std::vector<std::string>{"/x"});
    EXPECT_EQ(machine.resolveProgram(u"C:\\..\\jmdcm.exe", u"", executable, arguments, image), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(machine.resolveProgram(u"C:\\Windows\\jmdcm.exe", u"", executable, arguments, image),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A copy from the medium is a hard link to the medium's file; a write into the copy breaks the link
// first, so the medium's file never changes.
TEST_F(Drive, CopyFromTheMediumIsALinkUntilWritten)
{
    ASSERT_TRUE(CopyFileW(u"D:\\Drivers\\jmdbus.inf", u"C:\\jmdbus.inf", FALSE));
    // The word struct is needed because a function named stat hides the type's plain name.
    struct stat medium {
    }, copy{};
    ASSERT_EQ(::stat((root + "/d/Drivers/jmdbus.inf").c_str(), &medium), 0);
    ASSERT_EQ(::stat((root + "/c/jmdbus.inf").c_str(), &copy), 0);
    // Equal inode numbers on one file system mean one file under two names, so no bytes were
    // copied.
    EXPECT_EQ(copy.st_ino, medium.st_ino);
    ASSERT_TRUE(CopyFileW(u"C:\\jmdbus.inf", u"C:\\other.inf", FALSE));  // within C: a copy of its own
    ASSERT_EQ(::stat((root + "/c/other.inf").c_str(), &copy), 0);
    EXPECT_NE(copy.st_ino, medium.st_ino);

    // OPEN_EXISTING does not cut the file short: the 9 bytes of "[Strings]" replace the first 9 of
    // 10, and the old line break stays.
    HANDLE f = CreateFileW(u"C:\\jmdbus.inf", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(f, "[Strings]", 9, &done, nullptr));
    EXPECT_TRUE(CloseHandle(f));
    EXPECT_EQ(read(root + "/d/Drivers/jmdbus.inf"), "[Version]\n");
    EXPECT_EQ(read(root + "/c/jmdbus.inf"), "[Strings]\n");  // written over its start
    ASSERT_EQ(::stat((root + "/c/jmdbus.inf").c_str(), &copy), 0);
    EXPECT_NE(copy.st_ino, medium.st_ino);
    // A link count of 1 shows that the written file shares its data with no other name.
    EXPECT_EQ(copy.st_nlink, 1u);
}

// With the install path on a drive, a program named without a folder is the NAME.EXE file there.
TEST_F(Drive, ProgramByNameFromADriveInstallPath)
{
    std::filesystem::create_directories(root + "/c/Program Files (x86)/Jemora/DOVodizu");
    std::filesystem::copy_file("/bin/true", root + "/c/Program Files (x86)/Jemora/DOVodizu/jmdcm.exe");
    sim::RegistryStore::Key key;
    // The install folder is looked up in the registry, so the key and its Path value must exist
    // before a program is resolved by bare name.
    ASSERT_EQ(machine.registry().createKey(nullptr, u"\\Registry\\Machine\\SOFTWARE\\JEMORA\\DOVodizu", key), ERROR_SUCCESS);
    const std::u16string path = u"C:\\Program Files (x86)\\Jemora\\DOVodizu\\";
    // The registry counts bytes and includes the terminator: 39 characters give (39 + 1) * 2 = 80.
    ASSERT_EQ(machine.registry().setValue(key, u"Path", sim::kRegSz, reinterpret_cast<const BYTE*>(path.c_str()),
                                          static_cast<DWORD>((path.size() + 1) * 2)),
              ERROR_SUCCESS);
    std::string executable;
    std::vector<std::string> arguments;
    std::u16string image;
    // With no application path given, the name is the command line's first word, here JMDCM, and
    // .exe is added. The file found has its stored name, while the image name keeps the caller's
    // case, unlike a program given by full path.
    ASSERT_EQ(machine.resolveProgram(u"", u"JMDCM /x", executable, arguments, image), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(executable, root + "/c/Program Files (x86)/Jemora/DOVodizu/jmdcm.exe");
    EXPECT_EQ(image, u"JMDCM.exe");
    EXPECT_EQ(machine.resolveProgram(u"", u"jmdtray", executable, arguments, image), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The process list names the machine's running processes; their main module's base name is the image
// name, whatever case a caller compares it in.
TEST_F(Drive, ProcessList)
{
    // A second process beside the fixture's own, so the list has two known names to find.
    auto other = machine.createProcess(u"jmdcm.exe");
    DWORD ids[1024];
    DWORD bytes = 0;
    ASSERT_TRUE(EnumProcesses(ids, sizeof ids, &bytes));
    std::vector<std::u16string> names;
    // EnumProcesses reports bytes written, not a number of processes, so the count is bytes /
    // sizeof(DWORD).
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
        // An id that cannot be opened is passed over; the checks after the loop need only the two
        // known names.
        if (!p) continue;
        HMODULE module = nullptr;
        DWORD needed = 0;
        // There is room for one module handle only, and the first one given is the program's main
        // module.
        EXPECT_TRUE(EnumProcessModules(p, &module, sizeof module, &needed));
        WCHAR name[MAX_PATH];
        // The length returned leaves out the terminator, so it can be used directly to build the
        // string.
        const DWORD n = GetModuleBaseNameW(p, module, name, MAX_PATH);
        names.emplace_back(name, n);
        EXPECT_TRUE(CloseHandle(p));
    }
    EXPECT_NE(std::find(names.begin(), names.end(), u"jmdcm.exe"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"drive_test.exe"), names.end());
    // An id that no process has is reported as a bad parameter, not as a missing file or a bad
    // handle.
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 0x7FFFFFF0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A short array is no failure: the call fills what fits, so a caller can detect a cut-off list
    // only by finding its array full.
    ASSERT_TRUE(EnumProcesses(ids, sizeof(DWORD), &bytes));  // room for one: one given
    EXPECT_EQ(bytes, sizeof(DWORD));
}

}  // namespace
