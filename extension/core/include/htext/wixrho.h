// Quellmark::IoModuleCore, the core of the IO-module object (the extension's class 1, which the host
// creates when it starts its device integration; the hardware panes' WIX_RHO derives from it).
// While one lives it is the process's IO module: its constructor makes it so and its end
// (terminate, or its destruction) clears it, and the service the plug-ins reach (IJemoraService)
// works only while it lives.
//
// What the unit access and the hardware setup call of it are virtual hooks; WIX_RHO fills them in.
// Here they keep a unit-reply list, answer the units they were given and otherwise do nothing (the
// core's tests, fuzz target and benchmarks work on this form).
//
// Reaching the IO module from another thread (the parameter memory's observers, the port threads):
// liveIoModule() answers it with a reference held for the call, or null once its end has begun.
#pragma once

#include <atomic>

#include "htext/fthread.h"
#include "quellmark/containers.h"
#include "quellmark/jemora.h"
#include "vst3host/hostintegration.h"

struct IZuParmBank;

namespace Quellmark {

class CVekDevInfo;
struct CReqParam;
struct CTrackParam;
class JemoraService;

class IoModuleCore : public IPluginBase {
public:
    // One reference (the creator's); the process's IO module from now on.
    IoModuleCore();
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    // Keeps the host context's object provider.
    tresult initialize(FUnknown* context) override;
    // Ends the IO module: the process has none from then on, its service answers failure.
    tresult terminate() override;

    // The service part handed to the plug-ins (no reference added); it outlives the IO module
    // while a plug-in holds it.
    IJemoraService* service() const;
    IHostObjectProvider* provider() const { return provider_; }

    // --- what the unit access calls ---
    // A unit setting the IO module forwards to its hardware panes (ids 202, 130, 150 to 159,
    // 171 to 180, 197, 198).
    virtual void forwardUnitSetting(uint32 idLow, uint32 idHigh, int32 paramId, int32 value);
    // Any other unit setting, with its channel.
    virtual void onUnitSettingChanged(int32 channel, uint32 idLow, uint32 idHigh, int32 paramId, int32 value);
    // Every value change.
    virtual void onUnitValueChanged(uint32 idLow, uint32 idHigh, int32 paramId, int32 value);
    // The unit with this id among the IO module's, or null.
    virtual CVekDevInfo* findUnit(uint32 idLow, uint32 idHigh);
    // Whether the host's master ASIO driver is the family's.
    virtual bool isMasterDriverSelected();
    // True while the IO module applies a project's hardware setup.
    virtual bool isApplyingProjectSetup();
    // Empties the list of unit replies waiting for the host's thread.
    virtual void clearPendingMessages();
    // Takes a unit's reply from a port thread: kept in the reply list (the IO module deletes it).
    virtual void queueUnitReply(CReqParam* request);
    // Collects the host's devices again (its audio ports and channels).
    virtual void collectHostDevices();

    // The units (0 to 2) and their count.
    virtual int32 unitCount();
    virtual CVekDevInfo* unit(int32 index);
    // The input tracks of the hardware setup.
    virtual int32 inputTrackCount();
    virtual CTrackParam* inputTrack(int32 index);
    // The hardware pane's page and name.
    virtual int32 hardwarePanePage();
    virtual const char8* hardwarePaneName();
    // The input-channel controller's value of a parameter on a channel.
    virtual int32 inputChannelValue(int32 channel, int32 paramId);
    virtual void setInputChannelValue(int32 channel, int32 paramId, int32 value);
    // Whether the hardware instance (the "Hardware" device) exists.
    virtual bool isHardwareInstance();

    // The external-effect operations of the service: E_FAIL without external effects (the
    // hardware panes' IO module has them).
    virtual tresult attachExternalEffect(IJemoraPlugin* plugin);
    virtual tresult detachExternalEffect(IJemoraPlugin* plugin);
    virtual tresult connectExternalEffect(IJemoraPlugin* plugin);

    // The replies queued so far, taken out (the caller deletes them).
    int32 takePendingMessages(TArray<CReqParam*>& out);
    int32 pendingMessageCount();
    // Units the IO module was given to answer (findUnit, unit, unitCount); not owned.
    bool addUnit(CVekDevInfo* unit);

protected:
    virtual ~IoModuleCore();
    // Clears the process's IO module; from then on liveIoModule() answers null and the service
    // fails. Idempotent.
    void endIoModule();

private:
    std::atomic<uint32> refs_{1};
    IHostObjectProvider* provider_ = nullptr;
    JemoraService* service_ = nullptr;
    FLock repliesLock_;
    TArray<CReqParam*> replies_{10};
    TArray<CVekDevInfo*> units_{10};
    bool ended_ = false;
};

// The live IO module with one reference held for the holder's scope.
class IoModuleRef {
public:
    IoModuleRef() = default;
    explicit IoModuleRef(IoModuleCore* module) : module_(module) {}
    ~IoModuleRef()
    {
        if (module_) module_->release();
    }
    IoModuleRef(IoModuleRef&& other) noexcept : module_(other.module_) { other.module_ = nullptr; }
    IoModuleRef(const IoModuleRef&) = delete;
    IoModuleRef& operator=(const IoModuleRef&) = delete;
    IoModuleRef& operator=(IoModuleRef&&) = delete;
    IoModuleCore* operator->() const { return module_; }
    IoModuleCore* get() const { return module_; }
    explicit operator bool() const { return module_ != nullptr; }

private:
    IoModuleCore* module_ = nullptr;
};

IoModuleRef liveIoModule();
// The live IO module's service part, or null (no reference added).
IJemoraService* liveService();

// The IO module the extension's class 1 makes: the hardware panes' WIX_RHO (htpanes/wixrho.h), with
// its creation reference; null without the memory.
IoModuleCore* newIoModule();

// Creates the parameter memory (ParmBank, in-process server or handler) at IZuParmBank, queried
// once more and the first pointer released; the caller's reference, or null.
IZuParmBank* createParameterMemory();

}  // namespace Quellmark
