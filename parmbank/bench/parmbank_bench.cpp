// Encode and parse of a whole-memory bulk dump, and a scene chunk write and read. A benchmark whose
// encode, parse or load fails stops with an error rather than timing the failure.
#include <benchmark/benchmark.h>

#include <vector>

#include "../tests/memory_sink.h"
#include "parmbank/chunk.h"
#include "parmbank/param_table.h"
#include "parmbank/sysex.h"

namespace {

using namespace parmbank;

// A whole-memory layout: every id 0-226 with its block's instance count.
std::vector<uint16_t> AllLayout()
{
    // The word list is a run per block: the marker, the block's instance count, then the ids of
    // that block. The whole table is scanned again for each block, so ids come out grouped by
    // block even where the table does not list them that way, and keep table order within a block.
    std::vector<uint16_t> words;
    for (uint16_t block = 0; block < kBlockCount; ++block) {
        words.push_back(kLayoutBlockMarker);
        words.push_back(BlockMembers(block));
        for (const ParmDescriptor& d : ParmTable()) {
            if (d.blockId == block) {
                words.push_back(d.paramId);
            }
        }
    }
    return words;
}

// Empty when the blob could not be written.
std::vector<uint8_t> AllBlob(const ParmMemory& mem)
{
    const std::vector<uint16_t> layout = AllLayout();
    // MeasureBlob gives 0 for a malformed layout, which leaves this vector empty; the next line
    // tests that first, so WriteBlob gets only a buffer of the measured size.
    std::vector<uint8_t> blob(MeasureBlob(layout));
    if (blob.empty() || WriteBlob(mem, blob, kAllBlobName, layout) != ParmStatus::Ok) return {};
    return blob;
}

void BM_EncodeAllDump(benchmark::State& state)
{
    ParmMemory mem;
    const std::vector<uint16_t> layout = AllLayout();
    // Layout and buffer are made before the loop, so the timing covers only writing the blob and
    // wrapping it in a message.
    std::vector<uint8_t> blob(MeasureBlob(layout));
    if (blob.empty()) return state.SkipWithError("the layout is malformed");
    Bytes message;
    for (auto _ : state) {
        if (WriteBlob(mem, blob, kAllBlobName, layout) != ParmStatus::Ok) return state.SkipWithError("the blob was not written");
        if (!BuildBulkDump(kBulkAll, blob.data(), blob.size(), &message)) return state.SkipWithError("the dump was not built");
        // Makes the result count as used, so the compiler cannot drop the work that produced it.
        benchmark::DoNotOptimize(message.data());
    }
    // The rate counts bytes of the finished message, not of the blob inside it.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
    state.counters["message_bytes"] = double(message.size());
}
BENCHMARK(BM_EncodeAllDump)->Unit(benchmark::kMicrosecond);

void BM_ParseAllDump(benchmark::State& state)
{
    ParmMemory source;
    const std::vector<uint8_t> blob = AllBlob(source);
    if (blob.empty()) return state.SkipWithError("the blob was not written");
    Bytes message;
    if (!BuildBulkDump(kBulkAll, blob.data(), blob.size(), &message)) return state.SkipWithError("the dump was not built");
    // A memory apart from the source; both start with the default contents, so the load brings in
    // values this one already holds.
    ParmMemory mem;
    testing::MemorySink sink(mem);
    for (auto _ : state) {
        // Parsed and loaded, or the benchmark fails: a refused message must not pass for a fast one.
        if (!DispatchDeviceMessage(sink, message.data(), message.size())) return state.SkipWithError("the dump was not parsed and loaded");
    }
    // The sink lives through the whole loop and its count adds up: 1000 iterations must leave 1000
    // whole-memory loads. This catches messages that were accepted without causing such a load.
    if (sink.allLoads != static_cast<int>(state.iterations())) return state.SkipWithError("the dump was not loaded every time");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
}
BENCHMARK(BM_ParseAllDump)->Unit(benchmark::kMicrosecond);

void BM_WriteSceneChunk(benchmark::State& state)
{
    ParmMemory mem;
    // One buffer serves all iterations, each overwriting the last blob.
    std::vector<uint8_t> blob(MeasureBlob(SceneLayout()));
    if (blob.empty()) return state.SkipWithError("the layout is malformed");
    for (auto _ : state) {
        if (WriteBlob(mem, blob, kSceneBlobName, SceneLayout()) != ParmStatus::Ok) return state.SkipWithError("the chunk was not written");
        benchmark::DoNotOptimize(blob.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}
BENCHMARK(BM_WriteSceneChunk)->Unit(benchmark::kMicrosecond);

void BM_ReadSceneChunk(benchmark::State& state)
{
    ParmMemory source;
    std::vector<uint8_t> blob(MeasureBlob(SceneLayout()));
    // Written once, outside the timing; the loop then reads the same bytes each time.
    if (blob.empty() || WriteBlob(source, blob, kSceneBlobName, SceneLayout()) != ParmStatus::Ok)
        return state.SkipWithError("the chunk was not written");
    ParmMemory mem;
    for (auto _ : state) {
        if (ReadBlob(blob.data(), blob.size(), mem, kSceneBlobName) != ParmStatus::Ok)
            return state.SkipWithError("the chunk was not loaded");
    }
    // Counts the whole blob, chunk headers and layout included, not just the values.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}
BENCHMARK(BM_ReadSceneChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
