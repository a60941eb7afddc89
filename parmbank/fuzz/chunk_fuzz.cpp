// Fuzz target: the chunk reader on arbitrary blobs, under every blob name the service reads.
// Seeds: parmbank/fuzz/seeds/chunk (build with -DJM_FUZZ=ON; run with a copy of the seeds as corpus).
#include <cstddef>
#include <cstdint>

#include "parmbank/chunk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static parmbank::ParmMemory memory;
    for (const char* name : {parmbank::kSceneBlobName, parmbank::kAllBlobName, parmbank::kMorphTableBlobName}) {
        const parmbank::ParmStatus check = parmbank::CheckBlob(data, size, name);
        parmbank::ParmMemory before;
        before.CopyFrom(memory);
        const parmbank::ParmStatus read = parmbank::ReadBlob(data, size, memory, name);
        // The check predicts the read, and a failed read changes nothing.
        if (check != read || (!parmbank::Ok(read) && !memory.SameValues(before))) {
            __builtin_trap();
        }
        parmbank::FindChunk(data, size, "END_CHUNK");
    }
    return 0;
}
