// The meter and MIDI event buffers.
#include <gtest/gtest.h>

#include <vector>

#include "jframework/model_midievent.h"
#include "jframework/model_vubuffer.h"

namespace {

using namespace JFRAMEWORK_NAMESPACE;

std::vector<uint8> heldOrder(JMidiEvent& midi)
{
    std::vector<uint8> order;
    for (int32 i = 0; i < midi.noteCount(); ++i) order.push_back(midi.orderedNote(i));
    return order;
}

// Events recorded before a block belong to it.
void runBlock(JMidiEvent& midi)
{
    midi.beginBlock();
}

TEST(MidiEvent, NotesHeldReleasedAndInPressOrder)
{
    JMidiEvent midi;
    midi.dispatch(0x90, 60, 100, 0);
    midi.dispatch(0x91, 64, 90, 1);  // another channel: the same state
    midi.dispatch(0x92, 67, 80, 2);
    midi.dispatch(0x80, 60, 0, 3);
    runBlock(midi);
    EXPECT_EQ(heldOrder(midi), (std::vector<uint8>{64, 67}));
    EXPECT_EQ(midi.noteCount(), 2);
    EXPECT_EQ(midi.lastNote(), 67);
    EXPECT_EQ(midi.velocity(60), 0);
    EXPECT_EQ(midi.velocity(64), 90);
    EXPECT_EQ(midi.orderedNote(2), kNoNote);
    EXPECT_EQ(midi.orderedNote(127), kNoNote);
    midi.endBlock();

    // Note on with velocity 0 releases; a second note on re-orders.
    midi.dispatch(0x90, 67, 0, 0);
    midi.dispatch(0x90, 64, 20, 1);
    midi.dispatch(0x90, 70, 50, 2);
    midi.dispatch(0x90, 64, 30, 3);
    runBlock(midi);
    EXPECT_EQ(heldOrder(midi), (std::vector<uint8>{70, 64}));
    EXPECT_EQ(midi.velocity(64), 30);
    EXPECT_EQ(midi.lastNote(), 64);
    midi.endBlock();

    // Controller 123 on any channel releases every note and keeps its own value.
    midi.dispatch(0xB7, 123, 5, 0);
    runBlock(midi);
    EXPECT_EQ(midi.noteCount(), 0);
    EXPECT_EQ(midi.lastNote(), kNoNote);
    EXPECT_FALSE(midi.isNoteOn(70));
    EXPECT_EQ(midi.controller(123), 5);
    midi.endBlock();
}

TEST(MidiEvent, ControllersPitchBendAndStatusesIgnored)
{
    JMidiEvent midi;
    EXPECT_EQ(midi.pitchBend(), 8192);
    struct Bend {
        int32 lsb, msb;
        int16 value;
    } bends[] = {{0, 64, 8192}, {127, 127, 16383}, {0, 0, 0}, {1, 0, 1}, {0x80 | 5, 0x80 | 1, 133}};
    for (const Bend& b : bends) {
        midi.dispatch(0xE3, b.lsb, b.msb, 0);
        runBlock(midi);
        EXPECT_EQ(midi.pitchBend(), b.value) << b.lsb << " " << b.msb;
        midi.endBlock();
    }
    midi.dispatch(0xB0, 7, 100, 0);
    midi.dispatch(0xB0, 7, 300, 1);  // taken as 127
    midi.dispatch(0xB0, 200, 1, 2);  // no such controller
    midi.dispatch(0xB0, -1, 1, 2);
    midi.dispatch(0xA0, 60, 1, 3);  // aftertouch, program change, system messages: nothing
    midi.dispatch(0xC0, 1, 0, 3);
    midi.dispatch(0xF8, 0, 0, 3);
    midi.dispatch(0x90, 128, 100, 4);  // no such note
    midi.dispatch(0x90, -5, 100, 4);
    runBlock(midi);
    EXPECT_EQ(midi.controller(7), 127);
    EXPECT_EQ(midi.controllerAt(7, 0), 100);
    EXPECT_EQ(midi.controller(200), 0);
    EXPECT_EQ(midi.noteCount(), 0);
    EXPECT_EQ(midi.noteInfo().buffer().blockEventCount(), 0);
    EXPECT_EQ(midi.controlChangeInfo().buffer().blockEventCount(), 2);
    midi.endBlock();
}

TEST(MidiEvent, StatesAtSamplePositionsOfTheBlock)
{
    JMidiEvent midi;
    midi.dispatch(0x90, 60, 100, 32);
    midi.dispatch(0xB0, 1, 64, 10);
    midi.beginBlock();
    JTemplateMidiBufferInfo<NQR_MidiNote_Data, 256>& notes = midi.noteInfo().buffer();
    EXPECT_FALSE(midi.isNoteOnAt(60, 0));
    EXPECT_FALSE(midi.isNoteOnAt(60, 31));
    EXPECT_TRUE(midi.isNoteOnAt(60, 32));
    EXPECT_TRUE(midi.isNoteOnAt(60, 511));
    EXPECT_EQ(midi.noteCountAt(31), 0);
    EXPECT_EQ(midi.velocityAt(60, 40), 100);
    EXPECT_EQ(notes.nextEventTime(0), 32);
    EXPECT_EQ(notes.nextEventTime(31), 32);
    EXPECT_EQ(notes.nextEventTime(32), -1);
    EXPECT_EQ(notes.blockEventCount(), 1);
    EXPECT_EQ(midi.controllerAt(1, 9), 0);
    EXPECT_EQ(midi.controllerAt(1, 10), 64);
    // An event pushed while the block runs belongs to the next one.
    midi.dispatch(0x80, 60, 0, 5);
    EXPECT_TRUE(midi.isNoteOnAt(60, 100));
    EXPECT_EQ(notes.blockEventCount(), 1);
    midi.endBlock();
    midi.beginBlock();
    EXPECT_TRUE(midi.isNoteOnAt(60, 4));  // the previous block's end state
    EXPECT_FALSE(midi.isNoteOnAt(60, 5));
    EXPECT_EQ(notes.nextEventTime(0), 5);
    midi.endBlock();
    // A block without events keeps the state.
    midi.beginBlock();
    EXPECT_FALSE(midi.isNoteOnAt(60, 0));
    EXPECT_EQ(notes.nextEventTime(0), -1);
    midi.endBlock();
}

TEST(MidiEvent, HasChangedComparesWithTheLastStateSeen)
{
    JMidiEvent midi;
    midi.dispatch(0x90, 60, 100, 10);
    midi.beginBlock();
    EXPECT_FALSE(midi.hasChangedAt(0));
    EXPECT_TRUE(midi.hasChangedAt(10));
    EXPECT_FALSE(midi.hasChangedAt(20));
    EXPECT_TRUE(midi.hasChangedAt(0));
    midi.endBlock();
}

TEST(MidiEvent, TheOldViewListsHeldNotesInNoteOrder)
{
    JOldMidiEvent midi;
    midi.dispatch(0x90, 72, 1, 0);
    midi.dispatch(0x90, 48, 2, 0);
    midi.dispatch(0x90, 60, 3, 20);
    midi.selectController(11);
    midi.dispatch(0xB0, 11, 99, 0);
    midi.beginBlock();
    uint8 notes[128] = {};
    EXPECT_EQ(midi.copyHeldNotesAt(0, notes), 2);
    EXPECT_EQ(notes[0], 48);
    EXPECT_EQ(notes[1], 72);
    EXPECT_EQ(midi.copyHeldNotes(notes), 3);
    EXPECT_EQ((std::vector<uint8>(notes, notes + 3)), (std::vector<uint8>{48, 60, 72}));
    EXPECT_EQ(midi.getNoteCountAt(5), 2);
    EXPECT_EQ(midi.queryTime(), 5);
    EXPECT_EQ(midi.orderedNoteAtQueryTime(1), 48);  // press order at the query time
    EXPECT_EQ(midi.orderedNoteAtQueryTime(2), kNoNote);
    EXPECT_EQ(midi.lastNoteAtByte(30), 60);
    EXPECT_EQ(midi.selectedControllerAt(0), 99);
    EXPECT_EQ(midi.controllerAtTime(11, 0), 99);
    EXPECT_EQ(midi.copyHeldNotesAt(0, nullptr), 2);
    midi.endBlock();
}

TEST(MidiEvent, AFullRingLosesItsPendingEvents)
{
    // 255 pending events are kept ...
    JMidiEvent kept;
    for (int32 i = 0; i < 255; ++i) kept.dispatch(0xB0, 1, i % 128, i);
    kept.beginBlock();
    EXPECT_EQ(kept.controlChangeInfo().buffer().blockEventCount(), 255);
    EXPECT_EQ(kept.controller(1), 254 % 128);
    kept.endBlock();
    // ... the 256th makes the ring read as empty.
    JMidiEvent lost;
    for (int32 i = 0; i < 256; ++i) lost.dispatch(0x90, i % 128, 100, i);
    lost.beginBlock();
    EXPECT_EQ(lost.noteInfo().buffer().blockEventCount(), 0);
    EXPECT_EQ(lost.noteCount(), 0);
    lost.endBlock();
    lost.dispatch(0x90, 1, 100, 0);
    lost.beginBlock();
    EXPECT_TRUE(lost.isNoteOn(1));  // the ring works on
    lost.endBlock();
}

TEST(MidiEvent, HeldNotesAreCappedAt127)
{
    JMidiEvent midi;
    for (int32 n = 0; n < 128; ++n) midi.dispatch(0x90, n, 100, 0);
    midi.beginBlock();
    EXPECT_EQ(midi.noteCount(), 127);
    EXPECT_EQ(midi.orderedNote(126), 126);
    EXPECT_EQ(midi.orderedNote(127), 127);  // the last order entry, past the count
    midi.endBlock();
}

TEST(VuBuffer, LevelsBecomeCurrentAfterTheirTime)
{
    JVuBuffer vu(3, 0.0f);
    EXPECT_EQ(vu.getChannelCount(), 3);
    // Delay 0: a level pushed at position 0 is current after the block.
    vu.setTimeOffset(0);
    vu.setLevel(0, 0.5f, 0);
    vu.setLevel(1, 0.25f, 300);
    EXPECT_EQ(vu.getLevel(0), 0.0f);
    vu.advance(256);
    EXPECT_EQ(vu.getLevel(0), 0.5f);
    EXPECT_EQ(vu.getLevel(1), 0.0f);  // 300 samples are not yet through
    vu.advance(256);
    EXPECT_EQ(vu.getLevel(1), 0.25f);

    // A delay longer than the block: current in a later block.
    vu.setTimeOffset(600);
    vu.setLevel(2, 0.75f, 0);
    vu.advance(512);
    EXPECT_EQ(vu.getLevel(2), 0.0f);
    vu.advance(512);
    EXPECT_EQ(vu.getLevel(2), 0.75f);

    // Out of range: ignored, read as 0.
    vu.setLevel(-1, 1.0f, 0);
    vu.setLevel(3, 1.0f, 0);
    vu.resetLevel(7, 1.0f);
    EXPECT_EQ(vu.getLevel(-1), 0.0f);
    EXPECT_EQ(vu.getLevel(3), 0.0f);
    EXPECT_EQ(JVuBuffer(0, 1.0f).getLevel(0), 0.0f);
    EXPECT_EQ(JVuBuffer(-4, 1.0f).getChannelCount(), 0);
}

TEST(VuBuffer, ResetConsumeAndTheLevelAtATime)
{
    JVuBuffer vu(2, 0.1f);
    EXPECT_EQ(vu.getLevel(1), 0.1f);
    vu.setTimeOffset(0);
    vu.setLevel(0, 0.3f, 10);
    vu.setLevel(0, 0.6f, 20);
    float at = 0.0f;
    vu.channelInfo(0)->getAt(&at, 15);
    EXPECT_EQ(at, 0.3f);
    vu.channelInfo(0)->getAt(&at, 5);
    EXPECT_EQ(at, 0.1f);
    vu.resetLevel(0, 0.9f);  // current at once, the queue dropped
    EXPECT_EQ(vu.getLevel(0), 0.9f);
    vu.advance(100);
    EXPECT_EQ(vu.getLevel(0), 0.9f);
    // Time 0 is due without advancing (the controller's meter path).
    vu.setLevel(1, 0.4f, 0);
    vu.consumeDue();
    EXPECT_EQ(vu.getLevel(1), 0.4f);
    vu.resetAll(0.0f);
    EXPECT_EQ(vu.getLevel(0), 0.0f);
    EXPECT_EQ(vu.getLevel(1), 0.0f);
}

TEST(VuBuffer, AFullRingLosesItsPendingLevels)
{
    JVuBuffer vu(1, 0.0f);
    for (int32 i = 1; i <= 255; ++i) vu.setLevel(0, static_cast<float>(i), 0);
    EXPECT_EQ(vu.channelInfo(0)->pendingCount(), 255);
    vu.advance(1);
    EXPECT_EQ(vu.getLevel(0), 255.0f);  // every one, oldest first
    for (int32 i = 1; i <= 256; ++i) vu.setLevel(0, static_cast<float>(1000 + i), 0);
    EXPECT_EQ(vu.channelInfo(0)->pendingCount(), 0);
    vu.advance(1);
    EXPECT_EQ(vu.getLevel(0), 255.0f);  // nothing pending: the level stays
    // Extreme times and offsets never overflow.
    vu.setTimeOffset(INT32_MAX);
    vu.setLevel(0, 1.0f, INT32_MAX);
    vu.advance(INT32_MIN);
    vu.setTimeOffset(INT32_MIN);
    vu.setLevel(0, 2.0f, INT32_MIN);
    vu.advance(INT32_MAX);
    EXPECT_EQ(vu.getLevel(0), 2.0f);
}

}  // namespace
