// A register access for the model's tests: transactions go to a backend (a flat image of the
// register window, or the simulated unit's spaces) and are logged; failures can be set for chosen
// addresses and transaction kinds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "halmodel/access.h"
#include "halmodel/records.h"

namespace halmodel::testing {

// Where the fake's transactions end up: window offsets, true when served.
class Backend {
public:
    virtual ~Backend() = default;
    virtual bool read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) = 0;
    virtual bool write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) = 0;
};

// A window image of `size` bytes; reads and writes past it fail.
class ImageBackend : public Backend {
public:
    explicit ImageBackend(std::size_t size = 0x10000) : bytes(size, 0) {}
    bool read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) override
    {
        if (!inside(bytes.size(), offset, length)) return false;
        std::memcpy(out, bytes.data() + offset, length);
        return true;
    }
    bool write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) override
    {
        if (!inside(bytes.size(), offset, length)) return false;
        std::memcpy(bytes.data() + offset, data, length);
        return true;
    }
    void put32(std::uint32_t offset, std::uint32_t value) { storeBe32(bytes.data() + offset, value); }
    std::uint32_t get32(std::uint32_t offset) const { return loadBe32(bytes.data() + offset); }
    std::vector<std::uint8_t> bytes;
};

struct Transaction {
    enum Kind { ReadQuadlet, ReadBlock, WriteQuadlet, WriteBlock } kind;
    std::uint32_t offset;            // window offset
    std::vector<std::uint8_t> data;  // written bytes (bus order)
    bool write() const { return kind == WriteQuadlet || kind == WriteBlock; }
};

// The retrying register access seen by the model, without the retries (one try each).
class FakeRegisterAccess : public IRegisterAccess {
public:
    explicit FakeRegisterAccess(Backend& backend) : backend_(backend) {}

    std::vector<Transaction> log;
    // Called before each transaction; a non-zero result fails it with that status.
    std::function<ULONG(const Transaction&)> fail;
    // Shortens every block read to at most this many bytes (0: off).
    ULONG shortReads = 0;

    std::size_t writes() const
    {
        return std::size_t(std::count_if(log.begin(), log.end(), [](const Transaction& t) { return t.write(); }));
    }
    void clear() { log.clear(); }

    [[nodiscard]] ULONG ReadQuadletWithRetry(ULONG lo, ULONG hi, ULONG* value) override
    {
        std::uint8_t b[4];
        const ULONG status =
            run({Transaction::ReadQuadlet, offsetOf(lo, hi), {}}, [&](std::uint32_t off) { return backend_.read(off, b, 4); });
        if (status == FWERR_SUCCESS) *value = loadBe32(b);
        return status;
    }
    [[nodiscard]] ULONG ReadBlockWithRetry(ULONG lo, ULONG hi, ULONG* length, void* buffer) override
    {
        ULONG n = *length;
        if (shortReads && n > shortReads) n = shortReads;
        const ULONG status = run({Transaction::ReadBlock, offsetOf(lo, hi), {}},
                                 [&](std::uint32_t off) { return backend_.read(off, static_cast<std::uint8_t*>(buffer), n); });
        *length = status == FWERR_SUCCESS ? n : 0;
        return status;
    }
    [[nodiscard]] ULONG WriteQuadletWithRetry(ULONG lo, ULONG hi, ULONG value) override
    {
        std::uint8_t b[4];
        storeBe32(b, value);
        return run({Transaction::WriteQuadlet, offsetOf(lo, hi), {b, b + 4}}, [&](std::uint32_t off) { return backend_.write(off, b, 4); });
    }
    [[nodiscard]] ULONG WriteBlockWithRetry(ULONG lo, ULONG hi, ULONG* length, const void* data) override
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        return run({Transaction::WriteBlock, offsetOf(lo, hi), {p, p + *length}},
                   [&](std::uint32_t off) { return backend_.write(off, p, *length); });
    }

private:
    static std::uint32_t offsetOf(ULONG lo, ULONG hi) { return windowOffset((std::uint64_t(hi) << 32) | lo); }
    template <class Do>
    ULONG run(Transaction t, Do&& op)
    {
        log.push_back(t);
        if (fail)
            if (const ULONG status = fail(log.back()); status != FWERR_SUCCESS) return status;
        return op(t.offset) ? FWERR_SUCCESS : FWERR_NOT_FOUND;
    }

    Backend& backend_;
};

}  // namespace halmodel::testing
