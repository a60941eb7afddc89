// The project-file reader under random files: refused or read, never a crash, a hang or a leak.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vst3host/integration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vst3host::ProjectManager projects;
    vst3host::Project* p = projects.create("fuzz");
    std::string error;
    if (projects.read(p, std::string(reinterpret_cast<const char*>(data), size), &error)) (void)projects.write(p);
    return 0;
}
