// The strip's state chunk against ParmBank in process (the COM server created by its class id on
// the default bed, not connected, so nothing waits on a unit): getState of the 896-byte chunk and
// setState of it, each beside its floor measured in the same run and in turns with it: the same
// GetValue calls (the 20 records, 118, the 256 name elements, the 4 id elements and the 153 morph
// values) made directly, and the same SetValue and SetMorphingTable calls (118, the decoded morph
// table, the 20 records). Target: under 200 us each.
#include <benchmark/benchmark.h>

#include <vector>

#include "jmbase/bench.h"
#include "parmbank/testing/unit_bed.h"
#include "quellmark/statechunk.h"
#include "quellmark/testing/memorystream.h"
#include "quellmark/testing/storages.h"

namespace {

using namespace Quellmark;
using Quellmark::testing::MemoryStream;

constexpr uint16 kChannel = 2;

struct Bench {
    parmbank::testing::UnitBed bed{sim::units::BedDescription::standard(), false};
    IZuParmBank* bank = nullptr;
    testing::StripLikeStorage storage;
    bool ready = false;

    Bench()
    {
        if (!bed.ready() || FAILED(bed.createParmBank(&bank)) || FAILED(bank->Initialize(1, 0, 0))) return;
        // A name of 256 elements and values off the defaults, so that every call reads something.
        for (uint16 i = 0; i < 256; ++i) (void)bank->SetValue(206, kChannel, 'A' + i % 26, i, 0, false);  // a refusal only costs a figure
        for (uint16 a = 107; a <= 127; ++a) (void)bank->SetValue(a, kChannel, 3, 0, 0, false);
        ready = true;
    }
    ~Bench()
    {
        if (bank) bed.run([this] { bank->Release(); });
    }
};

void BM_StripChunk(benchmark::State& state)
{
    Bench b;
    if (!b.ready) {
        state.SkipWithError("ParmBank did not come up on the bed");
        return;
    }
    sim::ProcessScope scope(b.bed.process());
    Vst::MyVst::Component component(b.bank, &b.storage, kChannel);
    MemoryStream chunkStream;
    if (component.getState(&chunkStream) != kResultOk || chunkStream.bytes().size() != 896) {
        state.SkipWithError("no 896-byte chunk");
        return;
    }
    const std::vector<std::uint8_t> chunk = chunkStream.bytes();
    // The floors' calls: what getState reads and what setState writes.
    std::vector<parmbank::MorphTableEntry> table(jframework::kKadeEntryCount);
    if (jframework::JT4RParameterStorage::decodeKadeBlock(reinterpret_cast<const char*>(chunk.data() + 128), chunk.data() + 384, 512,
                                                          kChannel, table.data()) != jframework::kKadeOk) {
        state.SkipWithError("the chunk's KADE block does not decode");
        return;
    }
    const auto readDirectly = [&] {
        INT32 v = 0;
        for (uint16 a = 107; a <= 127; ++a) benchmark::DoNotOptimize(b.bank->GetValue(a, kChannel, &v, 0));
        for (uint16 i = 0; i < 256; ++i) benchmark::DoNotOptimize(b.bank->GetValue(206, kChannel, &v, i));
        for (uint16 i = 0; i < 4; ++i) benchmark::DoNotOptimize(b.bank->GetValue(226, kChannel, &v, i));
        for (uint16 j = 0; j < 9; ++j)
            for (uint16 a = 207; a <= 223; ++a) benchmark::DoNotOptimize(b.bank->GetValue(a, uint16(kChannel * 9 + j), &v, 0));
    };
    // In the restore's order: the morph position, the table, the records.
    const auto writeDirectly = [&] {
        benchmark::DoNotOptimize(b.bank->SetValue(118, kChannel, 3, 0, 0, true));
        benchmark::DoNotOptimize(b.bank->SetMorphingTable(table.data()));
        for (uint16 a = 107; a <= 127; ++a)
            if (a != 118) benchmark::DoNotOptimize(b.bank->SetValue(a, kChannel, 3, 0, 0, true));
    };
    std::vector<double> get, getFloor, set, setFloor;
    for (auto _ : state) {
        MemoryStream out;
        get.push_back(jmbase::testing::timeMicroseconds([&] { benchmark::DoNotOptimize(component.getState(&out)); }));
        getFloor.push_back(jmbase::testing::timeMicroseconds(readDirectly));
        MemoryStream in(chunk);
        set.push_back(jmbase::testing::timeMicroseconds([&] { benchmark::DoNotOptimize(component.setState(&in)); }));
        setFloor.push_back(jmbase::testing::timeMicroseconds(writeDirectly));
        benchmark::ClobberMemory();
    }
    const auto g = jmbase::testing::latencyFigures(get), gf = jmbase::testing::latencyFigures(getFloor);
    const auto s = jmbase::testing::latencyFigures(set), sf = jmbase::testing::latencyFigures(setFloor);
    jmbase::testing::reportLatency(state, "get_", g);
    jmbase::testing::reportLatency(state, "get_floor_", gf);
    jmbase::testing::reportLatency(state, "set_", s);
    jmbase::testing::reportLatency(state, "set_floor_", sf);
    jmbase::testing::printLatency("getState, 896-byte strip chunk (floor: its GetValue calls)", g, gf);
    jmbase::testing::printLatency("setState, 896-byte strip chunk (floor: its SetValue calls)", s, sf);
}
BENCHMARK(BM_StripChunk)->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
