// A recording parameter memory for the editor's and the mixer editor's tests: IZuParmBank and
// IModelService over the core's engine (parmbank_core), so ranges, defaults, value texts and the
// dependent-update rules are the real ones. It logs every write and model command, calls the
// memory observers on the writing thread with its lock held (as the service does), can write from
// a worker thread, fails chosen operations on request and delivers scripted meter and status
// reports. Reference counted; it deletes itself at 0 unless a test holds it on the stack.
//
// As the service, it refuses model commands before the first Open (SendCommand fails; writes to
// send and scene loads store without sending): the service has no command thread until then.
// After a Close it keeps taking them, as the service's queue does.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "parmbank/izuparmbank.h"
#include "parmbank/memory.h"

namespace parmbank::testing {

struct WriteRecord {
    uint16_t paramId;
    uint16_t channel;
    int32_t value;  // as the caller gave it
    uint16_t element;
    uint32_t flags;
    bool sendToDevice;
};

struct CommandRecord {
    parmbank::ModelCommandKind kind;
    std::vector<uint8_t> data;
    bool moreFollows;
};

// Operations that can be made to fail.
enum class Op { GetValue, SetValue, GetRange, GetDefaultValue, GetValueText, ParseValueText, Advise, Unadvise, Connect, SendCommand };

class RecordingParmBank final : public IZuParmBank, public IModelService {
public:
    // Initialised (both memories built) unless told otherwise.
    explicit RecordingParmBank(bool initialise = true);
    ~RecordingParmBank();

    // IUnknown (one object answers both interfaces)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IZuParmBank
    HRESULT STDMETHODCALLTYPE Initialize(UINT32 mode, UINT32, UINT32) override;
    HRESULT STDMETHODCALLTYPE GetValue(UINT16 paramId, UINT16 channel, void* out, UINT16 element) override;
    HRESULT STDMETHODCALLTYPE SetValue(UINT16 paramId, UINT16 channel, INT32 value, UINT16 element, UINT32 flags,
                                       bool sendToDevice) override;
    HRESULT STDMETHODCALLTYPE GetRange(UINT16 paramId, int* min, int* max, int* isSigned) override;
    HRESULT STDMETHODCALLTYPE GetDefaultValue(UINT16 paramId, int* value, int* isSigned, UINT16 channel) override;
    HRESULT STDMETHODCALLTYPE GetValueText(UINT16 paramId, UINT16 channel, INT32 value, char16_t** text) override;
    HRESULT STDMETHODCALLTYPE ParseValueText(UINT16 paramId, UINT16 channel, const char16_t* text, int* value) override;
    HRESULT STDMETHODCALLTYPE GetSceneData(void** data, int* size, bool withoutMasterLevels) override;
    HRESULT STDMETHODCALLTYPE SetSceneData(const void* data, int size, int storeMode) override;
    HRESULT STDMETHODCALLTYPE GetMorphingTable(void** data, int* size) override;
    HRESULT STDMETHODCALLTYPE SetMorphingTable(const parmbank::MorphTableEntry* entries) override;
    HRESULT STDMETHODCALLTYPE Reserved(UINT32, UINT32, UINT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Advise(UINT16 paramId, UINT16 channel, IMemObserver* observer) override;
    HRESULT STDMETHODCALLTYPE Unadvise(UINT16 paramId, UINT16 channel, IMemObserver* observer) override;
    HRESULT STDMETHODCALLTYPE IsModified() override;
    HRESULT STDMETHODCALLTYPE IsMorphEdited(UINT16 channel) override;
    HRESULT STDMETHODCALLTYPE Connect(UINT32 idLow, UINT32 idHigh) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE IsConnected() override;
    HRESULT STDMETHODCALLTYPE ClearModified() override;
    HRESULT STDMETHODCALLTYPE SetAllData(const void* data, int size) override;
    HRESULT STDMETHODCALLTYPE SetValueAllChannels(UINT16 paramId, INT32 value, bool sendToDevice) override;
    HRESULT STDMETHODCALLTYPE SetBusGroupValue(UINT16 firstParamId, UINT16 channel, INT32 value, bool sendToDevice) override;
    HRESULT STDMETHODCALLTYPE GetStripSceneData(void** data, int* size, UINT32) override;
    HRESULT STDMETHODCALLTYPE GetReferenceValue(UINT16 paramId, UINT16 channel, void* out, UINT16 element) override;
    HRESULT STDMETHODCALLTYPE SetValues(const parmbank::ParamChangeItem* items, UINT16 count) override;
    HRESULT STDMETHODCALLTYPE SetValueDirect(UINT16 paramId, UINT16 channel, INT32 value, UINT16 element, UINT32 flags) override;

    // IModelService
    HRESULT STDMETHODCALLTYPE AdviseMeter(IMeterObserver* observer) override;
    HRESULT STDMETHODCALLTYPE UnadviseMeter(IMeterObserver* observer) override;
    HRESULT STDMETHODCALLTYPE StopMeters() override;
    HRESULT STDMETHODCALLTYPE StartMeters() override;
    HRESULT STDMETHODCALLTYPE SendCommand(parmbank::ModelCommandKind kind, const void* data, INT32 size) override;
    HRESULT STDMETHODCALLTYPE AdviseStatus(IStatusObserver* observer) override;
    HRESULT STDMETHODCALLTYPE UnadviseStatus(IStatusObserver* observer) override;
    HRESULT STDMETHODCALLTYPE Open(UINT32 idLow, UINT32 idHigh) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE SendCommandEx(parmbank::ModelCommandKind kind, const void* data, INT32 size, bool moreFollows) override;

    // ---- the test's side ----
    // The unit reports a change: written without sending, observers called on this thread.
    HRESULT unitReports(uint16_t paramId, uint16_t channel, int32_t value, uint16_t element = 0);
    // The same from a worker thread (as the service's receive thread); returns once it has run.
    HRESULT unitReportsFromWorker(uint16_t paramId, uint16_t channel, int32_t value, uint16_t element = 0);
    void reportMeter(const std::vector<int32_t>& words);
    void reportStatus(parmbank::ModelStatusKind kind, const void* data, int32_t value);

    // Failures on request: the operation returns E_FAIL while set (and writes nothing).
    void setFailing(Op op, bool failing);
    // GetValueText answers this text for (paramId, value) on every channel, in place of the
    // core's (a text the unit's tables do not hold, such as a lone U+221E).
    void setValueText(uint16_t paramId, int32_t value, std::u16string text);
    // Runs hook once, at the start of the next GetValueText and outside the lock (a change the
    // unit reports while a caller is between its reads).
    void runBeforeNextValueText(std::function<void()> hook);

    std::vector<WriteRecord> writes() const;
    std::vector<CommandRecord> commands() const;
    // Each SetValues call's items as the caller passed them (count x 12 bytes), one entry a call.
    std::vector<std::vector<uint8_t>> setValuesCalls() const;
    void clearLogs();
    // Observers registered on (paramId, channel), counting duplicates; total over all keys.
    int registrations(uint16_t paramId, uint16_t channel) const;
    int totalRegistrations() const;
    ULONG refCount() const { return refs_.load(); }
    // The stored value (what GetValue gives), for assertions.
    int32_t stored(uint16_t paramId, uint16_t channel, uint16_t element = 0) const;
    std::vector<IMeterObserver*> meterObservers() const;
    bool connected() const { return connected_; }
    // Whether an Open succeeded once (the model commands are taken from then on).
    bool opened() const { return opened_; }
    std::pair<uint32_t, uint32_t> connectedIds() const { return ids_; }
    // The bank keeps existing at reference count 0 (a test that owns it on the stack).
    void setHeldByTest(bool held) { heldByTest_ = held; }

private:
    bool failing(Op op) const;
    HRESULT write(uint16_t paramId, uint16_t channel, int32_t value, uint16_t element, uint32_t flags, bool send, bool log);
    // Logs a model command; false (nothing logged) before the first Open.
    bool queue(parmbank::ModelCommandKind kind, const void* data, size_t size, bool moreFollows);
    bool notifyPass();  // with the lock held
    int32_t reverbType(uint16_t channel) const;

    std::atomic<ULONG> refs_{1};
    bool heldByTest_ = false;
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<parmbank::ParmMemory> memory_;
    std::unique_ptr<parmbank::ParmMemory> reference_;
    std::map<uint32_t, std::vector<IMemObserver*>> observers_;
    std::vector<IMeterObserver*> meters_;
    std::vector<IStatusObserver*> status_;
    std::set<Op> failing_;
    std::map<std::pair<uint16_t, int32_t>, std::u16string> valueTexts_;
    std::function<void()> beforeValueText_;
    std::vector<WriteRecord> writes_;
    std::vector<CommandRecord> commands_;
    std::vector<std::vector<uint8_t>> setValuesCalls_;
    bool modified_ = false;
    bool connected_ = false;
    bool opened_ = false;
    std::pair<uint32_t, uint32_t> ids_{0, 0};
};

}  // namespace parmbank::testing
