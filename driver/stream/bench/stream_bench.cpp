// The packet paths on prepared buffers: building one transmit packet and processing one received
// packet of 16 blocks x 18 PCM channels and a MIDI slot at 96 kHz, with the low-latency client,
// a WDM client and MIDI all active; and one simulated second of the engine streaming two units
// both ways at 96 kHz.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "sim1394/bytes.h"
#include "sim1394/cycle.h"
#include "simunits/stream.h"
#include "stream/streamengine.h"

namespace {

using sim::ieee1394::CycleTime;

constexpr ULONG kPcm = 18;
constexpr ULONG kPorts = 8;
constexpr ULONG kL = 512;

struct NoHost final : IJmdStreamHost {
    void queueMaintenance() override {}
    void recycleDescriptors(CJmrFWStream*, ULONG, ULONG) override {}
};

JMDBUS_STREAM_ENTRY Entry(ULONG kind, ULONG buffers, ULONG packets)
{
    JMDBUS_STREAM_ENTRY e{};
    e.Kind = kind;
    e.Channel = kind == 1 ? 0 : 1;
    e.BufferCount = buffers;
    e.PacketsPerBuffer = packets;
    e.ChannelCount = kPcm;
    e.MidiPortCount = kPorts;
    return e;
}

void SetCycle(ISOCH_DESCRIPTOR& d, std::uint64_t cycle)
{
    const ULONG raw = CycleTime::fromCycleIndex(cycle).raw();
    memcpy(&d.CycleTime, &raw, 4);
}

void BM_BuildTransmitPacket(benchmark::State& state)
{
    NoHost host;
    CJmrFWStreamEngine engine(&host);
    JMDBUS_STREAM_ENTRY entry = Entry(1, 32, 1);
    CJmrFWStream* s = nullptr;
    if (engine.createStream(true, &entry, JMD_SPEED_S400, 96000, &s) != 0) {
        state.SkipWithError("stream");
        return;
    }
    engine.resetTransmitPositions(s, true);
    s->active = s->running = TRUE;
    std::vector<std::vector<LONG>> out(kPcm, std::vector<LONG>(kL, 0x123400));
    for (ULONG x = 0; x < kPcm; ++x) s->asioBuffers[x] = out[x].data();
    engine.asioStream = s;
    engine.asio.Running = TRUE;
    engine.asio.BufferLength = kL;
    engine.timeLine.Locked = TRUE;
    std::vector<LONG> wdm(16 * kPcm, 0x00100000);
    s->wdmPlayback.SampleBits = 32;
    s->wdmPlayback.Channels = kPcm;
    s->wdmPlayback.Running = TRUE;
    for (ULONG x = 0; x < kPcm; ++x) {
        s->wdmRouted[x] = 1;
        s->wdmChannelOfSlot[x] = x + 1;
    }
    JmdWdmClientSubmit(&s->wdmPlayback, reinterpret_cast<PVOID>(1), wdm.data(), ULONG(wdm.size() * 4));
    auto* record = CONTAINING_RECORD(s->wdmPlayback.PendingList.Flink, JMD_WDM_BUFFER, Link);
    const UCHAR bytes[4] = {0x90, 0x40, 0x7F, 0xF8};
    std::uint64_t cycle = 1000;
    KIRQL irql;
    KeAcquireSpinLock(engine.engineLock(), &irql);
    for (auto _ : state) {
        // Prepared: a data packet of the cadence, a full WDM record, bytes in every MIDI ring.
        s->cadenceIndex = 0;
        if (record->Consumed != 0) {
            RemoveEntryList(&record->Link);
            InsertTailList(&s->wdmPlayback.PendingList, &record->Link);
            record->Consumed = 0;
        }
        for (ULONG sub = 0; sub < 8; ++sub) {
            const ULONG ring = kPcm * 8 + sub;
            if (s->midiRead[ring] == s->midiWrite[ring]) {
                s->midiWrite[ring] = (s->midiWrite[ring] + 4) % JMD_MIDI_RING_BYTES;
                memcpy(s->midiRingData + ring * JMD_MIDI_RING_BYTES + s->midiRead[ring], bytes, 4);
            }
        }
        SetCycle(s->descriptors[s->nextGroup], cycle++);
        engine.buildTransmitPackets(s);
        benchmark::DoNotOptimize(s->packetBuffer);
    }
    KeReleaseSpinLock(engine.engineLock(), irql);
    InitializeListHead(&s->wdmPlayback.PendingList);
    InitializeListHead(&s->wdmPlayback.DoneList);
    ExFreePoolWithTag(record, JMD_WDM_BUFFER_TAG);
    engine.destroyStream(s);
}
BENCHMARK(BM_BuildTransmitPacket);

void BM_ProcessReceivedPacket(benchmark::State& state)
{
    NoHost host;
    CJmrFWStreamEngine engine(&host);
    JMDBUS_STREAM_ENTRY entry = Entry(2, 2, 1);
    CJmrFWStream* s = nullptr;
    if (engine.createStream(false, &entry, JMD_SPEED_S400, 96000, &s) != 0) {
        state.SkipWithError("stream");
        return;
    }
    engine.resetReceivePositions(s, false);
    s->active = s->running = TRUE;
    // A locked stream: every pass starts where the last one ended.
    s->syncLocked = TRUE;
    s->firstPacket = FALSE;
    std::vector<std::vector<LONG>> staging(kPcm, std::vector<LONG>(2 * kL, 0));
    for (ULONG x = 0; x < kPcm; ++x) s->asioBuffers[x] = staging[x].data();
    engine.asio.Running = TRUE;
    engine.asio.BufferLength = kL;
    s->resyncNeeded = FALSE;
    std::vector<LONG> capture(16 * kPcm, 0);
    s->wdmCaptureSource = TRUE;
    engine.capture.SampleBits = 32;
    engine.capture.Channels = kPcm;
    engine.capture.Running = TRUE;
    for (ULONG x = 0; x < kPcm; ++x) s->wdmChannelOfSlot[x] = x + 1;
    JmdWdmClientSubmit(&engine.capture, reinterpret_cast<PVOID>(1), capture.data(), ULONG(capture.size() * 4));
    auto* record = CONTAINING_RECORD(engine.capture.PendingList.Flink, JMD_WDM_BUFFER, Link);
    engine.mapMidiInput(s, 3);
    ULONG midiBytes = 0;
    for (ULONG p = 0; p < kPorts; ++p) {
        engine.setMidiReceiver(
            s, 3, p, [](PVOID c, UCHAR, LONGLONG) { ++*static_cast<ULONG*>(c); }, &midiBytes);
    }
    // One packet of a unit, with a MIDI byte in every block.
    const ULONG dbs = kPcm + 1;
    for (ULONG i = 0; i < 2; ++i) {
        PUCHAR slot = s->packet(i);
        const ULONG length = 8 + 16 * dbs * 4;
        sim::ieee1394::storeLe16(slot, 0);
        sim::ieee1394::storeLe32(slot + 4, length << 16 | 1u << 14 | 0xA0);
        sim::ieee1394::storeBe32(slot + 8, 2u << 24 | dbs << 16 | 0);
        sim::ieee1394::storeBe32(slot + 12, 0x90u << 24 | ULONG(JMD_SFC_96000) << 16 | 0x1234);
        for (ULONG b = 0; b < 16; ++b) {
            for (ULONG x = 0; x < dbs; ++x) {
                sim::ieee1394::storeBe32(slot + 16 + (b * dbs + x) * 4, x < kPcm ? 0x40000000u | (x << 16) | b : 0x81900000u);
            }
        }
    }
    KIRQL irql;
    KeAcquireSpinLock(engine.engineLock(), &irql);
    for (auto _ : state) {
        // Prepared: the packet continues the last one, the capture record has room.
        s->lastCycle = 7999;
        s->expectedDbc = 256;
        if (record->Consumed != 0) {
            RemoveEntryList(&record->Link);
            InsertTailList(&engine.capture.PendingList, &record->Link);
            record->Consumed = 0;
        }
        engine.processReceivePackets(s, false);
        benchmark::DoNotOptimize(staging[0].data());
    }
    KeReleaseSpinLock(engine.engineLock(), irql);
    if (midiBytes == 0 || s->dbcErrors != 0 || s->restartRequest) {
        state.SkipWithError("the packet was not processed");
    }
    InitializeListHead(&engine.capture.PendingList);
    InitializeListHead(&engine.capture.DoneList);
    ExFreePoolWithTag(record, JMD_WDM_BUFFER_TAG);
    engine.destroyStream(s);
}
BENCHMARK(BM_ProcessReceivedPacket);

// One simulated second of the engine: the host transmit stream (18 + MIDI at 96 kHz, groups of 8,
// with the low-latency client running) and two receive streams of 18 + MIDI. The units' packets
// of one second are made beforehand (the unit's second second: in the steady state a second of
// 96 kHz blocking-mode packets repeats exactly, 96000 blocks move the DBC by a multiple of 256
// and 8000 cycles keep the SYT's cycle nibble). The controller's part is kept out of the figure:
// every packet slot holds a data packet's blocks from the start, and per cycle only the time
// stamp, the isochronous header and the CIP header are stored. The figure is the driver's CPU
// time per simulated second (10 ms = 1% of a core).
void BM_EngineSecondAt96k(benchmark::State& state)
{
    NoHost host;
    CJmrFWStreamEngine engine(&host);
    JMDBUS_STREAM_ENTRY txEntry = Entry(1, 4, 8);
    JMDBUS_STREAM_ENTRY rxEntry[2] = {Entry(2, 4, 8), Entry(2, 4, 8)};
    CJmrFWStream* tx = nullptr;
    CJmrFWStream* rx[2] = {};
    if (engine.createStream(true, &txEntry, JMD_SPEED_S400, 96000, &tx) != 0 ||
        engine.createStream(false, &rxEntry[0], JMD_SPEED_S400, 96000, &rx[0]) != 0 ||
        engine.createStream(false, &rxEntry[1], JMD_SPEED_S400, 96000, &rx[1]) != 0) {
        state.SkipWithError("streams");
        return;
    }
    std::vector<std::vector<LONG>> out(kPcm, std::vector<LONG>(kL, 0));
    std::vector<std::vector<LONG>> staging(2 * kPcm, std::vector<LONG>(2 * kL, 0));
    std::vector<std::vector<LONG>> in(kPcm, std::vector<LONG>(kL, 0));
    for (ULONG x = 0; x < kPcm; ++x) {
        tx->asioBuffers[x] = out[x].data();
        rx[0]->asioBuffers[x] = staging[x].data();
        rx[1]->asioBuffers[x] = staging[kPcm + x].data();
        engine.asio.InputBuffers[x] = in[x].data();
        engine.asio.InputStaging[x] = staging[x].data();
    }
    engine.asioStream = tx;
    engine.asio.Running = TRUE;
    engine.asio.BufferLength = kL;
    sim::units::StreamFormat f;
    f.rate = 96000;
    f.pcmChannels = kPcm;
    f.midiPorts = kPorts;
    std::uint64_t cycle = 16 * 1000 + 2;
    struct Header {
        UCHAR cip[8];
        ULONG length;
    };
    std::vector<Header> second[2];
    for (int u = 0; u < 2; ++u) {
        sim::units::UnitTransmitter unit(f);
        for (ULONG n = 0; n < 16000; ++n) {
            sim::ieee1394::IsoPacket p;
            unit.transmit(cycle + n, CycleTime::fromCycleIndex(cycle + n), p);
            if (n >= 8000) {
                Header h;
                memcpy(h.cip, p.data, 8);
                h.length = p.length;
                second[u].push_back(h);
                if (p.length > 8) {
                    for (ULONG i = 0; i < rx[u]->descriptorCount; ++i) {
                        memcpy(rx[u]->packet(i) + 16, p.data + 8, p.length - 8);
                    }
                }
            }
        }
    }
    engine.resetTransmitPositions(tx, true);
    tx->active = tx->running = TRUE;
    ULONG rxPos[2] = {0, 0};
    for (CJmrFWStream* r : rx) {
        engine.resetReceivePositions(r, false);
        engine.setListenStart(r, CycleTime::fromCycleIndex(cycle).raw());
        r->active = r->running = TRUE;
    }
    ULONG txPos = 0;
    for (auto _ : state) {
        for (ULONG n = 0; n < 8000; ++n, ++cycle) {
            KIRQL irql;
            for (int u = 0; u < 2; ++u) {
                const Header& h = second[u][n];
                CJmrFWStream* r = rx[u];
                PUCHAR slot = r->packet(rxPos[u]);
                sim::ieee1394::storeLe16(slot, CycleTime::fromCycleIndex(cycle).stamp16());
                sim::ieee1394::storeLe32(slot + 4, h.length << 16 | 1u << 14 | 0xA0);
                memcpy(slot + 8, h.cip, 8);
                const ULONG i = rxPos[u];
                rxPos[u] = (i + 1) % r->descriptorCount;
                if ((i + 1) % r->packetsPerBuffer == 0) {
                    KeAcquireSpinLock(engine.engineLock(), &irql);
                    engine.processReceivePackets(r, false);
                    KeReleaseSpinLock(engine.engineLock(), irql);
                }
            }
            const ULONG i = txPos;
            txPos = (i + 1) % tx->descriptorCount;
            SetCycle(tx->descriptors[i], cycle);
            if ((i + 1) % tx->packetsPerBuffer == 0) {
                KeAcquireSpinLock(engine.engineLock(), &irql);
                engine.serviceReceiveStreams(tx, ULONG(cycle % 8000));
                engine.buildTransmitPackets(tx);
                KeReleaseSpinLock(engine.engineLock(), irql);
            }
        }
    }
    if (rx[0]->dbcErrors != 0 || rx[1]->dbcErrors != 0 || rx[0]->restartRequest || rx[1]->restartRequest) {
        state.SkipWithError("the receive streams did not run cleanly");
    } else if (!engine.timeLine.Locked) {
        state.SkipWithError("the time line did not lock");
    }
    engine.destroyStream(tx);
    engine.destroyStream(rx[0]);
    engine.destroyStream(rx[1]);
}
BENCHMARK(BM_EngineSecondAt96k)->Unit(benchmark::kMillisecond);

}  // namespace
