/*
 * Simulates a unit's register spaces as one flat big-endian byte image, which the host reads and
 * writes and which the unit also uses as its own state. build() lays out and fills the image;
 * later a host write goes through write(), which puts back what the unit owns, recomputes the
 * derived registers and reports stream changes to the transmit and receive sinks. Event words and
 * the reset handshake run on timers of the attached scheduler. RegisterSpaceProtocol ties this to
 * a Unit, turning sink calls into started or stopped streams and a reset into a power cycle.
 * Methods ending in Locked expect m_ to be held.
 */
#include "simunits/register_spaces.h"

#include <algorithm>
#include <cstring>

#include "sim1394/bytes.h"

namespace sim::units {

using ieee1394::loadBe32;
using ieee1394::storeBe32;

namespace {

constexpr std::uint32_t kLayouts = 2;
// Block sizes in bytes. build() multiplies them by the counts to place the parts of the core
// space, and checkCommittedBank() uses them to tell whether a target is the start of a block.
constexpr std::uint32_t kIspSize = 48;
constexpr std::uint32_t kNcpSize = 28;
constexpr std::uint32_t kNameSize = 36;
constexpr std::uint32_t kSourceSize = 24;
constexpr std::uint32_t kOutputSize = 12;
constexpr std::uint32_t kCommSize = 24;
// Plug registers.
constexpr std::uint32_t kPlugControl = 0x00, kPlugChannel = 0x04, kPlugBandwidth = 0x08, kPlugMode = 0x0C, kPlugSyncOutput = 0x10,
                        kPlugSyt = 0x14, kPlugSpeed = 0x18, kPlugAttribute = 0x1C, kPlugDelay = 0x20, kPlugRunning = 0x28,
                        kPlugState = 0x2C;
// Channel registers.
constexpr std::uint32_t kChName = 0x00, kChControl = 0x04, kChPlug = 0x08, kChOffset = 0x0C, kChMapping = 0x10, kChClass = 0x14;
// Entry n is the rate that bit n of a rate register stands for: 0x04 is 48 kHz, 0x10 is 96 kHz.
// rateOfIndex in models.cpp counts in the same order.
constexpr std::uint32_t kRateBits[7] = {32000, 44100, 48000, 88200, 96000, 176400, 192000};
constexpr std::uint8_t kLayoutRates[kLayouts] = {0x06, 0x18};    // 44.1/48 kHz and 88.2/96 kHz
constexpr std::uint8_t kLayoutRateBit[kLayouts] = {0x04, 0x10};  // starts at 48 and 96 kHz

// Grows a big-endian byte string for the plug layout table. set32 overwrites a quadlet that was
// already pushed, so a length can be filled in once the data after it is known.
struct Bytes {
    std::vector<std::uint8_t> v;
    std::uint32_t size() const { return std::uint32_t(v.size()); }
    void u8(std::uint8_t x) { v.push_back(x); }
    void be16(std::uint16_t x)
    {
        v.push_back(std::uint8_t(x >> 8));
        v.push_back(std::uint8_t(x));
    }
    void be32(std::uint32_t x)
    {
        for (int s = 24; s >= 0; s -= 8) v.push_back(std::uint8_t(x >> s));
    }
    void set32(std::uint32_t at, std::uint32_t x) { storeBe32(v.data() + at, x); }
    void pad(std::uint32_t n) { v.resize(v.size() + n, 0); }
};

// Writes a whole name record: four zero bytes, the length in byte 4, then at most 31 bytes of
// text, which fills the 36 bytes exactly. Longer text is cut. Clearing the record first keeps the
// tail of a longer old name from remaining behind a shorter one.
void putName(std::uint8_t* p, const std::string& text)
{
    std::memset(p, 0, kNameSize);
    const std::size_t n = std::min<std::size_t>(text.size(), 31);
    p[4] = std::uint8_t(n);
    std::memcpy(p + 5, text.data(), n);
}

// A run of count consecutive plugs from index first. Direction 0 is transmit and 1 is receive,
// both seen from the unit.
struct PlugGroup {
    std::uint16_t count, first;
    std::uint8_t direction;
};
// The same for channels. classMask has the bit of the channel class set: 0x0002 for class 1 (PCM),
// 0x0020 for class 5 (MIDI), the numbers build() writes to the class register.
struct ChannelGroup {
    std::uint16_t count, first;
    std::uint8_t direction;
    std::uint16_t classMask;
};

}  // namespace

std::shared_ptr<RegisterSpaces> RegisterSpaces::create(Model model, const RegisterSpaceOptions& options,
                                                       std::shared_ptr<UnitNickname> nickname)
{
    return std::shared_ptr<RegisterSpaces>(new RegisterSpaces(model, options, std::move(nickname)));
}

RegisterSpaces::RegisterSpaces(Model model, const RegisterSpaceOptions& options, std::shared_ptr<UnitNickname> nickname)
    : model_(model), options_(options), nickname_(nickname ? std::move(nickname) : std::make_shared<UnitNickname>(modelInfo(model).name))
{
    // Both counts must be at least one: build() gives each layout a first transmit plug and
    // selects the first source of each group. build() may run its Locked helpers without m_
    // because no other thread can know the object yet.
    if (options_.syncSources == 0) options_.syncSources = 1;
    if (options_.transmitPlugs == 0) options_.transmitPlugs = 1;
    build();
}

RegisterSpaces::~RegisterSpaces()
{
    // Cancels timers that are still pending, so the scheduler keeps no callbacks for an object
    // that is gone.
    detach();
}

// Works out the counts and offsets of all parts first and writes the bytes afterwards. The offsets
// of the plug, channel and sync parts stay in members, and the unit's own code uses those, not the
// copies in the image; an image spoilt through options_.odd therefore misleads its reader but not
// the unit.
void RegisterSpaces::build()
{
    const ModelInfo& info = modelInfo(model_);
    const std::uint32_t P = options_.transmitPlugs;
    const std::uint32_t S = options_.syncSources;
    const std::uint32_t M = info.midiPorts;
    const std::uint32_t MT = transmitMidiPorts();
    // Each layout's PCM channels, at the lower rate of its range; its channels follow the layout
    // before it in the channel space.
    std::uint32_t transmitChannels[kLayouts], firstChannel[kLayouts + 1] = {0};
    // firstChannel is a running sum. With 18 PCM channels and 1 MIDI port each way at the lower
    // rate, layout 0 takes channels 0 to 37 and layout 1 starts at 38.
    for (std::uint32_t k = 0; k < kLayouts; ++k) {
        const std::uint32_t rate = k == 0 ? 44100 : 88200;
        transmitChannels[k] = info.transmitChannelsAt(rate);
        firstChannel[k + 1] = firstChannel[k] + transmitChannels[k] + MT + info.receiveChannelsAt(rate) + M;
    }

    // Groups of each layout.
    std::vector<PlugGroup> plugGroups[kLayouts];
    std::vector<ChannelGroup> channelGroups[kLayouts];
    for (std::uint32_t k = 0; k < kLayouts; ++k) {
        const std::uint32_t T = transmitChannels[k], R = info.receiveChannelsAt(k == 0 ? 44100 : 88200);
        // Layout 1's plugs start at index 6, or at 12 in the overlapping image. With one transmit
        // plug, layout 0 transmits on plug 0 and receives on 1 and 2, and layout 1 uses 6, 7 and
        // 8; plugs 3 to 5 belong to neither.
        const std::uint16_t base = std::uint16_t((options_.overlappingPlugGroups ? 12 : 6) * k);
        if (options_.overlappingPlugGroups && k == 0) plugGroups[k] = {{10, 0, 0}, {2, 5, 1}};
        else plugGroups[k] = {{std::uint16_t(P), base, 0}, {2, std::uint16_t(base + P), 1}};
        const std::uint16_t c = std::uint16_t(firstChannel[k]);
        // The order is relied on below: receiveChannels_ takes groups 2 and 3 by position, so the
        // receive PCM and receive MIDI groups must stay third and fourth.
        channelGroups[k] = {{std::uint16_t(T), c, 0, 0x0002},
                            {std::uint16_t(MT), std::uint16_t(c + T), 0, 0x0020},
                            {std::uint16_t(R), std::uint16_t(c + T + MT), 1, 0x0002},
                            {std::uint16_t(M), std::uint16_t(c + T + MT + R), 1, 0x0020}};
    }
    receiveChannels_.clear();
    for (auto& groups : channelGroups) receiveChannels_.push_back({groups[2].first, groups[2].count, groups[3].first, groups[3].count});
    transmitPlug_.clear();
    for (auto& groups : plugGroups) transmitPlug_.push_back(groups.empty() ? ~0u : groups[0].first);
    receivePlugs_.clear();
    for (auto& groups : plugGroups)
        receivePlugs_.emplace_back(groups.size() > 1 ? groups[1].first : 0u, groups.size() > 1 ? groups[1].count : 0u);
    ispCount_ = 0;
    for (auto& groups : plugGroups)
        for (auto& g : groups) ispCount_ = std::max<std::uint32_t>(ispCount_, g.first + g.count);
    // The first layout that claims a plug keeps it. A plug in a gap keeps ~0, which matches
    // neither layout number, so it does not run while layout 0 or 1 is current.
    plugLayout_.assign(ispCount_, ~0u);
    for (std::uint32_t k = 0; k < kLayouts; ++k)
        for (auto& g : plugGroups[k])
            for (std::uint32_t i = g.first; i < std::uint32_t(g.first + g.count); ++i)
                if (plugLayout_[i] == ~0u) plugLayout_[i] = k;
    const std::uint32_t ncpCount = firstChannel[kLayouts];

    // Sync space: the sources of both layouts, then the group sources, then the output modules.
    sourceOffsets_.clear();
    groupOffsets_.clear();
    outputOffsets_.clear();
    // Offsets are relative to the sync space. With S = 2 the sources lie at 0, 24, 48 and 72, the
    // groups (8 + 4 S bytes each) at 96 and 112 and the output modules at 128 and 140, which makes
    // 152 bytes.
    for (std::uint32_t j = 0; j < kLayouts * S; ++j) sourceOffsets_.push_back(j * kSourceSize);
    std::uint32_t at = kLayouts * S * kSourceSize;
    for (std::uint32_t k = 0; k < kLayouts; ++k, at += 8 + 4 * S) groupOffsets_.push_back(at);
    for (std::uint32_t k = 0; k < kLayouts; ++k, at += kOutputSize) outputOffsets_.push_back(at);
    const std::uint32_t syncSize = at;

    // The plug layout table.
    Bytes table;
    table.be32(kLayouts);
    // Positions of the first layout's fields, relative to the table, so that the odd images at the
    // end of build() can each spoil one of them.
    std::uint32_t sectionOffsetAt = 0, plugGroupAt = 0, channelCountAt = 0, sourceCountAt = 0;
    for (std::uint32_t k = 0; k < kLayouts; ++k) {
        table.be32(k + 1);  // layout id
        const std::uint32_t s2At = table.size();
        table.be32(0);
        table.be32(std::uint32_t(plugGroups[k].size()));
        if (k == 0) sectionOffsetAt = s2At, plugGroupAt = table.size();
        for (auto& g : plugGroups[k]) {
            table.u8(0), table.u8(0), table.u8(0), table.u8(5);  // 5 quadlets: header and two entries
            table.be16(g.count);
            table.be16(g.first);
            table.u8(std::uint8_t((g.direction == 0 ? 0x80 : 0) | 0x03));  // modes 0 and 1
            table.u8(kLayoutRates[k]);
            table.be16(0);
            table.be32(2);
            table.be16(std::uint16_t(0x100 + g.first)), table.be16(std::uint16_t(0x200 + g.count));
        }
        // The offset counts from the quadlet after this field to section 2: 4 bytes of group count
        // and two groups of 20 bytes give 44.
        table.set32(s2At, table.size() - (s2At + 4));
        // Section 2: channel groups.
        table.be32(4 + 8 * std::uint32_t(channelGroups[k].size()));
        if (k == 0) channelCountAt = table.size();
        table.be32(std::uint32_t(channelGroups[k].size()));
        for (auto& g : channelGroups[k]) {
            table.be16(g.count);
            table.be16(g.first);
            table.u8(g.direction == 0 ? 0x80 : 0);
            table.u8(kLayoutRates[k]);
            table.be16(g.classMask);
        }
        // Sections 3 to 5: the sync lists.
        const std::vector<std::uint32_t> lists[3] = {
            std::vector<std::uint32_t>(sourceOffsets_.begin() + k * S, sourceOffsets_.begin() + (k + 1) * S),
            {groupOffsets_[k]},
            {outputOffsets_[k]}};
        for (int l = 0; l < 3; ++l) {
            // A section's length covers its count field and entries but not the length field
            // itself: two sources give 4 + 2 x 4 = 12.
            table.be32(4 + 4 * std::uint32_t(lists[l].size()));
            if (k == 0 && l == 0) sourceCountAt = table.size();
            table.be32(std::uint32_t(lists[l].size()));
            for (std::uint32_t x : lists[l]) table.be32(x);
        }
    }

    // Place the parts of the core space.
    ispOffset_ = 0x10 + table.size();
    // Each part starts where the one before it ends, relative to the core space. All parts are
    // whole quadlets long, which write() relies on when it turns an aligned address into a plug
    // register.
    ncpOffset_ = ispOffset_ + ispCount_ * kIspSize;
    syncOffset_ = ncpOffset_ + ncpCount * kNcpSize;
    commOffset_ = syncOffset_ + syncSize;
    const std::uint32_t namesOffset = commOffset_ + kCommSize;
    // This must equal the number of records the channel and source loops below write, since the
    // name cursor they share has no other limit.
    const std::uint32_t nameCount = ncpCount + kLayouts * S;
    coreSize_ = namesOffset + nameCount * kNameSize;

    // The core space is the last one in the address range, so the image ends where it ends.
    bytes_.assign(kCoreSpaceOffset + coreSize_, 0);
    const std::uint32_t core = kCoreSpaceOffset;
    put32(core + 0x00, ispOffset_);
    put32(core + 0x04, ncpOffset_);
    put32(core + 0x08, syncOffset_);
    put32(core + 0x0C, commOffset_);
    std::memcpy(bytes_.data() + core + 0x10, table.v.data(), table.size());

    // Plugs: channel invalid, no bandwidth, mode 0, clocked by their layout's output module, S400.
    for (std::uint32_t i = 0; i < ispCount_; ++i) {
        const std::uint32_t b = core + ispOffset_ + i * kIspSize;
        // A plug that belongs to no layout still needs a valid output module index, so it gets
        // that of layout 0.
        const std::uint32_t layout = plugLayout_[i] == ~0u ? 0 : plugLayout_[i];
        put32(b + kPlugControl, (0x10 + i) << 16);
        // Bit 15, the channel-valid flag, and bit 0 of the control register start clear.
        // updateRunningLocked wants both set, so no plug runs until the host has written them.
        put32(b + kPlugChannel, (0x20 + i) << 16);
        put32(b + kPlugSyncOutput, layout);
        put32(b + kPlugSpeed, 2);
        put32(b + kPlugAttribute, 1);
        put32(b + kPlugDelay, 0x0100);
    }

    // Channels and their names.
    std::uint32_t name = core + namesOffset;
    for (std::uint32_t k = 0; k < kLayouts; ++k) {
        const std::uint32_t txPlug = plugGroups[k][0].first;
        for (std::uint32_t g = 0; g < channelGroups[k].size(); ++g) {
            const ChannelGroup& cg = channelGroups[k][g];
            for (std::uint32_t j = 0; j < cg.count; ++j) {
                const std::uint32_t b = core + ncpOffset_ + (cg.first + j) * kNcpSize;
                const bool midi = cg.classMask == 0x0020;
                const bool transmit = cg.direction == 0;
                put32(b + kChName, name - core);
                std::string text = midi ? (transmit ? "MIDI Out" : "MIDI In") : channelName(model_, transmit, j, cg.count);
                if (midi && cg.count > 1) text += " " + std::to_string(j + 1);  // the ports of a large unit apart
                putName(bytes_.data() + name, text);
                name += kNameSize;
                // Transmit channels start enabled on the first transmit plug: PCM channel j in
                // slot j, MIDI in the slot after the last PCM one, so slot 18 after 18 PCM
                // channels. MIDI on the second plug starts again at slot 0. Receive channels stay
                // unbound until the host enables them.
                if (transmit) {
                    const std::uint32_t plug = midi && options_.midiOnSecondPlug ? txPlug + 1 : txPlug;
                    put32(b + kChControl, 1);
                    put32(b + kChPlug, plug);
                    put32(b + kChOffset, midi ? (options_.midiOnSecondPlug ? 0 : transmitChannels[k]) : j);
                }
                put32(b + kChClass, midi ? 5 : 1);
            }
        }
    }

    // Sync sources: the model's clock sources (a selectable one runs on its own, the
    // bus-synchronisation source follows a receive plug), then more sources that follow the
    // receive plugs.
    const std::vector<ClockSource> clocks = modelClockSources(model_);
    for (std::uint32_t k = 0; k < kLayouts; ++k)
        for (std::uint32_t j = 0, following = 0; j < S; ++j) {
            const std::uint32_t b = core + syncOffset_ + sourceOffsets_[k * S + j];
            const bool own = j == 0 || (j < clocks.size() && clocks[j].selectable);
            put32(b + 0x00, name - core);
            putName(bytes_.data() + name, j < clocks.size() ? clocks[j].name : "Stream " + std::to_string(j));
            name += kNameSize;
            put32(b + 0x04, kLayoutRateBit[k]);
            // Following sources alternate between the layout's two receive plugs. The counter
            // moves only for them, so sources of their own do not disturb the alternation: with
            // Internal, ADAT, 1394 Bus and Stream 3, the bus source takes the first plug and
            // Stream 3 the second.
            put32(b + 0x08, own ? 0 : plugGroups[k][1].first + following++ % 2);
            put32(b + 0x0C, own ? 0 : 1);
            put32(b + 0x10, 0x40);
            put32(b + 0x14, kLayoutRates[k]);
        }
    for (std::uint32_t k = 0; k < kLayouts; ++k) {
        const std::uint32_t g = core + syncOffset_ + groupOffsets_[k];
        // A group's first quadlet is the index of its selected source, counted across both
        // layouts: with S = 3 layout 1 starts on source 3. The low byte of the output module picks
        // the group. moduleRateLocked and moduleStatusLocked follow this chain.
        put32(g + 0, k * S);
        put32(g + 4, S);
        for (std::uint32_t j = 0; j < S; ++j) put32(g + 8 + 4 * j, k * S + j);
        put32(core + syncOffset_ + outputOffsets_[k], 0x80000000u | k);
    }
    const std::uint32_t comm = core + commOffset_;
    put32(comm + 0x00, 0x00000003);
    put32(comm + 0x04, 0x00000001);
    put32(comm + 0x08, 0x00001234);
    put32(comm + 0x0C, 0x00005678);
    put32(comm + 0x10, 0x00000040);
    put32(comm + 0x14, 0x00000010);

    // Configuration space: empty, no bank in use.
    put32(kConfigurationSpaceOffset, 0xFFFFFFFF);
    // Node controller space around the window's registers (owner and data handler unowned).
    const std::uint32_t nc = kNodeControllerOffset;
    put32(nc + kNcOwnerRegister, 0xFFFF0000);
    put32(nc + kNcDataHandlerRegister, 0xFFFF0000);
    put32(nc + 0x14, kNicknameRecord);
    put32(nc + 0x1C, kFixedNameRecord);
    writeNicknameLocked();
    putName(bytes_.data() + nc + kFixedNameRecord, std::string("JEMORA ") + info.name);
    // Node application space.
    put32(kNodeApplicationOffset + kRequestOffsetRegister, kRequestRegister);
    put32(kNodeApplicationOffset + kApplicationStatusRegister, 1);
    put32(kNodeApplicationOffset + kRequestRegister, requestRegisterLocked());

    // Each odd image spoils one field of the finished image, for instance a plug group length of 2
    // quadlets in place of 5. This has to come after the fills above, which would overwrite it.
    switch (options_.odd) {
    case OddImage::None:
        break;
    case OddImage::BankCount:
        put32(kConfigurationSpaceOffset + 0x44, 0x1000);
        break;
    case OddImage::SubSpaceOffset:
        put32(core + 0x00, coreSize_ + 0x100);
        break;
    case OddImage::LayoutCount:
        put32(core + 0x10, 0x7FFFFFFF);
        break;
    case OddImage::SectionOffset:
        put32(core + 0x10 + sectionOffsetAt, 0x00FFFFFF);
        break;
    case OddImage::PlugGroupLength:
        bytes_[core + 0x10 + plugGroupAt + 3] = 2;
        break;
    case OddImage::ChannelGroupCount:
        put32(core + 0x10 + channelCountAt, 0x10000000);
        break;
    case OddImage::SyncListCount:
        put32(core + 0x10 + sourceCountAt, 0x01000000);
        break;
    case OddImage::ChannelNameOffset:
        put32(core + ncpOffset_ + kChName, coreSize_);
        break;
    case OddImage::NicknameOffset:
        put32(nc + 0x14, 0x7FFF0000);
        break;
    }
    updateRunningLocked();
}

// The rate of the current layout's output module; 0 when the layout register holds a number that
// has no module.
std::uint32_t RegisterSpaces::unitRate() const
{
    std::lock_guard lock(m_);
    return moduleRateLocked(get32(kNodeControllerOffset + kCurrentLayoutRegister));
}

// Finds the layout whose rate mask has the rate's bit, makes it current and sets that bit in the
// source its group has selected. 96000 is bit 4, which is in 0x18, so layout 1 becomes current and
// the source gets 0x10. 32000, 176400 and 192000 are known rates but in neither mask, so they
// return false with nothing changed. No event word is raised here.
bool RegisterSpaces::setUnitRate(std::uint32_t rate)
{
    std::uint32_t bit = 0;
    while (bit < 7 && kRateBits[bit] != rate) ++bit;
    if (bit == 7) return false;
    std::lock_guard lock(m_);
    std::uint32_t k = 0;
    while (k < kLayouts && !(kLayoutRates[k] & (1u << bit))) ++k;
    if (k == kLayouts || k >= groupOffsets_.size()) return false;
    const std::uint32_t sync = kCoreSpaceOffset + syncOffset_;
    const std::uint32_t source = get32(sync + groupOffsets_[k]) & 0xFF;
    if (source >= sourceOffsets_.size()) return false;
    put32(kNodeControllerOffset + kCurrentLayoutRegister, k);
    put32(sync + sourceOffsets_[source] + 0x04, 1u << bit);
    updateRunningLocked();
    return true;
}

// Both layouts have a source record and a name record of their own, so the name is written twice.
// An ordinal outside the sources of a layout is ignored.
void RegisterSpaces::setSourceName(std::uint32_t ordinal, const std::string& name)
{
    std::lock_guard lock(m_);
    const std::uint32_t S = options_.syncSources;
    if (ordinal >= S) return;
    for (std::uint32_t k = 0; k < kLayouts; ++k) {
        const std::uint32_t at = kCoreSpaceOffset + get32(kCoreSpaceOffset + syncOffset_ + sourceOffsets_[k * S + ordinal]);
        if (at + kNameSize <= bytes_.size()) putName(bytes_.data() + at, name);
    }
}

// Selects the same source in both layouts, so the choice holds when the rate moves to the other
// range. The register takes the index across layouts: with S = 3, ordinal 2 becomes 2 and 5.
void RegisterSpaces::selectSource(std::uint32_t ordinal)
{
    std::lock_guard lock(m_);
    const std::uint32_t S = options_.syncSources;
    if (ordinal >= S) return;
    for (std::uint32_t k = 0; k < kLayouts; ++k) put32(kCoreSpaceOffset + syncOffset_ + groupOffsets_[k], k * S + ordinal);
    updateRunningLocked();
}

// Pairs of offset and size, one for each space. It takes no lock because read() calls it with m_
// held.
std::array<std::uint32_t, 8> RegisterSpaces::directory() const
{
    return {kConfigurationSpaceOffset, kConfigurationSpaceSize, kCoreSpaceOffset,       coreSize_,
            kNodeControllerOffset,     kNodeControllerSize,     kNodeApplicationOffset, kNodeApplicationSize};
}

// get32 and put32 do not check the offset. Callers use offsets fixed by build() or test them
// first, above all when an index or offset comes from a register the host can write.
std::uint32_t RegisterSpaces::get32(std::uint32_t offset) const
{
    return loadBe32(bytes_.data() + offset);
}
void RegisterSpaces::put32(std::uint32_t offset, std::uint32_t value)
{
    storeBe32(bytes_.data() + offset, value);
}

bool RegisterSpaces::inNodeController(std::uint32_t offset) const
{
    return offset >= kNodeControllerOffset && offset < kNodeControllerOffset + kNodeControllerSize;
}
bool RegisterSpaces::inCore(std::uint32_t offset) const
{
    return offset >= kCoreSpaceOffset && offset < end();
}

// The whole access must lie within one space; one that runs from a space into the next is refused.
// The end is computed in 64 bits, so an offset of 0xFFFFFFFC with length 8 does not wrap round to
// a small number.
bool RegisterSpaces::serves(std::uint32_t offset, std::uint32_t length) const
{
    const std::uint64_t last = std::uint64_t(offset) + length;
    const struct {
        std::uint32_t begin, size;
    } spaces[] = {{0, 32},
                  {kConfigurationSpaceOffset, kConfigurationSpaceSize},
                  {kNodeControllerOffset, kNodeControllerSize},
                  {kNodeApplicationOffset, kNodeApplicationSize},
                  {kCoreSpaceOffset, coreSize_}};
    for (const auto& s : spaces)
        if (offset >= s.begin && last <= std::uint64_t(s.begin) + s.size) return true;
    return false;
}

// The transfer protocol shares the nickname object and can change it without telling the spaces,
// so read() calls this to bring the record up to date before serving bytes.
void RegisterSpaces::writeNicknameLocked()
{
    putName(bytes_.data() + kNodeControllerOffset + kNicknameRecord, nickname_->get());
}

// The length byte comes from the host, so it is capped at 31 to keep the text inside the record.
void RegisterSpaces::readNicknameLocked()
{
    const std::uint8_t* p = bytes_.data() + kNodeControllerOffset + kNicknameRecord;
    const std::size_t n = std::min<std::size_t>(p[4], 31);
    nickname_->set(std::string(reinterpret_cast<const char*>(p + 5), n));
}

// What the host sees in the request register: 2 while a reset request is being prepared, 1 when
// idle or armed. The two constant faults hide the real state.
std::uint32_t RegisterSpaces::requestRegisterLocked() const
{
    switch (options_.resetFault) {
    case ResetFault::AlwaysBusy:
        return 2;
    case ResetFault::AlwaysZero:
        return 0;
    default:
        return request_ == RequestState::Busy ? 2 : 1;
    }
}

// Derives the running flags from the registers, then all that depends on them. A plug runs when it
// is enabled, has a valid channel, belongs to the current layout and is not the one held back by
// the options. Call it after any change to a plug, a channel, a sync block or the layout register.
void RegisterSpaces::updateRunningLocked()
{
    const std::uint32_t current = get32(kNodeControllerOffset + kCurrentLayoutRegister);
    for (std::uint32_t i = 0; i < ispCount_; ++i) {
        const std::uint32_t b = kCoreSpaceOffset + ispOffset_ + i * kIspSize;
        const bool enabled = get32(b + kPlugControl) & 1;
        const bool channel = get32(b + kPlugChannel) & 0x8000;
        // Plugs 0 and 1 of each block of six, such as 0, 1, 6 and 7, must also have bandwidth
        // entered; the others run without it.
        const bool holdsBandwidth = i % 6 == 0 || i % 6 == 1;
        const bool bandwidth = (get32(b + kPlugBandwidth) & 0x1FFF) != 0;
        const bool run =
            enabled && channel && (!holdsBandwidth || bandwidth) && plugLayout_[i] == current && int(i) != options_.neverRunningPlug;
        put32(b + kPlugRunning, run ? 1 : 0);
    }
    // The flags above must be written first: the module status, the transmit stream and the
    // receive stream all read them.
    updatePeriodsLocked();
    updateTransmitLocked();
    updateReceiveLocked();
}

// Follows output module, group and source to the source's rate register. The host can write the
// indices, so each is checked, and 0 stands for a broken chain. If several rate bits are set the
// highest wins: 0x06 gives 48000.
std::uint32_t RegisterSpaces::moduleRateLocked(std::uint32_t k) const
{
    const std::uint32_t sync = kCoreSpaceOffset + syncOffset_;
    if (k >= outputOffsets_.size()) return 0;
    const std::uint32_t group = get32(sync + outputOffsets_[k]) & 0xFF;
    if (group >= groupOffsets_.size()) return 0;
    const std::uint32_t source = get32(sync + groupOffsets_[group]) & 0xFF;
    if (source >= sourceOffsets_.size()) return 0;
    std::uint32_t rate = 0;
    for (int bit = 0; bit < 7; ++bit)
        if ((get32(sync + sourceOffsets_[source] + 0x04) >> bit) & 1) rate = kRateBits[bit];
    return rate;
}

// Only the current layout's first transmit plug decides the unit's stream; further transmit plugs
// may run without sending anything.
void RegisterSpaces::updateTransmitLocked()
{
    const std::uint32_t current = get32(kNodeControllerOffset + kCurrentLayoutRegister);
    Stream next;
    if (current < transmitPlug_.size() && transmitPlug_[current] < ispCount_) {
        const std::uint32_t b = kCoreSpaceOffset + ispOffset_ + transmitPlug_[current] * kIspSize;
        if (get32(b + kPlugRunning) & 1) {
            next.running = true;
            next.channel = get32(b + kPlugChannel) & 0x3F;
            next.rate = moduleRateLocked(current);
        }
    }
    // An unchanged stream is not reported, so writes to other registers do not restart it. stream_
    // is stored even without a scheduler or sink, so a sink set later hears of the next change
    // only.
    if (next == stream_) return;
    stream_ = next;
    if (!scheduler_ || !transmitSink_) return;
    // The sink starts and stops streams, so a copy is handed to the scheduler and not called here
    // with m_ held.
    auto sink = transmitSink_;
    scheduler_->schedule(scheduler_->now(), [sink, next] { sink(next.running, next.channel, next.rate); });
}

void RegisterSpaces::setTransmitSink(std::function<void(bool, std::uint32_t, std::uint32_t)> sink)
{
    std::lock_guard lock(m_);
    transmitSink_ = std::move(sink);
}

void RegisterSpaces::updateReceiveLocked()
{
    const std::uint32_t current = get32(kNodeControllerOffset + kCurrentLayoutRegister);
    Stream next;
    if (current < receivePlugs_.size()) {
        const auto [first, count] = receivePlugs_[current];
        // The lowest running receive plug wins and the loop stops there; a second running plug is
        // not taken in.
        for (std::uint32_t i = first; i < first + count && i < ispCount_; ++i) {
            const std::uint32_t b = kCoreSpaceOffset + ispOffset_ + i * kIspSize;
            if (!(get32(b + kPlugRunning) & 1)) continue;
            next.running = true;
            next.channel = get32(b + kPlugChannel) & 0x3F;
            next.rate = moduleRateLocked(current);
            next.place = receivePlaceLocked(current, i);
            break;
        }
    }
    if (next == received_) return;
    received_ = next;
    if (!scheduler_ || !receiveSink_) return;
    auto sink = receiveSink_;
    scheduler_->schedule(scheduler_->now(), [sink, next] { sink(next.running, next.channel, next.rate, next.place); });
}

// Lists where each receive channel of the layout sits in the plug's stream. If no channel is bound
// to the plug the result is a default place with shared unset, not a list of -1 entries.
StreamPlace RegisterSpaces::receivePlaceLocked(std::uint32_t layout, std::uint32_t plug) const
{
    StreamPlace place;
    if (layout >= receiveChannels_.size()) return place;
    const ReceiveChannels& rc = receiveChannels_[layout];
    // A channel bound to the plug: its slot (and for MIDI its sub-port), else -1.
    bool any = false;
    // Bound means that bit 0 of the control register is set and the low 15 bits of the plug
    // register name this plug. Channel 3 with offset 5 gives pcmSlots[3] = 5. The list keeps a -1
    // for an unbound channel so that positions still match channel numbers.
    const auto bound = [&](std::uint32_t ncp, std::uint8_t* subPort) -> std::int32_t {
        const std::uint32_t b = kCoreSpaceOffset + ncpOffset_ + ncp * kNcpSize;
        if (!(get32(b + kChControl) & 1) || (get32(b + kChPlug) & 0x7FFF) != plug) return -1;
        any = true;
        if (subPort) *subPort = std::uint8_t(get32(b + kChMapping) & 7);
        return std::int32_t(get32(b + kChOffset) & 0xFF);
    };
    for (std::uint32_t j = 0; j < rc.pcmCount; ++j) place.pcmSlots.push_back(bound(rc.pcmFirst + j, nullptr));
    for (std::uint32_t j = 0; j < rc.midiCount; ++j) {
        StreamPlace::MidiPort port;
        port.slot = bound(rc.midiFirst + j, &port.subPort);
        place.midiPorts.push_back(port);
    }
    if (!any) return {};
    place.shared = true;
    return place;
}

void RegisterSpaces::setReceiveSink(std::function<void(bool, std::uint32_t, std::uint32_t, const StreamPlace&)> sink)
{
    std::lock_guard lock(m_);
    receiveSink_ = std::move(sink);
}

void RegisterSpaces::setArrivalProbe(std::function<bool(std::uint32_t)> probe)
{
    std::lock_guard lock(m_);
    arrival_ = std::move(probe);
}

// Returns 1 for locked and 0 for not locked. k must be a valid module index; the indices read from
// registers are checked because the host can write them.
std::uint32_t RegisterSpaces::moduleStatusLocked(std::uint32_t k) const
{
    const std::uint32_t sync = kCoreSpaceOffset + syncOffset_;
    const std::uint32_t group = get32(sync + outputOffsets_[k]) & 0xFF;
    if (group >= groupOffsets_.size()) return 0;
    const std::uint32_t source = get32(sync + groupOffsets_[group]) & 0xFF;
    if (source >= sourceOffsets_.size()) return 0;
    const std::uint32_t s = sync + sourceOffsets_[source];
    if (!(get32(s + 0x0C) & 1)) return 1;  // a source of its own
    // It follows a receive plug: locked while that plug runs and its stream arrives.
    const std::uint32_t plug = get32(s + 0x08) & 0x7FFF;
    if (plug >= ispCount_) return 0;
    const std::uint32_t b = kCoreSpaceOffset + ispOffset_ + plug * kIspSize;
    if (!(get32(b + kPlugRunning) & 1)) return 0;
    // Without a probe a running plug counts as locked. The probe is called with m_ held, so it
    // must not call back into this object.
    return !arrival_ || arrival_(get32(b + kPlugChannel) & 0x3F) ? 1 : 0;
}

void RegisterSpaces::updateModuleStatusLocked()
{
    const std::uint32_t sync = kCoreSpaceOffset + syncOffset_;
    for (std::uint32_t k = 0; k < outputOffsets_.size(); ++k) put32(sync + outputOffsets_[k] + 0x04, moduleStatusLocked(k));
}

// Refreshes status and period of both output modules. The period is 24576000 x 256 / rate: 131072
// at 48 kHz, 142663 at 44.1 kHz. The product, 6291456000, does not fit in 32 bits, hence the
// 64-bit step. Without a valid rate the period stays 0, which also avoids a division by zero.
void RegisterSpaces::updatePeriodsLocked()
{
    const std::uint32_t sync = kCoreSpaceOffset + syncOffset_;
    for (std::uint32_t k = 0; k < outputOffsets_.size(); ++k) {
        const std::uint32_t m = sync + outputOffsets_[k];
        const std::uint32_t group = get32(m) & 0xFF;
        std::uint32_t period = 0;
        if (group < groupOffsets_.size()) {
            const std::uint32_t source = get32(sync + groupOffsets_[group]) & 0xFF;
            if (source < sourceOffsets_.size()) {
                const std::uint32_t rate = moduleRateLocked(k);
                if (rate) period = std::uint32_t((std::uint64_t(24576000) << 8) / rate) & 0xFFFFFF;
            }
        }
        put32(m + 0x04, moduleStatusLocked(k));
        put32(m + 0x08, period);
    }
}

RCode RegisterSpaces::read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length)
{
    if (!serves(offset, length)) return RCode::AddressError;
    std::lock_guard lock(m_);
    writeNicknameLocked();
    // The modules' status follows the streams that arrive, not only the registers.
    if (inCore(offset)) updateModuleStatusLocked();
    // The first 32 bytes hold the directory and are filled in when they are read; build() leaves
    // them zero.
    if (offset < 32) {
        const auto dir = directory();
        for (std::uint32_t q = 0; q < 8; ++q) put32(q * 4, dir[q]);
    }
    std::memcpy(out, bytes_.data() + offset, length);
    return RCode::Complete;
}

// Restarts the timer on each change, so a burst of writes ends in a single event word, kEventDelay
// after the last one.
void RegisterSpaces::changedLocked()
{
    if (!options_.eventWords || !scheduler_) return;
    if (eventTimer_) scheduler_->cancel(eventTimer_);
    std::weak_ptr<RegisterSpaces> weak = weak_from_this();
    eventTimer_ = scheduler_->schedule(scheduler_->now() + kEventDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::function<void(std::uint32_t)> send;
        {
            std::lock_guard lock(self->m_);
            self->eventTimer_ = 0;
            // Event words may have been switched off while the timer ran, so the option is tested
            // again.
            if (!self->options_.eventWords) return;
            ++self->events_;
            send = self->sendEvent_;
        }
        // Called after the lock is released, so the receiver of the word may access the registers
        // again.
        if (send) send(kSpaceChangedWord);
    });
}

// First step of the reset handshake: idle becomes busy, and armed once the busy time has passed. A
// request while busy or armed is ignored and does not restart the timer. The StuckAfterRequest
// fault leaves out the timer, so the register stays at 2.
void RegisterSpaces::requestResetLocked()
{
    if (request_ != RequestState::Idle || options_.resetFault == ResetFault::AlwaysBusy || options_.resetFault == ResetFault::AlwaysZero)
        return;
    request_ = RequestState::Busy;
    if (options_.resetFault == ResetFault::StuckAfterRequest || !scheduler_) return;
    std::weak_ptr<RegisterSpaces> weak = weak_from_this();
    requestTimer_ = scheduler_->schedule(scheduler_->now() + kResetRequestBusyTime, [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->m_);
        self->requestTimer_ = 0;
        if (self->request_ == RequestState::Busy) self->request_ = RequestState::Armed;
        self->put32(kNodeApplicationOffset + kRequestRegister, self->requestRegisterLocked());
    });
}

// Second step of the handshake: only an armed unit accepts the guard, and only the low 16 bits of
// the value are compared. The state returns to idle, so another reset needs a new request first.
void RegisterSpaces::resetGuardLocked(std::uint32_t value)
{
    if (request_ != RequestState::Armed || (value & 0xFFFF) != kResetGuard) return;
    request_ = RequestState::Idle;
    ++resets_;
    if (!scheduler_ || !resetUnit_) return;
    std::function<void()> reset = resetUnit_;
    // Scheduled and not called here, because m_ is held and the power cycle leads to reboot(),
    // which takes m_ too.
    scheduler_->schedule(scheduler_->now(), [reset] { reset(); });
}

// Stores the bytes first and then acts on them according to the space. The directory is read-only.
// Writes to the configuration space are kept as they are and raise no event; checkCommittedBank()
// judges them later.
RCode RegisterSpaces::write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length)
{
    if (!serves(offset, length) || offset < 32) return RCode::AddressError;
    std::lock_guard lock(m_);
    // The old bytes are needed for two things: to put back registers the unit owns and to raise an
    // event only when a value has really changed.
    const std::vector<std::uint8_t> before(bytes_.begin() + offset, bytes_.begin() + offset + length);
    std::memcpy(bytes_.data() + offset, data, length);
    // The touched range widened to whole quadlets, since registers are looked at one quadlet at a
    // time: a write of 4 bytes at 6 touches the quadlets at 4 and 8.
    const std::uint32_t first = offset & ~3u, last = (offset + length + 3) & ~3u;

    if (offset >= kNodeApplicationOffset && offset < kNodeApplicationOffset + kNodeApplicationSize) {
        const std::uint32_t request = kNodeApplicationOffset + kRequestRegister;
        // The request counts only if the write covers the whole register. It must be tested before
        // the old bytes are put back below, which removes the word just written.
        if (offset <= request && offset + length >= request + 4 && get32(request) == kResetRequestWord) requestResetLocked();
        // The application space is the unit's: only the request register takes writes, and it
        // reads back its state.
        std::memcpy(bytes_.data() + offset, before.data(), length);
        put32(request, requestRegisterLocked());
        return RCode::Complete;
    }
    bool events = false;
    if (inNodeController(offset)) {
        const std::uint32_t nc = kNodeControllerOffset;
        for (std::uint32_t q = first; q < last; q += 4) {
            const std::uint32_t r = q - nc;
            if (r == kCurrentLayoutRegister) updateRunningLocked();
            if (r == kResetGuardRegister) resetGuardLocked(get32(q));
        }
        // Any overlap with the record counts, even one byte, and passes the resulting name on to
        // the shared nickname.
        if (offset < nc + kNicknameRecord + kNameSize && offset + length > nc + kNicknameRecord) readNicknameLocked();
        // Window registers and the reset guard raise no event.
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::uint32_t r = offset + i - nc;
            const bool quiet =
                r < 8 || (r >= kResetGuardRegister && r < kResetGuardRegister + 4) || (r >= kNcDataHandlerRegister && r < 0x30);
            if (!quiet && before[i] != bytes_[offset + i]) events = true;
        }
    } else if (inCore(offset)) {
        // The unit owns the plugs' running and state registers and the output modules' status and
        // period: a host write there changes nothing.
        const std::uint32_t isp = kCoreSpaceOffset + ispOffset_;
        // Restores byte by byte, because a write may cover only part of a running or state
        // register and bytes outside it have no saved copy. The output modules need no such step:
        // updateRunningLocked writes their status and period anew.
        for (std::uint32_t q = first; q < last; q += 4) {
            if (q >= isp && q < isp + ispCount_ * kIspSize) {
                const std::uint32_t r = (q - isp) % kIspSize;
                if (r == kPlugRunning || r == kPlugState)
                    for (std::uint32_t i = 0; i < 4; ++i)
                        if (q + i >= offset && q + i < offset + length) bytes_[q + i] = before[q + i - offset];
            }
        }
        updateRunningLocked();
        // Compared after the restore, so a write that touched only a plug's running or state
        // register, or repeated the old values, raises no event.
        for (std::uint32_t i = 0; i < length; ++i)
            if (before[i] != bytes_[offset + i]) events = true;
    }
    if (events) changedLocked();
    return RCode::Complete;
}

// Compare-and-swap (extended code 2) on 4 or 8 bytes. old gets the previous bytes in either case,
// and Complete is returned even when they differ from arg, so the caller has to compare old to
// learn whether the swap happened. Only the bytes change here: nothing is recomputed and no event
// is raised.
RCode RegisterSpaces::lock(std::uint32_t offset, std::uint16_t extTcode, const std::uint8_t* arg, const std::uint8_t* data,
                           std::uint8_t* old, std::uint32_t size)
{
    if (!serves(offset, size) || offset < 32 || (size != 4 && size != 8) || extTcode != 2 || !arg) return RCode::TypeError;
    std::lock_guard lock(m_);
    std::memcpy(old, bytes_.data() + offset, size);
    if (std::memcmp(old, arg, size) == 0) std::memcpy(bytes_.data() + offset, data, size);
    return RCode::Complete;
}

// The scheduler is kept as a plain pointer, so it must stay alive until detach() clears it.
void RegisterSpaces::attach(Scheduler& scheduler, std::function<void(std::uint32_t)> sendEvent, std::function<void()> resetUnit)
{
    std::lock_guard lock(m_);
    scheduler_ = &scheduler;
    sendEvent_ = std::move(sendEvent);
    resetUnit_ = std::move(resetUnit);
}

// With the scheduler cleared, later register writes still update the image but start no timers and
// reach no sink.
void RegisterSpaces::detach()
{
    std::lock_guard lock(m_);
    if (scheduler_) {
        if (eventTimer_) scheduler_->cancel(eventTimer_);
        if (requestTimer_) scheduler_->cancel(requestTimer_);
    }
    eventTimer_ = requestTimer_ = 0;
    scheduler_ = nullptr;
    sendEvent_ = nullptr;
    resetUnit_ = nullptr;
}

// Puts the unit in the state after a power loss: pending timers are cancelled, the reset handshake
// starts over and all plugs are disabled. The layout, channels, names and configuration banks are
// kept, and the scheduler stays attached.
void RegisterSpaces::reboot()
{
    std::lock_guard lock(m_);
    if (scheduler_) {
        if (eventTimer_) scheduler_->cancel(eventTimer_);
        if (requestTimer_) scheduler_->cancel(requestTimer_);
    }
    eventTimer_ = requestTimer_ = 0;
    request_ = RequestState::Idle;
    for (std::uint32_t i = 0; i < ispCount_; ++i) {
        const std::uint32_t b = kCoreSpaceOffset + ispOffset_ + i * kIspSize;
        put32(b + kPlugControl, get32(b + kPlugControl) & ~1u);
    }
    put32(kNodeApplicationOffset + kRequestRegister, requestRegisterLocked());
    // Clears the running flags and, if a stream was running, tells its sink to stop.
    updateRunningLocked();
}

// Raises an event word although no register changed, as a change made on the unit itself would.
void RegisterSpaces::frontPanelChange()
{
    std::lock_guard lock(m_);
    changedLocked();
}

void RegisterSpaces::setResetFault(ResetFault fault)
{
    std::lock_guard lock(m_);
    options_.resetFault = fault;
    // The request register is rewritten at once, so the next read shows the fault without another
    // request.
    put32(kNodeApplicationOffset + kRequestRegister, requestRegisterLocked());
}

void RegisterSpaces::setEventWords(bool on)
{
    std::lock_guard lock(m_);
    options_.eventWords = on;
}

std::uint32_t RegisterSpaces::currentLayout() const
{
    std::lock_guard lock(m_);
    return get32(kNodeControllerOffset + kCurrentLayoutRegister);
}

bool RegisterSpaces::plugRunning(std::uint32_t ispIndex) const
{
    std::lock_guard lock(m_);
    return ispIndex < ispCount_ && (get32(kCoreSpaceOffset + ispOffset_ + ispIndex * kIspSize + kPlugRunning) & 1);
}

std::uint32_t RegisterSpaces::eventsSent() const
{
    std::lock_guard lock(m_);
    return events_;
}

std::uint32_t RegisterSpaces::resetsDone() const
{
    std::lock_guard lock(m_);
    return resets_;
}

// A snapshot of the whole address range. The module status is as of the last update, since only a
// read in the core space refreshes it.
std::vector<std::uint8_t> RegisterSpaces::image() const
{
    std::vector<std::uint8_t> out(end());
    // This must come before the lock, because read() takes m_ itself. It fills in the directory
    // and also refreshes the nickname in bytes_ for the copy below.
    const_cast<RegisterSpaces*>(this)->read(0, out.data(), 32);
    std::lock_guard lock(m_);
    std::memcpy(out.data() + 32, bytes_.data() + 32, bytes_.size() - 32);
    return out;
}

// --- The unit's protocol -----------------------------------------------------------------------

std::shared_ptr<RegisterSpaceProtocol> RegisterSpaceProtocol::create(Model model, const RegisterSpaceOptions& options,
                                                                     std::shared_ptr<UnitNickname> nickname)
{
    return std::shared_ptr<RegisterSpaceProtocol>(
        new RegisterSpaceProtocol(model, RegisterSpaces::create(model, options, std::move(nickname))));
}

void RegisterSpaceProtocol::setEventSink(std::function<void(std::uint32_t)> sink)
{
    std::lock_guard lock(m_);
    sink_ = std::move(sink);
}

void RegisterSpaceProtocol::attach(Unit& unit)
{
    // The callbacks are stored in the spaces, which this protocol owns, so a strong pointer to the
    // protocol would form a cycle and neither would be freed. Each callback does nothing once its
    // target is gone.
    std::weak_ptr<RegisterSpaceProtocol> self = weak_from_this();
    std::weak_ptr<Unit> weakUnit = std::static_pointer_cast<Unit>(unit.shared_from_this());
    // The first transmit plug running on a channel sends the unit's stream there.
    const Model model = model_;
    const std::uint32_t midiPorts = spaces_->transmitMidiPorts();
    spaces_->setTransmitSink([weakUnit, model, midiPorts](bool running, std::uint32_t channel, std::uint32_t rate) {
        auto u = weakUnit.lock();
        if (!u) return;
        // Stopping first turns a change of channel or rate into a restart with the new format. A
        // rate of 0, from a broken sync chain, leaves the unit stopped.
        u->stopTransmit();
        if (!running || !rate) return;
        StreamFormat format = transmitFormat(model, channel, rate);
        format.midiPorts = midiPorts;  // the ports the spaces list, multiplexed into the MIDI slots
        u->startTransmit(format);
    });
    // The first running receive plug takes in the stream on its channel.
    spaces_->setReceiveSink([self, weakUnit, model](bool running, std::uint32_t channel, std::uint32_t rate, const StreamPlace& place) {
        auto u = weakUnit.lock();
        auto p = self.lock();
        if (!u || !p) return;
        u->stopReceive();
        std::shared_ptr<UnitReceiver> receiver;
        if (running && rate) {
            StreamFormat format = receiveFormat(model, channel, rate);
            format.place = place;
            receiver = u->startReceive(format);
        }
        std::lock_guard lock(p->m_);
        // With the stream stopped receiver is null, which makes the arrival probe answer false.
        // The packet count restarts because a new receiver counts from its own start.
        p->receiver_ = std::move(receiver);
        p->packetsSeen_ = 0;
    });
    Scheduler* scheduler = &unit.scheduler();
    // Tells whether packets are coming in on a channel. It runs with the spaces' lock held and
    // then takes this protocol's lock, so nothing may call into the spaces while holding p->m_:
    // the two locks would then be taken in opposite orders.
    spaces_->setArrivalProbe([self, scheduler](std::uint32_t channel) {
        auto p = self.lock();
        if (!p) return false;
        std::lock_guard lock(p->m_);
        if (!p->receiver_ || p->receiver_->format().channel != channel) return false;
        const std::uint64_t packets = p->receiver_->stats().packets;
        const Nanos now = scheduler->now();
        // The time is noted when a probe sees the count grow, not when the packet came in, so its
        // accuracy depends on how often the status is read.
        if (packets != p->packetsSeen_) {
            p->packetsSeen_ = packets;
            p->lastArrival_ = now;
        }
        // The test for packets > 0 is needed because lastArrival_ may still hold a recent time
        // from the receiver before this one.
        return packets > 0 && now - p->lastArrival_ <= kArrivalWindow;
    });
    // Attached last, so that the sinks and the probe are in place before the spaces can schedule
    // anything.
    spaces_->attach(
        unit.scheduler(),
        [self](std::uint32_t word) {
            auto p = self.lock();
            if (!p) return;
            std::function<void(std::uint32_t)> sink;
            {
                std::lock_guard lock(p->m_);
                sink = p->sink_;
            }
            if (sink) sink(word);
        },
        [weakUnit] {
            if (auto u = weakUnit.lock()) u->powerCycle(kResetOffTime);
        });
}

void RegisterSpaceProtocol::detach(Unit& unit)
{
    (void)unit;
    spaces_->detach();
}

void RegisterSpaceProtocol::onPowerOff(Unit& unit)
{
    (void)unit;
    // The unit and its protocols stay in place while it is off, so the spaces are reset and not
    // detached.
    spaces_->reboot();
}

std::shared_ptr<RegisterSpaces> registerSpaces(const Unit& unit)
{
    auto p = unit.protocol<RegisterSpaceProtocol>();
    return p ? p->spaces() : nullptr;
}

// --- The bank check ------------------------------------------------------------------------------

std::vector<std::string> RegisterSpaces::checkCommittedBank() const
{
    // Compares the bank the host has committed with the live registers and returns one text for
    // each difference; an empty list means they agree. Differences are collected, while a broken
    // structure ends the walk.
    std::lock_guard lock(m_);
    std::vector<std::string> problems;
    auto hex = [](std::uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%X", v);
        return std::string(b);
    };
    const std::uint32_t cfg = kConfigurationSpaceOffset;
    const std::uint32_t count = get32(cfg + 0x44), current = get32(cfg);
    // The bank table has 8 bytes per entry from 0x48 on. Limiting count this way keeps the entry
    // of the current bank inside the configuration space, and a fresh unit, whose count is 0, ends
    // here.
    if (count == 0 || current >= count || count > (kConfigurationSpaceSize - 0x48) / 8) return {"no committed bank"};
    const std::uint32_t bankOffset = get32(cfg + 0x48 + 8 * current);
    // The bank needs 20 bytes for its fixed part: four reserved quadlets and the layout number.
    if (bankOffset > kConfigurationSpaceSize - 20) return {"bank offset " + hex(bankOffset) + " outside the configuration space"};
    const std::uint32_t data = cfg + bankOffset;
    for (int i = 0; i < 4; ++i)
        if (get32(data + 4 * i)) problems.push_back("bank reserved quadlet " + std::to_string(i) + " not zero");
    const std::uint32_t layout = get32(kNodeControllerOffset + kCurrentLayoutRegister);
    if (get32(data + 0x10) != layout) problems.push_back("bank layout " + hex(get32(data + 0x10)) + ", current layout " + hex(layout));

    const std::uint32_t isp = kCoreSpaceOffset + ispOffset_, ncp = isp + (ncpOffset_ - ispOffset_);
    const std::uint32_t ncpEnd = kCoreSpaceOffset + syncOffset_, sync = ncpEnd;
    // Packs a plug's registers into the two quadlets a bank stores. Enabled on valid channel 5
    // with bandwidth 0x100, speed 2, attribute 1 and the rest zero gives 0x8A100002 and
    // 0x00110000.
    auto plugDescriptor = [&](std::uint32_t b, std::uint8_t out[8]) {
        const std::uint32_t ch = get32(b + kPlugChannel);
        const std::uint32_t w0 = (get32(b + kPlugControl) & 1) << 31 | (ch & 0x3F) << 25 | (get32(b + kPlugBandwidth) & 0x1FFF) << 12 |
                                 (get32(b + kPlugMode) & 3) << 10 | (get32(b + kPlugSyncOutput) & 0xF) << 6 | (get32(b + kPlugSpeed) & 0xF);
        const std::uint32_t w1 = ((ch >> 15) & 1) << 20 | (get32(b + kPlugAttribute) & 0xF) << 16 | (get32(b + kPlugSyt) & 0xFFFF);
        storeBe32(out, w0);
        storeBe32(out + 4, w1);
    };
    // One quadlet per channel: enabled, plug 0, slot 2, mapping 0 and class 1 give 0x80000201.
    auto channelDescriptor = [&](std::uint32_t b) {
        return (get32(b + kChControl) & 1) << 31 | (get32(b + kChPlug) & 0x7FFF) << 16 | (get32(b + kChOffset) & 0xFF) << 8 |
               (get32(b + kChMapping) & 7) << 5 | (get32(b + kChClass) & 0xF);
    };
    std::uint32_t pos = data + 20;
    const std::uint32_t limit = cfg + kConfigurationSpaceSize;
    // A descriptor is a type byte, a 24-bit body length and a target offset, followed by the body.
    // The loop needs room for at least these 8 bytes.
    while (pos + 8 <= limit) {
        const std::uint8_t type = bytes_[pos];
        const std::uint32_t len = std::uint32_t(bytes_[pos + 1]) << 16 | std::uint32_t(bytes_[pos + 2]) << 8 | bytes_[pos + 3];
        const std::uint32_t target = get32(pos + 4);
        // Type 0x80 has two meanings: with no body it ends the list, with one it describes a node
        // controller register. The end must therefore be tested before the switch.
        if (type == 0x80 && len == 0) {
            if (target) problems.push_back("end marker with a target");
            return problems;
        }
        if (pos + 8 + len > limit) {
            problems.push_back("descriptor at " + hex(pos) + " runs past the configuration space");
            return problems;
        }
        const std::uint8_t* body = bytes_.data() + pos + 8;
        const std::string at = "descriptor at " + hex(pos) + " (target " + hex(target) + ")";
        switch (type) {
        case 0x01:
            // One type serves both tables, so the target decides: plug blocks take 8 bytes per
            // entry and channel blocks 4. Entries describe consecutive blocks from the target on,
            // which must be the start of a block.
            if (target >= isp && target < ncp && (target - isp) % kIspSize == 0 && len % 8 == 0) {
                for (std::uint32_t i = 0; i < len / 8; ++i) {
                    std::uint8_t want[8];
                    const std::uint32_t b = target + i * kIspSize;
                    if (b + kIspSize > ncp) {
                        problems.push_back(at + ": plug " + std::to_string(i) + " outside the ISP space");
                        break;
                    }
                    plugDescriptor(b, want);
                    if (std::memcmp(want, body + 8 * i, 8) != 0) problems.push_back(at + ": plug " + std::to_string(i) + " differs");
                }
            } else if (target >= ncp && target < ncpEnd && (target - ncp) % kNcpSize == 0 && len % 4 == 0) {
                for (std::uint32_t i = 0; i < len / 4; ++i) {
                    const std::uint32_t b = target + i * kNcpSize;
                    if (b + kNcpSize > ncpEnd) {
                        problems.push_back(at + ": channel " + std::to_string(i) + " outside the NCP space");
                        break;
                    }
                    if (channelDescriptor(b) != loadBe32(body + 4 * i))
                        problems.push_back(at + ": channel " + std::to_string(i) + " differs");
                }
            } else {
                problems.push_back(at + ": group table of no plug or channel block");
            }
            break;
        case 0x02:
        case 0x03:
        case 0x04: {
            // A target below the sync space wraps to a very large number, which is in none of the
            // lists and so is reported.
            const std::uint32_t rel = target - sync;
            const auto& list = type == 0x02 ? sourceOffsets_ : type == 0x03 ? groupOffsets_ : outputOffsets_;
            if (len != 4 || std::find(list.begin(), list.end(), rel) == list.end()) {
                problems.push_back(at + ": no sync block of its type");
                break;
            }
            std::uint32_t want = 0;
            // A source packs its rate bits above the plug it follows: rate 0x04 on plug 1 gives
            // 0x00040001. Groups and output modules store just the selected index.
            if (type == 0x02) want = (get32(target + 0x04) & 0x7F) << 16 | (get32(target + 0x08) & 0x7FFF);
            else want = get32(target) & 0xFF;
            if (want != loadBe32(body)) problems.push_back(at + ": sync data " + hex(loadBe32(body)) + ", registers " + hex(want));
            break;
        }
        case 0x80:
            if (target == kNodeControllerOffset + kNodeValueRegister && len == 4) {
                if (loadBe32(body) != get32(target)) problems.push_back(at + ": node value differs");
            } else if (target == kNodeControllerOffset + (get32(kNodeControllerOffset + 0x14) & 0x7FFFFFFF) && len == kNameSize &&
                       target + kNameSize <= kNodeControllerOffset + kNodeControllerSize) {
                // Only the header and the text that the length byte covers are copied, over zeros.
                // Old bytes after the name in the register do not matter, but the bank's own copy
                // must be zero there.
                std::uint8_t want[kNameSize] = {};
                const std::uint8_t* rec = bytes_.data() + target;
                std::memcpy(want, rec, 5);
                std::memcpy(want + 5, rec + 5, std::min<std::uint32_t>(rec[4], 31));
                if (std::memcmp(want, body, kNameSize) != 0) problems.push_back(at + ": nickname differs");
            } else {
                problems.push_back(at + ": node controller descriptor of no register");
            }
            break;
        default:
            problems.push_back(at + ": unknown type " + hex(type));
            break;
        }
        pos += 8 + len;
    }
    problems.push_back("no end marker");
    return problems;
}

}  // namespace sim::units
