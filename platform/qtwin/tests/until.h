// Runs the GUI thread's events until done holds (another thread works on its own; real time,
// bounded to 10 s): the tests of a window's message thread.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "qtwin/testing.h"

namespace qtwin::testing {

inline bool until(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace qtwin::testing
