// The service's codec against the simulated unit: what the service sends the unit stores,
// and what the unit dumps back the service loads into an equal memory.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "memory_sink.h"
#include "parmbank/chunk.h"
#include "parmbank/sysex.h"
#include "simunits/ht470_parmmem.h"

namespace parmbank {
namespace {

using sim::units::Ht470ParmMemory;
using sim::units::Ht470ParmMemoryConfig;
using sim::units::Messages;

std::vector<int32_t> Snapshot(const ParmMemory& mem)
{
    std::vector<int32_t> values;
    for (const ParmDescriptor& d : ParmTable()) {
        for (uint16_t i = 0; i < Instances(d); ++i) {
            for (uint16_t e = 0; e < d.ArrayLength(); ++e) {
                int32_t v = 0;
                mem.Read(d.paramId, i, e, &v);
                values.push_back(v);
            }
        }
    }
    return values;
}

std::vector<int32_t> Snapshot(const Ht470ParmMemory& unit)
{
    std::vector<int32_t> values;
    for (const ParmDescriptor& d : ParmTable()) {
        for (uint16_t i = 0; i < Instances(d); ++i) {
            for (uint16_t e = 0; e < d.ArrayLength(); ++e) {
                int32_t v = 0;
                unit.Get(d.paramId, i, e, &v);
                values.push_back(v);
            }
        }
    }
    return values;
}

// The first (parameter, instance, element) where two snapshots differ, for messages.
std::string FirstDifference(const std::vector<int32_t>& a, const std::vector<int32_t>& b)
{
    size_t at = 0;
    for (const ParmDescriptor& d : ParmTable()) {
        for (uint16_t i = 0; i < Instances(d); ++i) {
            for (uint16_t e = 0; e < d.ArrayLength(); ++e, ++at) {
                if (a.at(at) != b.at(at)) {
                    return std::string(d.name) + "/" + std::to_string(i) + "/" + std::to_string(e) + ": " + std::to_string(a[at]) + " vs " +
                           std::to_string(b[at]);
                }
            }
        }
    }
    return "equal";
}

struct Param {
    bool bigEndianBlobs;
    uint32_t seed;
};

void PrintTo(const Param& p, std::ostream* os)
{
    *os << (p.bigEndianBlobs ? "big-endian unit" : "little-endian unit") << ", seed " << p.seed;
}

class RoundTrip : public ::testing::TestWithParam<Param> {
protected:
    RoundTrip() : unit(Config()) {}

    static Ht470ParmMemoryConfig Config()
    {
        Ht470ParmMemoryConfig c;
        c.bigEndianBlobs = GetParam().bigEndianBlobs;
        return c;
    }

    // Hands one message to the unit; returns its replies.
    Messages ToUnit(const Bytes& m)
    {
        Messages out;
        EXPECT_TRUE(unit.Receive(m.data(), m.size(), out));
        return out;
    }

    // A client write as IZuParmBank::SetValue makes it: the client's value is sent, the memory
    // runs its rules; then every value the rules changed goes to the unit, which runs none.
    void Drive(uint16_t id, uint16_t instance, int32_t value, uint16_t element = 0)
    {
        const std::vector<int32_t> before = Snapshot(svc);
        const bool scalar = Descriptor(id)->ArrayLength() == 1;
        if (scalar) {
            ToUnit(BuildParamChange({id, instance, value, 0, 0}));
        }
        ASSERT_TRUE(Ok(svc.Write(id, instance, element, value, kWriteClamp)));
        const std::vector<int32_t> after = Snapshot(svc);
        size_t at = 0;
        for (const ParmDescriptor& d : ParmTable()) {
            for (uint16_t i = 0; i < Instances(d); ++i) {
                for (uint16_t e = 0; e < d.ArrayLength(); ++e, ++at) {
                    if (before[at] == after[at]) {
                        continue;
                    }
                    if (d.ArrayLength() > 1) {
                        arraysChanged = true;  // array elements travel in the morph-table dump
                    } else {
                        EXPECT_TRUE(ToUnit(BuildParamChange({d.paramId, i, after[at], 0, 0})).empty());
                    }
                }
            }
        }
        // The written value itself as the rules left it (a derived value may not have changed).
        int32_t stored = 0;
        svc.Read(id, instance, element, &stored);
        if (scalar) {
            ToUnit(BuildParamChange({id, instance, stored, 0, 0}));
        } else {
            arraysChanged = true;
        }
    }

    // FxRevType as the service writes it: the type, then its time and low-pass.
    void DriveReverbType(int32_t type)
    {
        Drive(FxRevType, 0, type);
        if (type >= 0 && type <= 2) {
            Drive(FxRevTime, 0, kReverbTypeTimeLpf[type][0]);
            Drive(FxRevLpf, 0, kReverbTypeTimeLpf[type][1]);
        }
    }

    void SendMorphTable()
    {
        std::vector<uint8_t> blob(MeasureBlob(MorphTableLayout()));
        ASSERT_TRUE(Ok(WriteBlob(svc, blob, kMorphTableBlobName, MorphTableLayout())));
        Bytes dump;
        ASSERT_TRUE(BuildBulkDump(kBulkMorphTable, blob.data(), blob.size(), &dump));
        EXPECT_TRUE(ToUnit(dump).empty());
        arraysChanged = false;
    }

    // Requests a dump of a block and loads the reply into a memory.
    void Reload(uint32_t block, ParmMemory& into)
    {
        const Messages replies = ToUnit(BuildDumpRequest(block));
        ASSERT_EQ(replies.size(), 1u);
        testing::MemorySink sink(into);
        EXPECT_TRUE(DispatchDeviceMessage(sink, replies[0].data(), replies[0].size()));
        EXPECT_EQ(sink.sceneLoads + sink.allLoads, 1);
    }

    void DriveScript()
    {
        std::mt19937 rng(GetParam().seed);
        Drive(SysDioPatchMode, 0, 1);
        Drive(SysCompEqPatchMode, 0, 1);
        Drive(SysExtFxMode, 0, 2);
        Drive(ChPairOnf, 3, 1);
        Drive(ChPairOnf, 12, 1);  // links strips 4 and 5 in this mode
        Drive(ChFaderLinkOnf, 2, 0);
        Drive(ChSendBus1Level, 3, 200);
        Drive(ChSendBus3Pan, 2, -9);
        Drive(ChSendBus2SoloOnf, 5, 1);
        Drive(DawSendBus1SoloOnf, 0, 1);
        Drive(FxMorphValue, 4, 37);
        Drive(MorphSystemName, 4, 'K', 3);
        Drive(MorphSystemId, 5, 0xE9, 0);
        Drive(MorphCompAttack, 4 * 9 + 2, 250);
        DriveReverbType(2);
        Drive(FxRevDecay, 0, 60);
        for (int step = 0; step < 400; ++step) {
            const ParmDescriptor& d = *Descriptor(uint16_t(rng() % kParamCount));
            const uint16_t instance = uint16_t(rng() % Instances(d));
            const uint16_t element = uint16_t(rng() % d.ArrayLength());
            const int32_t span = d.maximum - d.minimum + 1;
            const int32_t value = d.minimum - 2 + int32_t(rng() % uint32_t(span + 4));
            if (d.paramId == FxRevType) {
                DriveReverbType(std::clamp(value, 0, 2));
            } else {
                Drive(d.paramId, instance, value, element);
            }
        }
        Drive(SysDioPatchMode, 0, int32_t(rng() % 5));
        if (arraysChanged) {
            SendMorphTable();
        }
    }

    ParmMemory svc;
    Ht470ParmMemory unit;
    bool arraysChanged = false;
};

TEST_P(RoundTrip, SceneAndAllDumpsReloadEqualMemories)
{
    DriveScript();
    ASSERT_EQ(Snapshot(unit), Snapshot(svc)) << FirstDifference(Snapshot(unit), Snapshot(svc));

    Reload(kBulkScene, svc);
    EXPECT_EQ(Snapshot(unit), Snapshot(svc)) << FirstDifference(Snapshot(unit), Snapshot(svc));
    Reload(kBulkAll, svc);
    EXPECT_EQ(Snapshot(unit), Snapshot(svc)) << FirstDifference(Snapshot(unit), Snapshot(svc));

    // A fresh memory that loads the unit's whole memory ends equal too: the unit lists the
    // values that drive the rules ahead of the values they drive.
    ParmMemory fresh;
    Reload(kBulkAll, fresh);
    EXPECT_EQ(Snapshot(unit), Snapshot(fresh)) << FirstDifference(Snapshot(unit), Snapshot(fresh));

    // A fresh memory that loads the scene, then everything.
    ParmMemory other;
    Reload(kBulkScene, other);
    Reload(kBulkAll, other);
    EXPECT_EQ(Snapshot(unit), Snapshot(other)) << FirstDifference(Snapshot(unit), Snapshot(other));
}

TEST_P(RoundTrip, SceneDumpFromTheServiceReachesTheUnit)
{
    DriveScript();
    ParmMemory scene;
    Reload(kBulkScene, scene);  // the unit's scene into a memory of its own
    ASSERT_TRUE(Ok(scene.Write(FxEqMidGain, 3, 0, 17, kWriteClamp)));
    ASSERT_TRUE(Ok(scene.Write(MorphSystemName, 6, 200, 'q', kWriteClamp)));
    std::vector<uint8_t> blob(MeasureBlob(SceneLayout()));
    ASSERT_TRUE(Ok(WriteBlob(scene, blob, kSceneBlobName, SceneLayout())));
    Bytes dump;
    ASSERT_TRUE(BuildBulkDump(kBulkScene, blob.data(), blob.size(), &dump));
    EXPECT_TRUE(ToUnit(dump).empty());
    int32_t v = 0;
    unit.Get(FxEqMidGain, 3, 0, &v);
    EXPECT_EQ(v, 17);
    unit.Get(MorphSystemName, 6, 200, &v);
    EXPECT_EQ(v, 'q');
}

INSTANTIATE_TEST_SUITE_P(Units, RoundTrip,
                         ::testing::Values(Param{true, 1}, Param{false, 2}, Param{true, 3}, Param{false, 4}, Param{true, 5},
                                           Param{true, 6}));

// Every request the service builds gets the reply it expects from the unit.
TEST(ServiceAndUnit, RequestsAndReplies)
{
    Ht470ParmMemory unit;
    ParmMemory mem;
    testing::MemorySink sink(mem);
    auto exchange = [&](ModelCommandKind kind, const void* data = nullptr, size_t size = 0) {
        Bytes m;
        EXPECT_TRUE(BuildModelCommand(kind, data, size, &m));
        Messages out;
        EXPECT_TRUE(unit.Receive(m.data(), m.size(), out)) << static_cast<int>(kind);
        // The number of replies, and of those the service took.
        std::pair<size_t, size_t> counts{out.size(), 0};
        for (const auto& reply : out) {
            counts.second += DispatchDeviceMessage(sink, reply.data(), reply.size()) ? 1 : 0;
        }
        return counts;
    };
    using Counts = std::pair<size_t, size_t>;

    EXPECT_EQ(exchange(ModelCommandKind::VersionRequest), Counts(1, 1));
    ASSERT_EQ(sink.status.size(), 1u);
    EXPECT_EQ(sink.status[0].strings, (std::vector<std::u16string>{u"V1.00 ", u"V1.10 ", u"V1.02 "}));

    unit.Set(FxRevBal, 0, 0, 40);
    const ParamChangeRecord request{FxRevBal, 0, 0, 0, 0};
    EXPECT_EQ(exchange(ModelCommandKind::ParamRequest, &request, sizeof request), Counts(1, 1));
    int32_t v = 0;
    mem.Read(FxRevBal, 0, 0, &v);
    EXPECT_EQ(v, 40);

    EXPECT_EQ(exchange(ModelCommandKind::StoreRequest), Counts(1, 1));
    EXPECT_EQ(exchange(ModelCommandKind::StoreRequest2), Counts(1, 1));
    ASSERT_EQ(sink.status.size(), 3u);
    EXPECT_EQ(sink.status[1].kind, ModelStatusKind::StoreResult);
    EXPECT_EQ(sink.status[1].value, 1);
    EXPECT_EQ(sink.status[2].value, 2);
    EXPECT_EQ(unit.StoredMemory(1), unit.Memory());

    const char text[] = "Scene 1\nReady";
    EXPECT_EQ(exchange(ModelCommandKind::HostText, text, sizeof text - 1), Counts(0, 0));
    EXPECT_EQ(unit.HostText(), "Scene 1\nReady");

    EXPECT_EQ(exchange(ModelCommandKind::MeterOn), Counts(0, 0));
    unit.SetMeterWords({1, 2, 8191});
    Messages meters;
    unit.Tick(10, meters);
    ASSERT_EQ(meters.size(), 1u);
    EXPECT_TRUE(DispatchDeviceMessage(sink, meters[0].data(), meters[0].size()));
    ASSERT_EQ(sink.meters.size(), 1u);
    EXPECT_EQ(sink.meters[0].size(), 80u);
    EXPECT_EQ(sink.meters[0][2], 8191);
    EXPECT_EQ(exchange(ModelCommandKind::MeterOff), Counts(0, 0));

    EXPECT_EQ(exchange(ModelCommandKind::MorphTableDumpRequest), Counts(1, 0));  // the service does not load block 2
    EXPECT_EQ(sink.sceneLoads + sink.allLoads, 0);
    EXPECT_EQ(exchange(ModelCommandKind::SceneDumpRequest), Counts(1, 1));
    EXPECT_EQ(exchange(ModelCommandKind::AllDumpRequest), Counts(1, 1));
    EXPECT_EQ(sink.sceneLoads, 1);
    EXPECT_EQ(sink.allLoads, 1);
}

}  // namespace
}  // namespace parmbank
