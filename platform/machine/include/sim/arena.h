// The shared-memory arena of a simhost client: one memfd that the client maps and allocates its
// VirtualAlloc memory from, and that the daemon maps too, so that the kernel reaches the buffers a
// client hands to a driver (MDLs over user memory, the ASIO channel buffers and shared words).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "jmbase/export.h"
#include "sim/process.h"

namespace sim {

inline constexpr std::size_t kArenaPageSize = 4096;
// Virtual size of a client's arena; pages take memory only once written.
inline constexpr std::size_t kDefaultArenaSize = std::size_t(256) << 20;

// Client side: the arena and its page allocator.
class JM_API ClientArena {
public:
    ClientArena() = default;
    ~ClientArena();
    ClientArena(const ClientArena&) = delete;
    ClientArena& operator=(const ClientArena&) = delete;

    // Makes the memfd and maps it. False (errno set) on failure.
    bool create(std::size_t size = kDefaultArenaSize);
    int fd() const noexcept { return fd_; }
    std::size_t size() const noexcept { return size_; }
    std::uint8_t* base() const noexcept { return base_; }

    // Whole zeroed pages (size rounded up); null when the arena has no room.
    void* allocate(std::size_t size);
    // address must be a start allocate() returned.
    bool release(void* address);
    // Zeroes whole pages inside one allocation and gives their memory back.
    bool decommit(void* address, std::size_t size);
    bool contains(const void* address, std::size_t length) const noexcept;

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    std::map<std::size_t, std::size_t> free_;  // offset -> pages' bytes, coalesced
    std::map<std::size_t, std::size_t> used_;  // offset -> bytes
};

// Daemon side: a client's arena mapped into the daemon. The kernel sees the client's user memory at
// this mapping (systemBase()); systemAddress translates a client address.
class JM_API ArenaMapping final : public UserMemory {
public:
    ~ArenaMapping() override;
    // Maps size bytes of fd (the client mapped them at clientBase). Takes ownership of fd either way.
    bool map(int fd, std::size_t size, std::uint64_t clientBase);
    // The daemon's address of the client's [address, address + length), or null outside the arena.
    void* systemAddress(std::uint64_t address, std::size_t length) noexcept;
    bool reaches(std::uint64_t address, std::size_t length) const noexcept override;
    std::uint64_t clientBase() const noexcept { return clientBase_; }
    std::uint64_t systemBase() const noexcept { return reinterpret_cast<std::uintptr_t>(base_); }
    std::size_t size() const noexcept { return size_; }

private:
    std::uint8_t* base_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t clientBase_ = 0;
};

}  // namespace sim
