// The MIDI event buffer: note, controller and pitch-bend changes recorded as complete state
// snapshots stamped with their sample offset in the block, so that a core can ask, for any sample
// position of the current block, which notes were held (with their velocities and in press
// order), and what each controller and the pitch bend were. Events pushed while a block is being
// processed belong to the next block. Each ring holds at most 255 pending entries; a 256th push
// before the block consumes them makes the ring read as empty (its pending entries are lost).
#pragma once

#include "jframework/framework_build.h"

namespace JFRAMEWORK_NAMESPACE {

inline constexpr uint8 kNoNote = 255;
inline constexpr int16 kPitchBendCentre = 8192;
inline constexpr int32 kAllNotesOffController = 123;

// The held notes.
struct NQR_MidiNote_Data {
    uint8 velocity[128];  // per note number, 0 = not held
    uint8 order[128];     // held note numbers in press order; entries past the count hold 255
    int32 count;          // held notes, 0..127

    // Every note released.
    void clear();
    // velocity[n] <- v, n appended to the order (count at most 127: with 127 notes held a further
    // note overwrites the last order entry).
    void addNote(uint8 note, uint8 velocity);
    void removeNote(uint8 note);
    bool differs(const NQR_MidiNote_Data& other) const;
};

struct NQR_MidiControlChange_Data {
    uint8 value[128];  // per controller number
};

template <typename T, int32 N>
class JTemplateMidiBufferInfo {
public:
    struct Entry {
        T state;
        int32 time;
    };

    JTemplateMidiBufferInfo() : entries_{}, blockStart_{}, latest_{}, blockEnd_{} {}
    virtual ~JTemplateMidiBufferInfo() = default;

    virtual void init(const T* state)
    {
        blockStart_ = latest_ = blockEnd_ = *state;
        readIndex_ = writeIndex_ = blockEndIndex_ = 0;
    }
    virtual int32 push(const T* state, int32 time)
    {
        entries_[writeIndex_] = Entry{*state, time};
        latest_ = *state;
        writeIndex_ = next(writeIndex_);
        return writeIndex_;
    }
    virtual void copyBlockStartState(T* out) { *out = blockStart_; }
    virtual void copyLatestState(T* out) { *out = latest_; }
    virtual void copyBlockEndState(T* out) { *out = blockEnd_; }
    virtual void stateAt(T* out, int32 time) { *out = *stateAtPtr(time); }
    virtual const T* blockStartState() { return &blockStart_; }
    virtual const T* latestState() { return &latest_; }
    virtual const T* blockEndState() { return &blockEnd_; }
    // The state in force at `time` of the current block: the block-start state before its first
    // event, the block-end state once every event has passed, else the last event passed.
    virtual const T* stateAtPtr(int32 time)
    {
        int32 i = readIndex_;
        int32 last = -1;
        while (i != blockEndIndex_ && time >= entries_[i].time) {
            last = i;
            i = next(i);
        }
        if (last < 0) return &blockStart_;
        if (i == blockEndIndex_) return &blockEnd_;
        return &entries_[last].state;
    }
    virtual int32 blockEventCount() { return (blockEndIndex_ - readIndex_ + N) % N; }
    // The time of the first event of the block later than `time`; -1 when none.
    virtual int32 nextEventTime(int32 time)
    {
        for (int32 i = readIndex_; i != blockEndIndex_; i = next(i))
            if (entries_[i].time > time) return entries_[i].time;
        return -1;
    }
    // The events pushed since the last block become the current block.
    virtual void beginBlock()
    {
        blockEndIndex_ = writeIndex_;
        blockStart_ = blockEnd_;
        if (writeIndex_ != readIndex_) blockEnd_ = entries_[writeIndex_ == 0 ? N - 1 : writeIndex_ - 1].state;
    }
    virtual void endBlock() { readIndex_ = blockEndIndex_; }

private:
    static int32 next(int32 i) { return i + 1 == N ? 0 : i + 1; }

    Entry entries_[N];
    T blockStart_;
    T latest_;
    T blockEnd_;
    int32 readIndex_ = 0;
    int32 writeIndex_ = 0;
    int32 blockEndIndex_ = 0;
};

using JMidiNoteBuffer = JTemplateMidiBufferInfo<NQR_MidiNote_Data, 256>;
using JMidiControlChangeBuffer = JTemplateMidiBufferInfo<NQR_MidiControlChange_Data, 256>;
using JMidiPitchBendBuffer = JTemplateMidiBufferInfo<int16, 256>;

// Note numbers outside 0..127 are ignored (and read as not held); velocities are taken as 0..127.
class JMidiNoteInfo {
public:
    JMidiNoteInfo();
    virtual ~JMidiNoteInfo();
    virtual void beginBlock();
    virtual void endBlock();
    virtual void noteOff(int32 status, int32 note, int32 velocity, int32 time);
    virtual void noteOn(int32 status, int32 note, int32 velocity, int32 time);
    virtual void allNotesOff(int32 status, int32 data1, int32 data2, int32 time);
    virtual uint8 velocityAt(int32 note, int32 time);
    virtual uint8 velocity(int32 note);
    virtual bool isNoteOnAt(int32 note, int32 time);
    virtual bool isNoteOn(int32 note);
    virtual uint8 lastNoteAt(int32 time);
    virtual uint8 lastNote();
    virtual uint8 orderedNoteAt(int32 position, int32 time);
    virtual uint8 orderedNote(int32 position);
    virtual int32 noteCountAt(int32 time);
    virtual int32 noteCount();
    virtual bool hasChangedAt(int32 time);
    virtual void copyVelocitiesAt(int32 time, uint8* out);
    virtual void copyVelocities(uint8* out);
    virtual void copyOrderAt(int32 time, uint8* out);
    virtual void copyOrder(uint8* out);

    JMidiNoteBuffer& buffer() { return buffer_; }

private:
    JMidiNoteBuffer buffer_;
    NQR_MidiNote_Data lastSeen_;
};

class JMidiControlChangeInfo {
public:
    JMidiControlChangeInfo();
    virtual ~JMidiControlChangeInfo();
    virtual void beginBlock();
    virtual void endBlock();
    virtual uint8 controllerAt(int32 controller, int32 time);
    virtual uint8 controller(int32 controller);
    virtual void setController(int32 status, int32 controller, int32 value, int32 time);

    JMidiControlChangeBuffer& buffer() { return buffer_; }

private:
    JMidiControlChangeBuffer buffer_;
};

class JMidiPitchBendInfo {
public:
    JMidiPitchBendInfo();
    virtual ~JMidiPitchBendInfo();
    virtual void beginBlock();
    virtual void endBlock();
    virtual int16 pitchBendAt(int32 time);
    virtual int16 pitchBend();
    // value <- ((msb << 7) & 0x3FFF) | (lsb & 0x7F)
    virtual void setPitchBend(int32 status, int32 lsb, int32 msb, int32 time);

    JMidiPitchBendBuffer& buffer() { return buffer_; }

private:
    JMidiPitchBendBuffer buffer_;
};

class JMidiEvent {
public:
    JMidiEvent();
    virtual ~JMidiEvent();
    virtual void beginBlock();
    virtual void endBlock();
    virtual uint8 velocityAt(int32 note, int32 time);
    virtual uint8 velocity(int32 note);
    virtual bool isNoteOnAt(int32 note, int32 time);
    virtual bool isNoteOn(int32 note);
    virtual uint8 lastNoteAt(int32 time);
    virtual uint8 lastNote();
    virtual uint8 orderedNoteAt(int32 position, int32 time);
    virtual uint8 orderedNote(int32 position);
    virtual int32 noteCountAt(int32 time);
    virtual int32 noteCount();
    virtual bool hasChangedAt(int32 time);
    virtual uint8 controllerAt(int32 controller, int32 time);
    virtual uint8 controller(int32 controller);
    virtual int16 pitchBendAt(int32 time);
    virtual int16 pitchBend();
    // By the status byte's high nibble (the channel is not examined): 0x80 note off, 0x90 note on
    // (velocity 0 releases), 0xB0 controller (123 also releases every note), 0xE0 pitch bend.
    virtual void dispatch(int32 status, int32 data1, int32 data2, int32 time);

    JMidiNoteInfo& noteInfo() { return notes_; }
    JMidiControlChangeInfo& controlChangeInfo() { return controllers_; }
    JMidiPitchBendInfo& pitchBendInfo() { return pitchBend_; }

private:
    JMidiNoteInfo notes_;
    JMidiControlChangeInfo controllers_;
    JMidiPitchBendInfo pitchBend_;
};

// The buffer as cores written against the older interface see it.
class JOldMidiEvent : public JMidiEvent {
public:
    JOldMidiEvent();
    ~JOldMidiEvent() override;
    // Also remembers `time` as the query time (the effect-editor build remembers nothing).
    int32 noteCountAt(int32 time) override;

    virtual int32 getNoteCountAt(int32 time);
    // The n-th held note at the query time (the effect-editor build: of the current note state).
    virtual int16 orderedNoteAtQueryTime(int32 position);
    // The held notes at `time` in ascending note order (as many as noteCountAt reports); answers
    // that count. out holds 128 bytes.
    virtual int32 copyHeldNotesAt(int32 time, uint8* out);
    virtual int16 copyHeldNotes(uint8* out);
    virtual uint8 lastNoteAtByte(int32 time);
    virtual bool hasChanged(int32 time);
    virtual void selectController(int32 controller);
    virtual uint8 controllerAtTime(int32 controller, int32 time);
    virtual uint8 selectedControllerAt(int32 time);

#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    int32 queryTime() const
    {
        return queryTime_;
    }
#endif
    int32 selectedController() const
    {
        return selectedController_;
    }

private:
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    int32 queryTime_ = 0;
#endif
    int32 selectedController_ = 0;
};

}  // namespace JFRAMEWORK_NAMESPACE
