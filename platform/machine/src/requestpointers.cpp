/*
 * Swaps the user addresses embedded in a request for ones the kernel side can use, and puts them
 * back afterwards. Rules say where the pointers lie; memory in the arena is used in place, other
 * buffers may be staged through it. Call prepare before the request and finish after it, and keep
 * the object until then, as its destructor frees the staged memory.
 */
#include "sim/requestpointers.h"

#include <cstring>

#include "sim/arena.h"

namespace sim {
namespace {

using Use = RequestPointerRule::Use;

// Yields 0 when the field lies beyond the buffer, so a length read this way becomes 0.
std::uint32_t readU32(const std::vector<BYTE>& b, std::size_t at)
{
    std::uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

}  // namespace

std::unique_ptr<RequestPointers> RequestPointers::prepare(const std::vector<RequestPointerRule>& rules, ULONG code,
                                                          std::vector<BYTE>& input, ClientArena& arena, std::int64_t arenaDelta)
{
    std::unique_ptr<RequestPointers> out;
    for (const auto& rule : rules) {
        if (rule.code != code) continue;
        // The explicit bounds test matters: readU32 gives 0 for a missing field, which would match
        // a condition value of 0.
        if (rule.conditionOffset >= 0 && (static_cast<std::size_t>(rule.conditionOffset) + 4 > input.size() ||
                                          readU32(input, rule.conditionOffset) != rule.conditionValue))
            continue;
        for (std::uint32_t i = 0; i < rule.count; ++i) {
            const std::size_t at = std::size_t(rule.offset) + std::size_t(i) * rule.stride;
            if (at + 8 > input.size()) break;  // a short record: the driver refuses it by its length
            std::uint64_t address = 0;
            std::memcpy(&address, input.data() + at, 8);
            if (address == 0) continue;  // "none"
            std::size_t length = rule.length;
            // A count of 3 with a scale of 8 gives 24 bytes.
            if (rule.lengthOffset >= 0) length = std::size_t(readU32(input, rule.lengthOffset)) * rule.lengthScale;
            if (!out) out.reset(new RequestPointers(arena));
            Slot slot{static_cast<std::uint32_t>(at), address, nullptr, 0, rule.outputCountOffset, rule.lengthScale};
            const void* p = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
            // Stays in place when the memory is neither in the arena nor staged; the slot is still
            // recorded so that finish restores the pointer.
            std::uint64_t kernelAddress = kUnreachableUserAddress;
            if (arena.contains(p, length ? length : 1)) {
                kernelAddress = static_cast<std::uint64_t>(static_cast<std::int64_t>(address) + arenaDelta);
            } else if (rule.use == Use::CopyOut && length > 0) {
                if (void* staged = arena.allocate(length)) {
                    // The caller's bytes go in first, so that what the kernel leaves alone comes back unchanged.
                    if (rule.outputCountOffset < 0) std::memcpy(staged, p, length);
                    slot.staged = staged;
                    slot.length = length;
                    kernelAddress =
                        static_cast<std::uint64_t>(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(staged)) + arenaDelta);
                }
            }
            std::memcpy(input.data() + at, &kernelAddress, 8);
            out->slots_.push_back(slot);
        }
    }
    return out;
}

void RequestPointers::finish(NTSTATUS status, BYTE* output, std::size_t outputBytes)
{
    for (Slot& s : slots_) {
        // Only error statuses skip the copy back; a warning such as STATUS_BUFFER_OVERFLOW still
        // delivers its data.
        if (s.staged && !NT_ERROR(status)) {
            std::size_t n = s.length;
            if (s.outputCountOffset >= 0) {
                std::uint32_t count = 0;
                if (output && static_cast<std::size_t>(s.outputCountOffset) + 4 <= outputBytes)
                    std::memcpy(&count, output + s.outputCountOffset, 4);
                // Capped at the staged size: 64 bytes staged, count 3 and scale 16 copy back 48.
                n = std::min<std::size_t>(n, std::size_t(count) * s.scale);
            }
            if (n) std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(s.original)), s.staged, n);
        }
        // Done on failure too, so the caller finds its own addresses in the output.
        if (output && s.offset + 8 <= outputBytes) std::memcpy(output + s.offset, &s.original, 8);
    }
}

RequestPointers::~RequestPointers()
{
    for (Slot& s : slots_) {
        if (s.staged) arena_.release(s.staged);
    }
}

}  // namespace sim
