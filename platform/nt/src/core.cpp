// IRQL, spin locks, violations, pool, strings, object references, processes and time.
#include <sched.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "jmnt/hardware.h"
#include "jmnt/checks.h"
#include "jmnt/requests.h"
#include "kernel.h"
#include "sim/syncobjects.h"
#include "sim/text.h"
#include "sim/thread.h"

namespace nt {
namespace {

thread_local ThreadState tState;
// A per-thread tag stored in a held spin lock (the address of the thread's state).
inline KSPIN_LOCK ownerTag() noexcept
{
    // Every running thread has its own tState at a different nonzero address, so the tag names the
    // holder and 0 is left to mean a free lock.
    return reinterpret_cast<KSPIN_LOCK>(&tState);
}

std::mutex gViolationMutex;
// Callers hold gViolationMutex while they use the returned reference. The static is built on first
// use, so a handler can be set during another file's static initialisation.
jmnt::ViolationHandler& handler()
{
    static jmnt::ViolationHandler h;
    return h;
}

// Guards the links of the block list, gPoolBlocks, and the caller field once a block is listed.
std::mutex gPoolMutex;
// Sentinel of a circular doubly linked list. It points at itself when no block is live, so linking
// and unlinking need no null checks.
PoolHeader gPoolHead{&gPoolHead, &gPoolHead, 0, 0, NonPagedPool, nullptr, 0};
std::size_t gPoolBlocks = 0;
constexpr std::uint64_t kPoolMagic = 0x4C4F4F504A4D4A4DULL;

}  // namespace

ThreadState& thread() noexcept
{
    return tState;
}

Kernel* kernelOf(sim::Machine& machine)
{
    return static_cast<Kernel*>(machine.devices().kernel());
}

// The kernel bound to this thread wins over that of the current machine. The fallback is
// dereferenced directly, so one of the two must exist.
Kernel& current()
{
    if (Kernel* k = tState.kernel) return *k;
    return *kernelOf(sim::currentMachine());
}

// May return to its caller: a handler can return, and with NDEBUG defined the default only prints.
// Code after a call therefore has to cope with the broken rule, by going on or by leaving early.
void violation(const std::string& what)
{
    jmnt::ViolationHandler h;
    {
        std::lock_guard<std::mutex> g(gViolationMutex);
        // The handler is copied under the lock and called outside it, so it may itself report a
        // violation or replace the handler without deadlocking on gViolationMutex.
        h = handler();
    }
    if (h) {
        h(what);
        return;
    }
    std::fprintf(stderr, "kernel: rule broken: %s\n", what.c_str());
#ifndef NDEBUG
    std::abort();
#endif
}

// Puts a PoolHeader in front of the memory handed out and links it into the global list. caller is
// the code address the block is charged to when poolBlocksOf looks for leaks. Returns null when
// the size is too large or malloc fails.
PVOID poolAllocate(POOL_TYPE type, SIZE_T size, ULONG tag, const void* caller)
{
    if (type == PagedPool && tState.irql > APC_LEVEL) violation("paged pool allocated at IRQL above APC_LEVEL");
    // The 1 TiB cap also keeps the header addition below from wrapping to a small number. A size
    // of 0 still gets one byte, so it yields a valid pointer that must be freed.
    if (size > (SIZE_T(1) << 40)) return nullptr;
    auto* h = static_cast<PoolHeader*>(std::malloc(sizeof(PoolHeader) + (size ? size : 1)));
    if (!h) return nullptr;
    h->size = size;
    h->tag = tag;
    h->type = type;
    h->caller = caller;
    h->magic = kPoolMagic;
    // The header is filled in before it is linked, so a thread walking the list under the lock
    // never sees a half-written block. New blocks go in just before the sentinel, at the tail.
    std::lock_guard<std::mutex> g(gPoolMutex);
    h->next = &gPoolHead;
    h->prev = gPoolHead.prev;
    gPoolHead.prev->next = h;
    gPoolHead.prev = h;
    ++gPoolBlocks;
    return h + 1;
}

// A null pointer or a missing magic ends the call, since there is no header to unlink. A wrong
// IRQL or tag is only reported, and the block is still freed.
void poolFree(PVOID p, ULONG tag, bool checkTag)
{
    if (!p) {
        violation("pool free of a null pointer");
        return;
    }
    auto* h = static_cast<PoolHeader*>(p) - 1;
    if (h->magic != kPoolMagic) {
        violation("pool free of memory that is not a pool block (or freed twice)");
        return;
    }
    if (h->type == PagedPool && tState.irql > APC_LEVEL) violation("paged pool freed at IRQL above APC_LEVEL");
    if (checkTag && h->tag != tag) violation("pool freed with a tag other than its own");
    {
        std::lock_guard<std::mutex> g(gPoolMutex);
        h->prev->next = h->next;
        h->next->prev = h->prev;
        --gPoolBlocks;
    }
    // Cleared before the memory goes back, so a freed block no longer carries the mark that the
    // check above looks for.
    h->magic = 0;
    std::free(h);
}

// Finds live blocks whose allocating code lies in the half-open range from low up to, but not
// including, high, the image range of a driver. The name in driver is only copied into the
// results.
std::vector<PoolLeak> poolBlocksOf(std::uintptr_t low, std::uintptr_t high, const std::u16string& driver)
{
    std::vector<PoolLeak> out;
    std::lock_guard<std::mutex> g(gPoolMutex);
    for (PoolHeader* h = gPoolHead.next; h != &gPoolHead; h = h->next) {
        const auto c = reinterpret_cast<std::uintptr_t>(h->caller);
        if (c < low || c >= high) continue;
        out.push_back(PoolLeak{driver, h->tag, h->size});
        // Reported once: the block stays allocated (something may still point at it) but no longer
        // counts against a later driver loaded at the same address.
        h->caller = nullptr;
    }
    return out;
}

// Length counts bytes and the buffer need not be terminated, so the size comes from Length alone:
// 6 bytes give 3 characters. A null string or buffer gives an empty result.
std::u16string toString(PCUNICODE_STRING s)
{
    if (!s || !s->Buffer) return {};
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// Allocates a terminated copy that the receiver must free to the pool. For "abc", Length is 6 and
// MaximumLength is 8, because only the latter counts the terminator. On failure, out is left
// untouched.
NTSTATUS makeUnicodeString(std::u16string_view text, POOL_TYPE pool, PUNICODE_STRING out, const void* caller)
{
    const SIZE_T bytes = (text.size() + 1) * sizeof(WCHAR);
    // Both lengths are 16-bit byte counts, so 0x7FFE characters plus the terminator, 0xFFFE bytes
    // in all, is the most that fits.
    if (bytes > 0xFFFE) return STATUS_INVALID_PARAMETER;
    auto* b = static_cast<PWSTR>(poolAllocate(pool, bytes, PoolTag("Ustr"), caller));
    if (!b) return STATUS_INSUFFICIENT_RESOURCES;
    std::memcpy(b, text.data(), text.size() * sizeof(WCHAR));
    b[text.size()] = 0;
    out->Buffer = b;
    out->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    out->MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

}  // namespace nt

using namespace nt;

namespace jmnt {

// Swaps under the lock and returns the previous handler, so a caller can put it back later. An
// empty handler restores the default printing.
ViolationHandler setViolationHandler(ViolationHandler h)
{
    std::lock_guard<std::mutex> g(gViolationMutex);
    std::swap(handler(), h);
    return h;
}

std::vector<PoolLeak> poolLeaks(sim::Machine& machine)
{
    Kernel* k = kernelOf(machine);
    return k ? k->leaks() : std::vector<PoolLeak>{};
}

std::vector<std::u16string> loadedDrivers(sim::Machine& machine)
{
    Kernel* k = kernelOf(machine);
    return k ? k->loadedDrivers() : std::vector<std::u16string>{};
}

std::size_t poolBlockCount()
{
    std::lock_guard<std::mutex> g(gPoolMutex);
    return gPoolBlocks;
}

void attachKernel(sim::Machine& machine)
{
    machine.devices().kernel();
}

// A machine without a kernel has no work to wait for and counts as settled.
bool waitWorkSettled(sim::Machine& machine, std::chrono::nanoseconds realTimeout)
{
    Kernel* k = kernelOf(machine);
    return !k || k->waitWorkSettled(realTimeout);
}

// Replaces the driver's earlier rules with a copy of the array. A null array clears them, whatever
// the count.
void registerRequestPointerRules(PDRIVER_OBJECT driver, const sim::RequestPointerRule* rules, std::size_t count)
{
    if (!driver || !driver->DriverSection) return;
    auto* d = static_cast<DriverRecord*>(driver->DriverSection);
    d->pointerRules.assign(rules, rules + (rules ? count : 0));
}

// Lowering through KeLowerIrql, instead of writing the field, runs the DPCs that fn queued if the
// caller was below DISPATCH_LEVEL. The scope is declared first, so it still holds while they run.
void runAtDispatchLevel(PDEVICE_OBJECT device, void (*fn)(void* context), void* context)
{
    KernelScope scope(record(device)->kernel);
    const KIRQL old = tState.irql;
    if (old < DISPATCH_LEVEL) tState.irql = DISPATCH_LEVEL;
    fn(context);
    KeLowerIrql(old);
}

}  // namespace jmnt

extern "C" {

VOID JmCheckPagedCode(const char* function)
{
    if (tState.irql > APC_LEVEL) violation(std::string("pageable code run at IRQL above APC_LEVEL: ") + function);
}

ULONG DbgPrint(PCSTR format, ...)
{
    if (!std::getenv("JM_DEBUG_OUTPUT")) return 0;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    return 0;
}

// ---- IRQL and spin locks ----------------------------------------------------------------------

KIRQL NTAPI KeGetCurrentIrql()
{
    return tState.irql;
}

VOID NTAPI KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql)
{
    if (newIrql < tState.irql) violation("KeRaiseIrql to a lower IRQL");
    *oldIrql = tState.irql;
    tState.irql = newIrql;
}

// The new level is stored before the DPCs are drained, and draining happens only when the level
// crosses from DISPATCH_LEVEL or above to below it. Going from one high level to another leaves
// the queue alone.
VOID NTAPI KeLowerIrql(KIRQL newIrql)
{
    const KIRQL old = tState.irql;
    if (newIrql > old) violation("KeLowerIrql to a higher IRQL");
    tState.irql = newIrql;
    // Leaving DISPATCH_LEVEL runs the DPCs queued meanwhile, as a processor does.
    if (old >= DISPATCH_LEVEL && newIrql < DISPATCH_LEVEL) {
        Kernel* k = tState.kernel;
        if (!k) k = kernelOf(sim::currentMachine());
        if (k && k->dpcsPending()) k->drainDpcs();
    }
}

KIRQL NTAPI KeRaiseIrqlToDpcLevel()
{
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

VOID NTAPI KeInitializeSpinLock(PKSPIN_LOCK lock)
{
    *lock = 0;
}

VOID NTAPI KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock)
{
    if (tState.irql < DISPATCH_LEVEL) violation("spin lock taken below DISPATCH_LEVEL");
    const KSPIN_LOCK me = ownerTag();
    // A relaxed load is enough, as only this thread ever stores its own tag. Without this check a
    // second take would spin forever; it returns with the lock still held once, so a single
    // release frees it.
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) == me) {
        violation("spin lock taken twice by one thread");
        return;
    }
    for (unsigned spins = 0;; ++spins) {
        KSPIN_LOCK expected = 0;
        // Acquire order pairs with the release store in KeReleaseSpinLockFromDpcLevel, making the
        // previous holder's writes visible here. The first 65 failed tries pause the processor;
        // later ones yield, so that a holder that lost its time slice can run.
        if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
        if (spins > 64) sched_yield();
        else __builtin_ia32_pause();
    }
}

VOID NTAPI KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock)
{
    if (__atomic_load_n(lock, __ATOMIC_RELAXED) != ownerTag()) violation("spin lock released by a thread that does not hold it");
    __atomic_store_n(lock, KSPIN_LOCK(0), __ATOMIC_RELEASE);
}

KIRQL NTAPI KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK lock)
{
    const KIRQL old = tState.irql;
    if (old > DISPATCH_LEVEL) violation("spin lock taken above DISPATCH_LEVEL");
    tState.irql = DISPATCH_LEVEL;
    KeAcquireSpinLockAtDpcLevel(lock);
    return old;
}

// The lock is dropped before the IRQL is lowered, because lowering can run DPCs on this same
// thread, and one that takes this lock would find it already held by its own tag.
VOID NTAPI KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql)
{
    KeReleaseSpinLockFromDpcLevel(lock);
    KeLowerIrql(newIrql);
}

// ---- pool -------------------------------------------------------------------------------------

PVOID NTAPI ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag)
{
    // The return address is taken here, in the exported function, so it points into the calling
    // driver. Taken inside poolAllocate it would point into this code, and leaks could not be
    // matched to a driver.
    return poolAllocate(type, size, tag, __builtin_return_address(0));
}

PVOID NTAPI ExAllocatePool(POOL_TYPE type, SIZE_T size)
{
    return poolAllocate(type, size, PoolTag("None"), __builtin_return_address(0));
}

VOID NTAPI ExFreePoolWithTag(PVOID p, ULONG tag)
{
    poolFree(p, tag, true);
}

VOID NTAPI ExFreePool(PVOID p)
{
    poolFree(p, 0, false);
}

// ---- strings ----------------------------------------------------------------------------------

SIZE_T NTAPI RtlCompareMemory(const VOID* a, const VOID* b, SIZE_T length)
{
    const auto* x = static_cast<const UCHAR*>(a);
    const auto* y = static_cast<const UCHAR*>(b);
    SIZE_T i = 0;
    while (i < length && x[i] == y[i]) ++i;
    // The result is the number of equal leading bytes, not an ordering: "abcd" against "abxd"
    // gives 2, and a full match gives length.
    return i;
}

VOID NTAPI RtlInitUnicodeString(PUNICODE_STRING d, PCWSTR s)
{
    d->Buffer = const_cast<PWSTR>(s);
    if (!s) {
        d->Length = d->MaximumLength = 0;
        return;
    }
    SIZE_T n = 0;
    while (s[n]) ++n;
    // At 0x7FFE characters Length is 0xFFFC and MaximumLength 0xFFFE. One character more would
    // make MaximumLength 0x10000, which wraps to 0 in a USHORT.
    if (n > 0x7FFE) n = 0x7FFE;
    d->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    d->MaximumLength = static_cast<USHORT>(d->Length + sizeof(WCHAR));
}

VOID NTAPI RtlInitAnsiString(PANSI_STRING d, PCSTR s)
{
    d->Buffer = const_cast<PCHAR>(s);
    const SIZE_T n = s ? std::strlen(s) : 0;
    d->Length = static_cast<USHORT>(n);
    d->MaximumLength = static_cast<USHORT>(s ? n + 1 : 0);
}

// Cuts the text silently when the target is short. With 8 source bytes and a MaximumLength of 6, 6
// bytes are copied and no terminator is written, so readers must go by Length.
VOID NTAPI RtlCopyUnicodeString(PUNICODE_STRING d, PCUNICODE_STRING s)
{
    if (!s || !s->Buffer) {
        d->Length = 0;
        return;
    }
    const USHORT n = s->Length < d->MaximumLength ? s->Length : d->MaximumLength;
    std::memmove(d->Buffer, s->Buffer, n);
    d->Length = n;
    if (n + sizeof(WCHAR) <= d->MaximumLength) d->Buffer[n / sizeof(WCHAR)] = 0;
}

LONG NTAPI RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive)
{
    const std::u16string x = toString(a), y = toString(b);
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        char16_t c = x[i], d = y[i];
        if (caseInsensitive) {
            c = sim::foldCase(c);
            d = sim::foldCase(d);
        }
        if (c != d) return static_cast<LONG>(c) - static_cast<LONG>(d);
    }
    // When one string is a prefix of the other, the shorter sorts first: "ab" against "abc" gives
    // -1.
    return static_cast<LONG>(x.size()) - static_cast<LONG>(y.size());
}

BOOLEAN NTAPI RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive)
{
    if (a->Length != b->Length) return FALSE;
    return RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

NTSTATUS NTAPI RtlAppendUnicodeToString(PUNICODE_STRING d, PCWSTR s)
{
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, s);
    return RtlAppendUnicodeStringToString(d, &u);
}

NTSTATUS NTAPI RtlAppendUnicodeStringToString(PUNICODE_STRING d, PCUNICODE_STRING s)
{
    if (!s || s->Length == 0) return STATUS_SUCCESS;
    // The sum is made in 32 bits so it cannot wrap. The terminator is not counted: 4 bytes added
    // to 4 fit a MaximumLength of 8, just without a terminator. If the text does not fit, the
    // target stays unchanged.
    if (static_cast<ULONG>(d->Length) + s->Length > d->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
    std::memmove(reinterpret_cast<PCHAR>(d->Buffer) + d->Length, s->Buffer, s->Length);
    d->Length = static_cast<USHORT>(d->Length + s->Length);
    if (d->Length + sizeof(WCHAR) <= d->MaximumLength) d->Buffer[d->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING s)
{
    if (base == 0) base = 10;
    if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
    // Base 2 needs the most room, 32 digits for a 32-bit value.
    char16_t digits[33];
    int n = 0;
    // Digits come out lowest first and are reversed on copying: 26 in base 16 gives A, then 1,
    // stored as "1A". Testing at the end lets 0 produce one digit.
    do {
        const ULONG d = value % base;
        digits[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + d - 10);
        value /= base;
    } while (value);
    if (static_cast<ULONG>(n) * sizeof(WCHAR) > s->MaximumLength) return STATUS_BUFFER_OVERFLOW;
    for (int i = 0; i < n; ++i) s->Buffer[i] = digits[n - 1 - i];
    s->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    if (s->Length + sizeof(WCHAR) <= s->MaximumLength) s->Buffer[n] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI RtlUnicodeStringToInteger(PCUNICODE_STRING string, ULONG base, PULONG value)
{
    const std::u16string s = toString(string);
    std::size_t i = 0;
    while (i < s.size() && s[i] == u' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
    // Only base 0 looks for a prefix, and only in lower case. "0x1F" then gives 31, while with
    // base 16 passed in, parsing stops at the x and gives 0. A plain leading zero keeps base 10,
    // so "012" is 12.
    if (base == 0) {
        base = 10;
        if (i + 1 < s.size() && s[i] == u'0') {
            const char16_t p = s[i + 1];
            if (p == u'x') base = 16;
            else if (p == u'o') base = 8;
            else if (p == u'b') base = 2;
            if (base != 10) i += 2;
        }
    }
    ULONG v = 0;
    // Stops at the first character that is not a digit of the base, so "12z" gives 12. Text
    // without digits gives 0, still with STATUS_SUCCESS, and values beyond 32 bits wrap.
    for (; i < s.size(); ++i) {
        const char16_t c = s[i];
        ULONG d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else break;
        if (d >= base) break;
        v = v * base + d;
    }
    *value = negative ? static_cast<ULONG>(-static_cast<LONG>(v)) : v;
    return STATUS_SUCCESS;
}

// The text comes from paged pool, so call this at APC_LEVEL or below and release the result with
// RtlFreeUnicodeString.
NTSTATUS NTAPI RtlStringFromGUID(REFGUID guid, PUNICODE_STRING string)
{
    return makeUnicodeString(sim::formatGuid16(guid), PagedPool, string, __builtin_return_address(0));
}

NTSTATUS NTAPI RtlGUIDFromString(PCUNICODE_STRING string, GUID* guid)
{
    return sim::parseGuid(toString(string), *guid) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Buffer must be the start of a pool block, not a literal set by RtlInitUnicodeString. Clearing
// the fields makes a second call on the same string do nothing.
VOID NTAPI RtlFreeUnicodeString(PUNICODE_STRING string)
{
    if (string->Buffer) poolFree(string->Buffer, 0, false);
    string->Buffer = nullptr;
    string->Length = string->MaximumLength = 0;
}

// ---- processes --------------------------------------------------------------------------------

HANDLE NTAPI PsGetCurrentProcessId()
{
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(sim::currentProcess().id()));
}

HANDLE NTAPI PsGetCurrentThreadId()
{
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(sim::currentThread().id));
}

}  // extern "C"

namespace jmnt {

// True only when the calling thread is the holder; a lock held by another thread gives false, as
// does a null pointer.
bool spinLockHeld(const KSPIN_LOCK* lock)
{
    return lock && __atomic_load_n(lock, __ATOMIC_RELAXED) == nt::ownerTag();
}

void reportViolation(const char* what)
{
    nt::violation(what);
}

}  // namespace jmnt
