// What the machine's hardware models need of the kernel layer: drivers built into the program
// (the bus drivers of simulated hardware) and running a model's event as kernel code.
#pragma once

#include <wdm.h>

#include <string>
#include <type_traits>

#include "sim/machine.h"

namespace jmnt {

// A driver image that is part of the program: a driver package whose image is `image` calls
// entry as its DriverEntry instead of loading a shared library. Registered once per program;
// a second registration of an image replaces the first.
JM_API void registerBuiltInDriver(const std::string& image, PDRIVER_INITIALIZE entry);

// Runs fn(context) on the calling thread as kernel code of device's machine at DISPATCH_LEVEL (or at
// the current IRQL when that is higher), as a device's interrupt DPC runs: for events of a hardware
// model that arrive on the clock's thread or on a requester's thread. DPCs queued meanwhile run
// when the IRQL drops again.
JM_API void runAtDispatchLevel(PDEVICE_OBJECT device, void (*fn)(void* context), void* context);

template <class F>
void atDispatchLevel(PDEVICE_OBJECT device, F&& f)
{
    runAtDispatchLevel(
        device, [](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &f);
}

}  // namespace jmnt
