// A process's handle table: handle values (multiples of 4 from 4) referring to machine objects.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "sim/object.h"

namespace sim {

// Handles cross the system-call seam as integers.
using HandleValue = std::uint64_t;

// Pseudo handles as Win32 defines them (the sign-extended -1 and -2).
inline constexpr HandleValue kCurrentProcessHandle = ~HandleValue(0);
inline constexpr HandleValue kCurrentThreadHandle = ~HandleValue(1);

class JM_API HandleTable {
public:
    struct Entry {
        Ref<Object> object;
        DWORD access = 0;
        bool inherit = false;
    };

    explicit HandleTable(Process& owner) : owner_(owner) {}
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // Returns the new handle, or 0 when the table is full.
    HandleValue insert(Ref<Object> object, DWORD access, bool inherit = false);
    // ERROR_SUCCESS or ERROR_INVALID_HANDLE.
    DWORD close(HandleValue h);
    // The object behind h when it is of type (null: any type) and the handle grants every bit of access.
    // ERROR_SUCCESS, ERROR_INVALID_HANDLE (unknown handle or other type) or ERROR_ACCESS_DENIED.
    DWORD reference(HandleValue h, const ObjectType* type, DWORD access, Ref<Object>& out) const;
    // Copy of the entry; false for an unknown handle.
    bool query(HandleValue h, Entry& out) const;
    // Closes every handle (process exit).
    void closeAll();
    std::size_t count() const;
    static constexpr std::size_t kMaximumHandles = 1u << 20;

private:
    static bool slotOf(HandleValue h, std::size_t& slot) noexcept;
    Process& owner_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::size_t> free_;
    std::size_t used_ = 0;
};

}  // namespace sim
