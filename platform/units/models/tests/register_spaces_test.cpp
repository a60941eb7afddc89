// The served units' register spaces: the directory and images, plugs that run when enabled, the
// layout switch, event words, the node application's reset request and the bank check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host_stream.h"
#include "sim1394/bytes.h"
#include "simunits/register_spaces.h"
#include "simunits/testbed.h"

namespace {

using namespace sim::units;
using sim::ManualScheduler;
using sim::ieee1394::loadBe32;
using sim::ieee1394::storeBe32;

// Drives the units' register spaces with the reads, writes and locks a host would send, mostly as
// big-endian quadlets. Few places inside the core space are fixed: Image follows the offsets
// stored there to find plugs, channels and clock sources, and the tests then write registers and
// check what the unit shows. Event words, stream changes and resets come through callbacks given
// to the spaces, which need attach() first and a run of the scheduler before they are checked. Two
// tests use a whole test bed instead, to see streams and a power cycle on the bus.
std::uint32_t read32(RegisterSpaces& s, std::uint32_t offset)
{
    std::uint8_t b[4];
    EXPECT_EQ(s.read(offset, b, 4), RCode::Complete);
    return loadBe32(b);
}

// Hands the response code back for the caller to assert, whereas read32 checks its own.
RCode write32(RegisterSpaces& s, std::uint32_t offset, std::uint32_t value)
{
    std::uint8_t b[4];
    storeBe32(b, value);
    return s.write(offset, b, 4);
}

// Plug i's block and layout k's first transmit plug, read from the image as the host would.
struct Image {
    // Keeps only a reference, so the spaces must outlive it. The accessors read the offsets anew
    // at each call and cache nothing.
    explicit Image(RegisterSpaces& s) : s(s) {}
    RegisterSpaces& s;
    std::uint32_t core() { return read32(s, 8); }
    // The first three words of the core space are offsets relative to its own start: to the plugs,
    // the channels and the clock section. Plug blocks are 48 bytes apart, so plug 2 begins 96
    // bytes into the table; channel blocks are 28 bytes apart.
    std::uint32_t plug(std::uint32_t i) { return core() + read32(s, core()) + 48 * i; }
    std::uint32_t channel(std::uint32_t i) { return core() + read32(s, core() + 4) + 28 * i; }
    std::uint32_t sync() { return core() + read32(s, core() + 8); }
    // Layout 0's channel group g (0, 1: transmit PCM and MIDI; 2, 3: receive): first NCP, count.
    std::pair<std::uint32_t, std::uint32_t> group(std::uint32_t g)
    {
        // The layout table at 0x10 begins with a count, so layout 0 starts 4 bytes on. Its second
        // word is an offset, counted from l0 + 8, to the section with the channel groups, which
        // follow 8 bytes into that section at 8 bytes each. A group word of 0x00120000 means 18
        // channels from channel 0 on.
        const std::uint32_t l0 = core() + 0x10 + 4;
        const std::uint32_t word = read32(s, l0 + 8 + read32(s, l0 + 4) + 8 + 8 * g);
        return {word & 0xFFFF, word >> 16};
    }
    // A channel bound as the host binds it: enabled, on an ISP, at a slot and sub-port.
    RCode bind(std::uint32_t ncp, std::uint32_t plug, std::uint32_t slot, std::uint32_t subPort)
    {
        // All four words go out in one 16-byte write, starting 4 bytes into the channel block,
        // after the word that leads to the channel's name.
        std::uint8_t b[16];
        const std::uint32_t words[4] = {1, plug, slot, subPort};
        for (int i = 0; i < 4; ++i) storeBe32(b + 4 * i, words[i]);
        return s.write(channel(ncp) + 4, b, sizeof b);
    }
};

TEST(RegisterSpaces, DirectoryNamesFourSpacesInsideTheWindow)
{
    for (Model m : {Model::HT470DS, Model::HT470R, Model::TARVO}) {
        auto s = RegisterSpaces::create(m);
        const auto dir = s->directory();
        EXPECT_EQ(dir[0], kConfigurationSpaceOffset);
        EXPECT_EQ(dir[4], kNodeControllerOffset);
        EXPECT_EQ(dir[6], kNodeApplicationOffset);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(read32(*s, 4 * i), dir[i]);
        // The spaces must end before the transfer info registers, whose base is given as a bus
        // address and so is first made relative to the window.
        EXPECT_LT(s->end(), kTransferInfoBase - kRegisterWindow);
        EXPECT_TRUE(s->serves(dir[2], dir[3]));
        // One byte more than the directory's length already reaches outside the space and is
        // refused.
        EXPECT_FALSE(s->serves(dir[2], dir[3] + 1));
        std::uint8_t b[4];
        EXPECT_EQ(s->read(s->end(), b, 4), RCode::AddressError);
        EXPECT_EQ(s->write(0, b, 4), RCode::AddressError);  // the directory is read-only
        // The configuration space starts empty: bank -1, no entries.
        EXPECT_EQ(read32(*s, kConfigurationSpaceOffset), 0xFFFFFFFFu);
        EXPECT_EQ(read32(*s, kConfigurationSpaceOffset + 0x44), 0u);
        // The channel counts of the model: layout 0's first channel group.
        Image img(*s);
        const std::uint32_t table = img.core() + 0x10;
        // Two layouts, the second being the one for the high rates.
        EXPECT_EQ(read32(*s, table), 2u);
        const std::uint32_t l0 = table + 4;
        const std::uint32_t s2 = l0 + 8 + read32(*s, l0 + 4);
        // Four channel groups: PCM and MIDI sent, then PCM and MIDI taken.
        EXPECT_EQ(read32(*s, s2 + 4), 4u);
        EXPECT_EQ(read32(*s, s2 + 8) >> 16, modelInfo(m).transmitChannels);
    }
}

// The name record of channel i, as the host reads it (offset, then length and text).
std::string channelNameOf(RegisterSpaces& s, Image& img, std::uint32_t i)
{
    // The channel block's first word is the record's offset from the start of the core space. The
    // 36 bytes read are a 4-byte word, a length byte and up to 31 characters; the length is capped
    // at 31 so that a larger one cannot read past the buffer.
    const std::uint32_t record = img.core() + read32(s, img.channel(i));
    std::uint8_t b[36] = {};
    EXPECT_EQ(s.read(record, b, sizeof b), RCode::Complete);
    return std::string(reinterpret_cast<const char*>(b + 5), std::min<std::size_t>(b[4], 31));
}

// The HT470s name their channels by connector, alike both ways (the names the host extension looks
// for in the driver's channel names); at 88.2 and 96 kHz the optical port carries ADAT 1 to 4.
// The TARVO's channels are "Out N" and "In N".
TEST(RegisterSpaces, ChannelNamesAreTheModelsConnectors)
{
    struct Case {
        Model model;
        bool highRate;
        bool transmit;
        std::uint32_t index;
        const char* name;
    } cases[] = {
        {Model::HT470DS, false, true, 0, "Analog 1"},
        {Model::HT470DS, false, true, 7, "Analog 8"},
        {Model::HT470DS, false, true, 8, "ADAT 1"},
        {Model::HT470DS, false, true, 15, "ADAT 8"},
        {Model::HT470DS, false, true, 16, "S/PDIF (coax) L"},
        {Model::HT470DS, false, true, 17, "S/PDIF (coax) R"},
        {Model::HT470DS, false, false, 2, "Analog 3"},
        {Model::HT470DS, false, false, 17, "S/PDIF (coax) R"},
        {Model::HT470R, false, false, 9, "ADAT 2"},
        {Model::HT470R, true, true, 11, "ADAT 4"},
        {Model::HT470R, true, true, 12, "S/PDIF (coax) L"},
        {Model::HT470DS, true, false, 13, "S/PDIF (coax) R"},
        {Model::TARVO, false, true, 1, "Out 2"},
        {Model::TARVO, false, false, 0, "In 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(modelInfo(c.model).name) + (c.transmit ? " transmit " : " receive ") + std::to_string(c.index) +
                     (c.highRate ? " at 96 kHz" : ""));
        auto s = RegisterSpaces::create(c.model);
        Image img(*s);
        // Layout 1's channels follow layout 0's four groups in the channel space, in the same order
        // (PCM and MIDI sent, then taken).
        std::uint32_t first = c.transmit ? img.group(0).first : img.group(2).first;
        if (c.highRate) {
            first = 0;
            // With 18 PCM and one MIDI channel each way, layout 0 uses 38 channels and layout 1's
            // transmit group starts at channel 38. Its receive group comes after layout 1's own
            // transmit PCM and MIDI; the MIDI count is taken from layout 0, so this holds while
            // both layouts have the same number.
            for (std::uint32_t g = 0; g < 4; ++g) first += img.group(g).second;
            if (!c.transmit) first += modelInfo(c.model).highRateTransmitChannels + img.group(1).second;
        }
        EXPECT_EQ(channelNameOf(*s, img, first + c.index), c.name);
    }
}

TEST(RegisterSpaces, EnableShowsRunningWhenThePlugMayRun)
{
    auto s = RegisterSpaces::create(Model::HT470DS);
    Image img(*s);
    const std::uint32_t p0 = img.plug(0), p2 = img.plug(2);
    // A bandwidth-holding plug needs a channel and bandwidth.
    ASSERT_EQ(write32(*s, p0, read32(*s, p0) | 1), RCode::Complete);
    EXPECT_EQ(read32(*s, p0 + 0x28), 0u);
    // Bit 15 marks a channel as set and the low bits carry its number; the upper half of the word
    // is read first and written back unchanged.
    ASSERT_EQ(write32(*s, p0 + 4, (read32(*s, p0 + 4) & 0xFFFF0000) | 0x8000 | 5), RCode::Complete);
    EXPECT_EQ(read32(*s, p0 + 0x28), 0u);
    // The enable bit has been set since the first write, so the plug must start when the last
    // condition is met and not only when the enable register is written.
    ASSERT_EQ(write32(*s, p0 + 8, 100), RCode::Complete);
    EXPECT_EQ(read32(*s, p0 + 0x28), 1u);
    // Plug 2 needs only a channel; the host cannot write the running bit.
    ASSERT_EQ(write32(*s, p2 + 0x28, 1), RCode::Complete);
    EXPECT_EQ(read32(*s, p2 + 0x28), 0u);
    ASSERT_EQ(write32(*s, p2 + 4, 0x8000 | 7), RCode::Complete);
    ASSERT_EQ(write32(*s, p2, 1), RCode::Complete);
    EXPECT_TRUE(s->plugRunning(2));
    ASSERT_EQ(write32(*s, p2, 0), RCode::Complete);
    EXPECT_FALSE(s->plugRunning(2));

    // Layout 1 makes its own plugs (at 6 and up) current; layout 0's stop running.
    ASSERT_EQ(write32(*s, kNodeControllerOffset + kCurrentLayoutRegister, 1), RCode::Complete);
    EXPECT_EQ(s->currentLayout(), 1u);
    EXPECT_FALSE(s->plugRunning(0));
    // Layout 1's plugs begin at 6, so plug 8 is its counterpart of plug 2 and likewise needs a
    // channel but no bandwidth.
    const std::uint32_t p8 = img.plug(8);
    ASSERT_EQ(write32(*s, p8 + 4, 0x8000 | 1), RCode::Complete);
    ASSERT_EQ(write32(*s, p8, 1), RCode::Complete);
    EXPECT_TRUE(s->plugRunning(8));

    RegisterSpaceOptions o;
    // The same writes that started plug 2 above must leave it stopped under this option.
    o.neverRunningPlug = 2;
    auto stuck = RegisterSpaces::create(Model::HT470DS, o);
    Image simg(*stuck);
    ASSERT_EQ(write32(*stuck, simg.plug(2) + 4, 0x8000 | 7), RCode::Complete);
    ASSERT_EQ(write32(*stuck, simg.plug(2), 1), RCode::Complete);
    EXPECT_FALSE(stuck->plugRunning(2));
}

TEST(RegisterSpaces, OutputModulePeriodFollowsTheSelectedSource)
{
    auto s = RegisterSpaces::create(Model::HT470R);
    Image img(*s);
    // Module 0 (layout 0) after the sources and group sources of both layouts.
    const std::uint32_t module0 = img.sync() + 2 * 3 * 24 + 2 * (8 + 4 * 3);
    // The offset above skips three sources of 24 bytes for each of two layouts, 144 bytes, and two
    // group tables of 8 + 4 * 3 = 20 bytes, so module 0 lies 184 bytes into the clock section.
    EXPECT_EQ(read32(*s, module0) & 0xFF, 0u);
    EXPECT_EQ(read32(*s, module0 + 8), 131072u);                    // (24576000 << 8) / 48000
    ASSERT_EQ(write32(*s, img.sync() + 4, 0x02), RCode::Complete);  // the internal source at 44.1 kHz
    // 24576000 << 8 is 6291456000, too large for 32 bits, hence the 64-bit step. Divided by 44100
    // it gives 142663, rounded down.
    EXPECT_EQ(read32(*s, module0 + 8), std::uint32_t((std::uint64_t(24576000) << 8) / 44100));
    // Modules are 12 bytes apart. Layout 1 has its own sources, so its period is still (24576000
    // << 8) / 96000 after layout 0's source was changed.
    EXPECT_EQ(read32(*s, module0 + 12 + 8), 65536u);  // layout 1 at 96 kHz
}

TEST(RegisterSpaces, ReceivePlugListensAndAFollowingModuleLocksToItsStream)
{
    auto s = RegisterSpaces::create(Model::HT470DS);
    ManualScheduler sched;
    s->attach(sched, {}, {});
    struct Listen {
        bool running;
        std::uint32_t channel, rate;
    };
    std::vector<Listen> heard;
    s->setReceiveSink([&](bool running, std::uint32_t channel, std::uint32_t rate, const StreamPlace&) {
        heard.push_back({running, channel, rate});
    });
    bool arriving = false;
    // 99 is no isochronous channel, as those end at 63, so finding 7 here later proves that the
    // probe was called.
    std::uint32_t asked = 99;
    // The comma expression first records the channel asked about and then returns the current
    // value of arriving, which the test flips below.
    s->setArrivalProbe([&](std::uint32_t channel) { return asked = channel, arriving; });
    Image img(*s);
    const std::uint32_t p2 = img.plug(2);
    ASSERT_EQ(write32(*s, p2 + 4, 0x8000 | 7), RCode::Complete);
    ASSERT_EQ(write32(*s, p2, 1), RCode::Complete);
    sched.runDue();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heard[0].running);
    EXPECT_EQ(heard[0].channel, 7u);
    EXPECT_EQ(heard[0].rate, 48000u);
    // Layout 0's clock follows source 2 ("1394 Bus"), whose plug is 2: active only while its stream arrives.
    const std::uint32_t group0 = img.sync() + 2 * 3 * 24, module0 = group0 + 2 * (8 + 4 * 3);
    ASSERT_EQ(write32(*s, group0, 2), RCode::Complete);
    EXPECT_EQ(read32(*s, module0 + 4), 0u);
    EXPECT_EQ(asked, 7u);
    arriving = true;
    // Only the probe's answer has changed since the last read, with no write and no run of the
    // scheduler between, so the state has to be worked out when the register is read.
    EXPECT_EQ(read32(*s, module0 + 4), 1u);
    // A rate written to the source moves the stream the plug listens to and the module's period.
    ASSERT_EQ(write32(*s, img.sync() + 2 * 24 + 4, 0x02), RCode::Complete);
    // The plug was not written again: the new rate of its source alone must bring a second call of
    // the sink, still running but at 44100.
    sched.runDue();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].rate, 44100u);
    EXPECT_EQ(read32(*s, module0 + 8), std::uint32_t((std::uint64_t(24576000) << 8) / 44100));
    ASSERT_EQ(write32(*s, p2, 0), RCode::Complete);
    sched.runDue();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_FALSE(heard[2].running);
    // arriving is still true here, so it is the stopped plug that takes the module's lock away.
    EXPECT_EQ(read32(*s, module0 + 4), 0u);
    // sched was declared after the spaces and is destroyed before them, so they let go of it
    // first.
    s->detach();
}

TEST(RegisterSpaces, TheUnitReadsItsChannelsWhereTheHostBoundThem)
{
    auto s = RegisterSpaces::create(Model::HT470DS);
    ManualScheduler sched;
    s->attach(sched, {}, {});
    std::vector<StreamPlace> places;
    s->setReceiveSink([&](bool running, std::uint32_t, std::uint32_t, const StreamPlace& place) {
        if (running) places.push_back(place);
    });
    Image img(*s);
    const auto [pcmFirst, pcmCount] = img.group(2);
    const auto [midiFirst, midiCount] = img.group(3);
    ASSERT_EQ(pcmCount, 18u);
    ASSERT_EQ(midiCount, 1u);
    // Listening on plug 2 with no channel bound: a stream of the unit's own layout.
    const std::uint32_t p2 = img.plug(2);
    ASSERT_EQ(write32(*s, p2 + 4, 0x8000 | 7), RCode::Complete);
    ASSERT_EQ(write32(*s, p2, 1), RCode::Complete);
    sched.runDue();
    ASSERT_EQ(places.size(), 1u);
    // A default StreamPlace stands for the unit's own layout, and shared is set only once channels
    // have been bound.
    EXPECT_EQ(places[0], StreamPlace{});
    // The second unit's place in the host's stream; the last PCM channel bound to the other plug.
    for (std::uint32_t j = 0; j < pcmCount; ++j) ASSERT_EQ(img.bind(pcmFirst + j, j + 1 < pcmCount ? 2 : 3, 18 + j, 0), RCode::Complete);
    ASSERT_EQ(img.bind(midiFirst, 2, 36, 1), RCode::Complete);
    sched.runDue();
    // How many calls the bindings cause is left open; only the last place, with all of them in
    // effect, is checked.
    ASSERT_GT(places.size(), 1u);
    const StreamPlace& place = places.back();
    EXPECT_TRUE(place.shared);
    ASSERT_EQ(place.pcmSlots.size(), 18u);
    EXPECT_EQ(place.pcmSlots[0], 18);
    // Channel j was bound to slot 18 + j, so channel 16 is read from slot 34. Channel 17 went to
    // plug 3 and is not in plug 2's stream; it keeps its entry as -1, so the index into pcmSlots
    // remains the unit's channel number.
    EXPECT_EQ(place.pcmSlots[16], 34);
    EXPECT_EQ(place.pcmSlots[17], -1);
    // The MIDI slot follows the 36 PCM slots numbered 0 to 35, and sub-port 1 picks the second
    // port carried in it.
    EXPECT_EQ(place.midiPorts, (std::vector<StreamPlace::MidiPort>{{36, 1}}));
    s->detach();
}

TEST(RegisterSpaces, BothUnitsOfTheStandardBedTakeTheHostsOneStreamAtTheirPlaces)
{
    ManualScheduler sched;
    TestBed bed(sched, BedDescription::standard());
    sched.advance(sim::kSecond);
    // The host's stream on channel 4: the HT470DS's 18 channels, the HT470R's 18, one MIDI slot
    // (sub-port 0 the HT470DS's port, 1 the HT470R's), bound as the host binds them.
    const std::uint32_t channel = 4;
    struct Placed {
        std::shared_ptr<Unit> unit;
        std::uint32_t firstSlot, subPort;
    };
    // The HT470DS takes slots 0 to 17 and the HT470R 18 to 35; both read MIDI from slot 36, told
    // apart by the sub-port.
    const Placed units[] = {{bed.unit("HT470DS"), 0, 0}, {bed.unit("HT470R"), 18, 1}};
    for (const Placed& u : units) {
        auto s = registerSpaces(*u.unit);
        ASSERT_NE(s, nullptr);
        Image img(*s);
        const auto [pcmFirst, pcmCount] = img.group(2);
        for (std::uint32_t j = 0; j < pcmCount; ++j) ASSERT_EQ(img.bind(pcmFirst + j, 2, u.firstSlot + j, 0), RCode::Complete);
        ASSERT_EQ(img.bind(img.group(3).first, 2, 36, u.subPort), RCode::Complete);
        ASSERT_EQ(write32(*s, img.plug(2) + 4, 0x8000 | channel), RCode::Complete);
        ASSERT_EQ(write32(*s, img.plug(2), 1), RCode::Complete);
    }
    sim::testing::HostTalkerConfig tc;
    tc.channel = channel;
    tc.pcmChannels = 36;
    tc.midiSlots = 1;
    sim::testing::HostTalker talker(bed.host(), tc);
    talker.queueMidi(0, {0x90, 0x3C, 0x40});
    talker.queueMidi(1, {0xB0, 0x07, 0x64});
    const auto q = sim::ieee1394::CycleTime::fromRaw(bed.host().queryCycleTime());
    // The start is put a second ahead, with the seconds wrapping at 128 and the cycle's low four
    // bits set to 2: cycle 1237 becomes 1232 + 2 = 1234.
    const sim::ieee1394::CycleTime start{(q.seconds + 1) % 128, (q.cycle & ~0xFu) | 2, q.offset};
    ASSERT_EQ(talker.start(start.raw()), STATUS_SUCCESS);
    sched.advance(2 * sim::kSecond);

    const std::vector<std::uint8_t> midi[] = {{0x90, 0x3C, 0x40}, {0xB0, 0x07, 0x64}};
    for (const Placed& u : units) {
        SCOPED_TRACE(u.unit->name());
        const auto rx = u.unit->receiver();
        ASSERT_NE(rx, nullptr);
        EXPECT_EQ(rx->format().channel, channel);
        const ReceiveStats st = rx->stats();
        // About one of the two seconds has packets. At 48 kHz with 8 frames to a data packet that
        // makes 6000 of them, so 5000 leaves room.
        EXPECT_GT(st.dataPackets, 5000u);
        EXPECT_EQ(st.dbcErrors + st.sytErrors + st.cadenceErrors + st.formatErrors + st.labelErrors, 0u);
        for (unsigned c : {0u, 13u}) {
            const auto got = rx->samples(c);
            ASSERT_GT(got.size(), 100u);
            // A unit's channel c carries the host's channel firstSlot + c, so channel 13 of the
            // HT470R must hold the signal of the host's channel 31.
            for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(got[i], sim::testing::hostSample(u.firstSlot + c, i)) << c << " at " << i;
        }
        // Both units read the same MIDI slot, yet each finds on its own port 0 just the bytes
        // queued for its sub-port.
        EXPECT_EQ(rx->midi(0), midi[u.subPort]);
    }
}

TEST(RegisterSpaces, EventWordsFollowChangesOfTheControllerAndCoreSpaces)
{
    ManualScheduler sched;
    auto s = RegisterSpaces::create(Model::HT470DS);
    std::vector<std::uint32_t> words;
    s->attach(
        sched, [&](std::uint32_t w) { words.push_back(w); }, nullptr);
    Image img(*s);

    // Writes within one millisecond share one word, sent 1 ms after the last.
    ASSERT_EQ(write32(*s, kNodeControllerOffset + kSelectionRegister, 7), RCode::Complete);
    // The second write comes at 0.5 ms and restarts the delay. At 1.4 ms nothing has been sent,
    // although the first write is more than a millisecond old; the word falls due at 1.5 ms and is
    // there at 1.6 ms.
    sched.advance(500 * sim::kMicrosecond);
    ASSERT_EQ(write32(*s, img.plug(0) + 0x18, 3), RCode::Complete);
    sched.advance(900 * sim::kMicrosecond);
    EXPECT_TRUE(words.empty());
    sched.advance(200 * sim::kMicrosecond);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], kSpaceChangedWord);

    // Writes that change nothing, configuration and application writes, the window's registers
    // and the reset guard send none.
    ASSERT_EQ(write32(*s, kNodeControllerOffset + kSelectionRegister, 7), RCode::Complete);
    ASSERT_EQ(write32(*s, kConfigurationSpaceOffset + 0x50, 0x1234), RCode::Complete);
    ASSERT_EQ(write32(*s, kNodeApplicationOffset + kRequestRegister, 5), RCode::Complete);
    ASSERT_EQ(write32(*s, kNodeControllerOffset + kNcDataPortRegister, 5), RCode::Complete);
    ASSERT_EQ(write32(*s, kNodeControllerOffset + kResetGuardRegister, 9), RCode::Complete);
    // arg is the value expected and data the one to store, for a compare-and-swap over the 8 bytes
    // at the start of the node controller space. The lock is among the accesses that must send no
    // event word.
    std::uint8_t old[8], arg[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, data[8] = {0xFF, 0xC0, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(s->lock(kNodeControllerOffset, 2, arg, data, old, 8), RCode::Complete);
    // Ten times the delay, so any word these accesses had caused would have been sent by now.
    sched.advance(10 * sim::kMillisecond);
    EXPECT_EQ(words.size(), 1u);

    // The front-panel hook sends one; the option turns them off.
    s->frontPanelChange();
    sched.advance(2 * sim::kMillisecond);
    EXPECT_EQ(words.size(), 2u);
    s->setEventWords(false);
    s->frontPanelChange();
    // This write does change the register, from 7 to 8, so only the switched-off option can keep
    // the word back.
    ASSERT_EQ(write32(*s, kNodeControllerOffset + kSelectionRegister, 8), RCode::Complete);
    sched.advance(2 * sim::kMillisecond);
    EXPECT_EQ(words.size(), 2u);
    EXPECT_EQ(s->eventsSent(), 2u);
}

TEST(RegisterSpaces, ResetRequestThenGuardResetsTheUnit)
{
    ManualScheduler sched;
    auto s = RegisterSpaces::create(Model::HT470DS);
    int resets = 0;
    s->attach(sched, nullptr, [&] { ++resets; });
    const std::uint32_t na = kNodeApplicationOffset;
    // The request register is found through an offset stored in the application space, as a host
    // has to find it.
    const std::uint32_t request = na + read32(*s, na + kRequestOffsetRegister);
    EXPECT_EQ(read32(*s, request), 1u);
    // The guard alone does nothing.
    ASSERT_EQ(write32(*s, kNodeControllerOffset + kResetGuardRegister, kResetGuard), RCode::Complete);
    sched.advance(sim::kMillisecond);
    EXPECT_EQ(resets, 0);
    const std::uint8_t fsrq[4] = {'F', 'S', 'R', 'Q'};
    ASSERT_EQ(s->write(request, fsrq, 4), RCode::Complete);
    // The register reads 1 when a request can be made and 2 while one is being worked on, for
    // kResetRequestBusyTime.
    EXPECT_EQ(read32(*s, request), 2u);
    sched.advance(kResetRequestBusyTime);
    EXPECT_EQ(read32(*s, request), 1u);
    ASSERT_EQ(write32(*s, kNodeControllerOffset + kResetGuardRegister, 0x1234), RCode::Complete);  // not the guard
    // A wrong guard value resets nothing, nor does it use up the accepted request, since the right
    // value written next still works.
    sched.advance(sim::kMillisecond);
    EXPECT_EQ(resets, 0);
    ASSERT_EQ(write32(*s, kNodeControllerOffset + kResetGuardRegister, kResetGuard), RCode::Complete);
    sched.advance(sim::kMillisecond);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(s->resetsDone(), 1u);

    // The fault hooks.
    const struct {
        ResetFault fault;
        std::uint32_t before, after;
    } cases[] = {{ResetFault::AlwaysBusy, 2, 2}, {ResetFault::AlwaysZero, 0, 0}, {ResetFault::StuckAfterRequest, 1, 2}};
    for (const auto& c : cases) {
        RegisterSpaceOptions o;
        o.resetFault = c.fault;
        auto f = RegisterSpaces::create(Model::HT470R, o);
        f->attach(sched, nullptr, [&] { ++resets; });
        EXPECT_EQ(read32(*f, request), c.before);
        ASSERT_EQ(f->write(request, fsrq, 4), RCode::Complete);
        sched.advance(sim::kSecond);
        EXPECT_EQ(read32(*f, request), c.after);
        ASSERT_EQ(write32(*f, kNodeControllerOffset + kResetGuardRegister, kResetGuard), RCode::Complete);
        sched.advance(sim::kMillisecond);
        // The counter is shared with the first unit, so it must stay at the one reset made above:
        // a request that never finishes does not arm the guard.
        EXPECT_EQ(resets, 1);
    }
}

TEST(RegisterSpaces, NicknameIsOneStateWithItsNameRecord)
{
    auto nick = std::make_shared<UnitNickname>("Studio A");
    auto s = RegisterSpaces::create(Model::TARVO, {}, nick);
    std::uint8_t rec[36];
    ASSERT_EQ(s->read(kNodeControllerOffset + kNicknameRecord, rec, 36), RCode::Complete);
    // Byte 4 is the length of the text, which starts at byte 5.
    EXPECT_EQ(rec[4], 8);
    EXPECT_EQ(std::memcmp(rec + 5, "Studio A", 8), 0);
    std::uint8_t next[36] = {0, 0, 0, 0, 3, 'B', 'u', 's'};
    ASSERT_EQ(s->write(kNodeControllerOffset + kNicknameRecord, next, 36), RCode::Complete);
    EXPECT_EQ(nick->get(), "Bus");
    // Setting the name through the shared object shows in the next read of the record, so the
    // spaces must not keep a copy of their own. The new text is 19 characters long.
    nick->set("From the name block");
    ASSERT_EQ(s->read(kNodeControllerOffset + kNicknameRecord, rec, 36), RCode::Complete);
    EXPECT_EQ(rec[4], 19);
}

TEST(RegisterSpaces, BankCheckComparesDescriptorsWithRegisters)
{
    auto s = RegisterSpaces::create(Model::HT470DS);
    // The space starts with bank -1, which the check reports as its single problem.
    EXPECT_EQ(s->checkCommittedBank(), std::vector<std::string>{"no committed bank"});
    Image img(*s);
    const std::uint32_t cfg = kConfigurationSpaceOffset;
    // A bank with one channel group table over channel 0 and the node value.
    ASSERT_EQ(write32(*s, cfg, 0), RCode::Complete);
    ASSERT_EQ(write32(*s, cfg + 0x44, 1), RCode::Complete);
    ASSERT_EQ(write32(*s, cfg + 0x48, 0x50), RCode::Complete);
    // The bank's one entry is at 0x50 in the configuration space, and its descriptors follow 20
    // bytes into it.
    const std::uint32_t d = cfg + 0x50 + 20;
    const std::uint32_t ch0 = img.channel(0);
    // Packs what the channel block holds now: the plug from its word at 8 into bits 16 to 30 and
    // the slot from its word at 12 into bits 8 to 15. Plug 0 and slot 0 would give 0x80000001.
    const std::uint32_t desc = 0x80000000u | (read32(*s, ch0 + 8) & 0x7FFF) << 16 | (read32(*s, ch0 + 12) & 0xFF) << 8 | 1;
    ASSERT_EQ(write32(*s, d, 0x01000004), RCode::Complete);
    ASSERT_EQ(write32(*s, d + 4, ch0), RCode::Complete);
    ASSERT_EQ(write32(*s, d + 8, desc), RCode::Complete);
    ASSERT_EQ(write32(*s, d + 12, 0x80000004), RCode::Complete);
    ASSERT_EQ(write32(*s, d + 16, kNodeControllerOffset + kNodeValueRegister), RCode::Complete);
    ASSERT_EQ(write32(*s, d + 20, 0), RCode::Complete);
    ASSERT_EQ(write32(*s, d + 24, 0x80000000), RCode::Complete);
    EXPECT_TRUE(s->checkCommittedBank().empty());
    ASSERT_EQ(write32(*s, kNodeControllerOffset + kNodeValueRegister, 1), RCode::Complete);
    // The word at 12 is the channel's slot. The bank is left as it was, so both of its descriptors
    // now disagree with the registers, and the problems are expected in the descriptors' order.
    ASSERT_EQ(write32(*s, ch0 + 12, 3), RCode::Complete);
    const auto problems = s->checkCommittedBank();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("channel 0 differs"), std::string::npos);
    EXPECT_NE(problems[1].find("node value differs"), std::string::npos);
}

}  // namespace

namespace {

using namespace sim::units;

TEST(RegisterSpaces, EveryModelCarriesItsSpacesAndTheBedSetsTheirOptions)
{
    sim::ManualScheduler sched;
    BedDescription d;
    std::string error;
    ASSERT_TRUE(
        BedDescription::parse("host h\n"
                              "unit a HT470DS tx_plugs=3 sync_sources=10 never_running=2 events=off tx_midi_ports=3\n"
                              "unit b TARVO plug_groups=overlap odd=layout_count reset_fault=stuck midi_plug=2\n",
                              d, &error))
        << error;
    EXPECT_FALSE(BedDescription::parse("host h\nunit a HT470DS odd=nonsense\n", d, &error));
    EXPECT_NE(error.find("bad unit setting: odd=nonsense"), std::string::npos);  // d is left as it was
    const RegisterSpaceOptions& a = d.buses[0].units[0].registers;
    EXPECT_EQ(a.transmitPlugs, 3u);
    EXPECT_EQ(a.syncSources, 10u);
    EXPECT_EQ(a.neverRunningPlug, 2);
    EXPECT_FALSE(a.eventWords);
    EXPECT_EQ(a.transmitMidiPorts, 3u);
    // Another refused setting, which must also leave d alone, since a still refers into it and d
    // is used to build the bed below.
    EXPECT_FALSE(BedDescription::parse("host h\nunit a HT470DS tx_midi_ports=9\n", d, &error));
    const RegisterSpaceOptions& b = d.buses[0].units[1].registers;
    EXPECT_TRUE(b.overlappingPlugGroups);
    EXPECT_EQ(b.odd, OddImage::LayoutCount);
    EXPECT_EQ(b.resetFault, ResetFault::StuckAfterRequest);
    EXPECT_TRUE(b.midiOnSecondPlug);

    TestBed bed(sched, d);
    auto spaces = registerSpaces(*bed.unit("a"));
    ASSERT_NE(spaces, nullptr);
    ASSERT_NE(registerSpaces(*bed.unit("b")), nullptr);
    EXPECT_EQ(spaces->transmitMidiPorts(), 3u);
    // Unit b was given no tx_midi_ports and so keeps its model's own count.
    EXPECT_EQ(registerSpaces(*bed.unit("b"))->transmitMidiPorts(), modelInfo(Model::TARVO).midiPorts);
    std::uint8_t q[4];
    ASSERT_EQ(spaces->read(0x08, q, 4), RCode::Complete);
    EXPECT_EQ(sim::ieee1394::loadBe32(q), kCoreSpaceOffset);

    // An accepted reset request power-cycles the unit: it leaves the bus and comes back.
    sched.advance(sim::kSecond);
    auto unit = bed.unit("a");
    ASSERT_TRUE(unit->booted());
    const std::uint32_t na = kNodeApplicationOffset + kRequestRegister;
    const std::uint8_t fsrq[4] = {'F', 'S', 'R', 'Q'};
    ASSERT_EQ(spaces->write(na, fsrq, 4), RCode::Complete);
    sched.advance(kResetRequestBusyTime);
    // The guard goes out as a big-endian quadlet with its value in the low two bytes.
    std::uint8_t guard[4] = {0, 0, std::uint8_t(kResetGuard >> 8), std::uint8_t(kResetGuard)};
    ASSERT_EQ(spaces->write(kNodeControllerOffset + kResetGuardRegister, guard, 4), RCode::Complete);
    sched.advance(sim::kMillisecond);
    // Either being off the bus or not yet booted shows that the power cycle has begun; which of
    // the two holds after one millisecond is left open.
    EXPECT_FALSE(unit->plugged() && unit->booted());
    // Two seconds cover both the time off the bus and the boot that follows.
    sched.advance(2 * sim::kSecond);
    EXPECT_TRUE(unit->plugged());
    EXPECT_TRUE(unit->booted());
}

}  // namespace
