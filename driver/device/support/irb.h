// Request blocks for the lower 1394 stack: a zeroed non-paged IRB that frees itself, and the
// control-code request that carries one down the stack.
#pragma once

#include <wdm.h>

#include <1394.h>
#include <61883.h>

namespace jmdbus {

inline constexpr ULONG kIrbTag = PoolTag("Jirb");
inline constexpr ULONG kAv61883Tag = PoolTag("Javc");

// A zeroed request block from non-paged pool, freed when it goes out of scope.
class IrbBlock {
public:
    explicit IrbBlock(ULONG function) : irb_(static_cast<PIRB>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IRB), kIrbTag)))
    {
        if (irb_) {
            RtlZeroMemory(irb_, sizeof(IRB));
            irb_->FunctionNumber = function;
        }
    }
    ~IrbBlock()
    {
        if (irb_) ExFreePoolWithTag(irb_, kIrbTag);
    }
    IrbBlock(const IrbBlock&) = delete;
    IrbBlock& operator=(const IrbBlock&) = delete;
    explicit operator bool() const noexcept { return irb_ != nullptr; }
    PIRB get() const noexcept { return irb_; }
    PIRB operator->() const noexcept { return irb_; }

private:
    PIRB irb_;
};

// A zeroed 61883 request (function, version 3) from non-paged pool.
class Av61883Block {
public:
    explicit Av61883Block(ULONG function)
        : request_(static_cast<PAV_61883_REQUEST>(ExAllocatePoolWithTag(NonPagedPool, sizeof(AV_61883_REQUEST), kAv61883Tag)))
    {
        if (request_) {
            RtlZeroMemory(request_, sizeof(AV_61883_REQUEST));
            request_->Function = function;
            request_->Version = CURRENT_61883_DDI_VERSION;
        }
    }
    ~Av61883Block()
    {
        if (request_) ExFreePoolWithTag(request_, kAv61883Tag);
    }
    Av61883Block(const Av61883Block&) = delete;
    Av61883Block& operator=(const Av61883Block&) = delete;
    explicit operator bool() const noexcept { return request_ != nullptr; }
    PAV_61883_REQUEST get() const noexcept { return request_; }
    PAV_61883_REQUEST operator->() const noexcept { return request_; }

private:
    PAV_61883_REQUEST request_;
};

// Sends one internal control request with argument to lower and waits for it (PASSIVE_LEVEL).
[[nodiscard]] NTSTATUS sendInternalAndWait(PDEVICE_OBJECT lower, ULONG code, PVOID argument);

// Sends an internal control request in irp (allocated for lower's stack) without waiting; done
// runs when it completes and must return STATUS_MORE_PROCESSING_REQUIRED (the caller owns irp).
[[nodiscard]] NTSTATUS sendInternal(PDEVICE_OBJECT lower, PIRP irp, ULONG code, PVOID argument, PIO_COMPLETION_ROUTINE done, PVOID context);

// Node address and 48-bit offset of a request from the 16-bit forms of a record.
inline NODE_ADDRESS nodeAddressOf(ULONG value)
{
    const USHORT v = static_cast<USHORT>(value);
    NODE_ADDRESS a;
    static_assert(sizeof a == sizeof v);
    RtlCopyMemory(&a, &v, sizeof a);
    return a;
}
inline USHORT nodeAddressValue(NODE_ADDRESS a)
{
    USHORT v;
    RtlCopyMemory(&v, &a, sizeof v);
    return v;
}

}  // namespace jmdbus
