// The plug-ins' state chunk (what IComponent::getState writes and setState reads, and what
// ".vstpreset" files carry as "Comp"): a snapshot of the unit's parameter memory for the effect's
// parameters. All offsets count from the stream position where the chunk starts; numbers are
// little-endian except the morph points.
//
//   records   one per address-map entry (map order) whose address is at most 227 and not 118:
//             uint16 address, int32 value (GetValue on the unit channel; 0 when the read fails)
//   strip only (effect kinds 0 and 1), after the records:
//     +0    uint16 118, int32 its value (the morph position)
//     +6    uint16 0xFFFF, the KADE record's tag, then the 768-byte KADE record:
//     +8    256 bytes  the morph preset's name: element i of address 206 (low byte) up to the first
//                      element that is 0, the rest zero (a name of 256 elements has no terminator)
//     +264  32 bytes   "KADE", 4 zero, 1, 7 zero, elements 0..3 of address 226 (low bytes), 12 zero
//     +296  9 x 40     morph point j: addresses 207..223 on channel 9 x unit channel + j as uint16
//                      big-endian, then 6 zero bytes
//     +656  120 zero
// The strip's chunk is 120 + 6 + 770 = 896 bytes, the reverb's 11 records, 66 bytes.
//
// Without a memory (a processor bound to no unit, without a memory of its own) the records carry
// the storage's own values (plain value + 0.5 truncated, 0 for an entry without a parameter), and
// the strip's chunk ends after them (120 bytes): restored onto a unit, it leaves the unit's morph
// preset and morph position as they are. Read without a memory, a chunk's records and morph
// position set the storage's values of their addresses; its KADE record is checked and dropped.
//
// Reading (setState) checks each record's address against its map entry: a record of another
// address refuses the chunk before anything is written. The reverb's address-128 record may be
// missing (a 60-byte chunk) or be another record; either way it counts as absent. The reverb's
// values are written once every record is read; the strip's once the part after the records is
// read, so its morph preset and morph position reach the unit before them. A strip chunk ends at
// the size its preset file's "Comp" entry names, else at the end of the stream.
#pragma once

#include <atomic>

#include "jframework/model_devicestorage.h"
#include "vst3host/interfaces.h"

namespace Quellmark::Vst::MyVst {

// The effect editors' copy (JFRAMEWORK_EFFECT_EDITOR_BUILD=1, on jframework_fx) has a namespace of
// its own, so that both copies can live in one process.
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
inline namespace fx {
#endif

inline constexpr int32 kRecordSize = 6;
inline constexpr int32 kKadeRecordSize = 770;  // the tag and 768 bytes
inline constexpr int32 kKadeNameSize = 256;
inline constexpr uint16 kMorphPositionAddress = 118;
inline constexpr uint16 kKadeTag = 0xFFFF;
inline constexpr uint16 kOptionalReverbAddress = 128;
inline constexpr uint16 kLastRecordAddress = 227;
// The reverb record the effect editors' older states carry in place of 128 (Graph Select).
inline constexpr uint16 kUnmappedRecordAddress = 0xFFFF;

// The VST3 build: a stack object over the unit's parameter memory and the effect's storage
// (neither owned) for one getState or setState; it has IComponent's layout so that a preset file
// can store and restore it. Only getState and setState do work.
//
// The effect editors' build (the state component of their host widget): made with new, one
// reference, deleted by the release that takes the count to 0; the channel follows the widget's.
// It differs from the VST3 build in these points:
//   - without a memory both operations answer kResultFalse (there is no state of its own);
//   - the reverb's storage maps 130 ... 139 only: getState writes the record 128 after them (the
//     memory's value), so the chunk is the VST3 build's 66 bytes; setState applies only 130 ... 139
//     and ignores a record 128 and the record 65535 that older states carry;
//   - setState reads the whole chunk before it writes anything and then sends the morph table,
//     the morph position and the records, in that order; a stream that starts like a preset file
//     whose chunk list cannot be read is refused.
class Component final : public IComponent {
public:
    Component(IZuParmBank* memory, JFRAMEWORK_NAMESPACE::JT4RParameterStorage* storage, uint16 channel)
        : memory_(memory), storage_(storage), channel_(channel)
    {}

    tresult queryInterface(const TUID, void** obj) override;
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    uint32 addRef() override
    {
        return ++references_;
    }
    uint32 release() override
    {
        const uint32 left = --references_;
        if (left == 0) delete this;
        return left;
    }
#else
    uint32 addRef() override
    {
        return 1;
    }
    uint32 release() override
    {
        return 1;
    }
#endif
    tresult initialize(FUnknown*) override
    {
        return kResultOk;
    }
    tresult terminate() override
    {
        return kResultOk;
    }
    tresult getControllerClassId(TUID) override
    {
        return kResultOk;
    }
    tresult setIoMode(IoMode) override
    {
        return kResultOk;
    }
    int32 getBusCount(MediaType, BusDirection) override
    {
        return 0;
    }
    tresult getBusInfo(MediaType, BusDirection, int32, BusInfo&) override
    {
        return kResultOk;
    }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override
    {
        return kResultOk;
    }
    tresult activateBus(MediaType, BusDirection, int32, TBool) override
    {
        return kResultOk;
    }
    tresult setActive(TBool) override
    {
        return kResultOk;
    }

    // kResultFalse when the stream or the storage is missing or a read or check fails (see above);
    // kResultOk otherwise.
    tresult setState(IBStream* state) override;
    // kResultFalse when the stream or the storage is missing or the stream takes the chunk short;
    // kResultOk after writing it (without a memory: the records of the storage's own values).
    tresult getState(IBStream* state) override;

    uint16 getChannel() const
    {
        return channel_;
    }
    void setChannel(uint16 channel)
    {
        channel_ = channel;
    }

private:
#if JFRAMEWORK_EFFECT_EDITOR_BUILD
    ~Component() = default;
    std::atomic<uint32> references_{1};
#endif
    IZuParmBank* memory_;
    JFRAMEWORK_NAMESPACE::JT4RParameterStorage* storage_;
    uint16 channel_;
};

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
}  // namespace fx
#endif

}  // namespace Quellmark::Vst::MyVst
