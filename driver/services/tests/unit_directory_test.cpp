// The AV/C unit directory the driver adds to the host's configuration ROM, byte for byte.
#include "services/unit_directory.h"

#include <gtest/gtest.h>

#include "sim1394/bytes.h"

#include <sim1394/csr.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

// Big-endian quadlets as they go on the bus; the header CRCs are those of IEEE 1212.
constexpr std::uint32_t kGolden[jmdbus::kUnitDirectoryQuadlets] = {
    0x000707E2, 0x1200A02D, 0x13010001, 0x81000005,  // header (length 7), spec id, version, leaf
    0x0300A0DE, 0x81000008, 0x17000000, 0x8100000B,  // vendor, leaf, model id 0, leaf
    0x00049908, 0x00000000, 0x00000000, 0x312E302E,  // "1.0.0"
    0x30000000, 0x000421EB, 0x00000000, 0x00000000,  // "JEMORA"
    0x4A454D4F, 0x52410000, 0x00057A0E, 0x00000000,  // "JMD Win Drvr"
    0x00000000, 0x4A4D4420, 0x57696E20, 0x44727672,
};

std::uint32_t quadletAt(const UCHAR* p, unsigned i)
{
    return sim::ieee1394::loadBe32(p + 4 * i);
}

TEST(UnitDirectory, ImageIsByteExact)
{
    UCHAR image[jmdbus::kUnitDirectoryBytes];
    jmdbus::buildUnitDirectory(image);
    for (unsigned i = 0; i < jmdbus::kUnitDirectoryQuadlets; ++i) EXPECT_EQ(quadletAt(image, i), kGolden[i]) << "quadlet " << i;
    // Bus order: the first bytes are the directory length, high byte first.
    EXPECT_EQ(image[0], 0x00);
    EXPECT_EQ(image[1], 0x07);
}

TEST(UnitDirectory, EveryHeaderCarriesTheCrcOfWhatFollows)
{
    // Checked with the bus model's own CRC, independent of the driver's.
    UCHAR image[jmdbus::kUnitDirectoryBytes];
    jmdbus::buildUnitDirectory(image);
    for (unsigned h : {0u, 8u, 13u, 18u}) {
        const std::uint32_t header = quadletAt(image, h);
        const unsigned length = header >> 16;
        std::vector<std::uint32_t> body;
        for (unsigned i = 1; i <= length; ++i) body.push_back(quadletAt(image, h + i));
        EXPECT_EQ(header & 0xFFFF, sim::ieee1394::crc16(body)) << "header at quadlet " << h;
    }
}

}  // namespace
