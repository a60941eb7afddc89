/*
 * Sets up the offscreen Qt application on a simulated machine's clock and takes both down again in
 * reverse order.
 */
#include "fxstrip/testing/panel_program.h"

#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>

#include "qtwin/fonts.h"
#include "qtwin/guitime.h"

namespace fxstrip::testing {

PanelProgram::PanelProgram(int& argc, char** argv, const char16_t* processName)
{
    // Qt reads this when the application is constructed, so it comes first; the 0 keeps a platform
    // the caller has already chosen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!qtwin::isolateFontconfig()) std::fprintf(stderr, "cannot write the private fontconfig file\n");
    sim::Machine::Options options;
    options.manualClock = true;
    machine_ = std::make_unique<sim::Machine>(options);
    scope_ = std::make_unique<sim::ProcessScope>(machine_->createProcess(processName));
    qtwin::GuiTime::useClock(&machine_->clock());
    machine_->clock().advance(std::int64_t(1000) * 1000000);
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ready_ = qtwin::installFonts();
}

PanelProgram::~PanelProgram()
{
    // The application ends while its clock still exists, and GuiTime lets go of that clock before
    // the machine is destroyed.
    app_.reset();
    qtwin::GuiTime::useClock(nullptr);
    scope_.reset();
    machine_.reset();
}

}  // namespace fxstrip::testing
