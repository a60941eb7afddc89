/*
 * Packs and unpacks the two big-endian quadlets of a CIP header, and maps sample rates to codes
 * and packet grouping. encode and decode undo each other for fields that fit their widths; the
 * rate functions are plain lookups without shared state.
 */
#include "sim1394/cip.h"

#include "sim1394/bytes.h"

namespace sim::ieee1394::cip {

void Header::encode(std::uint8_t* p) const
{
    using sim::ieee1394::storeBe32;
    storeBe32(p, (std::uint32_t(sid & 0x3F) << 24) | (std::uint32_t(dbs) << 16) | (std::uint32_t(fn & 3) << 14) |
                     (std::uint32_t(qpc & 7) << 11) | (std::uint32_t(sph) << 10) | dbc);
    storeBe32(p + 4, 0x80000000u | (std::uint32_t(fmt & 0x3F) << 24) | (std::uint32_t(fdf) << 16) | syt);
}

Header Header::decode(const std::uint8_t* p)
{
    using sim::ieee1394::loadBe32;
    std::uint32_t q0 = loadBe32(p), q1 = loadBe32(p + 4);
    Header h;
    // The top two bits must read 00 in the first quadlet and 10 in the second. The other fields
    // are filled in regardless, so a caller has to look at formOk first.
    h.formOk = (q0 >> 30) == 0 && (q1 >> 30) == 2;
    h.sid = (q0 >> 24) & 0x3F;
    h.dbs = (q0 >> 16) & 0xFF;
    h.fn = (q0 >> 14) & 3;
    h.qpc = (q0 >> 11) & 7;
    h.sph = (q0 >> 10) & 1;
    h.dbc = q0 & 0xFF;
    h.fmt = (q1 >> 24) & 0x3F;
    h.fdf = (q1 >> 16) & 0xFF;
    h.syt = q1 & 0xFFFF;
    return h;
}

std::uint8_t sfcOf(std::uint32_t rate)
{
    switch (rate) {
    case 32000:
        return 0;
    case 44100:
        return 1;
    case 48000:
        return 2;
    case 88200:
        return 3;
    case 96000:
        return 4;
    case 176400:
        return 5;
    case 192000:
        return 6;
    default:
        // Marks a rate without a code; rateOfSfc turns it into 0.
        return 0xFF;
    }
}

std::uint32_t rateOfSfc(std::uint8_t sfc)
{
    static const std::uint32_t rates[] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
    return sfc < 7 ? rates[sfc] : 0;
}

std::uint32_t sytInterval(std::uint32_t rate)
{
    return rate <= 48000 ? 8 : rate <= 96000 ? 16 : 32;
}

}  // namespace sim::ieee1394::cip
