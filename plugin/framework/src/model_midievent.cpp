/*
 * Turns timed MIDI messages into note, controller and pitch-bend state that can be asked for by
 * time. JMidiEvent::dispatch routes a message by its status to one of three stores, and the store
 * pushes a complete new state with the message's time into its buffer. Note and controller changes
 * start from a copy of the latest state, so several messages in one block build on each other.
 * Queries that take a time read the state for that time, the others read the block-end state.
 * JOldMidiEvent adds calls that lean on a remembered query time or a selected controller.
 */
#include "jframework/model_midievent.h"

#include <cstring>

namespace JFRAMEWORK_NAMESPACE {

namespace {

// One check serves note numbers, controller numbers and press-order positions, because each of
// them indexes a 128-entry array.
bool validNumber(int32 n)
{
    return n >= 0 && n < 128;
}

// Clamps instead of masking: 200 becomes 127, where keeping the low seven bits would give 72.
uint8 dataByte(int32 value)
{
    return static_cast<uint8>(value <= 0 ? 0 : value >= 127 ? 127 : value);
}

}  // namespace

void NQR_MidiNote_Data::clear()
{
    std::memset(velocity, 0, sizeof velocity);
    // A byte fill works here because the entries are single bytes. Unused slots must read kNoNote,
    // since 0 is a valid note number.
    std::memset(order, kNoNote, sizeof order);
    count = 0;
}

// Does not look for an earlier entry of the same note, so the caller has to remove it first or the
// note would be listed twice.
void NQR_MidiNote_Data::addNote(uint8 note, uint8 v)
{
    if (note >= 128) return;
    velocity[note] = v;
    order[count] = note;
    if (count < 127) ++count;
}

// Closes the gap so the press order stays contiguous. With order 60, 64, 67 and count 3, removing
// 64 moves 67 to slot 1, puts kNoNote in slot 2 and leaves count 2. A note that isn't listed
// changes neither order nor count.
void NQR_MidiNote_Data::removeNote(uint8 note)
{
    if (note >= 128) return;
    velocity[note] = 0;
    for (int32 i = 0; i < count; ++i) {
        if (order[i] != note) continue;
        for (int32 j = i; j + 1 < count; ++j) order[j] = order[j + 1];
        order[count - 1] = kNoNote;
        --count;
        return;
    }
}

// Compares press order as well as velocities, so the same notes held in a different order, or
// struck again at another velocity, count as a difference.
bool NQR_MidiNote_Data::differs(const NQR_MidiNote_Data& other) const
{
    return count != other.count || std::memcmp(velocity, other.velocity, sizeof velocity) != 0 ||
           std::memcmp(order, other.order, sizeof order) != 0;
}

// ---- JMidiNoteInfo

JMidiNoteInfo::JMidiNoteInfo()
{
    NQR_MidiNote_Data empty;
    empty.clear();
    buffer_.init(&empty);
    // Starting from the same empty state means the first hasChangedAt call answers false if no
    // note has arrived by then.
    lastSeen_ = empty;
}

JMidiNoteInfo::~JMidiNoteInfo() = default;

void JMidiNoteInfo::beginBlock()
{
    buffer_.beginBlock();
}

void JMidiNoteInfo::endBlock()
{
    buffer_.endBlock();
}

void JMidiNoteInfo::noteOff(int32, int32 note, int32, int32 time)
{
    if (!validNumber(note)) return;
    NQR_MidiNote_Data state = *buffer_.latestState();
    state.removeNote(static_cast<uint8>(note));
    (void)buffer_.push(&state, time);  // the write index is the ring's business
}

// A note-on for a held note moves it to the end of the press order with its new velocity. Velocity
// 0 acts as a release, as MIDI running status relies on.
void JMidiNoteInfo::noteOn(int32, int32 note, int32 velocity, int32 time)
{
    if (!validNumber(note)) return;
    NQR_MidiNote_Data state = *buffer_.latestState();
    state.removeNote(static_cast<uint8>(note));
    // Zero in the velocity table means "not held", so a note that is being pressed is stored with
    // at least 1. A negative velocity clamps to 0 and therefore ends up as 1.
    if (velocity != 0) state.addNote(static_cast<uint8>(note), dataByte(velocity) ? dataByte(velocity) : 1);
    (void)buffer_.push(&state, time);  // as above
}

// Pushes an empty state without reading the latest one, so whatever was held before no longer
// matters from this time on.
void JMidiNoteInfo::allNotesOff(int32, int32, int32, int32 time)
{
    NQR_MidiNote_Data empty;
    empty.clear();
    (void)buffer_.push(&empty, time);  // as above
}

// An invalid note number answers 0, the same as a note that isn't held.
uint8 JMidiNoteInfo::velocityAt(int32 note, int32 time)
{
    return validNumber(note) ? buffer_.stateAtPtr(time)->velocity[note] : 0;
}

uint8 JMidiNoteInfo::velocity(int32 note)
{
    return validNumber(note) ? buffer_.blockEndState()->velocity[note] : 0;
}

bool JMidiNoteInfo::isNoteOnAt(int32 note, int32 time)
{
    return velocityAt(note, time) != 0;
}

bool JMidiNoteInfo::isNoteOn(int32 note)
{
    return velocity(note) != 0;
}

namespace {

// The newest held note sits at the end of the press order. After pressing 60, 64, 67 and releasing
// 67 this answers 64, which is what last-note priority needs.
uint8 lastOf(const NQR_MidiNote_Data& s)
{
    return s.count > 0 ? s.order[s.count - 1] : kNoNote;
}

}  // namespace

uint8 JMidiNoteInfo::lastNoteAt(int32 time)
{
    return lastOf(*buffer_.stateAtPtr(time));
}

uint8 JMidiNoteInfo::lastNote()
{
    return lastOf(*buffer_.blockEndState());
}

// The position is checked against the array size, not the number of held notes; a slot no note
// occupies answers kNoNote.
uint8 JMidiNoteInfo::orderedNoteAt(int32 position, int32 time)
{
    return validNumber(position) ? buffer_.stateAtPtr(time)->order[position] : kNoNote;
}

uint8 JMidiNoteInfo::orderedNote(int32 position)
{
    return validNumber(position) ? buffer_.blockEndState()->order[position] : kNoNote;
}

int32 JMidiNoteInfo::noteCountAt(int32 time)
{
    return buffer_.stateAtPtr(time)->count;
}

int32 JMidiNoteInfo::noteCount()
{
    return buffer_.blockEndState()->count;
}

// Compares with the state seen by the previous call and then replaces it, so asking twice for the
// same time answers false the second time. Callers of one object share that memory: one caller's
// query uses up the change for the others.
bool JMidiNoteInfo::hasChangedAt(int32 time)
{
    const NQR_MidiNote_Data* now = buffer_.stateAtPtr(time);
    const bool changed = now->differs(lastSeen_);
    lastSeen_ = *now;
    return changed;
}

// The destination must have room for 128 bytes, one velocity per note number. A null destination
// is ignored.
void JMidiNoteInfo::copyVelocitiesAt(int32 time, uint8* out)
{
    if (out) std::memcpy(out, buffer_.stateAtPtr(time)->velocity, 128);
}

void JMidiNoteInfo::copyVelocities(uint8* out)
{
    if (out) std::memcpy(out, buffer_.blockEndState()->velocity, 128);
}

void JMidiNoteInfo::copyOrderAt(int32 time, uint8* out)
{
    if (out) std::memcpy(out, buffer_.stateAtPtr(time)->order, 128);
}

void JMidiNoteInfo::copyOrder(uint8* out)
{
    if (out) std::memcpy(out, buffer_.blockEndState()->order, 128);
}

// ---- JMidiControlChangeInfo

JMidiControlChangeInfo::JMidiControlChangeInfo()
{
    NQR_MidiControlChange_Data zero{};
    buffer_.init(&zero);
}

JMidiControlChangeInfo::~JMidiControlChangeInfo() = default;

void JMidiControlChangeInfo::beginBlock()
{
    buffer_.beginBlock();
}

void JMidiControlChangeInfo::endBlock()
{
    buffer_.endBlock();
}

uint8 JMidiControlChangeInfo::controllerAt(int32 number, int32 time)
{
    return validNumber(number) ? buffer_.stateAtPtr(time)->value[number] : 0;
}

uint8 JMidiControlChangeInfo::controller(int32 number)
{
    return validNumber(number) ? buffer_.blockEndState()->value[number] : 0;
}

void JMidiControlChangeInfo::setController(int32, int32 number, int32 value, int32 time)
{
    if (!validNumber(number)) return;
    NQR_MidiControlChange_Data state = *buffer_.latestState();
    state.value[number] = dataByte(value);
    (void)buffer_.push(&state, time);  // the write index is the ring's business
}

// ---- JMidiPitchBendInfo

JMidiPitchBendInfo::JMidiPitchBendInfo()
{
    // Queries made before the first pitch-bend message must read the centre position, not 0, which
    // is the lowest bend.
    const int16 centre = kPitchBendCentre;
    buffer_.init(&centre);
}

JMidiPitchBendInfo::~JMidiPitchBendInfo() = default;

void JMidiPitchBendInfo::beginBlock()
{
    buffer_.beginBlock();
}

void JMidiPitchBendInfo::endBlock()
{
    buffer_.endBlock();
}

int16 JMidiPitchBendInfo::pitchBendAt(int32 time)
{
    return *buffer_.stateAtPtr(time);
}

int16 JMidiPitchBendInfo::pitchBend()
{
    return *buffer_.blockEndState();
}

void JMidiPitchBendInfo::setPitchBend(int32, int32 lsb, int32 msb, int32 time)
{
    // Joins two seven-bit halves into 0..16383. msb 64 with lsb 0 gives 64 << 7 = 8192, and 127
    // with 127 gives 16383; the masks drop higher bits of either byte.
    const int16 value = static_cast<int16>(((static_cast<uint32>(msb) << 7) & 0x3FFFu) | (static_cast<uint32>(lsb) & 0x7Fu));
    (void)buffer_.push(&value, time);  // the write index is the ring's business
}

// ---- JMidiEvent

JMidiEvent::JMidiEvent() = default;
JMidiEvent::~JMidiEvent() = default;

void JMidiEvent::beginBlock()
{
    notes_.beginBlock();
    controllers_.beginBlock();
    pitchBend_.beginBlock();
}

void JMidiEvent::endBlock()
{
    notes_.endBlock();
    controllers_.endBlock();
    pitchBend_.endBlock();
}

uint8 JMidiEvent::velocityAt(int32 note, int32 time)
{
    return notes_.velocityAt(note, time);
}

uint8 JMidiEvent::velocity(int32 note)
{
    return notes_.velocity(note);
}

bool JMidiEvent::isNoteOnAt(int32 note, int32 time)
{
    return notes_.isNoteOnAt(note, time);
}

bool JMidiEvent::isNoteOn(int32 note)
{
    return notes_.isNoteOn(note);
}

uint8 JMidiEvent::lastNoteAt(int32 time)
{
    return notes_.lastNoteAt(time);
}

uint8 JMidiEvent::lastNote()
{
    return notes_.lastNote();
}

uint8 JMidiEvent::orderedNoteAt(int32 position, int32 time)
{
    return notes_.orderedNoteAt(position, time);
}

uint8 JMidiEvent::orderedNote(int32 position)
{
    return notes_.orderedNote(position);
}

int32 JMidiEvent::noteCountAt(int32 time)
{
    return notes_.noteCountAt(time);
}

int32 JMidiEvent::noteCount()
{
    return notes_.noteCount();
}

bool JMidiEvent::hasChangedAt(int32 time)
{
    return notes_.hasChangedAt(time);
}

uint8 JMidiEvent::controllerAt(int32 number, int32 time)
{
    return controllers_.controllerAt(number, time);
}

uint8 JMidiEvent::controller(int32 number)
{
    return controllers_.controller(number);
}

int16 JMidiEvent::pitchBendAt(int32 time)
{
    return pitchBend_.pitchBendAt(time);
}

int16 JMidiEvent::pitchBend()
{
    return pitchBend_.pitchBend();
}

void JMidiEvent::dispatch(int32 status, int32 data1, int32 data2, int32 time)
{
    // The low four bits carry the channel and are masked off, so all channels feed the same state.
    switch (status & 0xF0) {
    case 0x80:
        notes_.noteOff(status, data1, data2, time);
        break;
    case 0x90:
        notes_.noteOn(status, data1, data2, time);
        break;
    case 0xB0:
        controllers_.setController(status, data1, data2, time);
        // The message is recorded as a controller value first, then also releases the held notes
        // at the same time.
        if (data1 == kAllNotesOffController) notes_.allNotesOff(status, data1, data2, time);
        break;
    case 0xE0:
        pitchBend_.setPitchBend(status, data1, data2, time);
        break;
    default:
        break;
    }
}

// ---- JOldMidiEvent

JOldMidiEvent::JOldMidiEvent() = default;
JOldMidiEvent::~JOldMidiEvent() = default;

// Outside the effect-editor build this also remembers the time, which orderedNoteAtQueryTime reads
// later. Call it first to choose the moment those positions refer to.
int32 JOldMidiEvent::noteCountAt(int32 time)
{
#if !JFRAMEWORK_EFFECT_EDITOR_BUILD
    queryTime_ = time;
#endif
    return JMidiEvent::noteCountAt(time);
}

int32 JOldMidiEvent::getNoteCountAt(int32 time)
{
    return noteCountAt(time);
}

int16 JOldMidiEvent::orderedNoteAtQueryTime(int32 position)
{
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    // Nothing is remembered: the current note state's press order.
    return orderedNote(static_cast<int16>(position));
#else
    return orderedNoteAt(position, queryTime_);
#endif
}

// Writes held notes by ascending note number, not press order. A null destination just returns the
// count, so a caller can size its buffer first; going through noteCountAt moves the remembered
// query time too.
int32 JOldMidiEvent::copyHeldNotesAt(int32 time, uint8* out)
{
    const int32 count = noteCountAt(time);
    if (!out) return count;
    int32 n = 0;
    for (int32 note = 0; note < 128 && n < count; ++note)
        if (velocityAt(note, time) != 0) out[n++] = static_cast<uint8>(note);
    return count;
}

// Same listing for the block-end state; the remembered query time stays untouched.
int16 JOldMidiEvent::copyHeldNotes(uint8* out)
{
    const int32 count = noteCount();
    if (out) {
        int32 n = 0;
        for (int32 note = 0; note < 128 && n < count; ++note)
            if (velocity(note) != 0) out[n++] = static_cast<uint8>(note);
    }
    return static_cast<int16>(count);
}

uint8 JOldMidiEvent::lastNoteAtByte(int32 time)
{
    return lastNoteAt(time);
}

bool JOldMidiEvent::hasChanged(int32 time)
{
    return hasChangedAt(time);
}

// Stores the number unchecked; an out-of-range selection makes selectedControllerAt answer 0.
void JOldMidiEvent::selectController(int32 number)
{
    selectedController_ = number;
}

uint8 JOldMidiEvent::controllerAtTime(int32 number, int32 time)
{
    return controllerAt(number, time);
}

uint8 JOldMidiEvent::selectedControllerAt(int32 time)
{
    return controllerAt(selectedController_, time);
}

}  // namespace JFRAMEWORK_NAMESPACE
