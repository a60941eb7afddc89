// The edge cases of each space, one table per space where they are alike: configuration and comm
// spaces, plugs, channels, the plug layout table, groups, the sync space and the node controller.
#include <gtest/gtest.h>

#include "halmodel/model.h"
#include "unit_backend.h"

namespace {

using namespace halmodel;
using halmodel::testing::FakeRegisterAccess;
using halmodel::testing::ImageBackend;
using halmodel::testing::SimulatedUnit;
using halmodel::testing::Transaction;
namespace su = sim::units;

// A simulated HT470DS, loaded (and committed when asked, which places every descriptor).
struct Loaded {
    // Loads the model, commits when asked, then empties the log, so a test sees only its own
    // transactions. The checks are EXPECT because the ASSERT macros return from their function and
    // cannot be used in a constructor.
    explicit Loaded(bool commit = true, su::Model m = su::Model::HT470DS, const su::RegisterSpaceOptions& o = {}) : unit(m, o)
    {
        EXPECT_EQ(model.Load(unit.access), FWERR_SUCCESS);
        if (commit) {
            EXPECT_EQ(model.SetupBanks(unit.access), FWERR_SUCCESS);
        }
        unit.access.clear();
    }
    CISP& plug(ULONG i) { return *model.core().GetISP(i); }
    CNCP& channel(ULONG i) { return *model.core().GetNCP(i); }
    // Reads the unit's backend directly and not through the access object, so looking at a
    // register adds nothing to the log whose length and kinds the tests check.
    std::uint32_t reg(std::uint64_t address)
    {
        std::uint8_t b[4];
        EXPECT_TRUE(unit.backend.read(windowOffset(address), b, 4));
        return loadBe32(b);
    }
    SimulatedUnit unit;
    CRegisterModel model;
    FakeRegisterAccess& t() { return unit.access; }
};

// Counts what has been logged since the last clear, so a test that wants exact numbers clears the
// log just before the call it measures.
std::size_t count(const FakeRegisterAccess& t, Transaction::Kind kind)
{
    return std::size_t(std::count_if(t.log.begin(), t.log.end(), [&](const Transaction& x) { return x.kind == kind; }));
}

// --- Configuration and comm spaces ---------------------------------------------------------------

TEST(ConfigurationEdges, CommFlagKeepsOnlyBitZero)
{
    // 0xFFFFFFFE sets every bit but bit 0 and must still read as false, while 3 must read as true
    // although bit 1 is set too.
    const struct {
        std::uint32_t word;
        bool flag;
    } cases[] = {{0x00000001, true}, {0xFFFFFFFE, false}, {0x00000003, true}, {0x80000000, false}};
    for (const auto& c : cases) {
        CommBlock b{};
        b.flagWord.set(c.word);
        CCommSpace comm;
        comm.Parse(b);
        EXPECT_EQ(comm.GetFlag(), c.flag) << std::hex << c.word;
    }
}

TEST(ConfigurationEdges, BankIndicesOutsideTheEntries)
{
    Loaded l(true);
    CConfigurationSpace& cfg = l.model.configuration();
    std::uint64_t address = 0;
    // Only entry 0 is accepted here; 1, -1 and 5 are refused before any bus access, which the
    // empty log below confirms.
    EXPECT_EQ(cfg.DataAddress(1, &address), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(cfg.DataAddress(-1, &address), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(cfg.WriteEndMarker(5, l.t(), windowAddress(0x200)), FWERR_INVALID_PARAMETER);
    ASSERT_EQ(cfg.DataAddress(0, &address), FWERR_SUCCESS);
    // The result is a window address, not an offset: 0x50 + 20 makes 100 bytes past the start of
    // the configuration space.
    EXPECT_EQ(address, windowAddress(su::kConfigurationSpaceOffset + 0x50 + 20));
    EXPECT_EQ(l.t().log.size(), 0u);
    // A unit whose current bank names no entry: the commit fails with 4603 and writes nothing.
    ImageBackend image(0x400);
    image.put32(0x00, 3);
    image.put32(0x44, 1);
    image.put32(0x48, 0x50);
    CConfigurationSpace odd;
    // Parsing accepts this header; the bad bank index is refused only when the commit comes to use
    // it.
    ASSERT_EQ(odd.Parse(image.bytes.data(), 0x400), FWERR_SUCCESS);
    LONG bank = odd.GetCurrentBank();
    FakeRegisterAccess t(image);
    EXPECT_EQ(odd.CommitHeader(t, &bank, 0), FWERR_INVALID_PARAMETER);
    EXPECT_TRUE(t.log.empty());
}

// --- Plugs ---------------------------------------------------------------------------------------

TEST(PlugEdges, SettersKeepUpperHalvesAndMask)
{
    Loaded l;
    CISP& p = l.plug(0);
    const std::uint64_t block = p.GetBlockAddress();
    // The low half becomes 0x8005, that is bit 15 plus the channel number, while the upper half
    // stays. The check that the upper half is not zero matters, since otherwise its survival would
    // prove nothing.
    ASSERT_EQ(p.SetChannel(5, l.t()), FWERR_SUCCESS);
    const std::uint32_t upper = l.reg(block + kIspChannel) & 0xFFFF0000;
    EXPECT_NE(upper, 0u);
    EXPECT_EQ(l.reg(block + kIspChannel), upper | 0x8005);
    // Channel -1 clears the whole low half, bit 15 as well as the number, and leaves the upper
    // half alone.
    ASSERT_EQ(p.SetChannel(-1, l.t()), FWERR_SUCCESS);
    EXPECT_EQ(l.reg(block + kIspChannel), upper);
    // An oversized channel is masked, not refused: 70 is 64 + 6, so six bits keep 6 and the
    // register's low half reads 0x8006.
    ASSERT_EQ(p.SetChannel(70, l.t()), FWERR_SUCCESS);
    LONG ch = 0;
    ASSERT_EQ(p.GetChannel(&ch), FWERR_SUCCESS);
    EXPECT_EQ(ch, 6);
    EXPECT_EQ(l.reg(block + kIspChannel), upper | 0x8006);
    // 7 is cut to its two low bits and stored as 3. No mode has that value, so GetMode still
    // succeeds but hands back -1; a caller has to look at the value as well as the status.
    ASSERT_EQ(p.SetMode(7, l.t()), FWERR_SUCCESS);
    EXPECT_EQ(l.reg(block + kIspMode), 3u);
    LONG mode = 0;
    ASSERT_EQ(p.GetMode(&mode), FWERR_SUCCESS);
    EXPECT_EQ(mode, -1);
    // 0xFFFFF is cut to thirteen bits, 0x1FFF, so an excessive bandwidth is stored as the field's
    // maximum and gives no error.
    ASSERT_EQ(p.SetBandwidth(0xFFFFF, l.t()), FWERR_SUCCESS);
    EXPECT_EQ(l.reg(block + kIspBandwidth), 0x1FFFu);
    // 0x13 loses bit 4 and leaves 3. Only the low half is compared here.
    ASSERT_EQ(p.SetSpeed(0x13, l.t()), FWERR_SUCCESS);
    EXPECT_EQ(l.reg(block + kIspSpeed) & 0xFFFF, 3u);
    EXPECT_EQ(l.unit.spaces().checkCommittedBank(), std::vector<std::string>{});
}

TEST(PlugEdges, StartAndStop)
{
    Loaded l;
    // A bandwidth-holding plug (index 6) without bandwidth and a plug at index 2 without a channel.
    ASSERT_EQ(l.plug(6).SetChannel(3, l.t()), FWERR_NOT_FOUND);  // layout 1's plugs have no descriptor yet
    l.t().clear();
    // The two plugs fail to start in different ways. Plug 6 reports FWERR_NOT_FOUND, but plug 2
    // reports success without writing anything, so success from Start alone does not prove that a
    // plug runs.
    EXPECT_EQ(l.plug(6).Start(l.t()), FWERR_NOT_FOUND);
    EXPECT_EQ(l.plug(2).Start(l.t()), FWERR_SUCCESS);
    EXPECT_EQ(l.t().writes(), 0u);
    // Stop of a plug whose enable and running bits are clear: two reads, no write.
    l.t().clear();
    EXPECT_EQ(l.plug(2).Stop(l.t()), FWERR_SUCCESS);
    EXPECT_EQ(l.t().log.size(), 2u);
    EXPECT_EQ(count(l.t(), Transaction::ReadQuadlet), 2u);
    // Plug 2 with a channel starts and shows running; a restarting setter keeps it running.
    ASSERT_EQ(l.plug(2).SetChannel(9, l.t()), FWERR_SUCCESS);
    // The channel has to be set before this call: without one Start would again succeed and do
    // nothing, and the running check below would fail.
    ASSERT_EQ(l.plug(2).Start(l.t()), FWERR_SUCCESS);
    EXPECT_TRUE(l.unit.spaces().plugRunning(2));
    ASSERT_EQ(l.plug(2).SetSytOffset(0x1234, l.t()), FWERR_SUCCESS);
    EXPECT_TRUE(l.unit.spaces().plugRunning(2));
    EXPECT_EQ(l.unit.spaces().checkCommittedBank(), std::vector<std::string>{});
    // The plug runs at this point, so this Stop has work to do, unlike the earlier one that ended
    // after its two reads.
    ASSERT_EQ(l.plug(2).Stop(l.t()), FWERR_SUCCESS);
    EXPECT_FALSE(l.unit.spaces().plugRunning(2));

    // A plug that never shows running: 4616 and the control register as it was.
    su::RegisterSpaceOptions o;
    // The simulated unit accepts the start of plug 3 but never reports it as running, which takes
    // Start down its failure path.
    o.neverRunningPlug = 3;
    Loaded stuck(true, su::Model::HT470DS, o);
    // Without a channel Start would return success early and never get as far as waiting for the
    // running state.
    ASSERT_EQ(stuck.plug(3).SetChannel(4, stuck.t()), FWERR_SUCCESS);
    // Taken after the channel is set and before the start, so the comparison at the end shows
    // exactly what the failed Start left behind.
    const std::uint32_t control = stuck.reg(stuck.plug(3).GetBlockAddress());
    EXPECT_EQ(stuck.plug(3).Start(stuck.t()), FWERR_INVALID_CHANNEL);
    EXPECT_EQ(stuck.reg(stuck.plug(3).GetBlockAddress()), control);
}

// A setter writes its register first and the descriptor after it. With no descriptor placed, the
// second step fails and the setter has to write the old register value back, so that unit and
// model still agree.
TEST(PlugEdges, SetterWithoutDescriptorRestoresTheRegister)
{
    // Loading without the commit leaves the plugs without descriptors, which is the state every
    // case here depends on.
    Loaded l(false);
    CISP& p = l.plug(1);
    const std::uint32_t before = l.reg(p.GetBlockAddress() + kIspSpeed);
    const struct {
        const char* name;
        // Each setter is wrapped in a function without arguments, so one loop can put all five
        // through the same checks.
        std::function<ULONG()> op;
    } setters[] = {
        {"channel", [&] { return p.SetChannel(3, l.t()); }},      {"speed", [&] { return p.SetSpeed(1, l.t()); }},
        {"bandwidth", [&] { return p.SetBandwidth(10, l.t()); }}, {"mode", [&] { return p.SetMode(1, l.t()); }},
        {"SYT offset", [&] { return p.SetSytOffset(5, l.t()); }},
    };
    for (const auto& s : setters) {
        l.t().clear();
        EXPECT_EQ(s.op(), FWERR_NOT_FOUND) << s.name;
        EXPECT_EQ(count(l.t(), Transaction::WriteQuadlet), 2u) << s.name;  // the write and its undo
        EXPECT_EQ(count(l.t(), Transaction::WriteBlock), 0u) << s.name;
    }
    // Only the speed register is compared by value; the other setters are checked through their
    // two quadlet writes.
    EXPECT_EQ(l.reg(p.GetBlockAddress() + kIspSpeed), before);
    // The length starts at 9 so that the 0 expected below shows the call sets it even when it
    // fails.
    ULONG length = 9;
    EXPECT_EQ(p.WriteDescriptor(l.t(), &length), FWERR_NOT_FOUND);
    EXPECT_EQ(length, 0u);
}

TEST(PlugEdges, StatesOfPlugKinds)
{
    // Plug 0 is bandwidth-holding (state 1 when disabled or bit 0), plug 2 reports bits 1-3 as 2
    // (class 128: only bits 2 and 3).
    const struct {
        ULONG plug;
        std::uint32_t state;
        ULONG normal, midi;
    } cases[] = {{0, 0x0, 1, 1}, {0, 0x1, 1, 1}, {2, 0x0, 0, 0}, {2, 0x1, 1, 1}, {2, 0x2, 2, 0}, {2, 0x4, 2, 2}, {2, 0x8, 2, 2}};
    for (const auto& c : cases) {
        // Each case gets a freshly loaded unit, so no plug state carries over from the case
        // before.
        Loaded l;
        // Block addresses are window addresses, while a backend works in offsets, hence the
        // conversion when the wrapper is built.
        const std::uint64_t stateAddress = l.plug(c.plug).GetBlockAddress() + kIspState;
        // The unit owns the state register: answer its read from the case.
        class StateBackend : public halmodel::testing::Backend {
        public:
            StateBackend(halmodel::testing::Backend& inner, std::uint32_t at, std::uint32_t value) : inner(inner), at(at), value(value) {}
            bool read(std::uint32_t offset, std::uint8_t* out, std::uint32_t length) override
            {
                // Only a four-byte read at exactly this offset is answered from the case. A block
                // read that covers the register would still return the unit's own value.
                if (offset == at && length == 4) {
                    storeBe32(out, value);
                    return true;
                }
                return inner.read(offset, out, length);
            }
            bool write(std::uint32_t offset, const std::uint8_t* data, std::uint32_t length) override
            {
                return inner.write(offset, data, length);
            }
            halmodel::testing::Backend& inner;
            std::uint32_t at, value;
        } backend(l.unit.backend, windowOffset(stateAddress), c.state);
        // The plug was loaded through the unit's own access, but GetState reads through whichever
        // access it is given, so passing this one is enough to feed it the chosen state.
        FakeRegisterAccess st(backend);
        ULONG out = 9;
        ASSERT_EQ(l.plug(c.plug).GetState(&out, st), FWERR_SUCCESS);
        EXPECT_EQ(out, c.normal) << c.plug << " " << c.state;
        ASSERT_EQ(l.plug(c.plug).GetStateForClass128(&out, st), FWERR_SUCCESS);
        EXPECT_EQ(out, c.midi) << c.plug << " " << c.state;
    }
}

// --- Channels ------------------------------------------------------------------------------------

TEST(ChannelEdges, ClassesMappingConfigureNamesState)
{
    NcpImage image;
    // Class 3 is not one the channel can name. GetClass still returns success and marks the
    // unknown class with -1.
    image.at(kNcpClass) = 3;
    CNCP odd(image, NameRecord{}, windowAddress(0x3000), 0);
    LONG cls = 0;
    ASSERT_EQ(odd.GetClass(&cls), FWERR_SUCCESS);
    EXPECT_EQ(cls, -1);

    NameRecord long20{};
    long20.length = 20;
    std::memcpy(long20.text, "abcdefghijklmnopqrst", 20);
    CNCP named(image, long20, windowAddress(0x3000), 0);
    // The limit given to GetName does not include the terminating zero, so a limit of 10 needs a
    // buffer of 11 bytes.
    char buffer[11];
    named.GetName(buffer, 10);
    EXPECT_EQ(std::string(buffer), "abcdefghij");
    NameRecord huge = long20;
    huge.length = 200;
    char all[32];
    CNCP hugeName(image, huge, windowAddress(0x3000), 0);
    hugeName.GetName(all, 31);
    EXPECT_EQ(std::strlen(all), 20u);  // 31 bytes copied; the text holds zeros after 20

    Loaded l;
    // Receive channel (disabled): GetState without bus access; configure with class 32: 4603, nothing written.
    const ULONG rx = su::modelInfo(su::Model::HT470DS).transmitChannels + 1;
    // Channel numbers run through the transmit channels first, so transmitChannels is the first
    // receive channel and this is the one after it.
    CNCP& in = l.channel(rx);
    ULONG state = 9;
    ASSERT_EQ(in.GetState(&state, l.t()), FWERR_SUCCESS);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(in.Configure(0, 3, 0, 32, l.t()), FWERR_INVALID_PARAMETER);
    EXPECT_TRUE(l.t().log.empty());
    // Class 64 is accepted where 32 was not. The registers go out in a single block write of 20
    // bytes, five quadlets of four, and they precede the descriptor.
    ASSERT_EQ(in.Configure(1, 3, 0, 64, l.t()), FWERR_SUCCESS);
    EXPECT_EQ(count(l.t(), Transaction::WriteBlock), 2u);  // the five registers, then the descriptor
    EXPECT_EQ(l.t().log[0].data.size(), 20u);
    EXPECT_TRUE(in.IsEnabled());
    EXPECT_EQ(l.unit.spaces().checkCommittedBank(), std::vector<std::string>{});

    // SetMapping past the limit on an enabled channel disables it and keeps the mapping.
    CNCP& midi = l.channel(su::modelInfo(su::Model::HT470DS).transmitChannels);
    ULONG mapping = 9;
    ASSERT_EQ(midi.GetMapping(&mapping), FWERR_SUCCESS);
    l.t().clear();
    // The last argument is the limit. Mapping 9 against a limit of 8 is not an error: the call
    // succeeds, switches the channel off and leaves the stored mapping as it was.
    ASSERT_EQ(midi.SetMapping(9, l.t(), 8), FWERR_SUCCESS);
    EXPECT_FALSE(midi.IsEnabled());
    EXPECT_EQ(l.reg(midi.GetBlockAddress() + kNcpControl) & 1, 0u);
    ULONG after = 9;
    ASSERT_EQ(midi.GetMapping(&after), FWERR_SUCCESS);
    EXPECT_EQ(after, mapping);
    // A mapping within the limit switches the channel on again, so SetMapping decides the enable
    // bit as well as the mapping.
    ASSERT_EQ(midi.SetMapping(3, l.t(), 8), FWERR_SUCCESS);
    EXPECT_TRUE(midi.IsEnabled());
    ASSERT_EQ(midi.GetMapping(&after), FWERR_SUCCESS);
    EXPECT_EQ(after, 3u);
    // The mask keeps bit 15, the change flag, together with the three mapping bits. A flag still
    // pending would read as 0x8003 and fail the check.
    EXPECT_EQ(l.reg(midi.GetBlockAddress() + kNcpMapping) & 0x8007, 3u);  // change flag cleared by the commit
    EXPECT_EQ(l.unit.spaces().checkCommittedBank(), std::vector<std::string>{});

    // Before the group's table is written a channel has no descriptor.
    Loaded fresh(false);
    ULONG length = 9;
    EXPECT_EQ(fresh.channel(0).WriteDescriptor(fresh.t(), &length), FWERR_NOT_FOUND);
    EXPECT_EQ(length, 0u);
}

// --- Plug layout table ---------------------------------------------------------------------------

TEST(LayoutEdges, SelectionRatesExtentsAndUnsupportedClasses)
{
    Loaded l;
    CPlugLayoutTable& table = l.model.core().table();
    // An index equal to the count is one past the last layout. After the refused selection no
    // layout is current, so WithCurrent returns FWERR_NOT_FOUND as well.
    EXPECT_EQ(table.SelectLayout(table.GetCount()), FWERR_NOT_FOUND);
    EXPECT_EQ(table.GetCurrentLayout(), nullptr);
    ULONG out = 0;
    EXPECT_EQ(table.WithCurrent([&](CPlugLayout& x) { return x.GetPlugCount(0, &out); }), FWERR_NOT_FOUND);
    ULONG index = 7;
    // The index starts at 7 to show that a rate no layout offers resets it to 0. That 0 is also a
    // valid layout index, so only the status tells the two apart.
    EXPECT_EQ(table.FindLayoutForRate(&index, 32000), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(index, 0u);
    ASSERT_EQ(table.SelectLayout(0), FWERR_SUCCESS);
    CPlugLayout& layout = *table.GetCurrentLayout();
    LONG format = 0;
    // A class the plug does not support is an answer, success with -1, while a plug that does not
    // exist is an error.
    EXPECT_EQ(layout.GetChannelFormat(0, 0, 64, 0, &format), FWERR_SUCCESS);
    EXPECT_EQ(format, -1);
    EXPECT_EQ(layout.GetChannelFormat(0, 0, 0, 0, &format), FWERR_SUCCESS);
    EXPECT_EQ(format, 64);
    EXPECT_EQ(layout.GetChannelFormat(0, 5, 0, 0, &format), FWERR_INVALID_PARAMETER);  // no such plug
    LONG classes[4];
    ULONG n = 0;
    // The 1 is the room offered for classes. The count still reports both classes, so a caller can
    // learn how large an array it needs.
    ASSERT_EQ(layout.GetChannelClasses(1, 0, 1, classes, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(classes[0], 0);
    // Direction-1 channels in overall order, and their classes.
    const ULONG total = layout.GetDirection1ChannelTotal();
    // Nineteen channels have the positions 0 to 18. Position 19 is therefore the first one
    // outside, where the class is -1 and the channel pointer is null.
    EXPECT_EQ(total, 19u);
    EXPECT_EQ(layout.GetDirection1ChannelClass(18), 128);
    EXPECT_EQ(layout.GetDirection1ChannelClass(19), -1);
    EXPECT_EQ(layout.GetDirection1Channel(19), nullptr);

    // Plug groups (0, 10) and (5, 2): the extent covers the larger one.
    const struct {
        std::vector<std::pair<std::uint16_t, std::uint16_t>> groups;
        ULONG extent;
    } cases[] = {{{{0, 10}, {5, 2}}, 10}, {{{5, 2}, {0, 10}}, 10}, {{{0, 2}, {2, 2}}, 4}, {{}, 0}, {{{6, 0}}, 6}};
    // The extent is the largest first + count over the groups, in whatever order they come: (0,
    // 10) and (5, 2) give max(10, 7) = 10. An empty group still counts by its first plug, so (6,
    // 0) gives 6.
    for (const auto& c : cases) {
        CPlugLayout x(0, 0);
        for (auto [first, count] : c.groups) {
            PlugGroupRecord r{};
            r.firstPlug.set(first);
            r.plugCount.set(count);
            x.plugGroups().push_back(std::make_unique<CISPGroup>(r, std::vector<std::uint16_t>{}));
        }
        EXPECT_EQ(x.GetPlugExtent(), c.extent);
    }
}

TEST(LayoutEdges, SectionsThatReachIntoTheNextAreRefused)
{
    // One layout: no plug groups, one channel group record, empty sync lists, by default offsets.
    auto table = [](std::uint32_t s2Offset, std::uint32_t s3Offset, std::uint32_t channelGroups, std::uint32_t gap) {
        std::vector<std::uint8_t> core(0x100, 0);
        std::uint32_t at = 0x10;
        auto put = [&](std::uint32_t v) {
            storeBe32(core.data() + at, v);
            at += 4;
        };
        // With the default offsets, N lies at 0x10, the layout id L at 0x14 and N1 at 0x1C.
        // Section 2 is then at L + 8 + 4 = 0x20, its record count at 0x24 and the one record at
        // 0x28. Section 3 follows at 0x24 + 12 = 0x30.
        put(1);         // N
        put(7);         // layout id
        put(s2Offset);  // section 2, from L+8
        put(0);         // N1
        put(s3Offset);  // section 3, from S2+4
        put(channelGroups);
        // The record is skipped, not written, so it stays all zeros from the vector's initial
        // fill.
        at += 8 + gap;  // one channel group record, then a gap before section 3
        for (int list = 0; list < 3; ++list) put(4), put(0);
        return core;
    };
    const struct {
        std::uint32_t s2, s3, n2, gap;
        ULONG status;
    } cases[] = {
        {4, 12, 1, 0, FWERR_SUCCESS},              // the sections follow each other
        {4, 16, 1, 4, FWERR_SUCCESS},              // a gap between them is allowed
        {4, 4, 1, 0, FWERR_BAD_CONFIG_ROM},        // section 3 starts inside the channel group records
        {0, 12, 1, 0, FWERR_BAD_CONFIG_ROM},       // section 2 starts on N1
        {4, 12, 0x1000, 0, FWERR_BAD_CONFIG_ROM},  // more records than the image holds
    };
    // The refused cases trace as follows. A section 3 offset of 4 gives 0x28, the start of the
    // record; a section 2 offset of 0 gives 0x1C, where N1 is; and 0x1000 records of 8 bytes need
    // 32768 bytes in an image of 256.
    for (const auto& c : cases) {
        const auto core = table(c.s2, c.s3, c.n2, c.gap);
        CPlugLayoutTable t;
        EXPECT_EQ(t.Load(core.data(), core.size()), c.status) << c.s2 << " " << c.s3 << " " << c.n2;
        // A refused load must leave no half-read layout behind, so the count is 0 in every failing
        // case.
        EXPECT_EQ(t.GetCount(), c.status == FWERR_SUCCESS ? 1u : 0u);
    }
}

// --- Groups --------------------------------------------------------------------------------------

// Eight channels of plug 3, with names, in a small image.
struct MidiChannels {
    MidiChannels()
    {
        // Channels 0 to 7 belong to plug 3. A ninth goes to plug 4, so that lookups and counts by
        // plug have a second plug to tell apart.
        for (int i = 0; i < 9; ++i) {
            const std::uint32_t b = 28 * i;
            // All nine channels point at the same name record. The records take 28 bytes each and
            // end at 252, well below 0x200, so the name does not overlap them.
            storeBe32(bytes.data() + b + kNcpName, 0x200);
            storeBe32(bytes.data() + b + kNcpControl, 1);
            storeBe32(bytes.data() + b + kNcpPlug, i < 8 ? 3 : 4);
            storeBe32(bytes.data() + b + kNcpClass, 5);
        }
        bytes[0x204] = 4;
        std::memcpy(bytes.data() + 0x205, "MIDI", 4);
        space.SetBase(windowAddress(0x4000));
        // The same buffer serves as both the channel records and the image that the name offsets
        // refer to, which is why 0x200 counts from its start.
        EXPECT_EQ(space.Load(bytes.data(), bytes.size(), 9, bytes.data(), bytes.size()), FWERR_SUCCESS);
    }
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x300, 0);
    CNCPSpace space;
};

TEST(GroupEdges, MidiChannelsAndPorts)
{
    MidiChannels m;
    ChannelGroupRecord r{};
    r.flags = 0x80;  // direction 0
    r.channelCount.set(9);
    // 0x0023 has three bits set, which gives the three supported formats checked below. Class 64
    // is not among them, so counting it is an error and finding a channel of it gives null.
    r.classMaskWord.set(0x0023);
    CNCPGroup g(r);
    ASSERT_EQ(g.Bind(m.space), FWERR_SUCCESS);
    EXPECT_EQ(m.space.GetChannel(0)->GetOwner(), &g);
    ULONG n = 0;
    // Eight MIDI ports make one channel (the driver's ceil(ports / 8)).
    ASSERT_EQ(g.CountPlugChannels(3, 128, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 1u);
    // Plug 4 has a single port, and a part-filled channel counts as a whole one: ceil(1 / 8) = 1.
    ASSERT_EQ(g.CountPlugChannels(4, 128, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(g.CountPlugChannels(5, 128, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(g.CountChannels(128, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 2u);  // nine ports
    // Class 0 is not multiplexed, so each of the nine members counts as a channel of its own.
    ASSERT_EQ(g.CountChannels(0, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 9u);
    EXPECT_EQ(g.CountChannels(64, &n), FWERR_INVALID_PARAMETER);
    ASSERT_EQ(g.GetPortCount(128, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 8u);
    // For class 128 the last two arguments are channel and port. Channel 0, port 7 is the plug's
    // member 7; channel 1, port 0 would be its ninth member, but plug 3 has only eight. For class
    // 0 the channel number alone picks the member.
    EXPECT_EQ(g.FindChannel(3, 128, 0, 7), m.space.GetChannel(7));
    EXPECT_EQ(g.FindChannel(3, 128, 1, 0), nullptr);
    EXPECT_EQ(g.FindChannel(3, 0, 2, 0), m.space.GetChannel(2));
    EXPECT_EQ(g.FindChannel(3, 64, 0, 0), nullptr);
    LONG formats[1] = {9};
    // There is room for one format only, yet the count comes back as 3, the number supported and
    // not the number stored.
    ASSERT_EQ(g.GetSupportedFormats(128, 1, formats, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(formats[0], 0);
    EXPECT_EQ(g.GetPrimaryClass(), 0);
    char name[32];
    ASSERT_EQ(g.GetChannelName(3, 128, 0, 1, name, 31), FWERR_SUCCESS);
    EXPECT_STREQ(name, "MIDI");
    EXPECT_EQ(g.GetChannelName(9, 128, 0, 1, name, 31), FWERR_NOT_FOUND);

    // A group whose members are not all in the space: 4603, the bound ones kept.
    r.firstChannel.set(5);
    CNCPGroup past(r);
    // The nine members from channel 5 would reach channel 13, but the space ends at 8. Channels 5
    // to 8 are bound before the failure, which leaves four.
    EXPECT_EQ(past.Bind(m.space), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(past.MemberCount(), 4u);
}

TEST(GroupEdges, PlugGroupModesDirectionAndEmptyTable)
{
    PlugGroupRecord r{};
    // The top bit set means direction 0, and clear, as in the 0x05 below, means direction 1. The
    // low bits are the mode mask.
    r.flags = 0x83;
    // This group is built while the plug count is still zero. It keeps that count when the record
    // changes below, and serves later as the group with an empty table.
    CISPGroup g(r, {});
    EXPECT_EQ(g.GetDirection(), 0);
    EXPECT_EQ(g.GetModeMask(), 0x3);
    r.flags = 0x05;
    r.plugCount.set(1);
    CISPGroup g5(r, {});
    EXPECT_EQ(g5.GetDirection(), 1);
    CISPSpace space;
    std::vector<std::uint8_t> bytes(48, 0);
    ASSERT_EQ(space.Load(bytes.data(), bytes.size(), 1), FWERR_SUCCESS);
    ASSERT_EQ(g5.Bind(space), FWERR_SUCCESS);
    LONG modes[4];
    ULONG n = 0;
    ASSERT_EQ(g5.GetSupportedModes(0, 1, modes, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(modes[0], 0);
    // The group has one plug, so position 1 is outside. The outputs are reset even on failure: the
    // count to 0 here and the channel to -1 below.
    EXPECT_EQ(g5.GetSupportedModes(1, 4, modes, &n), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(n, 0u);
    // Past the space: the plug positions are checked first.
    LONG channel = 0;
    EXPECT_EQ(g5.GetPlugChannel(1, &channel), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(channel, -1);

    // An empty group's table takes 8 bytes and writes nothing.
    ImageBackend image;
    FakeRegisterAccess t(image);
    g.SetTableAddress(windowAddress(0x200));
    ULONG length = 0;
    ASSERT_EQ(g.WriteTable(t, &length), FWERR_SUCCESS);
    EXPECT_EQ(length, 8u);
    EXPECT_TRUE(t.log.empty());
    CPlugLayout layout(0, 0);
    layout.plugGroups().push_back(std::make_unique<CISPGroup>(r, std::vector<std::uint16_t>{}));
    r.plugCount.set(0);
    // The empty group goes in front of the other, so that the address of the second table shows
    // how much space an empty one takes.
    layout.plugGroups().insert(layout.plugGroups().begin(), std::make_unique<CISPGroup>(r, std::vector<std::uint16_t>{}));
    ASSERT_EQ(layout.BindPlugs(space), FWERR_SUCCESS);
    layout.SetDescriptorBase(windowAddress(0x200));
    ASSERT_EQ(layout.WriteDescriptors(t, &length), FWERR_SUCCESS);
    EXPECT_EQ(length, 8u + 16u);
    ASSERT_EQ(t.log.size(), 2u);
    // The empty table covers 0x200 to 0x207 and the second begins at 0x208. The first write lands
    // 8 bytes into that one, at 0x210.
    EXPECT_EQ(t.log[0].offset, 0x210u);  // the second table starts 8 bytes after the empty one
}

// --- Sync space ----------------------------------------------------------------------------------

TEST(SyncEdges, RatesSelectionAndPositions)
{
    Loaded l;
    CSyncSpace& sync = l.model.core().sync();
    // Module 0's selected source holds 44.1 and 48 kHz.
    EXPECT_EQ(sync.SetModuleRate(0, 96000, l.t()), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(sync.SetModuleRate(0, 12345, l.t()), FWERR_INVALID_PARAMETER);
    EXPECT_TRUE(l.t().log.empty());
    // The log was empty before this call, so entry 0 is its first transaction: the rate goes to
    // offset 4 of the source's block, with 0x4 as the bit for 48 kHz.
    ASSERT_EQ(sync.SetModuleRate(0, 48000, l.t()), FWERR_SUCCESS);
    ASSERT_GE(l.t().log.size(), 1u);
    EXPECT_EQ(l.t().log[0].kind, Transaction::WriteQuadlet);
    EXPECT_EQ(l.t().log[0].offset, windowOffset(sync.GetSource(0)->GetBlockAddress()) + 4);
    EXPECT_EQ(loadBe32(l.t().log[0].data.data()), 0x00000004u);
    ASSERT_EQ(sync.SetModuleRate(0, 44100, l.t()), FWERR_SUCCESS);
    ULONG period = 0;
    ASSERT_EQ(sync.GetModulePeriod(0, &period, l.t()), FWERR_SUCCESS);
    // The shift needs 64 bits, because 24576000 * 256 = 6291456000 does not fit in 32. Divided by
    // 44100 and rounded down, the period is 142663.
    EXPECT_EQ(period, (std::uint64_t(24576000) << 8) / 44100);
    EXPECT_EQ(l.unit.spaces().checkCommittedBank(), std::vector<std::string>{});

    // A type-0 source cannot follow a plug; nothing is written.
    l.t().clear();
    EXPECT_EQ(sync.SelectFollowingSource(0, 0, 48000, 2, l.t()), FWERR_INVALID_PARAMETER);
    // The reverse is refused too: source 2, which can follow a plug, cannot be selected as a free
    // one.
    EXPECT_EQ(sync.SelectFreeSource(0, 2, 48000, l.t()), FWERR_INVALID_PARAMETER);
    // Positions outside their vectors: 4603 before anything is touched.
    ULONG out = 0;
    LONG plug = 0;
    EXPECT_EQ(sync.GetSourceSelection(2, &out), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(sync.GetFollowedPlug(7, &plug), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(sync.SetSourceRate(6, 48000, l.t()), FWERR_INVALID_PARAMETER);
    EXPECT_EQ(sync.SelectFreeSource(0, 6, 48000, l.t()), FWERR_INVALID_PARAMETER);
    EXPECT_TRUE(l.t().log.empty());
    // Follow receive plug 2: the source's plug and the group's selection change.
    ASSERT_EQ(sync.SelectFollowingSource(0, 2, 48000, 2, l.t()), FWERR_SUCCESS);
    ASSERT_EQ(sync.GetFollowedPlug(0, &plug), FWERR_SUCCESS);
    EXPECT_EQ(plug, 2);
    ULONG offset = 0;
    ASSERT_EQ(sync.GetSourceOffset(0, &offset), FWERR_SUCCESS);
    EXPECT_EQ(offset, 0x40u);
    ULONG following = 9;
    ASSERT_EQ(sync.IsFollowing(0, &following, l.t()), FWERR_SUCCESS);
    EXPECT_EQ(following, 0u);  // the receive plug does not run
    EXPECT_EQ(l.unit.spaces().checkCommittedBank(), std::vector<std::string>{});
    // Going back to a free source ends the following, and from then on asking for the source
    // offset is an error.
    ASSERT_EQ(sync.SelectFreeSource(0, 0, 44100, l.t()), FWERR_SUCCESS);
    EXPECT_EQ(sync.GetSourceOffset(0, &offset), FWERR_INVALID_CHANNEL);
}

TEST(SyncEdges, ObjectsRatesActivityAndLoads)
{
    SyncSourceBlock b{};
    // Two rate bits are set, and GetRate returns the higher rate, 48000.
    b.rate.set(0x06);
    CSyncSrc s(b, NameRecord{}, windowAddress(0x1200), 0, 0);
    ULONG rate = 0;
    ASSERT_EQ(s.GetRate(&rate), FWERR_SUCCESS);
    EXPECT_EQ(rate, 48000u);
    // With no rate bit set the call still succeeds and leaves the output alone, so a caller must
    // give it a value beforehand to notice the case.
    b.rate.set(0x80);
    CSyncSrc other(b, NameRecord{}, windowAddress(0x1200), 0, 0);
    rate = 7;
    ASSERT_EQ(other.GetRate(&rate), FWERR_SUCCESS);
    EXPECT_EQ(rate, 7u);  // no rate bit: unchanged

    ImageBackend image;
    FakeRegisterAccess t(image);
    // Every transaction now fails. IsActive still returns success and says 1, so an output module
    // that cannot be read counts as active.
    t.fail = [](const Transaction&) { return FWERR_BUSY; };
    CSyncOutMod m(SyncOutputBlock{}, windowAddress(0x1300), 0);
    ULONG active = 0;
    ASSERT_EQ(m.IsActive(&active, t), FWERR_SUCCESS);
    EXPECT_EQ(active, 1u);

    // Loads over the unit's table: group offsets must span the range exactly; a source outside
    // every list has no layout and no ordinal and is listed nowhere.
    Loaded l;
    CCoreSpace& core = l.model.core();
    // The core space is read back as raw bytes so the three loads can be called one at a time with
    // chosen ranges. The sync data begins at the offset the core header gives.
    std::vector<std::uint8_t> coreImage(core.GetSize());
    ULONG n = ULONG(coreImage.size());
    ASSERT_EQ(l.t().readBlock(core.GetBase(), &n, coreImage.data()), FWERR_SUCCESS);
    const std::uint32_t syncOffset = core.header().syncOffset.get();
    const std::uint8_t* syncImage = coreImage.data() + syncOffset;
    const std::size_t syncSize = coreImage.size() - syncOffset;
    CSyncSpace sync;
    ULONG min = 0, max = 0;
    core.table().GetSyncGroupRange(&min, &max);
    EXPECT_EQ(sync.LoadGroups(syncImage, syncSize, min, max + 0x10, core.table()), FWERR_INVALID_PARAMETER);
    // Swapped bounds are refused in the same way as a range that is 0x10 too long.
    EXPECT_EQ(sync.LoadGroups(syncImage, syncSize, max, min, core.table()), FWERR_INVALID_PARAMETER);
    ASSERT_EQ(sync.LoadGroups(syncImage, syncSize, min, max, core.table()), FWERR_SUCCESS);
    EXPECT_EQ(sync.GroupCount(), 2u);
    core.table().GetSyncSourceRange(&min, &max);
    // The range is stretched by 24 bytes, one source block, which adds a seventh source that no
    // list names.
    ASSERT_EQ(sync.LoadSources(syncImage, syncSize, min, max + 24, coreImage.data(), coreImage.size(), core.table()), FWERR_SUCCESS);
    ASSERT_EQ(sync.SourceCount(), 7u);
    EXPECT_EQ(sync.GetSource(6)->GetLayout(), -1);
    EXPECT_EQ(sync.GetSource(6)->GetOrdinal(), -1);
    // Ordinals count within a list and not over the whole space, so source 4 is the second of its
    // list and has ordinal 1.
    EXPECT_EQ(sync.GetSource(4)->GetOrdinal(), 1);
    core.table().GetSyncOutputRange(&min, &max);
    ASSERT_EQ(sync.LoadOutputs(syncImage, syncSize, min, max, core.table()), FWERR_SUCCESS);
    std::vector<SourceDescription> list;
    ASSERT_EQ(sync.ListSources(1, list), FWERR_SUCCESS);
    EXPECT_EQ(list.size(), 3u);
    // Ranges past the image.
    EXPECT_EQ(sync.LoadOutputs(syncImage, syncSize, min, ULONG(syncSize), core.table()), FWERR_BAD_CONFIG_ROM);
    EXPECT_EQ(sync.SourceCount(), 0u);  // every sync object went
}

// --- Node controller -----------------------------------------------------------------------------

TEST(NodeControllerEdges, NicknameValueAndDescriptors)
{
    Loaded l(false);
    CNodeControllerSpace& nc = l.model.nodeController();
    ULONG length = 9;
    EXPECT_EQ(nc.WriteDescriptors(l.t(), &length), FWERR_NOT_FOUND);
    EXPECT_EQ(length, 0u);
    // Without descriptors the nickname write is undone.
    EXPECT_EQ(nc.SetName1("New name", l.t()), FWERR_NOT_FOUND);
    // The undo is checked on both sides, first the nickname in the unit and then the copy the
    // model returns.
    EXPECT_EQ(l.unit.spaces().nickname()->get(), "HT470DS");
    char name[32];
    nc.GetName1(name);
    EXPECT_STREQ(name, "HT470DS");
    nc.GetName2(name);
    EXPECT_STREQ(name, "JEMORA HT470DS");

    // This commit places the descriptors that were missing above, so the same setter can succeed
    // from here on.
    ASSERT_EQ(l.model.SetupBanks(l.t()), FWERR_SUCCESS);
    const std::string forty(40, 'x');
    ASSERT_EQ(nc.SetName1(forty, l.t()), FWERR_SUCCESS);
    // A name of forty characters is cut to 31 without an error, and model and unit keep the same
    // shortened text.
    EXPECT_EQ(nc.name1().length, 31);
    EXPECT_EQ(l.unit.spaces().nickname()->get(), std::string(31, 'x'));
    ASSERT_EQ(nc.SetValue(0x100, l.t()), FWERR_SUCCESS);
    ULONG flag = 0;
    ASSERT_EQ(nc.GetValueFlag(&flag), FWERR_SUCCESS);
    EXPECT_EQ(flag, 1u);
    ASSERT_EQ(nc.SelectValue(5, l.t()), FWERR_SUCCESS);
    ULONG selection = 0;
    ASSERT_EQ(nc.ReadSelection(&selection, l.t()), FWERR_SUCCESS);
    EXPECT_EQ(selection, 5u);
    EXPECT_EQ(l.unit.spaces().checkCommittedBank(), std::vector<std::string>{});

    // A failing descriptor write puts the old value back.
    l.t().fail = [](const Transaction& t) { return t.kind == Transaction::WriteBlock ? FWERR_BUSY : FWERR_SUCCESS; };
    // Only block writes fail, so the quadlet write of the value gets through and so does the one
    // that undoes it. Both the model and the unit's register must show 0x100 again.
    EXPECT_EQ(nc.SetValue(7, l.t()), FWERR_BUSY);
    EXPECT_EQ(nc.GetValue(), 0x100u);
    EXPECT_EQ(l.reg(nc.GetBase() + kNcNodeValue), 0x100u);

    // A name record whose length byte is 200 is copied as 31 bytes.
    NameRecord r{};
    r.length = 200;
    // Every text byte is filled, so no zero ends the copy early and only the size limit can. The
    // buffer of 32 leaves room for the terminator.
    std::memset(r.text, 'n', sizeof r.text);
    char copy[32];
    CopyName(r, copy, kNameTextSize);
    EXPECT_EQ(std::strlen(copy), 31u);
}

}  // namespace
