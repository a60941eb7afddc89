// Loads of the simulated units' register spaces: the spaces at the directory's addresses, plugs,
// channels and sync sources of every model, the bank commit and its check, and odd images.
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

struct ModelCase {
    su::Model model;
    ULONG pcm;
};

class ModelLoad : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ModelLoad, ReadsTheFourSpacesAtTheDirectorysAddressesAndCommitsABank)
{
    SimulatedUnit unit(GetParam().model);
    CRegisterModel model;
    ASSERT_EQ(model.Load(unit.access), FWERR_SUCCESS);
    // One block read per space: directory, configuration, core, node controller; nothing else.
    const auto dir = unit.spaces().directory();
    ASSERT_EQ(unit.access.log.size(), 4u);
    const std::uint32_t want[4] = {0, dir[0], dir[2], dir[4]};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(unit.access.log[i].kind, Transaction::ReadBlock);
        EXPECT_EQ(unit.access.log[i].offset, want[i]);
    }
    EXPECT_EQ(model.nodeApplication().GetBase(), windowAddress(dir[6]));
    EXPECT_EQ(model.nodeApplication().GetSize(), dir[7]);

    CCoreSpace& core = model.core();
    EXPECT_EQ(core.GetLayoutCount(), 2u);
    ASSERT_NE(core.GetCurrentLayout(), nullptr);
    CPlugLayout& layout = *core.GetCurrentLayout();
    ULONG n = 0;
    ASSERT_EQ(layout.GetPlugCount(0, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(layout.GetPlugCount(1, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(layout.GetChannelCount(0, 0, 0, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, GetParam().pcm);
    ASSERT_EQ(layout.GetPlugChannelCount(0, 0, 0, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, GetParam().pcm);
    ASSERT_EQ(layout.GetPlugChannelCount(0, 0, 128, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 1u);  // one MIDI port: one channel
    ASSERT_EQ(layout.GetPlugChannelCount(0, 1, 0, &n), FWERR_SUCCESS);
    EXPECT_EQ(n, 0u);                              // the second transmit plug carries nothing
    EXPECT_EQ(core.table().GetPlugExtent(), 10u);  // layout 1's plugs start at 6
    ULONG rates[8], count = 0;
    ASSERT_EQ(layout.GetSupportedSampleRates(0, 0, 8, rates, &count), FWERR_SUCCESS);
    EXPECT_EQ(std::vector<ULONG>(rates, rates + count), (std::vector<ULONG>{44100, 48000}));
    ULONG index = 9;
    ASSERT_EQ(core.table().FindLayoutForRate(&index, 96000), FWERR_SUCCESS);
    EXPECT_EQ(index, 1u);
    char name[32];
    ASSERT_EQ(layout.GetChannelName(0, 0, 0, 1, 0, name, 31), FWERR_SUCCESS);
    EXPECT_STREQ(name, GetParam().model == su::Model::TARVO ? "Out 2" : "Analog 2");  // named by connector

    // Clock sources of the current layout: the internal one, the HT470s' ADAT input (one of its
    // own too), and the bus source that follows a receive plug (the TARVO's second source).
    std::vector<SourceDescription> sources;
    ULONG module = 9;
    ASSERT_EQ(layout.GetSyncOutIndex(&module), FWERR_SUCCESS);
    EXPECT_EQ(module, 0u);
    ASSERT_EQ(core.sync().ListSources(module, sources), FWERR_SUCCESS);
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_STREQ(sources[0].name, "Internal");
    EXPECT_EQ(sources[0].type, 0u);
    const bool tarvo = GetParam().model == sim::units::Model::TARVO;
    EXPECT_STREQ(sources[1].name, tarvo ? "1394 Bus" : "ADAT");
    EXPECT_EQ(sources[1].type, tarvo ? 1u : 0u);
    EXPECT_EQ(sources[2].type, 1u);
    EXPECT_EQ(sources[2].capabilities, 0x06u);
    ULONG rate = 0;
    ASSERT_EQ(core.sync().GetModuleRate(module, &rate), FWERR_SUCCESS);
    EXPECT_EQ(rate, 48000u);
    ULONG period = 0;
    ASSERT_EQ(core.sync().GetModulePeriod(module, &period, unit.access), FWERR_SUCCESS);
    EXPECT_EQ(period, (std::uint64_t(24576000) << 8) / 48000);

    // Connections: one record per receive channel, none connected yet.
    ASSERT_EQ(model.BuildConnections(), FWERR_SUCCESS);
    ASSERT_EQ(model.connections().size(), GetParam().pcm + 1);
    EXPECT_EQ(model.connections().front().channelClass, 0);
    EXPECT_EQ(model.connections().back().channelClass, 128);
    EXPECT_FALSE(model.connections().front().complete());

    // The first commit creates bank 0 and the unit's descriptors agree with its registers.
    ASSERT_EQ(model.SetupBanks(unit.access), FWERR_SUCCESS);
    EXPECT_EQ(model.configuration().GetCurrentBank(), 0);
    EXPECT_EQ(unit.spaces().checkCommittedBank(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Models, ModelLoad,
                         ::testing::Values(ModelCase{su::Model::HT470DS, 18}, ModelCase{su::Model::HT470R, 18},
                                           ModelCase{su::Model::TARVO, 2}));

TEST(ModelLoad, FirstCommitWritesFourQuadletsAndOneHeaderBlock)
{
    SimulatedUnit unit(su::Model::HT470DS);
    CRegisterModel model;
    ASSERT_EQ(model.Load(unit.access), FWERR_SUCCESS);
    unit.access.clear();
    LONG bank = model.configuration().GetCurrentBank();
    EXPECT_EQ(bank, -1);
    ASSERT_EQ(model.configuration().CommitHeader(unit.access, &bank, 0), FWERR_SUCCESS);
    EXPECT_EQ(bank, 0);
    ASSERT_EQ(unit.access.log.size(), 5u);
    EXPECT_EQ(unit.access.log[0].kind, Transaction::WriteBlock);
    EXPECT_EQ(unit.access.log[0].offset, su::kConfigurationSpaceOffset + 0x50);
    EXPECT_EQ(unit.access.log[0].data.size(), 20u);
    const std::uint32_t quadlets[4][2] = {{0x00, 0}, {0x44, 1}, {0x48, 0x50}, {0x4C, 268}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(unit.access.log[1 + i].kind, Transaction::WriteQuadlet);
        EXPECT_EQ(unit.access.log[1 + i].offset, su::kConfigurationSpaceOffset + quadlets[i][0]);
        EXPECT_EQ(loadBe32(unit.access.log[1 + i].data.data()), quadlets[i][1]);
    }
    // -1 while an entry exists: 4603, nothing written.
    unit.access.clear();
    bank = -1;
    EXPECT_EQ(model.configuration().CommitHeader(unit.access, &bank, 0), FWERR_INVALID_PARAMETER);
    EXPECT_TRUE(unit.access.log.empty());
    EXPECT_EQ(model.configuration().CommitHeader(unit.access, &(bank = 1), 0), FWERR_INVALID_PARAMETER);

    // The next load finds bank 0 and commits into it without touching the bank table.
    ASSERT_EQ(model.Load(unit.access), FWERR_SUCCESS);
    EXPECT_EQ(model.configuration().GetCurrentBank(), 0);
    unit.access.clear();
    ASSERT_EQ(model.SetupBanks(unit.access), FWERR_SUCCESS);
    for (const Transaction& t : unit.access.log) EXPECT_EQ(t.kind, Transaction::WriteBlock);
}

TEST(ModelLoad, FailedBankTableWriteZeroesTheConfigurationSpace)
{
    SimulatedUnit unit(su::Model::HT470R);
    CRegisterModel model;
    ASSERT_EQ(model.Load(unit.access), FWERR_SUCCESS);
    unit.access.fail = [](const Transaction& t) { return t.offset == su::kConfigurationSpaceOffset + 0x48 ? FWERR_BUSY : FWERR_SUCCESS; };
    LONG bank = -1;
    EXPECT_EQ(model.configuration().CommitHeader(unit.access, &bank, 0), FWERR_BUSY);
    EXPECT_EQ(bank, -1);
    EXPECT_EQ(model.configuration().GetBankCount(), 0u);
    const Transaction& last = unit.access.log.back();
    EXPECT_EQ(last.kind, Transaction::WriteBlock);
    EXPECT_EQ(last.offset, su::kConfigurationSpaceOffset);
    EXPECT_EQ(last.data, std::vector<std::uint8_t>(su::kConfigurationSpaceSize, 0));
}

TEST(ModelLoad, BankCheckHoldsAfterEveryLoadAndChange)
{
    SimulatedUnit unit(su::Model::HT470DS);
    CRegisterModel model;
    auto load = [&] {
        ASSERT_EQ(model.Load(unit.access), FWERR_SUCCESS);
        ASSERT_EQ(model.BuildConnections(), FWERR_SUCCESS);
        ASSERT_EQ(model.SetupBanks(unit.access), FWERR_SUCCESS);
        EXPECT_EQ(unit.spaces().checkCommittedBank(), std::vector<std::string>{});
    };
    load();
    // Plug 0 streaming on channel 5 with bandwidth; the running bit follows.
    CPlugLayout& l0 = *model.core().GetCurrentLayout();
    ASSERT_EQ(l0.SetPlugChannel(0, 0, 5, unit.access), FWERR_SUCCESS);
    ASSERT_EQ(l0.SetPlugAllocatedBandwidth(0, 411, unit.access), FWERR_SUCCESS);
    // The second transmit plug holds bandwidth but has no channel: it stops the group's start.
    EXPECT_EQ(l0.StartPlugs(0, unit.access), FWERR_NOT_FOUND);
    EXPECT_TRUE(unit.spaces().plugRunning(0));
    UCHAR streaming = 0;
    ASSERT_EQ(l0.IsStreaming(0, &streaming, unit.access), FWERR_SUCCESS);
    EXPECT_EQ(streaming, 1);
    ASSERT_EQ(model.nodeController().SetValue(1, unit.access), FWERR_SUCCESS);
    ASSERT_EQ(model.nodeController().SetName1("Control room", unit.access), FWERR_SUCCESS);
    EXPECT_EQ(unit.spaces().nickname()->get(), "Control room");
    EXPECT_EQ(unit.spaces().checkCommittedBank(), std::vector<std::string>{});
    load();
    // The other layout: its plugs and its clock.
    ASSERT_EQ(model.nodeController().SetLayoutIndex(1, unit.access), FWERR_SUCCESS);
    load();
    EXPECT_EQ(model.core().GetCurrentLayout()->GetIndexInTable(), 1u);
    LONG index = -1;
    ASSERT_EQ(model.core().GetCurrentLayout()->GetPlugIndex(0, 0, &index), FWERR_SUCCESS);
    EXPECT_EQ(index, 6);
    EXPECT_FALSE(unit.spaces().plugRunning(0));
}

TEST(ModelLoad, GoldenBankOfATarvo)
{
    SimulatedUnit unit(su::Model::TARVO);
    CRegisterModel model;
    ASSERT_EQ(model.Load(unit.access), FWERR_SUCCESS);
    ASSERT_EQ(model.SetupBanks(unit.access), FWERR_SUCCESS);
    const auto image = unit.spaces().image();
    const std::uint32_t bank = su::kConfigurationSpaceOffset + 0x50;
    const std::vector<std::uint8_t> got(image.begin() + bank, image.begin() + bank + 224);
    // clang-format off
    const std::vector<std::uint8_t> want = {
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // reserved, layout 0
        // Node value, then the nickname "TARVO".
        0x80, 0, 0, 4, 0, 0, 0x08, 0x08, 0, 0, 0, 0,
        0x80, 0, 0, 36, 0, 0, 0x08, 0x30, 0, 0, 0, 0, 5, 'T', 'A', 'R', 'V', 'O',
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 31 text bytes
        // Channel groups: two PCM out (plug 0, offsets 0 and 1, class code 1), MIDI out (offset 2, code 5),
        // two PCM in and MIDI in (disabled).
        0x01, 0, 0, 8, 0, 0, 0x13, 0x04, 0x80, 0, 0, 0x01, 0x80, 0, 0x01, 0x01,
        0x01, 0, 0, 4, 0, 0, 0x13, 0x3C, 0x80, 0, 0x02, 0x05,
        0x01, 0, 0, 8, 0, 0, 0x13, 0x58, 0, 0, 0, 0x01, 0, 0, 0, 0x01,
        0x01, 0, 0, 4, 0, 0, 0x13, 0x90, 0, 0, 0, 0x05,
        // Plug groups: transmit plugs 0 and 1, receive plugs 2 and 3 (S400, attribute 1, no channel).
        0x01, 0, 0, 16, 0, 0, 0x11, 0x24, 0, 0, 0, 0x02, 0, 0x01, 0, 0, 0, 0, 0, 0x02, 0, 0x01, 0, 0,
        0x01, 0, 0, 16, 0, 0, 0x11, 0x84, 0, 0, 0, 0x02, 0, 0x01, 0, 0, 0, 0, 0, 0x02, 0, 0x01, 0, 0,
        // Output module 0 (group 0), group source 0 (source 0), the internal source at 48 kHz.
        0x04, 0, 0, 4, 0, 0, 0x15, 0x0C, 0, 0, 0, 0,
        0x03, 0, 0, 4, 0, 0, 0x14, 0xE4, 0, 0, 0, 0,
        0x02, 0, 0, 4, 0, 0, 0x14, 0x54, 0, 0x04, 0, 0,
        0x80, 0, 0, 0, 0, 0, 0, 0,  // end marker
    };
    // clang-format on
    EXPECT_EQ(got, want);
}

TEST(ModelLoad, OddImagesFailTheLoad)
{
    const struct {
        su::OddImage odd;
        const char* name;
    } cases[] = {
        {su::OddImage::BankCount, "bank count"},
        {su::OddImage::SubSpaceOffset, "sub-space offset"},
        {su::OddImage::LayoutCount, "layout count"},
        {su::OddImage::SectionOffset, "section offset"},
        {su::OddImage::PlugGroupLength, "plug group length"},
        {su::OddImage::ChannelGroupCount, "channel group count"},
        {su::OddImage::SyncListCount, "sync list count"},
        {su::OddImage::ChannelNameOffset, "channel name offset"},
        {su::OddImage::NicknameOffset, "nickname offset"},
    };
    for (const auto& c : cases) {
        su::RegisterSpaceOptions o;
        o.odd = c.odd;
        SimulatedUnit unit(su::Model::HT470DS, o);
        CRegisterModel model;
        EXPECT_EQ(model.Load(unit.access), FWERR_BAD_CONFIG_ROM) << c.name;
        EXPECT_EQ(unit.access.writes(), 0u) << c.name;
    }
}

TEST(ModelLoad, OddButValidImages)
{
    {
        su::RegisterSpaceOptions o;
        o.transmitPlugs = 3;
        SimulatedUnit unit(su::Model::HT470R, o);
        CRegisterModel model;
        ASSERT_EQ(model.Load(unit.access), FWERR_SUCCESS);
        ULONG n = 0;
        ASSERT_EQ(model.core().GetCurrentLayout()->GetPlugCount(0, &n), FWERR_SUCCESS);
        EXPECT_EQ(n, 3u);
        ASSERT_EQ(model.SetupBanks(unit.access), FWERR_SUCCESS);
        EXPECT_EQ(unit.spaces().checkCommittedBank(), std::vector<std::string>{});
    }
    {
        // Groups (0, 10) and (5, 2): the ISP space holds 10 plugs and both groups bind.
        su::RegisterSpaceOptions o;
        o.overlappingPlugGroups = true;
        SimulatedUnit unit(su::Model::HT470DS, o);
        CRegisterModel model;
        ASSERT_EQ(model.Load(unit.access), FWERR_SUCCESS);
        EXPECT_EQ(model.core().table().GetLayout(0)->GetPlugExtent(), 10u);
        EXPECT_EQ(model.core().isp().Count(), 16u);  // layout 1's plugs are 12 to 15
        ASSERT_EQ(model.SetupBanks(unit.access), FWERR_SUCCESS);
        EXPECT_EQ(unit.spaces().checkCommittedBank(), std::vector<std::string>{});
    }
    {
        su::RegisterSpaceOptions o;
        o.syncSources = 10;
        SimulatedUnit unit(su::Model::HT470DS, o);
        CRegisterModel model;
        ASSERT_EQ(model.Load(unit.access), FWERR_SUCCESS);
        std::vector<SourceDescription> sources;
        ASSERT_EQ(model.core().sync().ListSources(1, sources), FWERR_SUCCESS);
        EXPECT_EQ(sources.size(), 10u);
        LONG ordinal = -1;
        ASSERT_EQ(model.core().sync().GetSourceByOrdinal(0, 12, &ordinal), FWERR_SUCCESS);
        EXPECT_EQ(ordinal, 2);  // the third source of layout 1
    }
}

TEST(ModelLoad, ShortReadsAndPlacement)
{
    SimulatedUnit unit(su::Model::HT470DS);
    CRegisterModel model;
    unit.access.shortReads = 16;
    EXPECT_EQ(model.Load(unit.access), FWERR_BAD_CONFIG_ROM);
    EXPECT_EQ(unit.access.log.size(), 1u);

    // A node controller offset of 0x100 places that space at 0xFFFF_E000_0100.
    RegisterDirectory dir{};
    dir.nodeControllerOffset.set(0x100);
    model.privateSpace().Parse(dir);
    model.PlaceSpaces();
    EXPECT_EQ(model.nodeController().GetBase(), 0xFFFFE0000100ull);

    // A space that reaches past the transfer information block is refused unread.
    ImageBackend image;
    FakeRegisterAccess t(image);
    image.put32(0x00, 0x100);
    image.put32(0x04, 0x100000);
    EXPECT_EQ(model.Load(t), FWERR_BAD_CONFIG_ROM);
    EXPECT_EQ(t.log.size(), 1u);

    // A failing read ends the load with its status.
    SimulatedUnit failing(su::Model::HT470R);
    failing.access.fail = [](const Transaction& t) { return t.offset == 0x1000 ? FWERR_GENERATION_MISMATCH : FWERR_SUCCESS; };
    EXPECT_EQ(model.Load(failing.access), FWERR_GENERATION_MISMATCH);
}

}  // namespace
