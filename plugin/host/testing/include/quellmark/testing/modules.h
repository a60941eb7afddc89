// Test support of the host layer for plug-in modules and their editors in the stand-in host, on the
// machine's manual clock: this thread's messages, the clock moved on, interface queries, class ids,
// and the classes `vst3host list` shows of a plug-in build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "quellmark/fuid.h"
#include "quellmark/pluginfactory.h"
#include "vst3host/interfaces.h"

namespace Quellmark::testing {

// Every message waiting in this thread's queue (paints, timers) handled.
void dispatchWaiting();

// The machine's clock on by ms in 10 ms steps, this thread's messages (its timers) handled at each
// step: a 20 ms timer fires about every second step.
void passMs(int ms);

// The machine's clock on by ms in one step, then this thread's messages handled: a periodic timer
// that fell due fires once.
void advanceMs(int ms);

// Until cond holds, this thread's messages handled meanwhile (a millisecond of real time between
// looks, for the other threads); false when the machine's clock passed boundMs first. The clock
// must be moving meanwhile (a unit bed's Ticking, or the real clock): it does not move it.
bool dispatchUntil(const std::function<bool()>& cond, std::int64_t boundMs = 10000);

// The object's interface iid (a reference the caller releases), or null.
template <class T>
T* ask(FUnknown* object, const TUID iid)
{
    void* out = nullptr;
    if (!object || object->queryInterface(iid, &out) != kResultOk) return nullptr;
    return static_cast<T*>(out);
}

// The id's 32 upper-case hexadecimal digits, as `vst3host list` prints them.
std::string idText(const FUID& id);
std::string idText(const TUID id);

// Whether a `vst3host list` output shows the build's three classes named after name: the insert
// processor as class 0 with its sub-categories and id, the pane processor as class 1 and the
// controller, "<name> Controller", as class 2, each with its id.
::testing::AssertionResult listsBuildClasses(const std::string& listing, PluginBuild build, const std::string& name);

}  // namespace Quellmark::testing
