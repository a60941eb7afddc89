// Layout checks shared by the jmdbus record headers.
#pragma once

#include <cstddef>
#include <type_traits>

// A record crosses the kernel boundary byte for byte: it must be standard-layout, trivially
// copyable and free of compiler-inserted padding (every gap is a named reserved field).
#define JMDBUS_RECORD(T, size)                                                                \
    static_assert(sizeof(T) == (size), #T " size");                                       \
    static_assert(std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>, #T " layout"); \
    static_assert(std::has_unique_object_representations_v<T>, #T " has hidden padding")

#define JMDBUS_FIELD(T, field, offset) static_assert(offsetof(T, field) == (offset), #T "." #field " offset")
