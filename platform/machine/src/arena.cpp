/*
 * Shares one sealed memfd between two mappings and translates addresses between them. ClientArena
 * creates the file, maps it and hands out page-rounded blocks, tracking them by offset in free_
 * and used_ under mutex_. ArenaMapping maps the same file from its descriptor and remembers the
 * base address the client has it at, so a client address becomes a local one by way of its offset.
 * Blocks can be allocated only after create has succeeded, and addresses translated only after map
 * has.
 */
#include "sim/arena.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sim {

namespace {

// With a 4096-byte page, 1 becomes 4096 and 4097 becomes 8192. A size near the type's maximum
// wraps to a small result, which callers detect by comparing it with the size they passed in.
std::size_t roundUp(std::size_t n)
{
    return (n + kArenaPageSize - 1) / kArenaPageSize * kArenaPageSize;
}

}  // namespace

ClientArena::~ClientArena()
{
    if (base_) munmap(base_, size_);
    if (fd_ >= 0) close(fd_);
}

bool ClientArena::create(std::size_t size)
{
    size = roundUp(size);
    // Without MFD_ALLOW_SEALING the F_ADD_SEALS call below would fail.
    const int fd = memfd_create("jm-simhost-arena", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return false;
    // The size is sealed: the daemon maps the whole arena and must never touch pages cut off under it.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        // close may overwrite errno, so the cause of the failure is kept for the caller.
        const int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        const int e = errno;
        close(fd);
        errno = e;
        return false;
    }
    std::lock_guard<std::mutex> g(mutex_);
    fd_ = fd;
    base_ = static_cast<std::uint8_t*>(p);
    size_ = size;
    free_.clear();
    used_.clear();
    free_.emplace(0, size);
    return true;
}

// First fit by lowest offset: the block is cut from the front of the first free range that is
// large enough, and the remainder goes back as a smaller range. Null for size 0, for a size that
// wraps when rounded, and when no single range fits.
void* ClientArena::allocate(std::size_t size)
{
    if (size == 0) return nullptr;
    const std::size_t need = roundUp(size);
    if (need < size) return nullptr;
    std::lock_guard<std::mutex> g(mutex_);
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->second < need) continue;
        const std::size_t offset = it->first;
        const std::size_t rest = it->second - need;
        free_.erase(it);
        if (rest) free_.emplace(offset + need, rest);
        used_.emplace(offset, need);
        return base_ + offset;  // fresh or released pages read as zero (holes are punched on release)
    }
    return nullptr;
}

// Accepts only the exact start of a block in use; an address inside a block, or one already
// released, gives false.
bool ClientArena::release(void* address)
{
    auto* p = static_cast<std::uint8_t*>(address);
    std::lock_guard<std::mutex> g(mutex_);
    if (!base_ || p < base_ || p >= base_ + size_) return false;
    const std::size_t offset = static_cast<std::size_t>(p - base_);
    auto it = used_.find(offset);
    if (it == used_.end()) return false;
    std::size_t start = offset;
    std::size_t bytes = it->second;
    used_.erase(it);
    // Gives the pages back and makes them read as zero for the next allocation.
    fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(start), static_cast<off_t>(bytes));
    // Merges with free neighbours so that no two free ranges touch. With 0-4096 and 8192-12288
    // free, releasing 4096-8192 first absorbs the upper range, then the lower, leaving one range
    // of 12288 bytes at 0.
    auto next = free_.lower_bound(start);
    if (next != free_.end() && start + bytes == next->first) {
        bytes += next->second;
        next = free_.erase(next);
    }
    if (next != free_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            start = prev->first;
            bytes += prev->second;
            free_.erase(prev);
        }
    }
    free_.emplace(start, bytes);
    return true;
}

// Drops the contents of whole pages inside one block, which stays allocated and reads as zero
// there afterwards.
bool ClientArena::decommit(void* address, std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(address);
    std::lock_guard<std::mutex> g(mutex_);
    if (!base_ || p < base_ || p >= base_ + size_ || size == 0) return false;
    const std::size_t offset = static_cast<std::size_t>(p - base_);
    if (offset % kArenaPageSize != 0) return false;
    // The block holding offset is the last one starting at or below it, hence the step back from
    // upper_bound.
    auto it = used_.upper_bound(offset);
    if (it == used_.begin()) return false;
    --it;
    const std::size_t bytes = roundUp(size);
    if (offset + bytes > it->first + it->second || bytes < size) return false;
    return fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(bytes)) == 0;
}

bool ClientArena::contains(const void* address, std::size_t length) const noexcept
{
    const auto* p = static_cast<const std::uint8_t*>(address);
    if (!base_ || p < base_) return false;
    const std::size_t offset = static_cast<std::size_t>(p - base_);
    // Comparing with size_ - offset avoids the overflow that offset + length could have. A zero
    // length exactly at the end is accepted.
    return offset <= size_ && length <= size_ - offset;
}

ArenaMapping::~ArenaMapping()
{
    if (base_) munmap(base_, size_);
}

// Takes ownership of fd, which is closed on success and failure alike; an established mapping
// outlives its descriptor.
bool ArenaMapping::map(int fd, std::size_t size, std::uint64_t clientBase)
{
    struct stat st {};
    // Only a memfd whose size cannot shrink is safe to map (a shrunk mapping faults when touched).
    const int seals = fd >= 0 ? fcntl(fd, F_GET_SEALS) : -1;
    bool ok = seals >= 0 && (seals & F_SEAL_SHRINK) != 0 && size > 0 && size % kArenaPageSize == 0 && fstat(fd, &st) == 0 &&
              static_cast<std::uint64_t>(st.st_size) >= size && clientBase % kArenaPageSize == 0 && clientBase + size > clientBase;
    if (ok) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) {
            ok = false;
        } else {
            base_ = static_cast<std::uint8_t*>(p);
            size_ = size;
            clientBase_ = clientBase;
        }
    }
    if (fd >= 0) close(fd);
    return ok;
}

// For example, clientBase_ + 0x2000 yields base_ + 0x2000. The whole length must fit, and unlike
// ClientArena::contains the end address itself is refused even for length 0.
void* ArenaMapping::systemAddress(std::uint64_t address, std::size_t length) noexcept
{
    if (!base_ || address < clientBase_) return nullptr;
    const std::uint64_t offset = address - clientBase_;
    if (offset >= size_ || length > size_ - offset) return nullptr;
    return base_ + offset;
}

// Tests an address in this process's own mapping, so it measures from base_ rather than
// clientBase_.
bool ArenaMapping::reaches(std::uint64_t address, std::size_t length) const noexcept
{
    const auto base = reinterpret_cast<std::uintptr_t>(base_);
    if (!base_ || address < base) return false;
    const std::uint64_t offset = address - base;
    return offset < size_ && length <= size_ - offset;
}

}  // namespace sim
