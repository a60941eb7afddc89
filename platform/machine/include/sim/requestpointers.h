// User pointers inside device I/O control records, as a simhost client hands them to the kernel.
//
// A driver reaches a client's memory only through the client's shared-memory arena, which the kernel
// sees at the daemon's mapping. The records below carry a caller's address; before such a request
// leaves the client, each address in it is rewritten:
//   - memory held beyond the request (the ASIO channel buffers and shared words) must be arena memory
//     (VirtualAlloc): its address becomes the daemon's address of the same bytes; any other address
//     becomes one that no probe accepts, so the driver refuses it cleanly;
//   - memory used only during the request (the local host's configuration ROM buffer, the address-range
//     descriptor array) may be anywhere, a stack buffer too: it is copied through the arena (the
//     caller's bytes in, and back out after the request) unless it is arena memory already.
// After the request the caller's output record gets its own addresses back.
//
// Which control codes carry addresses is the driver's knowledge: a driver registers its rules with
// the kernel when it loads, and a client learns them with each handle it opens on one of the
// driver's devices (the 64-bit record forms, which are the ones a client of this build sends).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "jmbase/base.h"

namespace sim {

class ClientArena;

struct RequestPointerRule {
    enum class Use : std::uint8_t {
        Kept,     // held by the driver after the request: must be arena memory
        CopyOut,  // used during the request, written by the kernel: copied back afterwards
    };
    ULONG code = 0;
    // The rule applies only when the input's u32 at this offset equals conditionValue (-1: always).
    std::int32_t conditionOffset = -1;
    std::uint32_t conditionValue = 0;
    // count addresses (u64), the first at offset, each stride bytes after the previous one.
    std::uint32_t offset = 0;
    std::uint32_t count = 1;
    std::uint32_t stride = 8;
    // Bytes behind each address: fixed, or the input's u32 at lengthOffset times lengthScale.
    std::uint32_t length = 0;
    std::int32_t lengthOffset = -1;
    std::uint32_t lengthScale = 1;
    // CopyOut whose size the driver reports: the bytes copied back are the output's u32 at
    // outputCountOffset times lengthScale (at most length, which is then the staged size).
    std::int32_t outputCountOffset = -1;
    Use use = Use::Kept;
};

// An address no probe accepts (below the lowest user address).
inline constexpr std::uint64_t kUnreachableUserAddress = 0x1000;

// The addresses of one request, rewritten for the daemon, and the copies made for it.
class JM_API RequestPointers {
public:
    // Rewrites input (a copy of the caller's record) for the kernel by the rules of the file's driver.
    // arenaDelta: the daemon's address of an arena byte minus the client's. Null when the code carries
    // no address (input untouched). A copy the arena has no room for is refused like any other
    // unreachable address.
    static std::unique_ptr<RequestPointers> prepare(const std::vector<RequestPointerRule>& rules, ULONG code, std::vector<BYTE>& input,
                                                    ClientArena& arena, std::int64_t arenaDelta);
    ~RequestPointers();
    RequestPointers(const RequestPointers&) = delete;
    RequestPointers& operator=(const RequestPointers&) = delete;

    // After the request: copies back what the kernel wrote (unless it failed), and puts the caller's own
    // addresses back into the first outputBytes bytes of output.
    void finish(NTSTATUS status, BYTE* output, std::size_t outputBytes);

private:
    struct Slot {
        std::uint32_t offset;    // of the address in the record
        std::uint64_t original;  // the caller's address
        void* staged;            // the arena copy (null: translated or refused, nothing to copy)
        std::size_t length;      // staged bytes
        std::int32_t outputCountOffset;
        std::uint32_t scale;
    };
    RequestPointers(ClientArena& arena) : arena_(arena) {}
    ClientArena& arena_;
    std::vector<Slot> slots_;
};

}  // namespace sim
