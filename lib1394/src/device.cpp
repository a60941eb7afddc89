// C1394Device.
#include "lib1394/device.h"

#include <cstring>
#include <new>

#include "lib1394/alloc.h"
#include "lib1394/ctrl.h"
#include "lib1394/driver.h"
#include "lib1394/fwerr.h"

namespace lib1394 {
// Performs reads, writes and locks on one bus node and answers a few questions about its role on
// the bus. A transfer first checks that the device is present and open, then that the record's
// generation is still current, and only then builds a request and sends it through the driver
// wrappers. Quadlet and lock calls take and return host-order values, while block calls move raw
// bytes in bus order. On the local node, reads are answered from the driver's ROM image, and
// writes and locks are refused.
inline namespace LIB1394_ABI {

namespace {
// Full 48-bit addresses: the high 16 bits are 0xFFFF and the window is 0x400 = 1024 bytes long,
// end excluded.
constexpr ULONG64 kRomWindowFirst = 0xFFFFF0000400ull;
constexpr ULONG64 kRomWindowEnd = 0xFFFFF0000800ull;
// Quadlet 2 of the configuration ROM, the one ReadConfigROM stores as busOptions.
constexpr ULONG kBusOptions = 0xF0000408;
}  // namespace

// Failure is reported by throwing a ULONG status code, so creators must catch that type.
C1394Device::C1394Device(C1394Bus* bus, C1394NodeRecord* record) : bus_(bus), record_(record)
{
    if (!bus || !bus->IsOpen() || !record) throw static_cast<ULONG>(status::kInvalidParameter);
    vars_ = new (std::nothrow) C1394DeviceVars;
    if (!vars_) throw static_cast<ULONG>(status::kOutOfMemory);
    vars_->owner = this;
}

// No bus is given here and Open() requires one, so the device starts out open.
C1394Device::C1394Device(C1394NodeRecord* record) : record_(record), open_(1)
{
    vars_ = new (std::nothrow) C1394DeviceVars;
    if (!vars_) throw static_cast<ULONG>(status::kOutOfMemory);
    vars_->owner = this;
}

C1394Device::~C1394Device()
{
    open_ = 0;
    delete vars_;
}

C1394Bus* C1394Device::GetParent()
{
    return bus_;
}
C1394NodeRecord* C1394Device::GetRecord()
{
    return record_;
}

ULONG C1394Device::GetDeviceOID(ULONG* low, ULONG* high)
{
    if (!record_) return status::kInvalidParameter;
    // With noId set, uniqueIdLow itself is returned as the result and neither output is written.
    if (record_->noId) return record_->uniqueIdLow;
    if (low) *low = record_->uniqueIdLow;
    if (high) *high = record_->uniqueIdHigh;
    return 0;
}

bool C1394Device::IsPresent()
{
    return record_ && record_->present;
}
bool C1394Device::IsOpen()
{
    return open_ != 0;
}

// Sends nothing to the node; it only requires that the node is present and that the bus and its
// parent are open.
ULONG C1394Device::Open()
{
    if (!IsPresent()) return status::kNotPresent;
    if (!bus_ || !bus_->IsOpen() || !bus_->GetParent()->IsOpen()) return status::kNotOpen;
    open_ = 1;
    return 0;
}

ULONG C1394Device::Close()
{
    open_ = 0;
    return 0;
}

// Success also guarantees that record_ is not null, which the transfer methods rely on when they
// use it afterwards.
ULONG C1394Device::checkState()
{
    if (!IsPresent()) return status::kNotPresent;
    if (!open_) return status::kNotOpen;
    return 0;
}

HANDLE C1394Device::handle() const
{
    return bus_ ? bus_->GetParent()->driverHandle() : INVALID_HANDLE_VALUE;
}

USHORT C1394Device::busNumber() const
{
    return bus_ ? bus_->GetRecord()->busNumber : kLocalBusNumber;
}

// Node numbers can change at a bus reset. A differing generation means the number in record_ may
// now belong to another node, so the transfer must not be sent.
ULONG C1394Device::checkGeneration()
{
    ULONG current = 0;
    if (const ULONG e = GetTopologyGeneration(handle(), &current)) return e;
    return current == record_->generation ? 0 : status::kGenerationMismatch;
}

ULONG C1394Device::GetNodeID(USHORT* nodeId, ULONG* generation)
{
    if (const ULONG e = checkState()) return e;
    if (nodeId) *nodeId = record_->nodeNumber;
    if (generation) *generation = record_->generation;
    return 0;
}

// *value is written only on success.
ULONG C1394Device::ReadQuadlet(ULONG offsetLow, ULONG offsetHigh, ULONG* value)
{
    if (!value) return status::kInvalidParameter;
    ULONG q = 0, length = 4;
    const ULONG e = ReadBlock(offsetLow, offsetHigh, &length, &q);
    if (e) return e;
    *value = SwapQuadlet(q);
    return 0;
}

// *length holds the wanted bytes on entry and the delivered bytes on success. It becomes 0 when
// the generation check or a later step fails, but stays as it was on a state or parameter error.
ULONG C1394Device::ReadBlock(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer)
{
    if (const ULONG e = checkState()) return e;
    if (!length || (*length && !buffer)) return status::kInvalidParameter;
    if (const ULONG e = checkGeneration()) {
        *length = 0;
        return e;
    }
    const ULONG wanted = *length;
    if (record_->local) {
        const ULONG64 address = (ULONG64(offsetHigh & 0xFFFF) << 32) | offsetLow;
        if (address < kRomWindowFirst || address >= kRomWindowEnd) {
            *length = 0;
            return status::kLocalReadDevice;
        }
        // A read that crosses the end of the window is shortened: 16 bytes asked at 0xF00007F8
        // deliver 8.
        const ULONG n = ULONG(wanted < kRomWindowEnd - address ? wanted : kRomWindowEnd - address);
        BYTE rom[kConfigRomBytes];
        if (const ULONG e = ReadLocalConfigROM(handle(), rom)) {
            *length = 0;
            return e;
        }
        std::memcpy(buffer, rom + (address - kRomWindowFirst), n);
        *length = n;
        return 0;
    }
    // One buffer carries the request header and the returned data, hence the overhead on top of
    // the payload.
    auto* b = static_cast<BYTE*>(AllocZeroed(SIZE_T(wanted) + kTransferOverhead));
    if (!b) {
        *length = 0;
        return status::kOutOfMemory;
    }
    // The 0 before the generation turns off the use of the current one, so the request stays tied
    // to the generation in record_.
    InitReadRequest(b, busNumber(), record_->nodeNumber, offsetHigh & 0xFFFF, offsetLow, wanted, 0, record_->generation);
    const ULONG e = SendReadRequest(handle(), b, wanted);
    if (e) *length = 0;
    else std::memcpy(buffer, b + JMDBUS_ASYNC_TRANSFER_DATA_OFFSET, wanted);
    FreeZeroed(b);
    return e;
}

ULONG C1394Device::WriteQuadlet(ULONG offsetLow, ULONG offsetHigh, ULONG value)
{
    const ULONG q = SwapQuadlet(value);
    ULONG length = 4;
    return WriteBlock(offsetLow, offsetHigh, &length, &q);
}

// Handles *length like ReadBlock: it keeps its value on success and becomes 0 when the generation
// check or a later step fails.
ULONG C1394Device::WriteBlock(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data)
{
    if (const ULONG e = checkState()) return e;
    if (record_->local) return status::kLocalNode;
    if (!length || (*length && !data)) return status::kInvalidParameter;
    if (const ULONG e = checkGeneration()) {
        *length = 0;
        return e;
    }
    const ULONG n = *length;
    auto* b = static_cast<BYTE*>(AllocZeroed(SIZE_T(n) + kTransferOverhead));
    if (!b) {
        *length = 0;
        return status::kOutOfMemory;
    }
    InitWriteRequest(b, busNumber(), record_->nodeNumber, offsetHigh & 0xFFFF, offsetLow, n, record_->maxPayload, record_->generation,
                     data);
    const ULONG e = SendWriteRequest(handle(), b, n);
    if (e) *length = 0;
    FreeZeroed(b);
    return e;
}

// The high half is the first quadlet on the bus, so the halves are passed high first, and
// Result[0] becomes the upper 32 bits of *old.
ULONG C1394Device::Lock64(ULONG offsetLow, ULONG offsetHigh, ULONG argumentLow, ULONG argumentHigh, ULONG dataLow, ULONG dataHigh,
                          ULONG64* old)
{
    if (const ULONG e = checkState()) return e;
    if (record_->local) return status::kLocalNode;
    if (const ULONG e = checkGeneration()) return e;
    JMDBUS_ASYNC_LOCK rec;
    InitLockRequest64(rec, busNumber(), record_->nodeNumber, offsetHigh & 0xFFFF, offsetLow, record_->generation, argumentHigh, argumentLow,
                      dataHigh, dataLow);
    const ULONG e = SendLockRequest(handle(), rec);
    if (e == 0 && old) *old = (ULONG64(SwapQuadlet(rec.Result[0])) << 32) | SwapQuadlet(rec.Result[1]);
    return e;
}

ULONG C1394Device::Lock32(ULONG offsetLow, ULONG offsetHigh, ULONG argument, ULONG data, ULONG* old)
{
    if (const ULONG e = checkState()) return e;
    if (record_->local) return status::kLocalNode;
    if (const ULONG e = checkGeneration()) return e;
    JMDBUS_ASYNC_LOCK rec;
    InitLockRequest32(rec, busNumber(), record_->nodeNumber, offsetHigh & 0xFFFF, offsetLow, record_->generation, argument, data);
    const ULONG e = SendLockRequest(handle(), rec);
    // The driver puts the answer into the same record that carried the request.
    if (e == 0 && old) *old = SwapQuadlet(rec.Result[0]);
    return e;
}

#if LIB1394_FULL_OPERATIONS

ULONG C1394Device::GetBroadcastChannel(ULONG* value)
{
    if (const ULONG e = checkState()) return e;
    if (record_->local) return status::kLocalNode;
    if (!value) return status::kInvalidParameter;
    *value = 0;
    if (const ULONG e = ReadQuadlet(kCsrBroadcastChannel, 0xFFFF, value)) return e;
    // The top bit marks the register as valid. *value keeps what was read even when the bit is
    // clear and an error is returned.
    return (*value & 0x80000000u) ? 0 : FWERR_INVALID_CHANNEL;
}

ULONG C1394Device::SetBroadcastChannel(ULONG value)
{
    if (const ULONG e = checkState()) return e;
    if (record_->local) return status::kLocalNode;
    return WriteQuadlet(kCsrBroadcastChannel, 0xFFFF, value);
}

bool C1394Device::IsRootNode()
{
    USHORT root = 0;
    // A missing bus or a failed query counts as not being root.
    return bus_ && bus_->GetRootNodeID(&root) == 0 && root == record_->nodeNumber;
}

// The answer is fetched once and then kept. For a local node or one without an ID, the answer "no"
// is kept as well.
bool C1394Device::IsCycleMasterCapable()
{
    if (!IsPresent() || !open_) return false;
    if (cycleMasterFetched_) return cycleMasterCapable_;
    cycleMasterFetched_ = 1;
    cycleMasterCapable_ = 0;
    if (record_->local || record_->noId) return false;
    ULONG options = 0;
    if (ReadQuadlet(kBusOptions, 0xFFFF, &options) != 0) {
        cycleMasterFetched_ = 0;  // asked again at the next call
        return false;
    }
    // Bit 30 of the bus options is the cycle-master-capable flag; 0x40000000 gives 1.
    cycleMasterCapable_ = (options >> 30) & 1;
    return cycleMasterCapable_;
}

ULONG C1394Device::ForceRoot()
{
    if (const ULONG e = checkState()) return e;
    if (!IsCycleMasterCapable()) return FWERR_INVALID_PARAMETER;
    if (IsRootNode()) return 0;
    // The packet only names the next root; the bus reset that follows makes the choice take
    // effect, so this order matters.
    if (const ULONG e = SendPhyPacket(handle(), record_->nodeNumber)) return e;
    return bus_->ResetBus();
}

#endif  // LIB1394_FULL_OPERATIONS

}  // namespace LIB1394_ABI
}  // namespace lib1394
