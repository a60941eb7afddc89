// The picture simctl screenshot asks a GDI window for: DefWindowProc answers it with the window's
// surface and its shown children composed, written where the registry names the folder, in
// process and from a client program of a daemon on a private socket.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <gdiplus.h>
#include <winreg.h>

#include <filesystem>
#include <string>
#include <vector>

#include "simhost/testing/daemon.h"
#include "jmgdiplus/testing.h"
#include "picture_window.h"
#include "sim/windows.h"

namespace {

// Names the picture folder in the registry (empty: none), as the daemon does for simctl.
void nameFolder(const std::u16string& folder)
{
    if (folder.empty()) {
        (void)RegDeleteKeyW(HKEY_CURRENT_USER, sim::kPictureFolderKey);  // absent already is as good
        return;
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, sim::kPictureFolderKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, sim::kPictureFolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

struct GdiPlus : ::testing::Test {
    ULONG_PTR token = 0;
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token); }
};

using ScreenshotInProcess = GdiPlus;

TEST_F(ScreenshotInProcess, DefWindowProcWritesTheComposedPictureWhereTheFolderIsNamed)
{
    HWND w = jmgdiplus::tests::openPictureWindow(u"GDI picture/1", 40, 30, true);
    ASSERT_NE(w, nullptr);
    const QImage expected = jmgdiplus::testing::composeWindow(w);
    ASSERT_EQ(expected.size(), QSize(160, 100));
    EXPECT_EQ(expected.pixel(100, 10), 0xFF0078D7u) << "the shown child, in the highlight colour";
    EXPECT_EQ(expected.pixel(10, 62), 0xFF282C34u) << "the hidden child is not composed";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    const struct Case {
        const char* what;
        QString folder;
        LRESULT answer;
    } cases[] = {
        {"no folder named", QString(), 0},
        {"a folder that cannot be made (below a file)", file + QStringLiteral("/pictures"), 0},
        {"a folder made on the way", dir.filePath(QStringLiteral("made/pictures")), 1},
    };
    for (const Case& c : cases) {
        nameFolder(c.folder.toStdU16String());
        EXPECT_EQ(SendMessageW(w, sim::kWmWritePictures, 0, 0), c.answer) << c.what;
    }
    // The title's '/' cannot stand in a file name.
    const QImage written(dir.filePath(QStringLiteral("made/pictures/GDI picture_1.png")));
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("made/pictures"))).entryList(QDir::Files).size(), 1)
        << "the children have no pictures of their own";
    nameFolder(u"");
    DestroyWindow(w);
}

using ScreenshotOnSimhost = GdiPlus;

// A client program opens and paints the test window on the daemon's machine; simctl screenshot has
// its process write the picture, the same as this process composes from the same painting.
TEST_F(ScreenshotOnSimhost, SimctlWritesTheGdiWindowOfAClientProcess)
{
    simhost::testing::Daemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.logText();
    simhost::testing::Child client = simhost::testing::Child::spawn(PICTURE_CLIENT_EXE, {}, daemon.clientEnvironment(), daemon.log);
    ASSERT_EQ(client.readLine().rfind("window ", 0), 0u) << daemon.logText();

    const std::string dir = daemon.dir.path + "/pictures";
    const std::string report = daemon.simctl({"screenshot", "jmgdiplus_pictureclient", dir});
    EXPECT_NE(report.find("1 of 1 windows wrote their pictures"), std::string::npos) << report << daemon.logText();
    const QImage written(QString::fromStdString(dir + "/GDI picture.png"));
    ASSERT_FALSE(written.isNull()) << report;

    HWND w = jmgdiplus::tests::openPictureWindow(u"GDI picture", 40, 30, true);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(written.convertToFormat(QImage::Format_ARGB32_Premultiplied), jmgdiplus::testing::composeWindow(w));
    DestroyWindow(w);

    EXPECT_EQ(daemon.simctl({"screenshot", "nosuchprogram", dir}), "");
    EXPECT_NE(daemon.logText().find("no window of nosuchprogram"), std::string::npos) << "its error, on its standard error";
    EXPECT_EQ(daemon.stop(), 0) << daemon.logText();
    EXPECT_EQ(client.wait(), 0) << "the end of the session ends the client\n" << daemon.logText();
}

}  // namespace
