/*
 * Searches, attribute queries and wide fopen are checked on a machine with no drive folder set by
 * the test, using host paths rewritten with backslashes and no drive letter. Each test fills its
 * own temporary folder with host calls, then looks at it through the Windows calls. The search
 * helper runs a whole search from first entry to close and can hand back the error that ended it,
 * so order, matching and ending are checked together.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "sim/machine.h"
#include "sim/process.h"
#include "sim/text.h"

namespace {

struct Files : ::testing::Test {
    void SetUp() override
    {
        char base[] = "/tmp/jm_files_XXXXXX";
        ASSERT_NE(mkdtemp(base), nullptr);
        root = base;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    // The temporary stream closes when the statement ends, so the file is complete before a search
    // sees its size.
    void file(const std::string& name, const std::string& bytes) { std::ofstream(root + "/" + name, std::ios::binary) << bytes; }
    // root in Windows form: the separators are backslashes.
    std::u16string winPath(const std::string& tail) const
    {
        // The tail "Dir" gives \tmp\jm_files_...\Dir; an empty tail leaves a backslash at the end,
        // which one of the failure cases uses.
        std::string p = root + "/" + tail;
        for (char& c : p)
            if (c == '/') c = '\\';
        return sim::utf8ToUtf16(p);
    }
    // Every name a search of pattern gives, in its order, with the last error at its end.
    std::vector<std::u16string> search(const std::u16string& pattern, DWORD* endError = nullptr)
    {
        std::vector<std::u16string> names;
        WIN32_FIND_DATAW data{};
        HANDLE h = FindFirstFileW(pattern.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) {
            // The error is set only if the caller asked for it; here it tells why the search never
            // started.
            if (endError) *endError = GetLastError();
            return names;
        }
        do names.emplace_back(reinterpret_cast<const char16_t*>(data.cFileName));
        while (FindNextFileW(h, &data));
        // Read before FindClose, since a later call may replace the last error; after a full
        // listing it is ERROR_NO_MORE_FILES.
        if (endError) *endError = GetLastError();
        EXPECT_TRUE(FindClose(h));
        return names;
    }

    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"files_test.exe")};
    std::string root;
};

// A folder's entries come "." and ".." first, then in the order of their upper case whatever order
// the folder keeps them in (so "_" follows the letters, as on the Windows file system); sizes and
// attributes are the files' own.
TEST_F(Files, SearchListsAFolderInCaseInsensitiveOrder)
{
    // Created out of order and with mixed case, five bytes each, so neither creation order nor
    // plain byte order gives the expected list.
    for (const char* name : {"b.ssd", "C", "a.SSD", "A.txt", "_x"}) file(name, "12345");
    std::filesystem::create_directory(root + "/Dir");
    DWORD end = 0;
    // "_" is 0x5F, after "Z" (0x5A) but before "a" (0x61), so folding to lower case instead would
    // move _x ahead of the letters. a.SSD precedes A.txt because S comes before T.
    EXPECT_EQ(search(winPath("*"), &end), (std::vector<std::u16string>{u".", u"..", u"a.SSD", u"A.txt", u"b.ssd", u"C", u"Dir", u"_x"}));
    EXPECT_EQ(end, static_cast<DWORD>(ERROR_NO_MORE_FILES));
    // The wildcards compare without regard to case.
    EXPECT_EQ(search(winPath("*.ssd")), (std::vector<std::u16string>{u"a.SSD", u"b.ssd"}));
    // "?" stands for exactly one character, so "." and "C" match while ".." and "_x" do not.
    EXPECT_EQ(search(winPath("?")), (std::vector<std::u16string>{u".", u"C"}));

    WIN32_FIND_DATAW data{};
    // A pattern without wildcards finds the single entry of that name, which makes this a way to
    // read a file's size and attributes.
    HANDLE h = FindFirstFileW(winPath("b.SSD").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_TRUE(FindClose(h));
    h = FindFirstFileW(winPath("Dir").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_TRUE(FindClose(h));
}

// Missing folders and names, bad handles and arguments fail with the errors Windows gives.
TEST_F(Files, FailuresGiveTheirErrors)
{
    file("only", "x");
    struct Case {
        std::u16string pattern;
        DWORD error;
    };
    // The first pattern fails on its folder, the second on its name within an existing folder, and
    // the third ends in a backslash and so names no entry at all.
    for (const Case& c : {Case{winPath("missing\\*"), ERROR_PATH_NOT_FOUND}, Case{winPath("nothing*"), ERROR_FILE_NOT_FOUND},
                          Case{winPath(""), ERROR_FILE_NOT_FOUND}}) {
        SCOPED_TRACE(sim::utf16ToUtf8(c.pattern));
        WIN32_FIND_DATAW data{};
        EXPECT_EQ(FindFirstFileW(c.pattern.c_str(), &data), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    WIN32_FIND_DATAW data{};
    EXPECT_EQ(FindFirstFileW(nullptr, &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFirstFileW(winPath("*").c_str(), nullptr), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindNextFileW(INVALID_HANDLE_VALUE, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE h = FindFirstFileW(winPath("only").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindClose(h));  // closed once
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    EXPECT_EQ(GetFileAttributesW(winPath("only").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    // The root is passed with its forward slashes unchanged, so both kinds of separator are
    // accepted.
    EXPECT_EQ(GetFileAttributesW(sim::utf8ToUtf16(root).c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesW(winPath("gone").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Here the missing part is a folder on the way, so the error differs from that of the missing
    // last name just above.
    EXPECT_EQ(GetFileAttributesW(winPath("gone\\deeper").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
}

// _wfopen opens by the same paths, in fopen's modes.
TEST_F(Files, WideFopenTakesWindowsPaths)
{
    FILE* f = _wfopen(winPath("new.bin").c_str(), u"wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite("abc", 1, 3, f), 3u);
    std::fclose(f);
    f = _wfopen(winPath("new.bin").c_str(), u"rb");
    ASSERT_NE(f, nullptr);
    char got[4] = {};
    // Four bytes are asked for and three exist; the fourth stays zero from the initializer and
    // ends the string for the next check.
    EXPECT_EQ(std::fread(got, 1, sizeof got, f), 3u);
    EXPECT_STREQ(got, "abc");
    std::fclose(f);
    EXPECT_EQ(_wfopen(winPath("missing\\x").c_str(), u"rb"), nullptr);
    EXPECT_EQ(_wfopen(nullptr, u"rb"), nullptr);
}

}  // namespace
