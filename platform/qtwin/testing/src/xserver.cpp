/*
 * Runs a private Xvfb server for a test and finds pictures on its screen. The constructor starts
 * the server and learns its display number through a pipe; the destructor ends it. A wait for a
 * picture repeats three steps until the picture shows or time runs out: xwd dumps the root window,
 * the dump is decoded into an image, and the image is searched pixel by pixel.
 */
#include "qtwin/xserver.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qtwin::testing {

namespace {

std::uint32_t be32(const uchar* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The bits of a mask, shifted down to 0..255.
int channel(std::uint32_t pixel, std::uint32_t mask)
{
    // A zero mask has no set bit, and the loop below would never find one to stop at.
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const std::uint32_t bits = mask >> shift;
    const std::uint32_t v = (pixel & mask) >> shift;
    // Narrower masks are stretched to the full range: with a five-bit mask, bits is 31 and a value
    // of 16 becomes 16 * 255 / 31 = 131.
    return bits == 0xFF ? int(v) : int(v * 255 / bits);
}

}  // namespace

QImage readXwd(const QByteArray& bytes, QString* error)
{
    const auto fail = [&](const char* why) {
        if (error) *error = QString::fromLatin1(why);
        return QImage();
    };
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    const std::size_t n = std::size_t(bytes.size());
    if (n < 100) return fail("shorter than an XWD header");
    std::array<std::uint32_t, 25> h{};
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = be32(d + 4 * i);
    const std::uint32_t headerSize = h[0], version = h[1], format = h[2], width = h[4], height = h[5], byteOrder = h[7],
                        bitsPerPixel = h[11], bytesPerLine = h[12], visualClass = h[13], red = h[14], green = h[15], blue = h[16],
                        colours = h[19];
    if (version != 7 || format != 2) return fail("not a version-7 ZPixmap XWD file");
    if (visualClass != 4 && visualClass != 5) return fail("not a TrueColor or DirectColor picture");
    if (bitsPerPixel != 24 && bitsPerPixel != 32) return fail("not 24 or 32 bits per pixel");
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return fail("an impossible size");
    // The size limits above keep this product small (at most 16384 * 4 = 65536), and passing the
    // test means bytesPerLine is not zero, which the division below needs.
    if (bytesPerLine < width * (bitsPerPixel / 8)) return fail("lines shorter than the width");
    // Pixels follow the header and 12 bytes per colour entry: a 120-byte header and 256 colours
    // put them at 3192. The sum is made in 64 bits so that large header values cannot wrap.
    const std::uint64_t start = std::uint64_t(headerSize) + std::uint64_t(colours) * 12;
    // The order matters: start > n is ruled out before n - start, which would wrap as an unsigned
    // value. The quotient is the number of whole lines present.
    if (headerSize < 100 || start > n || (n - start) / bytesPerLine < height) return fail("cut short");
    QImage image(int(width), int(height), QImage::Format_RGB32);
    const std::uint32_t step = bitsPerPixel / 8;
    for (std::uint32_t y = 0; y < height; ++y) {
        const uchar* line = d + start + std::uint64_t(y) * bytesPerLine;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (std::uint32_t x = 0; x < width; ++x) {
            const uchar* p = line + std::size_t(x) * step;
            std::uint32_t pixel = 0;
            // Builds the pixel by the file's byte order, not the host's: bytes 56 34 12 00 with
            // byteOrder 0, or 00 12 34 56 with any other value, both give 0x123456.
            for (std::uint32_t b = 0; b < step; ++b) pixel |= std::uint32_t(p[b]) << (byteOrder == 0 ? 8 * b : 8 * (step - 1 - b));
            out[x] = qRgb(channel(pixel, red), channel(pixel, green), channel(pixel, blue));
        }
    }
    return image;
}

QPoint findPicture(const QImage& screen, const QImage& picture)
{
    // One common format lets the rows of both images be read as QRgb values below.
    const QImage s = screen.convertToFormat(QImage::Format_RGB32), p = picture.convertToFormat(QImage::Format_RGB32);
    const int w = p.width(), h = p.height();
    if (w == 0 || h == 0 || w > s.width() || h > s.height()) return {-1, -1};
    const auto rgb = [](QRgb c) { return c & 0xFFFFFF; };
    const auto* first = reinterpret_cast<const QRgb*>(p.constScanLine(0));
    for (int y = 0; y + h <= s.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(s.constScanLine(y));
        for (int x = 0; x + w <= s.width(); ++x) {
            // Comparing the top-left pixel first rules out most places cheaply; rows are scanned
            // from the top, so the topmost match wins, then the leftmost.
            if (rgb(line[x]) != rgb(first[0])) continue;
            bool same = true;
            for (int py = 0; same && py < h; ++py) {
                const auto* a = reinterpret_cast<const QRgb*>(s.constScanLine(y + py)) + x;
                const auto* b = reinterpret_cast<const QRgb*>(p.constScanLine(py));
                for (int px = 0; px < w; ++px)
                    if (rgb(a[px]) != rgb(b[px])) {
                        same = false;
                        break;
                    }
            }
            if (same) return {x, y};
        }
    }
    return {-1, -1};
}

XvfbDisplay::XvfbDisplay(int width, int height)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) return;
    // Xvfb writes the display number it took to the descriptor -displayfd names.
    int p[2];
    if (pipe(p) != 0) return;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    const std::string fd = std::to_string(p[1]);
    std::vector<std::string> args = {xvfb.toStdString(), "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-ac", "-noreset"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // A failed spawn may leave pid_ unspecified, and both ok() and the destructor go by pid_ > 0.
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // With this copy closed, Xvfb holds the write end, so if it exits early the read below meets
    // the end of the pipe instead of waiting out the 20 seconds.
    close(p[1]);
    std::string number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
        pollfd pf{p[0], POLLIN, 0};
        // Wakes at least every 200 ms to look at the deadline again.
        if (poll(&pf, 1, 200) <= 0) continue;
        char c;
        if (read(p[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number += c;
    }
    close(p[0]);
    if (!number.empty()) name_ = QStringLiteral(":") + QString::fromStdString(number);
}

XvfbDisplay::~XvfbDisplay()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Collects the ended process so that no zombie stays behind; this blocks until Xvfb has
        // exited.
        waitpid(pid_, nullptr, 0);
    }
}

QImage XvfbDisplay::grabRoot(QString* error) const
{
    const QString xwd = QStandardPaths::findExecutable(QStringLiteral("xwd"));
    if (xwd.isEmpty() || !ok()) {
        if (error) *error = QStringLiteral("no xwd or no display");
        return QImage();
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for xwd alone; the test's own DISPLAY is untouched.
    env.insert(QStringLiteral("DISPLAY"), name_);
    p.setProcessEnvironment(env);
    p.start(xwd, {QStringLiteral("-root"), QStringLiteral("-silent")});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        if (error) *error = QStringLiteral("xwd failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return QImage();
    }
    return readXwd(p.readAllStandardOutput(), error);
}

QPoint XvfbDisplay::waitForPicture(const QImage& picture, std::chrono::milliseconds timeout, QImage* lastRoot, QString* error) const
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const QImage root = grabRoot(error);
        if (lastRoot) *lastRoot = root;
        // A failed grab ends the wait at once and is not tried again.
        if (root.isNull()) return {-1, -1};
        if (const QPoint at = findPicture(root, picture); at.x() >= 0) return at;
        // Checked after the search, so even a zero timeout gets one full look at the screen.
        if (std::chrono::steady_clock::now() > end) return {-1, -1};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace qtwin::testing
