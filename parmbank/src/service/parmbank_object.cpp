/*
 * Keeps a unit's parameter memory behind COM interfaces, sends changes to the unit and tells
 * observers about them. A write is clamped into memory_, read back, queued for the send thread if
 * asked, and then notifyPass calls the observers of that id and channel. Initialize must come
 * first, as it makes the memory and the ModelService; Connect then opens the link and starts the
 * send thread. Messages from the unit enter the same setters through the sink methods. lock_
 * guards memory, observers and flags, openLock_ the connection, listLock_ the meter and status
 * lists.
 */
#include "parmbank_object.h"

#include <objbase.h>

#include <algorithm>
#include <bitset>
#include <cstring>
#include <new>

#include "parmbank/chunk.h"
#include "parmbank/param_table.h"
#include "parmbank/value_text.h"

namespace parmbank {

namespace {

// Counts ParmBank objects from constructor to destructor; DllCanUnloadNow reads it together with
// gLocks. Both are atomic because they change without a lock.
std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};

constexpr uint16_t kMorphNameLength = 256;
constexpr uint16_t kLastBusGroupStart = kParamCount - 10;  // 217: the ten ids must exist

uint32_t Key(uint16_t paramId, uint16_t channel)
{
    // Both halves are 16 bits wide, so no two pairs share a key: channel 3 with id 5 gives
    // 0x30005.
    return uint32_t(channel) << 16 | paramId;
}

// The ids the scene blob holds: a change of one of them marks the memory modified.
const std::bitset<kParamCount>& SceneIds()
{
    // Built once, at the first call, from the full scene layout.
    static const std::bitset<kParamCount> ids = [] {
        std::bitset<kParamCount> b;
        const auto layout = SceneLayout(false);
        for (size_t w = 0; w < layout.size(); ++w) {
            // Bit 15 marks a block and the next word is its count. Without the skip a count of 16
            // would be taken for parameter id 16.
            if (layout[w] & 0x8000) {
                ++w;  // the block marker's count
                continue;
            }
            // The range test is needed because bitset::set throws on an index past its size.
            if (layout[w] < kParamCount) b.set(layout[w]);
        }
        return b;
    }();
    return ids;
}

// A parameter also counts as part of the scene when only the one it is linked to is stored there.
// A linkedId outside the table means no such partner.
bool InScene(uint16_t paramId)
{
    if (paramId >= kParamCount) return false;
    if (SceneIds().test(paramId)) return true;
    const ParmDescriptor* d = Descriptor(paramId);
    return d && d->linkedId < kParamCount && SceneIds().test(d->linkedId);
}

// The channel mask of SetValueAllChannels by SysDioPatchMode.
uint32_t AllChannelsMask(int32_t dioPatchMode)
{
    // Bit i stands for channel i. Mode 0 gives channels 0 to 15, mode 1 gives 0 to 13 with 16 and
    // 17, mode 2 gives 0 to 11 with 16 and 17, mode 3 gives 0 to 7 with 16 to 19, and other values
    // give 0 to 7.
    switch (dioPatchMode) {
    case 0:
        return 0xFFFF;
    case 1:
        return 0x33FFF;
    case 2:
        return 0x30FFF;
    case 3:
        return 0xF00FF;
    default:
        return 0xFF;
    }
}

char16_t* TaskText(const std::u16string& text)
{
    // One more element holds the closing zero: a text of 3 units takes 8 bytes. It is task memory
    // because the receiver of the string frees it with CoTaskMemFree.
    auto* out = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    return out;
}

}  // namespace

long LiveObjects()
{
    return gObjects;
}

long ServerLocks()
{
    return gLocks;
}

void AddServerLock(bool lock)
{
    if (lock) ++gLocks;
    else --gLocks;
}

// --- ModelService --------------------------------------------------------------------------------

ModelService::ModelService(ParmBank& owner) : owner_(owner), link_(std::make_unique<DeviceLink>(owner)) {}

ModelService::~ModelService()
{
    // No more of the unit's messages; what is still queued goes out; then the connection closes.
    link_->receiver().stop();
    // The send thread works on the port that link_ owns, so it must end before link_ releases that
    // port.
    cmd_.reset();
    link_.reset();
    std::lock_guard g(listLock_);
    meters_.clear();
    status_.clear();
}

// The service is a part of its ParmBank: identity and reference count are the owner's, and holding
// an IModelService pointer keeps the whole bank alive.
HRESULT ModelService::QueryInterface(REFIID riid, void** ppv)
{
    return owner_.QueryInterface(riid, ppv);
}

ULONG ModelService::AddRef()
{
    return owner_.AddRef();
}

ULONG ModelService::Release()
{
    return owner_.Release();
}

// ParmBank::queryInterface asks here for ids it does not know itself. An unknown id must end here,
// since passing it back to the owner would go round in circles. ppv must not be null.
HRESULT ModelService::queryInner(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IModelService)) {
        *ppv = static_cast<IModelService*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT ModelService::AdviseMeter(IMeterObserver* observer)
{
    if (!observer) return E_POINTER;
    std::lock_guard g(listLock_);
    // Kept without a reference, unlike ParmBank::Advise, so an observer must be unadvised before
    // it is destroyed.
    meters_.push_back(observer);
    return S_OK;
}

HRESULT ModelService::UnadviseMeter(IMeterObserver* observer)
{
    std::lock_guard g(listLock_);
    // Removes each entry of this observer, so one call undoes repeated advises; an unknown pointer
    // still gives S_OK.
    std::erase(meters_, observer);
    return S_OK;
}

HRESULT ModelService::AdviseStatus(IStatusObserver* observer)
{
    if (!observer) return E_POINTER;
    std::lock_guard g(listLock_);
    status_.push_back(observer);
    return S_OK;
}

HRESULT ModelService::UnadviseStatus(IStatusObserver* observer)
{
    std::lock_guard g(listLock_);
    std::erase(status_, observer);
    return S_OK;
}

HRESULT ModelService::StopMeters()
{
    return SendCommand(ModelCommandKind::MeterOff, nullptr, 0);
}

HRESULT ModelService::StartMeters()
{
    return SendCommand(ModelCommandKind::MeterOn, nullptr, 0);
}

HRESULT ModelService::SendCommand(ModelCommandKind kind, const void* data, INT32 size)
{
    return SendCommandEx(kind, data, size, false);
}

HRESULT ModelService::SendCommandEx(ModelCommandKind kind, const void* data, INT32 size, bool moreFollows)
{
    CmdSendThread* cmd;
    {
        // The lock covers only the read of the pointer. The thread object stays valid afterwards,
        // because Open sets cmd_ once, Close leaves it in place and only the destructor ends it.
        std::lock_guard g(openLock_);
        cmd = cmd_.get();
    }
    if (!cmd || !cmd->queue(kind, data, size, moreFollows)) return E_FAIL;
    // openLock_ must be free by now: clearModifiedFlag takes the owner's lock_, and the setters
    // take openLock_ while holding lock_, so the reverse order could deadlock.
    if (kind == ModelCommandKind::StoreRequest) owner_.clearModifiedFlag();
    return S_OK;
}

HRESULT ModelService::Open(UINT32 idLow, UINT32 idHigh)
{
    std::lock_guard g(openLock_);
    if (!link_->Open(idLow, idHigh)) return E_FAIL;
    // Later opens keep the running thread and only hand it the new port and packet size.
    if (cmd_) {
        cmd_->setPort(link_->port(), link_->maxPayload());
        return S_OK;
    }
    auto cmd = std::make_unique<CmdSendThread>();
    cmd->setPort(link_->port(), link_->maxPayload());
    // cmd_ is set only after a successful start, so SendCommandEx never sees a thread that is not
    // running; on failure the link is closed again.
    if (!cmd->startAll()) {
        link_->Close();
        return E_FAIL;
    }
    cmd_ = std::move(cmd);
    return S_OK;
}

HRESULT ModelService::Close()
{
    std::lock_guard g(openLock_);
    if (!link_) return E_FAIL;
    // The send thread loses the port before the link releases it; the other order would leave it
    // with a dead pointer.
    if (cmd_) cmd_->setPort(nullptr, 0);
    link_->Close();
    return S_OK;
}

// The walks hold the lock throughout and a reference to each entry of a copy of the list: an
// observer may advise or unadvise inside its call, and an unadvise from another thread returns
// only once no walk can still call it. An entry removed meanwhile is not called.
void ModelService::fanMeter(const int32_t* words, int32_t count)
{
    std::lock_guard g(listLock_);
    std::vector<IMeterObserver*> walk = meters_;
    for (auto* o : walk) o->AddRef();
    for (auto* o : walk)
        if (std::find(meters_.begin(), meters_.end(), o) != meters_.end()) (void)o->OnMeter(words, count);
    for (auto* o : walk) o->Release();
}

void ModelService::fanStatus(ModelStatusKind kind, const void* data, int32_t value)
{
    std::lock_guard g(listLock_);
    std::vector<IStatusObserver*> walk = status_;
    for (auto* o : walk) o->AddRef();
    for (auto* o : walk)
        if (std::find(status_.begin(), status_.end(), o) != status_.end()) (void)o->OnStatus(kind, data, value);
    for (auto* o : walk) o->Release();
}

// --- ParmBank ------------------------------------------------------------------------------------

ParmBank::ParmBank(IUnknown* outer) : Aggregatable(outer)
{
    ++gObjects;
}

ParmBank::~ParmBank()
{
    // Cleared first, so that meter and status messages stop reaching the service while it is taken
    // down.
    fanOut_ = nullptr;
    // Goes before the memory, because its receive thread may still be inside a setter until the
    // service has stopped it.
    service_.reset();
    // Gives back the references Advise took for entries that were not unadvised.
    for (auto& [key, list] : observers_)
        for (auto* o : list) o->Release();
    observers_.clear();
    memory_.reset();
    reference_.reset();
    --gObjects;
}

HRESULT ParmBank::queryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IZuParmBank)) return give(static_cast<IZuParmBank*>(this), ppv);
    std::lock_guard g(lock_);
    // IModelService can be had only after Initialize has made the service.
    if (service_) return service_->queryInner(riid, ppv);
    return E_NOINTERFACE;
}

HRESULT ParmBank::Initialize(UINT32 mode, UINT32, UINT32)
{
    std::lock_guard g(lock_);
    try {
        // Another mode is no error: the mode set before stays in force.
        if (mode == 0 || mode == 1) mode_ = int32_t(mode);
        memory_ = std::make_unique<ParmMemory>(mode_);
        // The reverb type and what it brings; no model service yet, so nothing is sent.
        auto service = std::move(service_);
        (void)SetValue(FxRevType, 0, 0, 0, 0, true);
        reference_ = std::make_unique<ParmMemory>(mode_);
        // Copied after the reverb setup, so that reference and memory start out equal.
        reference_->CopyFrom(*memory_);
        // A second Initialize keeps the existing service, and with it the connection and its
        // advised observers.
        service_ = service ? std::move(service) : std::make_unique<ModelService>(*this);
        fanOut_ = service_.get();
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ParmBank::GetValue(UINT16 paramId, UINT16 channel, void* out, UINT16 element)
{
    if (!out) return E_FAIL;
    std::lock_guard g(lock_);
    if (!memory_) return E_FAIL;
    int32_t v = 0;
    if (!Ok(memory_->Read(paramId, channel, element, &v))) return E_FAIL;
    // Four bytes are written whatever the parameter's range, so out must have room for an int32_t.
    std::memcpy(out, &v, sizeof v);
    return S_OK;
}

// Reads the snapshot taken by Initialize and again by SetValue just before a change of
// SysDioPatchMode or SysExtFxMode.
HRESULT ParmBank::GetReferenceValue(UINT16 paramId, UINT16 channel, void* out, UINT16 element)
{
    if (!out) return E_FAIL;
    std::lock_guard g(lock_);
    if (!reference_) return E_FAIL;
    int32_t v = 0;
    if (!Ok(reference_->Read(paramId, channel, element, &v))) return E_FAIL;
    std::memcpy(out, &v, sizeof v);
    return S_OK;
}

// The caller holds lock_ and has checked memory_. The result tells only whether the write was
// accepted; a failed send does not change it.
bool ParmBank::writeAndSend(uint16_t paramId, uint16_t channel, int32_t value, uint16_t element, uint32_t flags, bool send,
                            bool moreFollows)
{
    // With 100 stored, a maximum of 127 and a relative add of 50, the memory gets 127 and the
    // record below carries 127. Were the relative bit left in, the record would ask for another
    // add.
    if (!Ok(memory_->Write(paramId, channel, element, value, flags | kWriteClamp))) return false;
    if (send && service_ && service_->commandThread()) {
        // What is sent is what was stored: the element's value after clamping (and after a
        // relative add), with the caller's flags but not the relative bit.
        ParamChangeRecord r{paramId, channel, 0, uint16_t(flags & ~uint32_t(kWriteRelative)), 0};
        (void)memory_->Read(paramId, channel, element, &r.value);
        (void)service_->SendCommandEx(ModelCommandKind::ParamChange, &r, sizeof r, moreFollows);
    }
    return true;
}

HRESULT ParmBank::SetValue(UINT16 paramId, UINT16 channel, INT32 value, UINT16 element, UINT32 flags, bool sendToDevice)
{
    std::lock_guard g(lock_);
    if (!memory_ || paramId >= kParamCount) return E_FAIL;
    // Before the write, so that GetReferenceValue still gives the values from before the mode
    // change.
    if (paramId == SysDioPatchMode || paramId == SysExtFxMode) reference_->CopyFrom(*memory_);
    const bool ok = writeAndSend(paramId, channel, value, element, flags, sendToDevice, false);
    // notifyPass must stay the first operand: behind InScene it would be skipped for parameters
    // outside the scene, and their observers would not be called.
    if (notifyPass() && InScene(paramId)) modified_ = true;
    if (ok && paramId == FxRevType) {
        // The type is read back because the write may have clamped it. A new type brings its own
        // time and filter value, each through a nested SetValue, so lock_ has to allow being taken
        // again by the same thread.
        int32_t type = -1;
        (void)memory_->Read(FxRevType, channel, 0, &type);
        if (type >= 0 && type <= 2) {
            (void)SetValue(FxRevTime, channel, kReverbTypeTimeLpf[type][0], 0, 0, true);
            (void)SetValue(FxRevLpf, channel, kReverbTypeTimeLpf[type][1], 0, 0, true);
        }
    }
    return ok ? S_OK : E_FAIL;
}

HRESULT ParmBank::SetValueDirect(UINT16 paramId, UINT16 channel, INT32 value, UINT16 element, UINT32 flags)
{
    // The direct send waits for the queue, the output stage and the unit's answer (seconds when the
    // unit is slow): it runs without the object lock, so other calls and the unit's own messages go
    // on meanwhile. Direct sends keep the order of their writes by a lock of their own, taken first.
    // The command thread lives as long as the object.
    std::lock_guard direct(directLock_);
    CmdSendThread* cmd = nullptr;
    ParamChangeRecord r{paramId, channel, 0, uint16_t(flags & ~uint32_t(kWriteRelative)), 0};
    {
        std::lock_guard g(lock_);
        if (FAILED(SetValue(paramId, channel, value, element, flags, false))) return E_FAIL;
        // Without a send thread the value is stored and observers are told, which counts as
        // success.
        if (!service_ || !service_->commandThread()) return S_OK;
        cmd = service_->commandThread();
        (void)memory_->Read(paramId, channel, element, &r.value);
    }
    (void)cmd->sendDirect(r);
    return S_OK;
}

HRESULT ParmBank::SetValues(const ParamChangeItem* items, UINT16 count)
{
    if (!items) return E_POINTER;
    std::lock_guard g(lock_);
    for (UINT16 i = 0; i < count; ++i) {
        const ParamChangeItem& it = items[i];
        // A refused item is skipped without ending the batch or changing the S_OK. SetValue gets
        // false for sending because the record is queued here.
        if (FAILED(SetValue(it.paramId, it.channel, it.value, it.element, it.flags, false))) continue;
        if (service_ && service_->commandThread()) {
            ParamChangeRecord r{it.paramId, it.channel, 0, uint16_t(it.flags & ~uint32_t(kWriteRelative)), 0};
            (void)memory_->Read(it.paramId, it.channel, it.element, &r.value);
            (void)service_->SendCommandEx(ModelCommandKind::ParamChange, &r, sizeof r, i + 1 < count);
        }
    }
    return S_OK;
}

HRESULT ParmBank::SetValueAllChannels(UINT16 paramId, INT32 value, bool sendToDevice)
{
    std::lock_guard g(lock_);
    const ParmDescriptor* d = Descriptor(paramId);
    if (!memory_ || !d) return E_FAIL;
    int32_t mode = 0;
    (void)memory_->Read(SysDioPatchMode, 0, 0, &mode);
    const uint32_t mask = AllChannelsMask(mode);
    bool ok = true;
    // The bound of 32 keeps the shift within the mask's width. With 16 instances in mode 2,
    // channels 0 to 11 are written and 12 to 15 left alone. A refused channel does not stop the
    // others but makes the result E_FAIL.
    for (uint16_t i = 0; i < Instances(*d) && i < 32; ++i)
        if (mask & (1u << i)) ok &= writeAndSend(paramId, i, value, 0, 0, sendToDevice, false);
    if (notifyPass() && InScene(paramId)) modified_ = true;
    return ok ? S_OK : E_FAIL;
}

HRESULT ParmBank::SetBusGroupValue(UINT16 firstParamId, UINT16 channel, INT32 value, bool sendToDevice)
{
    std::lock_guard g(lock_);
    // The last allowed start, 217, covers ids 217 to 226.
    if (!memory_ || firstParamId > kLastBusGroupStart) return E_FAIL;
    bool ok = true;
    for (uint16_t id = firstParamId; id < firstParamId + 10; ++id) ok &= writeAndSend(id, channel, value, 0, 0, sendToDevice, false);
    // One pass after the ten writes; the first id decides for the whole group whether the scene is
    // modified.
    if (notifyPass() && InScene(firstParamId)) modified_ = true;
    return ok ? S_OK : E_FAIL;
}

int32_t ParmBank::reverbTypeOf(uint16_t channel) const
{
    int32_t type = 0;
    // A channel on which FxRevType cannot be read uses the type of channel 0.
    if (!Ok(memory_->Read(FxRevType, channel, 0, &type))) (void)memory_->Read(FxRevType, 0, 0, &type);
    return type;
}

std::u16string ParmBank::morphName(uint16_t channel) const
{
    // At most the name's 256 elements, zero or not: nothing past them is read.
    std::u16string name;
    for (uint16_t e = 0; e < kMorphNameLength; ++e) {
        int32_t c = 0;
        // The name sits in the low byte of each element and ends at the first zero: 'A', 'B', 0
        // gives "AB".
        if (!Ok(memory_->Read(MorphSystemName, channel, e, &c)) || (c & 0xFF) == 0) break;
        name.push_back(char16_t(c & 0xFF));
    }
    return name;
}

// Calls the observers of each marked value and returns true if there was a mark, observed or not;
// the setters derive modified_ from that. The caller holds lock_, which stays held during the
// observers' calls, so an observer may call back on the same thread.
bool ParmBank::notifyPass()
{
    const uint32_t mask = memory_->TakeChangeMask();
    bool found = false;
    for (const ParmDescriptor& d : ParmTable()) {
        // Parameter groups without a change are passed over, which saves asking for the marks of
        // each parameter.
        if (!(d.group & mask)) continue;
        const uint16_t n = Instances(d);
        uint8_t marked[256];
        if (memory_->TakeNotifyMarks(d.paramId, marked, sizeof marked) == 0) continue;
        found = true;
        for (uint16_t i = 0; i < n; ++i) {
            if (!marked[i]) continue;
            const auto it = observers_.find(Key(d.paramId, i));
            if (it == observers_.end() || it->second.empty()) continue;
            int32_t value = 0;
            std::u16string text;
            // The name's elements are not reported one by one: the observer gets the whole name as
            // text and 0 as value.
            if (d.paramId == MorphSystemName) {
                text = morphName(i);
            } else {
                (void)memory_->Read(d.paramId, i, 0, &value);
                text = FormatValueText(d.paramId, value, reverbTypeOf(i)).value_or(u"");
            }
            // A copy of the list, each entry held: an observer may unadvise inside its call.
            std::vector<IMemObserver*> walk = it->second;
            for (auto* o : walk) o->AddRef();
            for (auto* o : walk) {
                // Looked up afresh for each observer, since an earlier call in this walk may have
                // unadvised it.
                const auto live = observers_.find(Key(d.paramId, i));
                if (live == observers_.end() || std::find(live->second.begin(), live->second.end(), o) == live->second.end()) continue;
                (void)o->OnValueChanged(d.paramId, i, value, text.c_str());
            }
            for (auto* o : walk) o->Release();
        }
    }
    return found;
}

HRESULT ParmBank::GetRange(UINT16 paramId, int* min, int* max, int* isSigned)
{
    // Answers from the table alone, so it needs neither the lock nor a prior Initialize.
    const ParmDescriptor* d = Descriptor(paramId);
    if (!d) return E_FAIL;
    if (!min || !max || !isSigned) return E_POINTER;
    *min = d->minimum;
    *max = d->maximum;
    *isSigned = d->IsSigned() ? 1 : 0;
    return S_OK;
}

HRESULT ParmBank::GetDefaultValue(UINT16 paramId, int* value, int* isSigned, UINT16 channel)
{
    const ParmDescriptor* d = Descriptor(paramId);
    if (!d) return E_FAIL;
    if (!value || !isSigned) return E_POINTER;
    std::lock_guard g(lock_);
    *value = d->defaultValue;
    *isSigned = d->IsSigned() ? 1 : 0;
    // Before Initialize only the table's default is known. Afterwards a morphed strip parameter
    // takes its value at the channel's current morph position, and the nine reverb ids from
    // FxRevTime on take the reverb type's own. If such a lookup fails, the table's default stands.
    if (!memory_) return S_OK;
    for (uint16_t m = 0; m < kMorphRowParamCount; ++m) {
        if (kMorphedStripParams[m] != paramId) continue;
        int32_t position = 0;
        int32_t v = 0;
        if (Ok(memory_->Read(FxMorphValue, channel, 0, &position)) && Ok(memory_->MorphPositionValue(channel, position, m, &v))) *value = v;
        return S_OK;
    }
    if (paramId >= FxRevTime && paramId <= FxRevTime + 8) {
        int32_t v = 0;
        if (ReverbTypeDefault(paramId, reverbTypeOf(0), &v)) *value = v;
    }
    return S_OK;
}

HRESULT ParmBank::GetValueText(UINT16 paramId, UINT16 channel, INT32 value, char16_t** text)
{
    if (!text) return E_POINTER;
    *text = nullptr;
    std::lock_guard g(lock_);
    if (!memory_ || paramId >= kParamCount) return E_FAIL;
    std::u16string t;
    // The name ignores the value passed in; for other parameters the text is that of the given
    // value, not of the stored one.
    if (paramId == MorphSystemName) {
        t = morphName(channel);
    } else {
        auto formatted = FormatValueText(paramId, value, reverbTypeOf(channel));
        if (!formatted) return E_FAIL;
        t = std::move(*formatted);
    }
    *text = TaskText(t);
    return *text ? S_OK : E_OUTOFMEMORY;
}

HRESULT ParmBank::ParseValueText(UINT16 paramId, UINT16 channel, const char16_t* text, int* value)
{
    if (!text || !value) return E_POINTER;
    std::lock_guard g(lock_);
    if (!memory_ || paramId >= kParamCount) return E_FAIL;
    const auto v = TextToValue(reverbTypeOf(channel), paramId, text);
    // Text that cannot be read leaves *value untouched.
    if (!v) return E_FAIL;
    *value = *v;
    return S_OK;
}

HRESULT ParmBank::writeBlob(void** data, int* size, std::span<const uint16_t> layout, const char* name)
{
    if (!data || !size) return E_POINTER;
    *data = nullptr;
    *size = 0;
    std::lock_guard g(lock_);
    if (!memory_) return E_FAIL;
    const size_t n = MeasureBlob(layout);
    if (n == 0) return E_FAIL;
    void* p = CoTaskMemAlloc(n);
    if (!p) return E_OUTOFMEMORY;
    // Zeroed so that bytes the writer does not fill carry no old heap contents to the caller.
    std::memset(p, 0, n);
    if (!Ok(WriteBlob(*memory_, std::span<uint8_t>(static_cast<uint8_t*>(p), n), name, layout))) {
        // Freed here because the caller gets the memory, and the duty to free it, only with S_OK.
        CoTaskMemFree(p);
        return E_FAIL;
    }
    *data = p;
    *size = int(n);
    return S_OK;
}

HRESULT ParmBank::GetSceneData(void** data, int* size, bool withoutMasterLevels)
{
    return writeBlob(data, size, SceneLayout(withoutMasterLevels), kSceneBlobName);
}

HRESULT ParmBank::GetStripSceneData(void** data, int* size, UINT32)
{
    return writeBlob(data, size, StripSceneLayout(), kSceneBlobName);
}

HRESULT ParmBank::GetMorphingTable(void** data, int* size)
{
    return writeBlob(data, size, MorphTableLayout(), kMorphTableBlobName);
}

HRESULT ParmBank::SetSceneData(const void* data, int size, int storeMode)
{
    if (!data || size <= 0) return E_FAIL;
    std::lock_guard g(lock_);
    if (!memory_) return E_FAIL;
    // Mode 0 stays local and is what LoadSceneBlob uses; another mode also sends the blob to the
    // unit, and mode 1 asks the unit to store it as well.
    if (storeMode != 0 && service_) {
        (void)service_->SendCommand(ModelCommandKind::SceneDump, data, size);
        if (storeMode == 1) (void)service_->SendCommand(ModelCommandKind::StoreRequest, nullptr, 0);
    }
    if (!Ok(ReadBlob(static_cast<const uint8_t*>(data), size_t(size), *memory_, kSceneBlobName))) return E_FAIL;
    (void)notifyPass();
    // Cleared after loading, because the memory now holds the scene as it was handed in.
    modified_ = false;
    return S_OK;
}

HRESULT ParmBank::SetAllData(const void* data, int size)
{
    if (!data || size <= 0) return E_FAIL;
    std::lock_guard g(lock_);
    if (!memory_) return E_FAIL;
    // Unlike a scene, this data is only loaded; the blob is not sent to the unit.
    if (!Ok(ReadBlob(static_cast<const uint8_t*>(data), size_t(size), *memory_, kAllBlobName))) return E_FAIL;
    (void)notifyPass();
    modified_ = false;
    return S_OK;
}

HRESULT ParmBank::SetMorphingTable(const MorphTableEntry* entries)
{
    if (!entries) return E_POINTER;
    std::lock_guard g(lock_);
    if (!memory_) return E_FAIL;
    // The caller must close the list with a kMorphListEnd entry, as nothing else ends the count.
    // Two entries and the end give n = 2, and a span of 3 goes to ApplyMorphList.
    size_t n = 0;
    while (entries[n].paramId != kMorphListEnd) ++n;
    if (!Ok(memory_->ApplyMorphList(std::span<const MorphTableEntry>(entries, n + 1)))) return E_FAIL;
    if (service_) {
        void* blob = nullptr;
        int size = 0;
        // What is sent is the whole table as it now stands in memory, not the caller's list.
        if (SUCCEEDED(GetMorphingTable(&blob, &size))) {
            (void)service_->SendCommand(ModelCommandKind::MorphTableDump, blob, size);
            CoTaskMemFree(blob);
        }
    }
    // The end entry's value is a switch. Nonzero only tells the observers. Zero writes the current
    // morph position again on the first entry's channel; kWriteForce is needed because the
    // position itself does not change, and the nested SetValue runs the notify pass.
    if (entries[n].value != 0) {
        (void)notifyPass();
    } else if (n > 0) {
        int32_t position = 0;
        if (Ok(memory_->Read(FxMorphValue, entries[0].channel, 0, &position)))
            (void)SetValue(FxMorphValue, entries[0].channel, position, 0, kWriteForce, true);
    }
    modified_ = true;
    return S_OK;
}

HRESULT ParmBank::Reserved(UINT32, UINT32, UINT32)
{
    return E_NOTIMPL;
}

HRESULT ParmBank::Advise(UINT16 paramId, UINT16 channel, IMemObserver* observer)
{
    if (!observer) return E_POINTER;
    std::lock_guard g(lock_);
    try {
        // An observer advised twice for the same key is called twice and needs two Unadvise calls.
        observers_[Key(paramId, channel)].push_back(observer);
    } catch (const std::bad_alloc&) {
        return E_FAIL;
    }
    // Taken only after the entry is in the list, so a failed insert leaves the count unchanged.
    observer->AddRef();
    return S_OK;
}

HRESULT ParmBank::Unadvise(UINT16 paramId, UINT16 channel, IMemObserver* observer)
{
    std::lock_guard g(lock_);
    const auto it = observers_.find(Key(paramId, channel));
    if (it == observers_.end()) return E_FAIL;
    const auto at = std::find(it->second.begin(), it->second.end(), observer);
    if (at != it->second.end()) {
        it->second.erase(at);
        // Gives back the reference of the one entry removed. An observer not in the list still
        // gives S_OK; only a key that was never advised gives E_FAIL.
        observer->Release();
    }
    return S_OK;
}

HRESULT ParmBank::IsModified()
{
    std::lock_guard g(lock_);
    // S_FALSE is a success code, so callers must compare with S_OK instead of using SUCCEEDED.
    return modified_ ? S_OK : S_FALSE;
}

HRESULT ParmBank::ClearModified()
{
    clearModifiedFlag();
    return S_OK;
}

void ParmBank::clearModifiedFlag()
{
    std::lock_guard g(lock_);
    modified_ = false;
}

HRESULT ParmBank::IsMorphEdited(UINT16 channel)
{
    std::lock_guard g(lock_);
    if (!memory_) return E_FAIL;
    std::unique_ptr<ParmMemory> temp;
    try {
        temp = std::make_unique<ParmMemory>(mode_);
    } catch (...) {
        return E_FAIL;
    }
    // Only the values of the copy matter, so it need not record changes.
    temp->SetChangeMarking(false);
    temp->CopyFrom(*memory_);
    int32_t position = 0;
    // Writing the same position again, by force, makes the copy work out the morphed parameters
    // from the table; the real memory is not touched.
    if (!Ok(temp->Read(FxMorphValue, channel, 0, &position)) ||
        !Ok(temp->Write(FxMorphValue, channel, 0, position, kWriteClamp | kWriteForce)))
        return E_FAIL;
    for (uint16_t id : kMorphedStripParams) {
        int32_t a = 0, b = 0;
        (void)memory_->Read(id, channel, 0, &a);
        (void)temp->Read(id, channel, 0, &b);
        // One difference is enough: 90 in memory against 80 worked out for the position means the
        // strip was edited by hand or otherwise since.
        if (a != b) return S_OK;
    }
    return S_FALSE;
}

HRESULT ParmBank::Connect(UINT32 idLow, UINT32 idHigh)
{
    ModelService* service;
    {
        // Held only to fetch the pointer. Opening goes through the library and may take time, and
        // the receive thread needs lock_ to store incoming values.
        std::lock_guard g(lock_);
        service = service_.get();
    }
    if (!service) return E_FAIL;
    const HRESULT hr = service->Open(idLow, idHigh);
    std::lock_guard g(lock_);
    if (SUCCEEDED(hr)) connected_ = true;
    return hr;
}

HRESULT ParmBank::Disconnect()
{
    ModelService* service;
    {
        std::lock_guard g(lock_);
        service = service_.get();
    }
    if (!service) return E_FAIL;
    const HRESULT hr = service->Close();
    std::lock_guard g(lock_);
    // Cleared whatever Close returned.
    connected_ = false;
    return hr;
}

HRESULT ParmBank::IsConnected()
{
    std::lock_guard g(lock_);
    // Follows Connect and Disconnect alone; a lost port goes out as a status event and does not
    // change it.
    return connected_ ? S_OK : S_FALSE;
}

// --- SysExSink -----------------------------------------------------------------------------------

bool ParmBank::WriteValue(uint16_t paramId, uint16_t channel, uint16_t element, int32_t value, uint32_t flags)
{
    // Sending is off because the value came from the unit and would otherwise be echoed to it.
    return SUCCEEDED(SetValue(paramId, channel, value, element, flags, false));
}

bool ParmBank::LoadSceneBlob(const uint8_t* data, size_t size)
{
    return SUCCEEDED(SetSceneData(data, int(size), 0));
}

bool ParmBank::LoadAllBlob(const uint8_t* data, size_t size)
{
    return SUCCEEDED(SetAllData(data, int(size)));
}

void ParmBank::OnMeter(const int32_t* words, int32_t count)
{
    // Read atomically, without lock_, so meter data does not wait for a long setter. The pointer
    // is null before Initialize and once destruction begins, and the message is then dropped.
    if (ModelService* service = fanOut_.load()) service->fanMeter(words, count);
}

void ParmBank::OnStatus(ModelStatusKind kind, const void* data, int32_t value)
{
    if (ModelService* service = fanOut_.load()) service->fanStatus(kind, data, value);
}

}  // namespace parmbank
