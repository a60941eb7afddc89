/*
 * Describes, as constant data, where the 64-bit request records hold caller addresses and how much
 * memory each address covers. The driver's entry routine calls the registration function, which
 * fetches the rules with their count and passes both on for the driver object. No request is read
 * here; the rules hold only offsets, sizes and a use. When a record's layout changes, its rule
 * follows through offsetof and sizeof.
 */
#include "device/request_pointers.h"

#include <jmdbus/jmdbus.h>
#include <jmnt/requests.h>

#include <cstddef>

namespace {

using Use = sim::RequestPointerRule::Use;
using sim::RequestPointerRule;

// Narrows an offset to the rule's 32-bit field. The fields that can also hold -1 are signed and
// are cast to std::int32_t in the table instead.
constexpr std::uint32_t at(std::size_t offset) noexcept
{
    return static_cast<std::uint32_t>(offset);
}

// The records that carry a caller's address (64-bit forms).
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
// Pins two record layouts at compile time. Offset 12 is not a multiple of 8, so natural alignment
// of an eight-byte address would move it; a change in packing stops the build here.
static_assert(offsetof(JMDBUS_ALLOCATE_ADDRESS_RANGE64, DescriptorArray) == 40 &&
              offsetof(JMDBUS_HOST_INFO_CONFIG_ROM64, BufferAddress) == 12);

}  // namespace

// The returned array has static storage: callers may keep the pointer and must not free it.
const sim::RequestPointerRule* jmdbusRequestPointerRules(std::size_t& count)
{
    // Counts rules, not codes: ASIO_CREATE_BUFFERS64 has two, one for outputs and one for inputs.
    count = sizeof kRules / sizeof kRules[0];
    return kRules;
}

void registerJmdbusRequestPointers(PDRIVER_OBJECT driver)
{
    std::size_t count = 0;
    const sim::RequestPointerRule* rules = jmdbusRequestPointerRules(count);
    jmnt::registerRequestPointerRules(driver, rules, count);
}
