// A host extension for the host's own tests, written on the interfaces alone: its "Device
// Detection" class does nothing; its "Service" class, at initialize, finds the host's "VST Mixer"
// and "VST Control Room", depends on the mixer node and on the audio ports, registers an idle
// handler (each idle call reads the host's master driver), registers a hardware device and hides
// the host's last audio port; terminate undoes all of it. What the host sees of it is what
// `vst3host --watch` prints.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "jmbase/export.h"
#include "vst3host/factory.h"
#include "vst3host/hostintegration.h"

namespace {

using namespace Quellmark;

constexpr TUID kDetectorId = QM_INLINE_UID(0x6A0C93D1, 0x2F1B4C55, 0x9E0A7B11, 0x3C5D7E90);
constexpr TUID kServiceId = QM_INLINE_UID(0x6A0C93D2, 0x2F1B4C55, 0x9E0A7B11, 0x3C5D7E90);
constexpr unsigned char kDeviceClass[16] = {0x41, 0xEF, 0x8D, 0x99, 0x69, 0x12, 0x7C, 0x4F, 0xB3, 0xDE, 0x4E, 0x8A, 0x9C, 0xFB, 0x3A, 0x8C};

template <class I>
I* provided(IHostObjectProvider* provider)
{
    void* obj = nullptr;
    if (!provider || provider->getObject(I::iid, &obj) != kResultOk) return nullptr;
    return static_cast<I*>(obj);
}

template <class T>
void drop(T*& p)
{
    if (p) p->release();
    p = nullptr;
}

class Detector final : public IPluginBase {
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iidEqual(iid, IPluginBase::iid) && !iidEqual(iid, FUnknown::iid)) return kNoInterface;
        *obj = static_cast<IPluginBase*>(this);
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return ++refs_; }
    uint32 release() override
    {
        const uint32 n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }

private:
    ~Detector() = default;
    std::atomic<uint32> refs_{1};
};

class Service final : public IPluginBase, public IDependent, public IIdleHandler {
public:
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (iidEqual(iid, IPluginBase::iid) || iidEqual(iid, FUnknown::iid)) *obj = static_cast<IPluginBase*>(this);
        else if (iidEqual(iid, IDependent::iid)) *obj = static_cast<IDependent*>(this);
        if (!*obj) return kNoInterface;
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return ++refs_; }
    uint32 release() override
    {
        const uint32 n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    tresult initialize(FUnknown* context) override
    {
        void* obj = nullptr;
        if (!context || context->queryInterface(IHostObjectProvider::iid, &obj) != kResultOk) return kResultOk;
        auto* provider = static_cast<IHostObjectProvider*>(obj);
        directory_ = provided<IHostNodeDirectory>(provider);
        updates_ = provided<IUpdateHandler>(provider);
        ports_ = provided<IHostAudioPorts>(provider);
        idle_ = provided<IHostIdleManager>(provider);
        registry_ = provided<IHostDeviceRegistry>(provider);
        asio_ = provided<IHostAsioDrivers>(provider);
        provider->release();
        if (directory_) {
            mixer_ = directory_->findNode("VST Mixer", 0);
            room_ = directory_->findNode("VST Control Room", 0);
        }
        if (updates_ && mixer_) (void)updates_->addDependent(mixer_, static_cast<IDependent*>(this));
        if (updates_ && ports_) (void)updates_->addDependent(ports_, static_cast<IDependent*>(this));
        if (idle_) (void)idle_->addIdleHandler(this);
        if (registry_) device_ = registry_->registerDevice(reinterpret_cast<const char8*>(kDeviceClass), 0, 0);
        if (ports_ && ports_->getPortCount() > 0) (void)ports_->getPort(ports_->getPortCount() - 1)->setHidden(1);
        return kResultOk;
    }
    tresult terminate() override
    {
        if (ports_ && ports_->getPortCount() > 0) (void)ports_->getPort(ports_->getPortCount() - 1)->setHidden(0);
        if (registry_ && device_) (void)registry_->unregisterDevice(device_);
        device_ = 0;
        if (idle_) (void)idle_->removeIdleHandler(this);
        if (updates_ && mixer_) (void)updates_->removeDependent(mixer_, static_cast<IDependent*>(this));
        if (updates_ && ports_) (void)updates_->removeDependent(ports_, static_cast<IDependent*>(this));
        drop(mixer_);
        drop(room_);
        drop(directory_);
        drop(updates_);
        drop(ports_);
        drop(idle_);
        drop(registry_);
        drop(asio_);
        return kResultOk;
    }
    void update(FUnknown*, int32) override {}
    void onIdle() override
    {
        if (asio_) (void)asio_->getCurrentName();
    }

private:
    ~Service() { (void)terminate(); }
    std::atomic<uint32> refs_{1};
    IHostNodeDirectory* directory_ = nullptr;
    IUpdateHandler* updates_ = nullptr;
    IHostAudioPorts* ports_ = nullptr;
    IHostIdleManager* idle_ = nullptr;
    IHostDeviceRegistry* registry_ = nullptr;
    IHostAsioDrivers* asio_ = nullptr;
    IHostNode* mixer_ = nullptr;
    IHostNode* room_ = nullptr;
    int64 device_ = 0;
};

void fillClass(PClassInfo& c, const TUID cid, const char* category, const char* name)
{
    c = PClassInfo{};
    std::memcpy(c.cid, cid, sizeof(TUID));
    c.cardinality = PClassInfo::kManyInstances;
    std::snprintf(c.category, sizeof c.category, "%s", category);
    std::snprintf(c.name, sizeof c.name, "%s", name);
}

class WatchFactory final : public IPluginFactory {
public:
    WatchFactory()
    {
        fillClass(classes_[0], kDetectorId, "Device Detection", "Watch Detector");
        fillClass(classes_[1], kServiceId, "Service", "Watch Service");
    }
    tresult queryInterface(const TUID iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        if (!iidEqual(iid, IPluginFactory::iid) && !iidEqual(iid, FUnknown::iid)) return kNoInterface;
        *obj = static_cast<IPluginFactory*>(this);
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return ++refs_; }
    uint32 release() override;
    tresult getFactoryInfo(PFactoryInfo* info) override
    {
        if (!info) return kInvalidArgument;
        *info = PFactoryInfo{};
        std::snprintf(info->vendor, sizeof info->vendor, "%s", "vst3host");
        return kResultOk;
    }
    int32 countClasses() override { return 2; }
    tresult getClassInfo(int32 index, PClassInfo* info) override
    {
        if (!info || index < 0 || index >= 2) return kInvalidArgument;
        *info = classes_[index];
        return kResultOk;
    }
    tresult createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        if (!obj) return kInvalidArgument;
        *obj = nullptr;
        IPluginBase* made = nullptr;
        if (iidEqual(cid, kDetectorId)) made = new Detector;
        else if (iidEqual(cid, kServiceId)) made = static_cast<IPluginBase*>(new Service);
        if (!made) return kNoInterface;
        const tresult r = made->queryInterface(iid, obj);
        made->release();
        return r;
    }

private:
    ~WatchFactory() = default;
    std::atomic<uint32> refs_{1};
    PClassInfo classes_[2];
};

WatchFactory* gFactory = nullptr;

uint32 WatchFactory::release()
{
    const uint32 n = --refs_;
    if (n == 0) {
        gFactory = nullptr;
        delete this;
    }
    return n;
}

}  // namespace

extern "C" {

JM_EXPORT Quellmark::IPluginFactory* GetPluginFactory()
{
    if (gFactory) gFactory->addRef();
    else gFactory = new WatchFactory;
    return gFactory;
}

}  // extern "C"
