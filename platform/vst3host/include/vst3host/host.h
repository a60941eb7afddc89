// The stand-in VST3 host: the host context its plug-ins are initialised with (IHostApplication,
// making messages and attribute lists of its own), the component handler that records every edit
// gesture with the machine's time, the parameter-change and event lists it hands each block, and
// Plugin, one processor and its controller driven as a host drives them:
//
//   create the processor, initialise it with the host context, create its controller by the
//   controller class id and initialise it too, give the controller the component handler, connect
//   the two connection points, copy the processor's state into the controller; then activate the
//   main buses, setupProcessing, setActive and setProcessing, and process blocks; at the end the
//   reverse (setProcessing and setActive off, disconnect, terminate, release).
//
// Everything runs on the calling thread; ProcessingThread (engine.h) runs the blocks on a thread of
// their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jmwav/wav.h"
#include "vst3host/hostintegration.h"
#include "vst3host/integration.h"
#include "vst3host/messaging.h"
#include "vst3host/module.h"
#include "vst3host/processing.h"

namespace vst3host {

using Quellmark::int32;
using Quellmark::int64;
using Quellmark::tresult;
using Quellmark::uint32;
using Quellmark::Vst::ParamID;
using Quellmark::Vst::ParamValue;

// The machine's time in nanoseconds (its performance counter).
int64 machineTimeNs();

// A message's attributes: integers, floats, strings and binary blocks by key; a value set again
// replaces the one before, of whatever type.
class AttributeList final : public Quellmark::Vst::IAttributeList {
public:
    AttributeList() = default;
    tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    tresult setInt(Quellmark::Vst::AttrID id, int64 value) override;
    tresult getInt(Quellmark::Vst::AttrID id, int64& value) override;
    tresult setFloat(Quellmark::Vst::AttrID id, double value) override;
    tresult getFloat(Quellmark::Vst::AttrID id, double& value) override;
    tresult setString(Quellmark::Vst::AttrID id, const Quellmark::TChar* string) override;
    tresult getString(Quellmark::Vst::AttrID id, Quellmark::TChar* string, uint32 sizeInBytes) override;
    tresult setBinary(Quellmark::Vst::AttrID id, const void* data, uint32 sizeInBytes) override;
    tresult getBinary(Quellmark::Vst::AttrID id, const void*& data, uint32& sizeInBytes) override;

private:
    ~AttributeList() = default;
    struct Value {
        enum Kind { Int, Float, String, Binary } kind = Int;
        int64 i = 0;
        double f = 0;
        std::u16string s;
        std::vector<std::uint8_t> b;
    };
    const Value* find(Quellmark::Vst::AttrID id, Value::Kind kind) const;
    std::map<std::string, Value> values_;
    std::atomic<uint32> refs_{1};
};

// A message with its id and attribute list; starts with one reference, deletes itself at 0.
class Message final : public Quellmark::Vst::IMessage {
public:
    Message();
    tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    Quellmark::FIDString getMessageID() override;
    void setMessageID(Quellmark::FIDString id) override;
    Quellmark::Vst::IAttributeList* getAttributes() override;

private:
    ~Message();
    std::string id_;
    bool hasId_ = false;
    AttributeList* attributes_;
    std::atomic<uint32> refs_{1};
};

// The host context: answers FUnknown, IHostApplication ("vst3host"; it makes IMessage and
// IAttributeList objects: createInstance with their interface ids as class and interface) and
// IHostObjectProvider, whose object of IHostClassManager's id is the host's class manager (none
// until the host gives one). With the host's integration objects (integration.h) it also answers
// IHostProductInfo and its provider makes preferences, attribute lists and host values. Owned by
// the host: release counts down but never deletes.
class HostContext final : public Quellmark::Vst::IHostApplication, public Quellmark::IHostObjectProvider {
public:
    tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    uint32 addRef() override { return ++refs_; }
    uint32 release() override { return --refs_; }
    tresult getName(Quellmark::Vst::String128 name) override;
    tresult createInstance(Quellmark::TUID cid, Quellmark::TUID iid, void** obj) override;
    tresult getObject(const Quellmark::TUID iid, void** obj) override;
    uint32 references() const { return refs_; }
    // The context as a plug-in's initialize takes it.
    Quellmark::FUnknown* unknown() { return static_cast<Quellmark::Vst::IHostApplication*>(this); }
    // The class manager the provider gives (not owned; it outlives the context's plug-ins).
    void setClassManager(Quellmark::IHostClassManager* classes) { classes_ = classes; }
    // The integration objects the context answers with (not owned; they outlive the context's users).
    void setIntegration(Integration* integration) { integration_ = integration; }

private:
    std::atomic<uint32> refs_{1};
    Quellmark::IHostClassManager* classes_ = nullptr;
    Integration* integration_ = nullptr;
};

// One call a controller made on the host's component handler, with the machine's time of it.
struct Edit {
    enum Kind { Begin, Perform, End, Restart };
    Kind kind = Begin;
    ParamID id = 0;
    ParamValue value = 0;  // Perform: the value; Restart: the flags
    int64 timeNs = 0;
};

// Records beginEdit, performEdit, endEdit and restartComponent in order, each with the machine's
// time; as the plug-in's IHostEffectRouting, the hardware ports its insert is routed through.
// Owned by the host: release never deletes.
class ComponentHandler final : public Quellmark::Vst::IComponentHandler, public Quellmark::IHostEffectRouting {
public:
    tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    // IHostEffectRouting: the port names of each configuration (empty for an unconnected port).
    tresult setRouting(Quellmark::IHostChannelConfig** outputs, int32 outputCount, Quellmark::IHostChannelConfig** inputs,
                       int32 inputCount) override;
    struct Routing {
        std::vector<std::vector<std::string>> outputs, inputs;
    };
    // Every routing set, in order (the last is the insert's routing now).
    const std::vector<Routing>& routings() const { return routings_; }
    uint32 addRef() override { return ++refs_; }
    uint32 release() override { return --refs_; }
    tresult beginEdit(ParamID id) override;
    tresult performEdit(ParamID id, ParamValue valueNormalized) override;
    tresult endEdit(ParamID id) override;
    tresult restartComponent(int32 flags) override;

    const std::vector<Edit>& edits() const { return edits_; }
    // Also hands every performEdit to sink (the processing thread's way to the processor); none
    // when empty. Set while no edit arrives.
    void setPerformSink(std::function<void(ParamID, ParamValue)> sink) { performSink_ = std::move(sink); }

private:
    std::vector<Edit> edits_;
    std::vector<Routing> routings_;
    std::function<void(ParamID, ParamValue)> performSink_;
    std::atomic<uint32> refs_{1};
};

// One parameter's points in one block, in the order they were added, each offset kept as given
// (negative offsets too: a processor may report a value that belongs before the block).
class ParamValueQueue final : public Quellmark::Vst::IParamValueQueue {
public:
    explicit ParamValueQueue(ParamID id) : id_(id) {}
    tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    ParamID getParameterId() override { return id_; }
    int32 getPointCount() override { return static_cast<int32>(points_.size()); }
    tresult getPoint(int32 index, int32& sampleOffset, ParamValue& value) override;
    tresult addPoint(int32 sampleOffset, ParamValue value, int32& index) override;

    struct Point {
        int32 offset;
        ParamValue value;
    };
    const std::vector<Point>& points() const { return points_; }
    // Empties the queue for another parameter (a block's lists are reused).
    void reset(ParamID id)
    {
        id_ = id;
        points_.clear();
    }

private:
    ParamID id_;
    std::vector<Point> points_;
};

// The parameter changes of one block: one queue per parameter id, in the order they were added.
// At most kMaxQueues queues and kMaxPoints points per queue (addParameterData and addPoint refuse
// beyond them, as a host's fixed lists do).
class ParameterChanges final : public Quellmark::Vst::IParameterChanges {
public:
    static constexpr int32 kMaxQueues = 1024;
    static constexpr int32 kMaxPoints = 1024;
    ParameterChanges() = default;
    ParameterChanges(const ParameterChanges&) = delete;
    ParameterChanges& operator=(const ParameterChanges&) = delete;
    tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getParameterCount() override { return used_; }
    Quellmark::Vst::IParamValueQueue* getParameterData(int32 index) override;
    Quellmark::Vst::IParamValueQueue* addParameterData(const ParamID& id, int32& index) override;

    // A point for id (its queue made when needed); false when a list is full.
    bool add(ParamID id, int32 offset, ParamValue value);
    ParamValueQueue* queue(int32 index) { return index >= 0 && index < used_ ? queues_[static_cast<std::size_t>(index)].get() : nullptr; }
    // Empties the lists for the next block (the queues are kept for reuse).
    void clear();

private:
    std::vector<std::unique_ptr<ParamValueQueue>> queues_;
    int32 used_ = 0;
};

// The events of one block, in the order they were added (at most kMaxEvents).
class EventList final : public Quellmark::Vst::IEventList {
public:
    static constexpr int32 kMaxEvents = 4096;
    tresult queryInterface(const Quellmark::TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    int32 getEventCount() override { return static_cast<int32>(events_.size()); }
    tresult getEvent(int32 index, Quellmark::Vst::Event& e) override;
    tresult addEvent(Quellmark::Vst::Event& e) override;
    void clear() { events_.clear(); }

private:
    std::vector<Quellmark::Vst::Event> events_;
};

// A parameter as the controller describes it (texts as UTF-8).
struct ParameterDescription {
    ParamID id = 0;
    std::string title;
    std::string shortTitle;
    std::string units;
    int32 stepCount = 0;
    ParamValue defaultValue = 0;
    int32 unitId = 0;
    int32 flags = 0;
};

// A bus as the processor describes it.
struct BusDescription {
    Quellmark::Vst::MediaType mediaType = 0;
    Quellmark::Vst::BusDirection direction = 0;
    int32 channelCount = 0;
    std::string name;
    Quellmark::Vst::BusType busType = 0;
    uint32 flags = 0;
};

// A point an output parameter list carried, with the block it came in.
struct OutputPoint {
    std::uint64_t block = 0;
    ParamID id = 0;
    int32 offset = 0;
    ParamValue value = 0;
};

class Plugin {
public:
    // The processor of class processorClass of module and its controller, set up as the header
    // says (up to the state copy), their host context giving classes as its class manager; null
    // with the reason in *error when a step fails.
    static std::unique_ptr<Plugin> create(const Module& module, const ClassInfo& processorClass, std::string* error = nullptr,
                                          Quellmark::IHostClassManager* classes = nullptr);
    // Stops processing when it runs, disconnects, terminates and releases both.
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    Quellmark::Vst::IComponent* component() const { return component_; }
    Quellmark::Vst::IAudioProcessor* processor() const { return processor_; }
    Quellmark::Vst::IEditController* controller() const { return controller_; }
    HostContext& context() { return context_; }
    ComponentHandler& handler() { return handler_; }
    const ClassInfo& processorClass() const { return class_; }
    // The controller class id the processor named (empty when the processor is its own controller).
    const Quellmark::TUID& controllerClassId() const { return controllerId_; }

    std::vector<BusDescription> buses(Quellmark::Vst::MediaType type, Quellmark::Vst::BusDirection dir) const;
    std::vector<ParameterDescription> parameters() const;

    // The processor's state into the controller (getState into a memory stream, setComponentState
    // from it); kResultOk also when the processor has none (kNotImplemented, or kResultFalse with
    // nothing written).
    tresult copyStateToController();
    // The processor's state (getState) and the controller's (its own getState).
    tresult componentState(std::vector<std::uint8_t>& out) const;
    tresult controllerState(std::vector<std::uint8_t>& out) const;
    // The processor's setState with bytes, then the controller's setComponentState with them.
    tresult loadComponentState(const std::vector<std::uint8_t>& bytes);

    // Asks for channels on the main input and output buses (setBusArrangements: mono or stereo),
    // then activates them; false when the processor refuses the arrangement and its buses have
    // other channel counts.
    bool arrangeMainBuses(int32 channels, std::string* error = nullptr);
    // setupProcessing (real time), setActive(true), setProcessing(true).
    tresult start(double sampleRate, int32 maxBlock, int32 sampleSize = Quellmark::Vst::kSample32);
    // setProcessing(false), setActive(false).
    void stop();
    bool running() const { return running_; }

    // One block: data's buffers, parameter changes and events as the caller set them; the output
    // parameter changes and events are this host's, emptied before the call. The process context
    // follows the host's sample position (advanced by each block's samples).
    tresult process(Quellmark::Vst::ProcessData& data);
    // One block of channels on the main buses from inputs into outputs (the same pointers for in
    // place), with inputChanges() and inputEvents() as they are; outputs zeroed first unless they
    // are the inputs.
    tresult processBuffers(float* const* inputs, float* const* outputs, int32 channels, int32 numSamples);
    ParameterChanges& inputChanges() { return inputChanges_; }
    ParameterChanges& outputChanges() { return outputChanges_; }
    EventList& inputEvents() { return inputEvents_; }
    EventList& outputEvents() { return outputEvents_; }
    const Quellmark::Vst::ProcessContext& lastContext() const { return context32_; }
    std::uint64_t blocks() const { return blocks_; }
    // The thread of the last process call (its Win32 id; 0 before the first).
    uint32 processThread() const { return processThread_.load(); }

    // Sends a message of this host to the controller's connection point (test modules take
    // commands this way); the controller's answer.
    tresult notifyController(Quellmark::Vst::IMessage* message);

private:
    Plugin() = default;

    ClassInfo class_;
    HostContext context_;
    ComponentHandler handler_;
    Quellmark::Vst::IComponent* component_ = nullptr;
    Quellmark::Vst::IAudioProcessor* processor_ = nullptr;
    Quellmark::Vst::IEditController* controller_ = nullptr;
    Quellmark::Vst::IConnectionPoint* componentPoint_ = nullptr;
    Quellmark::Vst::IConnectionPoint* controllerPoint_ = nullptr;
    Quellmark::TUID controllerId_{};
    bool componentInitialized_ = false;
    bool controllerInitialized_ = false;
    bool separateController_ = false;
    bool connected_ = false;
    bool active_ = false;
    bool running_ = false;
    double sampleRate_ = 44100.0;
    int64 position_ = 0;
    std::uint64_t blocks_ = 0;
    std::atomic<uint32> processThread_{0};
    ParameterChanges inputChanges_;
    ParameterChanges outputChanges_;
    EventList inputEvents_;
    EventList outputEvents_;
    Quellmark::Vst::ProcessContext context32_{};
};

// How processAudio runs a file through a plug-in.
struct ProcessOptions {
    int32 blockSize = 512;
    // Set at sample offset 0 of the first block (and on the controller).
    std::vector<std::pair<ParamID, ParamValue>> parameters;
    // One buffer per channel as input and output (as hosts may): the block's input is not copied
    // to separate output buffers, and so the output buffers are not zeroed before the block.
    bool inPlace = false;
    // Called on the thread that runs the blocks: before each block with its input changes (the
    // parameters above in them already), after it with its output changes (engine.h's hooks).
    std::function<void(ParameterChanges&)> beforeBlock;
    std::function<void(ParameterChanges&)> afterBlock;
};

// What a run gave besides the output file.
struct ProcessReport {
    std::vector<OutputPoint> outputPoints;
    std::uint64_t frames = 0;
    std::uint64_t blocks = 0;
};

// Runs audio (mono or stereo) through plugin in blocks into out (the same rate, channels, width and
// format; float samples with full scale 1.0, integer ones rounded to their width and clamped),
// output parameter points into report. Starts and stops the plug-in itself.
bool processAudio(Plugin& plugin, const jmwav::Audio& in, jmwav::Audio& out, const ProcessOptions& options, ProcessReport& report,
                  std::string* error = nullptr);

// The sample of a file of width bits (left-justified) for a processed value (full scale 1.0).
std::int32_t sampleFromFloat(float value, std::uint32_t bits);
// The float a left-justified 32-bit sample gives a plug-in (full scale 1.0).
inline float floatFromSample(std::int32_t sample)
{
    return static_cast<float>(sample) / 2147483648.0f;
}

}  // namespace vst3host
