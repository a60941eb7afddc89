// The start of every GUI bench program (header-only, target qtwin_bench; namespace qtwin::testing):
// the QApplication on the offscreen platform with the Fusion style and the project's fonts, as the
// GUI tests' main makes it, so that a bench paints what the tests compare.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QStyleFactory>

#include "qtwin/fonts.h"

namespace qtwin::testing {

class BenchApplication {
public:
    BenchApplication(int& argc, char** argv) : offscreen_(prepare()), app_(argc, argv)
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        fonts_ = installFonts();
    }
    // False when the project's fonts are not installed: the figures would be of other faces.
    bool ready() const { return offscreen_ && fonts_; }
    QApplication& app() { return app_; }

private:
    static bool prepare()
    {
        (void)isolateFontconfig();  // a failure only lets the machine's faces in; installFonts() still decides
        return qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    bool offscreen_;
    QApplication app_;
    bool fonts_ = false;
};

}  // namespace qtwin::testing
