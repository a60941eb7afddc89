// The Qt programs on a real X server (Xvfb): a drop-down list and a dialog over a program's window
// show on the root window, as a person sees the screen, with the pixels saveWindowPictures writes
// for them (the pictures simctl screenshot writes). And the XWD reader the root window's pictures
// are read with.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <jmbase/buildpaths.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qtwin/xserver.h"

namespace {

using namespace std::chrono_literals;
using qtwin::testing::XvfbDisplay;

// The program runs as a child process and writes its own pictures; this test then looks for the
// same pixels on the server's root window.
TEST(XServer, ADropDownListAndADialogOverAWindowShowOnTheRootWindow)
{
    XvfbDisplay display(640, 480);
    if (!display.ok()) GTEST_SKIP() << "no Xvfb to start (tools/deps.sh installs xvfb and x11-apps)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name());
    // Set explicitly, because an inherited platform such as offscreen would keep the program's
    // windows off the X server.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    // Only standard error is forwarded, so standard output still arrives here and holds the
    // program's answer.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QString::fromUtf8(QTWIN_XWINDOW_EXE), {dir.path()});
    ASSERT_TRUE(program.waitForStarted(20000));
    QByteArray said;
    while (!said.contains('\n') && program.waitForReadyRead(60000)) said += program.readAllStandardOutput();
    // The program says "written" only if exactly three pictures were saved, and "not written"
    // otherwise. The loop above also ends on a timeout or the program's end, which leaves the text
    // empty and fails here.
    ASSERT_EQ(said.trimmed(), "written");
    const QImage window(dir.filePath(QStringLiteral("Main.png")));
    const QImage dialog(dir.filePath(QStringLiteral("Dialog.png")));
    const QImage list(dir.filePath(QStringLiteral("QComboBoxPrivateContainer.png")));
    ASSERT_FALSE(window.isNull() || dialog.isNull() || list.isNull());
    QImage root;
    QString error;
    const QPoint listAt = display.waitForPicture(list, 20s, &root, &error);
    // Only "found" is asked, since the list's place depends on the style; a picture that isn't
    // found gives -1. The message is built only on failure, and its comma expression saves the
    // screen before the path is printed.
    EXPECT_GE(listAt.x(), 0) << "the list is not on the screen " << error.toStdString() << "; the screen: "
                             << (root.save(dir.filePath(QStringLiteral("root.png"))),
                                 dir.filePath(QStringLiteral("root.png")).toStdString());
    const QPoint dialogAt = display.waitForPicture(dialog, 5s, &root, &error);
    // This is the position the program gives its dialog with setGeometry.
    EXPECT_EQ(dialogAt, QPoint(180, 120)) << error.toStdString();
    // Keeps the folder after a failure, so that the root.png named in the message can still be
    // opened.
    if (HasFailure()) dir.setAutoRemove(false);
    // The program would run on until its own 60 s timer. It is ended and waited for here, while
    // the display, declared first and so destroyed last, still exists.
    program.kill();
    program.waitForFinished(20000);
}

// An XWD header (25 big-endian words) for a TrueColor ZPixmap of w x h, then the pixels.
QByteArray xwd(std::uint32_t w, std::uint32_t h, std::uint32_t bitsPerPixel, std::uint32_t byteOrder,
               const std::vector<std::uint8_t>& pixels, std::uint32_t version = 7, std::uint32_t visualClass = 4)
{
    // The first word is the header's size: 25 words of 4 bytes make 100, so no window name
    // follows. The colour count is 0 as well, so the pixels come directly after the header. Rows
    // have no padding: 2 pixels of 32 bits give 8 bytes a line.
    const std::uint32_t words[25] = {
        100,      version, 2,    24, w,   h, 0, byteOrder, 32, byteOrder, 32, bitsPerPixel, w * bitsPerPixel / 8, visualClass,
        0xFF0000, 0xFF00,  0xFF, 8,  256, 0, w, h,         0,  0,         0};
    QByteArray out;
    // The header is written most significant byte first whatever byteOrder says; that word governs
    // the pixels only. So 100 becomes 00 00 00 64 in hex.
    for (const std::uint32_t v : words)
        for (int shift = 24; shift >= 0; shift -= 8) out.append(char(v >> shift));
    for (const std::uint8_t b : pixels) out.append(char(b));
    return out;
}

TEST(XServer, XwdPicturesAreReadInEitherByteOrderAndBrokenOnesRefused)
{
    // Two pixels, red then blue: 32 bits in LSB-first order, 24 bits MSB-first.
    QImage a = qtwin::testing::readXwd(xwd(2, 1, 32, 0, {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00}));
    ASSERT_EQ(a.size(), QSize(2, 1));
    // Read least significant byte first, 00 00 FF 00 is 0x00FF0000, which lies under the red mask.
    // A reader that ignored the byte order would not see red.
    EXPECT_EQ(a.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(a.pixel(1, 0), qRgb(0, 0, 255));
    // At 24 bits a pixel has no fill byte, so the second one starts at byte 3.
    QImage b = qtwin::testing::readXwd(xwd(2, 1, 24, 1, {0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF}));
    ASSERT_EQ(b.size(), QSize(2, 1));
    EXPECT_EQ(b.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(b.pixel(1, 0), qRgb(0, 0, 255));
    // After the short one, each entry breaks a single rule and is otherwise well formed, so the
    // message shows which check refused it. The last needs 2 rows of 8 bytes, 16 in all, but has
    // 12.
    const struct {
        QByteArray bytes;
        const char* why;
    } broken[] = {
        {QByteArray(40, 0), "shorter than an XWD header"},
        {xwd(2, 1, 32, 0, std::vector<std::uint8_t>(8), 6), "not a version-7 ZPixmap XWD file"},
        {xwd(2, 1, 32, 0, std::vector<std::uint8_t>(8), 7, 3), "not a TrueColor or DirectColor picture"},
        {xwd(2, 1, 16, 0, std::vector<std::uint8_t>(4)), "not 24 or 32 bits per pixel"},
        {xwd(2, 2, 32, 0, std::vector<std::uint8_t>(12)), "cut short"},
    };
    for (const auto& c : broken) {
        QString error;
        EXPECT_TRUE(qtwin::testing::readXwd(c.bytes, &error).isNull()) << c.why;
        EXPECT_EQ(error.toStdString(), c.why);
    }
}

TEST(XServer, APictureIsFoundWhereTheScreenHoldsIt)
{
    QImage screen(40, 30, QImage::Format_RGB32);
    screen.fill(Qt::black);
    QImage picture(5, 4, QImage::Format_ARGB32);
    picture.fill(qRgba(10, 200, 30, 128));  // alpha is not compared
    // One pixel unlike the rest, in the last row, so a match has to compare beyond the first row.
    picture.setPixel(2, 3, qRgb(1, 2, 3));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) screen.setPixel(17 + x, 9 + y, picture.pixel(x, y) | 0xFF000000);
    EXPECT_EQ(qtwin::testing::findPicture(screen, picture), QPoint(17, 9));
    // This is the picture's pixel (2, 3) moved by (17, 9). Blue goes from 3 to 4, the smallest
    // possible change, and there is no tolerance here, unlike in imagesMatch.
    screen.setPixel(19, 12, qRgb(1, 2, 4));
    EXPECT_EQ(qtwin::testing::findPicture(screen, picture), QPoint(-1, -1)) << "one pixel differs";
    EXPECT_EQ(qtwin::testing::findPicture(picture, screen), QPoint(-1, -1)) << "larger than the screen";
}

}  // namespace
