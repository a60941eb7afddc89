/*
 * Builds a loadable service module whose answers a test can steer and whose calls it can count.
 * GetPluginFactory registers one class, createGetter makes its instances, and getService on such
 * an instance hands out the single static service. The service keeps no data of its own: it counts
 * calls in gState and reads its answers from there, so a change made through JmTestServiceState
 * takes effect on the next call.
 */
#include "testservice.h"

#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <new>

#include "jmbase/export.h"
#include "parmbank/izuparmbank.h"
#include "quellmark/effectwrapper.h"
#include "quellmark/pluginfactory.h"

namespace {

using namespace Quellmark;

jmtestservice::State gState;

class TestService final : public IJemoraService {
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        if (iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Only a count: the service is a static object, so reaching zero destroys nothing. A
    // successful queryInterface adds one, which the caller must release for serviceRefs to
    // balance.
    uint32 addRef() override { return static_cast<uint32>(++gState.serviceRefs); }
    uint32 release() override { return static_cast<uint32>(--gState.serviceRefs); }

    // The count goes up before the null check, so a null plugin counts as an attach too but leaves
    // the last* fields as they were. The kinds are read here so that a test can look at them
    // without calling the plugin.
    tresult attachExternalEffect(IJemoraPlugin* plugin) override
    {
        ++gState.attaches;
        if (!plugin) return E_FAIL;
        gState.lastAttached = plugin;
        gState.lastAttachedKind = plugin->getEffectKind();
        gState.lastAttachedPane = plugin->getPaneKind();
        return gState.attachAnswer.load();
    }
    tresult detachExternalEffect(IJemoraPlugin* plugin) override
    {
        ++gState.detaches;
        if (!plugin) return E_FAIL;
        return gState.detachAnswer.load();
    }
    tresult connectExternalEffect(IJemoraPlugin* plugin) override
    {
        ++gState.connects;
        if (!plugin) return E_FAIL;
        return gState.connectAnswer.load();
    }
    // Returns 0 on success and 1 on failure, where *memory stays untouched. COM must be
    // initialized on the calling thread, or CoCreateInstance fails.
    int32 createParmBank(IZuParmBank** memory) override
    {
        if (!memory || gState.failBanks) return 1;
        IZuParmBank* bank = nullptr;
        if (FAILED(CoCreateInstance(CLSID_ParmBank, nullptr, CLSCTX_INPROC_SERVER, IID_IZuParmBank, reinterpret_cast<void**>(&bank))) ||
            !bank)
            return 1;
        if (FAILED(bank->Initialize(1, 0, 0))) {
            // The bank already holds a reference here, which would leak without this call.
            bank->Release();
            return 1;
        }
        ++gState.banksCreated;
        // No reference is added for lastBank: the only one goes to the caller, who gives it back
        // through releaseParmBank.
        gState.lastBank = bank;
        *memory = bank;
        return 0;
    }
    int32 releaseParmBank(IZuParmBank* memory) override
    {
        if (!memory) return 1;
        ++gState.banksReleased;
        memory->Release();
        return 0;
    }
};

TestService gService;

// The getter: FUnknown, IPluginBase and IJemoraServiceGetter.
class ServiceGetter final : public FObject, public IPluginBase, public IJemoraServiceGetter {
public:
    ServiceGetter() { ++gState.gettersLive; }
    ~ServiceGetter() override { --gState.gettersLive; }
    QM_FOBJECT_REFCOUNT
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        if (iidEqual(iid, IPluginBase::iid)) return giveInterface(static_cast<IPluginBase*>(this), obj);
        if (iidEqual(iid, IJemoraServiceGetter::iid)) return giveInterface(static_cast<IJemoraServiceGetter*>(this), obj);
        // FUnknown is reached through IPluginBase, the same base createGetter returns, so both
        // yield the same pointer.
        if (iidEqual(iid, FUnknown::iid)) return giveInterface(static_cast<IPluginBase*>(this), obj);
        *obj = nullptr;
        return kNoInterface;
    }
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }
    IJemoraService* getService() override { return gState.noService ? nullptr : &gService; }
};

FUnknown* createGetter(void*)
{
    auto* g = new (std::nothrow) ServiceGetter;
    return g ? static_cast<IPluginBase*>(g) : nullptr;
}

}  // namespace

extern "C" {

JM_EXPORT IPluginFactory* GetPluginFactory()
{
    // Later calls get the factory of the first one, so the class is registered once.
    if (CPluginFactory* factory = CPluginFactory::instance()) return factory;
    PFactoryInfo info{};
    std::snprintf(info.vendor, sizeof info.vendor, "%s", "Jemora Corporation");
    auto* factory = new (std::nothrow) CPluginFactory(info);
    if (!factory) return nullptr;
    CPluginFactory::setInstance(factory);
    PClassInfo2 c{};
    FUID(kServiceGetterClass[0], kServiceGetterClass[1], kServiceGetterClass[2], kServiceGetterClass[3]).toTUID(c.cid);
    c.cardinality = PClassInfo::kManyInstances;
    std::snprintf(c.category, sizeof c.category, "%s", "Service");
    std::snprintf(c.name, sizeof c.name, "%s", "Test Service");
    (void)factory->registerClass(&c, createGetter);  // without memory the class is missing, as the test sees
    return factory;
}

JM_EXPORT bool InitDll()
{
    return true;
}

JM_EXPORT bool ExitDll()
{
    return true;
}

JM_EXPORT jmtestservice::State* JmTestServiceState()
{
    return &gState;
}

}  // extern "C"
