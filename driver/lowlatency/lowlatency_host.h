// What the low-latency client asks of the bus device: the device mutex, the buffer size the device
// keeps, and the cancel of the 0.5 s reset its timer would signal. The configuration, the child
// devices' name tables and the stream engine it reads are families below it, handed over at
// construction.
#pragma once

#include <wdm.h>

namespace jmdbus {

class ILowLatencyHost {
public:
    virtual KMUTEX& deviceMutex() = 0;
    // The low-latency buffer size in samples.
    virtual ULONG bufferSize() = 0;
    // The client opens, or asks for its reset itself: the armed reset is not signalled.
    virtual void cancelLowLatencyReset() = 0;

protected:
    ~ILowLatencyHost() = default;
};

}  // namespace jmdbus
