#include "sim/requestpointers.h"

#include <cstring>

#include <jmdbus/jmdbus.h>

#include "sim/arena.h"

namespace sim {
namespace {

using Use = RequestPointerRule::Use;

constexpr std::uint32_t at(std::size_t offset) noexcept
{
    return static_cast<std::uint32_t>(offset);
}

// The bus driver's records that carry a caller's address (64-bit forms), from its interface header.
const RequestPointerRule kRules[] = {
    // GET_LOCAL_HOST_INFO, level 5 (configuration ROM): the buffer and its length.
    {.code = IOCTL_JMDBUS_GET_LOCAL_HOST_INFO,
     .conditionOffset = static_cast<std::int32_t>(offsetof(JMDBUS_LOCAL_HOST_INFO, Level)),
     .conditionValue = JMDBUS_HOST_INFO_CONFIG_ROM,
     .offset = at(offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferAddress)),
     .count = 1,
     .stride = 8,
     .length = 0,
     .lengthOffset = static_cast<std::int32_t>(offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferLength)),
     .lengthScale = 1,
     .outputCountOffset = -1,
     .use = Use::CopyOut},
    // ALLOCATE_ADDRESS_RANGE: the descriptor array; the driver writes RangeCount descriptors.
    {.code = IOCTL_JMDBUS_ALLOCATE_ADDRESS_RANGE,
     .conditionOffset = -1,
     .conditionValue = 0,
     .offset = at(offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, DescriptorArray)),
     .count = 1,
     .stride = 8,
     .length = 4096,
     .lengthOffset = -1,
     .lengthScale = sizeof(JMDBUS_ADDRESS_RANGE_DESCRIPTOR),
     .outputCountOffset = static_cast<std::int32_t>(offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, RangeCount)),
     .use = Use::CopyOut},
    // ASIO_OPEN: the two shared words, held while the client is open.
    {.code = IOCTL_JMDBUS_ASIO_OPEN64,
     .conditionOffset = -1,
     .conditionValue = 0,
     .offset = at(offsetof(JMDBUS_ASIO_CLIENT_INFO64, SwitchCounterAddress)),
     .count = 2,
     .stride = 8,
     .length = 4,
     .lengthOffset = -1,
     .lengthScale = 1,
     .outputCountOffset = -1,
     .use = Use::Kept},
    // ASIO_CREATE_BUFFERS: the output and input channel buffers, each BufferLength samples of 4 bytes.
    {.code = IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64,
     .conditionOffset = -1,
     .conditionValue = 0,
     .offset = at(offsetof(JMDBUS_ASIO_BUFFER_INFO64, Outputs)),
     .count = JMDBUS_ASIO_MAX_CHANNELS,
     .stride = sizeof(JMDBUS_ASIO_BUFFER64),
     .length = 0,
     .lengthOffset = static_cast<std::int32_t>(offsetof(JMDBUS_ASIO_BUFFER_INFO64, BufferLength)),
     .lengthScale = 4,
     .outputCountOffset = -1,
     .use = Use::Kept},
    {.code = IOCTL_JMDBUS_ASIO_CREATE_BUFFERS64,
     .conditionOffset = -1,
     .conditionValue = 0,
     .offset = at(offsetof(JMDBUS_ASIO_BUFFER_INFO64, Inputs)),
     .count = JMDBUS_ASIO_MAX_CHANNELS,
     .stride = sizeof(JMDBUS_ASIO_BUFFER64),
     .length = 0,
     .lengthOffset = static_cast<std::int32_t>(offsetof(JMDBUS_ASIO_BUFFER_INFO64, BufferLength)),
     .lengthScale = 4,
     .outputCountOffset = -1,
     .use = Use::Kept},
};
static_assert(offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, DescriptorArray) == 40 &&
              offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferAddress) == 12);

std::uint32_t readU32(const std::vector<BYTE>& b, std::size_t at)
{
    std::uint32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

}  // namespace

std::vector<RequestPointerRule> requestPointerRules(ULONG code)
{
    std::vector<RequestPointerRule> out;
    for (const auto& r : kRules) {
        if (r.code == code) out.push_back(r);
    }
    return out;
}

std::unique_ptr<RequestPointers> RequestPointers::prepare(ULONG code, std::vector<BYTE>& input, ClientArena& arena, std::int64_t arenaDelta)
{
    std::unique_ptr<RequestPointers> out;
    for (const auto& rule : kRules) {
        if (rule.code != code) continue;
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
            if (rule.lengthOffset >= 0) length = std::size_t(readU32(input, rule.lengthOffset)) * rule.lengthScale;
            if (!out) out.reset(new RequestPointers(arena));
            Slot slot{static_cast<std::uint32_t>(at), address, nullptr, 0, rule.outputCountOffset, rule.lengthScale};
            const void* p = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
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
        if (s.staged && !NT_ERROR(status)) {
            std::size_t n = s.length;
            if (s.outputCountOffset >= 0) {
                std::uint32_t count = 0;
                if (output && static_cast<std::size_t>(s.outputCountOffset) + 4 <= outputBytes)
                    std::memcpy(&count, output + s.outputCountOffset, 4);
                n = std::min<std::size_t>(n, std::size_t(count) * s.scale);
            }
            if (n) std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(s.original)), s.staged, n);
        }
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
