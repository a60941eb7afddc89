// Results of the parameter memory core.
#pragma once

#include <cstdint>

namespace parmbank {

enum class ParmStatus : int32_t {
    Ok = 0,
    BadId,        // parameter id of 227 or more
    BadInstance,  // instance beyond the parameter's block
    BadElement,   // element beyond the parameter's array
    OutOfRange,   // value outside the range of a write without clamping
    Malformed,    // blob, chunk or message that breaks its format
    NotFound,     // named chunk missing
    NoSpace,      // destination buffer too small
};

inline bool Ok(ParmStatus s)
{
    return s == ParmStatus::Ok;
}

}  // namespace parmbank
