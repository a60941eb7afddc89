/*
 * Computes a CRC over quadlets and carries out lock transactions on a value held as raw bytes.
 * applyLock loads the value and its operands through the byte-order helpers, picks the new value
 * by extended transaction code and stores it in place; a caller that needs the old value copies it
 * first.
 */
#include "sim1394/csr.h"

namespace sim::ieee1394 {

std::uint16_t crc16(std::span<const std::uint32_t> quadlets)
{
    std::uint32_t crc = 0;
    for (std::uint32_t q : quadlets) {
        for (int shift = 28; shift >= 0; shift -= 4) {
            // Works on four bits at a time, highest nibble first. crc outgrows 16 bits within a
            // quadlet, but sum uses only four of its bits and the mask after the loop trims the
            // rest.
            std::uint32_t sum = ((crc >> 12) ^ (q >> shift)) & 0xF;
            crc = (crc << 4) ^ (sum << 12) ^ (sum << 5) ^ sum;
        }
        crc &= 0xFFFF;
    }
    return std::uint16_t(crc);
}

namespace {

std::uint64_t loadBe(std::span<const std::uint8_t> b)
{
    std::uint64_t v = 0;
    for (std::uint8_t x : b) v = (v << 8) | x;
    return v;
}

std::uint64_t loadLe(std::span<const std::uint8_t> b)
{
    std::uint64_t v = 0;
    for (std::size_t i = b.size(); i-- > 0;) v = (v << 8) | b[i];
    return v;
}

void storeBe(std::span<std::uint8_t> b, std::uint64_t v)
{
    for (std::size_t i = b.size(); i-- > 0;) {
        b[i] = std::uint8_t(v);
        v >>= 8;
    }
}

void storeLe(std::span<std::uint8_t> b, std::uint64_t v)
{
    for (std::uint8_t& x : b) {
        x = std::uint8_t(v);
        v >>= 8;
    }
}

}  // namespace

bool applyLock(std::uint16_t extTcode, std::span<const std::uint8_t> arg, std::span<const std::uint8_t> data, std::span<std::uint8_t> value)
{
    std::size_t n = value.size();
    if ((n != 4 && n != 8) || data.size() != n) return false;
    if (lockHasArgument(extTcode) && arg.size() != n) return false;
    std::uint64_t mask = n == 8 ? ~0ull : 0xFFFFFFFFull;
    std::uint64_t old = loadBe(value);
    std::uint64_t d = loadBe(data);
    switch (extTcode) {
    case 1: {
        std::uint64_t a = loadBe(arg);
        storeBe(value, d | (old & ~a));
        return true;
    }
    case 2:
        if (old == loadBe(arg)) storeBe(value, d);
        return true;
    case 3:
        // A four-byte sum wraps within its width: 0xFFFFFFFF plus 1 stores 0.
        storeBe(value, (old + d) & mask);
        return true;
    case 4:
        storeLe(value, (loadLe(value) + loadLe(data)) & mask);
        return true;
    case 5:
        // At the bound the value stays as it is and the call still succeeds.
        if (old != loadBe(arg)) storeBe(value, (old + d) & mask);
        return true;
    case 6:
        storeBe(value, old != loadBe(arg) ? (old + d) & mask : d);
        return true;
    default:
        return false;
    }
}

}  // namespace sim::ieee1394
