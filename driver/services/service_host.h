// What the service families (asynchronous transactions, address ranges, FCP, the unit directory)
// ask of the bus device: the request paths to the stack below it, the state the stack reports
// (generation, the host's node number, low power), and the streams' restart after a bus reset.
// The bus device implements it, as it implements the stream engine's IJmdStreamHost.
#pragma once

#include <kit/kit.h>

#include <1394.h>
#include <61883.h>

namespace jmdbus {

class IServiceHost {
public:
    // One request block to the lower device, waited for (PASSIVE_LEVEL).
    [[nodiscard]] virtual NTSTATUS submitIrb(PIRB irb) = 0;
    // One IEC 61883 request to the lower device, waited for (PASSIVE_LEVEL).
    [[nodiscard]] virtual NTSTATUS submitAv61883(PAV_61883_REQUEST request) = 0;
    // The device below, for requests sent without waiting.
    virtual PDEVICE_OBJECT lowerStack() = 0;
    // Completes a request the bus device received (releasing its remove lock).
    virtual void completeUserRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) = 0;

    // The bus generation as the device knows it, and the one a reset reported.
    virtual ULONG generation() = 0;
    virtual void setGeneration(ULONG generation) = 0;
    // The host's node number (0..63); setting it tells the stream engine too.
    virtual UCHAR localNodeNumber() = 0;
    virtual void setLocalNodeNumber(UCHAR node) = 0;
    // The device sleeps: nobody will ask the stack.
    virtual bool lowPower() = 0;
    // The FCP notification routine is registered with the 61883 class driver.
    virtual bool av61883Registered() = 0;
    // A bus reset was seen and the node number is known: the streams restart.
    virtual void restartStreamsAfterReset() = 0;

protected:
    ~IServiceHost() = default;
};

}  // namespace jmdbus
