/*
 * Runs a plug-in the way a host would and passes audio through it. The small counted objects come
 * first: attribute lists, messages, the context and handler the plug-in calls back into, and the
 * parameter and event lists it reads and fills. Plugin::create then builds the processor and
 * controller pair, and the destructor takes it down in reverse. Between them the calls go
 * arrangeMainBuses, start, process per block, stop; start sets the sample rate and position that
 * process computes its time from. processAudio drives that whole sequence for one sound file and
 * collects what the plug-in sends back.
 */
#include "vst3host/host.h"

#include "objects.h"
#include "setupobjects.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "sim/text.h"
#include "vst3host/streams.h"

namespace vst3host {

using namespace Quellmark;
using namespace Quellmark::Vst;

namespace {

// A component that answers with this class id counts as having no controller class of its own; see
// create.
constexpr TUID kNoClass = {};

// A UTF-16 text field up to its terminator, as UTF-8.
std::string text16(const char16* text, std::size_t size)
{
    // The size bounds the scan, so a field filled to the last unit without a terminator is still
    // read correctly: 128 non-zero units give n = 128.
    std::size_t n = 0;
    while (n < size && text[n]) ++n;
    return sim::utf16ToUtf8(std::u16string_view(text, n));
}

// A null error means the caller does not want the text; the failure itself travels in the return
// value.
void fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
}

// Takes pointers that were never set, and leaves null behind so that a later check or second call
// cannot release the same reference twice.
template <class T>
void releaseAndClear(T*& p)
{
    if (p) p->release();
    p = nullptr;
}

}  // namespace

// Gives 0 when the counter cannot be read. The nanoseconds per tick are worked out before
// multiplying: at 10 MHz a tick is 100 ns, so 50 ticks give 5000. Multiplying the counter by a
// billion first would overflow 64 bits after about a quarter of an hour of ticks.
int64 machineTimeNs()
{
    LARGE_INTEGER counter{}, frequency{};
    if (!QueryPerformanceCounter(&counter) || !QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 0;
    return counter.QuadPart * (1'000'000'000 / frequency.QuadPart);
}

// --- attribute lists and messages ----------------------------------------------------------------

tresult AttributeList::queryInterface(const TUID iid, void** obj)
{
    return answer<AttributeList, IAttributeList>(this, iid, obj);
}

uint32 AttributeList::addRef()
{
    return ++refs_;
}

uint32 AttributeList::release()
{
    // The count is kept in a local because refs_ is gone once the object has deleted itself.
    const uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
}

// A value stored under the id with another kind counts as absent, so the getters do not convert:
// getInt on an id set by setFloat gives kResultFalse. The pointer leads into the stored value and
// holds until that id is set again or the list goes.
const AttributeList::Value* AttributeList::find(AttrID id, Value::Kind kind) const
{
    if (!id) return nullptr;
    auto it = values_.find(id);
    return it != values_.end() && it->second.kind == kind ? &it->second : nullptr;
}

tresult AttributeList::setInt(AttrID id, int64 value)
{
    if (!id) return kInvalidArgument;
    // The whole entry is replaced, so an earlier value of another kind under the same id is lost.
    values_[id] = Value{Value::Int, value, 0, {}, {}};
    return kResultOk;
}

tresult AttributeList::getInt(AttrID id, int64& value)
{
    const Value* v = find(id, Value::Int);
    if (!v) return kResultFalse;
    value = v->i;
    return kResultOk;
}

tresult AttributeList::setFloat(AttrID id, double value)
{
    if (!id) return kInvalidArgument;
    values_[id] = Value{Value::Float, 0, value, {}, {}};
    return kResultOk;
}

tresult AttributeList::getFloat(AttrID id, double& value)
{
    const Value* v = find(id, Value::Float);
    if (!v) return kResultFalse;
    value = v->f;
    return kResultOk;
}

tresult AttributeList::setString(AttrID id, const TChar* string)
{
    if (!id || !string) return kInvalidArgument;
    // The text is copied up to its terminator; the caller's buffer is free afterwards.
    values_[id] = Value{Value::String, 0, 0, std::u16string(string), {}};
    return kResultOk;
}

// The size counts bytes, not characters, and one unit is kept for the terminator. With 8 bytes
// room is 8 / 2 - 1 = 3, so "Hello" comes back as "Hel". A cut text still returns kResultOk; a
// buffer too small for the terminator gives kResultFalse.
tresult AttributeList::getString(AttrID id, TChar* string, uint32 sizeInBytes)
{
    const Value* v = find(id, Value::String);
    if (!v || !string || sizeInBytes < sizeof(TChar)) return kResultFalse;
    const std::size_t room = sizeInBytes / sizeof(TChar) - 1;
    const std::size_t n = std::min(room, v->s.size());
    std::memcpy(string, v->s.data(), n * sizeof(TChar));
    string[n] = 0;
    return kResultOk;
}

tresult AttributeList::setBinary(AttrID id, const void* data, uint32 sizeInBytes)
{
    // Null data is allowed with size 0 and stores an empty block; null with a size is refused
    // before the range below is formed.
    if (!id || (!data && sizeInBytes)) return kInvalidArgument;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    values_[id] = Value{Value::Binary, 0, 0, {}, std::vector<std::uint8_t>(bytes, bytes + sizeInBytes)};
    return kResultOk;
}

// Hands out the stored bytes themselves, not a copy. The pointer holds until the id is set again
// or the list is destroyed, so the receiver has to copy what it wants to keep.
tresult AttributeList::getBinary(AttrID id, const void*& data, uint32& sizeInBytes)
{
    const Value* v = find(id, Value::Binary);
    if (!v) return kResultFalse;
    data = v->b.data();
    sizeInBytes = static_cast<uint32>(v->b.size());
    return kResultOk;
}

// The message holds one reference to its list from here until its destructor. A receiver that
// added its own reference to the list can keep it beyond the message.
Message::Message() : attributes_(new AttributeList) {}

Message::~Message()
{
    attributes_->release();
}

tresult Message::queryInterface(const TUID iid, void** obj)
{
    return answer<Message, IMessage>(this, iid, obj);
}

uint32 Message::addRef()
{
    return ++refs_;
}

uint32 Message::release()
{
    const uint32 left = --refs_;
    if (left == 0) delete this;
    return left;
}

// hasId_ keeps a message without an id (null) apart from one whose id is the empty string. The
// pointer holds until the next setMessageID.
FIDString Message::getMessageID()
{
    return hasId_ ? id_.c_str() : nullptr;
}

void Message::setMessageID(FIDString id)
{
    hasId_ = id != nullptr;
    id_ = id ? id : "";
}

IAttributeList* Message::getAttributes()
{
    // Lent without addRef: the caller must not release it unless it took a reference itself.
    return attributes_;
}

// --- the host context and the component handler ---------------------------------------------------

tresult HostContext::queryInterface(const TUID iid, void** obj)
{
    // This interface is answered by hand, with the reference the caller will release taken first.
    if (obj && iidEqual(iid, IHostObjectProvider::iid)) {
        addRef();
        *obj = static_cast<IHostObjectProvider*>(this);
        return kResultOk;
    }
    // The product information is a separate object, so the pointer and its reference belong to
    // that one and not to the context. Without an integration the request falls through to the
    // ordinary answer.
    if (obj && integration_ && iidEqual(iid, Quellmark::IHostProductInfo::iid)) return integration_->product().queryInterface(iid, obj);
    return answer<HostContext, IHostApplication>(this, iid, obj);
}

// The result is cleared before the ids are looked at, so the refusals made here leave null behind.
// The class manager comes from create's caller; requests for other ids go to the integration if
// there is one.
tresult HostContext::getObject(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!iid) return kNoInterface;
    if (!iidEqual(iid, IHostClassManager::iid)) return integration_ ? integration_->getObject(iid, obj) : kNoInterface;
    if (!classes_) return kNoInterface;
    // The caller receives a counted reference, which it has to release.
    classes_->addRef();
    *obj = classes_;
    return kResultOk;
}

tresult HostContext::getName(String128 name)
{
    if (!name) return kInvalidArgument;
    const char16_t text[] = u"vst3host";
    // sizeof takes in the terminator: 8 characters and the zero make 9 units, or 18 bytes.
    std::memcpy(name, text, sizeof text);
    return kResultOk;
}

// Serves two pairs, where class id and interface id both name the message or both name the
// attribute list. The reference a new object starts with passes to the caller, so there is no
// addRef here.
tresult HostContext::createInstance(TUID cid, TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid) return kInvalidArgument;
    if (iidEqual(cid, IMessage::iid) && iidEqual(iid, IMessage::iid)) {
        *obj = static_cast<IMessage*>(new Message);
        return kResultOk;
    }
    if (iidEqual(cid, IAttributeList::iid) && iidEqual(iid, IAttributeList::iid)) {
        *obj = static_cast<IAttributeList*>(new AttributeList);
        return kResultOk;
    }
    return kNoInterface;
}

tresult ComponentHandler::queryInterface(const TUID iid, void** obj)
{
    return answer<ComponentHandler, IComponentHandler, IHostEffectRouting>(this, iid, obj);
}

tresult ComponentHandler::setRouting(IHostChannelConfig** outputs, int32 outputCount, IHostChannelConfig** inputs, int32 inputCount)
{
    if (outputCount < 0 || inputCount < 0 || (outputCount && !outputs) || (inputCount && !inputs)) return kInvalidArgument;
    // The routing is built in a local and appended after both lists have passed, so a refused call
    // leaves the recorded routings as they were.
    Routing r;
    const auto names = [](IHostChannelConfig** list, int32 count, std::vector<std::vector<std::string>>& out) {
        for (int32 i = 0; i < count; ++i) {
            // The cast accepts just the configurations made from this host's own HostBus; a null
            // entry or a foreign implementation fails the call, and so does one whose channel() is
            // set.
            auto* config = dynamic_cast<HostBus*>(list[i]);
            if (!config || config->channel()) return false;
            out.push_back(config->portNames());
        }
        return true;
    };
    if (!names(outputs, outputCount, r.outputs) || !names(inputs, inputCount, r.inputs)) return kInvalidArgument;
    routings_.push_back(std::move(r));
    return kResultOk;
}

// Edits are kept as a log with the machine time of their arrival. Begin and End carry no value, so
// theirs is 0.
tresult ComponentHandler::beginEdit(ParamID id)
{
    edits_.push_back(Edit{Edit::Begin, id, 0, machineTimeNs()});
    return kResultOk;
}

tresult ComponentHandler::performEdit(ParamID id, ParamValue valueNormalized)
{
    edits_.push_back(Edit{Edit::Perform, id, valueNormalized, machineTimeNs()});
    // The log entry is written first, so a sink that looks at the edits already finds this one.
    // The sink is optional.
    if (performSink_) performSink_(id, valueNormalized);
    return kResultOk;
}

tresult ComponentHandler::endEdit(ParamID id)
{
    edits_.push_back(Edit{Edit::End, id, 0, machineTimeNs()});
    return kResultOk;
}

tresult ComponentHandler::restartComponent(int32 flags)
{
    // The flags travel in the value field, with 0 as the id. A double holds each 32-bit integer
    // exactly, so casting back gives the same bits.
    edits_.push_back(Edit{Edit::Restart, 0, static_cast<ParamValue>(flags), machineTimeNs()});
    return kResultOk;
}

// --- parameter changes and events -----------------------------------------------------------------

tresult ParamValueQueue::queryInterface(const TUID iid, void** obj)
{
    return answer<ParamValueQueue, IParamValueQueue>(this, iid, obj);
}

tresult ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || index >= getPointCount()) return kInvalidArgument;
    sampleOffset = points_[static_cast<std::size_t>(index)].offset;
    value = points_[static_cast<std::size_t>(index)].value;
    return kResultOk;
}

// Points stay in the order they are added; nothing here sorts by offset or merges equal offsets. A
// full queue gives kResultFalse and leaves index untouched.
tresult ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    if (getPointCount() >= ParameterChanges::kMaxPoints) return kResultFalse;
    index = getPointCount();
    points_.push_back(Point{sampleOffset, value});
    return kResultOk;
}

tresult ParameterChanges::queryInterface(const TUID iid, void** obj)
{
    return answer<ParameterChanges, IParameterChanges>(this, iid, obj);
}

IParamValueQueue* ParameterChanges::getParameterData(int32 index)
{
    return queue(index);
}

// Keeps one queue per parameter: a second request for an id returns the queue it already has, with
// its points. The queues are held by pointer, so one handed out earlier stays valid when the
// vector grows. Null means that kMaxQueues parameters are in use.
IParamValueQueue* ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    for (int32 i = 0; i < used_; ++i)
        if (queues_[static_cast<std::size_t>(i)]->getParameterId() == id) {
            index = i;
            return queues_[static_cast<std::size_t>(i)].get();
        }
    if (used_ >= kMaxQueues) return nullptr;
    // Queues past used_ are left over from earlier blocks and taken up again. After clear on a
    // list with three queues, the next three new ids reuse them and a fourth allocates.
    if (static_cast<std::size_t>(used_) == queues_.size()) queues_.push_back(std::make_unique<ParamValueQueue>(id));
    ParamValueQueue* q = queues_[static_cast<std::size_t>(used_)].get();
    // A reused queue still carries its former parameter, so it must be given the new id before it
    // is handed out.
    q->reset(id);
    index = used_++;
    return q;
}

// False when there is no free queue or the queue takes no more points. The index serves both calls
// as a throwaway.
bool ParameterChanges::add(ParamID id, int32 offset, ParamValue value)
{
    int32 index = 0;
    IParamValueQueue* q = addParameterData(id, index);
    return q && q->addPoint(offset, value, index) == kResultOk;
}

void ParameterChanges::clear()
{
    // Sets the count back and keeps the queues allocated, so a block that needs no more of them
    // than an earlier one allocates none.
    used_ = 0;
}

tresult EventList::queryInterface(const TUID iid, void** obj)
{
    return answer<EventList, IEventList>(this, iid, obj);
}

tresult EventList::getEvent(int32 index, Event& e)
{
    if (index < 0 || index >= getEventCount()) return kInvalidArgument;
    e = events_[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult EventList::addEvent(Event& e)
{
    // Events past the limit are turned away with kResultFalse; those already in the list stay.
    if (getEventCount() >= kMaxEvents) return kResultFalse;
    events_.push_back(e);
    return kResultOk;
}

// --- the plug-in ----------------------------------------------------------------------------------

std::unique_ptr<Plugin> Plugin::create(const Module& module, const ClassInfo& processorClass, std::string* error,
                                       IHostClassManager* classes)
{
    // The early returns below destroy p, and the destructor undoes just the steps that the flags
    // and non-null pointers record. Each flag is therefore set directly after its step has
    // succeeded, and a new step needs the same care.
    std::unique_ptr<Plugin> p(new Plugin);
    p->class_ = processorClass;
    // Set before the component exists, because the plug-in may ask the context for the class
    // manager as early as its initialize.
    p->context_.setClassManager(classes);
    p->component_ = static_cast<IComponent*>(module.createInstance(processorClass.cid, IComponent::iid));
    if (!p->component_) {
        fail(error, "cannot create the processor " + processorClass.name);
        return nullptr;
    }
    if (p->component_->initialize(p->context_.unknown()) != kResultOk) {
        fail(error, "the processor's initialize failed");
        return nullptr;
    }
    p->componentInitialized_ = true;
    if (p->component_->queryInterface(IAudioProcessor::iid, reinterpret_cast<void**>(&p->processor_)) != kResultOk) {
        // A refusing plug-in may have left something in the pointer; the destructor would release
        // it.
        p->processor_ = nullptr;
        fail(error, processorClass.name + " is no audio processor");
        return nullptr;
    }
    TUID controllerId{};
    // A refusal and the empty class id both mean that the component itself should offer the
    // controller interface, which the else branch asks for.
    const bool named = p->component_->getControllerClassId(controllerId) == kResultOk && !iidEqual(controllerId, kNoClass);
    if (named) {
        std::memcpy(p->controllerId_, controllerId, sizeof controllerId);
        p->controller_ = static_cast<IEditController*>(module.createInstance(controllerId, IEditController::iid));
        if (!p->controller_) {
            fail(error, "cannot create the controller " + uidText(controllerId));
            return nullptr;
        }
        // Set before initialize: if that fails, the destructor still releases the controller as a
        // separate object but skips terminate.
        p->separateController_ = true;
        if (p->controller_->initialize(p->context_.unknown()) != kResultOk) {
            fail(error, "the controller's initialize failed");
            return nullptr;
        }
        p->controllerInitialized_ = true;
    } else if (p->component_->queryInterface(IEditController::iid, reinterpret_cast<void**>(&p->controller_)) != kResultOk) {
        p->controller_ = nullptr;
        fail(error, processorClass.name + " names no controller");
        return nullptr;
    }
    // The handler is in place before the connection and the state transfer, so edits the
    // controller reports during those calls are already recorded.
    if (p->controller_->setComponentHandler(&p->handler_) != kResultOk) {
        fail(error, "the controller refused the component handler");
        return nullptr;
    }
    // A processor that is its own controller needs no connection. With separate objects a side
    // without a connection point is no error: the pair then runs unconnected and connected_ stays
    // false.
    if (p->separateController_) {
        void* a = nullptr;
        void* b = nullptr;
        if (p->component_->queryInterface(IConnectionPoint::iid, &a) == kResultOk) p->componentPoint_ = static_cast<IConnectionPoint*>(a);
        if (p->controller_->queryInterface(IConnectionPoint::iid, &b) == kResultOk) p->controllerPoint_ = static_cast<IConnectionPoint*>(b);
        if (p->componentPoint_ && p->controllerPoint_) {
            if (p->componentPoint_->connect(p->controllerPoint_) != kResultOk ||
                p->controllerPoint_->connect(p->componentPoint_) != kResultOk) {
                fail(error, "the processor and the controller did not connect");
                return nullptr;
            }
            p->connected_ = true;
        }
    }
    // Comes last because it needs an initialized controller; from here on the controller shows the
    // values the processor starts with.
    if (p->copyStateToController() != kResultOk) {
        fail(error, "the controller refused the processor's state");
        return nullptr;
    }
    return p;
}

// Undoes create from the end backwards: processing stops, the two sides are disconnected, then the
// controller goes and the component last. The context and the handler are members, so they are
// still alive during these calls.
Plugin::~Plugin()
{
    stop();
    if (connected_) {
        (void)componentPoint_->disconnect(controllerPoint_);  // the end of the session: nothing follows either way
        (void)controllerPoint_->disconnect(componentPoint_);
    }
    releaseAndClear(componentPoint_);
    releaseAndClear(controllerPoint_);
    if (controller_) (void)controller_->setComponentHandler(nullptr);  // the handler goes with the host
    if (separateController_ && controller_) {
        if (controllerInitialized_) (void)controller_->terminate();  // its last call: a refusal changes nothing
        controller_->release();
    } else if (controller_) {
        controller_->release();  // the processor's own interface
    }
    controller_ = nullptr;
    // This is a second reference to the component's object, given back before the component's own
    // terminate and release.
    releaseAndClear(processor_);
    if (component_) {
        if (componentInitialized_) (void)component_->terminate();  // as above
        component_->release();
    }
}

// Looks at 256 buses at most, whatever count the plug-in reports. A bus whose information is
// refused is skipped, so a position in the result equals the bus index just when nothing before it
// was skipped.
std::vector<BusDescription> Plugin::buses(MediaType type, BusDirection dir) const
{
    std::vector<BusDescription> out;
    const int32 n = component_->getBusCount(type, dir);
    for (int32 i = 0; i < n && i < 256; ++i) {
        BusInfo info{};
        if (component_->getBusInfo(type, dir, i, info) != kResultOk) continue;
        out.push_back(BusDescription{info.mediaType, info.direction, info.channelCount, text16(info.name, 128), info.busType, info.flags});
    }
    return out;
}

// Works like buses, with a limit of 65536. After a skipped entry the position is no longer the
// plug-in's parameter index; the id identifies the parameter.
std::vector<ParameterDescription> Plugin::parameters() const
{
    std::vector<ParameterDescription> out;
    const int32 n = controller_->getParameterCount();
    for (int32 i = 0; i < n && i < 65536; ++i) {
        ParameterInfo info{};
        if (controller_->getParameterInfo(i, info) != kResultOk) continue;
        out.push_back(ParameterDescription{info.id, text16(info.title, 128), text16(info.shortTitle, 128), text16(info.units, 128),
                                           info.stepCount, info.defaultNormalizedValue, info.unitId, info.flags});
    }
    return out;
}

tresult Plugin::componentState(std::vector<std::uint8_t>& out) const
{
    MemoryStream stream;
    const tresult r = component_->getState(&stream);
    // Whatever was written is handed out even when the call failed, so the caller has to look at
    // the result before using the bytes.
    out = stream.bytes();
    return r;
}

tresult Plugin::controllerState(std::vector<std::uint8_t>& out) const
{
    MemoryStream stream;
    // In a single object the state is the component's, which componentState reads; here that case
    // gives empty bytes and kResultOk.
    const tresult r = separateController_ ? controller_->getState(&stream) : kResultOk;
    out = stream.bytes();
    return r;
}

// Reads the state from the processor and gives it to a separate controller, which has no other way
// here to learn it. Either side may leave its call unimplemented without making this a failure.
tresult Plugin::copyStateToController()
{
    if (!separateController_) return kResultOk;
    MemoryStream stream;
    const tresult got = component_->getState(&stream);
    if (got == kNotImplemented) return kResultOk;
    // A processor that has no state yet (kResultFalse before writing anything: a plug-in bound to
    // no unit's memory) leaves the controller as it is, as hosts do.
    if (got == kResultFalse && stream.bytes().empty()) return kResultOk;
    if (got != kResultOk) return got;
    // Writing left the stream at its end; without going back the controller would find nothing to
    // read.
    if (stream.seek(0, IBStream::kIBSeekSet, nullptr) != kResultOk) return kInternalError;
    const tresult set = controller_->setComponentState(&stream);
    return set == kNotImplemented ? kResultOk : set;
}

// The controller gets the state as the processor reports it after loading, not the bytes passed
// in, so the two agree even if the processor changed or dropped something.
tresult Plugin::loadComponentState(const std::vector<std::uint8_t>& bytes)
{
    MemoryStream stream(bytes);
    const tresult r = component_->setState(&stream);
    if (r != kResultOk) return r;
    return copyStateToController();
}

// Has to come before start, while the component is inactive. One channel means mono and other
// counts are treated as stereo; processAudio lets just 1 and 2 through.
bool Plugin::arrangeMainBuses(int32 channels, std::string* error)
{
    const SpeakerArrangement arr = channels == 1 ? SpeakerArr::kMono : SpeakerArr::kStereo;
    SpeakerArrangement in = arr, out = arr;
    const auto inputs = buses(kAudio, kInput);
    const auto outputs = buses(kAudio, kOutput);
    if (inputs.empty() || outputs.empty()) {
        fail(error, class_.name + " has no audio input and output");
        return false;
    }
    // A refusal is not final: what counts is whether both main buses already have the wanted
    // number of channels. A plug-in fixed to stereo that refuses the call passes with 2 channels
    // and fails with 1.
    if (processor_->setBusArrangements(&in, 1, &out, 1) != kResultOk) {
        SpeakerArrangement have = 0;
        if (processor_->getBusArrangement(kInput, 0, have) != kResultOk || SpeakerArr::getChannelCount(have) != channels ||
            processor_->getBusArrangement(kOutput, 0, have) != kResultOk || SpeakerArr::getChannelCount(have) != channels) {
            fail(error, class_.name + " does not take " + std::to_string(channels) + " channel(s)");
            return false;
        }
    }
    if (component_->activateBus(kAudio, kInput, 0, true) != kResultOk || component_->activateBus(kAudio, kOutput, 0, true) != kResultOk) {
        fail(error, class_.name + " refused to activate its main buses");
        return false;
    }
    return true;
}

// The order is fixed by the interface: setup while inactive, then active, then processing. A start
// while running gives kResultFalse and changes nothing.
tresult Plugin::start(double sampleRate, int32 maxBlock, int32 sampleSize)
{
    if (running_) return kResultFalse;
    ProcessSetup setup{kRealtime, sampleSize, maxBlock, sampleRate};
    if (const tresult r = processor_->setupProcessing(setup); r != kResultOk) return r;
    if (const tresult r = component_->setActive(true); r != kResultOk) return r;
    // Recorded before setProcessing, so that if that call fails, stop still deactivates the
    // component.
    active_ = true;
    const tresult r = processor_->setProcessing(true);
    if (r != kResultOk && r != kNotImplemented) return r;
    sampleRate_ = sampleRate;
    // Each run begins at project time 0, also when the same plug-in is started again.
    position_ = 0;
    running_ = true;
    return kResultOk;
}

// Goes backwards through start, and each half runs just if its flag is set, so a second stop does
// nothing.
void Plugin::stop()
{
    if (running_) (void)processor_->setProcessing(false);  // stopping: a refusal changes nothing here
    running_ = false;
    if (active_) (void)component_->setActive(false);  // as above
    active_ = false;
}

tresult Plugin::process(ProcessData& data)
{
    // The output lists hold one block's results: whoever wants them must read them before the next
    // call.
    outputChanges_.clear();
    outputEvents_.clear();
    data.outputParameterChanges = &outputChanges_;
    data.outputEvents = &outputEvents_;
    ProcessContext& c = context32_;
    c = ProcessContext{};
    c.state = ProcessContext::kPlaying | ProcessContext::kSystemTimeValid | ProcessContext::kContTimeValid |
              ProcessContext::kProjectTimeMusicValid | ProcessContext::kTempoValid | ProcessContext::kTimeSigValid;
    c.sampleRate = sampleRate_;
    c.projectTimeSamples = position_;
    c.continousTimeSamples = position_;
    c.systemTime = machineTimeNs();
    c.tempo = 120.0;
    // Counts quarter notes at a fixed 120 beats a minute. At 48 kHz, position 24000 is 0.5 s, and
    // 0.5 * 2 = 1 quarter. It divides by the rate that start stored, so start must have run.
    c.projectTimeMusic = static_cast<double>(position_) / sampleRate_ * (c.tempo / 60.0);
    c.timeSigNumerator = 4;
    c.timeSigDenominator = 4;
    data.processContext = &c;
    // Noted before the call, so it can be compared while the plug-in is still inside process.
    processThread_.store(GetCurrentThreadId());
    const tresult r = processor_->process(data);
    // Time moves on even when the plug-in reports a failure.
    position_ += data.numSamples;
    ++blocks_;
    return r;
}

tresult Plugin::processBuffers(float* const* inputs, float* const* outputs, int32 channels, int32 numSamples)
{
    // Clears the outputs so that samples the plug-in does not write are silent. Working in place
    // is recognised by the same pointer array being passed twice, not by comparing the channel
    // buffers; clearing then would wipe the input.
    if (inputs != outputs)
        for (int32 c = 0; c < channels; ++c) std::memset(outputs[c], 0, sizeof(float) * static_cast<std::size_t>(numSamples));
    AudioBusBuffers inBus{channels, 0, {const_cast<float**>(inputs)}};
    AudioBusBuffers outBus{channels, 0, {const_cast<float**>(outputs)}};
    // The null output lists and context are filled in by process.
    ProcessData data{kRealtime, kSample32, numSamples, 1, 1, &inBus, &outBus, &inputChanges_, nullptr, &inputEvents_, nullptr, nullptr};
    return process(data);
}

tresult Plugin::notifyController(IMessage* message)
{
    // Without a controller connection point, as in a plug-in made of one object, there is nobody
    // to notify and the result is kResultFalse.
    if (!controllerPoint_) return kResultFalse;
    return controllerPoint_->notify(message);
}

// --- a file through a plug-in ---------------------------------------------------------------------

std::int32_t sampleFromFloat(float value, std::uint32_t bits)
{
    // Samples sit in the top bits of 32. With 16 bits scale is 32768: 0.5 becomes 16384 and, moved
    // up by 16, 0x40000000.
    const double scale = static_cast<double>(std::uint64_t{1} << (bits - 1));
    double v = static_cast<double>(value) * scale;
    if (!(v == v)) v = 0;  // NaN: silence
    v = std::nearbyint(v);
    if (v < -scale) v = -scale;
    // The positive side ends one step earlier: at 16 bits 1.0 gives 32768, which is held at 32767.
    if (v > scale - 1) v = scale - 1;
    // Shifts as unsigned, so negative values do not depend on how the language treats a signed
    // left shift.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(v)) << (32 - bits));
}

bool processAudio(Plugin& plugin, const jmwav::Audio& in, jmwav::Audio& out, const ProcessOptions& options, ProcessReport& report,
                  std::string* error)
{
    report = ProcessReport{};
    const int32 channels = static_cast<int32>(in.channels);
    if (channels != 1 && channels != 2) {
        fail(error, "only mono and stereo files are processed");
        return false;
    }
    const int32 block = options.blockSize;
    if (block < 1 || block > 65536) {
        fail(error, "the block size must be 1 to 65536");
        return false;
    }
    // The buses are settled before start, which makes the component active.
    if (!plugin.arrangeMainBuses(channels, error)) return false;
    if (plugin.start(in.rate, block) != kResultOk) {
        fail(error, "the plug-in did not start processing");
        return false;
    }
    for (const auto& [id, value] : options.parameters)
        (void)plugin.controller()->setParamNormalized(id, value);  // the processor gets them too

    const bool isFloat = in.format == jmwav::kFormatFloat;
    const std::size_t frames = in.frames();
    std::vector<std::vector<float>> inBuffers(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(block)));
    std::vector<std::vector<float>> outBuffers(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(block)));
    std::vector<float*> inPointers, outPointers;
    for (int32 c = 0; c < channels; ++c) {
        inPointers.push_back(inBuffers[static_cast<std::size_t>(c)].data());
        // In place, input and output pointers lead to the same buffers, and the result is read
        // back from there.
        outPointers.push_back(options.inPlace ? inBuffers[static_cast<std::size_t>(c)].data()
                                              : outBuffers[static_cast<std::size_t>(c)].data());
    }
    out = jmwav::Audio{};
    out.rate = in.rate;
    out.channels = in.channels;
    out.bits = in.bits;
    out.format = in.format;
    // Integer samples are sized for both formats; a float file gets its floats as well.
    out.samples.resize(in.samples.size());
    if (isFloat) out.floats.resize(in.samples.size());

    for (std::size_t at = 0; at < frames; at += static_cast<std::size_t>(block)) {
        // The last block may be shorter: 1000 frames in blocks of 512 run as 512 and 488.
        const int32 n = static_cast<int32>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - at));
        for (int32 c = 0; c < channels; ++c) {
            float* buffer = inPointers[static_cast<std::size_t>(c)];
            for (int32 i = 0; i < n; ++i) {
                // The file is interleaved and the plug-in takes one buffer per channel. In stereo,
                // frame 515 of channel 1 is 515 * 2 + 1 = 1031.
                const std::size_t k = (at + static_cast<std::size_t>(i)) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c);
                buffer[i] = isFloat ? in.floats[k] : floatFromSample(in.samples[k]);
            }
        }
        plugin.inputChanges().clear();
        // The parameters go to the processor once, at offset 0 of the first block. A file without
        // frames has no block, so they then reach just the controller.
        if (at == 0)
            for (const auto& [id, value] : options.parameters)
                if (!plugin.inputChanges().add(id, 0, value)) {
                    fail(error, "too many parameter changes");
                    plugin.stop();
                    return false;
                }
        // Called after the options' parameters are in the list, so the callback can see them and
        // add its own changes for this block.
        if (options.beforeBlock) options.beforeBlock(plugin.inputChanges());
        plugin.inputEvents().clear();
        if (plugin.processBuffers(inPointers.data(), options.inPlace ? inPointers.data() : outPointers.data(), channels, n) != kResultOk) {
            fail(error, "the plug-in's process failed in block " + std::to_string(report.blocks));
            plugin.stop();
            return false;
        }
        ParameterChanges& changes = plugin.outputChanges();
        // The callback sees the output changes before they are copied into the report.
        if (options.afterBlock) options.afterBlock(changes);
        for (int32 q = 0; q < changes.getParameterCount(); ++q) {
            ParamValueQueue* queue = changes.queue(q);
            for (const auto& point : queue->points())
                report.outputPoints.push_back(OutputPoint{report.blocks, queue->getParameterId(), point.offset, point.value});
        }
        for (int32 c = 0; c < channels; ++c) {
            const float* buffer = outPointers[static_cast<std::size_t>(c)];
            for (int32 i = 0; i < n; ++i) {
                const std::size_t k = (at + static_cast<std::size_t>(i)) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c);
                if (isFloat) {
                    out.floats[k] = buffer[i];
                    // Float files carry both forms, so the integer samples are kept in step with
                    // the floats.
                    out.samples[k] = jmwav::floatToSample(buffer[i]);
                } else {
                    out.samples[k] = sampleFromFloat(buffer[i], in.bits);
                }
            }
        }
        ++report.blocks;
        report.frames += static_cast<std::uint64_t>(n);
    }
    plugin.stop();
    return true;
}

}  // namespace vst3host
