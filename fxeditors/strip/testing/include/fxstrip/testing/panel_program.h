// What a program of its own that shows the strip panel needs (the render tool, the benchmark), as
// the GUI test main gives it to the tests: the offscreen platform and the project's fonts, a
// process on a machine with a manual clock (moved on a second, so a first press is no double
// click), the GUI time on that clock, and a QApplication with the Fusion style.
#pragma once

#include <QApplication>

#include <memory>

#include "sim/machine.h"
#include "sim/process.h"

namespace fxstrip::testing {

class PanelProgram {
public:
    PanelProgram(int& argc, char** argv, const char16_t* processName);
    ~PanelProgram();
    PanelProgram(const PanelProgram&) = delete;
    PanelProgram& operator=(const PanelProgram&) = delete;

    // False when the fonts could not be installed.
    bool ready() const { return ready_; }
    sim::Machine& machine() { return *machine_; }

private:
    std::unique_ptr<sim::Machine> machine_;
    std::unique_ptr<sim::ProcessScope> scope_;
    std::unique_ptr<QApplication> app_;
    bool ready_ = false;
};

}  // namespace fxstrip::testing
