// Quellmark::HostClassInstance (quellmark/hostclass.h).
#include "quellmark/hostclass.h"

namespace Quellmark {

HostClassInstance::~HostClassInstance()
{
    release();
}

// Asks the host for its class manager, creates the instance, fetches the wanted interface and
// initializes the instance. On success the object holds the manager, the instance and the
// interface until release; on failure it holds nothing.
bool HostClassInstance::create(FUnknown* context, FIDString attribute, FIDString value, const TUID iid)
{
    // An earlier instance is given back first, so one object can be reused.
    release();
    if (!context) return false;
    void* provider = nullptr;
    if (context->queryInterface(IHostObjectProvider::iid, &provider) != kResultOk || !provider) return false;
    void* manager = nullptr;
    const tresult got = static_cast<IHostObjectProvider*>(provider)->getObject(IHostClassManager::iid, &manager);
    // The provider is needed only for this lookup; the manager has its own reference, kept in
    // manager_.
    static_cast<IHostObjectProvider*>(provider)->release();
    if (got != kResultOk || !manager) return false;
    manager_ = static_cast<IHostClassManager*>(manager);
    instance_ = manager_->createInstance(attribute, value);
    if (!instance_) {
        release();
        return false;
    }
    void* wanted = nullptr;
    if (instance_->queryInterface(iid, &wanted) != kResultOk || !wanted) {
        release();
        return false;
    }
    // From here a set interface_ tells release that the instance must be terminated, which is why
    // the failure path below clears it by hand.
    interface_ = static_cast<FUnknown*>(wanted);
    void* base = nullptr;
    bool initialized = false;
    // An instance without IPluginBase counts as not initialized, so create fails for it.
    if (instance_->queryInterface(IPluginBase::iid, &base) == kResultOk && base) {
        initialized = static_cast<IPluginBase*>(base)->initialize(context) == kResultOk;
        static_cast<IPluginBase*>(base)->release();
    }
    if (!initialized) {
        // Not initialised: nothing to terminate.
        interface_->release();
        interface_ = nullptr;
        (void)manager_->releaseInstance(instance_);  // handed back; the manager's answer changes nothing here
        instance_ = nullptr;
        release();
        return false;
    }
    return true;
}

// Terminates, then drops the interface, then the instance, and the manager last, because the
// manager takes the instance back. Members are nulled, so repeated calls do nothing.
void HostClassInstance::release()
{
    if (interface_) {
        void* base = nullptr;
        if (instance_ && instance_->queryInterface(IPluginBase::iid, &base) == kResultOk && base) {
            (void)static_cast<IPluginBase*>(base)->terminate();  // the instance goes back either way
            static_cast<IPluginBase*>(base)->release();
        }
        interface_->release();
        interface_ = nullptr;
    }
    if (instance_ && manager_) (void)manager_->releaseInstance(instance_);  // as above
    instance_ = nullptr;
    if (manager_) manager_->release();
    manager_ = nullptr;
}

}  // namespace Quellmark
