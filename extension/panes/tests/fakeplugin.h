// Test support for the embedded plug-in panes: a plug-in of the test's (a component that is its own
// audio processor, connection point and IJemoraPlugin, and an edit controller) made by a class
// manager of the test's that, as the host's, makes only the classes it has by their "UID" text and
// hands out null for anything else. Every call the pane makes is written to one log in order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "quellmark/fuid.h"
#include "quellmark/jemora.h"
#include "vst3host/hostintegration.h"
#include "vst3host/messaging.h"
#include "vst3host/processing.h"

namespace htpanestest {

using namespace Quellmark;
using namespace Quellmark::Vst;

// The three ids are binary class ids that must stay distinct, since the class manager tells
// classes apart by comparing their texts. The component and controller ids are known to its
// createInstance; the preset id matches neither branch there, so asking for it gives null unless a
// test lists its text in componentIds.
inline const FUID kFakeComponentClass(0x11111111, 0x22222222, 0x33333333, 0x44444444);
inline const FUID kFakeControllerClass(0x55555555, 0x66666666, 0x77777777, 0x88888888);
inline const FUID kFakePresetClass(0x99999999, 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC);

// Component and controller append to the same log, so the order between calls to the two can be
// checked too. Entries are plain text compared whole: changing a word or a number format in any
// add call below changes what has and at must be given.
struct PluginLog {
    std::vector<std::string> calls;
    void add(std::string c) { calls.push_back(std::move(c)); }
    bool has(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }
    // The position of a call, -1 when none.
    int at(const std::string& c) const
    {
        // Finds the first match only, so a call made twice reports its earlier position. When
        // checking order with at(a) < at(b), make sure a was logged at all, because the -1 of a
        // missing call also compares as earlier.
        const auto it = std::find(calls.begin(), calls.end(), c);
        return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
    }
};

// Reference count shared by both fakes as a member. Self is passed in because the count must
// delete the object that contains it, and that object's destructor is private with this struct as
// its friend.
template <class Self>
struct Refs {
    // Starts at 1, the reference that belongs to whoever made the object with new; releaseInstance
    // later drops it.
    std::atomic<uint32> refs{1};
    uint32 up() { return ++refs; }
    uint32 down(Self* self)
    {
        // The new count is copied to a local because deleting self destroys this counter as well,
        // so refs may not be read afterwards.
        const uint32 n = --refs;
        if (n == 0) delete self;
        return n;
    }
};

// IComponent's and IJemoraPlugin's setActive have one signature: each reaches its own name here.
class ComponentSlots : public IComponent {
public:
    // Final, so that the one setActive slot of this base always forwards to componentActive. If
    // FakeComponent overrode setActive itself, that single function would serve both bases and the
    // log could not tell which interface was called.
    tresult setActive(TBool state) final { return componentActive(state); }
    virtual tresult componentActive(TBool state) = 0;
};
class JemoraSlots : public IJemoraPlugin {
public:
    tresult setActive(TBool state) final { return storageActive(state); }
    virtual tresult storageActive(TBool state) = 0;
};

// Lives by its reference count and starts with one reference. It inherits its interfaces through
// separate bases, so a pointer to one interface generally has a different address from a pointer
// to another, and casts have to name the base they go through.
class FakeComponent final : public ComponentSlots, public IAudioProcessor, public IConnectionPoint, public JemoraSlots {
public:
    explicit FakeComponent(PluginLog& log) : log_(log) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        *obj = nullptr;
        // FUnknown is answered through ComponentSlots, the same base createInstance hands out, so
        // the object has one identity. Each branch casts before storing because the void pointer
        // loses the type, and the caller will use it as exactly the interface asked for.
        if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid) || iidEqual(iid, IComponent::iid))
            *obj = static_cast<ComponentSlots*>(this);
        else if (iidEqual(iid, IAudioProcessor::iid)) *obj = static_cast<IAudioProcessor*>(this);
        else if (iidEqual(iid, IConnectionPoint::iid)) *obj = static_cast<IConnectionPoint*>(this);
        else if (iidEqual(iid, IJemoraPlugin::iid)) *obj = static_cast<JemoraSlots*>(this);
        else return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    tresult initialize(FUnknown*) override
    {
        log_.add("component initialize");
        // The call is logged even when the answer is a failure, so a test can set initializeAnswer
        // to an error and still see that initialize was tried.
        return initializeAnswer;
    }
    tresult terminate() override
    {
        log_.add("component terminate");
        return kResultOk;
    }
    tresult getControllerClassId(TUID classId) override
    {
        // Without a controller classId is left unwritten, so the caller has to look at the result
        // first. Otherwise it gets the binary form of the id whose text makes createInstance build
        // a FakeController.
        if (!hasController) return kResultFalse;
        kFakeControllerClass.toTUID(classId);
        return kResultOk;
    }
    tresult setIoMode(IoMode) override { return kResultOk; }
    // No buses of any kind are reported, which is why getBusInfo has nothing to describe and
    // refuses every index.
    int32 getBusCount(MediaType, BusDirection) override { return 0; }
    tresult getBusInfo(MediaType, BusDirection, int32, BusInfo&) override { return kResultFalse; }
    tresult getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kResultFalse; }
    tresult activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
    tresult componentActive(TBool state) override
    {
        log_.add(std::string("component setActive ") + (state ? "1" : "0"));
        return kResultOk;
    }
    tresult setState(IBStream* stream) override
    {
        char8 bytes[16] = {};
        int32 n = 0;
        // The full four bytes must arrive. On a failed or short read the old state stays and
        // nothing is logged, so a "component setState" entry means the state was really replaced.
        if (stream->read(bytes, sizeof state, &n) != kResultOk || n != static_cast<int32>(sizeof state)) return kResultFalse;
        std::memcpy(state, bytes, sizeof state);
        // The length is given explicitly because state has no terminating zero. With the default
        // bytes the entry reads "component setState ABCD".
        log_.add(std::string("component setState ") + std::string(state, sizeof state));
        return kResultOk;
    }
    tresult getState(IBStream* stream) override
    {
        // Writes the same four bytes setState accepts, so a saved state can be loaded back. It
        // isn't logged.
        int32 n = 0;
        return stream->write(state, sizeof state, &n);
    }
    // IAudioProcessor
    tresult setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32) override { return kResultFalse; }
    tresult getBusArrangement(BusDirection, int32, SpeakerArrangement&) override { return kResultFalse; }
    // Only 32-bit samples are accepted; a host asking for any other size is refused.
    tresult canProcessSampleSize(int32 size) override { return size == kSample32 ? kResultOk : kResultFalse; }
    uint32 getLatencySamples() override { return 0; }
    tresult setupProcessing(ProcessSetup& setup) override
    {
        char text[96];
        // The numbers are process mode, sample size, largest block and rate, in that order. The
        // rate is rounded to a whole number, so 44100.0 is logged as 44100.
        std::snprintf(text, sizeof text, "setupProcessing %d %d %d %.0f", setup.processMode, setup.symbolicSampleSize,
                      setup.maxSamplesPerBlock, setup.sampleRate);
        log_.add(text);
        return kResultOk;
    }
    tresult setProcessing(TBool state) override
    {
        log_.add(std::string("setProcessing ") + (state ? "1" : "0"));
        return kResultOk;
    }
    // Records the input queues ("id:offset=value,..." each), then puts outputs into the output list.
    tresult process(ProcessData& data) override
    {
        // With a callback set, process neither logs nor fills the output list. The callback gets
        // the pointer as the host passed it, so it has to cope with null if the host sends no
        // parameter changes.
        if (onProcess) {
            onProcess(data.inputParameterChanges);
            return kResultOk;
        }
        // One entry is built per block. Parameter 7 with points 0.25 at offset 0 and 0.5 at offset
        // 64 gives "process 7:0=0.25,64=0.50" followed by the bracketed shape; without input
        // changes the shape follows "process" directly.
        std::string s = "process";
        if (IParameterChanges* in = data.inputParameterChanges)
            for (int32 i = 0; i < in->getParameterCount(); ++i) {
                IParamValueQueue* q = in->getParameterData(i);
                s += " " + std::to_string(q->getParameterId()) + ":";
                for (int32 p = 0; p < q->getPointCount(); ++p) {
                    int32 offset = 0;
                    ParamValue value = 0;
                    (void)q->getPoint(p, offset, value);
                    // The comma goes before every point but the first, and values are rounded to
                    // two decimals, so test values need to differ by more than that to be told
                    // apart.
                    char point[48];
                    std::snprintf(point, sizeof point, "%s%d=%.2f", p ? "," : "", offset, value);
                    s += point;
                }
            }
        char shape[64];
        // A block without a process context is logged with 0 Hz.
        std::snprintf(shape, sizeof shape, " [mode %d, %d samples, %d in, %d out, %.0f Hz]", data.processMode, data.numSamples,
                      data.numInputs, data.numOutputs, data.processContext ? data.processContext->sampleRate : 0.0);
        log_.add(s + shape);
        if (IParameterChanges* out = data.outputParameterChanges)
            for (const auto& [id, values] : outputs) {
                int32 index = 0;
                // The queue may be null, in which case the loop below adds nothing for this id.
                // The index is only an out parameter the calls require; its value isn't used.
                IParamValueQueue* q = out->addParameterData(id, index);
                // The position in the list doubles as the sample offset: values {0.1, 0.9} become
                // 0.1 at offset 0 and 0.9 at offset 1.
                for (std::size_t k = 0; q && k < values.size(); ++k) (void)q->addPoint(static_cast<int32>(k), values[k], index);
            }
        return kResultOk;
    }
    uint32 getTailSamples() override { return 0; }
    // IConnectionPoint
    tresult connect(IConnectionPoint* other) override
    {
        // The peer is neither kept nor referenced, so disconnect has nothing to let go.
        log_.add(std::string("component connect ") + (other ? "peer" : "null"));
        return kResultOk;
    }
    tresult disconnect(IConnectionPoint*) override
    {
        log_.add("component disconnect");
        return kResultOk;
    }
    tresult notify(IMessage*) override { return kResultOk; }
    // IJemoraPlugin
    int32 getEffectKind() override { return 0; }
    int32 getPaneKind() override { return 1; }
    tresult storageActive(TBool state) override
    {
        log_.add(std::string("plugin setActive ") + (state ? "1" : "0"));
        return kResultOk;
    }
    tresult connectParmBank(IZuParmBank* memory, int32 channel, int32) override
    {
        // Only whether memory was given and the channel are recorded, as in "connectParmBank
        // memory 2". The pointer isn't stored, so the bank need not outlive the call on this
        // object's account.
        log_.add(std::string("connectParmBank ") + (memory ? "memory" : "null") + " " + std::to_string(channel));
        return kResultOk;
    }
    IComponentHandler* getComponentHandler() override { return nullptr; }

    // Copied from the class manager's componentInitialize when the component is made, which is
    // before the host can call initialize.
    tresult initializeAnswer = kResultOk;
    bool hasController = true;
    char8 state[4] = {'A', 'B', 'C', 'D'};
    // Instead of the log: what process is given.
    std::function<void(IParameterChanges*)> onProcess;
    // What process puts into the output list: per id, its points' values at offsets 0, 1, ...
    std::vector<std::pair<ParamID, std::vector<ParamValue>>> outputs;

private:
    // Private so that the object can't be put on the stack or deleted directly; the last release
    // is what destroys it.
    ~FakeComponent() = default;
    friend struct Refs<FakeComponent>;
    PluginLog& log_;
    Refs<FakeComponent> refs_;
};

// Counted like the component, but a separate object with its own class id. Besides logging, the
// only thing it keeps between calls is the component handler.
class FakeController final : public IEditController, public IConnectionPoint {
public:
    explicit FakeController(PluginLog& log) : log_(log) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        *obj = nullptr;
        if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid) || iidEqual(iid, IEditController::iid))
            *obj = static_cast<IEditController*>(this);
        else if (iidEqual(iid, IConnectionPoint::iid)) *obj = static_cast<IConnectionPoint*>(this);
        else return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return refs_.up(); }
    uint32 release() override { return refs_.down(this); }
    tresult initialize(FUnknown*) override
    {
        log_.add("controller initialize");
        return kResultOk;
    }
    tresult terminate() override
    {
        log_.add("controller terminate");
        if (handler) handler->release();  // a controller lets its handler go when it ends
        // Cleared so that neither the destructor nor a later setComponentHandler releases the same
        // reference again.
        handler = nullptr;
        return kResultOk;
    }
    tresult setComponentState(IBStream* stream) override
    {
        char8 bytes[4] = {};
        int32 n = 0;
        if (stream->read(bytes, 4, &n) != kResultOk) return kResultFalse;
        // Logs just the bytes that were read, so a short stream shows up as shorter text instead
        // of failing as the component's setState does. The component's default state gives
        // "controller setComponentState ABCD".
        log_.add("controller setComponentState " + std::string(bytes, static_cast<std::size_t>(n)));
        return kResultOk;
    }
    tresult setState(IBStream*) override { return kResultOk; }
    tresult getState(IBStream*) override { return kNotImplemented; }
    int32 getParameterCount() override { return 0; }
    tresult getParameterInfo(int32, ParameterInfo&) override { return kResultFalse; }
    tresult getParamStringByValue(ParamID, ParamValue, String128) override { return kResultFalse; }
    tresult getParamValueByString(ParamID, TChar*, ParamValue&) override { return kResultFalse; }
    ParamValue normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    ParamValue getParamNormalized(ParamID) override { return 0; }
    // The value is logged but not stored: getParamNormalized keeps answering 0 whatever was set.
    tresult setParamNormalized(ParamID id, ParamValue value) override
    {
        char text[64];
        std::snprintf(text, sizeof text, "setParamNormalized %u %.2f", id, value);
        log_.add(text);
        return kResultOk;
    }
    tresult setComponentHandler(IComponentHandler* h) override
    {
        log_.add(std::string("setComponentHandler ") + (h ? "handler" : "null"));
        // The new handler is referenced before the old one is released. If both are the same
        // object, the other order could drop its last reference and destroy it in between.
        if (h) h->addRef();
        if (handler) handler->release();
        handler = h;
        return kResultOk;
    }
    IPlugView* createView(FIDString name) override
    {
        log_.add(std::string("createView ") + (name ? name : "null"));
        // There is never a view, so the caller always goes down its path for a plug-in without
        // one; the log shows which view name it asked for.
        return nullptr;
    }
    tresult connect(IConnectionPoint* other) override
    {
        log_.add(std::string("controller connect ") + (other ? "peer" : "null"));
        return kResultOk;
    }
    tresult disconnect(IConnectionPoint*) override
    {
        log_.add("controller disconnect");
        return kResultOk;
    }
    tresult notify(IMessage*) override { return kResultOk; }

    IComponentHandler* handler = nullptr;  // one reference

private:
    ~FakeController()
    {
        // Covers a controller destroyed without terminate, or given a handler after it.
        if (handler) handler->release();
    }
    friend struct Refs<FakeController>;
    PluginLog& log_;
    Refs<FakeController> refs_;
};

// Makes the fake component and controller by their "UID" texts, null for anything else (as the
// host's class manager does), and takes back only what it made.
class FakeClassManager final : public IHostClassManager {
public:
    explicit FakeClassManager(PluginLog& log) : log_(log) {}
    tresult queryInterface(const TUID iid, void** obj) override
    {
        *obj = nullptr;
        if (!iidEqual(iid, FUnknown::iid) && !iidEqual(iid, IHostClassManager::iid)) return kNoInterface;
        *obj = static_cast<IHostClassManager*>(this);
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return ++refs; }
    // The count never deletes anything: the object belongs to the code that created it, and
    // reaching zero has no effect. A test can compare refs with its starting 1 to see whether
    // every reference taken was given back.
    uint32 release() override { return --refs; }
    tresult unused3() override { return kNotImplemented; }
    tresult unused4() override { return kNotImplemented; }
    FUnknown* createInstance(FIDString attribute, FIDString value) override
    {
        // Recorded before any check, so refused requests are listed as well; a null value appears
        // as an empty text.
        requested.push_back(value ? value : "");
        if (!attribute || std::strcmp(attribute, kHostClassAttributeUID) != 0 || !value) return nullptr;
        // Room for 32 digits and the terminating zero. The buffer is used again for the
        // controller's id further down.
        char8 text[33] = {};
        kFakeComponentClass.toString(text);
        FUnknown* made = nullptr;
        if (std::strcmp(value, text) == 0 || std::find(componentIds.begin(), componentIds.end(), value) != componentIds.end()) {
            component = new FakeComponent(log_);
            // The manager's settings are copied at this moment, so tests must set them before the
            // host creates the component; later changes affect only components made afterwards.
            component->initializeAnswer = componentInitialize;
            component->hasController = withController;
            // Cast through ComponentSlots because FUnknown is reached by several bases. This exact
            // pointer is the one releaseInstance searches for.
            made = static_cast<ComponentSlots*>(component);
        }
        kFakeControllerClass.toString(text);
        if (std::strcmp(value, text) == 0) {
            controller = new FakeController(log_);
            made = static_cast<IEditController*>(controller);
        }
        if (made) outstanding.push_back(made);
        return made;
    }
    tresult releaseInstance(FUnknown* instance) override
    {
        if (!instance) return kInvalidArgument;
        // Matches by address, so the caller must return the pointer createInstance gave it, not
        // another interface of the same object. Giving it back twice gets kResultFalse the second
        // time, as it's no longer in the list.
        const auto it = std::find(outstanding.begin(), outstanding.end(), instance);
        if (it == outstanding.end()) return kResultFalse;
        outstanding.erase(it);
        // Logged before the release, which may destroy the instance. If another holder still has a
        // reference, the object outlives this call although it counts as given back.
        log_.add(instance == static_cast<FUnknown*>(static_cast<ComponentSlots*>(component)) ? "component back" : "controller back");
        instance->release();
        return kResultOk;
    }

    tresult componentInitialize = kResultOk;
    bool withController = true;
    // More class ids (32-digit texts) it makes the test's component for.
    std::vector<std::string> componentIds;
    // Every value passed to createInstance, in order, whether or not something was made.
    std::vector<std::string> requested;
    // Instances made and not yet given back; empty once the host has returned them all.
    std::vector<FUnknown*> outstanding;
    // Not cleared when the instance is given back, so tests may follow it only while something
    // still holds a reference to the component. The same goes for controller.
    FakeComponent* component = nullptr;  // the last made (not held)
    FakeController* controller = nullptr;
    std::atomic<uint32> refs{1};

private:
    PluginLog& log_;
};

}  // namespace htpanestest
