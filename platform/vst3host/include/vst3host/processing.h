// What a host drives a processor with: IAudioProcessor with its setup and process records (bus
// buffers, process context), the parameter changes of a block (IParameterChanges with one
// IParamValueQueue per parameter) and its events (IEventList with note-on and note-off events),
// each interface whole in its published slot order. The records keep the natural alignment of the
// 64-bit build; their offsets are checked.
#pragma once

#include "vst3host/interfaces.h"

namespace Quellmark::Vst {

using Sample32 = float;
using Sample64 = double;
using SampleRate = double;
using TSamples = int64;
using TQuarterNotes = double;
using SpeakerArrangement = uint64;
using Speaker = uint64;

namespace SpeakerArr {
inline constexpr SpeakerArrangement kEmpty = 0;
inline constexpr SpeakerArrangement kMono = 1ull << 19;
inline constexpr SpeakerArrangement kStereo = 3;  // left and right
// The channels of an arrangement: one per speaker bit.
inline int32 getChannelCount(SpeakerArrangement arr)
{
    return static_cast<int32>(__builtin_popcountll(arr));
}
}  // namespace SpeakerArr

enum SymbolicSampleSizes { kSample32 = 0, kSample64 = 1 };
enum ProcessModes { kRealtime = 0, kPrefetch = 1, kOffline = 2 };

// What setupProcessing tells a processor (24 bytes).
struct ProcessSetup {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 maxSamplesPerBlock;
    SampleRate sampleRate;
};
JM_RECORD_LAYOUT(ProcessSetup, 24);
JM_FIELD(ProcessSetup, processMode, 0);
JM_FIELD(ProcessSetup, symbolicSampleSize, 4);
JM_FIELD(ProcessSetup, maxSamplesPerBlock, 8);
JM_FIELD(ProcessSetup, sampleRate, 16);

// One bus's channel buffers for one block (24 bytes); silenceFlags bit c: channel c is silent.
struct AudioBusBuffers {
    int32 numChannels;
    uint64 silenceFlags;
    union {
        Sample32** channelBuffers32;
        Sample64** channelBuffers64;
    };
};
JM_RECORD_LAYOUT(AudioBusBuffers, 24);
JM_FIELD(AudioBusBuffers, numChannels, 0);
JM_FIELD(AudioBusBuffers, silenceFlags, 8);
JM_FIELD(AudioBusBuffers, channelBuffers32, 16);

// Chord and frame-rate parts of the process context.
struct Chord {
    uint8 keyNote;
    uint8 rootNote;
    int16 chordMask;
};
JM_RECORD(Chord, 4);
struct FrameRate {
    enum FrameRateFlags : uint32 { kPullDownRate = 1 << 0, kDropRate = 1 << 1 };
    uint32 framesPerSecond;
    uint32 flags;
};
JM_RECORD(FrameRate, 8);

// The transport and time of one block (112 bytes); state says which fields hold values.
struct ProcessContext {
    enum StatesAndFlags : uint32 {
        kPlaying = 1 << 1,
        kCycleActive = 1 << 2,
        kRecording = 1 << 3,
        kSystemTimeValid = 1 << 8,
        kProjectTimeMusicValid = 1 << 9,
        kTempoValid = 1 << 10,
        kBarPositionValid = 1 << 11,
        kCycleValid = 1 << 12,
        kTimeSigValid = 1 << 13,
        kSmpteValid = 1 << 14,
        kClockValid = 1 << 15,
        kContTimeValid = 1 << 17,
        kChordValid = 1 << 18,
    };

    uint32 state;
    SampleRate sampleRate;
    TSamples projectTimeSamples;
    int64 systemTime;  // nanoseconds
    TSamples continousTimeSamples;
    TQuarterNotes projectTimeMusic;
    TQuarterNotes barPositionMusic;
    TQuarterNotes cycleStartMusic;
    TQuarterNotes cycleEndMusic;
    double tempo;  // beats per minute
    int32 timeSigNumerator;
    int32 timeSigDenominator;
    Chord chord;
    int32 smpteOffsetSubframes;
    FrameRate frameRate;
    int32 samplesToNextClock;
};
JM_RECORD_LAYOUT(ProcessContext, 112);
JM_FIELD(ProcessContext, state, 0);
JM_FIELD(ProcessContext, sampleRate, 8);
JM_FIELD(ProcessContext, projectTimeSamples, 16);
JM_FIELD(ProcessContext, systemTime, 24);
JM_FIELD(ProcessContext, continousTimeSamples, 32);
JM_FIELD(ProcessContext, projectTimeMusic, 40);
JM_FIELD(ProcessContext, barPositionMusic, 48);
JM_FIELD(ProcessContext, cycleStartMusic, 56);
JM_FIELD(ProcessContext, cycleEndMusic, 64);
JM_FIELD(ProcessContext, tempo, 72);
JM_FIELD(ProcessContext, timeSigNumerator, 80);
JM_FIELD(ProcessContext, timeSigDenominator, 84);
JM_FIELD(ProcessContext, chord, 88);
JM_FIELD(ProcessContext, smpteOffsetSubframes, 92);
JM_FIELD(ProcessContext, frameRate, 96);
JM_FIELD(ProcessContext, samplesToNextClock, 104);

// Note events (velocity 0..1; noteId -1 when the host gives none).
struct NoteOnEvent {
    int16 channel;
    int16 pitch;  // 0..127, 60 the middle C
    float tuning;
    float velocity;
    int32 length;
    int32 noteId;
};
JM_RECORD_LAYOUT(NoteOnEvent, 20);
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};
JM_RECORD_LAYOUT(NoteOffEvent, 16);
// Bytes the event carries (system exclusive).
struct DataEvent {
    enum DataTypes : uint32 { kMidiSysEx = 0 };
    uint32 size;
    uint32 type;
    const uint8* bytes;
};
JM_RECORD(DataEvent, 16);

// One event of a block (48 bytes): the bus, the sample in the block, the musical position, and the
// event of its type. The body holds the largest event of the published list (24 bytes).
struct Event {
    enum EventFlags : uint16 { kIsLive = 1 << 0, kUserReserved1 = 1 << 14, kUserReserved2 = 1 << 15 };
    enum EventTypes : uint16 { kNoteOnEvent = 0, kNoteOffEvent = 1, kDataEvent = 2 };

    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        uint64 body[3];
    };
};
JM_RECORD_LAYOUT(Event, 48);
JM_FIELD(Event, busIndex, 0);
JM_FIELD(Event, sampleOffset, 4);
JM_FIELD(Event, ppqPosition, 8);
JM_FIELD(Event, flags, 16);
JM_FIELD(Event, type, 18);
JM_FIELD(Event, noteOn, 24);

// The events of one block, in sample order.
class IEventList : public FUnknown {
public:
    virtual int32 getEventCount() = 0;                                  // 3
    [[nodiscard]] virtual tresult getEvent(int32 index, Event& e) = 0;  // 4
    [[nodiscard]] virtual tresult addEvent(Event& e) = 0;               // 5
    static constexpr TUID iid = QM_INLINE_UID(0xF0BB8940, 0x884E4217, 0xA16A40ED, 0xEB707F1F);

protected:
    ~IEventList() = default;
};

// One parameter's changes within a block: points (sample offset, normalised value).
class IParamValueQueue : public FUnknown {
public:
    virtual ParamID getParameterId() = 0;                                                             // 3
    virtual int32 getPointCount() = 0;                                                                // 4
    [[nodiscard]] virtual tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) = 0;  // 5
    [[nodiscard]] virtual tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) = 0;   // 6
    static constexpr TUID iid = QM_INLINE_UID(0x0E883A62, 0x966A4E1C, 0x8B613E77, 0x15B28D33);

protected:
    ~IParamValueQueue() = default;
};

// The parameter changes of one block, one queue per parameter.
class IParameterChanges : public FUnknown {
public:
    virtual int32 getParameterCount() = 0;                        // 3
    virtual IParamValueQueue* getParameterData(int32 index) = 0;  // 4
    // 5: the queue of id (made when there is none; its index in index), or null.
    virtual IParamValueQueue* addParameterData(const ParamID& id, int32& index) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x53EC76F0, 0xAB7240F5, 0xB52C8F0C, 0x0EA68384);

protected:
    ~IParameterChanges() = default;
};

// One block's work (80 bytes): the sample size and count, the buses' buffers, the parameter changes
// and events in and out, and the context.
struct ProcessData {
    int32 processMode;
    int32 symbolicSampleSize;
    int32 numSamples;
    int32 numInputs;
    int32 numOutputs;
    AudioBusBuffers* inputs;
    AudioBusBuffers* outputs;
    IParameterChanges* inputParameterChanges;
    IParameterChanges* outputParameterChanges;
    IEventList* inputEvents;
    IEventList* outputEvents;
    ProcessContext* processContext;
};
JM_RECORD_LAYOUT(ProcessData, 80);
JM_FIELD(ProcessData, processMode, 0);
JM_FIELD(ProcessData, numSamples, 8);
JM_FIELD(ProcessData, numOutputs, 16);
JM_FIELD(ProcessData, inputs, 24);
JM_FIELD(ProcessData, outputs, 32);
JM_FIELD(ProcessData, inputParameterChanges, 40);
JM_FIELD(ProcessData, outputParameterChanges, 48);
JM_FIELD(ProcessData, inputEvents, 56);
JM_FIELD(ProcessData, outputEvents, 64);
JM_FIELD(ProcessData, processContext, 72);

// The audio part of a processor: bus arrangements, sample sizes, latency and the block work.
class IAudioProcessor : public FUnknown {
public:
    [[nodiscard]] virtual tresult setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                                     int32 numOuts) = 0;                                          // 3
    [[nodiscard]] virtual tresult getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) = 0;  // 4
    [[nodiscard]] virtual tresult canProcessSampleSize(int32 symbolicSampleSize) = 0;                             // 5
    virtual uint32 getLatencySamples() = 0;                                                                       // 6
    [[nodiscard]] virtual tresult setupProcessing(ProcessSetup& setup) = 0;                                       // 7
    [[nodiscard]] virtual tresult setProcessing(TBool state) = 0;                                                 // 8
    [[nodiscard]] virtual tresult process(ProcessData& data) = 0;                                                 // 9
    virtual uint32 getTailSamples() = 0;                                                                          // 10
    static constexpr TUID iid = QM_INLINE_UID(0x42043F99, 0xB7DA453C, 0xA569E79D, 0x9AAEC33D);

protected:
    ~IAudioProcessor() = default;
};

}  // namespace Quellmark::Vst
