// Fuzz target of the receive processor: the input is a sequence of received packet slots (a
// 16-bit stamp, a 16-bit data length and up to 200 bytes of packet each) stored into a receive
// stream that feeds the low-latency staging rings, the WDM capture client, MIDI input and a
// following transmit stream, with a transmit pass after every buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "stream/streamengine.h"

namespace {

// Drops recycle and maintenance requests: no bus device stands behind the streams, and the loop
// below reuses the packet slots itself.
struct NoHost final : IJmdStreamHost {
    void queueMaintenance() override {}
    void recycleDescriptors(CJmrFWStream*, ULONG, ULONG) override {}
};

VOID IgnoreByte(PVOID, UCHAR, LONGLONG) {}
VOID IgnoreDone(PVOID, PVOID, ULONG, PVOID) {}

}  // namespace

// The first four bytes choose the configuration and the rest is read as packet records. Every
// input builds its own engine and streams, so no state carries over from one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return 0;
    }
    NoHost host;
    CJmrFWStreamEngine engine(&host);
    JMDBUS_STREAM_ENTRY rxEntry{};
    rxEntry.Kind = 2;
    rxEntry.Channel = 1;
    rxEntry.BufferCount = 2;
    rxEntry.PacketsPerBuffer = 4;
    // Gives 0 to 4 PCM channels and 0 to 16 MIDI ports; the sample buffers below are sized for the
    // 4.
    rxEntry.ChannelCount = data[0] % 5;
    rxEntry.MidiPortCount = data[1] % 17;
    // With both counts at zero the stream would carry nothing, so one PCM channel is forced.
    if (rxEntry.ChannelCount + rxEntry.MidiPortCount == 0) {
        rxEntry.ChannelCount = 1;
    }
    JMDBUS_STREAM_ENTRY txEntry = rxEntry;
    txEntry.Kind = 1;
    txEntry.Channel = 0;
    CJmrFWStream* rx = nullptr;
    CJmrFWStream* tx = nullptr;
    const ULONG rate = (data[2] & 1) ? 44100 : 96000;
    if (engine.createStream(false, &rxEntry, JMD_SPEED_S200, rate, &rx) != 0 ||
        engine.createStream(true, &txEntry, JMD_SPEED_S400, rate, &tx) != 0) {
        return 0;
    }
    // Four channels of two 32-frame halves: channel 3 starts at 3 * 64 = 192 and ends at 255, the
    // last element.
    std::vector<LONG> staging(4 * 2 * 32, 0);
    std::vector<LONG> out(4 * 32, 0);
    for (ULONG x = 0; x < rx->pcmChannels; ++x) {
        rx->asioBuffers[x] = &staging[x * 64];
        tx->asioBuffers[x] = &out[x * 32];
        rx->wdmChannelOfSlot[x] = x + 1;
    }
    engine.asio.Running = TRUE;
    engine.asio.BufferLength = 32;
    engine.asio.ReceiveBits = (data[2] & 2) ? 16 : 32;
    engine.asioStream = tx;
    rx->wdmCaptureSource = TRUE;
    engine.capture.SampleBits = (data[2] & 4) ? 24 : 16;
    engine.capture.Channels = rx->pcmChannels;
    engine.capture.Running = TRUE;
    engine.capture.BufferDone = &IgnoreDone;
    std::vector<UCHAR> capture(4096);
    JmdWdmClientSubmit(&engine.capture, capture.data(), capture.data(), ULONG(capture.size()));
    engine.mapMidiInput(rx, 3);
    for (ULONG p = 0; p < rx->midiPorts; ++p) {
        engine.setMidiReceiver(rx, 3, p, &IgnoreByte, nullptr);
    }
    engine.followStream(tx, rx, 16);
    {
        KIRQL irql;  // under the engine lock, as a start resets them
        KeAcquireSpinLock(engine.engineLock(), &irql);
        engine.resetTransmitPositions(tx, true);
        KeReleaseSpinLock(engine.engineLock(), irql);
    }
    engine.resetReceivePositions(rx, false);
    engine.setListenStart(rx, JmdMakeCycleTime(0, data[3], 0));
    rx->running = rx->active = tx->running = tx->active = TRUE;

    ULONG slot = 0;
    ULONG txSlot = 0;
    std::size_t at = 4;
    // A record needs its full four-byte head, so one to three bytes left at the end are ignored.
    while (at + 4 <= size) {
        const ULONG stamp = data[at] | ULONG(data[at + 1]) << 8;
        // This length goes into the packet header as given, whatever number of bytes is really
        // stored, so the processor also meets headers that disagree with their data.
        const ULONG length = (data[at + 2] | ULONG(data[at + 3]) << 8) & 0xFFFF;
        at += 4;
        // Takes what is left, up to 200 bytes. With size 20 and at 8, n is 12 and the loop ends;
        // with nothing left, n is 0 and the packet is all zeros.
        const std::size_t n = size - at < 200 ? size - at : 200;
        PUCHAR p = rx->packet(slot);
        // Slots are reused in a ring, so bytes of an earlier packet must not show behind a shorter
        // one.
        memset(p, 0, rx->packetSize);
        memcpy(p, &stamp, 2);
        const ULONG header = length << 16 | 0xA0;
        memcpy(p + 4, &header, 4);
        memcpy(p + 8, data + at, n);
        at += n;
        KIRQL irql;
        KeAcquireSpinLock(engine.engineLock(), &irql);
        // Processing waits for the last slot of a buffer, at first slot 3 with four packets per
        // buffer. Packets of a buffer that the input doesn't fill are stored but not processed.
        if ((slot + 1) % rx->packetsPerBuffer == 0) {
            engine.processReceivePackets(rx, false);
            // A transmit pass: completion times from the stamps, the follow ring drained.
            for (ULONG i = 0; i < tx->packetsPerBuffer; ++i) {
                // Consecutive cycles that wrap at the second: a stamp of 7999 gives 7999, 0, 1, 2.
                const ULONG t = JmdMakeCycleTime(0, (stamp + i) % 8000, 0);
                memcpy(&tx->descriptors[(txSlot + i) % tx->descriptorCount].CycleTime, &t, 4);
            }
            engine.serviceReceiveStreams(tx, stamp % 8000);
            engine.buildTransmitPackets(tx);
            txSlot = (txSlot + tx->packetsPerBuffer) % tx->descriptorCount;
        }
        KeReleaseSpinLock(engine.engineLock(), irql);
        slot = (slot + 1) % rx->descriptorCount;
    }
    // The transmit stream follows the receive stream, so it is destroyed first, while the other
    // still exists.
    engine.destroyStream(tx);
    engine.destroyStream(rx);
    LIST_ENTRY rest;
    InitializeListHead(&rest);
    KIRQL irql;
    KeAcquireSpinLock(&engine.capture.ListLock, &irql);
    // Pending records are taken too, because a capture buffer that was only partly filled is still
    // on that list and its record would otherwise not be freed.
    JmdWdmClientTakeDoneLocked(&engine.capture, &rest, true);
    KeReleaseSpinLock(&engine.capture.ListLock, irql);
    JmdWdmClientReturnList(&engine.capture, &rest);
    return 0;
}
