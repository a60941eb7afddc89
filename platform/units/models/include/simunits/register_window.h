// The register window of a served unit at kRegisterWindow: the 32-byte register directory at
// window offset 0 and, at the directory's node-controller offset, the owner register (8 bytes),
// the data-handler register (8 bytes at +0x20) and the data port (+0x28).
//
// The computer claims the owner register with an 8 + 8-byte compare_swap, writing the 64-bit
// address of a small address space of its own (high word: node id << 16 | address bits 47..32);
// 0xFFFF0000_00000000 means unowned. Once owned, the unit writes event quadlets there; the
// data-handler register, claimed the same way, receives 1 to 4 bytes per write. Both registers go
// back to unowned at every bus reset.
//
// Every other access inside the window (the register spaces, node-controller values at +0x08 to
// +0x1F) goes to the handler set with setSpaces; without one it is an address error. A read that
// spans the two registers (the whole node-controller space) goes to that handler and shows the
// registers' values in their place. Window offsets from kTransferInfoBase on are not part of the
// window. A model unit's window takes its directory from the unit's register spaces, which serve
// every other access and send their event words through sendEvent (createModelUnit).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "simunits/models.h"
#include "simunits/unit.h"

namespace sim::units {

inline constexpr std::uint64_t kRegisterWindowSize = kTransferInfoBase - kRegisterWindow;
inline constexpr std::uint64_t kUnowned = 0xFFFF000000000000ull;

// The register directory: window offsets and sizes of the four spaces.
struct RegisterDirectory {
    std::uint32_t configurationOffset = 0x0400;
    std::uint32_t configurationSize = 0x0400;
    std::uint32_t coreOffset = 0x1000;
    std::uint32_t coreSize = 0x1000;
    std::uint32_t nodeControllerOffset = 0x0100;
    std::uint32_t nodeControllerSize = 0x0100;
    std::uint32_t nodeApplicationOffset = 0x0200;
    std::uint32_t nodeApplicationSize = 0x0100;

    // The 32 bytes as the unit serves them (big-endian quadlets in the order above).
    std::vector<std::uint8_t> encode() const;
    // The directory of the eight quadlets in that order (RegisterSpaces::directory()).
    static RegisterDirectory fromWords(const std::array<std::uint32_t, 8>& words);
};

// Offsets inside the node-controller space.
inline constexpr std::uint32_t kOwnerRegister = 0x00;
inline constexpr std::uint32_t kDataHandlerRegister = 0x20;
inline constexpr std::uint32_t kDataPort = 0x28;
inline constexpr std::uint32_t kDataPortSize = 4;

class RegisterWindow final : public UnitProtocol, public std::enable_shared_from_this<RegisterWindow> {
public:
    enum class Register { Owner, DataHandler };

    static std::shared_ptr<RegisterWindow> create(RegisterDirectory directory = {});

    const RegisterDirectory& directory() const { return directory_; }
    // The handler of every other window access (offsets relative to the window); null: address errors.
    void setSpaces(std::shared_ptr<CsrHandler> spaces);

    // --- The two registers.
    std::uint64_t value(Register r) const;
    // Test hook: sets a register at once.
    void set(Register r, std::uint64_t value);
    // Test hook: sets a register just before the compare_swap `locksToSkip` locks on (0: the next one).
    void setBeforeLock(Register r, std::uint64_t value, std::uint32_t locksToSkip = 0);
    std::uint32_t lockCount(Register r) const;

    // --- What the unit sends once owned. False (nothing sent) while the register is unowned or the
    // unit is off the bus; `done` (optional) gets the computer's answer.
    bool sendEvent(std::uint32_t quadlet, AsyncCompletion done = {});
    bool sendData(const std::vector<std::uint8_t>& bytes, AsyncCompletion done = {});  // 1 to 4 bytes

    // Every write to the data port, in order.
    std::vector<std::vector<std::uint8_t>> dataPortWrites() const;

    // --- UnitProtocol.
    void attach(Unit& unit) override;
    void detach(Unit& unit) override;
    void onBusReset(Unit& unit, const BusResetInfo& info) override;

private:
    class Handler;
    struct Pending {
        Register reg;
        std::uint64_t value;
        std::uint32_t skip;
    };

    explicit RegisterWindow(RegisterDirectory directory) : directory_(directory) {}
    RCode read(std::uint64_t offset, std::uint8_t* out, std::uint32_t length, const RequestInfo& info);
    RCode write(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length, const RequestInfo& info);
    RCode lock(std::uint64_t offset, std::uint16_t extTcode, const std::uint8_t* arg, const std::uint8_t* data, std::uint8_t* old,
               std::uint32_t size, const RequestInfo& info);
    // The register an access of [offset, offset + length) falls in, with the offset inside it.
    std::optional<Register> registerAt(std::uint64_t offset, std::uint32_t length, std::uint32_t* inside) const;
    bool sendTo(Register r, std::vector<std::uint8_t> bytes, AsyncCompletion done);

    const RegisterDirectory directory_;
    mutable std::mutex m_;
    Unit* unit_ = nullptr;
    std::shared_ptr<CsrHandler> spaces_;
    std::uint64_t registers_[2] = {kUnowned, kUnowned};
    std::uint32_t locks_[2] = {};
    std::vector<Pending> pending_;
    std::vector<std::vector<std::uint8_t>> dataPort_;
};

// The unit's register window; null for a unit without one.
std::shared_ptr<RegisterWindow> registerWindow(const Unit& unit);

}  // namespace sim::units
