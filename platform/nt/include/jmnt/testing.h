// Test hooks of the kernel layer: IRQL violations and the pool leak check.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "jmbase/base.h"
#include "sim/machine.h"

namespace jmnt {

// Where a kernel rule broken by a driver is reported (waiting at DISPATCH_LEVEL, paged pool above
// APC_LEVEL, a spin lock taken twice, a request completed twice ...). The default prints the report
// and, in debug and test builds, stops the process. Returns the previous handler.
using ViolationHandler = std::function<void(const std::string& what)>;
JM_API ViolationHandler setViolationHandler(ViolationHandler handler);

// Pool that a driver left allocated when it was unloaded.
struct PoolLeak {
    std::u16string driver;  // its service name
    ULONG tag = 0;          // as written in the source: 'Jfob' is the bytes "bofJ" in memory
    std::size_t size = 0;
};
// Every leak reported on machine since it started (also written to standard error).
JM_API std::vector<PoolLeak> poolLeaks(sim::Machine& machine);
// The drivers the machine's kernel has loaded and not unloaded, by service name, whatever file their
// image came from (the build's library, or a copy of it on a drive).
JM_API std::vector<std::u16string> loadedDrivers(sim::Machine& machine);
// Pool blocks allocated now (all drivers, all machines).
JM_API std::size_t poolBlockCount();

// The machine's kernel layer is made on first use; this makes it now (and links the kernel library).
JM_API void attachKernel(sim::Machine& machine);

// Waits, at most realTimeout of real time, until the machine's kernel has no work item queued and
// each of its system worker threads is idle or blocked in a kernel wait; false on the time-out. A
// test on a manual clock moves time on in steps with this between them, so that a work item runs at
// the time it was queued for, as on a machine where time does not jump: a driver that reads the bus
// time and starts a stream a few cycles later must not find the clock seconds on in between.
JM_API bool waitWorkSettled(sim::Machine& machine, std::chrono::nanoseconds realTimeout = std::chrono::seconds(10));

}  // namespace jmnt

namespace nt {
using jmnt::PoolLeak;
}
