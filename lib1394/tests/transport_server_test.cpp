// The register-space server's build of the transporter base: two more operations in
// CMetaTransporter, every operation of CTransporter two higher, and the plug bandwidth.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include <lib1394/transporter.h>

namespace {

using namespace lib1394;

template <class F>
std::ptrdiff_t slot(F f)
{
    std::ptrdiff_t v = 0;
    std::memcpy(&v, &f, sizeof v);
    return (v - 1) / std::ptrdiff_t(sizeof(void*));
}

// Stops the build when the header is compiled without the server's operations, since the slots
// expected below hold only with them.
static_assert(LIB1394_SERVER_TRANSPORTERS == 1);

TEST(ServerBuild, OperationsTwoHigher)
{
    const auto g = slot(&CMetaTransporter::GetGeneration);
    // The two added operations take slots 49 and 50, right after the last one of the common
    // CMetaTransporter. GetOpenCount thereby moves from 49 to 51, and DispatchData from 83 to 85.
    EXPECT_EQ(slot(&CMetaTransporter::GetPlugBandwidth) - g, 49);
    EXPECT_EQ(slot(&CMetaTransporter::GetPlugTotalChannels) - g, 50);
    EXPECT_EQ(slot(&CTransporter::GetOpenCount) - g, 51);
    EXPECT_EQ(slot(&CTransporter::Attach) - g, 52);
    EXPECT_EQ(slot(&CTransporter::IsAttached) - g, 54);
    EXPECT_EQ(slot(&CTransporter::DispatchData) - g, 85);
}

// A plug with answers of the test's choice.
class Plug : public CMetaTransporter {
public:
    Plug() : CMetaTransporter(&node_) {}
    ULONG GetGeneration() override { return 0; }
    ULONG GetDeviceIds(ULONG, ULONG*) override { return FWERR_NOT_SUPPORTED; }
    ULONG GetDeviceString(ULONG, char*) override { return FWERR_NOT_SUPPORTED; }
    ULONG GetPlugSpeed(ULONG, ULONG* v) override { return *v = speed, 0; }
    ULONG GetBandwidthOverhead(ULONG, ULONG* v) override { return *v = overhead, 0; }
    // The value is written even when the status is a failure, so the last check below shows that
    // GetPlugBandwidth itself holds back its result.
    ULONG GetSytInterval(ULONG, ULONG* v) override { return *v = syt, sytStatus; }
    ULONG GetChannelClasses(UCHAR, ULONG, ULONG capacity, ULONG* list, ULONG* count) override
    {
        // The list is cut at the capacity, but the count reports every class.
        ULONG n = 0;
        for (const auto& [cls, channels] : classes)
            if (n < capacity) list[n++] = cls;
        *count = ULONG(classes.size());
        return 0;
    }
    // Indexing the map adds a class it does not hold, with 0 channels, and later class counts
    // would include it.
    ULONG GetPlugChannelCount(UCHAR, ULONG, ULONG cls, ULONG* v) override { return *v = classes[cls], 0; }

    ULONG speed = 400, overhead = 135, syt = 8, sytStatus = 0;
    std::map<ULONG, ULONG> classes;

private:
    C1394NodeRecord node_;
};

TEST(ServerBuild, PlugBandwidthAndTotalChannels)
{
    struct Case {
        ULONG speed;
        std::map<ULONG, ULONG> classes;
        ULONG channels, units;
    };
    // The units expected are overhead + (syt * channels + 5) * factor, the factor being 16 at
    // speed 100, halving to 2 at 800, and 1 at 3200. At 400 with 6 + 2 channels that is 135 + (8 *
    // 8 + 5) * 4 = 411; without channels, 155.
    const Case cases[] = {
        {400, {{0, 6}, {0x80, 2}}, 8, 135 + (64 + 5) * 4}, {800, {{0, 8}}, 8, 135 + (64 + 5) * 2}, {100, {{0, 8}}, 8, 135 + (64 + 5) * 16},
        {3200, {{0, 8}}, 8, 135 + (64 + 5) * 1},           {200, {{0, 8}}, 8, 135 + (64 + 5) * 8}, {400, {}, 0, 135 + 5 * 4},
    };
    for (const Case& c : cases) {
        Plug p;
        p.speed = c.speed;
        p.classes = c.classes;
        // 99 is no expected result, so a value left unwritten is noticed.
        ULONG channels = 99, units = 99;
        ASSERT_EQ(p.GetPlugTotalChannels(0, &channels), 0u);
        EXPECT_EQ(channels, c.channels);
        ASSERT_EQ(p.GetPlugBandwidth(0, &units), 0u);
        EXPECT_EQ(units, c.units) << c.speed;
    }
    // The value is written only when the last read succeeded.
    Plug p;
    p.sytStatus = FWERR_NOT_FOUND;
    ULONG units = 99;
    EXPECT_EQ(p.GetPlugBandwidth(0, &units), FWERR_NOT_FOUND);
    EXPECT_EQ(units, 99u);
}

}  // namespace
