/*
 * Base classes for the component side of a plug-in: the links to the host context and to one
 * connected peer, text messages between the two, and the bus lists the host can query.
 * ComponentBase holds the links, Component adds the four lists, and AudioEffect fills them and
 * keeps the processing setup. Queries climb this chain: a class offers its own interfaces and
 * passes other ids to its base. Buses stay until terminate or destruction. Saving state and
 * processing audio are left to derived classes.
 */
#include "quellmark/component.h"

#include <windows.h>

#include <cstring>

namespace Quellmark::Vst {

namespace {

constexpr const char8* kTextMessage = "TextMessage";
constexpr const char8* kTextAttribute = "Text";

// Copies at most 127 characters and fills the remainder with zeros, so the result is terminated
// and holds no leftovers. A null source gives an empty name; a name of 130 characters keeps its
// first 127.
void copyName(String128 to, const TChar* from)
{
    std::size_t n = 0;
    if (from)
        for (; from[n] && n + 1 < 128; ++n) to[n] = from[n];
    for (std::size_t i = n; i < 128; ++i) to[i] = 0;
}

}  // namespace

// --- ComponentBase --------------------------------------------------------------------------------

ComponentBase::~ComponentBase()
{
    // Covers an object destroyed without terminate, which otherwise leaves both pointers null, so
    // nothing is released twice.
    if (peer_) peer_->release();
    if (hostContext_) hostContext_->release();
}

tresult ComponentBase::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, IPluginBase::iid)) return giveInterface(static_cast<IPluginBase*>(this), obj);
    if (iidEqual(iid, IConnectionPoint::iid)) return giveInterface(static_cast<IConnectionPoint*>(this), obj);
    return FObject::queryInterface(iid, obj);
}

tresult ComponentBase::initialize(FUnknown* context)
{
    // Refused while a context is held, or the first one's reference would be lost. A null context
    // is accepted, but allocateMessage then returns null.
    if (hostContext_) return kResultFalse;
    hostContext_ = context;
    if (hostContext_) hostContext_->addRef();
    return kResultOk;
}

tresult ComponentBase::terminate()
{
    if (hostContext_) hostContext_->release();
    hostContext_ = nullptr;
    if (peer_) (void)disconnect(peer_);  // the peer is the one disconnected: it is released either way
    return kResultOk;
}

tresult ComponentBase::connect(IConnectionPoint* other)
{
    if (!other) return kInvalidArgument;
    // There is room for one peer, and even the same object is refused a second time. Two ends
    // connected to each other hold references on each other, so they stay alive until they are
    // disconnected or terminated.
    if (peer_) return kResultFalse;
    peer_ = other;
    peer_->addRef();
    return kResultOk;
}

tresult ComponentBase::disconnect(IConnectionPoint* other)
{
    if (!other || other != peer_) return kResultFalse;
    IConnectionPoint* const peer = peer_;
    // Cleared before the release, so code that runs during the release already finds no peer.
    peer_ = nullptr;
    peer->release();
    return kResultOk;
}

// Takes only the text message; kResultFalse tells the caller that another id was not handled. A
// text message without a readable text is still answered with kResultOk, but receiveText is not
// called.
tresult ComponentBase::notify(IMessage* message)
{
    if (!message) return kInvalidArgument;
    const FIDString id = message->getMessageID();
    if (!id || std::strcmp(id, kTextMessage) != 0) return kResultFalse;
    TChar wide[kTextMessageLength + 1] = {};
    IAttributeList* attributes = message->getAttributes();
    if (attributes && attributes->getString(kTextAttribute, wide, sizeof wide) == kResultOk) {
        wide[kTextMessageLength] = 0;
        // Every character may take up to four bytes in the code page.
        char8 narrow[4 * kTextMessageLength + 1] = {};
        int length = 0;
        while (length < kTextMessageLength && wide[length]) ++length;
        // WideCharToMultiByte fails for a length of 0, so an empty text skips the call and stays
        // the empty string narrow starts as.
        if (length > 0) {
            // With an explicit length the call writes no terminator, so one byte is held back for
            // it and set on the next line. A failed conversion returns 0, which makes the text
            // empty.
            const int n = WideCharToMultiByte(CP_ACP, 0, wide, length, narrow, sizeof narrow - 1, nullptr, nullptr);
            narrow[n > 0 ? n : 0] = 0;
        }
        (void)receiveText(narrow);  // what the object does with the text is its own affair
    }
    return kResultOk;
}

tresult ComponentBase::receiveText(const char8*)
{
    return kResultOk;
}

// Has the host's IHostApplication create the message. The caller must release the result, which is
// null without a context, without that interface or when the creation fails.
IMessage* ComponentBase::allocateMessage()
{
    if (!hostContext_) return nullptr;
    void* application = nullptr;
    if (hostContext_->queryInterface(IHostApplication::iid, &application) != kResultOk || !application) return nullptr;
    auto* host = static_cast<IHostApplication*>(application);
    TUID iid;
    std::memcpy(iid, IMessage::iid, sizeof iid);
    void* message = nullptr;
    if (host->createInstance(iid, iid, &message) != kResultOk) message = nullptr;
    host->release();
    return static_cast<IMessage*>(message);
}

// The peer's notify runs inside this call and its result is passed on. The message is not released
// here; that stays with the caller.
tresult ComponentBase::sendMessage(IMessage* message)
{
    if (!message || !peer_) return kResultFalse;
    return peer_->notify(message);
}

// --- buses ----------------------------------------------------------------------------------------

Bus::Bus(const TChar* name, BusType busType, int32 flags) : busType_(busType), flags_(flags)
{
    copyName(name_, name);
}

bool Bus::isTypeOf(const char8* name, bool askBase) const
{
    return nameIs(name, kClassName) || (askBase && FObject::isTypeOf(name, true));
}

// Fills only what the bus itself knows. The media type and direction follow from the list it is in
// and are set by Component::getBusInfo, the channel count by the derived classes.
bool Bus::getInfo(BusInfo& info) const
{
    copyName(info.name, name_);
    info.busType = busType_;
    info.flags = static_cast<uint32>(flags_);
    return true;
}

EventBus::EventBus(const TChar* name, BusType busType, int32 flags, int32 channelCount)
    : Bus(name, busType, flags), channelCount_(channelCount)
{}

bool EventBus::isTypeOf(const char8* name, bool askBase) const
{
    return nameIs(name, kClassName) || (askBase && Bus::isTypeOf(name, true));
}

bool EventBus::getInfo(BusInfo& info) const
{
    info.channelCount = channelCount_;
    return Bus::getInfo(info);
}

AudioBus::AudioBus(const TChar* name, BusType busType, int32 flags, SpeakerArrangement arrangement)
    : Bus(name, busType, flags), arrangement_(arrangement)
{}

bool AudioBus::isTypeOf(const char8* name, bool askBase) const
{
    return nameIs(name, kClassName) || (askBase && Bus::isTypeOf(name, true));
}

bool AudioBus::getInfo(BusInfo& info) const
{
    // Derived from the arrangement at each query, so a change made through setBusArrangements
    // shows up at once.
    info.channelCount = SpeakerArr::getChannelCount(arrangement_);
    return Bus::getInfo(info);
}

bool BusList::isTypeOf(const char8* name, bool askBase) const
{
    return nameIs(name, kClassName) || (askBase && FObject::isTypeOf(name, true));
}

// --- Component ------------------------------------------------------------------------------------

Component::Component() = default;

Component::~Component()
{
    removeAllBuses();
}

tresult Component::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, IComponent::iid)) return giveInterface(static_cast<IComponent*>(this), obj);
    return ComponentBase::queryInterface(iid, obj);
}

tresult Component::terminate()
{
    removeAllBuses();
    return ComponentBase::terminate();
}

void Component::removeAllBuses()
{
    audioInputs_.removeAll();
    audioOutputs_.removeAll();
    eventInputs_.removeAll();
    eventOutputs_.removeAll();
}

// Maps type and direction to a list, for example kEvent with kInput to eventInputs_. Unknown
// values give null, which the callers turn into a count of 0 or kResultFalse.
BusList* Component::getBusList(MediaType type, BusDirection dir)
{
    if (type == kAudio) return dir == kInput ? &audioInputs_ : dir == kOutput ? &audioOutputs_ : nullptr;
    if (type == kEvent) return dir == kInput ? &eventInputs_ : dir == kOutput ? &eventOutputs_ : nullptr;
    return nullptr;
}

tresult Component::getControllerClassId(TUID classId)
{
    if (!classId || !controllerClass_.isValid()) return kResultFalse;
    controllerClass_.toTUID(classId);
    return kResultOk;
}

tresult Component::setIoMode(IoMode)
{
    return kNotImplemented;
}

int32 Component::getBusCount(MediaType type, BusDirection dir)
{
    const BusList* list = getBusList(type, dir);
    return list ? list->count() : 0;
}

tresult Component::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info)
{
    BusList* list = getBusList(type, dir);
    Bus* bus = list ? list->at(index) : nullptr;
    if (!bus) return kResultFalse;
    info.mediaType = type;
    info.direction = dir;
    return bus->getInfo(info) ? kResultOk : kResultFalse;
}

tresult Component::getRoutingInfo(RoutingInfo&, RoutingInfo&)
{
    return kNotImplemented;
}

tresult Component::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    BusList* list = getBusList(type, dir);
    Bus* bus = list ? list->at(index) : nullptr;
    if (!bus) return kResultFalse;
    bus->setActive(state != 0);
    return kResultOk;
}

tresult Component::setActive(TBool)
{
    return kResultOk;
}

tresult Component::setState(IBStream*)
{
    return kNotImplemented;
}

tresult Component::getState(IBStream*)
{
    return kNotImplemented;
}

// --- AudioEffect ----------------------------------------------------------------------------------

tresult AudioEffect::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, IAudioProcessor::iid)) return giveInterface(static_cast<IAudioProcessor*>(this), obj);
    return Component::queryInterface(iid, obj);
}

// Returns a borrowed pointer: the caller must not release it, and it is good only while the list
// holds the bus. Null means that memory ran out or that the list refused the bus.
AudioBus* AudioEffect::addAudioBus(BusList& list, const TChar* name, SpeakerArrangement arrangement, BusType busType, int32 flags)
{
    auto* bus = new (std::nothrow) AudioBus(name, busType, flags, arrangement);
    if (!bus) return nullptr;
    const bool added = list.add(bus);
    bus->release();  // the list's reference is the one that stays
    return added ? bus : nullptr;
}

AudioBus* AudioEffect::addAudioInput(const TChar* name, SpeakerArrangement arrangement, BusType busType, int32 flags)
{
    return addAudioBus(audioInputs_, name, arrangement, busType, flags);
}

AudioBus* AudioEffect::addAudioOutput(const TChar* name, SpeakerArrangement arrangement, BusType busType, int32 flags)
{
    return addAudioBus(audioOutputs_, name, arrangement, busType, flags);
}

EventBus* AudioEffect::addEventInput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    auto* bus = new (std::nothrow) EventBus(name, busType, flags, channels);
    if (!bus) return nullptr;
    const bool added = eventInputs_.add(bus);
    bus->release();  // as above
    return added ? bus : nullptr;
}

AudioBus* AudioEffect::getAudioInput(int32 index)
{
    // The cast is unchecked and relies on audioInputs_ holding nothing but AudioBus objects, which
    // is what addAudioBus puts there.
    return static_cast<AudioBus*>(audioInputs_.at(index));
}

AudioBus* AudioEffect::getAudioOutput(int32 index)
{
    return static_cast<AudioBus*>(audioOutputs_.at(index));
}

// Counts below the number of buses are allowed: with two inputs, numIns 1 changes bus 0 and leaves
// bus 1 alone. Larger counts are refused. The checks come before the first change, so a refused
// call alters nothing.
tresult AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && !inputs) || (numOuts > 0 && !outputs)) return kInvalidArgument;
    if (numIns > audioInputs_.count() || numOuts > audioOutputs_.count()) return kResultFalse;
    for (int32 i = 0; i < numIns; ++i) getAudioInput(i)->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i) getAudioOutput(i)->setArrangement(outputs[i]);
    return kResultOk;
}

tresult AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    const AudioBus* bus = dir == kInput ? getAudioInput(index) : dir == kOutput ? getAudioOutput(index) : nullptr;
    if (!bus) return kResultFalse;
    arr = bus->getArrangement();
    return kResultOk;
}

tresult AudioEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

tresult AudioEffect::setupProcessing(ProcessSetup& setup)
{
    // A refused setup leaves the earlier processSetup_ in place.
    if (setup.symbolicSampleSize != kSample32) return kResultFalse;
    processSetup_ = setup;
    return kResultOk;
}

tresult AudioEffect::setProcessing(TBool)
{
    return kNotImplemented;
}

tresult AudioEffect::process(ProcessData&)
{
    return kNotImplemented;
}

}  // namespace Quellmark::Vst
