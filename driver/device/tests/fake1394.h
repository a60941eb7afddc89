// A stand-in 1394 bus driver for the bus device's own tests: a bus on a root device whose children
// (the virtual devices jmdbus binds to) answer the request blocks and 61883 requests from a small
// scripted model. The tests link this library and the machine loads the same image, so both see one
// state. Everything the model keeps is guarded by its own lock; callbacks into jmdbus run with no
// lock held.
#pragma once

#include <jmbase/base.h>
#include <jmbase/export.h>

#include <1394.h>
#include <61883.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace jmdbus::testing {

inline constexpr const char16_t* kBusHardwareId = u"JMFAKE\\1394BUS";
inline constexpr std::uint64_t kHostUniqueId = 0x00A0DE0000C0FFEEull;
inline constexpr ULONG kConfigRomBytes = 1024;

struct Range {
    std::uint64_t handle = 0;
    std::uint64_t offset = 0;
    ULONG length = 0;
    bool raw = false;  // no backing memory: the callback answers every request
    PVOID callback = nullptr;
    PVOID context = nullptr;
    ULONG flags = 0, accessType = 0, notificationOptions = 0, maxSegmentSize = 0;
};

// What the lower stack was asked for, and how it answers. Read and set under lock() ... unlock()
// or with the helpers below.
struct State {
    // Answers.
    NTSTATUS capabilitiesStatus = STATUS_SUCCESS;
    NTSTATUS generationStatus = STATUS_SUCCESS;
    NTSTATUS resetNotificationStatus = STATUS_SUCCESS;
    NTSTATUS av61883Status = STATUS_SUCCESS;  // function 22 (notification registration)
    NTSTATUS transactionStatus = STATUS_SUCCESS;
    ULONG generation = 1;
    USHORT nodeAddress = 0xFFC0;
    std::set<std::uint64_t> refusedOffsets;  // address-range offsets the stack refuses
    std::set<ULONG> refusedFunctions;        // request-block functions the stack refuses (out of resources)
    std::map<ULONG, ULONG> holdNext;         // request-block function -> how many of the next ones stay pending

    // What happened.
    std::vector<ULONG> functions;  // every IRB function number, in order
    std::vector<ULONG> av61883Functions;
    PBUS_BUS_RESET_NOTIFICATION resetRoutine = nullptr;
    PVOID resetContext = nullptr;
    int resetRegistrations = 0;    // register minus deregister
    std::vector<ULONG> busResets;  // flags of every REQUEST_BUS_RESET
    PAV61883_NOTIFICATION_ROUTINE avRoutine = nullptr;
    PVOID avContext = nullptr;
    int avRegistrations = 0;
    std::vector<std::vector<UCHAR>> unitDirectories;  // added to the host's ROM, in order
    std::vector<HANDLE> unitDirectoryHandles;
    std::vector<Range> ranges;
    std::uint64_t nextHandle = 0x1000;
    IRB lastTransaction{};  // the last read, write or lock block
    std::vector<UCHAR> lastWriteData;
    std::vector<std::vector<UCHAR>> fcpSent;  // frames of SendFcpRequest / SendFcpResponse
    ULONG pendingFcpReads = 0;
    ULONG heldRequests = 0;  // request blocks held pending (holdNext), not yet completed
};

}  // namespace jmdbus::testing

extern "C" {
// The model's state (one per process) and its lock.
JM_EXPORT jmdbus::testing::State* fake1394State();
JM_EXPORT void fake1394Lock();
JM_EXPORT void fake1394Unlock();
// Back to the defaults (between tests; no device may be present).
JM_EXPORT void fake1394Reset();
// Adds a virtual device with this first hardware id to the bus; returns its index.
JM_EXPORT int fake1394AddChild(const char16_t* hardwareId);
// Takes the device of that index off the bus.
JM_EXPORT void fake1394RemoveChild(int index);
// Calls the registered bus-reset routine at DISPATCH_LEVEL (generation + 1 first).
JM_EXPORT void fake1394BusReset();
// Calls the callback of range index (raw mode: with the request packet; the response is copied
// to response). Returns false when the callback gave no response.
JM_EXPORT bool fake1394Access(int rangeIndex, const UCHAR* packet, ULONG packetLength, std::vector<UCHAR>* response, ULONG* responseCode);
// Calls the registered 61883 notification routine with the record.
JM_EXPORT void fake1394Notify(const AV61883_NOTIFICATION* notification);
// Completes the oldest pending FCP read with the frame (status success), or cancels none.
JM_EXPORT bool fake1394CompleteFcpRead(USHORT node, const UCHAR* frame, ULONG length);
// Serves the oldest held request block and completes it at DISPATCH_LEVEL, as a stack completing
// it later would. False when none is held.
JM_EXPORT bool fake1394CompleteHeld();
// Sends a request of this major function (and internal control code) to the function device of the
// virtual device index and waits for its status.
JM_EXPORT NTSTATUS fake1394SendToFunction(int index, UCHAR major, ULONG ioctl);
// Asks the function device of the virtual device index for D0 (on) or D3 and waits.
JM_EXPORT bool fake1394SetPower(int index, bool on);
}

namespace jmdbus::testing {

// Runs f(state) under the model's lock.
template <class F>
auto with(F f)
{
    fake1394Lock();
    struct Unlock {
        ~Unlock() { fake1394Unlock(); }
    } unlock;
    return f(*fake1394State());
}

}  // namespace jmdbus::testing
