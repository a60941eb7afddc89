// MDLs and user buffers. probeUserRange and mapUserRange are the one place where a user address is
// checked and turned into a system address: in process the two are the same; a machine whose clients
// live in other processes (the daemon) resolves them through its shared-memory arena here.
#include <cstdio>
#include <cstdlib>

#include "kernel.h"
#include "sim/process.h"

namespace nt {
namespace {

// Checks user address ranges and carries an MDL through its life. A driver allocates the MDL,
// locks it, maps it, unlocks it and frees it, and MdlFlags records how far it has come, so a call
// out of order is reported through violation. Locking for user mode goes through probeUserRange
// and mapping for kernel mode through mapUserRange, both with the process stored in the MDL.
// ProbeForRead and ProbeForWrite use the same check on the current process.
constexpr std::uintptr_t kLowestUserAddress = 0x10000;
constexpr std::uintptr_t kHighestUserAddress = 0x00007FFFFFFEFFFFULL;
constexpr std::uintptr_t kPage = 4096;

// Whether [a, a + n) lies in mappings of this process with the wanted permissions.
bool mapped(std::uintptr_t a, std::uintptr_t n, bool write)
{
    FILE* f = std::fopen("/proc/self/maps", "r");
    if (!f) return false;
    // want is the lowest address not yet covered. The entries come in ascending order, so for
    // 0x11000 to 0x14000 a mapping 0x10000-0x12000 moves want to 0x12000, and an adjoining
    // 0x12000-0x15000 then reaches the end.
    std::uintptr_t want = a;
    const std::uintptr_t end = a + n;
    char line[512];
    bool ok = false;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long lo, hi;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) != 3) continue;
        // An entry that starts above want means a gap. Later entries start higher still, so the
        // loop runs out with ok still false.
        if (hi <= want || lo > want) continue;
        if (perms[0] != 'r' || (write && perms[1] != 'w')) break;
        want = hi;
        if (want >= end) {
            ok = true;
            break;
        }
    }
    std::fclose(f);
    return ok;
}

}  // namespace

NTSTATUS probeUserRange(sim::Process* process, const volatile void* address, SIZE_T length, bool write)
{
    if (length == 0) return STATUS_SUCCESS;
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    // Length is compared with the limit first so that the subtraction cannot wrap, which a +
    // length could. For a length of 0x1000 the highest address let through is 0x7FFFFFFEEFFF.
    if (a < kLowestUserAddress || length > kHighestUserAddress || a > kHighestUserAddress - length) return STATUS_ACCESS_VIOLATION;
    // A 32-bit process has no addresses above 4 GiB.
    if (process && process->bitness() == 32 && a + length > 0x100000000ULL) return STATUS_ACCESS_VIOLATION;
    // A simhost client's user memory is its shared-memory arena, nothing else.
    if (process && process->hasRemoteMemory()) return process->userToSystem(a, length) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
    return mapped(a, length, write) ? STATUS_SUCCESS : STATUS_ACCESS_VIOLATION;
}

PVOID mapUserRange(sim::Process* process, PVOID address, SIZE_T length)
{
    // Without a process the address already is a system address.
    if (!process) return address;
    return process->userToSystem(reinterpret_cast<std::uintptr_t>(address), length);
}

}  // namespace nt

using namespace nt;

extern "C" {

PMDL NTAPI IoAllocateMdl(PVOID address, ULONG length, BOOLEAN secondary, BOOLEAN, PIRP irp)
{
    if (length == 0) return nullptr;
    void* p = poolAllocate(NonPagedPool, sizeof(MDL), PoolTag("Mdl "), __builtin_return_address(0));
    if (!p) return nullptr;
    auto* mdl = static_cast<PMDL>(p);
    std::memset(mdl, 0, sizeof *mdl);
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    mdl->Size = sizeof(MDL);
    // Address 0x12345 is stored as page 0x12000 plus offset 0x345, and MmGetMdlVirtualAddress adds
    // the two again.
    mdl->StartVa = reinterpret_cast<PVOID>(a & ~(kPage - 1));
    mdl->ByteOffset = static_cast<ULONG>(a & (kPage - 1));
    mdl->ByteCount = length;
    // Later probes and mappings use the process that is current here, whichever thread makes them.
    mdl->Process = &sim::currentProcess();
    if (irp) {
        // A primary MDL becomes the head of the IRP's list, while a secondary one is appended at
        // the tail.
        if (!secondary) {
            irp->MdlAddress = mdl;
        } else {
            PMDL* tail = &irp->MdlAddress;
            while (*tail) tail = &(*tail)->Next;
            *tail = mdl;
        }
    }
    return mdl;
}

VOID NTAPI IoFreeMdl(PMDL mdl)
{
    if (!mdl) return;
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) violation("IoFreeMdl of an MDL whose pages are still locked");
    poolFree(mdl, PoolTag("Mdl "), true);
}

VOID NTAPI MmBuildMdlForNonPagedPool(PMDL mdl)
{
    // Pool memory is already addressable by the kernel, so the flag lets
    // MmMapLockedPagesSpecifyCache return this address without a lock.
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    mdl->Process = nullptr;
}

NTSTATUS NTAPI MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation)
{
    if (thread().irql > (mode == UserMode ? APC_LEVEL : DISPATCH_LEVEL)) violation("MmProbeAndLockPages above the allowed IRQL");
    if (mdl->MdlFlags & MDL_PAGES_LOCKED) {
        violation("MmProbeAndLockPages of an MDL that is already locked");
        return STATUS_ACCESS_VIOLATION;
    }
    if (mode == UserMode) {
        // IoReadAccess means the device reads the buffer, so read permission is enough; the other
        // operations store into it and need write permission. On failure the MDL stays unlocked.
        const NTSTATUS s = probeUserRange(static_cast<sim::Process*>(mdl->Process), MmGetMdlVirtualAddress(mdl), mdl->ByteCount,
                                          operation != IoReadAccess);
        if (!NT_SUCCESS(s)) return s;
    }
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
    return STATUS_SUCCESS;
}

VOID NTAPI MmUnlockPages(PMDL mdl)
{
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        violation("MmUnlockPages of an MDL that is not locked");
        return;
    }
    // Unlocking also ends a system mapping. The address of a nonpaged pool MDL is kept because it
    // does not come from a mapping.
    mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
    if (!(mdl->MdlFlags & MDL_SOURCE_IS_NONPAGED_POOL)) mdl->MappedSystemVa = nullptr;
}

PVOID NTAPI MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE, PVOID, ULONG, ULONG)
{
    // Mapping twice yields the same address, with no count kept: one unmap ends it.
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) return mdl->MappedSystemVa;
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        violation("MmMapLockedPages of an MDL whose pages are not locked");
        return nullptr;
    }
    // A user mode mapping is the original address and leaves no trace in the MDL.
    if (mode == UserMode) return MmGetMdlVirtualAddress(mdl);
    PVOID va = mapUserRange(static_cast<sim::Process*>(mdl->Process), MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
    if (!va) return nullptr;
    mdl->MappedSystemVa = va;
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return va;
}

VOID NTAPI MmUnmapLockedPages(PVOID, PMDL mdl)
{
    if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) {
        mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
        mdl->MappedSystemVa = nullptr;
    }
}

PVOID NTAPI MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority)
{
    return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, priority);
}

NTSTATUS NTAPI ProbeForRead(const volatile VOID* address, SIZE_T length, ULONG alignment)
{
    if (length == 0) return STATUS_SUCCESS;
    // The mask needs a power of two: with alignment 4, address 0x20002 leaves 2 and is refused.
    if (alignment > 1 && (reinterpret_cast<std::uintptr_t>(address) & (alignment - 1))) return STATUS_DATATYPE_MISALIGNMENT;
    return probeUserRange(&sim::currentProcess(), address, length, false);
}

NTSTATUS NTAPI ProbeForWrite(volatile VOID* address, SIZE_T length, ULONG alignment)
{
    if (length == 0) return STATUS_SUCCESS;
    if (alignment > 1 && (reinterpret_cast<std::uintptr_t>(address) & (alignment - 1))) return STATUS_DATATYPE_MISALIGNMENT;
    return probeUserRange(&sim::currentProcess(), address, length, true);
}

}  // extern "C"
