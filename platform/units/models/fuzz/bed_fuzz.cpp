// The test-bed text format takes outside input (simhost's configuration): it must refuse
// anything malformed without crashing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "simunits/testbed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    sim::units::BedDescription d;
    std::string error;
    sim::units::BedDescription::parse(text, d, &error);
    return 0;
}
