/*
 * Keeps a real parameter memory but records what would go to a unit instead of sending it, so a
 * test can read back writes and commands, make chosen calls fail and play the unit's part.
 * Single-value setters end in write(), which logs the request, stores it clamped, queues a change
 * record and runs notifyPass() to tell observers; blob and morph table loads change the memory
 * directly and then notify. Initialize must have made the memory before values can be used, and
 * queue() takes nothing before the first Open. One recursive mutex guards the state, and observers
 * are called with it held, on the thread that made the change.
 */
#include "parmbank/testing/recording_bank.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "parmbank/chunk.h"
#include "parmbank/param_table.h"
#include "parmbank/value_text.h"

namespace parmbank::testing {

using parmbank::ModelCommandKind;

namespace {

// The channel fills the upper 16 bits and the parameter id the lower 16, so no two addresses share
// a key: parameter 5 on channel 2 gives 0x00020005.
uint32_t key(uint16_t paramId, uint16_t channel)
{
    return static_cast<uint32_t>(channel) << 16 | paramId;
}

// The copy is zero-terminated and belongs to the caller, who frees it with CoTaskMemFree. Null
// means out of memory, which GetValueText turns into E_OUTOFMEMORY.
char16_t* coTaskCopy(std::u16string_view text)
{
    auto* out = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    return out;
}

// Measures the layout first, so the buffer has exactly the size that is reported. On S_OK the
// caller owns it and frees it with CoTaskMemFree.
HRESULT writeBlob(const parmbank::ParmMemory& memory, std::string_view name, std::span<const uint16_t> layout, void** data, int* size)
{
    if (!data || !size) return E_POINTER;
    const size_t bytes = parmbank::MeasureBlob(layout);
    auto* out = static_cast<uint8_t*>(CoTaskMemAlloc(bytes));
    if (!out) {
        *size = 0;
        return E_OUTOFMEMORY;
    }
    // CoTaskMemAlloc does not clear memory; any byte the writer leaves alone is then zero and not
    // leftover heap content.
    std::memset(out, 0, bytes);
    if (!parmbank::Ok(parmbank::WriteBlob(memory, std::span<uint8_t>(out, bytes), name, layout))) {
        CoTaskMemFree(out);
        *data = nullptr;
        *size = 0;
        return E_FAIL;
    }
    *data = out;
    *size = static_cast<int>(bytes);
    return S_OK;
}

}  // namespace

// Without initialise there is no memory until Initialize is called, and until then reads and
// writes return E_FAIL.
RecordingParmBank::RecordingParmBank(bool initialise)
{
    if (initialise) (void)Initialize(0, 0, 0);  // building default memories cannot fail
}

RecordingParmBank::~RecordingParmBank()
{
    // Gives back the references Advise took. Meter and status observers were registered without
    // one, so there is nothing to release for them.
    for (auto& [k, list] : observers_)
        for (IMemObserver* o : list) o->Release();
}

// IUnknown is answered with the IZuParmBank pointer whichever interface was asked, because COM
// compares objects by that one pointer. The casts matter: the two interfaces are separate bases
// and may lie at different addresses.
HRESULT RecordingParmBank::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IZuParmBank) {
        *out = static_cast<IZuParmBank*>(this);
    } else if (iid == IID_IModelService) {
        *out = static_cast<IModelService*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG RecordingParmBank::AddRef()
{
    return ++refs_;
}

ULONG RecordingParmBank::Release()
{
    // The count is kept in a local because refs_ is gone after the delete. With heldByTest_ set
    // the object outlives its last reference and its owner destroys it.
    const ULONG n = --refs_;
    if (n == 0 && !heldByTest_) delete this;
    return n;
}

// Takes the lock itself, for callers such as GetRange that need no other state. Methods that
// already hold it look into failing_ directly.
bool RecordingParmBank::failing(Op op) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return failing_.count(op) != 0;
}

// The operation keeps failing until it is switched off again. Op::Connect acts in Open, and so in
// Connect as well; Op::SetValue acts in write() and so reaches all setters that go through it.
void RecordingParmBank::setFailing(Op op, bool fail)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (fail) failing_.insert(op);
    else failing_.erase(op);
}

// The text holds for the parameter and value on every channel, and a second call for the same pair
// replaces it. GetValueText prefers it to the formatted text.
void RecordingParmBank::setValueText(uint16_t paramId, int32_t value, std::u16string text)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    valueTexts_[{paramId, value}] = std::move(text);
}

HRESULT RecordingParmBank::Initialize(UINT32 mode, UINT32, UINT32)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Modes 0 and 1 are kept and a larger one becomes 0, so mode 5 builds the same memory as mode
    // 0.
    memory_ = std::make_unique<parmbank::ParmMemory>(mode <= 1 ? static_cast<int32_t>(mode) : 0);
    reference_ = std::make_unique<parmbank::ParmMemory>(memory_->Mode());
    reference_->CopyFrom(*memory_);
    // Marks left from building the memory are dropped; otherwise the first notifyPass() would
    // report them to observers as changes. Observers, logs and the modified flag are not reset
    // here.
    memory_->ClearChanges();
    return S_OK;
}

// Takes no lock, so the caller must hold it. Type 0 also stands for a missing memory or a channel
// that cannot be read.
int32_t RecordingParmBank::reverbType(uint16_t channel) const
{
    int32_t type = 0;
    if (!memory_ || !parmbank::Ok(memory_->Read(parmbank::FxRevType, channel, 0, &type))) return 0;
    return type;
}

// Always copies four bytes, whatever the parameter's range, and by memcpy, so out needs no
// alignment. On failure out is left as it was.
HRESULT RecordingParmBank::GetValue(UINT16 paramId, UINT16 channel, void* out, UINT16 element)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!out || !memory_ || failing_.count(Op::GetValue)) return E_FAIL;
    int32_t v = 0;
    if (!parmbank::Ok(memory_->Read(paramId, channel, element, &v))) return E_FAIL;
    std::memcpy(out, &v, sizeof(v));
    return S_OK;
}

// Reads the snapshot, not the live memory. Initialize takes it, and write() renews it just before
// a patch mode or external effect mode write. Op::GetValue does not affect this call.
HRESULT RecordingParmBank::GetReferenceValue(UINT16 paramId, UINT16 channel, void* out, UINT16 element)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!out || !reference_) return E_FAIL;
    int32_t v = 0;
    if (!parmbank::Ok(reference_->Read(paramId, channel, element, &v))) return E_FAIL;
    std::memcpy(out, &v, sizeof(v));
    return S_OK;
}

// The caller holds the lock. The payload is copied, so a record on the caller's stack will do;
// null data gives an empty payload whatever size says. Close does not clear opened_, so commands
// are still recorded after a disconnect.
bool RecordingParmBank::queue(ModelCommandKind kind, const void* data, size_t size, bool moreFollows)
{
    // As the service: no command goes anywhere before the first Open made its command thread.
    if (!opened_) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    commands_.push_back({kind, bytes ? std::vector<uint8_t>(bytes, bytes + size) : std::vector<uint8_t>{}, moreFollows});
    return true;
}

// The common path of the setters. send decides whether a change record is queued, and log whether
// the request appears in writes(); a failed or unsent record does not change the result.
HRESULT RecordingParmBank::write(uint16_t paramId, uint16_t channel, int32_t value, uint16_t element, uint32_t flags, bool send, bool log)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Logged before any check, so writes() also shows requests that fail, with the value as asked
    // for and not as clamped.
    if (log) writes_.push_back({paramId, channel, value, element, flags, send});
    if (!memory_ || failing_.count(Op::SetValue) || paramId >= parmbank::kParamCount) return E_FAIL;
    // The snapshot is taken before the mode changes, so GetReferenceValue then gives the values
    // from before the switch. Taken after the write it would already hold the new mode.
    if (paramId == parmbank::SysDioPatchMode || paramId == parmbank::SysExtFxMode) reference_->CopyFrom(*memory_);
    bool changed = false;
    // Clamping is added whatever flags the caller gave, which is why the value is read back below
    // and not taken from the argument.
    const bool ok = parmbank::Ok(memory_->Write(paramId, channel, element, value, flags | parmbank::kWriteClamp, &changed));
    if (ok && send) {
        // What is sent is what was stored.
        int32_t stored = 0;
        (void)memory_->Read(paramId, channel, element, &stored);  // the write just succeeded at this address
        // The relative flag is removed because the record carries the stored result and not the
        // step that was asked for.
        const parmbank::ParamChangeRecord record{paramId, channel, stored, static_cast<uint16_t>(flags & ~parmbank::kWriteRelative), 0};
        (void)queue(ModelCommandKind::ParamChange, &record, sizeof(record), false);  // not sent before the first Open, as the service
    }
    // The pass stands first in the condition so that it runs even when changed is false; the other
    // way round, pending marks would wait for a later write. The flag needs both a mark found and
    // a changed value.
    if (notifyPass() && changed) modified_ = true;
    // A reverb type brings its own time and filter values: type 1 writes both entries of row 1 to
    // the same channel. These writes are kept out of writes() but do queue records, so after Open
    // a type reported with send off still leaves two commands. They go through write() again and
    // notify by themselves.
    if (ok && paramId == parmbank::FxRevType && value >= 0 && value <= 2) {
        (void)write(parmbank::FxRevTime, channel, parmbank::kReverbTypeTimeLpf[value][0], 0, 0, true, false);  // follow-up of a valid type
        (void)write(parmbank::FxRevLpf, channel, parmbank::kReverbTypeTimeLpf[value][1], 0, 0, true, false);
    }
    return ok ? S_OK : E_FAIL;
}

// Tells observers what has changed since the last pass. The caller holds the lock and has checked
// memory_. The result says whether any mark was found, even if nobody observes that address.
bool RecordingParmBank::notifyPass()
{
    // The mask holds one bit per parameter group, so the loop can pass over groups without
    // changes. It is taken before observers are called: one that writes from its callback starts a
    // nested pass of its own, which the recursive mutex allows.
    const uint32_t mask = memory_->TakeChangeMask();
    if (mask == 0) return false;
    bool found = false;
    for (const parmbank::ParmDescriptor& d : parmbank::ParmTable()) {
        if ((d.group & mask) == 0) continue;
        // Every instance's mark taken at once, as the service takes them (one look per
        // parameter, not one per instance, which a pass after each of many writes pays for).
        uint8_t marked[256];
        if (memory_->TakeNotifyMarks(d.paramId, marked, sizeof marked) == 0) continue;
        found = true;
        const uint16_t n = parmbank::Instances(d);
        for (uint16_t i = 0; i < n; ++i) {
            if (!marked[i]) continue;
            auto it = observers_.find(key(d.paramId, i));
            // Addresses nobody listens to are left here, before any text is formatted. Their marks
            // are already taken, so an observer registered later is not told of this change.
            if (it == observers_.end() || it->second.empty()) continue;
            int32_t value = 0;
            (void)memory_->Read(d.paramId, i, 0, &value);  // a marked address is valid
            std::u16string text;
            // The name is an array with one character per element and is told as a whole: elements
            // 0x41, 0x42, 0 give the text "AB" with value 0. A zero element ends it early.
            if (d.paramId == parmbank::MorphSystemName) {
                for (uint16_t e = 0; e < d.ArrayLength(); ++e) {
                    int32_t c = 0;
                    (void)memory_->Read(d.paramId, i, e, &c);  // elements of a valid address
                    if (c == 0) break;
                    text.push_back(static_cast<char16_t>(c & 0xFF));
                }
                value = 0;
            } else if (auto t = parmbank::FormatValueText(d.paramId, value, reverbType(i))) {
                // Where the formatter has no text for the value, the observer gets an empty string
                // and never null.
                text = *t;
            }
            // A copy with a reference on each: an observer may advise or unadvise in its call.
            std::vector<IMemObserver*> list = it->second;
            // The extra reference keeps an observer alive if an earlier one in the list unadvises
            // it. It is still called once more from this copy.
            for (IMemObserver* o : list) o->AddRef();
            for (IMemObserver* o : list) (void)o->OnValueChanged(d.paramId, i, value, text.c_str());  // results are not used
            for (IMemObserver* o : list) o->Release();
        }
    }
    return found;
}

HRESULT RecordingParmBank::SetValue(UINT16 paramId, UINT16 channel, INT32 value, UINT16 element, UINT32 flags, bool sendToDevice)
{
    return write(paramId, channel, value, element, flags, sendToDevice, true);
}

// Plays a change made at the unit: stored, logged and told to observers, but itself not queued as
// a command, since the unit has the value already.
HRESULT RecordingParmBank::unitReports(uint16_t paramId, uint16_t channel, int32_t value, uint16_t element)
{
    return write(paramId, channel, value, element, 0, false, true);
}

// Observers are called on the worker while this thread waits in join. It must not be called with
// the bank's lock held, for example from an observer's callback: the worker would wait for the
// lock and this thread for the worker.
HRESULT RecordingParmBank::unitReportsFromWorker(uint16_t paramId, uint16_t channel, int32_t value, uint16_t element)
{
    HRESULT hr = E_FAIL;
    std::thread worker([&] { hr = unitReports(paramId, channel, value, element); });
    worker.join();
    return hr;
}

// Answers from the parameter table alone, so it works before Initialize. An unknown parameter is
// reported before null pointers are.
HRESULT RecordingParmBank::GetRange(UINT16 paramId, int* min, int* max, int* isSigned)
{
    if (failing(Op::GetRange)) return E_FAIL;
    const parmbank::ParmDescriptor* d = parmbank::Descriptor(paramId);
    if (!d) return E_FAIL;
    if (!min || !max || !isSigned) return E_POINTER;
    *min = d->minimum;
    *max = d->maximum;
    *isSigned = d->IsSigned() ? 1 : 0;
    return S_OK;
}

// Starts from the table default and then replaces it where the current state decides: by the morph
// position for morphed strip parameters, or by the reverb type.
HRESULT RecordingParmBank::GetDefaultValue(UINT16 paramId, int* value, int* isSigned, UINT16 channel)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (failing_.count(Op::GetDefaultValue) || !memory_) return E_FAIL;
    const parmbank::ParmDescriptor* d = parmbank::Descriptor(paramId);
    if (!d) return E_FAIL;
    if (!value || !isSigned) return E_POINTER;
    *value = d->defaultValue;
    *isSigned = d->IsSigned() ? 1 : 0;
    // The index found here is the parameter's row in the morph, which MorphPositionValue needs
    // together with the channel's current position.
    for (uint16_t i = 0; i < parmbank::kMorphRowParamCount; ++i) {
        if (parmbank::kMorphedStripParams[i] != paramId) continue;
        int32_t position = 0;
        if (parmbank::Ok(memory_->Read(parmbank::FxMorphValue, channel, 0, &position)))
            (void)memory_->MorphPositionValue(channel, position, i, value);
        return S_OK;  // a failed morph read keeps the table default
    }
    int32_t typed = 0;
    // Only parameters whose default depends on the reverb type get a replacement; the others keep
    // the table value.
    if (parmbank::ReverbTypeDefault(paramId, reverbType(0), &typed)) *value = typed;
    return S_OK;
}

// The hook runs once, at the start of the next GetValueText on any thread. Setting another before
// that replaces it.
void RecordingParmBank::runBeforeNextValueText(std::function<void()> hook)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    beforeValueText_ = std::move(hook);
}

// Text the caller frees with CoTaskMemFree. After the hook the order is: failure switch, scripted
// text, formatter. A scripted text therefore also works for a value the formatter refuses.
HRESULT RecordingParmBank::GetValueText(UINT16 paramId, UINT16 channel, INT32 value, char16_t** text)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Swapping with an empty function takes the hook out under the lock, so it cannot run
        // twice, not even if it calls GetValueText itself.
        hook.swap(beforeValueText_);
    }
    if (hook) hook();  // without the lock: the hook may report from a worker thread
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!text) return E_POINTER;
    *text = nullptr;
    if (failing_.count(Op::GetValueText)) return E_FAIL;
    if (auto scripted = valueTexts_.find({paramId, value}); scripted != valueTexts_.end()) {
        *text = coTaskCopy(scripted->second);
        return *text ? S_OK : E_OUTOFMEMORY;
    }
    auto t = parmbank::FormatValueText(paramId, value, reverbType(channel));
    if (!t) return E_FAIL;
    *text = coTaskCopy(*t);
    return *text ? S_OK : E_OUTOFMEMORY;
}

// The channel matters because the reverb type in force there takes part in reading the text. Texts
// set by setValueText are not looked up, and value stays as it was on failure.
HRESULT RecordingParmBank::ParseValueText(UINT16 paramId, UINT16 channel, const char16_t* text, int* value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!text || !value) return E_POINTER;
    if (failing_.count(Op::ParseValueText)) return E_FAIL;
    auto v = parmbank::TextToValue(reverbType(channel), paramId, std::u16string_view(text));
    if (!v) return E_FAIL;
    *value = *v;
    return S_OK;
}

HRESULT RecordingParmBank::GetSceneData(void** data, int* size, bool withoutMasterLevels)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!memory_) return E_FAIL;
    return writeBlob(*memory_, parmbank::kSceneBlobName, parmbank::SceneLayout(withoutMasterLevels), data, size);
}

// Uses the same blob name as a full scene and differs only in the layout; the last argument has no
// effect.
HRESULT RecordingParmBank::GetStripSceneData(void** data, int* size, UINT32)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!memory_) return E_FAIL;
    return writeBlob(*memory_, parmbank::kSceneBlobName, parmbank::StripSceneLayout(), data, size);
}

HRESULT RecordingParmBank::GetMorphingTable(void** data, int* size)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!memory_) return E_FAIL;
    return writeBlob(*memory_, parmbank::kMorphTableBlobName, parmbank::MorphTableLayout(), data, size);
}

// storeMode 0 only loads, 1 queues the dump and a store request, and any other value queues the
// dump alone. A blob that is then refused returns E_FAIL with those commands already recorded.
HRESULT RecordingParmBank::SetSceneData(const void* data, int size, int storeMode)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!memory_ || !data || size <= 0) return E_FAIL;
    // Sent before the blob is checked, as the service does; refused before the first Open.
    if (storeMode != 0) (void)queue(ModelCommandKind::SceneDump, data, static_cast<size_t>(size), false);
    if (storeMode == 1) (void)queue(ModelCommandKind::StoreRequest, nullptr, 0, false);
    if (!parmbank::Ok(parmbank::ReadBlob(static_cast<const uint8_t*>(data), static_cast<size_t>(size), *memory_, parmbank::kSceneBlobName)))
        return E_FAIL;
    (void)notifyPass();  // whether anything changed does not matter after a load
    // Cleared after the pass, because an observer that writes from its callback sets the flag
    // again.
    modified_ = false;
    return S_OK;
}

// Loads under its own blob name and, unlike a scene load, queues no command.
HRESULT RecordingParmBank::SetAllData(const void* data, int size)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!memory_ || !data || size <= 0) return E_FAIL;
    if (!parmbank::Ok(parmbank::ReadBlob(static_cast<const uint8_t*>(data), static_cast<size_t>(size), *memory_, parmbank::kAllBlobName)))
        return E_FAIL;
    (void)notifyPass();  // as for a scene load
    modified_ = false;
    return S_OK;
}

HRESULT RecordingParmBank::SetMorphingTable(const parmbank::MorphTableEntry* entries)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!entries) return E_POINTER;
    if (!memory_) return E_FAIL;
    // The length is not passed: the caller must end the list with a kMorphListEnd entry, or this
    // loop runs past the array.
    size_t n = 0;
    while (entries[n].paramId != parmbank::kMorphListEnd) ++n;
    // The end entry is passed along, hence n + 1: three entries and the end make a span of four.
    if (!parmbank::Ok(memory_->ApplyMorphList(std::span<const parmbank::MorphTableEntry>(entries, n + 1)))) return E_FAIL;
    (void)queue(ModelCommandKind::MorphTableDump, nullptr, 0, false);  // refused before the first Open
    // The end entry's value chooses how the change is told. Nonzero reports the changed values as
    // they are; zero writes the morph position again on the first entry's channel. An empty list
    // with zero does neither.
    if (entries[n].value != 0) {
        (void)notifyPass();  // every changed value is told
    } else if (n > 0) {
        int32_t position = 0;
        // The position is the one already stored, so the write is forced; it is queued as a change
        // record but kept out of writes().
        if (parmbank::Ok(memory_->Read(parmbank::FxMorphValue, entries[0].channel, 0, &position)))
            (void)write(parmbank::FxMorphValue, entries[0].channel, position, 0, parmbank::kWriteForce, true,
                        false);  // re-applies the morph
    }
    // Set even if the entries equal what was stored.
    modified_ = true;
    return S_OK;
}

// Takes a reference per registration. An observer advised twice for an address is called twice per
// change and must be unadvised twice. The address itself is not checked.
HRESULT RecordingParmBank::Advise(UINT16 paramId, UINT16 channel, IMemObserver* observer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (failing_.count(Op::Advise) || !observer) return E_FAIL;
    observer->AddRef();
    observers_[key(paramId, channel)].push_back(observer);
    return S_OK;
}

HRESULT RecordingParmBank::Unadvise(UINT16 paramId, UINT16 channel, IMemObserver* observer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (failing_.count(Op::Unadvise)) return E_FAIL;
    auto it = observers_.find(key(paramId, channel));
    // Fails only where nobody ever advised. The emptied list stays in the map, so a surplus
    // Unadvise later returns S_OK.
    if (it == observers_.end()) return E_FAIL;
    auto pos = std::find(it->second.begin(), it->second.end(), observer);
    if (pos != it->second.end()) {
        it->second.erase(pos);
        // Released after the entry is gone, since this may be the observer's last reference.
        observer->Release();
    }
    return S_OK;
}

// Both answers are success codes, so callers must compare with S_OK; SUCCEEDED would hold for
// either.
HRESULT RecordingParmBank::IsModified()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return modified_ ? S_OK : S_FALSE;
}

HRESULT RecordingParmBank::ClearModified()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    modified_ = false;
    return S_OK;
}

HRESULT RecordingParmBank::IsMorphEdited(UINT16)
{
    return S_FALSE;
}

HRESULT RecordingParmBank::Connect(UINT32 idLow, UINT32 idHigh)
{
    return Open(idLow, idHigh);
}

HRESULT RecordingParmBank::Disconnect()
{
    return Close();
}

HRESULT RecordingParmBank::IsConnected()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return connected_ ? S_OK : S_FALSE;
}

HRESULT RecordingParmBank::SetValueAllChannels(UINT16 paramId, INT32 value, bool sendToDevice)
{
    const parmbank::ParmDescriptor* d = parmbank::Descriptor(paramId);
    if (!d) return E_FAIL;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // One log entry with channel 0xFFFF stands for the whole call; the writes per channel below
    // are not logged.
    writes_.push_back({paramId, 0xFFFF, value, 0, 0, sendToDevice});
    int32_t mode = 0;
    (void)memory_->Read(parmbank::SysDioPatchMode, 0, 0, &mode);  // channel 0 of a unit-wide parameter always exists
    // Bit i stands for channel i, one mask per patch mode. Mode 1, 0x33FFF, covers channels 0 to
    // 13 and 16 to 17; mode 3, 0xF00FF, covers 0 to 7 and 16 to 19. Any other mode falls back to 0
    // to 7.
    const uint32_t masks[] = {0xFFFF, 0x33FFF, 0x30FFF, 0xF00FF};
    const uint32_t mask = (mode >= 0 && mode <= 3) ? masks[mode] : 0xFF;
    bool ok = true;
    // A failed channel does not stop the rest: write() stands before ok in the condition, so it is
    // always called.
    for (uint16_t i = 0; i < parmbank::Instances(*d); ++i)
        if (mask & (1u << i)) ok = SUCCEEDED(write(paramId, i, value, 0, 0, sendToDevice, false)) && ok;
    return ok ? S_OK : E_FAIL;
}

HRESULT RecordingParmBank::SetBusGroupValue(UINT16 firstParamId, UINT16 channel, INT32 value, bool sendToDevice)
{
    // Ten consecutive ids are written, so 217 is the last start allowed and reaches 226. Each of
    // the ten is logged, and a failure among them does not stop the others.
    if (firstParamId > 217) return E_FAIL;
    bool ok = true;
    for (uint16_t id = firstParamId; id < firstParamId + 10; ++id)
        ok = SUCCEEDED(write(id, channel, value, 0, 0, sendToDevice, true)) && ok;
    return ok ? S_OK : E_FAIL;
}

// The lock is taken anew for each item, so another thread's write may fall between two of them.
// Items that fail are skipped and the call still returns S_OK.
HRESULT RecordingParmBank::SetValues(const parmbank::ParamChangeItem* items, UINT16 count)
{
    if (!items) return E_POINTER;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        const auto* raw = reinterpret_cast<const uint8_t*>(items);
        // The items are kept as raw bytes, so a test can compare the call as a whole; write() logs
        // them one by one as well.
        setValuesCalls_.emplace_back(raw, raw + std::size_t{count} * sizeof(parmbank::ParamChangeItem));
    }
    for (UINT16 i = 0; i < count; ++i) {
        const parmbank::ParamChangeItem& it = items[i];
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Written with send off because write() would queue the record without moreFollows. It is
        // queued below instead: of three items that succeed, the first two carry true and the last
        // false.
        if (FAILED(write(it.paramId, it.channel, it.value, it.element, it.flags, false, true))) continue;
        int32_t stored = 0;
        (void)memory_->Read(it.paramId, it.channel, it.element, &stored);  // the write succeeded at this address
        const parmbank::ParamChangeRecord record{it.paramId, it.channel, stored,
                                                 static_cast<uint16_t>(it.flags & ~parmbank::kWriteRelative), 0};
        (void)queue(ModelCommandKind::ParamChange, &record, sizeof(record), i + 1 < count);  // as for a single write
    }
    return S_OK;
}

HRESULT RecordingParmBank::SetValueDirect(UINT16 paramId, UINT16 channel, INT32 value, UINT16 element, UINT32 flags)
{
    return write(paramId, channel, value, element, flags, true, true);
}

// No reference is taken, so the observer must live until UnadviseMeter.
HRESULT RecordingParmBank::AdviseMeter(IMeterObserver* observer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    meters_.push_back(observer);
    return S_OK;
}

HRESULT RecordingParmBank::UnadviseMeter(IMeterObserver* observer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Removes every registration of the observer, unlike Unadvise, which takes out one at a time.
    meters_.erase(std::remove(meters_.begin(), meters_.end(), observer), meters_.end());
    return S_OK;
}

HRESULT RecordingParmBank::StopMeters()
{
    return SendCommand(ModelCommandKind::MeterOff, nullptr, 0);
}

HRESULT RecordingParmBank::StartMeters()
{
    return SendCommand(ModelCommandKind::MeterOn, nullptr, 0);
}

HRESULT RecordingParmBank::SendCommand(ModelCommandKind kind, const void* data, INT32 size)
{
    return SendCommandEx(kind, data, size, false);
}

// Before the first Open this returns E_FAIL, whereas a write still succeeds and merely records no
// command.
HRESULT RecordingParmBank::SendCommandEx(ModelCommandKind kind, const void* data, INT32 size, bool moreFollows)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (failing_.count(Op::SendCommand) || size < 0) return E_FAIL;
    if (!queue(kind, data, static_cast<size_t>(size), moreFollows)) return E_FAIL;
    // Storing makes the current state the saved one, so the modified flag goes, but only once the
    // command was accepted.
    if (kind == ModelCommandKind::StoreRequest) modified_ = false;
    return S_OK;
}

// As for meters, no reference is taken and the observer must stay alive while registered.
HRESULT RecordingParmBank::AdviseStatus(IStatusObserver* observer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    status_.push_back(observer);
    return S_OK;
}

HRESULT RecordingParmBank::UnadviseStatus(IStatusObserver* observer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    status_.erase(std::remove(status_.begin(), status_.end(), observer), status_.end());
    return S_OK;
}

HRESULT RecordingParmBank::Open(UINT32 idLow, UINT32 idHigh)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (failing_.count(Op::Connect)) return E_FAIL;
    connected_ = true;
    // Stays set for good: connected_ follows Open and Close, opened_ only says that there has been
    // a first Open.
    opened_ = true;
    ids_ = {idLow, idHigh};
    return S_OK;
}

HRESULT RecordingParmBank::Close()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    connected_ = false;
    return S_OK;
}

void RecordingParmBank::reportMeter(const std::vector<int32_t>& words)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The copy lets an observer unadvise itself in its call. One removed by another is still
    // called this round, and as no reference is held it must live until the round ends.
    const std::vector<IMeterObserver*> list = meters_;
    for (IMeterObserver* o : list)
        (void)o->OnMeter(words.data(), static_cast<INT32>(words.size()));  // results are ignored, as the service does
}

// Calls the observers on this thread before returning, with data passed on as it is; it need only
// be valid for the duration of the call as far as this method goes.
void RecordingParmBank::reportStatus(parmbank::ModelStatusKind kind, const void* data, int32_t value)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const std::vector<IStatusObserver*> list = status_;
    for (IStatusObserver* o : list) (void)o->OnStatus(kind, data, value);  // as for meters
}

// A copy, so a test can look through it while other threads go on writing. Reverb follow-ups and
// the single channels of SetValueAllChannels are not in it.
std::vector<WriteRecord> RecordingParmBank::writes() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return writes_;
}

std::vector<std::vector<uint8_t>> RecordingParmBank::setValuesCalls() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return setValuesCalls_;
}

std::vector<CommandRecord> RecordingParmBank::commands() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return commands_;
}

// Empties the logs only; values, observers, the modified flag and failure switches stay.
void RecordingParmBank::clearLogs()
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    writes_.clear();
    commands_.clear();
    setValuesCalls_.clear();
}

// Counts registrations, not distinct observers, so 0 means every Advise for this address has been
// undone.
int RecordingParmBank::registrations(uint16_t paramId, uint16_t channel) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = observers_.find(key(paramId, channel));
    return it == observers_.end() ? 0 : static_cast<int>(it->second.size());
}

int RecordingParmBank::totalRegistrations() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int n = 0;
    for (const auto& [k, list] : observers_) n += static_cast<int>(list.size());
    return n;
}

// Reads past the Op::GetValue switch, so a test can see the value while GetValue is made to fail.
// A result of 0 may also mean an invalid address or no memory.
int32_t RecordingParmBank::stored(uint16_t paramId, uint16_t channel, uint16_t element) const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    int32_t v = 0;
    if (memory_) (void)memory_->Read(paramId, channel, element, &v);  // 0 for an invalid address
    return v;
}

std::vector<IMeterObserver*> RecordingParmBank::meterObservers() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return meters_;
}

}  // namespace parmbank::testing
