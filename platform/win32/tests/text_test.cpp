/*
 * These tests check text conversion between code pages and UTF-16, composing and case mapping, and
 * also the system language, the opening of web addresses and the shell folders. The fixture puts
 * the test thread into a process on a simulated machine, and the calls take their settings from
 * that machine: its code page, registry, failure switch and folders. Tests therefore change the
 * machine and call the API again to see the effect. Last-error codes are read straight after the
 * call that should have set them.
 */
#include <gtest/gtest.h>

#include <shellapi.h>
#include <shlobj.h>
#include <windows.h>
#include <winreg.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/text.h"

namespace {

struct Text : ::testing::Test {
    sim::Machine machine;
    sim::ProcessScope scope{machine.createProcess(u"text_test.exe")};

    // Converts in two calls: the first asks for the size, the second fills a string of exactly
    // that size and must return the same number. The length is passed explicitly, so no terminator
    // is counted. Empty input also gives "<fail>", since a zero length is an error.
    std::u16string toWide(UINT cp, const std::string& s, DWORD flags = 0)
    {
        const int n = MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), nullptr, 0);
        if (n == 0) return u"<fail>";
        std::u16string out(static_cast<std::size_t>(n), u'\0');
        EXPECT_EQ(MultiByteToWideChar(cp, flags, s.data(), static_cast<int>(s.size()), out.data(), n), n);
        return out;
    }
    // The same two steps in the other direction. No default character is given and none is
    // reported, so a character the code page lacks is replaced without notice.
    std::string toNarrow(UINT cp, const std::u16string& s)
    {
        const int n = WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
        if (n == 0) return "<fail>";
        std::string out(static_cast<std::size_t>(n), '\0');
        EXPECT_EQ(WideCharToMultiByte(cp, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr), n);
        return out;
    }
};

TEST_F(Text, CodePagesRoundTrip)
{
    // Each row is checked in both directions, so it may hold only text that survives both. The
    // UTF-8 row has 10 bytes and 5 UTF-16 units, the last character being a surrogate pair.
    // Literals are split where the next letter would otherwise be read as part of a hex escape.
    const struct {
        UINT cp;
        std::string narrow;
        std::u16string wide;
    } cases[] = {
        {CP_UTF8, "A\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", u"A\u00e9\u65e5\U0001F600"},
        {1252,
         "Gr\xfc\xdf"
         "e \x80\x9f",
         u"Gr\u00fc\u00dfe \u20ac\u0178"},
        {1252, "\x81\x8d", u"\u0081\u008d"},  // undefined bytes map to the C1 controls
        {932,
         "\x93\xfa\x96\x7b\x8c\xea"
         "A\xb1",
         u"\u65e5\u672c\u8a9eA\uff71"},  // 日本語 A and half-width ｱ
        {CP_ACP, "caf\xe9", u"caf\u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cp);
        EXPECT_EQ(toWide(c.cp, c.narrow), c.wide);
        EXPECT_EQ(toNarrow(c.cp, c.wide), c.narrow);
    }
}

TEST_F(Text, SystemCodePageIsTheMachines)
{
    EXPECT_EQ(GetACP(), 1252u);
    sim::Machine::Options options;
    options.systemCodePage = 932;
    sim::Machine japanese(options);
    // Hides the fixture's scope: from here on the test thread belongs to a process of the second
    // machine, so CP_ACP in toWide means 932.
    sim::ProcessScope scope(japanese.createProcess(u"jp.exe"));
    EXPECT_EQ(GetACP(), 932u);
    EXPECT_EQ(toWide(CP_ACP, "\x93\xfa"), u"\u65e5");
}

TEST_F(Text, SizesTerminatorsAndFailures)
{
    // -1: the terminator is converted and counted.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);
    // Exactly room for "abc" and its terminator. The failure cases below reuse it and pass a size
    // of 3 to make it too small.
    WCHAR w[4];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 4), 4);
    EXPECT_EQ(std::u16string(w), u"abc");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 0), 3);

    const struct {
        const char* what;
        int result;
        DWORD error;
        std::function<int()> call;
    } failures[] = {
        {"buffer too small", 0, ERROR_INSUFFICIENT_BUFFER, [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -1, w, 3); }},
        {"single-byte buffer too small", 0, ERROR_INSUFFICIENT_BUFFER, [&] { return MultiByteToWideChar(1252, 0, "abc", -1, w, 3); }},
        {"US-ASCII high byte, strict, into a buffer", 0, ERROR_NO_UNICODE_TRANSLATION,
         [&] { return MultiByteToWideChar(20127, MB_ERR_INVALID_CHARS, "a\x80", 2, w, 4); }},
        {"invalid UTF-8, strict", 0, ERROR_NO_UNICODE_TRANSLATION,
         [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", 2, nullptr, 0); }},
        {"null input", 0, ERROR_INVALID_PARAMETER, [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, nullptr, 0); }},
        {"zero length", 0, ERROR_INVALID_PARAMETER, [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, nullptr, 0); }},
        {"unknown code page", 0, ERROR_INVALID_PARAMETER, [&] { return MultiByteToWideChar(1253, 0, "a", 1, nullptr, 0); }},
        {"flags on UTF-8", 0, ERROR_INVALID_FLAGS, [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, nullptr, 0); }},
        {"default char with UTF-8", 0, ERROR_INVALID_PARAMETER,
         [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, "?", nullptr); }},
        {"narrow buffer too small", 0, ERROR_INSUFFICIENT_BUFFER,
         [&] {
             char n[2];
             // The character takes two bytes in UTF-8, and only one is offered.
             return WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", 1, n, 1, nullptr, nullptr);
         }},
        {"lone surrogate, strict", 0, ERROR_NO_UNICODE_TRANSLATION,
         [&] { return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xd800", 1, nullptr, 0, nullptr, nullptr); }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        // Clears the code of the previous row, which could otherwise make a call that sets no
        // error pass.
        SetLastError(0);
        EXPECT_EQ(f.call(), f.result);
        EXPECT_EQ(GetLastError(), f.error);
    }
    // A strict failure leaves the caller's buffer as it was; lenient US-ASCII makes a high byte "?".
    WCHAR kept[3] = {u'x', u'x', u'x'};
    // "ab" alone would convert and fit, but the third byte is not US-ASCII. Nothing may be written
    // before the whole input is known to be valid.
    EXPECT_EQ(MultiByteToWideChar(20127, MB_ERR_INVALID_CHARS, "ab\x80", 3, kept, 3), 0);
    EXPECT_EQ(std::u16string(kept, 3), u"xxx");
    EXPECT_EQ(toWide(20127,
                     "a\x80"
                     "b"),
              u"a?b");
    // Lenient UTF-8 decoding replaces the invalid byte.
    EXPECT_EQ(toWide(CP_UTF8,
                     "a\xff"
                     "b"),
              u"a\ufffdb");
}

TEST_F(Text, UnmappableCharactersUseTheDefaultCharacter)
{
    char out[8];
    BOOL used = FALSE;
    // U+65E5 has no place in 1252, so it becomes the standard "?" and used is set. The next call
    // supplies "#" and gets that instead.
    const int n = WideCharToMultiByte(1252, 0, u"a\u65e5b", 3, out, sizeof out, nullptr, &used);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string(out, 3), "a?b");
    EXPECT_TRUE(used);
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u65e5", 1, out, sizeof out, "#", &used), 1);
    EXPECT_EQ(out[0], '#');
    // used is still TRUE from the call before, so the call itself has to write FALSE when nothing
    // was replaced.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"ab", 2, out, sizeof out, nullptr, &used), 2);
    EXPECT_FALSE(used);
}

// The system language is the machine's setting; without it (or with a malformed one) English.
TEST_F(Text, FoldStringComposesLatinLettersAndMarks)
{
    struct Case {
        std::u16string in;
        std::u16string out;
    };
    const Case cases[] = {
        {u"e\u0301", u"\u00E9"},      // é from e and the acute accent
        {u"Ae\u0308x", u"A\u00EBx"},  // ë inside a text
        {u"\u00E9", u"\u00E9"},       // already composed
        {u"q\u0301", u"q\u0301"},     // no precomposed letter: kept
        {u"\u0301e", u"\u0301e"},     // a mark with nothing before it
        {u"C\u0327a\u030A", u"\u00C7\u00E5"},
    };
    for (const Case& c : cases) {
        // Cuts each UTF-16 unit down to a char, which is good enough for a label in a failure
        // message but is not a conversion.
        SCOPED_TRACE(std::string(c.in.begin(), c.in.end()));
        // The size call must already count the composed text: "e" with the acute accent goes in as
        // 2 units and is reported as 1.
        const int n = FoldStringW(MAP_PRECOMPOSED, c.in.data(), static_cast<int>(c.in.size()), nullptr, 0);
        ASSERT_EQ(n, static_cast<int>(c.out.size()));
        std::u16string out(static_cast<std::size_t>(n), u'\0');
        ASSERT_EQ(FoldStringW(MAP_PRECOMPOSED, c.in.data(), static_cast<int>(c.in.size()), out.data(), n), n);
        EXPECT_EQ(out, c.out);
    }
    // With the terminator; a buffer one short; other flags; bad arguments.
    EXPECT_EQ(FoldStringW(MAP_PRECOMPOSED, u"e\u0301", -1, nullptr, 0), 2);
    WCHAR one[1];
    // Two letters that do not compose need 2 units, one more than the buffer has.
    EXPECT_EQ(FoldStringW(MAP_PRECOMPOSED, u"ab", 2, one, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FoldStringW(MAP_FOLDDIGITS, u"ab", 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    EXPECT_EQ(FoldStringW(MAP_PRECOMPOSED, nullptr, 2, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Text, CharLowerAndUpperMapBothWidths)
{
    // The mapping is done in place. It covers Latin, Greek and Cyrillic letters and leaves the
    // digit alone.
    std::u16string wide = u"Abc\u00C9\u00FF\u0391\u0416\u0100z1";
    CharLowerW(wide.data());
    EXPECT_EQ(wide, u"abc\u00E9\u00FF\u03B1\u0436\u0101z1");
    // Does not simply undo the lowering: U+00FF was lower case from the start, and its capital is
    // U+0178, outside the Latin-1 range.
    CharUpperW(wide.data());
    EXPECT_EQ(wide, u"ABC\u00C9\u0178\u0391\u0416\u0100Z1");
    // One character in the pointer's low word.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(CharLowerW(reinterpret_cast<LPWSTR>(std::uintptr_t{0xC9}))), 0xE9u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(std::uintptr_t{u'q'}))), std::uintptr_t{u'Q'});

    // 8-bit through the system code page (1252: É is 0xC9, é 0xE9).
    char narrow[] = "Ab\xC9z";
    CharLowerA(narrow);
    EXPECT_STREQ(narrow, "ab\xE9z");
    CharUpperA(narrow);
    EXPECT_STREQ(narrow, "AB\xC9Z");
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(std::uintptr_t{0xE9}))), 0xC9u);

    // In 932 the full-width letters are two bytes each and change together.
    machine.setSystemCodePage(932);
    // Read as 1252, neither 0x82 nor 0x60 is a letter and the text would stay as it is. Only when
    // both bytes are taken as one character does 82 60 become 82 81.
    std::string sjis = "\x82\x60x";  // Ａ (U+FF21) then x
    CharLowerA(sjis.data());
    EXPECT_EQ(sjis, "\x82\x81x");  // ａ (U+FF41)
}

TEST_F(Text, SystemDefaultLanguageComesFromTheMachineSetting)
{
    // The setting has not been written yet, so this is the fallback, US English.
    EXPECT_EQ(GetSystemDefaultLangID(), 0x0409);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Only four hex digits that are not all zero are accepted. Three digits, five digits, a letter
    // outside the hex range and "0000" each give the fallback 0x0409.
    const struct {
        std::u16string text;
        LANGID expected;
    } cases[] = {{u"0411", 0x0411}, {u"0407", 0x0407}, {u"041", 0x0409}, {u"04110", 0x0409}, {u"04x1", 0x0409}, {u"0000", 0x0409}};
    for (const auto& c : cases) {
        ASSERT_EQ(RegSetValueExW(key, u"Default", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.text.c_str()),
                                 static_cast<DWORD>((c.text.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        EXPECT_EQ(GetSystemDefaultLangID(), c.expected) << std::string(c.text.begin(), c.text.end());
    }
    // The size is in bytes and includes the terminator: (4 + 1) * 2 = 10. The primary language is
    // the low 10 bits, so 0x0411 gives 0x11, Japanese.
    ASSERT_EQ(RegSetValueExW(key, u"Default", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"0411"), 10), ERROR_SUCCESS);
    EXPECT_EQ(PRIMARYLANGID(GetSystemDefaultLangID()), LANG_JAPANESE);
    RegCloseKey(key);
}

// A web address goes to the machine's shell, which records it; its failure switch makes it fail.
TEST_F(Text, ShellExecuteOfAnAddressIsRecordedByTheMachine)
{
    // ShellExecute reports success by a value above 32; smaller values are error codes.
    EXPECT_GT(reinterpret_cast<ULONG_PTR>(ShellExecuteW(nullptr, u"open", u"https://www.example.com/a", nullptr, nullptr, SW_SHOWNORMAL)),
              32u);
    EXPECT_GT(reinterpret_cast<ULONG_PTR>(ShellExecuteA(nullptr, "open", "http://www.example.com/b", nullptr, nullptr, SW_SHOWNORMAL)),
              32u);
    machine.setAddressOpenFails(true);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ShellExecuteW(nullptr, u"open", u"https://www.example.com/c", nullptr, nullptr, SW_SHOWNORMAL)),
              static_cast<ULONG_PTR>(SE_ERR_NOASSOC));
    machine.setAddressOpenFails(false);
    // The failure switch is off again, so it is the verb that is refused here: an address can be
    // opened but not printed.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(ShellExecuteW(nullptr, u"print", u"https://www.example.com/d", nullptr, nullptr, SW_SHOWNORMAL)),
              static_cast<ULONG_PTR>(SE_ERR_NOASSOC));
    // Only the two successful calls are listed, in the order they were made. The address given as
    // 8-bit text is recorded as UTF-16 like the other.
    EXPECT_EQ(machine.openedAddresses(), (std::vector<std::u16string>{u"https://www.example.com/a", u"http://www.example.com/b"}));
}

// The shell folders (the user's application data, the documents all users share): the one the
// machine was given, made when missing; without one (or when it cannot be made) the call fails and
// the caller takes its own fallback.
TEST_F(Text, ShellFoldersAreTheMachinesFolders)
{
    // Holds the folder's id and the machine's setter for it, so both folders go through the same
    // steps.
    struct Case {
        int csidl;
        void (sim::Machine::*set)(std::string);
    };
    for (const Case& c :
         {Case{CSIDL_APPDATA, &sim::Machine::setAppDataFolder}, Case{CSIDL_COMMON_DOCUMENTS, &sim::Machine::setCommonDocumentsFolder}}) {
        SCOPED_TRACE(c.csidl);
        WCHAR path[MAX_PATH] = {};
        // No folder has been given to the machine yet. The path buffer is valid, so the failure
        // comes from the missing setting.
        EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);
        char base[] = "/tmp/jm_shellfolder_XXXXXX";
        // mkdtemp writes the generated name into base itself, so base must be a writable array,
        // and it is used only after this succeeded.
        ASSERT_NE(mkdtemp(base), nullptr);
        const std::string folder = std::string(base) + "/user/folder";
        (machine.*c.set)(folder);
        // Neither "user" nor "folder" exists below the new directory, so both levels have to be
        // made.
        ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(path)), sim::utf8ToUtf16(folder));
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, nullptr), E_INVALIDARG);
        // A folder below a file cannot be made.
        const std::string file = std::string(base) + "/file";
        // Creates an empty file and closes it. A path that runs through it can never become a
        // directory.
        std::fclose(std::fopen(file.c_str(), "w"));
        (machine.*c.set)(file + "/folder");
        EXPECT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);
        (machine.*c.set)({});
        // The machine's folder was unset just before, so it does not keep a path that is now
        // deleted.
        std::filesystem::remove_all(base);
    }
    // Each folder is its own: the common documents are not the user's application data.
    machine.setAppDataFolder("/tmp");
    WCHAR path[MAX_PATH] = {};
    // The application data folder is set and usable at this point, so a success would mean that
    // one setting serves both ids.
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);
    machine.setAppDataFolder({});
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x0005, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);  // another folder
}

}  // namespace
