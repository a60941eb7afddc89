// The resource tables of modules. A module's build compiles its resources into a table (the CMake
// function jm_png_resources writes it) that registers itself when the module loads and goes when
// it unloads; FindResourceW looks a module's table up by the module's base address.
#pragma once

#include <windows.h>

#include <cstddef>

namespace jmwin32 {

struct ResourceEntry {
    const char16_t* type;  // "PNG"
    const char16_t* name;
    const unsigned char* data;
    std::size_t size;
};

// anchor: an address inside the module that names the table (the table itself). A module may have
// several tables (its build's, and one a test adds): FindResourceW looks through each; registering
// the same anchor again replaces its table. entries must outlive the registration.
JM_API void registerResources(const void* anchor, const ResourceEntry* entries, std::size_t count);
// The table of that anchor goes.
JM_API void unregisterResources(const void* anchor);

}  // namespace jmwin32
