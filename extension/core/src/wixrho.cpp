// IoModuleCore, its service and the process's IO module (htext/wixrho.h).
#include "htext/wixrho.h"

#include <objbase.h>
#include <parmbank/izuparmbank.h>

#include <mutex>
#include <new>

#include "htext/attributes.h"
#include "htext/unitaccess.h"

namespace Quellmark {

namespace {

// The live IO module; its readers take a reference under the lock, its writers are the IO
// module's constructor and end.
std::mutex gLiveMutex;
IoModuleCore* gLive = nullptr;

constexpr tresult kFail = static_cast<tresult>(0x80004005);  // E_FAIL

}  // namespace

// The plug-ins' service: reference counted on its own, so that a plug-in that holds it after the
// IO module ended gets failures, never freed memory.
class JemoraService final : public IJemoraService {
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        if (iidEqual(iid, FUnknown::iid)) {
            *obj = static_cast<IJemoraService*>(this);
            addRef();
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The count starts at 1, the reference that IoModuleCore holds and gives up in its destructor.
    // The object can thus outlive the module for as long as a plug-in keeps a reference.
    uint32 addRef() override { return ++refs_; }
    uint32 release() override
    {
        const uint32 n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    // The module reference is held for the whole call, so the IO module cannot be destroyed in the
    // middle of it. The detach and connect calls below work the same way.
    tresult attachExternalEffect(IJemoraPlugin* plugin) override
    {
        IoModuleRef module = liveIoModule();
        if (!plugin || !module) return kFail;
        return module->attachExternalEffect(plugin);
    }
    tresult detachExternalEffect(IJemoraPlugin* plugin) override
    {
        IoModuleRef module = liveIoModule();
        if (!plugin || !module) return kFail;
        return module->detachExternalEffect(plugin);
    }
    tresult connectExternalEffect(IJemoraPlugin* plugin) override
    {
        IoModuleRef module = liveIoModule();
        if (!plugin || !module) return kFail;
        return module->connectExternalEffect(plugin);
    }
    // Hands out a new parameter memory whose reference passes to the caller, who gives it back
    // with releaseParmBank(). The live module is only a condition here; the memory does not depend
    // on it afterwards. On failure the caller's pointer is not written.
    int32 createParmBank(IZuParmBank** memory) override
    {
        if (!memory) return kResultFalse;
        if (!liveIoModule()) return kResultFalse;
        IZuParmBank* bank = createParameterMemory();
        if (!bank) return kResultFalse;
        (void)bank->Initialize(1, 0, 0);  // its result is not looked at: the memory is usable either way
        *memory = bank;
        return kResultOk;
    }
    int32 releaseParmBank(IZuParmBank* memory) override
    {
        if (!memory) return kResultFalse;
        memory->Release();
        return kResultOk;
    }

private:
    ~JemoraService() = default;
    std::atomic<uint32> refs_{1};
};

// Returns an empty reference when no IO module is live, so callers have to test the result before
// using it.
IoModuleRef liveIoModule()
{
    std::lock_guard<std::mutex> g(gLiveMutex);
    if (!gLive) return IoModuleRef();
    gLive->addRef();
    return IoModuleRef(gLive);
}

// Unlike liveIoModule(), this adds no reference for the caller.
IJemoraService* liveService()
{
    std::lock_guard<std::mutex> g(gLiveMutex);
    return gLive ? gLive->service() : nullptr;
}

// The service is created before the module becomes visible through gLive, since liveService()
// reads it from there. A module made later replaces an earlier one as the live one.
IoModuleCore::IoModuleCore() : service_(new JemoraService)
{
    std::lock_guard<std::mutex> g(gLiveMutex);
    gLive = this;
}

// Repeats the steps of terminate() for a module that was never terminated; after a terminate()
// they find nothing left to do. The service is released last and lives on if a plug-in still holds
// it.
IoModuleCore::~IoModuleCore()
{
    endIoModule();
    clearPendingMessages();
    if (provider_) provider_->release();
    service_->release();
}

void IoModuleCore::endIoModule()
{
    std::lock_guard<std::mutex> g(gLiveMutex);
    // Only the module's own entry is cleared: if a second module has become the live one, the end
    // of the first must not hide it.
    if (gLive == this) gLive = nullptr;
    ended_ = true;
}

tresult IoModuleCore::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid)) {
        *obj = static_cast<IPluginBase*>(this);
        addRef();
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

uint32 IoModuleCore::addRef()
{
    return ++refs_;
}

uint32 IoModuleCore::release()
{
    uint32 n = 0;
    {
        // The count reaches 0 only under the lock that liveIoModule() takes its reference under,
        // so no reader can take one while the object goes.
        std::lock_guard<std::mutex> g(gLiveMutex);
        n = --refs_;
        if (n == 0 && gLive == this) gLive = nullptr;
    }
    // Done after the lock is given up, because the destructor calls endIoModule(), which locks the
    // same mutex; deleting inside the block above would deadlock.
    if (n == 0) delete this;
    return n;
}

// A context without an object provider is accepted, and provider_ then stays as it was. The
// reference gained from the query is kept until terminate() or the destructor releases it, and a
// repeated call first releases the earlier provider.
tresult IoModuleCore::initialize(FUnknown* context)
{
    if (!context) return kInvalidArgument;
    void* provider = nullptr;
    if (context->queryInterface(IHostObjectProvider::iid, &provider) == kResultOk && provider) {
        if (provider_) provider_->release();
        provider_ = static_cast<IHostObjectProvider*>(provider);
    }
    return kResultOk;
}

tresult IoModuleCore::terminate()
{
    // Comes before the clearing: a reply that arrives after the queue is emptied finds ended_ set
    // and is deleted by queueUnitReply() instead of staying behind.
    endIoModule();
    clearPendingMessages();
    if (provider_) {
        provider_->release();
        provider_ = nullptr;
    }
    return kResultOk;
}

IJemoraService* IoModuleCore::service() const
{
    return service_;
}

void IoModuleCore::forwardUnitSetting(uint32, uint32, int32, int32) {}
void IoModuleCore::onUnitSettingChanged(int32, uint32, uint32, int32, int32) {}
void IoModuleCore::onUnitValueChanged(uint32, uint32, int32, int32) {}

// Both id words have to match; the result is null for a unit that is not listed.
CVekDevInfo* IoModuleCore::findUnit(uint32 idLow, uint32 idHigh)
{
    for (int32 i = 0; i < units_.count(); ++i)
        if (CVekDevInfo* u = units_.at(i); u->idLow() == idLow && u->idHigh() == idHigh) return u;
    return nullptr;
}

// This answer and that of isApplyingProjectSetup() decide whether CVekAsyncPortObserver::Event()
// queues port data. With true here and false there, the data gets through.
bool IoModuleCore::isMasterDriverSelected()
{
    return true;
}

bool IoModuleCore::isApplyingProjectSetup()
{
    return false;
}

void IoModuleCore::clearPendingMessages()
{
    FGuard guard(repliesLock_);
    for (int32 i = 0; i < replies_.count(); ++i) delete replies_.at(i);
    replies_.removeAll();
}

// Takes ownership of the request in every case: it is listed, or deleted when the module has ended
// or the list cannot grow.
void IoModuleCore::queueUnitReply(CReqParam* request)
{
    if (!request) return;
    FGuard guard(repliesLock_);
    if (ended_ || !replies_.add(request)) delete request;
}

// Appends the replies to the caller's list, which is not cleared first, and passes their ownership
// along. A reply the list cannot take is deleted and not counted, so the result is the number
// really handed over.
int32 IoModuleCore::takePendingMessages(TArray<CReqParam*>& out)
{
    FGuard guard(repliesLock_);
    int32 n = 0;
    for (int32 i = 0; i < replies_.count(); ++i) {
        if (out.add(replies_.at(i))) ++n;
        else delete replies_.at(i);
    }
    replies_.removeAll();
    return n;
}

// The number is only a snapshot, as the port threads may add replies as soon as the lock is free.
int32 IoModuleCore::pendingMessageCount()
{
    FGuard guard(repliesLock_);
    return replies_.count();
}

// Null is refused. False means that the unit was not listed.
bool IoModuleCore::addUnit(CVekDevInfo* unit)
{
    return unit && units_.add(unit);
}

void IoModuleCore::collectHostDevices() {}

int32 IoModuleCore::unitCount()
{
    return units_.count();
}

CVekDevInfo* IoModuleCore::unit(int32 index)
{
    return units_.at(index);
}

int32 IoModuleCore::inputTrackCount()
{
    return 0;
}

CTrackParam* IoModuleCore::inputTrack(int32)
{
    return nullptr;
}

int32 IoModuleCore::hardwarePanePage()
{
    return 0;
}

const char8* IoModuleCore::hardwarePaneName()
{
    return "";
}

int32 IoModuleCore::inputChannelValue(int32, int32)
{
    return 0;
}

void IoModuleCore::setInputChannelValue(int32, int32, int32) {}

bool IoModuleCore::isHardwareInstance()
{
    return false;
}

tresult IoModuleCore::attachExternalEffect(IJemoraPlugin*)
{
    return kFail;
}

tresult IoModuleCore::detachExternalEffect(IJemoraPlugin* plugin)
{
    // A processor embedded in a custom pane is not bound to an effect slot: nothing to free.
    if (plugin && plugin->getPaneKind() == 1) return kResultOk;
    return kFail;
}

tresult IoModuleCore::connectExternalEffect(IJemoraPlugin*)
{
    return kFail;
}

}  // namespace Quellmark
