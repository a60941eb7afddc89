// The ParmBank COM object: one unit's parameter memory with its observers, and the inner model
// service (the link to the unit, the command queue and the meter and status fan-out). The object
// is also the protocol sink of what the unit sends.
#pragma once

#include <jmcom/aggregation.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "device_link.h"
#include "parmbank/izuparmbank.h"
#include "parmbank/memory.h"
#include "transport.h"

namespace parmbank {

class ParmBank;

// The live objects and the server locks, for DllCanUnloadNow.
long LiveObjects();
long ServerLocks();
void AddServerLock(bool lock);

class ModelService final : public IModelService {
public:
    explicit ModelService(ParmBank& owner);
    ~ModelService();
    ModelService(const ModelService&) = delete;
    ModelService& operator=(const ModelService&) = delete;

    // IUnknown: every call goes to the ParmBank.
    [[nodiscard]] HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // What the ParmBank passes on: IUnknown and IModelService.
    [[nodiscard]] HRESULT queryInner(REFIID riid, void** ppv);

    [[nodiscard]] HRESULT STDMETHODCALLTYPE AdviseMeter(IMeterObserver* observer) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE UnadviseMeter(IMeterObserver* observer) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE StopMeters() override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE StartMeters() override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE SendCommand(ModelCommandKind kind, const void* data, INT32 size) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE AdviseStatus(IStatusObserver* observer) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE UnadviseStatus(IStatusObserver* observer) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE Open(UINT32 idLow, UINT32 idHigh) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE Close() override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE SendCommandEx(ModelCommandKind kind, const void* data, INT32 size, bool moreFollows) override;

    // The internal observers' fan-out to the clients' observers.
    void fanMeter(const int32_t* words, int32_t count);
    void fanStatus(ModelStatusKind kind, const void* data, int32_t value);

    CmdSendThread* commandThread() { return cmd_.get(); }
    DeviceLink& link() { return *link_; }

private:
    ParmBank& owner_;
    std::unique_ptr<DeviceLink> link_;
    std::mutex openLock_;  // the command thread's creation
    std::unique_ptr<CmdSendThread> cmd_;
    std::recursive_mutex listLock_;
    std::vector<IMeterObserver*> meters_;
    std::vector<IStatusObserver*> status_;
};

class ParmBank final : public IZuParmBank, public SysExSink, public sim::com::Aggregatable {
public:
    explicit ParmBank(IUnknown* outer);
    ~ParmBank() override;

    SIM_COM_DELEGATING_UNKNOWN

    [[nodiscard]] HRESULT STDMETHODCALLTYPE Initialize(UINT32 mode, UINT32 reserved1, UINT32 reserved2) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE GetValue(UINT16 paramId, UINT16 channel, void* out, UINT16 element) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE SetValue(UINT16 paramId, UINT16 channel, INT32 value, UINT16 element, UINT32 flags,
                                                     bool sendToDevice) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE GetRange(UINT16 paramId, int* min, int* max, int* isSigned) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE GetDefaultValue(UINT16 paramId, int* value, int* isSigned, UINT16 channel) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE GetValueText(UINT16 paramId, UINT16 channel, INT32 value, char16_t** text) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE ParseValueText(UINT16 paramId, UINT16 channel, const char16_t* text, int* value) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE GetSceneData(void** data, int* size, bool withoutMasterLevels) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE SetSceneData(const void* data, int size, int storeMode) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE GetMorphingTable(void** data, int* size) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE SetMorphingTable(const MorphTableEntry* entries) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE Reserved(UINT32 a, UINT32 b, UINT32 c) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE Advise(UINT16 paramId, UINT16 channel, IMemObserver* observer) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE Unadvise(UINT16 paramId, UINT16 channel, IMemObserver* observer) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE IsModified() override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE IsMorphEdited(UINT16 channel) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE Connect(UINT32 idLow, UINT32 idHigh) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE Disconnect() override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE IsConnected() override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE ClearModified() override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE SetAllData(const void* data, int size) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE SetValueAllChannels(UINT16 paramId, INT32 value, bool sendToDevice) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE SetBusGroupValue(UINT16 firstParamId, UINT16 channel, INT32 value, bool sendToDevice) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE GetStripSceneData(void** data, int* size, UINT32 reserved) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE GetReferenceValue(UINT16 paramId, UINT16 channel, void* out, UINT16 element) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE SetValues(const ParamChangeItem* items, UINT16 count) override;
    [[nodiscard]] HRESULT STDMETHODCALLTYPE SetValueDirect(UINT16 paramId, UINT16 channel, INT32 value, UINT16 element,
                                                           UINT32 flags) override;

    // SysExSink: what the receive thread decodes.
    bool WriteValue(uint16_t paramId, uint16_t channel, uint16_t element, int32_t value, uint32_t flags) override;
    bool LoadSceneBlob(const uint8_t* data, size_t size) override;
    bool LoadAllBlob(const uint8_t* data, size_t size) override;
    void OnMeter(const int32_t* words, int32_t count) override;
    void OnStatus(ModelStatusKind kind, const void* data, int32_t value) override;

    ModelService* service() { return service_.get(); }
    void clearModifiedFlag();

protected:
    [[nodiscard]] HRESULT queryInterface(REFIID riid, void** ppv) override;

private:
    // Writes with clamping and, when asked and the write succeeded, queues the stored value of
    // the written element (moreFollows for a batch). False when the write failed.
    bool writeAndSend(uint16_t paramId, uint16_t channel, int32_t value, uint16_t element, uint32_t flags, bool send, bool moreFollows);
    // The notification pass: true when any notify mark was found.
    bool notifyPass();
    std::u16string morphName(uint16_t channel) const;
    int32_t reverbTypeOf(uint16_t channel) const;
    HRESULT writeBlob(void** data, int* size, std::span<const uint16_t> layout, const char* name);

    std::unique_ptr<ParmMemory> memory_;
    std::unique_ptr<ModelService> service_;
    // The service the receive thread's meters and status reach (OnMeter, OnStatus): read there
    // without the object lock, so kept apart from service_, which Initialize and the destructor
    // change under it.
    std::atomic<ModelService*> fanOut_{nullptr};
    std::map<uint32_t, std::vector<IMemObserver*>> observers_;
    mutable std::recursive_mutex lock_;
    std::mutex directLock_;  // SetValueDirect's sends, in the order of their writes (taken before lock_)
    bool modified_ = false;
    int32_t mode_ = 0;
    bool connected_ = false;
    std::unique_ptr<ParmMemory> reference_;
};

}  // namespace parmbank
