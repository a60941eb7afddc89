// Encode and parse of a whole-memory bulk dump, and a scene chunk write and read.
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

std::vector<uint8_t> AllBlob(const ParmMemory& mem)
{
    const std::vector<uint16_t> layout = AllLayout();
    std::vector<uint8_t> blob(MeasureBlob(layout));
    WriteBlob(mem, blob, kAllBlobName, layout);
    return blob;
}

void BM_EncodeAllDump(benchmark::State& state)
{
    ParmMemory mem;
    const std::vector<uint16_t> layout = AllLayout();
    std::vector<uint8_t> blob(MeasureBlob(layout));
    Bytes message;
    for (auto _ : state) {
        WriteBlob(mem, blob, kAllBlobName, layout);
        BuildBulkDump(kBulkAll, blob.data(), blob.size(), &message);
        benchmark::DoNotOptimize(message.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
    state.counters["message_bytes"] = double(message.size());
}
BENCHMARK(BM_EncodeAllDump)->Unit(benchmark::kMicrosecond);

void BM_ParseAllDump(benchmark::State& state)
{
    ParmMemory source;
    const std::vector<uint8_t> blob = AllBlob(source);
    Bytes message;
    BuildBulkDump(kBulkAll, blob.data(), blob.size(), &message);
    ParmMemory mem;
    testing::MemorySink sink(mem);
    for (auto _ : state) {
        const bool ok = DispatchDeviceMessage(sink, message.data(), message.size());
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
}
BENCHMARK(BM_ParseAllDump)->Unit(benchmark::kMicrosecond);

void BM_WriteSceneChunk(benchmark::State& state)
{
    ParmMemory mem;
    std::vector<uint8_t> blob(MeasureBlob(SceneLayout()));
    for (auto _ : state) {
        WriteBlob(mem, blob, kSceneBlobName, SceneLayout());
        benchmark::DoNotOptimize(blob.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}
BENCHMARK(BM_WriteSceneChunk)->Unit(benchmark::kMicrosecond);

void BM_ReadSceneChunk(benchmark::State& state)
{
    ParmMemory source;
    std::vector<uint8_t> blob(MeasureBlob(SceneLayout()));
    WriteBlob(source, blob, kSceneBlobName, SceneLayout());
    ParmMemory mem;
    for (auto _ : state) {
        const ParmStatus s = ReadBlob(blob.data(), blob.size(), mem, kSceneBlobName);
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(blob.size()));
}
BENCHMARK(BM_ReadSceneChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
