// GUI tests on a real X server: an Xvfb display of a test's own (Debian's xvfb, installed by
// tools/deps.sh from the test's CMake) and what a person would see on it, the root window as xwd
// (x11-apps) writes it, read back into a picture.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

#include <chrono>

#include <sys/types.h>

namespace qtwin::testing {

class XvfbDisplay {
public:
    // Starts Xvfb on a free display (24-bit, width x height, no access control, no listening on
    // TCP); ok() tells whether it answers.
    explicit XvfbDisplay(int width = 1280, int height = 1024);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ok() const { return pid_ > 0 && !name_.isEmpty(); }
    // ":<n>", for DISPLAY.
    const QString& name() const { return name_; }
    // The root window as the X server shows it now (xwd -root); a null image, with the reason in
    // error, when it cannot be had.
    QImage grabRoot(QString* error = nullptr) const;
    // Grabs the root window until `picture` shows somewhere on it (a program draws on its own
    // time): where it shows, or (-1, -1) once `timeout` is over, with the last grab in `lastRoot`
    // and, when it could not be had, the reason in error.
    QPoint waitForPicture(const QImage& picture, std::chrono::milliseconds timeout, QImage* lastRoot = nullptr,
                          QString* error = nullptr) const;

private:
    pid_t pid_ = -1;
    QString name_;
};

// An XWD file (ZPixmap, 24 or 32 bits per pixel, TrueColor) as a picture; null for anything else,
// with the reason in error.
QImage readXwd(const QByteArray& bytes, QString* error = nullptr);

// The top-left corner of the first place where `screen` holds `picture` pixel for pixel (colours
// only, alpha ignored); (-1, -1) when it holds it nowhere.
QPoint findPicture(const QImage& screen, const QImage& picture);

}  // namespace qtwin::testing
