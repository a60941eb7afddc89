// What the child devices ask of their bus device: the device mutex the attach codes run under, the
// bus device's objects their Plug and Play answers name (its driver object creates them, its stack
// answers their capabilities) and its adapter index. The configuration they read and the stream
// engine the function drivers attach to are families below them, handed over at construction.
#pragma once

#include <wdm.h>

namespace jmdbus {

class IChildHost {
public:
    virtual KMUTEX& deviceMutex() = 0;
    // The bus device's own device object (the children are created with its driver object).
    virtual PDEVICE_OBJECT busDevice() = 0;
    // The physical device object below the bus device.
    virtual PDEVICE_OBJECT busPdo() = 0;
    virtual ULONG adapterIndex() = 0;

protected:
    ~IChildHost() = default;
};

}  // namespace jmdbus
