// Stream objects: creation from a record, slots, packet geometry, descriptors, reshaping, the
// MIDI transmit rings and the WDM queues.
#include "harness.h"

namespace {

using namespace jmdbus::testing;

// Builds transmit and receive streams from hand-made entries in one engine over a fake host, then
// reads the stream's own fields to check what was derived from the entry. No test starts a stream
// on the bus; where a running stream matters, the flag is set by hand. Later steps in a test often
// depend on state left by earlier ones, such as a freed slot or a full ring. Each test gets its
// own fixture, so slots and the stream list start anew.
struct StreamObjects : ::testing::Test {
    PoolBalance pool;
    FakeHost host;
    // Declared last and so destroyed first: the host it points to, and the pool check, outlive it.
    CJmrFWStreamEngine engine{&host};
};

TEST_F(StreamObjects, FifthReceiveStreamAndReceiveWhileNotAllowedAreRefused)
{
    JMDBUS_STREAM_ENTRY entries[5];
    CJmrFWStream* s[5] = {};
    for (int i = 0; i < 4; ++i) {
        entries[i] = MakeEntry(2, 1 + i, 2, 1);
        ASSERT_EQ(engine.createStream(false, &entries[i], JMD_SPEED_S400, 48000, &s[i]), 0u);
        EXPECT_EQ(s[i]->slotIndex, ULONG(i));
        EXPECT_EQ(engine.receiveSlots[i], s[i]);
        EXPECT_EQ(entries[i].StreamHandle, reinterpret_cast<ULONG64>(s[i]));
    }
    entries[4] = MakeEntry(2, 9, 2, 1);
    EXPECT_EQ(engine.createStream(false, &entries[4], JMD_SPEED_S400, 48000, &s[4]), JMDBUS_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(s[4], nullptr);
    // After this s[1] serves only as a number to look up; it must not be dereferenced.
    engine.destroyStream(s[1]);
    EXPECT_EQ(engine.receiveSlots[1], nullptr);
    // Looked up before a new stream may take the same address.
    EXPECT_EQ(engine.findStream(reinterpret_cast<ULONG64>(s[1])), nullptr);
    // Slot 1 is free at this point, so the refusal below can only come from the flag and not from
    // a lack of slots.
    engine.receiveAllowed = FALSE;
    EXPECT_EQ(engine.createStream(false, &entries[4], JMD_SPEED_S400, 48000, &s[4]), JMDBUS_STATUS_OUT_OF_RANGE);
    engine.receiveAllowed = TRUE;
    ASSERT_EQ(engine.createStream(false, &entries[4], JMD_SPEED_S400, 48000, &s[4]), 0u);
    EXPECT_EQ(s[4]->slotIndex, 1u);  // the first free slot
    EXPECT_EQ(engine.findStream(reinterpret_cast<ULONG64>(s[4])), s[4]);
}

TEST_F(StreamObjects, ShapesThatCannotBeStreamedAreRefused)
{
    // In order: no slots at all, 65 PCM slots, 64 PCM plus one MIDI slot, too many ports, no
    // buffers, no packets. 33 ports need only 5 MIDI slots, so that case fails on the port count,
    // not on the slot total.
    const struct {
        ULONG pcm, ports, buffers, packets;
    } bad[] = {{0, 0, 4, 8}, {65, 0, 4, 8}, {64, 1, 4, 8}, {2, 33, 4, 8}, {2, 0, 0, 8}, {2, 0, 4, 0}};
    for (const auto& c : bad) {
        JMDBUS_STREAM_ENTRY e = MakeEntry(1, 0, c.pcm, c.ports, c.buffers, c.packets);
        // A non-null start value makes the null check below prove that a refused creation clears
        // the pointer.
        CJmrFWStream* s = reinterpret_cast<CJmrFWStream*>(1);
        EXPECT_EQ(engine.createStream(true, &e, JMD_SPEED_S400, 48000, &s), JMDBUS_STATUS_OUT_OF_RANGE)
            << c.pcm << " " << c.ports << " " << c.buffers << " " << c.packets;
        EXPECT_EQ(s, nullptr);
    }
    for (ULONG rate : {0u, 520000u}) {
        JMDBUS_STREAM_ENTRY e = MakeEntry(1, 0, 2, 0, 4, 8);
        CJmrFWStream* s = nullptr;
        EXPECT_EQ(engine.createStream(true, &e, JMD_SPEED_S400, rate, &s), JMDBUS_STATUS_OUT_OF_RANGE) << rate;
    }
    // A refused creation must not leave a half-built stream linked in the engine.
    EXPECT_TRUE(IsListEmpty(&engine.streamList));
}

TEST_F(StreamObjects, SlotTableAndGeometry)
{
    // Eight ports share one MIDI slot, so 10 ports take two slots, and the label after them marks
    // the end.
    JMDBUS_STREAM_ENTRY midi = MakeEntry(2, 3, 0, 10);
    CJmrFWStream* m = nullptr;
    ASSERT_EQ(engine.createStream(false, &midi, JMD_SPEED_S400, 48000, &m), 0u);
    EXPECT_EQ(m->dbs, 2u);
    EXPECT_EQ(m->slotTable[0].Label, 0x81u);
    EXPECT_EQ(m->slotTable[1].Label, 0x81u);
    EXPECT_EQ(m->slotTable[2].Label, JMD_LABEL_NONE);
    EXPECT_TRUE(m->midiOnly);
    EXPECT_EQ(m->packetSize, 4096u);

    JMDBUS_STREAM_ENTRY tx = MakeEntry(1, 0, 6, 0, 4, 8);
    CJmrFWStream* t = nullptr;
    ASSERT_EQ(engine.createStream(true, &tx, JMD_SPEED_S400, 48000, &t), 0u);
    // 8 data blocks of 6 four-byte slots, plus the 8-byte packet header.
    EXPECT_EQ(t->packetSize, 8u * 6 * 4 + 8);  // 200
    EXPECT_EQ(t->packetBufferSize, 32u * 200);
    EXPECT_EQ(t->pcmSlotCount, 6u);
    EXPECT_EQ(t->pcmSlotBits[0], 0x3Fu);
    // 48000 samples over 8000 cycles a second average 6 blocks a packet, so 32 packets carry 192,
    // although each has room for 8.
    EXPECT_EQ(t->totalDataBlocks, 32u * 6);
    EXPECT_FALSE(t->midiOnly);

    // A receive packet's room follows from the bus speed, not from the channel count. The bare
    // code 8 gets the same 1024 bytes as S100.
    const struct {
        ULONG speed, slot;
    } speeds[] = {{JMD_SPEED_S400, 4096}, {JMD_SPEED_S200, 2048}, {JMD_SPEED_S100, 1024}, {8, 1024}};
    for (const auto& c : speeds) {
        JMDBUS_STREAM_ENTRY rx = MakeEntry(2, 5, 18, 1, 2, 4);
        CJmrFWStream* r = nullptr;
        ASSERT_EQ(engine.createStream(false, &rx, c.speed, 96000, &r), 0u);
        EXPECT_EQ(r->packetSize, c.slot) << c.speed;
        EXPECT_EQ(r->descriptors[0].ulLength, c.slot * 4);
        // The MIDI stream above still holds one of the four receive slots, so without this the
        // fourth pass would be refused.
        engine.destroyStream(r);
    }
}

TEST_F(StreamObjects, DescriptorsAndTemplate)
{
    // Set before the creation, because the header template takes the node number at that time.
    engine.localNodeNumber = 0x2A;
    JMDBUS_STREAM_ENTRY tx = MakeEntry(1, 0, 18, 1, 3, 4);
    CJmrFWStream* t = nullptr;
    ASSERT_EQ(engine.createStream(true, &tx, JMD_SPEED_S400, 96000, &t), 0u);
    // Transmit uses one descriptor per packet: 3 buffers of 4 packets.
    ASSERT_EQ(t->descriptorCount, 12u);
    for (ULONG i = 0; i < 12; ++i) {
        const ISOCH_DESCRIPTOR& d = t->descriptors[i];
        EXPECT_EQ(d.fulFlags, ULONG(DESCRIPTOR_TIME_STAMP_ON_COMPLETION));
        EXPECT_EQ(d.ulTag, 1u);
        EXPECT_EQ(d.Context1, t);
        EXPECT_EQ(reinterpret_cast<ULONG_PTR>(d.Context2), i);
        // Only the last packet of a buffer calls back: 3, 7 and 11.
        EXPECT_EQ(d.Callback != nullptr, (i + 1) % 4 == 0) << i;
        // At 96000 a packet has room for 16 blocks; 18 PCM slots and one MIDI slot make 19.
        EXPECT_EQ(d.nMaxBytesPerFrame, 16u * 19 * 4 + 8);
        ASSERT_NE(d.Mdl, nullptr);
        EXPECT_EQ(MmGetMdlVirtualAddress(d.Mdl), t->packet(i));
        EXPECT_EQ(MmGetMdlByteCount(d.Mdl), t->packetSize);
    }
    const UCHAR want[8] = {0x2A, 19, 0, 0, 0x90, JMD_SFC_96000, 0xFF, 0xFF};
    EXPECT_EQ(memcmp(&t->cipTemplate, want, 8), 0);

    JMDBUS_STREAM_ENTRY rx = MakeEntry(2, 1, 2, 0, 3, 5);
    CJmrFWStream* r = nullptr;
    ASSERT_EQ(engine.createStream(false, &rx, JMD_SPEED_S200, 44100, &r), 0u);
    // Receive uses one descriptor per buffer, so each one spans 5 packets of 2048 bytes and has a
    // callback.
    ASSERT_EQ(r->descriptorArrayCount, 3u);
    for (ULONG b = 0; b < 3; ++b) {
        const ISOCH_DESCRIPTOR& d = r->descriptors[b];
        EXPECT_EQ(d.fulFlags, ULONG(DESCRIPTOR_SYNCH_ON_TAG | DESCRIPTOR_TIME_STAMP_ON_COMPLETION));
        EXPECT_EQ(d.ulLength, 5u * 2048);
        EXPECT_EQ(d.nMaxBytesPerFrame, 2048u);
        EXPECT_NE(d.Callback, nullptr);
        EXPECT_EQ(MmGetMdlVirtualAddress(d.Mdl), r->packet(b * 5));
    }
}

TEST_F(StreamObjects, RateChangeFillsAndClearsTheCadence)
{
    JMDBUS_STREAM_ENTRY tx = MakeEntry(1, 0, 2, 0);
    CJmrFWStream* t = nullptr;
    ASSERT_EQ(engine.createStream(true, &tx, JMD_SPEED_S400, 48000, &t), 0u);
    auto ones = [&] {
        int n = 0;
        for (ULONG i = 0; i < JMD_TX_CADENCE_LENGTH; ++i) n += t->cadence640[i];
        return n;
    };
    EXPECT_EQ(ones(), 0);
    // The second argument selects what the two values mean: 0 is PCM slots and ports, 1 is the
    // rate, 2 is buffers and packets per buffer.
    ASSERT_EQ(engine.reshapeStream(t, 1, 44100, 0), 0u);
    // 441 packets of 8 samples are 3528, just what 640 cycles hold at 44100. At 48000 the table
    // stays zero.
    EXPECT_EQ(ones(), 441);
    // 24576000 ticks a second / 44100 = 557.2789, kept times 100 and cut off, not rounded.
    EXPECT_EQ(t->timing.TicksPerSampleX100, 55727u);
    EXPECT_EQ(t->cipTemplate.Fdf, JMD_SFC_44100);
    EXPECT_EQ(t->totalDataBlocks, 32u / 2 * 11);  // 5, 6, 5, 6 ... over the 32 packets of the ring
    ASSERT_EQ(engine.reshapeStream(t, 1, 48000, 0), 0u);
    EXPECT_EQ(ones(), 0);
    EXPECT_EQ(t->sytInterval, 8u);
}

TEST_F(StreamObjects, ReshapeChannelsAndGeometry)
{
    JMDBUS_STREAM_ENTRY tx = MakeEntry(1, 0, 8, 0, 4, 8);
    CJmrFWStream* t = nullptr;
    ASSERT_EQ(engine.createStream(true, &tx, JMD_SPEED_S400, 48000, &t), 0u);
    // Gives slot 2 a WDM route, so that the reshape has something to reset even though the slot
    // stays PCM.
    t->wdmChannelOfSlot[2] = 3;
    t->slotTable[2].Label = JMD_LABEL_PCM_WDM;
    ASSERT_EQ(engine.reshapeStream(t, 0, 18, 9), 0u);
    EXPECT_EQ(t->dbs, 20u);
    EXPECT_EQ(t->slotTable[2].Label, JMD_LABEL_PCM);
    EXPECT_EQ(t->wdmChannelOfSlot[2], 0u);
    EXPECT_EQ(t->slotTable[18].Label, 0x81u);
    EXPECT_EQ(t->slotTable[19].Label, 0x81u);
    EXPECT_EQ(t->packetSize, 8u * 20 * 4 + 8);
    // Ten buffers of 4 packets need 40 descriptors, more than the 32 from the creation, and the
    // first callback moves from packet 7 to packet 3.
    ASSERT_EQ(engine.reshapeStream(t, 2, 10, 4), 0u);
    EXPECT_EQ(t->descriptorCount, 40u);
    EXPECT_EQ(t->descriptorArrayCount, 40u);
    EXPECT_EQ(t->descriptors[39].Context1, t);
    EXPECT_NE(t->descriptors[3].Callback, nullptr);
    EXPECT_EQ(t->descriptors[4].Callback, nullptr);
    // A shape the engine cannot stream leaves the stream as it was.
    EXPECT_EQ(engine.reshapeStream(t, 0, 70, 0), JMDBUS_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(engine.reshapeStream(t, 2, 0, 4), JMDBUS_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(t->dbs, 20u);
    EXPECT_EQ(t->descriptorCount, 40u);
}

TEST_F(StreamObjects, MidiRingTakesBytesUntilOnePlaceIsLeft)
{
    JMDBUS_STREAM_ENTRY tx = MakeEntry(1, 0, 2, 8);
    CJmrFWStream* t = nullptr;
    ASSERT_EQ(engine.createStream(true, &tx, JMD_SPEED_S400, 48000, &t), 0u);
    std::vector<UCHAR> bytes(600, 0x42);
    // The ring index is slot times 8 plus port: the MIDI slot comes after the two PCM slots, so it
    // is slot 2, here with port 3.
    EXPECT_EQ(t->writeMidi(2 * 8 + 3, bytes.data(), 600), 600u);  // not running: all taken, none kept
    EXPECT_EQ(t->midiWrite[2 * 8 + 3], 0u);
    t->running = TRUE;
    // The ring has 512 places and one stays empty, so that a full ring can be told from an empty
    // one.
    EXPECT_EQ(t->writeMidi(2 * 8 + 3, bytes.data(), 600), 511u);
    EXPECT_EQ(t->writeMidi(2 * 8 + 3, bytes.data(), 1), 0u);
    // The index one past the last ring is refused, even while running.
    EXPECT_EQ(t->writeMidi(JMD_MIDI_RINGS, bytes.data(), 1), 0u);
    t->resetMidiRings();
    EXPECT_EQ(t->writeMidi(2 * 8 + 3, bytes.data(), 3), 3u);
}

TEST_F(StreamObjects, WdmBuffersAreQueuedTakenBackAndReturnedOnDestroy)
{
    JMDBUS_STREAM_ENTRY tx = MakeEntry(1, 0, 2, 0);
    CJmrFWStream* t = nullptr;
    ASSERT_EQ(engine.createStream(true, &tx, JMD_SPEED_S400, 48000, &t), 0u);
    // Static because the callback is a lambda without captures and could not reach a local;
    // cleared because it outlives the test.
    static std::vector<PVOID> returned;
    returned.clear();
    t->wdmPlayback.BufferDone = [](PVOID, PVOID cookie, ULONG, PVOID) { returned.push_back(cookie); };
    UCHAR data[64];
    ASSERT_TRUE(JmdWdmClientSubmit(&t->wdmPlayback, Cookie(11), data, 64));
    ASSERT_TRUE(JmdWdmClientSubmit(&t->wdmPlayback, Cookie(12), data, 64));
    ASSERT_TRUE(JmdWdmClientSubmit(&t->wdmPlayback, Cookie(13), data, 64));
    EXPECT_EQ(JmdWdmClientTakeBack(&t->wdmPlayback, Cookie(12)), Cookie(12));
    EXPECT_EQ(JmdWdmClientTakeBack(&t->wdmPlayback, Cookie(12)), nullptr);
    // A null cookie takes the oldest buffer still queued, which leaves only 13 for the destroy to
    // hand back through BufferDone.
    EXPECT_EQ(JmdWdmClientTakeBack(&t->wdmPlayback, nullptr), Cookie(11));
    engine.destroyStream(t);
    EXPECT_EQ(returned, (std::vector<PVOID>{Cookie(13)}));
}

}  // namespace
