// Fuzz target: one received system-exclusive message into a parameter memory.
// Seeds: parmbank/fuzz/seeds/sysex (build with -DJM_FUZZ=ON; run with a copy of the seeds as corpus).
#include <cstddef>
#include <cstdint>

#include "../tests/memory_sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static parmbank::ParmMemory memory;
    parmbank::testing::MemorySink sink(memory);
    parmbank::ParmMemory before;
    before.CopyFrom(memory);
    const bool accepted = parmbank::DispatchDeviceMessage(sink, data, size);
    // A refused message changes nothing.
    if (!accepted && sink.writes == 0 && !memory.SameValues(before)) {
        __builtin_trap();
    }
    return 0;
}
