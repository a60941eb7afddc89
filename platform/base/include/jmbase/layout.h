// Layout checks for records that cross a boundary byte for byte: driver control-code records,
// COM argument records, wire frames, file and chunk formats.
#pragma once

#include <cstddef>
#include <type_traits>

// The record must be standard-layout, trivially copyable and free of compiler-inserted padding
// (every gap is a named reserved field), and exactly `size` bytes long.
#define JM_RECORD(T, size)                                                                        \
    static_assert(sizeof(T) == (size), #T " size");                                               \
    static_assert(std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>, #T " layout"); \
    static_assert(std::has_unique_object_representations_v<T>, #T " has hidden padding")

// The same for a record whose bytes the padding check cannot judge (floating-point fields, a
// union of differently sized members, a platform record with the platform's own alignment
// gaps): its layout is shown by the JM_FIELD offsets of its fields instead.
#define JM_RECORD_LAYOUT(T, size)                   \
    static_assert(sizeof(T) == (size), #T " size"); \
    static_assert(std::is_standard_layout_v<T> && std::is_trivially_copyable_v<T>, #T " layout")

// A field sits at its documented byte offset.
#define JM_FIELD(T, field, offset) static_assert(offsetof(T, field) == (offset), #T "." #field " offset")
