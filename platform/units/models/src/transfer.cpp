/*
 * Simulates the message transfer service of an audio unit on IEEE 1394. Reads return a descriptor
 * image that lists the ports and the unit's name; writes to a port's window carry control packets,
 * which open and close connections, or data blocks, which are joined into messages. A complete
 * message goes to the command responder or to the SysEx endpoint, depending on the port's type,
 * and replies are cut into blocks and queued, one packet on the bus at a time. The mutex m_ guards
 * the shared state and is released before packets are queued or messages are handed on, because
 * those paths lock it again. Helpers whose names end in Locked expect the caller to hold it.
 */
#include "simunits/transfer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>

#include "simunits/register_spaces.h"
#include "simunits/register_window.h"
#include "simunits/sysex.h"

namespace sim::units {

namespace {

// The readable image ends where the first port window begins, so no offset is both readable and
// writable.
constexpr std::uint64_t kImageBytes = kPortWindowOffset;
constexpr std::uint8_t kKindControl = 0;
constexpr std::uint8_t kKindData = 1;
constexpr std::uint8_t kConnectRequest = 0;
constexpr std::uint8_t kConnectResponse = 1;
constexpr std::uint8_t kDisconnectRequest = 2;
constexpr std::uint8_t kDisconnectResponse = 3;
constexpr std::uint8_t kCodeAccepted = 0;
constexpr std::uint8_t kCodeConflict = 0x80;
constexpr std::uint8_t kCodeRefused = 0x01;
constexpr std::uint32_t kConnectBytes = 28;
constexpr std::uint32_t kDisconnectBytes = 24;
// The host extension's LED message: F0 43 10 3E 14 03 03 08, one byte per unit input 1 to 8, F7.
constexpr std::uint8_t kLedHead[] = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x03, 0x08};
constexpr std::size_t kSentKept = 64;
// Head, one byte per input and the closing F7. The receiver compares the length exactly, so a
// shorter or longer message is not taken for LEDs.
constexpr std::size_t kLedMessageBytes = sizeof kLedHead + kInputLeds + 1;
constexpr std::uint8_t kReportHead[] = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03};


// The parameter memory's meter data: F0 43 1n 3E 14 02 02 <words> F7.
bool isMeterMessage(const std::vector<std::uint8_t>& m)
{
    // The size test comes first, so that indexes up to 6 are in range. The low four bits of byte 2
    // are masked away: 0x10 to 0x1F all match.
    return m.size() > 7 && (m[2] & 0xF0) == 0x10 && m[3] == 0x3E && m[5] == 0x02 && m[6] == 0x02;
}

// A client's meter switch: F0 43 3n 3E 14 02 02 32 <on/off> F7.
bool isMeterSwitch(const std::uint8_t* m, std::size_t len)
{
    // The on/off byte is not examined: switching the meters off also makes the sender's port the
    // meter port.
    return len == 10 && (m[2] & 0xF0) == 0x30 && m[3] == 0x3E && m[4] == 0x14 && m[5] == 0x02 && m[6] == 0x02 && m[7] == 0x32;
}

// Big-endian, as packets and image need: 0x01020304 is stored as 01 02 03 04. The vector must
// already reach at + 4 bytes; nothing is grown here.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    b[at] = std::uint8_t(v >> 24);
    b[at + 1] = std::uint8_t(v >> 16);
    b[at + 2] = std::uint8_t(v >> 8);
    b[at + 3] = std::uint8_t(v);
}
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v)
{
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}
std::uint32_t get32(const std::uint8_t* p)
{
    // The casts come before the shifts, since a byte would otherwise be promoted to a signed int
    // and the top one could shift into the sign bit.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint16_t get16(const std::uint8_t* p)
{
    return std::uint16_t(p[0] << 8 | p[1]);
}
bool isMagic(const std::uint8_t* p)
{
    // Reads four bytes, so the caller checks the packet's length first.
    return std::memcmp(p, "vACP", 4) == 0;
}

constexpr char kInternalWithText[] = "Internal Clock 44.1-96kHz";

bool currentLocked(const CommandState& s)
{
    // An index beyond the list counts as unlocked, which also covers an empty list.
    return s.currentSource < s.clockSources.size() && s.clockSources[s.currentSource].locked;
}

}  // namespace

// The state of one port. ports_ runs parallel to portInfo_, and the shared index also gives the
// port's window, so both lists must change together.
struct TransferUnit::Port {
    TransferPortInfo info;
    bool connected = false;
    // The reply address of the client that holds the port; meaningful only while connected is
    // true.
    std::uint16_t replyNode = 0;
    std::uint64_t replyAddress = 0;
    // Also recorded for requests that are refused or ignored, unlike replyNode.
    std::uint16_t askedNode = 0;  // the last control request's reply address
    std::uint64_t askedAddress = 0;
    std::vector<std::uint8_t> assembly;
    // Block count announced by block 1 of the message in progress; 0 when there is none.
    std::uint32_t count = 0;
    // Number of the block expected next. 0 means that only a block 1 is accepted, because block
    // number 0 is rejected beforehand.
    std::uint32_t next = 0;
    std::vector<std::vector<std::uint8_t>> received;
    std::deque<std::vector<std::uint8_t>> sent;  // the last kSentKept messages to the computer
};

std::shared_ptr<TransferUnit> TransferUnit::create(Model model, std::shared_ptr<UnitNickname> nickname,
                                                   std::shared_ptr<RegisterSpaces> spaces)
{
    // The object must be owned by a shared_ptr, since attach and pump call weak_from_this.
    return std::shared_ptr<TransferUnit>(new TransferUnit(model, std::move(nickname), std::move(spaces)));
}

// Without a nickname from the caller the unit gets its own, set to the model's name. The register
// spaces are held weakly, so each use must lock them and cope with their being gone.
TransferUnit::TransferUnit(Model model, std::shared_ptr<UnitNickname> nickname, std::shared_ptr<RegisterSpaces> spaces)
    : model_(model),
      nickname_(nickname ? std::move(nickname) : std::make_shared<UnitNickname>(modelInfo(model).name)),
      spaces_(std::move(spaces))
{
    // The order matters: a port's place in this list decides its window address.
    if (model != Model::TARVO)
        portInfo_ = {{kPortEdit, 512}, {kPortConnectionManager, 512}, {kPortControlPanel, 512}, {kPortHostExtension, 512}};
    for (const auto& p : portInfo_) {
        auto port = std::make_shared<Port>();
        port->info = p;
        ports_.push_back(port);
    }
    command_.clockSources = modelClockSources(model);
}

namespace {
// Forwards bus requests to the transfer unit. It holds a weak pointer, so the mapping does not
// keep the unit alive, and requests after its end get an address error.
class TransferCsr final : public CsrHandler {
public:
    explicit TransferCsr(std::weak_ptr<TransferUnit> t) : t_(std::move(t)) {}
    RCode read(std::uint64_t offset, std::uint8_t* out, std::uint32_t length, const RequestInfo&) override
    {
        auto t = t_.lock();
        return t ? t->read(offset, out, length) : RCode::AddressError;
    }
    RCode write(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length, const RequestInfo& info) override
    {
        auto t = t_.lock();
        return t ? t->write(offset, data, length, info) : RCode::AddressError;
    }

private:
    std::weak_ptr<TransferUnit> t_;
};
}  // namespace

void TransferUnit::attach(Unit& unit)
{
    {
        std::lock_guard lock(m_);
        // Set before the area is mapped, so that the first write already finds a unit to reply
        // through.
        unit_ = &unit;
    }
    unit.mapCsr(kTransferInfoBase, kTransferAreaSize, std::make_shared<TransferCsr>(weak_from_this()));
    if (auto ep = unit.protocol<SysExEndpoint>()) {
        {
            std::lock_guard lock(m_);
            endpoint_ = ep;
        }
        // Weak, so that the callbacks stored in the endpoint do not prolong this object's life.
        std::weak_ptr<TransferUnit> weak = weak_from_this();
        // A reply goes back on the port whose message it answers; the meters go to the port that
        // last switched them (before any switch, to the port that last brought the parameter
        // memory a message; the connection manager's commands never reach it), so that the host
        // extension's greetings and requests on its own port do not take the parameter memory
        // service's meters away; a change made on the unit goes to the parameter memory's clients, the
        // connected "EDIT" ports, whichever port spoke last (the control panel and the host
        // extension exchange unit settings on theirs).
        ep->setSink([weak](SysExMessage m, int replyTo) {
            auto t = weak.lock();
            if (!t) return;
            // The target ports are collected under the lock and served after it, because
            // sendToComputer locks m_ itself.
            std::vector<std::uint32_t> to;
            {
                std::lock_guard lock(t->m_);
                // replyTo is the port index that deliver passed to receive; a negative value marks
                // a message that answers nothing.
                if (replyTo >= 0) to.push_back(std::uint32_t(replyTo));
                else if (isMeterMessage(m)) to.push_back(t->meterPort_ >= 0 ? std::uint32_t(t->meterPort_) : t->lastSysExPort_);
                else
                    for (std::uint32_t i = 0; i < t->ports_.size(); ++i)
                        if (t->ports_[i]->info.type == kPortEdit && t->ports_[i]->connected) to.push_back(i);
            }
            for (const std::uint32_t port : to) (void)t->sendToComputer(port, m);  // not connected: dropped
        });
        // The unit tells the host extension of every change of its external-effect state (its
        // digital-I/O mode or its external-effect type), unasked.
        ep->setStateObserver([weak](std::uint8_t state) {
            if (auto t = weak.lock()) (void)t->reportExternalEffect(state);  // not connected: dropped
        });
    }
}

void TransferUnit::detach(Unit& unit)
{
    // Unmapped first, so that no new request arrives while the rest is taken down. With unit_
    // null, pump stops at its next turn.
    unit.unmapCsr(kTransferInfoBase);
    if (auto ep = unit.protocol<SysExEndpoint>()) ep->setStateObserver(nullptr);
    std::lock_guard lock(m_);
    unit_ = nullptr;
    endpoint_.reset();
}

// A bus reset ends every connection and drops half-received messages and unsent packets, so
// clients have to connect again. sending_ is left alone: if a packet is still under way, its
// response calls pump, which finds the queue and clears the flag.
void TransferUnit::onBusReset(Unit&, const BusResetInfo&)
{
    std::lock_guard lock(m_);
    for (auto& p : ports_) {
        p->connected = false;
        p->assembly.clear();
        p->count = p->next = 0;
    }
    out_.clear();
    // From here on connects are refused, until setFaults clears the flag.
    if (faults_.refuseAfterReset) afterReset_ = true;
}

void TransferUnit::setFaults(const TransferFaults& faults)
{
    std::lock_guard lock(m_);
    faults_ = faults;
    // New faults start afresh: the refusal after a reset is lifted and the failing name reads are
    // counted from zero.
    afterReset_ = false;
    nameReads_ = 0;
    // Keeps repeated calls from adding more ports. With the usual four the port becomes the fifth;
    // the next call finds five with an edit port last and adds nothing.
    if (faults.secondParmPort && (portInfo_.empty() || portInfo_.back().type != kPortEdit || portInfo_.size() < 5)) {
        portInfo_.push_back({kPortEdit, 512});
        auto port = std::make_shared<Port>();
        port->info = portInfo_.back();
        ports_.push_back(port);
    }
}

void TransferUnit::setCommandOptions(const CommandOptions& options)
{
    std::lock_guard lock(m_);
    if (!options.port) {
        // Runs backwards, so that an erase does not shift entries still to be visited. Later ports
        // move down by one window: the port at index 2 becomes index 1.
        for (std::size_t i = portInfo_.size(); i-- > 0;)
            if (portInfo_[i].type == kPortConnectionManager) {
                portInfo_.erase(portInfo_.begin() + std::ptrdiff_t(i));
                ports_.erase(ports_.begin() + std::ptrdiff_t(i));
            }
    }
    responder_ = options.responder;
    // Rebuilt from the model, which discards earlier renames and lock changes.
    command_.clockSources = modelClockSources(model_);
    command_.currentSource = 0;
    if (options.internalText) command_.clockSources[0].name = kInternalWithText;
    // If several sources are not selectable, the last one becomes current.
    if (options.busSourceCurrent)
        for (std::uint32_t i = 0; i < command_.clockSources.size(); ++i)
            if (!command_.clockSources[i].selectable) command_.currentSource = i;
    shareClockLocked();
}

// Copies the source names and the current source into the register spaces, so both interfaces
// report the same clock. The caller holds m_.
void TransferUnit::shareClockLocked()
{
    auto spaces = spaces_.lock();
    if (!spaces) return;
    for (std::uint32_t i = 0; i < command_.clockSources.size(); ++i) spaces->setSourceName(i, command_.clockSources[i].name);
    spaces->selectSource(command_.currentSource);
}

CommandState TransferUnit::commandState() const
{
    std::lock_guard lock(m_);
    // A copy whose mode and rate are then taken from their real keepers, the parameter memory and
    // the register spaces.
    CommandState state = command_;
    state.mode = modeLocked();
    if (auto spaces = spaces_.lock()) {
        const std::uint32_t rate = spaces->unitRate();
        // The table ends at the first index for which rateOfIndex gives zero. If no entry equals
        // the unit's rate, the stored index stays.
        for (std::uint8_t i = 0; rateOfIndex(i); ++i)
            if (rateOfIndex(i) == rate) state.rateIndex = i;
    }
    return state;
}

// Only a change of the current source's lock is announced. If source 2 locks while source 0 is
// current, before and after are equal and no word is sent.
void TransferUnit::setClockLocked(std::uint32_t source, bool locked)
{
    bool before, after;
    {
        std::lock_guard lock(m_);
        if (source >= command_.clockSources.size()) return;
        before = currentLocked(command_);
        command_.clockSources[source].locked = locked;
        after = currentLocked(command_);
    }
    // Outside the block above, because sendWord takes m_.
    if (before != after) sendWord(after ? kClockLockedWord : kClockUnlockedWord);
}

// Changing between two locked or two unlocked sources sends no lock word; moving from a locked to
// an unlocked one sends kClockUnlockedWord.
void TransferUnit::selectClockSource(std::uint32_t source)
{
    bool before, after;
    {
        std::lock_guard lock(m_);
        if (source >= command_.clockSources.size()) return;
        before = currentLocked(command_);
        command_.currentSource = source;
        after = currentLocked(command_);
        if (auto spaces = spaces_.lock()) spaces->selectSource(source);
    }
    if (auto spaces = spaces_.lock()) spaces->frontPanelChange();  // the register space changed too
    if (before != after) sendWord(after ? kClockLockedWord : kClockUnlockedWord);
}

// Written to the owner address through the unit's register window (dropped while unowned).
void TransferUnit::sendWord(std::uint32_t word)
{
    Unit* unit;
    {
        std::lock_guard lock(m_);
        unit = unit_;
    }
    auto window = unit ? registerWindow(*unit) : nullptr;
    // Only words that the window accepted are counted.
    if (!window || !window->sendEvent(word)) return;
    std::lock_guard lock(m_);
    ++command_.words;
}

// Builds fresh ports, so existing connections, partial messages and message records are lost.
void TransferUnit::setPorts(std::vector<TransferPortInfo> ports)
{
    std::lock_guard lock(m_);
    portInfo_ = std::move(ports);
    ports_.clear();
    for (const auto& p : portInfo_) {
        auto port = std::make_shared<Port>();
        port->info = p;
        ports_.push_back(port);
    }
}

void TransferUnit::setNickname(std::string name)
{
    nickname_->set(std::move(name));
}

void TransferUnit::serveImage(std::vector<std::uint8_t> image)
{
    // Padded with zeros or cut to the full image size, so that the bounds check in read also holds
    // for it. An empty image returns to the generated one.
    if (!image.empty()) image.resize(kImageBytes, 0);
    std::lock_guard lock(m_);
    served_ = std::move(image);
}

std::vector<TransferPortInfo> TransferUnit::ports() const
{
    std::lock_guard lock(m_);
    return portInfo_;
}

bool TransferUnit::connected(std::uint32_t portIndex) const
{
    std::lock_guard lock(m_);
    return portIndex < ports_.size() && ports_[portIndex]->connected;
}

TransferStats TransferUnit::stats() const
{
    std::lock_guard lock(m_);
    return stats_;
}

std::vector<std::vector<std::uint8_t>> TransferUnit::received(std::uint32_t portIndex) const
{
    std::lock_guard lock(m_);
    return portIndex < ports_.size() ? ports_[portIndex]->received : std::vector<std::vector<std::uint8_t>>{};
}

std::vector<std::vector<std::uint8_t>> TransferUnit::sent(std::uint32_t portIndex) const
{
    std::lock_guard lock(m_);
    if (portIndex >= ports_.size()) return {};
    const auto& s = ports_[portIndex]->sent;
    return std::vector<std::vector<std::uint8_t>>(s.begin(), s.end());
}

std::vector<std::uint8_t> TransferUnit::imageLocked() const
{
    // Built anew for each read, so changes to the name, ports or faults show at once. The caller
    // holds m_.
    std::vector<std::uint8_t> b(kImageBytes, 0);
    // TransferInfoBlock.
    put32(b, 16, std::uint32_t(kUnitNameOffset));
    put32(b, 24, std::uint32_t(kTransferDescriptorOffset));
    // TransferDescriptorTable.
    const std::size_t t = kTransferDescriptorOffset;
    // A four-byte count and ten bytes per port: four ports give 44.
    const std::uint32_t tableBytes = std::uint32_t(4 + 10 * portInfo_.size());
    put32(b, t, faults_.malformedStructure ? 0xFFFFFFFFu : 1);
    put32(b, t + 4, faults_.noDescriptor ? kTransferVendor + 1 : kTransferVendor);
    put32(b, t + 8, kTransferProtocol);
    // Offsets in the tables are relative to the block that contains them, here the descriptor
    // table.
    put32(b, t + 12, std::uint32_t(kPortTableOffset - kTransferDescriptorOffset));
    put32(b, t + 16, tableBytes);
    // PortTable.
    const std::size_t pt = kPortTableOffset;
    put32(b, pt, std::uint32_t(portInfo_.size()));
    // Entry i fills bytes 4 + 10 * i to 13 + 10 * i of the table. The second condition stops
    // before an entry would run into the name block.
    for (std::size_t i = 0; i < portInfo_.size() && pt + 14 + 10 * i <= kUnitNameOffset; ++i) {
        put32(b, pt + 4 + 10 * i, portInfo_[i].type);
        // Port i has its window at kPortWindowOffset * (i + 1), the reverse of the index that
        // write computes.
        put32(b, pt + 8 + 10 * i, std::uint32_t(kPortWindowOffset * (i + 1) - kPortTableOffset));
        put16(b, pt + 12 + 10 * i, portInfo_[i].maxPacket);
    }
    // UnitNameBlock and the name text.
    std::string name = nickname_->get();
    if (faults_.nameLength) name.assign(std::min<std::uint32_t>(faults_.nameLength, 255), 'N');
    // The length is stored in one byte.
    if (name.size() > 255) name.resize(255);
    const std::size_t n = kUnitNameOffset;
    // A zero offset tells the reader that there is no name.
    put32(b, n + 20, name.empty() ? 0 : std::uint32_t(kUnitNameTextOffset));
    const std::size_t l = n + kUnitNameTextOffset;
    put32(b, l, kUnitNameHeader);
    b[l + 4] = std::uint8_t(name.size());
    std::memcpy(&b[l + 5], name.data(), name.size());
    return b;
}

RCode TransferUnit::read(std::uint64_t offset, std::uint8_t* out, std::uint32_t length)
{
    std::lock_guard lock(m_);
    if (offset + length > kImageBytes) return RCode::AddressError;
    // Only a read that starts exactly at the name offset field fails. The sixth such read
    // succeeds, until setFaults restarts the count.
    if (faults_.nameOnSecondRead && offset == kUnitNameOffset + 20 && nameReads_ < 5) {
        ++nameReads_;  // the first name read (its five tries) fails
        return RCode::AddressError;
    }
    if (!served_.empty()) {
        std::memcpy(out, &served_[offset], length);
        return RCode::Complete;
    }
    const auto image = imageLocked();
    std::memcpy(out, &image[offset], length);
    return RCode::Complete;
}

RCode TransferUnit::write(std::uint64_t offset, const std::uint8_t* data, std::uint32_t length, const RequestInfo& info)
{
    // Packets must start exactly at a window; offset 0 and offsets inside a window are rejected.
    if (offset < kPortWindowOffset || offset % kPortWindowOffset != 0) return RCode::AddressError;
    // An offset of 2 * kPortWindowOffset gives index 1, the second port.
    const std::uint64_t index = offset / kPortWindowOffset - 1;
    std::uint32_t maxPacket;
    {
        std::lock_guard lock(m_);
        if (index >= ports_.size()) return RCode::AddressError;
        maxPacket = ports_[index]->info.maxPacket;
    }
    // The minimum of 16 bytes makes the header reads valid, so the length is tested before the
    // magic.
    if (length > maxPacket || length < 16 || !isMagic(data)) return RCode::TypeError;
    // A completed write says only that the packet was taken. Whether a connection was granted
    // follows in a separate response packet; a request that handleControl does not recognise gets
    // none.
    if (data[4] == kKindControl && (length == kConnectBytes || length == kDisconnectBytes)) {
        handleControl(std::uint32_t(index), data, length, info);
        return RCode::Complete;
    }
    if (data[4] == kKindData) {
        handleData(std::uint32_t(index), data, length);
        return RCode::Complete;
    }
    return RCode::TypeError;
}

// Decides on a connect or disconnect request under the lock and answers after it. The caller has
// checked that at least kDisconnectBytes bytes are present.
void TransferUnit::handleControl(std::uint32_t index, const std::uint8_t* d, std::uint32_t length, const RequestInfo&)
{
    const std::uint16_t node = get16(d + 12);
    // A 48-bit address: the upper 16 bits at byte 14, the lower 32 at byte 16. 00 01 followed by
    // 00 00 20 00 gives 0x100002000.
    const std::uint64_t address = std::uint64_t(get16(d + 14)) << 32 | get32(d + 16);
    std::uint8_t type;
    std::uint8_t code = kCodeAccepted;
    {
        std::lock_guard lock(m_);
        Port& p = *ports_[index];
        // Recorded before the request is checked, so that writeFromAnotherNode can also aim at a
        // client that was refused.
        p.askedNode = node;
        p.askedAddress = address;
        if (d[5] == kConnectRequest && length == kConnectBytes && std::memcmp(d + 8, "CReq", 4) == 0) {
            type = faults_.responseType.value_or(kConnectResponse);
            ++stats_.connects;
            if (faults_.neverAnswer) return;
            // The holder itself may connect again and is accepted, unless a fault below
            // intervenes. This test comes first, so a refusal for a held port does not use up
            // conflictCount.
            if (p.connected && (p.replyNode != node || p.replyAddress != address)) {
                code = kCodeRefused;  // the port is held by another client
            } else if (faults_.conflictCount) {
                // With a count of 2, two requests meet a conflict and the third goes on to be
                // accepted.
                --faults_.conflictCount;
                code = kCodeConflict;
            } else if (faults_.refuseCode) {
                code = *faults_.refuseCode;
            } else if (afterReset_) {
                code = kCodeRefused;
            }
            // Tested on the code and not on the branch taken, so a refuseCode of 0 connects the
            // port.
            if (code == kCodeAccepted) {
                p.connected = true;
                p.replyNode = node;
                p.replyAddress = address;
                // A client that reconnects in the middle of a message starts with an empty
                // assembly.
                p.assembly.clear();
                p.count = p.next = 0;
            } else {
                ++stats_.refused;
            }
        } else if (d[5] == kDisconnectRequest && length == kDisconnectBytes && std::memcmp(d + 8, "DCRq", 4) == 0) {
            type = kDisconnectResponse;
            ++stats_.disconnects;
            if (faults_.neverAnswer) return;
            // Only the holder's own address ends the connection. A request from elsewhere gets the
            // same reply but leaves the port connected.
            if (p.connected && p.replyNode == node && p.replyAddress == address) p.connected = false;
        } else {
            return;
        }
    }
    respond(node, address, type, code);
}

void TransferUnit::respond(std::uint16_t node, std::uint64_t address, std::uint8_t type, std::uint8_t code)
{
    std::vector<std::uint8_t> r(20, 0);
    std::memcpy(r.data(), "vACP", 4);
    r[4] = kKindControl;
    r[5] = type;
    r[15] = code;
    Nanos delay;
    {
        std::lock_guard lock(m_);
        // A shorter length cuts the response, a longer one adds zeros.
        r.resize(faults_.responseLength, 0);
        delay = faults_.lateBy;
    }
    queuePacket(node, address, std::move(r), delay);
}

void TransferUnit::handleData(std::uint32_t index, const std::uint8_t* d, std::uint32_t length)
{
    // Byte 8 is the number of blocks, byte 9 this block's number from 1, bytes 10 and 11 the
    // payload's length before padding.
    const std::uint32_t count = d[8], number = d[9], payload = get16(d + 10);
    std::vector<std::uint8_t> complete;
    {
        std::lock_guard lock(m_);
        Port& p = *ports_[index];
        if (!p.connected) return;
        // The length must be the payload rounded up to four bytes plus 16: a payload of 5 needs 8
        // + 16 = 24. This also keeps the copy below within the packet.
        if (count == 0 || number == 0 || number > count || payload > kMaxDataPayload || length != ((payload + 3) / 4) * 4 + 16) return;
        // Counts every well-formed block, even one that then proves out of sequence.
        ++stats_.blocksIn;
        // Block 1 starts a message even if another was unfinished; the old part is dropped.
        if (number == 1) {
            p.assembly.clear();
            p.count = count;
        } else if (number != p.next || count != p.count) {
            // A gap, a repeat or a changed count discards the message. After blocks 1 and 3 of 4,
            // block 4 is ignored too, until a new block 1 arrives.
            p.assembly.clear();
            p.count = p.next = 0;
            return;
        }
        p.assembly.insert(p.assembly.end(), d + 12, d + 12 + payload);
        p.next = number + 1;
        if (number < count) return;
        // The swap moves the message out and leaves the assembly empty for the next one.
        complete.swap(p.assembly);
        p.count = p.next = 0;
        p.received.push_back(complete);
        ++stats_.messagesIn;
    }
    // Called without the lock, since handling a message can send replies through this object.
    deliver(index, std::move(complete));
}

// Routes a complete message by port type: commands are answered here, while other ports feed the
// SysEx endpoint.
void TransferUnit::deliver(std::uint32_t index, std::vector<std::uint8_t> message)
{
    std::uint32_t type;
    Unit* unit;
    {
        std::lock_guard lock(m_);
        type = ports_[index]->info.type;
        unit = unit_;
    }
    if (type == kPortConnectionManager) {
        CommandObserver observer;
        {
            std::lock_guard lock(m_);
            // Copied, so that the observer runs without the lock and may call back into this
            // object.
            observer = observer_;
        }
        bool acknowledge = false;
        std::optional<std::uint8_t> mode;
        auto reply = answer(message, &acknowledge, &mode);
        // The mode is stored before the echo is sent, so a client that has seen the echo finds the
        // new mode in the parameter memory.
        if (mode) storeMode(*mode);
        if (!reply.empty()) (void)sendToComputer(index, reply);
        if (acknowledge) sendWord(kSpaceChangedWord);  // after the echo
        // Runs last and also for messages that got no reply.
        if (observer) observer(message);
        return;
    }
    auto ep = unit ? unit->protocol<SysExEndpoint>() : nullptr;
    // The F0 ... F7 messages the block holds; bytes between them (padding) are skipped.
    for (std::size_t i = 0; i < message.size();) {
        if (message[i] != 0xF0) {
            ++i;
            continue;
        }
        // The search begins after the F0. A message without its F7 is dropped together with the
        // rest of the block.
        auto end = std::find(message.begin() + std::ptrdiff_t(i) + 1, message.end(), std::uint8_t(0xF7));
        if (end == message.end()) break;
        // For 00 F0 43 F7, i is 1 and the F7 is at 3, so the length is 3.
        const std::size_t len = std::size_t(end - message.begin()) + 1 - i;
        const std::uint8_t* m = &message[i];
        // Advanced before the message is handled, so that every continue below goes on behind it.
        i += len;
        // An LED message is used up here. On another port, or with an LED byte of 0x80 or more, it
        // goes to the endpoint like any other message.
        if (type == kPortHostExtension && len == kLedMessageBytes && std::memcmp(m, kLedHead, sizeof kLedHead) == 0 &&
            std::all_of(m + sizeof kLedHead, m + sizeof kLedHead + kInputLeds, [](std::uint8_t b) { return b < 0x80; })) {
            std::lock_guard lock(m_);  // the input LEDs: the unit shows them
            std::copy(m + sizeof kLedHead, m + sizeof kLedHead + kInputLeds, leds_.begin());
            ledsShown_ = true;
            continue;
        }
        if (!ep) continue;
        {
            std::lock_guard lock(m_);
            // Set before receive, because the endpoint may send meters from within the call and
            // the sink then looks up these ports.
            lastSysExPort_ = index;
            if (isMeterSwitch(m, len)) meterPort_ = int(index);
        }
        (void)ep->receive(m, len, int(index));  // a refused message has no reply
    }
}

void TransferUnit::setCommandObserver(CommandObserver observer)
{
    std::lock_guard lock(m_);
    observer_ = std::move(observer);
}

std::uint8_t TransferUnit::digitalIoMode() const
{
    std::lock_guard lock(m_);
    return modeLocked();
}

std::optional<std::array<std::uint8_t, kInputLeds>> TransferUnit::inputLeds() const
{
    std::lock_guard lock(m_);
    // Empty until the first LED message, which tells unset LEDs from LEDs that are all off.
    if (!ledsShown_) return std::nullopt;
    return leds_;
}

std::uint8_t TransferUnit::modeLocked() const
{
    // A unit with a parameter memory keeps its mode there (SysDioPatchMode): one value.
    auto ep = endpoint_.lock();
    if (!ep) return command_.mode;
    // The memory holds a wider integer, so it is clamped to a valid mode before it is narrowed to
    // a byte.
    return std::uint8_t(std::clamp<std::int32_t>(ep->parameter(Ht470ParmMemory::kSysDioPatchMode), 0, kCommandModes - 1));
}

// The caller must not hold m_. Without an endpoint nothing is written, and the mode that answer
// put in command_ is the one in force.
void TransferUnit::storeMode(std::uint8_t mode)
{
    std::shared_ptr<SysExEndpoint> ep;
    {
        std::lock_guard lock(m_);
        ep = endpoint_.lock();
    }
    // Without the unit's lock: a change of the external-effect state is reported on a port.
    if (ep) ep->withMemory([mode](SysExEndpoint::Memory& memory) { (void)memory.Set(Ht470ParmMemory::kSysDioPatchMode, 0, 0, mode); });
}

// Answers a command directly, without a port or connection. The mode and the acknowledging word
// take effect as for a received message, but the command observer is not called.
std::vector<std::uint8_t> TransferUnit::answerCommand(const std::vector<std::uint8_t>& message)
{
    bool acknowledge = false;
    std::optional<std::uint8_t> mode;
    auto reply = answer(message, &acknowledge, &mode);
    if (mode) storeMode(*mode);
    if (acknowledge) sendWord(kSpaceChangedWord);
    return reply;
}

// Computes the reply and leaves side effects that need m_ released to the caller, through
// acknowledge and mode. Six bytes are a query, a seventh is the value to set; an empty result
// means no reply.
std::vector<std::uint8_t> TransferUnit::answer(const std::vector<std::uint8_t>& m, bool* acknowledge, std::optional<std::uint8_t>* mode)
{
    *acknowledge = false;
    if (m.size() < 6 || m.size() > 7 || std::memcmp(m.data(), "ZuSC", 4) != 0 || m[4] > 1) return {};
    std::lock_guard lock(m_);
    if (responder_ == CommandResponder::Silent) return {};
    // Each reply begins as a copy of the request, so the client can match the two.
    std::vector<std::uint8_t> r(m.begin(), m.end());
    if (m.size() == 7) {
        // A set is echoed; a mode or rate the unit has is taken and acknowledged.
        if (responder_ == CommandResponder::WrongEcho) {
            // The complement differs from the value in every bit: 02 comes back as FD. Nothing is
            // set or acknowledged.
            r[6] = std::uint8_t(~m[6]);
            return r;
        }
        const std::uint8_t klass = m[4], command = m[5], value = m[6];
        bool changed = false;
        if (klass == 1 && command == 2) {
            command_.inSetup = value != 0;
        } else if (klass == 1 && command == 0) {
            command_.value = value;
        } else if (klass == 0 && command == 2 && value < kCommandModes) {
            command_.mode = value;
            *mode = value;  // stored in the parameter memory by the caller, without the unit's lock
            changed = true;
        } else if (klass == 0 && command == 4 && value >= 1 && value <= 4) {
            auto spaces = spaces_.lock();
            // If the register spaces exist they decide whether the rate is possible; a refused
            // rate is still echoed but not acknowledged.
            changed = !spaces || spaces->setUnitRate(rateOfIndex(value));
            if (changed) command_.rateIndex = value;
        }
        *acknowledge = changed && responder_ != CommandResponder::NeverAcknowledges;
        return r;
    }
    if (m[4] != 0) return {};
    switch (m[5]) {
    case 1: {
        // The digital-I/O modes with the rates (mask bit i: 32, 44.1, 48, 88.2, 96, 176.4, 192 kHz)
        // at which each is available, the same as master and as follower.
        static const struct {
            // 0x1E has bits 1 to 4 set, so 44.1, 48, 88.2 and 96 kHz; 0x06 is 44.1 and 48, and
            // 0x18 is 88.2 and 96.
            std::uint8_t mask;
            const char* name;
        } modes[kCommandModes] = {{0x06, "ADAT"},
                                  {0x06, "ADAT(1-6)+S/PDIF(coax)"},
                                  {0x18, "ADAT(1-4)+S/PDIF(coax)"},
                                  {0x1E, "S/PDIF(opt)+S/PDIF(coax)"},
                                  {0x1E, "External FX"}};
        r.resize(6 + kModeTableBytes, 0);
        r[6 + 2] = std::uint8_t(std::size(modes));
        for (std::size_t i = 0; i < std::size(modes); ++i) {
            // Behind the 6 request bytes and 4 header bytes each record takes 48, so record 1
            // starts at byte 58. kModeTableBytes must cover 4 + 48 * kCommandModes.
            std::uint8_t* record = &r[6 + 4 + 48 * i];
            record[0] = modes[i].mask;
            record[2] = modes[i].mask;
            // The name has 32 bytes of the record. The longest here takes 24, so the zeros from
            // resize end it.
            std::memcpy(record + 16, modes[i].name, std::strlen(modes[i].name));
        }
        break;
    }
    case 3:
        r.push_back(modeLocked());
        break;
    case 9: {
        // One item per clock source (as many as the block holds): its lock, and on the current one
        // the locked flag.
        r.resize(6 + kClockStatusBytes, 0);
        r[6 + 1] = 1;
        const auto& sources = command_.clockSources;
        // Item i needs bytes 4 + 4 * i to 7 + 4 * i of the block; sources that do not fit are left
        // out.
        for (std::uint32_t i = 0; i < sources.size() && 4 + 4 * i + 4 <= kClockStatusBytes; ++i) {
            std::uint8_t* item = &r[6 + 4 + 4 * i];
            item[0] = sources[i].locked ? 1 : 0;
            item[1] = i == command_.currentSource && sources[i].locked ? 0x02 : 0;
        }
        break;
    }
    default:
        return {};
    }
    return r;
}

// Records a message and queues it as numbered blocks for the port's client. Returns false for an
// unknown or unconnected port, an empty message or one of more than 255 blocks; true means queued,
// not delivered.
bool TransferUnit::sendToComputer(std::uint32_t portIndex, const std::vector<std::uint8_t>& message)
{
    std::uint16_t node;
    std::uint64_t address;
    TransferFaults f;
    {
        std::lock_guard lock(m_);
        if (portIndex >= ports_.size() || !ports_[portIndex]->connected || message.empty()) return false;
        auto& sent = ports_[portIndex]->sent;
        sent.push_back(message);
        if (sent.size() > kSentKept) sent.pop_front();
        node = ports_[portIndex]->replyNode;
        address = ports_[portIndex]->replyAddress;
        f = faults_;
        // This fault acts once. The copy in f still carries it for the present message.
        faults_.oversizePacket = false;
    }
    if (f.oversizePacket) {
        // Goes out ahead of the real message and claims a payload as large as the whole reply
        // space, so header and trailer push it beyond.
        std::vector<std::uint8_t> p(kReplySpaceBytes + 16, 0);
        std::memcpy(p.data(), "vACP", 4);
        p[4] = kKindData;
        p[8] = p[9] = 1;
        put16(p, 10, std::uint16_t(kReplySpaceBytes));
        queuePacket(node, address, std::move(p));
    }
    // Rounded up, so a remainder gets its own block. The count travels in one byte, hence the
    // limit below.
    const std::uint32_t count = std::uint32_t((message.size() + kMaxDataPayload - 1) / kMaxDataPayload);
    if (count > 255) return false;
    for (std::uint32_t k = 1; k <= count; ++k) {
        std::uint32_t number = k;
        if (f.stopMidMessage && count > 1 && k > 1) break;
        // The third packet repeats block 2, so a message of four blocks arrives as 1, 2, 2, 4.
        if (f.blocksOutOfOrder && count > 2 && k == 3) number = 2;
        const std::size_t from = std::size_t(number - 1) * kMaxDataPayload;
        const std::uint32_t len = std::uint32_t(std::min<std::size_t>(kMaxDataPayload, message.size() - from));
        // A length of 5 is padded to 8, which makes a packet of 24 bytes; the header still states
        // 5.
        const std::uint32_t padded = (len + 3) / 4 * 4;
        std::vector<std::uint8_t> p(padded + 16, 0);
        std::memcpy(p.data(), "vACP", 4);
        p[4] = kKindData;
        p[8] = std::uint8_t(count);
        p[9] = std::uint8_t(number);
        put16(p, 10, std::uint16_t(len));
        std::memcpy(&p[12], &message[from], len);
        // The trailer follows the padding, not the last payload byte.
        std::memcpy(&p[12 + padded], "EndP", 4);
        queuePacket(node, address, std::move(p));
    }
    return true;
}

bool TransferUnit::reportInputSelection(std::uint8_t value)
{
    std::vector<std::uint8_t> m(std::begin(kReportHead), std::end(kReportHead));
    m.insert(m.end(), {0x04, value, 0xF7});
    // Without a host extension port the search ends at the list's size, for which sendToComputer
    // returns false.
    std::uint32_t index = 0;
    {
        std::lock_guard lock(m_);
        while (index < portInfo_.size() && portInfo_[index].type != kPortHostExtension) ++index;
    }
    return sendToComputer(index, m);
}

bool TransferUnit::reportExternalEffect(std::uint8_t value)
{
    std::vector<std::uint8_t> m(std::begin(kReportHead), std::end(kReportHead));
    // The same message as for the input selection, with 05 in place of 04.
    m.insert(m.end(), {0x05, value, 0xF7});
    std::uint32_t index = 0;
    {
        std::lock_guard lock(m_);
        while (index < portInfo_.size() && portInfo_[index].type != kPortHostExtension) ++index;
    }
    return sendToComputer(index, m);
}

// Writes a raw packet to the address named in the port's last control request, connected or not.
// With via, the other unit sends it at once and outside the queue; without it, the packet waits
// its turn here.
void TransferUnit::writeFromAnotherNode(std::uint32_t portIndex, std::vector<std::uint8_t> packet, Unit* via)
{
    std::uint16_t node;
    std::uint64_t address;
    {
        std::lock_guard lock(m_);
        if (portIndex >= ports_.size()) return;
        node = ports_[portIndex]->askedNode;
        address = ports_[portIndex]->askedAddress;
    }
    if (!via) {
        queuePacket(node, address, std::move(packet));
        return;
    }
    AsyncRequest r;
    r.tcode = ieee1394::TCode::WriteBlock;
    r.destination = node;
    r.offset = address;
    r.length = std::uint32_t(packet.size());
    r.data = std::move(packet);
    via->sendRequest(std::move(r), [](const AsyncResponse&) {});
}

void TransferUnit::queuePacket(std::uint16_t node, std::uint64_t address, std::vector<std::uint8_t> packet, Nanos delay)
{
    {
        std::lock_guard lock(m_);
        out_.push_back({node, address, std::move(packet), delay});
        // A send is already in progress, and its response will reach this packet. Starting a
        // second one would break the order.
        if (sending_) return;
        sending_ = true;
    }
    pump();
}

// One packet on the bus at a time, in the order queued.
void TransferUnit::pump()
{
    Outgoing o;
    Unit* unit;
    {
        std::lock_guard lock(m_);
        // The chain ends here. Packets left while no unit is attached stay queued until the next
        // queuePacket call starts it again.
        if (out_.empty() || !unit_) {
            sending_ = false;
            return;
        }
        o = std::move(out_.front());
        out_.erase(out_.begin());
        unit = unit_;
        ++stats_.packetsOut;
    }
    std::weak_ptr<TransferUnit> weak = weak_from_this();
    // Captures the packet by value, because a delayed send runs after this call has returned.
    auto send = [weak, unit, o] {
        auto t = weak.lock();
        if (!t) return;
        AsyncRequest r;
        // IEEE 1394 has a separate transaction for writes of exactly four bytes.
        r.tcode = o.packet.size() == 4 ? ieee1394::TCode::WriteQuadlet : ieee1394::TCode::WriteBlock;
        r.destination = o.node;
        r.offset = o.address;
        r.length = std::uint32_t(o.packet.size());
        r.data = o.packet;
        // Any response, even an error, moves on to the next packet; nothing is sent again.
        unit->sendRequest(std::move(r), [weak](const AsyncResponse&) {
            if (auto t2 = weak.lock()) t2->pump();
        });
    };
    // sending_ stays set during the delay, so a late packet also holds back those queued behind
    // it.
    if (o.delay > 0) unit->scheduler().schedule(unit->scheduler().now() + o.delay, send);
    else send();
}

std::shared_ptr<TransferUnit> transferUnit(const Unit& unit)
{
    return unit.protocol<TransferUnit>();
}

}  // namespace sim::units
