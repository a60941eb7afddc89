// Plug-in modules in the stand-in host under test (quellmark/testing/modules.h).
#include "quellmark/testing/modules.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "sim/machine.h"

namespace Quellmark::testing {

namespace {

constexpr std::int64_t kNsPerMs = 1'000'000;

// Whole milliseconds of the machine's clock, which counts nanoseconds; the division drops the
// rest, so 1,999,999 ns reads as 1.
std::int64_t machineMs()
{
    return sim::currentMachine().clock().now() / kNsPerMs;
}

}  // namespace

void dispatchWaiting()
{
    // The null window takes in every window of this thread, and messages posted by a handler are
    // handled in the same loop.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

void passMs(int ms)
{
    // The time is rounded up to whole steps: 25 ms moves the clock by 30, and 0 moves nothing and
    // handles no messages.
    for (int done = 0; done < ms; done += 10) {
        sim::currentMachine().clock().advance(10 * kNsPerMs);
        dispatchWaiting();
    }
}

void advanceMs(int ms)
{
    sim::currentMachine().clock().advance(static_cast<std::int64_t>(ms) * kNsPerMs);
    dispatchWaiting();
}

bool dispatchUntil(const std::function<bool()>& cond, std::int64_t boundMs)
{
    const std::int64_t end = machineMs() + boundMs;
    // The condition is looked at only after a dispatch and inside the bound, so a boundMs of 0
    // returns false without asking it.
    while (machineMs() < end) {
        dispatchWaiting();
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string idText(const FUID& id)
{
    // 32 digits and the terminating null.
    char8 text[33] = {};
    id.toString(text);
    return text;
}

std::string idText(const TUID id)
{
    return idText(FUID(id));
}

::testing::AssertionResult listsBuildClasses(const std::string& listing, PluginBuild build, const std::string& name)
{
    const BuildClasses& ids = buildClasses(build);
    const std::string lines[] = {
        "class 0: Audio Module Class \"" + name +
            "\", version 1.6.0, sub-categories \"Fx|HT470|OnlyRT|External|DSPBased\", flags 0x1, cardinality many, id " +
            idText(ids.insertProcessorId()),
        "class 1: Private \"" + name + "\"",
        idText(ids.paneProcessorId()),
        "class 2: Component Controller Class \"" + name + " Controller\"",
        idText(ids.controllerId()),
    };
    // Each text is searched for on its own, so neither their order nor what stands between them is
    // checked.
    for (const std::string& line : lines)
        if (listing.find(line) == std::string::npos) return ::testing::AssertionFailure() << "no \"" << line << "\" in:\n" << listing;
    return ::testing::AssertionSuccess();
}

}  // namespace Quellmark::testing
