// The package list: a whole list read into its entries with the targets expanded, and a bad list
// refused whole with its line and reason.
#include <gtest/gtest.h>

#include <string>

#include "simsetup/packagelist.h"

namespace {

using simsetup::PackageList;
using simsetup::parsePackageList;

// A list that parses, and the reference for the entry forms. The version comes first, after a
// comment line and a blank line that yield no entry, and fields are parted by " | " with a space
// on both sides. The jmdlaunchapp.exe line ends in "\r\n" on purpose: a carriage return before the
// line end must not become part of the target. The server, launch, run and menu entries name
// targets installed by "file" lines above them, and the driver lies below the installed folder
// Drivers, so removing a file or folder line can make a later entry fail.
constexpr const char* kGood =
    "# written by the build\n"
    "version 1.6.3\n"
    "\n"
    "file jmdcm.exe | {app}\\jmdcm.exe\n"
    "file jmdasync.dll | {app}\\jmdasync.dll\n"
    "file jmdlaunchapp.exe | {app}\\jmdlaunchapp.exe\r\n"
    "file jmddrv.cpl | {sys}\\jmddrv.cpl\n"
    "file vst3\\Auron.vst3 | {vst3}\\Auron.vst3\n"
    "folder Drivers | {app}\\Drivers\n"
    "server {app}\\jmdasync.dll\n"
    "driver {app}\\Drivers\\jmdbus.inf\n"
    "launch {app}\\jmdlaunchapp.exe\n"
    "run Jemora DOVodizu | {app}\\jmdlaunchapp.exe\n"
    "menu Control Panel | Control Panel | {app}\\jmdcm.exe\n"
    "close JMDCM_CLASSNAME | JMDCM\n";

TEST(PackageList, ReadsEveryEntryWithItsTargetExpanded)
{
    PackageList list;
    std::string error;
    // ASSERT stops the test here, since comparing the fields of a refused list would only add
    // noise to the parser's message.
    ASSERT_TRUE(parsePackageList(kGood, list, error)) << error;
    EXPECT_TRUE(error.empty());
    // What {app} must expand to, written out rather than asked of the parser. The refusals for
    // uninstalled files further down spell out the same folder, so a change of install folder has
    // to be made in both places.
    const std::u16string app = u"C:\\Program Files (x86)\\Jemora\\DOVodizu";
    EXPECT_EQ(list.version, u"1.6.3");
    // Vector equality checks count and order too, so files must stay in list order. Sources stay
    // relative to the medium; only targets expand, {sys} to System32 and {vst3} to the common VST3
    // folder.
    EXPECT_EQ(list.files,
              (std::vector<simsetup::PackageCopy>{{u"jmdcm.exe", app + u"\\jmdcm.exe"},
                                                  {u"jmdasync.dll", app + u"\\jmdasync.dll"},
                                                  {u"jmdlaunchapp.exe", app + u"\\jmdlaunchapp.exe"},
                                                  {u"jmddrv.cpl", u"C:\\Windows\\System32\\jmddrv.cpl"},
                                                  {u"vst3\\Auron.vst3", u"C:\\Program Files\\Common Files\\VST3\\Auron.vst3"}}));
    EXPECT_EQ(list.folders, (std::vector<simsetup::PackageCopy>{{u"Drivers", app + u"\\Drivers"}}));
    EXPECT_EQ(list.servers, std::vector<std::u16string>{app + u"\\jmdasync.dll"});
    EXPECT_EQ(list.drivers, std::vector<std::u16string>{app + u"\\Drivers\\jmdbus.inf"});
    EXPECT_EQ(list.launches, std::vector<std::u16string>{app + u"\\jmdlaunchapp.exe"});
    EXPECT_EQ(list.runs, (std::vector<simsetup::PackageRun>{{u"Jemora DOVodizu", app + u"\\jmdlaunchapp.exe"}}));
    EXPECT_EQ(list.menus, (std::vector<simsetup::PackageMenu>{{u"Control Panel", u"Control Panel", app + u"\\jmdcm.exe"}}));
    // Both fields are plain text here: no folder is expanded and nothing has to be installed for
    // them.
    EXPECT_EQ(list.windows, (std::vector<simsetup::PackageWindow>{{u"JMDCM_CLASSNAME", u"JMDCM"}}));
}

// Each case is the good list with one line added or replaced; the refusal names that line and why,
// and leaves the output empty.
TEST(PackageList, RefusesABadListWholeWithTheLineAndReason)
{
    // Parentheses give 250 letters; braces would select the initializer-list constructor. With the
    // 38 characters of the {app} folder and a backslash the target reaches 38 + 1 + 250 = 289,
    // beyond the 260 of MAX_PATH.
    const std::string longName(250, 'a');
    // The messages are compared exactly, so their wording is part of the contract. Lines count
    // from 1 with the version line included, while a missing version has no line to name. The
    // quoted text depends on the check: a bad start quotes the target as written, a bad name
    // quotes only the part below the folder ("..\a" for "{sys}\..\a"), and an uninstalled file is
    // quoted fully expanded. Folder marks are case-sensitive ({APP} is refused), yet {app}\a and
    // {app}\A count as one target, even between a file and a folder.
    const struct {
        const char* what;
        std::string text;
        std::string error;
    } cases[] = {
        {"unknown entry", "version 1\nfiles a | {app}\\a\n", "line 2: unknown entry \"files\""},
        {"no fields", "version 1\nserver\n", "line 2: \"server\" without its fields"},
        {"too few fields", "version 1\nfile a\n", "line 2: \"file\" takes 2 field(s), not 1"},
        {"too many fields", "version 1\nmenu a | b | {app}\\a | d\n", "line 2: \"menu\" takes 3 field(s), not 4"},
        {"tab separator", "version 1\nfile a\t| {app}\\a\n", "line 2: a character that is not printable ASCII"},
        {"not ASCII", "version 1\nfile \xc3\xa9 | {app}\\a\n", "line 2: a character that is not printable ASCII"},
        {"empty field", "version 1\nclose  | JMDCM\n", "line 2: an empty field, or one with spaces at its ends or a \"|\""},
        {"bar without spaces", "version 1\nclose A|B | C\n", "line 2: an empty field, or one with spaces at its ends or a \"|\""},
        {"no line end", "version 1\nfile a | {app}\\a", "line 2: the last line has no line end"},
        {"no version", "file a | {app}\\a\n", "the list has no version"},
        {"second version", "version 1\nversion 2\n", "line 2: a second version"},
        {"bad version", "version 1.x\n", "line 1: the version \"1.x\" is not numbers and dots"},
        {"empty version part", "version 1..2\n", "line 1: the version \"1..2\" is not numbers and dots"},
        {"absolute source", "version 1\nfile C:\\a | {app}\\a\n", "line 2: the source has a character that no file name has in \"C:\\a\""},
        {"source leaves the medium", "version 1\nfile ..\\a | {app}\\a\n", "line 2: the source has \"..\" in \"..\\a\""},
        {"source from the top", "version 1\nfile \\a | {app}\\a\n", "line 2: the source has an empty name in \"\\a\""},
        {"slash in source", "version 1\nfile bin/a | {app}\\a\n", "line 2: the source has a character that no file name has in \"bin/a\""},
        {"unknown folder", "version 1\nfile a | {win}\\a\n", "line 2: the target \"{win}\\a\" starts with none of {app}, {sys}, {vst3}"},
        {"drive target", "version 1\nfile a | C:\\a\n", "line 2: the target \"C:\\a\" starts with none of {app}, {sys}, {vst3}"},
        {"folder itself", "version 1\nfile a | {app}\n", "line 2: the target \"{app}\" names no file below {app}"},
        {"target leaves its folder", "version 1\nfile a | {sys}\\..\\a\n", "line 2: the target has \"..\" in \"..\\a\""},
        {"dot name", "version 1\nfile a | {app}\\.\\a\n", "line 2: the target has \".\" in \".\\a\""},
        {"too long", "version 1\nfile a | {app}\\" + longName + "\n",
         "line 2: the target \"{app}\\" + longName + "\" is longer than a path may be"},
        {"folder in another case", "version 1\nfile a | {app}\\a\nfile b | {APP}\\A\n",
         "line 3: the target \"{APP}\\A\" starts with none of {app}, {sys}, {vst3}"},
        {"twice", "version 1\nfile a | {app}\\a\nfolder b | {app}\\A\n", "line 3: the target \"{app}\\A\" is installed twice"},
        {"server not installed", "version 1\nserver {app}\\jmdhal.dll\n",
         "line 2: \"C:\\Program Files (x86)\\Jemora\\DOVodizu\\jmdhal.dll\" is no file the list installs"},
        {"menu not installed", "version 1\nfile a | {app}\\a\nmenu E | Editor | {app}\\b\n",
         "line 3: \"C:\\Program Files (x86)\\Jemora\\DOVodizu\\b\" is no file the list installs"},
        {"server only in a folder", "version 1\nfolder d | {app}\\d\nserver {app}\\d\\x.dll\n",
         "line 3: \"C:\\Program Files (x86)\\Jemora\\DOVodizu\\d\\x.dll\" is no file the list installs"},
    };
    for (const auto& c : cases) {
        PackageList list;
        list.version = u"stale";
        std::string error;
        // EXPECT lets the remaining cases run after a failure, and the label tells which one
        // failed.
        EXPECT_FALSE(parsePackageList(c.text, list, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_TRUE(list.version.empty() && list.files.empty()) << c.what << ": nothing kept";
    }
    PackageList list;
    std::string error;
    // The counterpart of "server only in a folder": a driver may lie below an installed folder
    // without a file line of its own, whereas a server there is refused.
    EXPECT_TRUE(parsePackageList("version 2\nfolder d | {app}\\d\ndriver {app}\\d\\x.inf\n", list, error)) << error;
}

}  // namespace
