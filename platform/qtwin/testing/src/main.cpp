// The main of every GUI test: GoogleTest over a QApplication on the offscreen platform, with the
// Fusion style, the project's fonts, a process of its own on a machine with a manual clock, and
// the GUI time on that clock.
#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdlib>

#include "qtwin/fonts.h"
#include "qtwin/guitime.h"
#include "qtwin/testing.h"
#include "sim/machine.h"
#include "sim/process.h"

namespace qtwin::testing {
void setTestMachine(sim::Machine* machine);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!qtwin::isolateFontconfig()) std::fprintf(stderr, "qtwin: cannot write the private fontconfig file\n");

    sim::Machine::Options options;
    options.manualClock = true;
    sim::Machine machine(options);
    sim::ProcessScope scope(machine.createProcess(u"qtwin_test.exe"));
    qtwin::testing::setTestMachine(&machine);
    qtwin::GuiTime::useClock(&machine.clock());

    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        if (!qtwin::installFonts()) return 2;
        rc = RUN_ALL_TESTS();
    }
    qtwin::GuiTime::useClock(nullptr);
    qtwin::testing::setTestMachine(nullptr);
    return rc;
}
