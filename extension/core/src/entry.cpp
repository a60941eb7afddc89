// The extension's module entry, factory and classes 2 and 4 (htext/extension.h).
#include <cstdio>
#include <cstring>
#include <new>

#include "htext/attributes.h"
#include "htext/extension.h"
#include "htext/unitaccess.h"
#include "htext/wixrho.h"
#include "jmbase/export.h"
#include "quellmark/pluginfactory.h"

namespace Quellmark {

namespace {

// Text longer than the field is cut and still terminated, since snprintf counts the terminator in
// size. A null text gives an empty field.
void copyText(char8* to, std::size_t size, const char8* text)
{
    std::snprintf(to, size, "%s", text ? text : "");
}

// The class records, each filled once per process (a factory built again takes the same ones).
PClassInfo shortRecord(const uint32 (&id)[4], const char8* category, const char8* name)
{
    // The braces zero the whole record, so the bytes behind each text are 0 as well.
    PClassInfo info{};
    FUID(id[0], id[1], id[2], id[3]).toTUID(info.cid);
    info.cardinality = 1;
    copyText(info.category, sizeof info.category, category);
    copyText(info.name, sizeof info.name, name);
    return info;
}

// The lambda runs on the first call and fills the static record. Later calls return the same
// reference, which stays good until the process ends.
const PClassInfo2& ioModuleRecord()
{
    static const PClassInfo2 info = [] {
        PClassInfo2 i{};
        FUID(kIoModuleClass[0], kIoModuleClass[1], kIoModuleClass[2], kIoModuleClass[3]).toTUID(i.cid);
        i.cardinality = 1;
        copyText(i.category, sizeof i.category, kIoModuleCategory);
        copyText(i.name, sizeof i.name, "Quellmark HT470 Extension");
        copyText(i.version, sizeof i.version, kExtensionVersion);
        return i;
    }();
    return info;
}

// All four members have the same type, so the compiler would not notice a swapped pair. The
// initializer in shortRecords() has to follow this order.
struct ShortRecords {
    PClassInfo detector, directMonitoring, serviceGetter, hardwareDevice;
};

const ShortRecords& shortRecords()
{
    static const ShortRecords r{
        shortRecord(kDetectorClass, kDetectorCategory, ""),
        shortRecord(kDirectMonitoringClass, "ASIO3", "Jemora Quellmark FW ASIO"),
        shortRecord(kServiceGetterClass, "--------", "Jemora Rigsync"),
        shortRecord(kHardwareDeviceClass, "Private", "Audio Hardware Setup"),
    };
    return r;
}

// The cast names the base through which the object becomes an FUnknown. A failed creation goes
// back as null.
FUnknown* createIoModule(void*)
{
    IoModuleCore* module = newIoModule();
    return module ? static_cast<IPluginBase*>(module) : nullptr;  // its creation reference is the factory's to hand on
}

// The nothrow form turns lack of memory into a null result instead of an exception that would
// cross the module's boundary.
FUnknown* createDetector(void*)
{
    auto* detector = new (std::nothrow) HWRemoteRHOdetect;
    return detector ? static_cast<IDetector*>(detector) : nullptr;
}

FUnknown* createDirectMonitoring(void*)
{
    return newDirectMonitoring();  // its creation reference is the factory's to hand on
}

FUnknown* createHardwareDevice(void*)
{
    return newHardwareDevice();  // as above
}

FUnknown* createServiceGetter(void*)
{
    auto* getter = new (std::nothrow) JemoraServiceGetter;
    return getter ? static_cast<IPluginBase*>(getter) : nullptr;
}

// Builds the factory and registers the five classes with their creators. Records are passed by
// address, which works because they are statics that outlive this call.
CPluginFactory* buildFactory()
{
    auto* factory = new (std::nothrow) CPluginFactory(jemoraFactoryInfo());
    if (!factory) return nullptr;
    // From here on CPluginFactory::instance() can find the object, which is how GetPluginFactory
    // avoids building a second one.
    CPluginFactory::setInstance(factory);
    const ShortRecords& r = shortRecords();
    // A class whose registration finds no memory is missing; the factory is returned anyway.
    (void)factory->registerClass(&ioModuleRecord(), createIoModule);
    (void)factory->registerShortClass(&r.detector, createDetector);
    (void)factory->registerShortClass(&r.directMonitoring, createDirectMonitoring);
    (void)factory->registerShortClass(&r.serviceGetter, createServiceGetter);
    (void)factory->registerShortClass(&r.hardwareDevice, createHardwareDevice);
    return factory;
}

}  // namespace

// --- JemoraServiceGetter ---------------------------------------------------------------------------

tresult JemoraServiceGetter::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    // FUnknown and IPluginBase get the same pointer, so a client that compares FUnknown pointers
    // sees one identity for the object.
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid)) {
        *obj = static_cast<IPluginBase*>(this);
    } else if (iidEqual(iid, IJemoraServiceGetter::iid)) {
        *obj = static_cast<IJemoraServiceGetter*>(this);
    } else {
        *obj = nullptr;
        // The out pointer was cleared above, so a caller that ignores the result does not use a
        // stale one.
        return kNoInterface;
    }
    // The reference belongs to the caller, who gives it back with release().
    addRef();
    return kResultOk;
}

uint32 JemoraServiceGetter::addRef()
{
    return ++refs_;
}

// The count is copied to n because refs_ may not be read once the object has deleted itself.
uint32 JemoraServiceGetter::release()
{
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

// Passes on what liveService() gives, with no reference added here.
IJemoraService* JemoraServiceGetter::getService()
{
    return liveService();
}

// --- HWRemoteRHOdetect -----------------------------------------------------------------------------

HWRemoteRHOdetect::~HWRemoteRHOdetect()
{
    // Covers an object released without terminate(), which would have set the pointer to null.
    if (provider_) provider_->release();
}

tresult HWRemoteRHOdetect::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid)) {
        *obj = static_cast<IPluginBase*>(this);
    } else if (iidEqual(iid, IDetector::iid)) {
        *obj = static_cast<IDetector*>(this);
    } else {
        *obj = nullptr;
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

uint32 HWRemoteRHOdetect::addRef()
{
    return ++refs_;
}

uint32 HWRemoteRHOdetect::release()
{
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

// Asks the context for the host's object provider and keeps that reference until terminate() or
// the destructor. On failure an earlier provider stays in place.
tresult HWRemoteRHOdetect::initialize(FUnknown* context)
{
    void* provider = nullptr;
    if (!context || context->queryInterface(IHostObjectProvider::iid, &provider) != kResultOk || !provider) return kResultFalse;
    // The old provider goes after the new one was obtained. If both are the same object, its count
    // does not touch zero in between.
    if (provider_) provider_->release();
    provider_ = static_cast<IHostObjectProvider*>(provider);
    // Needs provider_ to be set, as it fetches the preferences through it.
    resetPromptFlag();
    return kResultOk;
}

// Sets the stored flag back to 0. The reading and the writing object are fetched separately, and
// each is released right after its use.
void HWRemoteRHOdetect::resetPromptFlag()
{
    auto* preferences = createHostObject<IHostPreferences>(provider_);
    if (!preferences) return;
    int32 flag = 0;
    const bool found = preferences->getInt(kJemoraServiceSection, kSetupZuAsioKey, flag) != 0;
    preferences->release();
    // An absent entry or one already 0 is left alone, so nothing is written needlessly.
    if (!found || flag == 0) return;
    if (auto* writer = createHostObject<IHostPreferences>(provider_)) {
        (void)writer->setInt(kJemoraServiceSection, kSetupZuAsioKey, 0);  // a refused write leaves the prompt off until next time
        writer->release();
    }
}

// Lets go of the provider, then signals the queue's event so that a thread waiting on it can wake.
// The null pointer makes a second call harmless for the provider.
tresult HWRemoteRHOdetect::terminate()
{
    if (provider_) {
        provider_->release();
        provider_ = nullptr;
    }
    NamedQueue& queue = hwDetectQueue();
    // The guard holds the queue's lock until the function returns, so the signal is given under
    // it.
    FGuard guard(queue.lock());
    queue.event().signal();
    return kResultOk;
}

tresult HWRemoteRHOdetect::getInfo(DetectorInfo* info)
{
    // A null info is accepted and still answered with success. The texts are literals, so the
    // caller must not free them.
    if (info) {
        info->vendorText = "Remote Devices";
        info->busText = "Plug and Play";
    }
    return kResultOk;
}

}  // namespace Quellmark

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    // Thread notices and unloading need no work here.
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
#ifdef HTEXT_NARROW
    // The buffer is zeroed and one character longer than the size given to the system, so a path
    // cut at MAX_PATH is still terminated.
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(instance, path, MAX_PATH);
#else
    char16_t wide[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameW(instance, wide, MAX_PATH);
    Quellmark::String text(wide);
    // text8() converts the string in place and returns its own buffer, so text has to live until
    // setExtensionModule has copied the path.
    const char* path = text.text8();
#endif
    // Without a path the handle is still stored, and the folder keeps its former value.
    Quellmark::setExtensionModule(instance, n > 0 ? path : nullptr);
    (void)Quellmark::hwDetectQueue();  // the detector's queue lives from load to unload
    return TRUE;
}

extern "C" {

// InitDll and ExitDll: one body that answers true and does nothing else.
JM_EXPORT bool InitDll()
{
    return true;
}

JM_EXPORT bool ExitDll()
{
    return InitDll();
}

// The factory: built by the first call, the same object with one more reference after.
JM_EXPORT Quellmark::IPluginFactory* GetPluginFactory()
{
    // Covers each call after the first successful one. If buildFactory() found no memory, no
    // instance was set and the next call tries again.
    if (Quellmark::CPluginFactory* factory = Quellmark::CPluginFactory::instance()) return factory;
    return Quellmark::buildFactory();
}

}  // extern "C"
