// The unit access (htext/unitaccess.h).
#include "htext/unitaccess.h"

#include <objbase.h>
#include <parmbank/param_table.h>

#include <cstdio>
#include <cstring>
#include <new>

namespace Quellmark {

using namespace parmbank;

namespace {

constexpr uint16 kChannels = 20;  // the input channels of a unit's mixer
constexpr uint16 kBuses = 10;

// Joins name and suffix with a hyphen: the queue name "PortEvent 3" with the suffix "Flag" gives
// "PortEvent 3-Flag". A null name leaves only the hyphen and the suffix.
String queueName(const char8* name, const char8* suffix)
{
    String s;
    (void)s.printf("%s-%s", name ? name : "", suffix);  // a name that does not fit stays empty
    return s;
}

}  // namespace

// --- NamedQueue, CPortEvent, FPortThread -----------------------------------------------------------

NamedQueue::NamedQueue(const char8* name) : name_(name ? name : "")
{
    String flag = queueName(name, "Flag");
    String lock = queueName(name, "Lock");
    event_ = new FCondition(flag.text8());
    lock_ = new FLock(lock.text8());
    // The queue starts unsignalled, so that a first wait lasts until something is queued.
    event_->reset();
}

NamedQueue::~NamedQueue()
{
    delete event_;
    delete lock_;
    blocks_.removeAll();  // the blocks belong to whoever queued them
}

// The queue is made at the first call, and later callers share that same object.
NamedQueue& hwDetectQueue()
{
    static NamedQueue queue(kHwDetectQueueName);
    return queue;
}

namespace {
String portEventName(int32 portIndex)
{
    String s;
    (void)s.printf("PortEvent %d", portIndex);  // fits always
    return s;
}
}  // namespace

CPortEvent::CPortEvent(int32 portIndex) : NamedQueue(portEventName(portIndex).text8()), portIndex_(portIndex) {}

// Requests that no thread has taken belong to this object and are deleted here, unlike the blocks
// of the base class. FPortThread reaches this object through a plain pointer, so its thread must
// have ended first.
CPortEvent::~CPortEvent()
{
    for (int32 i = 0; i < requests_.count(); ++i) delete requests_.at(i);
    requests_.removeAll();
}

FPortThread::FPortThread(CPortEvent* event, int32 portIndex) : FThread("FThread"), event_(event), portIndex_(portIndex) {}

// The stop flag is set before the signal, so that a thread woken by this signal already finds it.
// Without an event there is nothing to signal, and the call just waits for the thread to end.
bool FPortThread::stop(uint32 ms)
{
    if (!event_) return waitDead(ms);
    event_->setStop(true);
    event_->event().signal();
    return join(ms);
}

// Moves requests from the port's queue to the IO module, in the order they were queued. Each
// wake-up takes the whole queue, so several signals that fall together into one wake-up lose no
// request. The thread ends at once when it has no event or when no IO module is live at its start.
uint32 FPortThread::run()
{
    if (!event_) return 0;
    if (!liveIoModule()) return 0;
    for (;;) {
        event_->event().wait();
        // Looked at before the queue is emptied: requests still waiting at a stop stay in the
        // queue and are deleted by the destructor of CPortEvent.
        if (event_->stopRequested()) return 0;
        // Every request queued since the last wake-up, taken under the queue's lock and handed
        // over outside it.
        TArray<CReqParam*> taken{10};
        {
            FGuard guard(event_->lock());
            TArray<CReqParam*>& requests = event_->requests();
            while (requests.count() > 0) {
                CReqParam* request = requests.at(0);
                (void)requests.removeAt(0);  // index 0 is there while the count is above 0
                // The request has already left the queue, so one that the local list cannot take
                // has no other owner and is deleted here.
                if (!taken.add(request)) delete request;
            }
            // Reset under the same lock under which CVekAsyncPortObserver::Event() adds and
            // signals. A request is therefore either in the batch just taken or signalled after
            // this reset; a reset outside the lock could wipe the signal of a request that was not
            // taken.
            event_->event().reset();
        }
        // Looked up anew for each batch, because the IO module may have ended while the thread
        // waited. The reference keeps the module alive until the batch is handed over.
        IoModuleRef module = liveIoModule();
        for (int32 i = 0; i < taken.count(); ++i) {
            CReqParam* request = taken.at(i);
            request->portIndex = portIndex_;
            // queueUnitReply() takes over the request, even when it cannot list it, so only
            // requests that are not handed over are deleted here.
            if ((request->flags & CReqParam::kUnitData) && module) module->queueUnitReply(request);
            else delete request;
        }
    }
}

// --- observers -------------------------------------------------------------------------------------

bool CmyMemObserver::isForwarded(uint16 id)
{
    // The two level ranges rely on the ids of the ten buses being consecutive in the parameter
    // table.
    return id == SysExtFxMode || id == FxRevTime || (id >= FxRevBus1Level && id <= FxRevBus10Level) ||
           (id >= MasterBus1Level && id <= MasterBus10Level) || id == SysHeadphone1Level || id == SysHeadphone2Level;
}

// Each change makes two calls into the IO module: first either the forwarding or the general
// handler, depending on the id, then onUnitValueChanged() for both kinds. Without a live IO module
// the change is dropped and still reported as handled.
HRESULT STDMETHODCALLTYPE CmyMemObserver::OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t*)
{
    IoModuleRef module = liveIoModule();
    if (!module) return S_OK;
    if (isForwarded(paramId)) module->forwardUnitSetting(idLow_, idHigh_, paramId, value);
    else module->onUnitSettingChanged(channel, idLow_, idHigh_, paramId, value);
    module->onUnitValueChanged(idLow_, idHigh_, paramId, value);
    return S_OK;
}

// The arrival of the firmware versions is what marks a unit as ready; other kinds of status are
// ignored. The unit is looked up by its id words, so a status for a unit that is not listed has no
// effect.
HRESULT STDMETHODCALLTYPE CmyStatusObserver::OnStatus(ModelStatusKind kind, const void*, INT32)
{
    if (kind != ModelStatusKind::FirmwareVersions) return S_OK;
    IoModuleRef module = liveIoModule();
    if (!module) return S_OK;
    if (CVekDevInfo* unit = module->findUnit(idLow_, idHigh_)) unit->setReady();
    return S_OK;
}

// Copies the port's data into a request of its own and wakes the port thread, which does the
// handing over. Data that is dropped still answers S_OK; only a missing event gives E_FAIL.
HRESULT STDMETHODCALLTYPE CVekAsyncPortObserver::Event(IVekAsyncPort*, ULONG code, ULONG_PTR detail, ULONG_PTR)
{
    if (!event_) return E_FAIL;
    if (code != VAE_PORT_DATA || !detail) return S_OK;
    const auto* data = reinterpret_cast<const VekAsyncData*>(detail);
    // Outside 8 to 512 bytes the data is dropped before a byte of it is looked at.
    if (data->length < kMinPortData || data->length > kMaxPortData || !data->data) return S_OK;
    if (data->data[kPortDataKindIndex] == kPortDataKindParameter) return S_OK;
    IoModuleRef module = liveIoModule();
    if (!module) return S_OK;
    FGuard guard(event_->lock());
    // During a project setup, or while another driver is selected, new data is dropped and replies
    // already waiting in the IO module are discarded too. This takes the lock of the replies
    // inside the queue's lock, so code that holds the replies' lock must not ask for the queue's.
    if (module->isApplyingProjectSetup() || !module->isMasterDriverSelected()) {
        module->clearPendingMessages();
        return S_OK;
    }
    auto* request = new (std::nothrow) CReqParam;
    if (!request) return S_OK;
    request->portIndex = portIndex_;
    request->flags = CReqParam::kUnitData;
    std::memcpy(request->data, data->data, data->length);
    request->length = data->length;
    if (!event_->requests().add(request)) {
        // The queue did not take the request, so it is still owned here.
        delete request;
        return S_OK;
    }
    // Signalled only after the request is in the queue and with the lock still held, which pairs
    // with the reset in FPortThread::run().
    event_->event().signal();
    return S_OK;
}

// --- CVekDevInfo -----------------------------------------------------------------------------------

IZuParmBank* createParameterMemory()
{
    IZuParmBank* first = nullptr;
    // COM must already be initialized on the calling thread, or the creation fails and the caller
    // gets null.
    if (FAILED(CoCreateInstance(CLSID_ParmBank, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IZuParmBank,
                                reinterpret_cast<void**>(&first))) ||
        !first)
        return nullptr;
    IZuParmBank* bank = nullptr;
    const HRESULT hr = first->QueryInterface(IID_IZuParmBank, reinterpret_cast<void**>(&bank));
    // The queried pointer holds a reference of its own, so the first one can go. The caller owns
    // the returned reference and has to release it.
    first->Release();
    return SUCCEEDED(hr) ? bank : nullptr;
}

// Sets up the local state first, then the unit's parameter memory and its services. The object
// stays usable when a later step fails: without parameter memory, getParameter() answers 0 and
// clearChannelParameters() answers E_FAIL.
CVekDevInfo::CVekDevInfo(int32 portIndex, uint32 idLow, uint32 idHigh) : portIndex_(portIndex), idLow_(idLow), idHigh_(idHigh)
{
    clearOutputSlots();
    for (int32& level : masterLevels_) level = kDefaultMasterLevel;
    buildSettingRequest();
    (void)lockName_.printf("%s-%d", "IO-Lock", portIndex);  // fits always
    lock_ = new FLock(lockName_.text8());

    parmBank_ = createParameterMemory();
    if (!parmBank_) return;
    (void)parmBank_->Initialize(1, idLow, idHigh);  // the id words are ignored; the memory is built either way
    (void)parmBank_->Connect(idLow, idHigh);        // an unreachable unit is connected again by the IO module
    memObserver_ = new (std::nothrow) CmyMemObserver(idLow, idHigh);
    if (FAILED(parmBank_->QueryInterface(IID_IModelService, reinterpret_cast<void**>(&modelService_)))) {
        // Kept null after a failure, because the destructor decides by this pointer whether there
        // are meters to stop and a service to release.
        modelService_ = nullptr;
        return;
    }
    (void)modelService_->StartMeters();  // meters of a unit not yet linked start with its link
    statusObserver_ = new (std::nothrow) CmyStatusObserver(idLow, idHigh);
    if (statusObserver_ && FAILED(modelService_->AdviseStatus(statusObserver_))) {
        // An observer that could not be registered is given up at once, so that a non-null pointer
        // means a registered one when the destructor unregisters it.
        statusObserver_->Release();
        statusObserver_ = nullptr;
    }
}

// Takes things down in dependency order: observers are unregistered while the interfaces that know
// them still exist, and the parameter memory is disconnected and released last.
CVekDevInfo::~CVekDevInfo()
{
    if (parmBank_ && memObserver_) {
        for (uint16 id : {uint16{SysCompEqPatchMode}, uint16{SysDioPatchMode}, uint16{SysExtFxMode}})
            (void)parmBank_->Unadvise(id, 0, memObserver_);  // one that was never registered is not there
    }
    delete lock_;
    lock_ = nullptr;
    if (modelService_) {
        if (statusObserver_) {
            (void)modelService_->UnadviseStatus(statusObserver_);  // removes every entry of it
            statusObserver_->Release();
            statusObserver_ = nullptr;
        }
        (void)modelService_->StopMeters();  // stopped meters stay stopped
        modelService_->Release();
        modelService_ = nullptr;
    }
    if (memObserver_) {
        memObserver_->Release();
        memObserver_ = nullptr;
    }
    if (parmBank_) {
        (void)parmBank_->Disconnect();  // an unconnected memory has nothing to end
        parmBank_->Release();
        parmBank_ = nullptr;
    }
}

void CVekDevInfo::buildSettingRequest()
{
    static constexpr uint8 kHeader[kSettingRequestChannels] = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x03, 0x03, 0x08};
    std::memset(settingRequest_, 0, sizeof settingRequest_);
    std::memcpy(settingRequest_, kHeader, sizeof kHeader);
    // The closing byte follows the eight value bytes, which the memset above left at 0.
    settingRequest_[kSettingRequestChannels + 8] = 0xF7;
}

void CVekDevInfo::clearOutputSlots()
{
    for (int32 i = 0; i < kOutputSlots; ++i) clearOutputSlot(i);
}

// An index outside the slots is ignored. The host channel pointers are only forgotten, not
// released.
void CVekDevInfo::clearOutputSlot(int32 index)
{
    if (index < 0 || index >= kOutputSlots) return;
    OutputSlot& slot = outputs_[index];
    std::memset(slot.name, 0, sizeof slot.name);
    std::memset(slot.wideName, 0, sizeof slot.wideName);
    slot.hostChannel = nullptr;
    slot.controlRoomChannel = nullptr;
    slot.reverbLevelParameter = 0;
    slot.reverbLevel = 0;
    slot.destinationMark = 0;
}

bool CVekDevInfo::prepareSettingRequest()
{
    bool any = false;
    // Has to come before buildSettingRequest(), which zeroes these eight bytes. The result tells
    // whether at least one of them was set.
    for (int32 i = 0; i < 8; ++i) any = any || settingRequest_[kSettingRequestChannels + i] != 0;
    buildSettingRequest();
    return any;
}

// Sets the send levels to 0 in a scratch memory and sends that memory's scene to the unit in one
// piece, instead of 200 single level changes (10 buses by 20 channels). The solo switches are then
// set to 0 one by one in the unit's own memory.
void CVekDevInfo::resetUnitParameters()
{
    if (!parmBank_) return;
    IZuParmBank* scratch = createParameterMemory();
    if (!scratch) return;
    if (FAILED(scratch->Initialize(1, 0, 0))) {
        scratch->Release();
        return;
    }
    for (uint16 bus = 0; bus < kBuses; ++bus)
        for (uint16 channel = 0; channel < kChannels; ++channel)
            (void)scratch->SetValue(static_cast<uint16>(ChSendBus1Level + bus), channel, 0, 0, 0, false);  // a scratch copy: checked below
    void* scene = nullptr;
    int size = 0;
    if (SUCCEEDED(scratch->GetSceneData(&scene, &size, true)) && scene) {
        (void)parmBank_->SetSceneData(scene, size, 2);  // sent to the unit, not stored; a refusal leaves the unit as it was
        // The scene block was allocated for the caller, so it is freed here whether or not the
        // unit accepted it.
        CoTaskMemFree(scene);
    }
    for (uint16 bus = 0; bus < kBuses; ++bus) {
        for (uint16 channel = 0; channel < kChannels; ++channel)
            (void)parmBank_->SetValue(static_cast<uint16>(ChSendBus1SoloOnf + bus), channel, 0, 0, 0, true);  // best effort per solo
        (void)parmBank_->SetValue(static_cast<uint16>(DawSendBus1SoloOnf + bus), 0, 0, 0, 0, true);
    }
    (void)scratch->Disconnect();  // never connected: nothing to end
    scratch->Release();
}

// The comparison is exact and case-sensitive; null and unknown names both give kModelOther.
void CVekDevInfo::setModel(const char8* modelName)
{
    if (modelName && std::strcmp(modelName, "HT470DS") == 0) model_ = kModelHT470DS;
    else if (modelName && std::strcmp(modelName, "HT470R") == 0) model_ = kModelHT470R;
    else model_ = kModelOther;
}

// A result of 0 is ambiguous: it is a stored 0, a failed read or a missing parameter memory.
int32 CVekDevInfo::getParameter(uint16 paramId, uint16 channel)
{
    if (!parmBank_) return 0;
    int32 value = 0;
    if (FAILED(parmBank_->GetValue(paramId, channel, &value, 0))) return 0;
    return value;
}

void CVekDevInfo::getIoModeName(char8* out, int32 size) const
{
    if (!out || size <= 0) return;
    // A name longer than the buffer is cut; the result is terminated in either case.
    std::snprintf(out, static_cast<std::size_t>(size), "%s", ioModeName);
}

// A default that cannot be read leaves the stored value as it was. The ten values are read from
// consecutive ids, so reverbValues_[3] belongs to FxRevTime + 3.
void CVekDevInfo::loadReverbDefaults()
{
    if (!parmBank_) return;
    int value = 0, isSigned = 0;
    if (SUCCEEDED(parmBank_->GetDefaultValue(FxRevType, &value, &isSigned, 0))) reverbType_ = static_cast<int16>(value);
    for (int32 i = 0; i < 10; ++i)
        if (SUCCEEDED(parmBank_->GetDefaultValue(static_cast<uint16>(FxRevTime + i), &value, &isSigned, 0))) reverbValues_[i] = value;
}

// Stops at the first write that fails and does not undo the earlier ones, so E_FAIL can mean a
// partly cleared mixer.
HRESULT CVekDevInfo::clearChannelParameters()
{
    if (!parmBank_) return E_FAIL;
    for (uint16 bus = 0; bus < kBuses; ++bus)
        for (uint16 channel = 0; channel < kChannels; ++channel) {
            if (FAILED(parmBank_->SetValueDirect(static_cast<uint16>(ChSendBus1Level + bus), channel, 0, 0, 0))) return E_FAIL;
            if (FAILED(parmBank_->SetValueDirect(static_cast<uint16>(ChSendBus1Pan + bus), channel, 0, 0, 0))) return E_FAIL;
        }
    return S_OK;
}

// The comparison ends at the size of the field, so a slot name that fills it without a terminator
// is not read past its end. A cleared slot has an empty name and therefore matches an empty text.
bool CVekDevInfo::hasOutputSlotNamed(const char8* name) const
{
    if (!name) return false;
    for (const OutputSlot& slot : outputs_)
        if (std::strncmp(slot.name, name, sizeof slot.name) == 0) return true;
    return false;
}

}  // namespace Quellmark
