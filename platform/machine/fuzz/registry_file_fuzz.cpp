// Any byte string given to the registry file loader is refused or loaded, never a crash.
#include <cstddef>
#include <cstdint>

#include "sim/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    sim::RegistryStore store;
    std::string error;
    if (store.deserialize(data, size, &error)) (void)store.serialize();
    return 0;
}
