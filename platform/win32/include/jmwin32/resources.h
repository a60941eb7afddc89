// The resource tables of modules. A module's build compiles its resources into a table (the CMake
// function jm_resources writes it) that registers itself when the module loads and goes when it
// unloads; FindResourceW and FindResourceExW look a module's table up by the module's base address.
#pragma once

#include <windows.h>

#include <cstddef>

// The resource call by language and its names, beside the tables (windows.h has the others).
#ifndef ERROR_RESOURCE_LANG_NOT_FOUND
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L
#endif
#ifndef LANG_NEUTRAL
#define LANG_NEUTRAL 0x00
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#endif
// The resource of that type and name in that language alone (FindResourceW takes any language).
WINBASEAPI HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);

namespace jmwin32 {

struct ResourceEntry {
    const char16_t* type;  // "PNG", or a numbered type as "#id" (RT_RCDATA "#10")
    const char16_t* name;
    const unsigned char* data;
    std::size_t size;
    WORD language = 0;  // a LANGID (0 neutral); FindResourceW takes any, FindResourceExW this one
};

// anchor: an address inside the module that names the table (the table itself). A module may have
// several tables (its build's, and one a test adds): FindResourceW looks through each; registering
// the same anchor again replaces its table. entries must outlive the registration.
JM_API void registerResources(const void* anchor, const ResourceEntry* entries, std::size_t count);
// The table of that anchor goes.
JM_API void unregisterResources(const void* anchor);

}  // namespace jmwin32
