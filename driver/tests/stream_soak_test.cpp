// Streaming soak: an HT470DS and an HT470R stream both ways with the bus device for JM_SOAK_SECONDS
// simulated seconds, with a bus reset every few seconds and the HT470R unplugged and plugged in
// again half-way. After every reset each stream runs again and carries its packets without a
// sample path error; at the end nothing is left in pool. Time moves on in settled steps (the
// fixture's advance): the driver's restart and listen-again work items run at the bus time they
// were queued for, however late the worker thread comes on a busy machine.
#include <string>

#include "bed_stream_fixture.h"

#ifndef JM_SOAK_SECONDS
#define JM_SOAK_SECONDS 60
#endif

namespace jmdbus::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kResetEvery = 4;  // seconds

TEST_F(BusStreamBed, SoakWithResetsAndAUnitUnpluggedAndPluggedIn)
{
    startStreams({"HT470DS", "HT470R"}, 48000);
    advance(3s);
    auto& ds = streaming[0];
    auto& r = streaming[1];
    sim::ieee1394::Bus* bus = r.unit->bus();
    ASSERT_NE(bus, nullptr);
    const int unplugAt = JM_SOAK_SECONDS / 2;
    bool unplugged = false;
    ULONG resets = 0;
    int windowFailures = 0;
    for (int second = kResetEvery; second <= JM_SOAK_SECONDS; second += kResetEvery) {
        if (!unplugged && second >= unplugAt) {
            r.unit->stopTransmit();
            r.unit->stopReceive();
            ASSERT_TRUE(r.unit->unplug());
            unplugged = true;
            advance(2s);
            ASSERT_TRUE(r.unit->plug(*bus));
            advance(1s);  // it boots; the manager sets its streams up again
            r.in = r.unit->startReceive(r.in->format());
            ASSERT_TRUE(r.in);
            ASSERT_TRUE(r.unit->startTransmit(r.out));
        } else {
            ASSERT_TRUE(control(h, IOCTL_JMDBUS_BUS_RESET, nullptr, 0, nullptr, 0).ok);
        }
        advance(100ms);
        ASSERT_TRUE(waitStreamRestarts(resets + 1)) << "at " << second << " s";
        // The units lock onto the restarted transmit stream afresh (their receivers measure the
        // cadence from the stream's first packet).
        for (auto& u : streaming) {
            u.unit->stopReceive();
            u.in = u.unit->startReceive(u.in->format());
            ASSERT_TRUE(u.in);
        }
        // Every reset (the unplug and the plug-in too) restarts the streams once the new node
        // number is known.
        const ULONG restarts = driverStatus().StreamRestarts;
        EXPECT_GT(restarts, resets) << "at " << second << " s";
        resets = restarts;
        // The talk starts 2 s after the restart; then one second of streaming is checked.
        advance(2500ms);
        const auto dsBefore = ds.in->stats();
        const auto rBefore = r.in->stats();
        const auto rxBefore = info(rxEntry->StreamHandle)->DbcErrors;
        const auto rx2Before = info(rxEntry2->StreamHandle)->DbcErrors;
        advance(1s);
        const auto dsAfter = ds.in->stats();
        const auto rAfter = r.in->stats();
        bool ok = true;
        for (const auto& [before, after] : {std::pair{dsBefore, dsAfter}, std::pair{rBefore, rAfter}}) {
            ok = ok && after.packets >= before.packets + 7900;
            ok = ok && after.dbcErrors == before.dbcErrors && after.sytErrors == before.sytErrors &&
                 after.cadenceErrors == before.cadenceErrors && after.formatErrors == before.formatErrors &&
                 after.labelErrors == before.labelErrors;
            ok = ok && after.lastSid == (host().localNodeAddress() & 0x3F);
        }
        std::string receive;  // the host's receive streams: active, packet valid, DBC errors in the window
        for (const auto& [entry, before] : {std::pair{rxEntry.get(), rxBefore}, std::pair{rxEntry2.get(), rx2Before}}) {
            const auto i = info(entry->StreamHandle);
            ok = ok && i->Active == 1 && i->PacketValid == 1 && i->DbcErrors == before && i->Status == JMDBUS_STATUS_SUCCESS;
            receive += " " + std::to_string(i->Active) + "/" + std::to_string(i->PacketValid) + "/" + std::to_string(i->DbcErrors - before);
        }
        const auto tx = info(txEntry->StreamHandle);
        ok = ok && tx->Flags == JMDBUS_STREAM_INFO_RUNNING && tx->Status == JMDBUS_STATUS_SUCCESS;
        EXPECT_TRUE(ok) << "streams not all back " << second << " s in: unit packets " << dsBefore.packets << " -> " << dsAfter.packets
                        << ", " << rBefore.packets << " -> " << rAfter.packets << ", errors " << dsAfter.dbcErrors << "/"
                        << dsAfter.sytErrors << "/" << dsAfter.cadenceErrors << "/" << dsAfter.formatErrors << " sid "
                        << int(dsAfter.lastSid) << " host " << (host().localNodeAddress() & 0x3F) << ", transmit flags " << tx->Flags
                        << ", receive streams (active/valid/new DBC errors)" << receive;
        windowFailures += ok ? 0 : 1;
        if (windowFailures > 3) break;
        advance(std::chrono::milliseconds(kResetEvery * 1000 - 3600));
    }
    EXPECT_TRUE(unplugged);
    EXPECT_GE(resets, ULONG(JM_SOAK_SECONDS / kResetEvery));
}

}  // namespace
}  // namespace jmdbus::testing
