// The reply tests and the version parser of the unit pages on any bytes: no crash, no read outside
// the message, and every parsed token NUL-terminated within its field.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "paramsysex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace jmdcpl;
    if (IsDigitalIOReply(data, size) && ParseDigitalIOReply(data) > 3) __builtin_trap();
    if (IsStripInputReply(data, size)) (void)ParseStripInputReply(data);
    VersionTexts texts;
    std::memset(&texts, 0x55, sizeof texts);
    if (ParseVersionReply(data, size, &texts)) {
        if (!IsVersionReply(data, size)) __builtin_trap();
        if (!std::memchr(texts.boot, 0, 8) || !std::memchr(texts.main, 0, 8) || !std::memchr(texts.ieee1394, 0, 8)) __builtin_trap();
    }
    return 0;
}
