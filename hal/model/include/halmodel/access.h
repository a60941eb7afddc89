// How the register-space model reaches the unit: four retrying operations of the transporter
// (quadlet and block, read and write; 64-bit bus offsets as low and high word; quadlet values in
// host order, block data in bus order), and the retry loop itself over a node's plain transactions.
#pragma once

#include <cstdint>

#include <jmbase/types.h>
#include <lib1394/fwerr.h>

namespace halmodel {

using lib1394::FWERR_BAD_CONFIG_ROM;
using lib1394::FWERR_BUSY;
using lib1394::FWERR_GENERATION_MISMATCH;
using lib1394::FWERR_INVALID_CHANNEL;
using lib1394::FWERR_INVALID_PARAMETER;
using lib1394::FWERR_NOT_FOUND;
using lib1394::FWERR_NOT_INITIALIZED;
using lib1394::FWERR_NOT_SUPPORTED;
using lib1394::FWERR_OUT_OF_MEMORY;
using lib1394::FWERR_REGISTRY;
using lib1394::FWERR_SUCCESS;

// The transporter's register access as every space object uses it.
class IRegisterAccess {
public:
    virtual ~IRegisterAccess() = default;
    [[nodiscard]] virtual ULONG ReadQuadletWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* value) = 0;
    [[nodiscard]] virtual ULONG ReadBlockWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer) = 0;
    [[nodiscard]] virtual ULONG WriteQuadletWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG value) = 0;
    [[nodiscard]] virtual ULONG WriteBlockWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data) = 0;

    // The same on a 64-bit bus address.
    [[nodiscard]] ULONG readQuadlet(std::uint64_t address, ULONG* value)
    {
        return ReadQuadletWithRetry(ULONG(address), ULONG(address >> 32), value);
    }
    [[nodiscard]] ULONG writeQuadlet(std::uint64_t address, ULONG value)
    {
        return WriteQuadletWithRetry(ULONG(address), ULONG(address >> 32), value);
    }
    [[nodiscard]] ULONG readBlock(std::uint64_t address, ULONG* length, void* buffer)
    {
        return ReadBlockWithRetry(ULONG(address), ULONG(address >> 32), length, buffer);
    }
    [[nodiscard]] ULONG writeBlock(std::uint64_t address, ULONG* length, const void* data)
    {
        return WriteBlockWithRetry(ULONG(address), ULONG(address >> 32), length, data);
    }
    // A block write of exactly `length` bytes (the reported length is not needed).
    [[nodiscard]] ULONG writeBytes(std::uint64_t address, const void* data, ULONG length)
    {
        ULONG n = length;
        return writeBlock(address, &n, data);
    }
};

// A node's plain transactions (the signatures of C1394Device's operations 9 to 12).
class INodeAccess {
public:
    virtual ~INodeAccess() = default;
    [[nodiscard]] virtual ULONG ReadQuadlet(ULONG offsetLow, ULONG offsetHigh, ULONG* value) = 0;
    [[nodiscard]] virtual ULONG ReadBlock(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer) = 0;
    [[nodiscard]] virtual ULONG WriteQuadlet(ULONG offsetLow, ULONG offsetHigh, ULONG value) = 0;
    [[nodiscard]] virtual ULONG WriteBlock(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data) = 0;
};

inline constexpr ULONG kRetryAttempts = 20;
inline constexpr ULONG kRetryPauseMs = 50;

// The retrying access: every transaction is tried up to 20 times, 50 ms apart (Sleep, so it follows
// the machine's clock); a generation mismatch ends at once. Block transfers go in chunks of at most
// the node's maximum block size.
class CRetryingAccess : public IRegisterAccess {
public:
    CRetryingAccess(INodeAccess& node, ULONG maxBlockSize) : node_(node), maxBlock_(maxBlockSize ? maxBlockSize : 4) {}

    ULONG maxBlockSize() const { return maxBlock_; }
    void setMaxBlockSize(ULONG bytes) { maxBlock_ = bytes ? bytes : 4; }

    [[nodiscard]] ULONG ReadQuadletWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* value) override;
    [[nodiscard]] ULONG ReadBlockWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer) override;
    [[nodiscard]] ULONG WriteQuadletWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG value) override;
    [[nodiscard]] ULONG WriteBlockWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data) override;
    [[nodiscard]] ULONG ReadBlockWithRetryBody(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer);
    [[nodiscard]] ULONG WriteBlockWithRetryBody(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data);

private:
    INodeAccess& node_;
    ULONG maxBlock_;
};

// The node's speed in Mbit/s from its speed code (0 100 ... 4 1600, any other 3200), and back.
constexpr ULONG SpeedCodeToMbps(ULONG code)
{
    switch (code) {
    case 0:
        return 100;
    case 1:
        return 200;
    case 2:
        return 400;
    case 3:
        return 800;
    case 4:
        return 1600;
    default:
        return 3200;
    }
}
constexpr ULONG MbpsToSpeedCode(ULONG mbps)
{
    switch (mbps) {
    case 100:
        return 0;
    case 200:
        return 1;
    case 400:
        return 2;
    case 800:
        return 3;
    case 1600:
        return 4;
    default:
        return 5;
    }
}

// The discarding trace hook of the model and the transporter.
inline void Trace(const char* text)
{
    (void)text;
}

}  // namespace halmodel
