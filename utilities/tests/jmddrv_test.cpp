// The Control Panel applet through the Control Panel host: its item, the category it files itself
// under, and the control panel program it starts (or the warning box when it cannot).
#include <gtest/gtest.h>
#include <jmbase/buildpaths.h>

#include <cpl.h>
#include <windows.h>
#include <winreg.h>

#include <filesystem>
#include <string>

#include "jmshell/controlpanel.h"
#include "utility_fixture.h"

namespace {

namespace fs = std::filesystem;

// Registry paths here carry the \Registry\Machine prefix that the fixture's registry helpers take;
// category() cuts it off again for the Win32 calls. This key is the one expected to be filled at
// version 6.1.
constexpr const char16_t* kCategoryKey =
    u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Extended "
    u"Properties\\System.ControlPanel.Category";
// The key expected to be filled at version 5.1 instead; the value's name is the same under both.
constexpr const char16_t* kCategoryKeyXp =
    u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Control Panel\\Extended "
    u"Properties\\{305CA226-D286-468e-B848-2B2E8E697B74} 2";
// This is the name of the registry value, not its data. It is compared literally, with
// %SystemRoot% left unexpanded.
constexpr const char16_t* kCategoryValue = u"%SystemRoot%\\System32\\jmddrv.cpl";
// Caption, text and style joined by bars, as messageBoxes() reports a box; 0x30 is the warning
// icon with a lone OK button.
constexpr const char* kWarningBox = "Jemora Quellmark FW Driver|Control Panel could not be launched.|0x30";

class Applet : public utilities::testing::UtilityFixture {
public:
    Applet() : UtilityFixture(u"control.exe", 64) {}
    void SetUp() override
    {
        // The base fixture goes first, then the built applet is copied into the simulated
        // System32, where the host looks up a name given without a folder.
        UtilityFixture::SetUp();
        fs::create_directories(root + "/c/Windows/System32");
        fs::copy_file(JMDDRV_CPL, root + "/c/Windows/System32/jmddrv.cpl");
    }
    // One run of the host: the applet's items and, when open, item 0 opened.
    jmshell::AppletSession run(bool open)
    {
        jmshell::AppletSession session;
        // Index -1 opens no item. ERROR_SUCCESS says only that the host could run the applet;
        // whether the program started shows in the start counts and message boxes.
        EXPECT_EQ(jmshell::runApplet(u"jmddrv.cpl", open ? 0 : -1, session), DWORD(ERROR_SUCCESS));
        return session;
    }
    std::string program() const { return installFolder() + "/jmdcpl.exe"; }
    void setWindowsVersion(const std::u16string& version)
    {
        ASSERT_EQ(machine.registry().setString(u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"CurrentVersion",
                                               version),
                  DWORD(ERROR_SUCCESS));
    }
    // The category value's type and bytes; type REG_NONE and no bytes when it is missing.
    std::pair<DWORD, std::vector<BYTE>> category(const char16_t* key = kCategoryKey)
    {
        // A missing key and a missing value both come back as REG_NONE with no bytes, so callers
        // cannot tell the two apart.
        HKEY k = nullptr;
        // RegOpenKeyExW wants the path relative to HKEY_LOCAL_MACHINE, so the native prefix has to
        // go.
        std::u16string sub = std::u16string(key).substr(std::u16string(u"\\Registry\\Machine\\").size());
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {REG_NONE, {}};
        DWORD type = REG_NONE;
        // Room for 64 bytes: a longer value would fail the query and read as missing. The longest
        // one used here has 8.
        std::vector<BYTE> data(64);
        DWORD size = static_cast<DWORD>(data.size());
        const LONG e = RegQueryValueExW(k, kCategoryValue, nullptr, &type, data.data(), &size);
        RegCloseKey(k);
        if (e != ERROR_SUCCESS) return {REG_NONE, {}};
        // The query left the stored length in size; without the trim, comparisons would see the
        // buffer's trailing zeros.
        data.resize(size);
        return {type, data};
    }
    void setCategory(DWORD type, std::vector<BYTE> data, const char16_t* key = kCategoryKey)
    {
        ASSERT_EQ(setValue(key, kCategoryValue, type, data), LONG(ERROR_SUCCESS));
    }
};

// The number 4 as the registry stores a REG_DWORD, lowest byte first.
const std::vector<BYTE> kFour = {4, 0, 0, 0};

TEST_F(Applet, HostSeesOneItemWithItsResources)
{
    const auto session = run(false);
    EXPECT_EQ(session.initResult, 1);
    ASSERT_EQ(session.count, 1);
    ASSERT_EQ(session.items.size(), 1u);
    // Icon and info text may both be 102 because icons and strings are numbered separately in a
    // module's resources.
    EXPECT_EQ(session.items[0].idIcon, 102);
    EXPECT_EQ(session.items[0].idName, 101);
    EXPECT_EQ(session.items[0].idInfo, 102);
    EXPECT_EQ(session.items[0].lData, 0);
    EXPECT_EQ(session.inquireResults, std::vector<LONG>{0});
    EXPECT_FALSE(session.opened);
    EXPECT_TRUE(messageBoxes().empty());
}

// The category value at CPL_INQUIRE: written as REG_DWORD 4 unless it holds 4 already or is longer
// than 4 bytes; nothing when the key is missing or Windows is older than XP.
TEST_F(Applet, InquireFilesTheCategory)
{
    run(false);
    EXPECT_EQ(category().first, DWORD(REG_NONE)) << "no key: nothing made";
    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> before;
        DWORD typeAfter;
        std::vector<BYTE> after;
    };
    // Type and length both count. Four bytes holding 4 as REG_BINARY are still rewritten as
    // REG_DWORD, while the REG_QWORD 4 stays because it has 8 bytes.
    const Case cases[] = {
        {"missing", REG_NONE, {}, REG_DWORD, kFour},
        {"already 4", REG_DWORD, kFour, REG_DWORD, kFour},
        {"another number", REG_DWORD, {7, 0, 0, 0}, REG_DWORD, kFour},
        {"another type", REG_SZ, {'x', 0}, REG_DWORD, kFour},
        {"4 as a binary", REG_BINARY, kFour, REG_DWORD, kFour},
        {"longer than 4 bytes", REG_BINARY, {1, 2, 3, 4, 5, 6}, REG_BINARY, {1, 2, 3, 4, 5, 6}},
        {"a long number", REG_QWORD, {4, 0, 0, 0, 0, 0, 0, 0}, REG_QWORD, {4, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key must exist before the run, since the applet writes its value only into an
        // existing key.
        ASSERT_EQ(createKey(kCategoryKey), LONG(ERROR_SUCCESS));
        (void)deleteValue(kCategoryKey, kCategoryValue);  // missing for the first case
        if (c.type != REG_NONE) setCategory(c.type, c.before);
        run(false);
        const auto [type, data] = category();
        EXPECT_EQ(type, c.typeAfter);
        EXPECT_EQ(data, c.after);
    }
}

TEST_F(Applet, CategoryKeyFollowsTheWindowsVersion)
{
    // Both keys exist from the start, so only the version decides which is written. The versions
    // must rise: values stay between runs, and a 6.1 run before the 5.1 one would break the check
    // that kCategoryKey is still empty.
    ASSERT_EQ(createKey(kCategoryKey), LONG(ERROR_SUCCESS));
    ASSERT_EQ(createKey(kCategoryKeyXp), LONG(ERROR_SUCCESS));
    setWindowsVersion(u"5.0");
    run(false);
    EXPECT_EQ(category(kCategoryKey).first, DWORD(REG_NONE));
    EXPECT_EQ(category(kCategoryKeyXp).first, DWORD(REG_NONE));
    setWindowsVersion(u"5.1");
    run(false);
    EXPECT_EQ(category(kCategoryKey).first, DWORD(REG_NONE));
    EXPECT_EQ(category(kCategoryKeyXp).second, kFour);
    setWindowsVersion(u"6.1");
    run(false);
    EXPECT_EQ(category(kCategoryKey).second, kFour);
}

// Every open starts a new control panel; the applet keeps nothing between opens.
TEST_F(Applet, EveryOpenStartsANewControlPanel)
{
    writeProgram(installFolder(), "jmdcpl.exe");
    setInstallPath();
    EXPECT_EQ(run(true).openResult, 0);
    // The counts are totals for the test, so two further opens bring 1 to 3. The wait allows for
    // programs that start after the open has returned.
    EXPECT_EQ(waitForStarts(program(), 1), 1);
    run(true);
    run(true);
    EXPECT_EQ(waitForStarts(program(), 3), 3);
    EXPECT_TRUE(messageBoxes().empty());
}

// What the applet cannot start from shows the warning box; nothing is started.
TEST_F(Applet, UnusablePathShowsTheWarning)
{
    // The program really is in the install folder, so the cases that name this folder fail because
    // of the registry value and not for want of a file.
    writeProgram(installFolder(), "jmdcpl.exe");
    const std::u16string folder(kInstallFolder);
    struct Case {
        const char* what;
        bool key;
        DWORD type;
        std::u16string path;
    };
    // "Path" + "\jmdcpl.exe" one past MAX_PATH, and a value longer than the applet's buffer.
    const std::u16string tooLong = folder + std::u16string(MAX_PATH - folder.size() - 11 + 1 - 1, u'x');
    // REG_NONE stands for a key without the value. For the path case, tooLong has 260 - 11 = 249
    // characters; its added backslash makes 250, and the 11 of "\jmdcpl.exe" make 261, one more
    // than MAX_PATH.
    const Case cases[] = {
        {"no key", false, REG_SZ, folder},
        {"no value", true, REG_NONE, folder},
        {"not REG_SZ", true, REG_EXPAND_SZ, folder},
        {"a number", true, REG_DWORD, u"ab"},
        {"program path past MAX_PATH", true, REG_SZ, tooLong + u"\\"},
        {"value past the buffer", true, REG_SZ, folder + std::u16string(400, u'y')},
        {"a folder without the program", true, REG_SZ, u"C:\\Elsewhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)deleteTree(kMakerKey);  // each case from no key
        if (c.key) {
            ASSERT_EQ(createKey(kMakerKey), LONG(ERROR_SUCCESS));
        }
        if (c.key && c.type != REG_NONE) {
            ASSERT_EQ(setValue(kMakerKey, u"Path", c.type, bytesOf(c.path)), LONG(ERROR_SUCCESS));
        }
        // Boxes pile up over the cases, so each case checks that exactly one was added and looks
        // at the last.
        const std::size_t before = messageBoxes().size();
        run(true);
        const auto boxes = messageBoxes();
        ASSERT_EQ(boxes.size(), before + 1);
        EXPECT_EQ(boxes.back(), kWarningBox);
    }
    EXPECT_EQ(startsNow(program()), 0);
}

// The longest program path that fits (MAX_PATH characters) starts; the value may lack its
// terminator.
TEST_F(Applet, LongestFittingPathStarts)
{
    std::u16string folder(kInstallFolder);
    folder += u"\\";
    while (folder.size() + 11 < MAX_PATH) folder += u'z';
    // The folder is padded to 249 characters, which with the 11 of "\jmdcpl.exe" gives exactly
    // 260. One more character is the failing case of the test above.
    ASSERT_EQ(folder.size() + 11, std::size_t(MAX_PATH));
    writeProgram(onDrive(folder), "jmdcpl.exe");
    // The false leaves the terminating null out of the stored bytes, so the applet has to end the
    // string itself.
    ASSERT_EQ(setValue(kMakerKey, u"Path", REG_SZ, bytesOf(folder, false)), LONG(ERROR_SUCCESS));
    run(true);
    EXPECT_EQ(waitForStarts(onDrive(folder) + "/jmdcpl.exe", 1), 1);
    EXPECT_TRUE(messageBoxes().empty());
}

TEST(ControlPanelHost, RefusesWhatIsNoApplet)
{
    sim::Machine machine;
    auto process = machine.createProcess(u"control.exe", 64);
    // The host's calls run as this process, so the scope has to be in place before the first of
    // them.
    sim::ProcessScope scope(process);
    jmshell::AppletSession session;
    EXPECT_NE(jmshell::runApplet(u"C:\\missing.cpl", 0, session), DWORD(ERROR_SUCCESS));
    // A bare file name is looked up in System32, while a full path is kept as it is.
    EXPECT_EQ(jmshell::appletPath(u"jmddrv.cpl"), u"C:\\Windows\\System32\\jmddrv.cpl");
    EXPECT_EQ(jmshell::appletPath(u"D:\\x.cpl"), u"D:\\x.cpl");
}

}  // namespace
