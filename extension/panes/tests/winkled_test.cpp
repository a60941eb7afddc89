// The units' input LEDs under the machine's manual clock (a selected track's inputs wink, then stay
// lit; two tracks on one input; lit LEDs cleared while the IO module is not ready; the period
// thread's sends) with the LED messages' golden bytes, and a unit's input choice routing the
// selected tracks to a host input bus carrying that input (found, or made; the host's gate).
#include <chrono>
#include <thread>

#include "panebed.h"
#include "sim/testing.h"

#ifdef JM_HAVE_PARMBANK
#include "parmbank/testing/unit_bed.h"
#endif

namespace {

using namespace Quellmark;
using namespace htpanestest;

// The LED message with the eight input bytes.
std::vector<uint8_t> ledMessage(std::vector<uint8_t> inputs)
{
    std::vector<uint8_t> m = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x03, 0x08};
    m.insert(m.end(), inputs.begin(), inputs.end());
    m.push_back(0xF7);
    return m;
}

struct WinkLed : PaneBed {
    std::vector<std::vector<uint8_t>> sent()
    {
        std::lock_guard g(devices[0].port->m);
        return devices[0].port->sent;
    }
    std::vector<std::vector<uint8_t>> ledMessages()
    {
        std::vector<std::vector<uint8_t>> out;
        for (auto& m : sent())
            if (m.size() == kLedMessageSize) out.push_back(m);
        return out;
    }
    std::vector<uint8_t> leds()
    {
        const uint8* b = module->unit(0)->settingChannels();
        return std::vector<uint8_t>(b, b + kLedInputs);
    }
    // Waits (in real time) for the period thread's next message after n messages.
    bool waitLedMessages(std::size_t n)
    {
        for (int i = 0; i < 5000; ++i) {
            if (ledMessages().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void watch(const char* track, const char* bus, int32 streams = 2)
    {
        bed.mixer().addTrack(track, streams);
        if (bus) {
            ASSERT_TRUE(bed.setTrackInput(track, bus));
        }
    }
    void startWatching()
    {
        start();
        ASSERT_GT(module->rebuildTracks(), 0);
        module->refreshTrackInputs();
    }
};

TEST_F(WinkLed, ASelectedStereoTrackWinksTwoSecondsThenStaysLit)
{
    sim::ManualClock clock;
    watch("Voice", "In 3/4");
    startWatching();
    CTrackParam* voice = module->track(0);
    EXPECT_EQ(voice->inputMask, 0xCu);  // analog 3 and 4: bits 2 and 3
    EXPECT_EQ(voice->ledState, kLedLit);
    ASSERT_TRUE(bed.selectTrack("Voice"));
    const std::size_t before = ledMessages().size();
    module->winkLed()->follow();
    EXPECT_EQ(voice->ledState, kLedWinking);
    ASSERT_EQ(ledMessages().size(), before + 1);
    EXPECT_EQ(ledMessages().back(), ledMessage({0, 0, 12, 12, 0, 0, 0, 0}));
    // Still winking 1999 ms later: the bytes stay and follow sends nothing new.
    clock.advance(std::chrono::milliseconds(1999));
    const std::size_t winking = ledMessages().size();
    module->winkLed()->follow();
    EXPECT_EQ(leds(), std::vector<uint8_t>({0, 0, 12, 12, 0, 0, 0, 0}));
    // The thread's period (1000 ms) may have sent the same bytes meanwhile; follow did not.
    for (std::size_t i = winking; i < ledMessages().size(); ++i) EXPECT_EQ(ledMessages()[i], ledMessage({0, 0, 12, 12, 0, 0, 0, 0}));
    clock.advance(std::chrono::milliseconds(1));
    module->winkLed()->follow();
    EXPECT_EQ(voice->ledState, kLedLit);
    EXPECT_EQ(voice->done, 1);
    EXPECT_EQ(ledMessages().back(), ledMessage({0, 0, 15, 15, 0, 0, 0, 0}));
    // Deselected: lit, not winking again.
    ASSERT_TRUE(bed.selectTrack("Voice", false));
    module->winkLed()->follow();
    EXPECT_EQ(voice->ledState, kLedLit);
    EXPECT_EQ(voice->done, 0);
    EXPECT_EQ(leds(), std::vector<uint8_t>({0, 0, 15, 15, 0, 0, 0, 0}));
}

TEST_F(WinkLed, TwoTracksOnOneInputOneWinkingOneLitShowWinking)
{
    sim::ManualClock clock;
    watch("Lead", "In 1/2");
    watch("Double", "In 1", 1);
    startWatching();
    ASSERT_TRUE(bed.selectTrack("Double"));
    module->winkLed()->follow();
    clock.advance(std::chrono::milliseconds(2000));
    module->winkLed()->follow();
    ASSERT_EQ(module->track(1)->ledState, kLedLit);
    ASSERT_TRUE(bed.selectTrack("Lead"));
    module->winkLed()->follow();
    EXPECT_EQ(module->track(0)->ledState, kLedWinking);
    EXPECT_EQ(leds(), std::vector<uint8_t>({12, 12, 0, 0, 0, 0, 0, 0}));
    // The lit track settled and the other one moved: the period thread carries the bytes.
    ASSERT_TRUE(clock.waitForTimers(1));
    const std::size_t n = ledMessages().size();
    clock.advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(waitLedMessages(n + 1));
    EXPECT_EQ(ledMessages()[n], ledMessage({12, 12, 0, 0, 0, 0, 0, 0}));
}

TEST_F(WinkLed, WhileTheModuleIsNotReadyALitLedIsClearedByOneAllOffMessage)
{
    sim::ManualClock clock;
    watch("Voice", "In 3/4");
    transfer = new FakeAsync(counts, devices);
    module = new PaneModule(driver, transfer);
    module->useHostsDriverList = true;
    module->livePanes = true;
    ASSERT_EQ(module->initialize(bed.hostContext()), kResultOk);
    ASSERT_FALSE(module->isReady());  // the unit has not reported its firmware versions
    module->unit(0)->settingChannels()[2] = 15;
    const std::size_t before = ledMessages().size();
    module->winkLed()->follow();
    ASSERT_EQ(ledMessages().size(), before + 1);
    EXPECT_EQ(ledMessages().back(), ledMessage({0, 0, 0, 0, 0, 0, 0, 0}));
    module->winkLed()->follow();  // nothing lit any more: nothing sent
    EXPECT_EQ(ledMessages().size(), before + 1);
    // Nor does the thread send while the module is not ready.
    ASSERT_TRUE(clock.waitForTimers(1));
    clock.advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(clock.waitForTimers(1));  // back in its wait
    EXPECT_EQ(ledMessages().size(), before + 1);
}

TEST_F(WinkLed, TheThreadSendsEachPeriodAndEndsWithTheModule)
{
    sim::ManualClock clock;
    watch("Voice", "In 3/4");
    startWatching();
    ASSERT_NE(module->winkThread(), nullptr);
    EXPECT_EQ(module->winkThread()->period(), 1000u);
    EXPECT_EQ(module->winkThread()->getPriority(), 2);
    EXPECT_EQ(module->winkThread()->getName().text8(), std::string("FThread"));
    ASSERT_TRUE(clock.waitForTimers(1));
    const std::size_t n = ledMessages().size();
    clock.advance(std::chrono::milliseconds(999));
    ASSERT_TRUE(clock.waitForTimers(1));
    EXPECT_EQ(ledMessages().size(), n);  // its wait has not run out
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitLedMessages(n + 1));
    EXPECT_EQ(ledMessages()[n], ledMessage({0, 0, 15, 15, 0, 0, 0, 0}));
    // The project no longer current: every LED off at once.
    bed.newProject("Song");
    const std::size_t beforeOff = ledMessages().size();
    bed.deactivateProject();
    ASSERT_GT(ledMessages().size(), beforeOff);
    EXPECT_EQ(ledMessages()[beforeOff], ledMessage({0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(module->terminate(), kResultOk);
    EXPECT_EQ(module->winkThread(), nullptr);
}

TEST_F(WinkLed, TheUnitsInputChoiceRoutesTheSelectedTracksAsATable)
{
    struct Case {
        const char* what;
        int32 streams;
        int32 c;             // the unit input chosen (0-based)
        bool busExists;      // "In 5/6" is there already
        bool allowed;        // the host's gate
        const char* routed;  // what feeds the track afterwards
        uint32 mask;
    } cases[] = {
        {"stereo, the sixth input: inputs 5 and 6, a bus made", 2, 5, false, true, "Stereo In", 0x30},
        {"stereo, the fifth input: the same pair", 2, 4, false, true, "Stereo In", 0x30},
        {"stereo, an existing bus is taken", 2, 5, true, true, "In 5/6", 0x30},
        {"mono on an existing pair takes its side", 1, 5, true, true, "In 5/6 member \"Desk Analog 6\"", 0x30},
        {"the gate refusing leaves the track", 2, 4, false, false, "In 3/4", 0xC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No bus carries inputs 5 and 6 unless the case says so.
        bed.removeChannel(true, "In 6/5");
        if (c.busExists) bed.addChannel(true, "In 5/6", {"Desk Analog 5", "Desk Analog 6"});
        watch("Voice", "In 3/4", c.streams);
        watch("Other", "In 1/2");
        startWatching();
        bed.mixer().allowInputSelection(c.allowed);
        ASSERT_TRUE(bed.selectTrack("Voice"));
        // The choice as the unit reports it on its host-extension port.
        std::vector<uint8_t> report = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x04, static_cast<uint8_t>(c.c), 0xF7};
        VekAsyncData data{static_cast<ULONG>(report.size()), report.data()};
        ASSERT_NE(devices[0].port->observer, nullptr);
        ASSERT_EQ(devices[0].port->observer->Event(nullptr, VAE_PORT_DATA, reinterpret_cast<ULONG_PTR>(&data), 0), S_OK);
        bool queued = false;
        for (int i = 0; i < 5000 && !queued; ++i) {
            queued = module->pendingReplyCount() > 0;
            if (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(queued);
        EXPECT_TRUE(module->actOnUnitReply());
        EXPECT_EQ(bed.mixer().trackInput("Voice"), c.routed);
        EXPECT_EQ(bed.mixer().trackInput("Other"), "In 1/2");  // not selected
        CTrackParam* voice = module->track(0);
        EXPECT_EQ(voice->inputMask, c.mask);
        if (c.allowed) {
            EXPECT_EQ(voice->unitOrdinal, 0);
            EXPECT_EQ(voice->boundInput, bed.mixer().channel(true, c.busExists ? "In 5/6" : "Stereo In"));
        }
        // The next case on a fresh module, tracks and buses.
        TearDown();
        module = nullptr;
        transfer = nullptr;
        for (const char* t : {"Voice", "Other"}) ASSERT_TRUE(bed.mixer().removeTrack(t));
        for (const char* b : {"In 5/6", "Stereo In"}) bed.removeChannel(true, b);
        SetUp();
    }
}

#ifdef JM_HAVE_PARMBANK

// On a bed of simulated units with ParmBank and the real transfer library: the LED bytes the HT470DS
// keeps, and its own input choice routing the selected track.
TEST(WinkLedOnBed, TheUnitShowsTheWinkThenTheLitInputsAndItsChoiceRoutesTheTrack)
{
    parmbank::testing::UnitBed units;
    ASSERT_TRUE(units.ready()) << units.error();
    Driver driver;
    std::vector<zusystem::ZuSystemUnit> entries;
    for (const char* n : {"HT470DS", "HT470R"}) {
        const auto [low, high] = units.idWords(n);
        entries.push_back(unitEntry((static_cast<uint64_t>(high) << 32) | low, n, n));
    }
    driver.set(entries);
    std::string text;
    for (const std::string& n : channelNames()) text += "port\tin\tHT470DS " + n + "\nport\tout\tHT470DS " + n + "\n";
    text += "bus\tin\tIn 3/4\tHT470DS Analog 3\tHT470DS Analog 4\n";
    std::unique_ptr<HostBed> host;
    BedModule* module = nullptr;
    units.run([&] {
        host = std::make_unique<HostBed>(text);
        host->mixer().addTrack("Voice", 2);
        ASSERT_TRUE(host->setTrackInput("Voice", "In 3/4"));
        module = new BedModule(driver);
        ASSERT_EQ(module->initialize(host->hostContext()), kResultOk);
        ASSERT_FALSE(module->isDisabled());
    });
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(module->unitCount(), 2);
    ASSERT_TRUE(units.settle(
        [&] {
            units.run([&] { module->onIdle(); });
            return module->startupFinished() && module->mixerNode() != nullptr;
        },
        std::chrono::seconds(60)));
    const auto unitLeds = [&] {
        const auto leds = units.transfer("HT470DS")->inputLeds();
        return leds ? std::vector<uint8_t>(leds->begin(), leds->end()) : std::vector<uint8_t>{};
    };
    units.run([&] {
        ASSERT_EQ(module->rebuildTracks(), 1);
        module->refreshTrackInputs();
        ASSERT_TRUE(host->selectTrack("Voice"));
        module->winkLed()->follow();
    });
    EXPECT_EQ(module->track(0)->ledState, kLedWinking);
    EXPECT_TRUE(units.settle([&] {
        return unitLeds() == std::vector<uint8_t>({0, 0, 12, 12, 0, 0, 0, 0});
    })) << ::testing::PrintToString(unitLeds());
    units.pass(std::chrono::milliseconds(2000));
    units.run([&] { module->winkLed()->follow(); });
    EXPECT_EQ(module->track(0)->ledState, kLedLit);
    EXPECT_TRUE(units.settle([&] {
        return unitLeds() == std::vector<uint8_t>({0, 0, 15, 15, 0, 0, 0, 0});
    })) << ::testing::PrintToString(unitLeds());
    // A press of the sixth input on the unit: the track goes to a new bus of inputs 5 and 6.
    units.run([&] {
        while (module->pendingReplyCount() > 0) (void)module->actOnUnitReply();  // the state replies of start-up
    });
    ASSERT_TRUE(units.transfer("HT470DS")->reportInputSelection(5));
    ASSERT_TRUE(units.settle([&] { return module->pendingReplyCount() > 0; }));
    bool acted = false;
    units.run([&] { acted = module->actOnUnitReply(); });
    EXPECT_TRUE(acted);
    EXPECT_EQ(host->mixer().trackInput("Voice"), "Stereo In");
    EXPECT_EQ(module->track(0)->inputMask, 0x30u);
    units.run([&] {
        (void)module->terminate();
        module->release();
        host.reset();
    });
}

#endif

}  // namespace
