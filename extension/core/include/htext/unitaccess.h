// A unit as the extension holds it, and the objects through which its traffic reaches the IO
// module:
//   CVekDevInfo             one HT470 unit: its parameter memory (ParmBank with IModelService) and
//                           the two observers the memory calls, its transfer-library device and
//                           port, eight output slots, cached settings, the project restore's
//                           working values and a lock of its own
//   CmyMemObserver          routes the memory's value changes to the IO module
//   CmyStatusObserver       marks the unit ready when its firmware versions came (status 3)
//   NamedQueue, CPortEvent  an auto-reset event, a lock and a list; a port's request list
//   CReqParam               one unit message (at most 512 bytes) for the IO module
//   CVekAsyncPortObserver   takes the port's data events into its CPortEvent's list
//   FPortThread             hands each queued request to the IO module
// The observers reach the IO module only through liveIoModule() (a reference held for the call).
#pragma once

#include <jmdasync/jmdasync.h>
#include <parmbank/izuparmbank.h>

#include <atomic>

#include "htext/fstring.h"
#include "htext/fthread.h"
#include "htext/wixrho.h"
#include "quellmark/containers.h"

namespace Quellmark {

// The port events the IO module's port observer is registered for: data, receive errors and the
// port's disconnection.
inline constexpr ULONG kPortObserverMask = VAE_PORT_DATA | VAE_PORT_RECEIVEERROR | VAE_PORT_DISCONNECTED;
// A port data event is read only with a length in [kMinPortData, kMaxPortData].
inline constexpr uint32 kMinPortData = 8;
inline constexpr uint32 kMaxPortData = 512;
// Byte 6 of a unit's message is its kind; kind 03 (a parameter change) is the memory's business.
inline constexpr uint8 kPortDataKindIndex = 6;
inline constexpr uint8 kPortDataKindParameter = 0x03;
// The model of a unit by its name.
inline constexpr uint8 kModelHT470DS = 0;
inline constexpr uint8 kModelHT470R = 1;
inline constexpr uint8 kModelOther = 255;
// The unit's master levels after construction.
inline constexpr int32 kDefaultMasterLevel = 103;
// The settings result that asks for another application of the unit settings.
inline constexpr int32 kSettingsRetry = 170;
// The setting request's size and the offset of its eight channel bytes.
inline constexpr int32 kSettingRequestSize = 20;
inline constexpr int32 kSettingRequestChannels = 8;

// One unit message for the IO module.
struct CReqParam {
    enum Flags : int32 { kUnitData = 1 };
    int32 portIndex = 0;
    int32 flags = 0;
    uint8 data[kMaxPortData] = {};
    uint32 length = 0;
};

// An event, a lock and a list of byte blocks, named after the queue ("<name>-Flag", "<name>-Lock").
// The queue keeps a copy of its name.
class NamedQueue {
public:
    explicit NamedQueue(const char8* name);
    ~NamedQueue();
    NamedQueue(const NamedQueue&) = delete;
    NamedQueue& operator=(const NamedQueue&) = delete;
    FCondition& event() { return *event_; }
    FLock& lock() { return *lock_; }
    bool stopRequested() const { return stop_.load(); }
    void setStop(bool stop) { stop_.store(stop); }
    const char8* name() const { return name_.text8(); }
    TArray<void*>& blocks() { return blocks_; }

private:
    std::atomic<bool> stop_{false};
    String name_;
    FCondition* event_;
    FLock* lock_;
    TArray<void*> blocks_{10};
};

// The process-wide queue the device detector signals when it is terminated.
NamedQueue& hwDetectQueue();
inline constexpr const char8* kHwDetectQueueName = "HWDetectEvent-RHO";

// A port's queue ("PortEvent <index>") with its request list; destroying it deletes the requests.
class CPortEvent : public NamedQueue {
public:
    explicit CPortEvent(int32 portIndex);
    ~CPortEvent();
    int32 portIndex() const { return portIndex_; }
    // Under the queue's lock.
    TArray<CReqParam*>& requests() { return requests_; }

private:
    int32 portIndex_;
    TArray<CReqParam*> requests_{10};
};

// Hands every request queued at each wake-up to the IO module (those carrying unit data), until
// the queue's stop flag is set.
class FPortThread : public FThread {
public:
    FPortThread(CPortEvent* event, int32 portIndex);
    // Sets the stop flag, signals the event and joins the thread (which may then be started again).
    bool stop(uint32 ms);

protected:
    uint32 run() override;

private:
    CPortEvent* event_;
    int32 portIndex_;
};

// A COM-style object of the unit access: a count starting at 1 and an optional outer object (never
// set in this system) to which the three IUnknown calls go when set.
template <class I>
class UnitObserver : public I {
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_ ? outer_->AddRef() : static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        if (outer_) return outer_->Release();
        const ULONG n = static_cast<ULONG>(--refs_);
        if (n == 0) delete this;
        return n;
    }

protected:
    virtual ~UnitObserver() = default;
    HRESULT answer(REFIID riid, REFIID own, void** ppv)
    {
        if (!ppv) return E_POINTER;
        if (outer_) return outer_->QueryInterface(riid, ppv);
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, own)) {
            *ppv = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    IUnknown* outer_ = nullptr;
    std::atomic<LONG> refs_{1};
};

class CmyMemObserver final : public UnitObserver<IMemObserver> {
public:
    CmyMemObserver(uint32 idLow, uint32 idHigh) : idLow_(idLow), idHigh_(idHigh) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return answer(riid, IID_IMemObserver, ppv); }
    HRESULT STDMETHODCALLTYPE OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t* text) override;
    // Whether the IO module forwards this id (else it is a plain setting).
    static bool isForwarded(uint16 paramId);

private:
    uint32 idLow_, idHigh_;
};

class CmyStatusObserver final : public UnitObserver<IStatusObserver> {
public:
    CmyStatusObserver(uint32 idLow, uint32 idHigh) : idLow_(idLow), idHigh_(idHigh) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return answer(riid, IID_IStatusObserver, ppv); }
    HRESULT STDMETHODCALLTYPE OnStatus(parmbank::ModelStatusKind kind, const void* data, INT32 value) override;

private:
    uint32 idLow_, idHigh_;
};

class CVekAsyncPortObserver final : public UnitObserver<IVekAsyncPortObserver> {
public:
    CVekAsyncPortObserver(CPortEvent* event, int32 portIndex) : event_(event), portIndex_(portIndex) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { return answer(riid, IID_IVekAsyncPortObserver, ppv); }
    // E_FAIL without a CPortEvent; a data event (8 to 512 bytes, kind other than 03) becomes a
    // request in the port's list, or empties the IO module's replies while it applies a project
    // setup or another master driver is chosen; 0.
    HRESULT STDMETHODCALLTYPE Event(IVekAsyncPort* port, ULONG code, ULONG_PTR detail, ULONG_PTR context) override;

private:
    CPortEvent* event_;
    int32 portIndex_;
};

class CVekDevInfo {
public:
    struct OutputSlot {
        char8 name[128];
        char16 wideName[256];
        FUnknown* hostChannel;         // not owned
        FUnknown* controlRoomChannel;  // not owned
        int32 reverbLevelParameter;    // 150 + the slot's index
        int32 reverbLevel;
        uint8 destinationMark;
    };
    static constexpr int32 kOutputSlots = 8;

    // Creates and connects the unit's parameter memory (see the source for the order).
    CVekDevInfo(int32 portIndex, uint32 idLow, uint32 idHigh);
    ~CVekDevInfo();
    CVekDevInfo(const CVekDevInfo&) = delete;
    CVekDevInfo& operator=(const CVekDevInfo&) = delete;

    void clearOutputSlots();
    void clearOutputSlot(int32 index);
    // True when a channel byte of the setting request was set; the request is rebuilt with none.
    bool prepareSettingRequest();
    // Sends the scene without the mixer sends (store mode 2) and clears the solos; the caller
    // holds the unit lock.
    void resetUnitParameters();
    // "HT470DS" 0, "HT470R" 1, anything else 255.
    void setModel(const char8* modelName);
    int32 getParameter(uint16 paramId, uint16 channel);
    void getIoModeName(char8* out, int32 size) const;
    void loadReverbDefaults();
    // Bus sends' levels and pans of channels 0 to 19 to 0 (SetValueDirect); E_FAIL at the first
    // failure or without parameter memory.
    HRESULT clearChannelParameters();
    bool hasOutputSlotNamed(const char8* name) const;

    // The fields.
    int32 portIndex() const { return portIndex_; }
    uint32 idLow() const { return idLow_; }
    uint32 idHigh() const { return idHigh_; }
    uint8 model() const { return model_; }
    bool ready() const { return ready_.load() != 0; }
    void setReady() { ready_.store(1); }
    IZuParmBank* parmBank() const { return parmBank_; }
    IModelService* modelService() const { return modelService_; }
    CmyMemObserver* memObserver() const { return memObserver_; }
    CmyStatusObserver* statusObserver() const { return statusObserver_; }
    FLock& lock() { return *lock_; }
    const uint8* settingRequest() const { return settingRequest_; }
    uint8* settingChannels() { return settingRequest_ + kSettingRequestChannels; }
    OutputSlot& outputSlot(int32 index) { return outputs_[index]; }
    int32 masterLevel(int32 index) const { return masterLevels_[index]; }
    void setMasterLevel(int32 index, int32 value)
    {
        if (index >= 0 && index < kOutputSlots) masterLevels_[index] = value;
    }
    int16 reverbType() const { return reverbType_; }
    void setReverbType(int32 type) { reverbType_ = static_cast<int16>(type); }
    int32 reverbValue(int32 index) const { return reverbValues_[index]; }
    void setReverbValue(int32 index, int32 value)
    {
        if (index >= 0 && index < 10) reverbValues_[index] = value;
    }

    // The transfer library's device and port (set by the IO module's unit scan).
    IVekAsyncDev* device = nullptr;
    uint32 portCount = 0;
    VekAsyncPortInfo* portList = nullptr;
    VekAsyncPortInfo* chosenPort = nullptr;
    IVekAsyncPort* port = nullptr;
    CVekAsyncPortObserver* portObserver = nullptr;  // not owned
    // The project restore's and the settings' working values.
    int32 settingsResult = 0;
    char8 ioModeName[260] = {};
    char8 unitName[32] = {};
    int32 headphoneSlots[2] = {};
    FUnknown* headphoneChannels[2] = {};
    int32 compEqPatchMode = 0;
    int32 dioPatchMode = 0;
    int32 extFxMode = 0;
    uint8 externalEffectState = 0;

private:
    void buildSettingRequest();

    int32 portIndex_;
    uint32 idLow_, idHigh_;
    OutputSlot outputs_[kOutputSlots];
    uint8 settingRequest_[kSettingRequestSize] = {};
    FLock* lock_ = nullptr;
    String lockName_;
    uint8 model_ = kModelOther;
    int16 reverbType_ = 0;
    int32 reverbValues_[10] = {};
    int32 masterLevels_[kOutputSlots] = {};
    std::atomic<uint8> ready_{0};
    IZuParmBank* parmBank_ = nullptr;
    CmyMemObserver* memObserver_ = nullptr;
    IModelService* modelService_ = nullptr;
    CmyStatusObserver* statusObserver_ = nullptr;
};

}  // namespace Quellmark
