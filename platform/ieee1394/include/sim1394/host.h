// The host controller as a plain model: what the Windows 1394 stack does for the drivers
// above it (local host information, configuration ROM, bus reset and its notification,
// asynchronous transactions, address ranges, isochronous resources and buffers, FCP).
// A kernel front-end turns each IRB into one of these calls.
//
// Calls that may wait for the bus take a completion and return either STATUS_PENDING (the
// completion runs later, exactly once) or the final status (the completion is not called).
// Every callback out of the model (completions, address-range callbacks, bus-reset
// routines, isochronous descriptor callbacks, FCP listeners) runs without any lock of the
// model held; it may call the model again but must not block.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "1394.h"
#include "sim1394/bus.h"

namespace sim::ieee1394 {

using StatusCompletion = std::function<void(NTSTATUS)>;

struct HostConfig {
    std::uint64_t uniqueId = 0x0001D20000000001ull;
    std::string vendorName = "JM 1394 OHCI Host";
    std::uint8_t ports = 3;
    std::uint8_t speed = kS400;
    std::uint8_t maxRec = 10;  // 2048-byte asynchronous payload
    std::uint32_t capabilities = HOST_INFO_PACKET_BASED | HOST_INFO_SUPPORTS_START_ON_CYCLE | HOST_INFO_SUPPORTS_RETURNING_ISO_HDR |
                                 HOST_INFO_SUPPORTS_ISO_HDR_INSERTION;
    Nanos responseTime = 0;  // how long the host takes to answer a unit's request
    std::uint32_t transmitContexts = 4;
    std::uint32_t receiveContexts = 4;
};

// Maps a transaction's outcome to the status the stack reports.
NTSTATUS statusOf(const AsyncResponse& response);

// --- Asynchronous transactions ---------------------------------------------------------

struct AsyncTransfer {
    std::uint16_t nodeAddress = 0;  // bus 1023 | phy id
    std::uint64_t offset = 0;       // 48-bit destination offset
    std::uint32_t length = 0;
    std::uint32_t blockSize = 0;  // largest packet payload; 0 = as large as the node and speed allow
    std::uint32_t flags = 0;      // ASYNC_FLAGS_*
    std::uint32_t generation = 0;
    std::uint8_t* buffer = nullptr;  // read: receives the data; write: the data (copied at once)
};

struct AsyncLockRequest {
    std::uint16_t nodeAddress = 0;
    std::uint64_t offset = 0;
    std::uint32_t argBytes = 0;         // 4 or 8 for codes 1, 2, 5, 6; ignored for 3 and 4
    std::uint32_t dataBytes = 0;        // 4 or 8
    std::uint32_t transactionType = 0;  // LOCK_TRANSACTION_*
    std::uint32_t flags = 0;
    std::uint32_t generation = 0;
    std::uint8_t arguments[8] = {};  // bus byte order
    std::uint8_t data[8] = {};
    std::uint8_t* result = nullptr;  // receives the old value, dataBytes bytes, bus order
};

// --- Address ranges ---------------------------------------------------------------------

struct AddressNotification {
    std::uint64_t range = 0;  // handle of the range
    void* context = nullptr;
    std::uint64_t destination = 0;  // absolute 48-bit address accessed
    std::uint32_t offset = 0;       // offset within the range
    std::uint32_t length = 0;
    std::uint32_t kind = 0;                       // NOTIFY_FLAGS_AFTER_READ, _WRITE or _LOCK
    std::uint16_t requester = 0;                  // node address of the requester
    std::span<const std::uint8_t> requestPacket;  // ASYNC_PACKET header, then the data
    // Raw mode: the callback sets these to answer; leaving respond false sends no response.
    bool respond = false;
    std::vector<std::uint8_t> response;
};

using AddressCallback = std::function<void(AddressNotification&)>;

struct AddressRangeSpec {
    std::uint8_t* backing = nullptr;  // backed mode: the memory the range is served from; null = raw mode
    std::uint32_t length = 0;
    std::uint32_t flags = 0;
    std::uint32_t maxSegmentSize = 0;       // 0 = one segment (split only beyond 0xFFFC bytes)
    std::uint32_t accessType = 0;           // ACCESS_FLAGS_TYPE_*
    std::uint32_t notificationOptions = 0;  // NOTIFY_FLAGS_AFTER_* (backed mode)
    std::uint64_t requiredOffset = 0;       // 0 = anywhere in the host's pool
    AddressCallback callback;               // raw mode: answers every request; backed: notified after
    void* context = nullptr;
};

struct AddressRangeAllocation {
    std::uint64_t handle = 0;
    std::vector<ADDRESS_RANGE> ranges;
};

// --- Isochronous service ----------------------------------------------------------------

// One buffer handed to an isochronous resource (the model's form of ISOCH_DESCRIPTOR). The
// caller keeps it alive and unchanged, except `length` of a sent transmit descriptor, until
// it is detached or the resource freed.
struct IsochDescriptor {
    std::uint32_t flags = 0;  // DESCRIPTOR_*
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;  // transmit: packet payload; receive: buffer bytes
    std::uint32_t maxBytesPerFrame = 0;
    std::uint32_t synch = 0;                                  // sy field of a transmitted packet
    std::uint32_t tag = 0;                                    // tag of a transmitted packet; receive: the tag to wait for
    void (*callback)(IsochDescriptor& descriptor) = nullptr;  // after completion, with the fields below set
    void* context1 = nullptr;
    void* context2 = nullptr;
    void* user = nullptr;
    // Written on completion.
    std::uint32_t cycleTime = 0;  // CYCLE_TIME of the packet sent / of the last packet received
    NTSTATUS status = 0;
    std::uint32_t packets = 0;  // receive: packets stored

    // Owned by the host controller.
    void* owner_ = nullptr;
    std::uint8_t state_ = 0;
};

struct IsochResourceSpec {
    std::uint32_t speedFlags = SPEED_FLAGS_400;
    std::uint32_t flags = 0;  // RESOURCE_*
    std::uint32_t channel = 0;
    std::uint32_t maxBytesPerFrame = 0;
    std::uint32_t numberOfBuffers = 0;  // descriptors that may be attached at once
    std::uint32_t maxBufferSize = 0;
    std::uint32_t quadletsToStrip = 0;
};

struct IsochResources {
    std::uint32_t bytesPerFrameAvailable = 0;
    std::uint64_t channelsAvailable = 0;  // channel c is bit 63 - c
};

struct BandwidthAllocation {
    std::uint64_t handle = 0;
    std::uint32_t bytesPerFrameAvailable = 0;
    std::uint32_t speedSelected = 0;
};

struct ChannelAllocation {
    std::uint32_t channel = 0;
    std::uint64_t channelsAvailable = 0;
};

struct ContextStats {
    std::uint64_t packets = 0;    // sent or stored
    std::uint64_t underruns = 0;  // transmit: cycles with no descriptor queued while talking (a packet late)
    std::uint64_t overruns = 0;   // receive: packets dropped with no buffer attached (a packet lost)
    std::uint64_t truncated = 0;  // receive: packets longer than their slot
    // CIP streams (AM824): packets whose data block count is not the one before plus its data
    // blocks, as a bus analyser sees them: on the wire for a receive context (blocks the talker
    // skipped or repeated, whether or not a buffer took them), as sent for a transmit context.
    // Counted from each start of the context.
    std::uint64_t dbcDiscontinuities = 0;
    // The bus cycle (counted from the bus's start) of the last of each; 0: none yet.
    std::uint64_t lastUnderrunCycle = 0;
    std::uint64_t lastOverrunCycle = 0;
    std::uint64_t lastTruncatedCycle = 0;
    std::uint64_t lastDbcDiscontinuityCycle = 0;
};

// One isochronous context of the host as a bus analyser sees it (HostController::isochStreams).
struct IsochStreamInfo {
    std::uint64_t resource = 0;
    bool transmit = false;
    std::uint32_t channel = 0;
    std::uint8_t speed = 0;  // kS100 ..
    bool running = false;    // talking or listening
    ContextStats stats;
    // The first 8 payload bytes of the last packet that carried more than 8 (a CIP stream's header of
    // its last data packet), as on the wire; valid when haveHeader.
    bool haveHeader = false;
    std::uint8_t header[8]{};
};

// --- FCP --------------------------------------------------------------------------------

struct FcpFrame {
    std::uint16_t nodeAddress = 0;  // out: sender
    std::uint32_t length = 0;       // in: capacity of data; out: bytes received
    std::uint8_t* data = nullptr;
};

struct FcpArrival {
    bool response = false;  // frame arrived in the FCP response register (else command)
    std::uint16_t nodeAddress = 0;
    std::uint32_t length = 0;
    std::uint32_t generation = 0;
};

struct HostStats {
    std::uint64_t requestsServed = 0;  // requests of other nodes answered
    std::uint64_t rawMalformedResponses = 0;
    std::uint64_t fcpDropped = 0;  // frames dropped from a full queue
};

class HostController final : public Node {
public:
    using ResetRoutine = void (*)(void* context);

    static std::shared_ptr<HostController> create(Bus& bus, HostConfig config = {});
    ~HostController() override;

    Bus& bus() const { return bus_; }
    const HostConfig& config() const { return config_; }
    // Plugs the controller into its bus (as the first node it is the cable root of the tree).
    bool plug(bool reset = true);
    bool unplug(bool reset = true);

    // --- Local host information.
    std::uint64_t uniqueId() const { return config_.uniqueId; }
    std::uint32_t capabilities() const { return config_.capabilities; }
    std::uint32_t maxAsyncPayload() const override;
    // Level 5: the 1024-byte ROM image. *length in: capacity; out: the image size.
    NTSTATUS getConfigRom(void* buffer, std::uint32_t* length) const;
    // Level 6: bytes of the host's CSR space 0xFFFF_F000_0000 .. 0xFFFF_F000_FFFF.
    NTSTATUS readCsr(std::uint64_t offset, std::uint32_t length, void* buffer) const;
    std::vector<std::uint8_t> configRomImage() const;
    // REQUEST_SET_LOCAL_HOST_PROPERTIES: a unit directory in bus byte order, CRCs filled.
    NTSTATUS addUnitDirectory(const void* data, std::uint32_t length, std::uint64_t* handle);
    NTSTATUS removeUnitDirectory(std::uint64_t handle);

    // --- Bus.
    std::uint32_t generationCount() const { return bus_.generation(); }
    NTSTATUS busReset(std::uint32_t flags);                                             // BUS_RESET_FLAGS_FORCE_ROOT makes the host root
    NTSTATUS sendPhyConfigurationPacket(std::uint32_t quadlet, std::uint32_t inverse);  // PHY_CONFIGURATION_PACKET form
    NTSTATUS registerBusResetNotification(ResetRoutine routine, void* context);
    NTSTATUS deregisterBusResetNotification(ResetRoutine routine, void* context);
    std::uint16_t localNodeAddress() const;  // 0xFFC0 | phy id; 0xFFFF off the bus
    // Writes the SPEED_MAP (4040 bytes) and the TOPOLOGY_MAP (12 + 4 x self-ID count); either may be null.
    NTSTATUS getSpeedTopologyMaps(void* speedMap, std::uint32_t speedMapLength, void* topologyMap, std::uint32_t topologyMapLength) const;

    // --- Asynchronous transactions.
    NTSTATUS asyncRead(const AsyncTransfer& request, StatusCompletion done);
    NTSTATUS asyncWrite(const AsyncTransfer& request, StatusCompletion done);
    NTSTATUS asyncLock(const AsyncLockRequest& request, StatusCompletion done);

    // --- Address ranges.
    NTSTATUS allocateAddressRange(const AddressRangeSpec& spec, AddressRangeAllocation* out);
    NTSTATUS freeAddressRange(std::uint64_t handle);

    // --- Isochronous resources. Bandwidth and channels are compare-swap transactions on the
    // isochronous resource manager's registers; `out` must stay valid until completion.
    NTSTATUS queryResources(std::uint32_t speedFlags, IsochResources* out, StatusCompletion done);
    NTSTATUS allocateBandwidth(std::uint32_t bytesPerFrame, std::uint32_t speedFlags, BandwidthAllocation* out, StatusCompletion done);
    NTSTATUS freeBandwidth(std::uint64_t handle, StatusCompletion done);
    NTSTATUS allocateChannel(std::uint32_t requested, ChannelAllocation* out, StatusCompletion done);
    NTSTATUS freeChannel(std::uint32_t channel, StatusCompletion done);

    NTSTATUS allocateResources(const IsochResourceSpec& spec, std::uint64_t* handle);
    NTSTATUS freeResources(std::uint64_t handle);
    // Descriptors are attached to the end of the resource's queue and sent or filled in
    // queue order; all or none of a call's descriptors are taken.
    NTSTATUS attachBuffers(std::uint64_t resource, IsochDescriptor* const* list, std::uint32_t count);
    NTSTATUS detachBuffers(std::uint64_t resource, IsochDescriptor* const* list, std::uint32_t count);
    // The same for `count` contiguous descriptors from `first`.
    NTSTATUS attachBuffers(std::uint64_t resource, IsochDescriptor* first, std::uint32_t count);
    NTSTATUS detachBuffers(std::uint64_t resource, IsochDescriptor* first, std::uint32_t count);
    // Start at `startTime` (CYCLE_TIME; its low three second bits and the cycle are matched)
    // when the resource has RESOURCE_SYNCH_ON_TIME, else at the next cycle.
    NTSTATUS talk(std::uint64_t resource, std::uint32_t flags, std::uint32_t startTime);
    NTSTATUS listen(std::uint64_t resource, std::uint32_t flags, std::uint32_t startTime);
    NTSTATUS stop(std::uint64_t resource, std::uint32_t flags);
    std::uint32_t queryCycleTime() const { return bus_.cycleTimeNow().raw(); }
    bool contextStats(std::uint64_t resource, ContextStats* out) const;
    // Every allocated isochronous context, in allocation order.
    std::vector<IsochStreamInfo> isochStreams() const;

    // --- FCP (the 61883 class's frames through the FCP registers).
    NTSTATUS sendFcp(bool response, std::uint16_t nodeAddress, const void* frame, std::uint32_t length, StatusCompletion done);
    // Takes the oldest frame that arrived (or waits for one); *ticket names a waiting read.
    NTSTATUS getFcp(bool response, FcpFrame* out, StatusCompletion done, std::uint64_t* ticket);
    // Completes a waiting read with STATUS_CANCELLED; false when it is not waiting any more.
    bool cancelFcp(std::uint64_t ticket);
    void setFcpListener(std::function<void(const FcpArrival&)> listener);

    HostStats stats() const;

    // --- Node.
    PhyConfig phyConfig() const override;
    void handleRequest(const AsyncRequest& request, Responder respond) override;
    void onBusReset(const BusResetInfo& info) override;

private:
    struct Range;
    struct Context;
    struct Bandwidth;
    struct FcpWaiter;
    struct Transfer;
    struct Served;
    struct UnitDirectory {
        std::uint64_t handle;
        std::vector<std::uint32_t> quadlets;
    };
    friend struct Context;

    HostController(Bus& bus, HostConfig config);
    std::shared_ptr<HostController> self();
    bool rebuildRomLocked();
    std::vector<std::uint8_t> csrImage() const;
    std::uint64_t newHandleLocked() { return nextHandle_++; }
    // The isochronous context of a resource handle, or null.
    std::shared_ptr<Context> findContext(std::uint64_t resource) const;

    void serveLocal(const AsyncRequest& request, Served& out);
    void startTransfer(std::shared_ptr<Transfer> t);
    void pumpTransfer(const std::shared_ptr<Transfer>& t);

    // IRM access: read, change, compare-swap, until the swap holds.
    using IrmChange = std::function<NTSTATUS(std::uint32_t old, std::uint32_t& updated)>;
    void irmUpdate(std::uint64_t reg, IrmChange change, std::function<void(NTSTATUS, std::uint32_t)> done, int attempts = 16);
    void irmRead(std::uint64_t reg, std::function<void(NTSTATUS, std::uint32_t)> done);
    void reclaimResources(std::uint32_t generation);
    void notifyReset(std::uint32_t generation);
    void fcpArrived(bool response, std::uint16_t node, const std::uint8_t* data, std::uint32_t length);

    Bus& bus_;
    HostConfig config_;
    mutable std::mutex m_;
    std::uint64_t nextHandle_ = 1;
    std::vector<UnitDirectory> unitDirectories_;
    std::vector<std::uint8_t> rom_;  // 1024 bytes, bus order
    std::vector<std::pair<ResetRoutine, void*>> resetRoutines_;
    std::vector<std::shared_ptr<Range>> ranges_;
    std::vector<std::shared_ptr<Context>> contexts_;
    std::vector<std::shared_ptr<Bandwidth>> bandwidth_;
    std::uint64_t channelsHeld_ = 0;  // bit c = channel c allocated by this host
    std::deque<std::pair<std::uint16_t, std::vector<std::uint8_t>>> fcpQueue_[2];
    std::vector<std::shared_ptr<FcpWaiter>> fcpWaiters_;
    std::function<void(const FcpArrival&)> fcpListener_;
    HostStats stats_;
};

}  // namespace sim::ieee1394
