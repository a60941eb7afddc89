/*
 * Simulates the part of a unit's address space through which a computer claims the unit: a 32-byte
 * directory, an owner and a data handler register of 64 bits each, and a data port that records
 * what is written to it. Requests arrive through Handler, are answered here when they hit one of
 * these areas, and otherwise go on to the handler given to setSpaces. A compare-swap on a register
 * stores the address to which sendEvent or sendData later writes. The mutex m_ guards the shared
 * state and is released before calls into the unit or the spaces handler.
 */
#include "simunits/register_window.h"

#include <algorithm>

#include "sim1394/bytes.h"

namespace sim::units {

using namespace sim::ieee1394;

namespace {

constexpr std::uint32_t kDirectorySize = 32;
constexpr std::uint32_t kRegisterSize = 8;
constexpr std::uint16_t kCompareSwap = 2;

// The first quadlet holds the upper 32 bits, so a register has the same byte order in a lock's
// arguments as in a read.
std::uint64_t loadBe64(const std::uint8_t* p)
{
    return (std::uint64_t(loadBe32(p)) << 32) | loadBe32(p + 4);
}
void storeBe64(std::uint8_t* p, std::uint64_t v)
{
    storeBe32(p, std::uint32_t(v >> 32));
    storeBe32(p + 4, std::uint32_t(v));
}
// Ranges are half-open, so ranges that merely touch do not overlap: offset 24 with length 8 ends
// at 32 and stays clear of a range beginning at 32.
bool overlaps(std::uint64_t offset, std::uint32_t length, std::uint64_t begin, std::uint64_t size)
{
    return offset < begin + size && begin < offset + length;
}
// The whole access has to fit: offset 28 with length 8 ends at 36 and is not inside the 32-byte
// directory, though it overlaps it.
bool inside(std::uint64_t offset, std::uint32_t length, std::uint64_t begin, std::uint64_t size)
{
    return offset >= begin && offset + length <= begin + size;
}

}  // namespace

std::vector<std::uint8_t> RegisterDirectory::encode() const
{
    // The word order is the layout a reader sees, and fromWords takes its words in the same order;
    // change both together.
    const std::uint32_t words[8] = {configurationOffset, configurationSize,     coreOffset,         coreSize, nodeControllerOffset,
                                    nodeControllerSize,  nodeApplicationOffset, nodeApplicationSize};
    std::vector<std::uint8_t> bytes(kDirectorySize);
    for (int i = 0; i < 8; ++i) storeBe32(&bytes[4 * i], words[i]);
    return bytes;
}

RegisterDirectory RegisterDirectory::fromWords(const std::array<std::uint32_t, 8>& w)
{
    RegisterDirectory d;
    d.configurationOffset = w[0];
    d.configurationSize = w[1];
    d.coreOffset = w[2];
    d.coreSize = w[3];
    d.nodeControllerOffset = w[4];
    d.nodeControllerSize = w[5];
    d.nodeApplicationOffset = w[6];
    d.nodeApplicationSize = w[7];
    return d;
}

// The window's region of the unit's address space; forwards to the window while it exists.
class RegisterWindow::Handler final : public CsrHandler {
public:
    // Holds the window weakly, so a mapping left in a unit does not keep the window alive. Each
    // call locks the pointer for its own duration and answers AddressError once the window is
    // gone.
    explicit Handler(std::weak_ptr<RegisterWindow> window) : window_(std::move(window)) {}
    RCode read(std::uint64_t offset, std::uint8_t* out, std::uint32_t length, const RequestInfo& info) override
    {
        auto w = window_.lock();
        return w ? w->read(offset, out, length, info) : RCode::AddressError;
    }
    RCode write(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length, const RequestInfo& info) override
    {
        auto w = window_.lock();
        return w ? w->write(offset, data, length, info) : RCode::AddressError;
    }
    RCode lock(std::uint64_t offset, std::uint16_t extTcode, const std::uint8_t* arg, const std::uint8_t* data, std::uint8_t* old,
               std::uint32_t size, const RequestInfo& info) override
    {
        auto w = window_.lock();
        return w ? w->lock(offset, extTcode, arg, data, old, size, info) : RCode::AddressError;
    }

private:
    std::weak_ptr<RegisterWindow> window_;
};

std::shared_ptr<RegisterWindow> RegisterWindow::create(RegisterDirectory directory)
{
    return std::shared_ptr<RegisterWindow>(new RegisterWindow(directory));
}

// A request already past the locked section holds its own reference to the previous handler and
// finishes on that one.
void RegisterWindow::setSpaces(std::shared_ptr<CsrHandler> spaces)
{
    std::lock_guard lock(m_);
    spaces_ = std::move(spaces);
}

std::uint64_t RegisterWindow::value(Register r) const
{
    std::lock_guard lock(m_);
    return registers_[int(r)];
}

void RegisterWindow::set(Register r, std::uint64_t value)
{
    std::lock_guard lock(m_);
    registers_[int(r)] = value;
}

// Queues a value that lock() puts into the register just before it compares, as if another node
// had claimed it. With locksToSkip 1 the next valid lock on that register proceeds normally and
// the one after it meets the value.
void RegisterWindow::setBeforeLock(Register r, std::uint64_t value, std::uint32_t locksToSkip)
{
    std::lock_guard lock(m_);
    pending_.push_back({r, value, locksToSkip});
}

// Counts the well-formed compare-swaps on the register, whether or not they swapped; a lock
// refused with TypeError is not counted.
std::uint32_t RegisterWindow::lockCount(Register r) const
{
    std::lock_guard lock(m_);
    return locks_[int(r)];
}

std::vector<std::vector<std::uint8_t>> RegisterWindow::dataPortWrites() const
{
    std::lock_guard lock(m_);
    return dataPort_;
}

void RegisterWindow::attach(Unit& unit)
{
    {
        std::lock_guard lock(m_);
        unit_ = &unit;
    }
    // Mapped after m_ is released, so the unit is not called with it held. weak_from_this needs
    // the shared ownership that create() sets up.
    unit.mapCsr(kRegisterWindow, kRegisterWindowSize, std::make_shared<Handler>(weak_from_this()));
}

void RegisterWindow::detach(Unit& unit)
{
    unit.unmapCsr(kRegisterWindow);
    std::lock_guard lock(m_);
    unit_ = nullptr;
}

void RegisterWindow::onBusReset(Unit&, const BusResetInfo&)
{
    // The computer attaches again after every reset.
    std::lock_guard lock(m_);
    // Only the two addresses are cleared; lock counts, queued values and recorded data port writes
    // carry over the reset.
    registers_[0] = registers_[1] = kUnowned;
}

// Finds the register that contains the whole access and sets *in to the byte position within it: a
// 4-byte access to the second half of the owner register gives 4. Without a match *in is left
// alone. Callers hold m_.
std::optional<RegisterWindow::Register> RegisterWindow::registerAt(std::uint64_t offset, std::uint32_t length, std::uint32_t* in) const
{
    const std::uint64_t nc = directory_.nodeControllerOffset;
    if (inside(offset, length, nc + kOwnerRegister, kRegisterSize)) {
        *in = std::uint32_t(offset - nc - kOwnerRegister);
        return Register::Owner;
    }
    if (inside(offset, length, nc + kDataHandlerRegister, kRegisterSize)) {
        *in = std::uint32_t(offset - nc - kDataHandlerRegister);
        return Register::DataHandler;
    }
    return std::nullopt;
}

RCode RegisterWindow::read(std::uint64_t offset, std::uint8_t* out, std::uint32_t length, const RequestInfo& info)
{
    const std::uint64_t nc = directory_.nodeControllerOffset;
    std::uint32_t in = 0;
    std::shared_ptr<CsrHandler> spaces;
    std::uint64_t registers[2];
    {
        std::lock_guard lock(m_);
        if (inside(offset, length, 0, kDirectorySize)) {
            const auto bytes = directory_.encode();
            std::copy_n(bytes.begin() + std::ptrdiff_t(offset), length, out);
            return RCode::Complete;
        }
        if (auto r = registerAt(offset, length, &in)) {
            std::uint8_t bytes[kRegisterSize];
            // Serialised first and then cut, so a quadlet read at position 4 returns the low 32
            // bits.
            storeBe64(bytes, registers_[int(*r)]);
            std::copy_n(bytes + in, length, out);
            return RCode::Complete;
        }
        // Directory reads that fit were answered above, so this refuses those that cross its edge.
        if (overlaps(offset, length, 0, kDirectorySize) || inside(offset, length, nc + kDataPort, kDataPortSize))
            return RCode::AddressError;
        // Both registers are copied in the same locked section as the handler, so the overlay
        // below shows one consistent moment although the spaces are read without the lock.
        spaces = spaces_;
        registers[0] = registers_[0];
        registers[1] = registers_[1];
    }
    if (!spaces) return RCode::AddressError;
    const RCode rcode = spaces->read(offset, out, length, info);
    if (rcode != RCode::Complete) return rcode;
    // The registers a longer read spans show their own values.
    const std::uint64_t at[2] = {nc + kOwnerRegister, nc + kDataHandlerRegister};
    // Overlays byte by byte, because the read may begin or end inside a register. If it starts 4
    // bytes into the owner register, bytes 0 to 3 are skipped and byte 4 lands in out[0].
    for (int r = 0; r < 2; ++r) {
        std::uint8_t bytes[kRegisterSize];
        storeBe64(bytes, registers[r]);
        for (std::uint32_t i = 0; i < kRegisterSize; ++i)
            if (at[r] + i >= offset && at[r] + i < offset + length) out[at[r] + i - offset] = bytes[i];
    }
    return RCode::Complete;
}

RCode RegisterWindow::write(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length, const RequestInfo& info)
{
    const std::uint64_t nc = directory_.nodeControllerOffset;
    std::shared_ptr<CsrHandler> spaces;
    {
        std::lock_guard lock(m_);
        // Only a write that starts exactly at the port is recorded. Each becomes an entry of its
        // own, which keeps the boundaries between writes.
        if (offset == nc + kDataPort && length >= 1 && length <= kDataPortSize) {
            dataPort_.emplace_back(data, data + length);
            return RCode::Complete;
        }
        // The directory and the two registers are read and locked, never written.
        if (overlaps(offset, length, 0, kDirectorySize) || overlaps(offset, length, nc + kOwnerRegister, kRegisterSize) ||
            overlaps(offset, length, nc + kDataHandlerRegister, kRegisterSize + kDataPortSize))
            return RCode::TypeError;
        spaces = spaces_;
    }
    return spaces ? spaces->write(offset, data, length, info) : RCode::AddressError;
}

RCode RegisterWindow::lock(std::uint64_t offset, std::uint16_t extTcode, const std::uint8_t* arg, const std::uint8_t* data,
                           std::uint8_t* old, std::uint32_t size, const RequestInfo& info)
{
    const std::uint64_t nc = directory_.nodeControllerOffset;
    std::shared_ptr<CsrHandler> spaces;
    {
        std::lock_guard lock(m_);
        std::uint32_t in = 0;
        if (auto r = registerAt(offset, size, &in)) {
            // Only a full 8-byte compare-swap from the register's first byte is accepted. This
            // check comes before the count and the queue, so a refused lock uses up neither.
            if (extTcode != kCompareSwap || size != kRegisterSize || in != 0 || !arg) return RCode::TypeError;
            std::uint64_t& reg = registers_[int(*r)];
            ++locks_[int(*r)];
            // Each waiting entry for this register loses one skip until one fires, and entries
            // behind that one are untouched. With skips 0 and 1 queued, the first lock fires the
            // first entry, the second lock counts the other down to 0, and the third fires it.
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (it->reg != *r) continue;
                if (it->skip > 0) {
                    --it->skip;
                    continue;
                }
                reg = it->value;  // somebody else got there first
                pending_.erase(it);
                break;
            }
            // The old value is stored after a queued value is applied and before the swap, so the
            // requester sees what its compare was made against and can tell whether it won.
            storeBe64(old, reg);
            if (reg == loadBe64(arg)) reg = loadBe64(data);
            return RCode::Complete;
        }
        if (overlaps(offset, size, 0, kDirectorySize) || overlaps(offset, size, nc + kOwnerRegister, kRegisterSize) ||
            overlaps(offset, size, nc + kDataHandlerRegister, kRegisterSize + kDataPortSize))
            return RCode::TypeError;
        spaces = spaces_;
    }
    return spaces ? spaces->lock(offset, extTcode, arg, data, old, size, info) : RCode::AddressError;
}

bool RegisterWindow::sendEvent(std::uint32_t quadlet, AsyncCompletion done)
{
    std::vector<std::uint8_t> bytes(4);
    storeBe32(bytes.data(), quadlet);
    return sendTo(Register::Owner, std::move(bytes), std::move(done));
}

// Accepts 1 to 4 bytes. When this returns false, done is not called.
bool RegisterWindow::sendData(const std::vector<std::uint8_t>& bytes, AsyncCompletion done)
{
    if (bytes.empty() || bytes.size() > 4) return false;
    return sendTo(Register::DataHandler, bytes, std::move(done));
}

bool RegisterWindow::sendTo(Register r, std::vector<std::uint8_t> bytes, AsyncCompletion done)
{
    Unit* unit;
    std::uint64_t address;
    {
        std::lock_guard lock(m_);
        unit = unit_;
        address = registers_[int(r)];
    }
    // Refuses an address whose upper 16 bits, the destination node, are 0xFFFF. 0xFFC0000100000000
    // passes and splits into node 0xFFC0 and offset 0x000100000000.
    if (!unit || !unit->bus() || (address >> 32) >= 0xFFFF0000u) return false;
    AsyncRequest w;
    w.tcode = bytes.size() == 4 ? TCode::WriteQuadlet : TCode::WriteBlock;
    w.destination = std::uint16_t(address >> 48);
    w.offset = address & 0xFFFFFFFFFFFFull;
    w.data = std::move(bytes);
    // True means the request was handed to the unit; its outcome reaches done. An empty done is
    // replaced so that there is always something to call.
    unit->sendRequest(std::move(w), done ? std::move(done) : AsyncCompletion([](const AsyncResponse&) {}));
    return true;
}

std::shared_ptr<RegisterWindow> registerWindow(const Unit& unit)
{
    return unit.protocol<RegisterWindow>();
}

}  // namespace sim::units
