/*
 * INF files are written to a temporary folder mapped as C: and read back through the SetupAPI
 * calls. The valid files check how text becomes sections, lines and fields, walked with a context
 * that each find call moves on; the broken ones check the error code and line number. Most files
 * start with a shared four-line [Version] header, so expected line numbers count from there. Files
 * are written byte for byte, since zero characters and UTF-16 data are part of what is tested.
 */
#include <gtest/gtest.h>

#include <setupapi.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

#include "sim/machine.h"
#include "sim/process.h"
#include "sim/text.h"

namespace {

struct Inf : ::testing::Test {
    void SetUp() override
    {
        char base[] = "/tmp/jm_inf_XXXXXX";
        ASSERT_NE(mkdtemp(base), nullptr);
        root = base;
        machine.setDriveFolder(u'C', root, false);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    // Writes text as C:\t.inf and returns that path.
    std::u16string write(const std::string& text, const char* name = "t.inf")
    {
        // Binary mode keeps line ends, zeros and byte-order marks as given. Writing the same name
        // again replaces the earlier file, so a path stays valid but its content is that of the
        // last write.
        std::ofstream(root + "/" + name, std::ios::binary) << text;
        return u"C:\\" + sim::utf8ToUtf16(name);
    }
    // Asks for the size first, then fetches the text into a buffer of that size. The size counts
    // the terminator, which is cut off at the end: "Jemora Bus" reports 11 and returns 10
    // characters. Index 0 is the line's key, and values start at 1.
    std::u16string field(INFCONTEXT& c, DWORD index)
    {
        DWORD size = 0;
        EXPECT_TRUE(SetupGetStringFieldW(&c, index, nullptr, 0, &size));
        std::u16string s(size, u'\0');
        EXPECT_TRUE(SetupGetStringFieldW(&c, index, s.data(), size, nullptr));
        // The test for zero keeps size - 1 from wrapping round to a huge length when the size
        // query failed.
        s.resize(size ? size - 1 : 0);
        return s;
    }

    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"inf_test.exe")};
    std::string root;
};

constexpr const char* kHeader =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=MEDIA\r\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\r\n";

// Fields are split at commas outside quotes, the key before the first "=" outside quotes; quotes
// keep commas, spaces and ";" and "" is one quote; %name% comes from [Strings] (case-insensitive),
// %% is one "%", an unknown name stays; a "\" at a line's end continues it; comments and blank lines
// are no lines; a section named twice is one.
TEST_F(Inf, LinesFieldsStringsAndContinuations)
{
    const std::u16string path = write(std::string(kHeader) +
                                      "; a comment line\r\n"
                                      "[Models]\r\n"
                                      "%Desc% = Install, V1394\\JMDBUS ; the bus\r\n"
                                      "\"a = b\", \" spaced, text \", \"say \"\"hi\"\"\"\r\n"
                                      "key = first, \\\r\n"
                                      "      second\r\n"
                                      "\r\n"
                                      "%unknown%, 100%%, 0x1F, -7\r\n"
                                      "[strings]\r\n"
                                      "DESC = \"Jemora Bus\"\r\n"
                                      "[Models]\r\n"
                                      "last\r\n");
    UINT errorLine = 99;
    HINF h = SetupOpenInfFileW(path.c_str(), nullptr, INF_STYLE_WIN4, &errorLine);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << std::hex << GetLastError() << " line " << std::dec << errorLine;
    // The two [Models] parts hold four lines and one. The continued line counts once, and the
    // comment and the blank line not at all.
    EXPECT_EQ(SetupGetLineCountW(h, u"MODELS"), 5);
    INFCONTEXT c{};
    ASSERT_TRUE(SetupFindFirstLineW(h, u"models", nullptr, &c));
    // The key is replaced from [strings] even though that section comes later in the file, so
    // strings are looked up after the whole file has been read.
    EXPECT_EQ(field(c, 0), u"Jemora Bus");
    EXPECT_EQ(SetupGetFieldCount(&c), 2u);
    EXPECT_EQ(field(c, 1), u"Install");
    EXPECT_EQ(field(c, 2), u"V1394\\JMDBUS");
    ASSERT_TRUE(SetupFindNextLine(&c, &c));
    // The only "=" on this line is inside quotes, so the line has no key and its three values
    // start at field 1.
    EXPECT_EQ(field(c, 0), u"");
    EXPECT_EQ(SetupGetFieldCount(&c), 3u);
    EXPECT_EQ(field(c, 1), u"a = b");
    EXPECT_EQ(field(c, 2), u" spaced, text ");
    // Each doubled quote inside the quoted text becomes one quote, and the outer pair is removed.
    EXPECT_EQ(field(c, 3), u"say \"hi\"");
    ASSERT_TRUE(SetupFindNextLine(&c, &c));
    EXPECT_EQ(field(c, 0), u"key");
    EXPECT_EQ(field(c, 2), u"second");
    WCHAR text[64];
    // The text of a line is its values joined by bare commas, without the key, the spaces or the
    // break where the line was continued.
    ASSERT_TRUE(SetupGetLineTextW(nullptr, h, u"Models", u"KEY", text, 64, nullptr));
    EXPECT_EQ(std::u16string(text), u"first,second");
    ASSERT_TRUE(SetupFindNextLine(&c, &c));
    EXPECT_EQ(field(c, 1), u"%unknown%");
    EXPECT_EQ(field(c, 2), u"100%");
    INT v = 0;
    // Hexadecimal with 0x and negative decimal numbers are both read as integers; text such as
    // field 1 is refused.
    ASSERT_TRUE(SetupGetIntField(&c, 3, &v));
    EXPECT_EQ(v, 0x1F);
    ASSERT_TRUE(SetupGetIntField(&c, 4, &v));
    EXPECT_EQ(v, -7);
    EXPECT_FALSE(SetupGetIntField(&c, 1, &v));
    // The line has four values, so index 5 is past its end.
    EXPECT_FALSE(SetupGetStringFieldW(&c, 5, text, 64, nullptr));
    ASSERT_TRUE(SetupFindNextLine(&c, &c));
    EXPECT_EQ(field(c, 1), u"last");
    // The same context serves as input and output, which is how the walk moves on; after the last
    // line the call fails instead of starting over.
    EXPECT_FALSE(SetupFindNextLine(&c, &c));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LINE_NOT_FOUND));

    // Sizes: a small buffer fails with the size needed.
    ASSERT_TRUE(SetupFindFirstLineW(h, u"Models", nullptr, &c));
    DWORD need = 0;
    // Four characters cannot hold "Jemora Bus", so the call fails and reports 10 + 1 for the
    // terminator.
    EXPECT_FALSE(SetupGetStringFieldW(&c, 0, text, 4, &need));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(need, 11u);
    EXPECT_FALSE(SetupFindFirstLineW(h, u"Nowhere", nullptr, &c));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SECTION_NOT_FOUND));
    EXPECT_FALSE(SetupFindFirstLineW(h, u"Models", u"nokey", &c));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LINE_NOT_FOUND));
    // Line indexes start at 0 and run across both parts of the section: 2 is the "key" line, and 5
    // is one past the last.
    ASSERT_TRUE(SetupGetLineByIndexW(h, u"Models", 2, &c));
    EXPECT_EQ(field(c, 0), u"key");
    EXPECT_FALSE(SetupGetLineByIndexW(h, u"Models", 5, &c));
    SetupCloseInfFile(h);

    GUID cls{};
    WCHAR name[MAX_CLASS_NAME_LEN];
    DWORD size = 0;
    ASSERT_TRUE(SetupDiGetINFClassW(path.c_str(), &cls, name, MAX_CLASS_NAME_LEN, &size));
    EXPECT_EQ(std::u16string(name), u"MEDIA");
    // "MEDIA" has 5 characters and the terminator makes 6.
    EXPECT_EQ(size, 6u);
    // The first group of the GUID becomes Data1, and the final byte of the last group, 18 in
    // hexadecimal, becomes Data4[7].
    EXPECT_EQ(cls.Data1, 0x4d36e96cu);
    EXPECT_EQ(cls.Data4[7], 0x18);
}

// Broken files fail cleanly with the error and the line where it was found.
TEST_F(Inf, MalformedFilesFailWithTheirLine)
{
    struct Case {
        const char* name;
        std::string text;
        DWORD error;
        UINT line;
    };
    const std::vector<Case> cases = {
        {"section header without its bracket", std::string(kHeader) + "[Models\r\nx\r\n", ERROR_BAD_SECTION_NAME_LINE, 5},
        {"text after a section header", std::string(kHeader) + "[Models] x\r\n", ERROR_BAD_SECTION_NAME_LINE, 5},
        {"quote left open", std::string(kHeader) + "[Models]\r\n\"open, x\r\n", ERROR_GENERAL_SYNTAX, 6},
        {"line before any section", "x = 1\r\n" + std::string(kHeader), ERROR_EXPECTED_SECTION_NAME, 1},
        {"section name too long", std::string(kHeader) + "[" + std::string(256, 'a') + "]\r\n", ERROR_SECTION_NAME_TOO_LONG, 5},
        {"no signature", "[Version]\r\nClass=MEDIA\r\n", ERROR_WRONG_INF_STYLE, 0},
        {"binary noise", std::string("\0\xff\xfe[x\x01", 6), ERROR_EXPECTED_SECTION_NAME, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string path = write(c.text);
        UINT errorLine = 0;
        EXPECT_EQ(SetupOpenInfFileW(path.c_str(), nullptr, INF_STYLE_WIN4, &errorLine), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(errorLine, c.line);
        GUID cls{};
        // The class query must reject the same file, since it too depends on the file being
        // readable as an INF.
        EXPECT_FALSE(SetupDiGetINFClassW(path.c_str(), &cls, nullptr, 0, nullptr));
    }
    // No class, a class GUID that does not parse, no file, a class name too long.
    for (const std::string& text :
         {std::string("[Version]\r\nSignature=\"$Windows NT$\"\r\n"),
          std::string("[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=MEDIA\r\nClassGUID={nonsense}\r\n"),
          std::string("[Version]\r\nSignature=\"$Windows NT$\"\r\nClassGUID={4d36e96c-e325-11ce-bfc1-08002be10318}\r\nClass=") +
              std::string(40, 'x') + "\r\n"}) {
        const std::u16string path = write(text);
        GUID cls{};
        WCHAR name[MAX_CLASS_NAME_LEN];
        EXPECT_FALSE(SetupDiGetINFClassW(path.c_str(), &cls, name, MAX_CLASS_NAME_LEN, nullptr)) << text;
    }
    GUID cls{};
    EXPECT_FALSE(SetupDiGetINFClassW(u"C:\\missing.inf", &cls, nullptr, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(SetupOpenInfFileW(u"C:\\missing.inf", nullptr, INF_STYLE_WIN4, nullptr), INVALID_HANDLE_VALUE);
    // The header's class is MEDIA, so asking for Net fails although the file itself is well
    // formed.
    EXPECT_EQ(SetupOpenInfFileW(write(kHeader).c_str(), u"Net", INF_STYLE_WIN4, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_MISMATCH));
}

// A [Version] line whose key or text holds a zero character is left out of the information block
// (its texts are separated by zeros), so a query walks only whole pairs and ends inside it.
TEST_F(Inf, VersionLinesWithZeroCharacters)
{
    // The length of 50 must match the literal exactly (13 + 13 + 24), because without it the
    // string would stop at the first zero. Change the text and this number has to change too.
    const std::string text = std::string(kHeader) + std::string("Odd\0Key = 1\r\nOther = a\0b\r\nDriverVer = 12/01/2026\r\n", 50);
    const std::u16string path = write(text);
    DWORD size = 0;
    // The first call only reports how many bytes the block needs; the second fills a buffer of
    // that size.
    ASSERT_TRUE(SetupGetInfInformationW(path.c_str(), INFINFO_INF_NAME_IS_ABSOLUTE, nullptr, 0, &size));
    std::vector<std::uint8_t> block(size);
    auto* info = reinterpret_cast<PSP_INF_INFORMATION>(block.data());
    ASSERT_TRUE(SetupGetInfInformationW(path.c_str(), INFINFO_INF_NAME_IS_ABSOLUTE, info, size, nullptr));
    WCHAR value[64];
    // A key that is not there makes the query go through the whole block, so this checks that the
    // walk stops at its end.
    EXPECT_FALSE(SetupQueryInfVersionInformationW(info, 0, u"Missing", value, 64, nullptr));
    EXPECT_FALSE(SetupQueryInfVersionInformationW(info, 0, u"Other", value, 64, nullptr));
    // A line after the two left out is still found, so dropping them does not cut the block short.
    ASSERT_TRUE(SetupQueryInfVersionInformationW(info, 0, u"DriverVer", value, 64, nullptr));
    EXPECT_EQ(std::u16string(value), u"12/01/2026");
    GUID cls{};
    EXPECT_TRUE(SetupDiGetINFClassW(path.c_str(), &cls, value, 64, nullptr));
}

// A UTF-16 file with its byte-order mark reads as the same text.
TEST_F(Inf, Utf16File)
{
    // The two escaped bytes are the UTF-8 form of U+00FC, which becomes a single UTF-16 unit in
    // the conversion below.
    const std::string text = std::string(kHeader) + "[Strings]\r\nName = \"M\xc3\xbcller\"\r\n";
    const std::u16string wide = sim::utf8ToUtf16(text);
    // The mark FF FE says little-endian, so the loop must write the low byte first: U+00FC becomes
    // FC 00. Bytes are appended one at a time because the zero high bytes would end a C string.
    std::string bytes = "\xff\xfe";
    for (char16_t c : wide) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    // The class filter matches the header's MEDIA in any case, so the open succeeds only if the
    // header was decoded correctly as well.
    HINF h = SetupOpenInfFileW(write(bytes).c_str(), u"media", INF_STYLE_WIN4, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    INFCONTEXT c{};
    ASSERT_TRUE(SetupFindFirstLineW(h, u"Strings", u"name", &c));
    EXPECT_EQ(field(c, 1), u"M\u00fcller");
    SetupCloseInfFile(h);
}

}  // namespace
