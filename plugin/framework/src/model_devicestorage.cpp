/*
 * Ties a plug-in's parameter storage to a device's parameter memory through a map from parameter
 * indexes to device addresses. Attaching a memory takes the observers off the old one, switches
 * memory and channel, puts the observers on the new one and then reads the mapped parameters in,
 * passing the values on to the notify target. Registrations depend on the memory, the channel, the
 * map and the observer lists together, so observers are unregistered before such a change and
 * registered again after it. The storage holds COM references on its memories and observers.
 * Further helpers turn device values and meter values into texts or numbers and unpack KADE blocks
 * into a list of memory entries.
 */
#include "jframework/model_devicestorage.h"

#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "jframework/model_core.h"

namespace JFRAMEWORK_NAMESPACE {

namespace {

constexpr char16_t kInfinitySign = u'\u221E';
constexpr char kKadeTag[4] = {'K', 'A', 'D', 'E'};
constexpr uint16 kMorphNameAddress = 206;
constexpr uint16 kMorphIdAddress = 226;
// The 17 values of a point go to the addresses 207 to 223, between the address of the name and
// that of the id.
constexpr uint16 kMorphPointFirstAddress = 207;
constexpr int32 kMorphPointValues = 17;
constexpr int32 kMorphPoints = 9;
// A point takes 40 bytes, of which the first 17 * 2 = 34 are decoded. Nine points from offset 32
// end at byte 392.
constexpr int32 kMorphPointSize = 40;
constexpr int32 kMorphPointsOffset = 32;
constexpr int32 kMorphIdOffset = 16;

bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Frees a text the parameter memory handed out.
struct CoTaskText {
    char16_t* text = nullptr;
    ~CoTaskText()
    {
        // The text comes from the COM task allocator, so it has to go back there and not to
        // delete. Being in a destructor, this covers the early returns of the callers too.
        if (text) CoTaskMemFree(text);
    }
};

}  // namespace

JT4RParameterStorage::JT4RParameterStorage() = default;

JT4RParameterStorage::~JT4RParameterStorage()
{
    // What is still registered on the attached memory would outlive the storage's references.
    JT4RParameterStorage::disconnectObservers();
    // An observer added twice has two entries with one reference each, so releasing entry by entry
    // balances the AddRef calls.
    for (IMemObserver* o : memoryObservers_) o->Release();
    for (IMeterObserver* o : meterObservers_) o->Release();
    // Both pointers may name the same object. Each took its own reference, so each gives one back.
    if (deviceMemory_) deviceMemory_->Release();
    if (defaultMemory_) defaultMemory_->Release();
}

// ---- texts

void JT4RParameterStorage::valueToText(int32 index, float plain, char* buffer, int32 length)
{
    if (!buffer || length < 1) return;
    if (!deviceMemory_) {
        JParameterStorageBase::valueToText(index, plain, buffer, length);
        return;
    }
    const int32 value = truncToInt32(plain);
    const uint16 address = static_cast<uint16>(getDeviceAddress(index));
    CoTaskText wide;
    // A successful call that leaves the text null counts as no text and falls through to the plain
    // forms below.
    if (SUCCEEDED(deviceMemory_->GetValueText(address, channel_, value, &wide.text)) && wide.text) {
        char narrow[kTextBufferSize];
        wideToNarrow(wide.text, narrow, kTextBufferSize);
        copyGetterText(buffer, length, narrow);
        return;
    }
    // The plug-ins' own bypass has no text at the memory; the effect editors have no bypass.
    if (!kEffectEditorBuild && address == kBypassAddress) {
        copyGetterText(buffer, length, value != 0 ? "On" : "Off");
        return;
    }
    // The longest int32, -2147483648, needs 11 characters and a terminator, so 16 bytes are
    // enough.
    char number[16];
    std::snprintf(number, sizeof number, "%d", value);
    copyGetterText(buffer, length, number);
}

bool JT4RParameterStorage::textToValue(int32 index, const char* text, float* out)
{
    if (!text || !out) return false;
    // Measuring up to one past the limit tells a text of exactly 255 characters, which is
    // accepted, from a longer one, which is refused rather than cut.
    const std::size_t length = boundedLength(text, kMaxTextLength + 1);
    if (length > static_cast<std::size_t>(kMaxTextLength)) return false;
    if (deviceMemory_) {
        // Room for 255 characters and the terminator, whatever the code page makes of the bytes.
        auto* wide = static_cast<char16_t*>(CoTaskMemAlloc((kMaxTextLength + 1) * sizeof(char16_t)));
        if (wide) {
            int n = 0;
            // With an explicit length the conversion writes no terminator, hence the wide[n] = 0
            // below. It would report failure for length 0, so an empty text skips it and still
            // reaches the memory's parser; n == 0 with a longer text means the conversion failed.
            if (length > 0) n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide, kMaxTextLength);
            bool parsed = false;
            int value = 0;
            const uint16 address = static_cast<uint16>(getDeviceAddress(index));
            if (n > 0 || length == 0) {
                wide[n] = 0;
                parsed = SUCCEEDED(deviceMemory_->ParseValueText(address, channel_, wide, &value));
            }
            // The buffer stays ours after ParseValueText and is freed whether or not the text was
            // understood.
            CoTaskMemFree(wide);
            if (parsed) {
                *out = deviceValueToFloat(address, value);
                return true;
            }
        }
    }
    // Reached without a memory, and also when the allocation, the conversion or the memory's own
    // parsing failed.
    return JParameterStorageBase::textToValue(index, text, out);
}

void JT4RParameterStorage::wideToNarrow(const char16_t* text, char* buffer, int32 length)
{
    if (!buffer || length < 1) return;
    // One byte is kept for the terminator: a length of 10 leaves 9 bytes of text, and a length of
    // 1 gives an empty string.
    const int32 capacity = std::min(length - 1, kMaxTextLength);
    int32 n = 0;
    // Only a text that is the infinity sign alone becomes INF; a sign followed by anything else
    // goes through the code page below. A buffer of 3 bytes receives "IN".
    if (text && text[0] == kInfinitySign && text[1] == 0) {
        n = std::min<int32>(3, capacity);
        std::memcpy(buffer, "INF", static_cast<std::size_t>(n));
    } else if (text) {
        // One character at a time, so a text that does not fit is cut between characters.
        for (std::size_t i = 0; text[i] != 0 && n < capacity;) {
            // Looking at text[i + 1] stays within the text, because text[i] is not the terminator.
            // A surrogate without its partner is converted as a single unit.
            const int units = isHighSurrogate(text[i]) && isLowSurrogate(text[i + 1]) ? 2 : 1;
            char bytes[8];
            const int got = WideCharToMultiByte(CP_ACP, 0, text + i, units, bytes, sizeof bytes, nullptr, nullptr);
            // The index moves on before the checks, since the continue below would otherwise meet
            // the same character forever.
            i += static_cast<std::size_t>(units);
            if (got <= 0) continue;  // a character the code page cannot hold is left out
            // With 4 of 5 bytes used, a character of 2 bytes ends the loop and the text stays at 4
            // bytes, so half a character is never written.
            if (n + got > capacity) break;
            std::memcpy(buffer + n, bytes, static_cast<std::size_t>(got));
            n += got;
        }
    }
    buffer[n] = 0;
    buffer[length - 1] = 0;
}

// The signedness comes from the range the memory reports; without a memory or a range the value is
// taken as unsigned. The bits of -1 thus give -1.0 for a signed parameter and about 4294967295 for
// any other.
float JT4RParameterStorage::deviceValueToFloat(uint16 address, int32 value)
{
    int minimum = 0, maximum = 0, isSigned = 0;
    if (deviceMemory_ && SUCCEEDED(deviceMemory_->GetRange(address, &minimum, &maximum, &isSigned)) && isSigned)
        return static_cast<float>(value);
    return static_cast<float>(static_cast<uint32>(value));
}

// ---- state

int32 JT4RParameterStorage::getModeWord()
{
    return modeWord_;
}

// Zero lets a change of memory call onDeviceMemoryChanged. Any other mode suppresses that hook and
// makes isDeviceTypeValid answer true. The return value is 0 for every mode.
int32 JT4RParameterStorage::setModeWord(int32 mode)
{
    modeWord_ = mode;
    return 0;
}

// Returns the pointer without adding a reference, so a caller that keeps it beyond the next change
// of memory must call AddRef itself.
IZuParmBank* JT4RParameterStorage::getDeviceMemory()
{
    return deviceMemory_;
}

IZuParmBank* JT4RParameterStorage::getDefaultMemory()
{
    return defaultMemory_;
}

uint16 JT4RParameterStorage::getChannel()
{
    return channel_;
}

bool JT4RParameterStorage::isActive()
{
    return active_;
}

void JT4RParameterStorage::setActive(bool active)
{
    active_ = active;
}

void JT4RParameterStorage::setDeviceMemory(IZuParmBank* memory, uint16 channel, int32 context)
{
    // Null stands for the default memory, which may itself be null and then detaches. The default
    // is always used on channel 0, whatever channel was passed.
    if (!memory || memory == defaultMemory_) {
        memory = defaultMemory_;
        channel = 0;
    }
    if (memory == deviceMemory_ && channel == channel_) return;
    // Must come before the members change: unregistering works on deviceMemory_ and channel_ and
    // has to meet the pair the observers were advised on.
    disconnectObservers();
    IZuParmBank* const oldMemory = deviceMemory_;
    const uint16 oldChannel = channel_;
    deviceMemory_ = memory;
    channel_ = channel;
    // The hook runs with the new memory and channel already set but the observers not yet
    // connected. The old memory is still referenced here, while the new one is kept alive only by
    // the caller's reference.
    if (modeWord_ == 0) onDeviceMemoryChanged(oldMemory, oldChannel, memory, channel, context);
    readDeviceType();
    connectObservers();
    // AddRef comes before Release because both may concern the same object: a mere change of
    // channel then leaves the count as it was, without passing through zero.
    if (memory) memory->AddRef();
    if (oldMemory) oldMemory->Release();
}

void JT4RParameterStorage::setDefaultMemory(IZuParmBank* memory)
{
    if (memory == defaultMemory_) return;
    IZuParmBank* const oldDefault = defaultMemory_;
    if (deviceMemory_ && deviceMemory_ != oldDefault) {
        // A memory of its own is attached: it stays.
        defaultMemory_ = memory;
        // The hook's first pair is here the new default on channel 0, not a previous memory; the
        // second pair is the memory that stays attached.
        if (modeWord_ == 0) onDeviceMemoryChanged(memory, 0, deviceMemory_, channel_, 0);
        readDeviceType();
    } else {
        // The new default has to be stored first, so that setDeviceMemory recognises it as the
        // default. A null default then detaches the memory in use.
        defaultMemory_ = memory;
        setDeviceMemory(memory, 0, 0);
    }
    if (memory) memory->AddRef();
    // Gives back the reference held for the default role. The one held for being attached was
    // released in setDeviceMemory, if the old default was attached.
    if (oldDefault) oldDefault->Release();
}

void JT4RParameterStorage::onDeviceMemoryChanged(IZuParmBank*, uint16, IZuParmBank*, uint16, int32) {}

// ---- observers

void JT4RParameterStorage::addMemoryObserver(IMemObserver* observer)
{
    if (!observer) return;
    // The whole list is taken off and put back, so observers already registered are not advised a
    // second time on top of their earlier registration. Adding the same observer twice creates two
    // entries.
    unregisterMemoryObservers();
    observer->AddRef();
    memoryObservers_.push_back(observer);
    registerMemoryObservers();
}

void JT4RParameterStorage::removeMemoryObserver(IMemObserver* observer)
{
    if (!observer) return;
    // The observer must still be in the list at this point, or it would stay advised on the memory
    // after its references are gone.
    unregisterMemoryObservers();
    // Counted before the erase, since afterwards the number of entries is lost. Removal takes out
    // all entries of the observer, not just one.
    const auto removed = std::count(memoryObservers_.begin(), memoryObservers_.end(), observer);
    memoryObservers_.erase(std::remove(memoryObservers_.begin(), memoryObservers_.end(), observer), memoryObservers_.end());
    // One reference was taken per entry.
    for (auto i = removed; i > 0; --i) observer->Release();
    registerMemoryObservers();
}

void JT4RParameterStorage::addMeterObserver(IMeterObserver* observer)
{
    if (!observer) return;
    unregisterMeterObservers();
    observer->AddRef();
    meterObservers_.push_back(observer);
    registerMeterObservers();
}

void JT4RParameterStorage::removeMeterObserver(IMeterObserver* observer)
{
    if (!observer) return;
    unregisterMeterObservers();
    // As with the memory observers, the number of entries is needed below to release one reference
    // for each.
    const auto removed = std::count(meterObservers_.begin(), meterObservers_.end(), observer);
    meterObservers_.erase(std::remove(meterObservers_.begin(), meterObservers_.end(), observer), meterObservers_.end());
    for (auto i = removed; i > 0; --i) observer->Release();
    registerMeterObservers();
}

// The core is borrowed, not owned; null ends the notifications. Setting a core reads all mapped
// parameters at once, so it receives the current values without waiting for a change.
void JT4RParameterStorage::setNotifyTarget(JPluginCore* core)
{
    notifyTarget_ = core;
    if (core) readAllFromDevice();
}

// Replaces the map; null leaves it empty. The table must end with an entry whose index is
// kAddressMapEnd. Values are not read here, so parameters keep what they had until the next read
// from the device.
void JT4RParameterStorage::setAddressMap(const JAddressMapEntry* table)
{
    // Registrations follow the map: what was advised under the old map is unadvised with it.
    unregisterMemoryObservers();
    addressMap_.clear();
    if (table)
        for (const JAddressMapEntry* e = table; e->index != kAddressMapEnd; ++e) addressMap_.push_back(*e);
    registerMemoryObservers();
}

void JT4RParameterStorage::setAuxiliaryMap(const JAuxiliaryEntry* table)
{
    // The table ends at the first entry whose key or value is zero. A zero value can therefore not
    // be stored, which lets lookupAuxiliary use 0 for "not found".
    auxiliaryMap_.clear();
    if (table)
        for (const JAuxiliaryEntry* e = table; e->key != 0 && e->value != 0; ++e) auxiliaryMap_.push_back(*e);
}

void JT4RParameterStorage::readAllFromDevice()
{
    // readFromDevice may reach a core that changes nothing here, but walk a copy all the same.
    const std::vector<JAddressMapEntry> map = addressMap_;
    for (const JAddressMapEntry& e : map) readFromDevice(e.address);
}

// Refreshes range, step, default and value of the parameter mapped to the address. The three
// queries fail independently: a missing range leaves minimum, maximum and step alone, and a
// missing value leaves the value alone and the core unnotified.
void JT4RParameterStorage::readFromDevice(uint16 address)
{
    if (!deviceMemory_ || address >= kDeviceAddressCount) return;
    // The first map entry with this address wins, so an address listed twice updates just the
    // first of its parameters.
    const int32 index = indexOfAddress(address);
    if (index < 0 || index >= getParameterCount()) return;
    INT32 value = 0;
    const bool haveValue = SUCCEEDED(deviceMemory_->GetValue(address, channel_, &value, 0));
    int minimum = 0, maximum = 0, isSigned = 0;
    const bool haveRange = SUCCEEDED(deviceMemory_->GetRange(address, &minimum, &maximum, &isSigned));
    int defaultValue = 0, defaultSigned = 0;
    const bool haveDefault = SUCCEEDED(deviceMemory_->GetDefaultValue(address, &defaultValue, &defaultSigned, channel_));
    // The memory's values are unsigned unless the parameter is a signed one.
    const bool signedValues = haveRange && isSigned != 0;
    const auto toFloat = [signedValues](int32 v) {
        return signedValues ? static_cast<float>(v) : static_cast<float>(static_cast<uint32>(v));
    };
    if (haveRange) {
        const float low = toFloat(minimum);
        const float high = toFloat(maximum);
        setMinimum(index, low);
        setMaximum(index, high);
        // The span counts the values of an integer range: 0 to 127 gives 128 and a step of 1 / 128
        // = 0.0078125. A reversed range gives zero or less and sets no step.
        const double span = static_cast<double>(high) - static_cast<double>(low) + 1.0;
        if (span > 0.0) setStep(index, static_cast<float>(1.0 / span));
    }
    if (haveDefault) setPlainValueB(index, toFloat(defaultValue));
    if (!haveValue) return;  // the value stays as it was
    setPlainValue(index, toFloat(value));
    if (notifyTarget_) notifyTarget_->setParameter(index, toFloat(value));
}

// Registering comes before reading, so that a change made in between is either observed or already
// contained in the values read.
void JT4RParameterStorage::connectObservers()
{
    registerMemoryObservers();
    registerMeterObservers();
    readAllFromDevice();
}

void JT4RParameterStorage::disconnectObservers()
{
    unregisterMeterObservers();
    unregisterMemoryObservers();
}

void JT4RParameterStorage::registerMemoryObservers()
{
    if (!deviceMemory_) return;
    for (IMemObserver* o : memoryObservers_) registerObserver(deviceMemory_, channel_, o);
}

// Works on the memory, channel, map and list as they are now, so it has to run before any of them
// changes.
void JT4RParameterStorage::unregisterMemoryObservers()
{
    if (!deviceMemory_) return;
    for (IMemObserver* o : memoryObservers_) unregisterObserver(deviceMemory_, channel_, o);
}

void JT4RParameterStorage::registerObserver(IZuParmBank* memory, uint16 channel, IMemObserver* observer)
{
    if (!memory || !observer) return;
    // Advises one observer on each mapped address below kDeviceAddressCount; entries at or above
    // that are skipped, here and when unregistering.
    for (const JAddressMapEntry& e : addressMap_)
        if (e.address < kDeviceAddressCount)
            (void)memory->Advise(e.address, channel, observer);  // an address the memory refuses stays unobserved
}

void JT4RParameterStorage::unregisterObserver(IZuParmBank* memory, uint16 channel, IMemObserver* observer)
{
    if (!memory || !observer) return;
    for (const JAddressMapEntry& e : addressMap_)
        if (e.address < kDeviceAddressCount)
            (void)memory->Unadvise(e.address, channel, observer);  // nothing to undo when it was not advised
}

namespace {

// On success QueryInterface has added a reference, which the caller must release. Null means no
// memory, or a memory that does not offer the service.
IModelService* modelServiceOf(IZuParmBank* memory)
{
    if (!memory) return nullptr;
    void* service = nullptr;
    if (FAILED(memory->QueryInterface(IID_IModelService, &service))) return nullptr;
    return static_cast<IModelService*>(service);
}

}  // namespace

void JT4RParameterStorage::registerMeterObservers()
{
    // Meters are advised on the service as a whole, without address or channel, so the address map
    // plays no part here. The reference is held just for the length of the loop.
    IModelService* service = modelServiceOf(deviceMemory_);
    if (!service) return;
    for (IMeterObserver* o : meterObservers_) (void)service->AdviseMeter(o);  // a refused observer gets no meters
    service->Release();
}

void JT4RParameterStorage::unregisterMeterObservers()
{
    IModelService* service = modelServiceOf(deviceMemory_);
    if (!service) return;
    for (IMeterObserver* o : meterObservers_) (void)service->UnadviseMeter(o);  // nothing to undo when it was not advised
    service->Release();
}

void JT4RParameterStorage::startMeters()
{
    IModelService* service = modelServiceOf(deviceMemory_);
    if (!service) return;
    (void)service->StartMeters();  // without meters the plug-in shows none; nothing else depends on it
    service->Release();
}

// ---- the unit

void JT4RParameterStorage::readDeviceType()
{
    // Both words are read on channel 0, whatever channel the parameters use. The second one is
    // what isDeviceTypeValid compares with later.
    if (!deviceMemory_) return;
    (void)deviceMemory_->GetValue(kDioPatchModeAddress, 0, &unitWords_[0], 0);  // an unreadable word stays as it was
    (void)deviceMemory_->GetValue(kExtFxModeAddress, 0, &unitWords_[1], 0);
}

bool JT4RParameterStorage::isDeviceTypeValid()
{
    if (modeWord_ != 0) return true;
    if (!deviceMemory_) return false;
    // With no device connected there is nothing to contradict the stored type, so the answer is
    // true. A device that is connected but cannot be read counts as invalid.
    if (deviceMemory_->IsConnected() != S_OK) return true;
    INT32 dioMode = 0, extFxMode = 0;
    if (FAILED(deviceMemory_->GetValue(kDioPatchModeAddress, 0, &dioMode, 0))) return false;
    if (FAILED(deviceMemory_->GetValue(kExtFxModeAddress, 0, &extFxMode, 0))) return false;
    // The first word must equal a fixed mode, while the second must equal the word read at the
    // last readDeviceType. A change made on the device afterwards thus turns the answer to false.
    return dioMode == kExternalEffectDioMode && extFxMode == unitWords_[1];
}

int32 JT4RParameterStorage::indexOfAddress(uint16 address)
{
    for (const JAddressMapEntry& e : addressMap_)
        if (e.address == address) return e.index;
    return kNoParameterIndex;
}

// An index that is not in the map and one whose entry is marked as unmapped give the same result.
JDeviceAddress JT4RParameterStorage::getDeviceAddress(int32 index)
{
    for (const JAddressMapEntry& e : addressMap_)
        if (e.index == index) return e.address == kUnmappedAddress ? kNoDeviceAddress : static_cast<JDeviceAddress>(e.address);
    return kNoDeviceAddress;
}

int32 JT4RParameterStorage::lookupAuxiliary(int32 key)
{
    for (const JAuxiliaryEntry& e : auxiliaryMap_)
        if (e.key == key) return e.value;
    return 0;
}

// Has the memory format the value and reads the number back from that text: if 100 is shown as
// "10.0", the result is 10.0. Without a memory, a text or a readable number the device value
// itself is returned.
float JT4RParameterStorage::toPhysicalValue(int32 index, int32 deviceValue)
{
    if (!deviceMemory_) return static_cast<float>(deviceValue);
    CoTaskText wide;
    const uint16 address = static_cast<uint16>(getDeviceAddress(index));
    if (FAILED(deviceMemory_->GetValueText(address, channel_, deviceValue, &wide.text)) || !wide.text)
        return static_cast<float>(deviceValue);
    // The narrowing below cuts a text at 255 characters; a cut text is no physical value.
    std::size_t wideLength = 0;
    while (wideLength <= static_cast<std::size_t>(kMaxTextLength) && wide.text[wideLength] != 0) ++wideLength;
    // The count stops at 256, so a text of exactly 255 characters still passes.
    if (wideLength > static_cast<std::size_t>(kMaxTextLength)) return static_cast<float>(deviceValue);
    char narrow[kTextBufferSize];
    wideToNarrow(wide.text, narrow, kTextBufferSize);
    float value = 0.0f;
    return parseDeviceNumber(narrow, &value) ? value : static_cast<float>(deviceValue);
}

float JT4RParameterStorage::getPhysicalValue(int32 index)
{
    return toPhysicalValue(index, truncToInt32(getPlainValue(index)));
}

#if JFRAMEWORK_EFFECT_EDITOR_BUILD
// ---- the effect editors' host widget

void JT4RParameterStorage::setDeviceMemory(IZuParmBank* memory)
{
    // Keeps the current channel, except that null or the default memory goes to channel 0.
    setDeviceMemory(memory, channel_, 0);
}

void JT4RParameterStorage::setChannel(uint16 channel)
{
    // With a memory attached the change goes through the full switch, so the observers move to the
    // new channel and the values are read again. Without one there is nothing to move, and the
    // channel is just kept for the next memory.
    if (deviceMemory_) setDeviceMemory(deviceMemory_, channel, 0);
    else channel_ = channel;
}

bool JT4RParameterStorage::isStereo()
{
    return stereo_;
}

void JT4RParameterStorage::setStereo(bool stereo)
{
    stereo_ = stereo;
}

// Replaces the current map instead of extending it.
void JT4RParameterStorage::addAddressMap(const JAddressMapEntry* table)
{
    setAddressMap(table);
}

void JT4RParameterStorage::setImageList(const JImageListEntry* list)
{
    // The list ends at an id of 0 or a null path. The path pointers are copied but not their
    // characters, so the strings must live as long as getImagePath may be used.
    imageList_.clear();
    if (list)
        for (const JImageListEntry* e = list; e->id != 0 && e->path != nullptr; ++e) imageList_.push_back(*e);
}

// The result is false whether or not the address was read, so it tells a caller nothing about
// success.
bool JT4RParameterStorage::readParameterInfo(int32 address)
{
    if (address >= 0 && address < kDeviceAddressCount) readFromDevice(static_cast<uint16>(address));
    return false;
}

int32 JT4RParameterStorage::getIndexOfAddress(int32 address)
{
    // The map's 0xFFFF marks a parameter without an address, not an address.
    if (address < 0 || address >= kUnmappedAddress) return kNoParameterIndex;
    return indexOfAddress(static_cast<uint16>(address));
}

JDeviceAddress JT4RParameterStorage::getAddress(int32 index)
{
    return getDeviceAddress(index);
}

const char* JT4RParameterStorage::getImagePath(int32 id)
{
    for (const JImageListEntry& e : imageList_)
        if (e.id == id) return e.path;
    return nullptr;
}
#endif

// ---- meters

void JT4RParameterStorage::setDeviceParameterDefs(const JParameterDef* defs, int32 count)
{
    // Old definitions go first, so null or a count of zero or less leaves no meters. Otherwise
    // defs must hold at least count entries.
    meterDefs_.clear();
    if (!defs || count <= 0) return;
    meterDefs_.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < meterDefs_.size(); ++i) {
        JParameterInfo& m = meterDefs_[i];
        const JParameterDef& d = defs[i];
        m.type = d.type;
        m.minimum = d.minimum;
        m.maximum = d.maximum;
        m.step = d.step;
        copyTextField(m.name.data(), d.name);
        copyTextField(m.unit.data(), d.unit);
        if (d.converters) {
            m.textConverter = d.converters->textConverter;
            m.plainConverter = d.converters->plainConverter;
            m.normalizedConverter = d.converters->normalizedConverter;
        }
    }
}

// A reference to the live list: the next setDeviceParameterDefs changes what it shows and
// invalidates references to its elements.
const std::vector<JParameterInfo>& JT4RParameterStorage::getDeviceParameterInfos()
{
    return meterDefs_;
}

// The raw meter value is first converted to a plain one and then formatted, whereas
// meterValueToText expects a value that is plain already.
void JT4RParameterStorage::formatMeterValue(int32 meter, float value, char* buffer, int32 length)
{
    meterValueToText(meter, meterToPlain(meter, value), buffer, length);
}

void JT4RParameterStorage::meterValueToText(int32 meter, float value, char* buffer, int32 length)
{
    // An unknown meter leaves the caller's buffer untouched; a known one without a text converter
    // yields an empty text.
    if (meter < 0 || static_cast<std::size_t>(meter) >= meterDefs_.size() || !buffer || length < 1) return;
    const JParameterInfo& m = meterDefs_[static_cast<std::size_t>(meter)];
    char text[kTextBufferSize] = {};
    if (m.textConverter) m.textConverter(value, text);
    // Ends the text even if the converter filled the buffer without a terminator.
    text[kMaxTextLength] = 0;
    copyGetterText(buffer, length, text);
}

float JT4RParameterStorage::meterToPlain(int32 meter, float value)
{
    if (meter < 0 || static_cast<std::size_t>(meter) >= meterDefs_.size()) return value;
    const JParameterInfo& m = meterDefs_[static_cast<std::size_t>(meter)];
    // The value passes through unchanged when the meter has no converter, just as for an unknown
    // meter.
    return m.plainConverter ? m.plainConverter(value, m.minimum, m.maximum) : value;
}

float JT4RParameterStorage::meterToNormalized(int32 meter, float value)
{
    if (meter < 0 || static_cast<std::size_t>(meter) >= meterDefs_.size()) return value;
    const JParameterInfo& m = meterDefs_[static_cast<std::size_t>(meter)];
    return m.normalizedConverter ? m.normalizedConverter(value, m.minimum, m.maximum) : value;
}

int16 JT4RParameterStorage::getMeterIndex(int32)
{
    return -1;
}

// ---- device values

void JT4RParameterStorage::writeDeviceValue(uint16 address, int32 value)
{
    if (!deviceMemory_ || address >= kDeviceAddressCount) return;
    INT32 current = 0;
    // A value that is already there is not written again. If the current value cannot be read, the
    // write is attempted anyway.
    if (SUCCEEDED(deviceMemory_->GetValue(address, channel_, &current, 0)) && current == value) return;
    (void)deviceMemory_->SetValue(address, channel_, value, 0, 0, true);  // a refused write leaves the memory as it was
}

// A result of 0 can be a real value or stand for no memory, a bad address or a failed read;
// callers cannot tell these apart.
int32 JT4RParameterStorage::readDeviceValue(uint16 address)
{
    if (!deviceMemory_ || address >= kDeviceAddressCount) return 0;
    INT32 value = 0;
    return SUCCEEDED(deviceMemory_->GetValue(address, channel_, &value, 0)) ? value : 0;
}

int32 JT4RParameterStorage::readDeviceDefault(uint16 address)
{
    if (!deviceMemory_ || address >= kDeviceAddressCount) return 0;
    int value = 0, isSigned = 0;
    return SUCCEEDED(deviceMemory_->GetDefaultValue(address, &value, &isSigned, channel_)) ? value : 0;
}

const std::vector<JAddressMapEntry>& JT4RParameterStorage::getAddressMap()
{
    return addressMap_;
}

// ---- KADE blocks

void JT4RParameterStorage::decodeKadePoint(const uint8* point, uint16 stripChannel, parmbank::MorphTableEntry* out)
{
    for (int32 i = 0; i < kMorphPointValues; ++i) {
        // The high byte comes first: 0x01 followed by 0x2C gives 300.
        const uint16 value = static_cast<uint16>(point[2 * i] << 8 | point[2 * i + 1]);
        out[i] = {static_cast<uint16>(kMorphPointFirstAddress + i), 0, value, stripChannel, 0};
    }
}

// On success out receives kTextBufferSize entries for the name, 4 for the id, 9 * 17 = 153 for the
// points and one end mark, so it needs room for kTextBufferSize + 158. On an error code nothing
// has been written to it.
int32 JT4RParameterStorage::decodeKadeBlock(const char* name, const uint8* block, int32 size, int32 channel, parmbank::MorphTableEntry* out)
{
    // The size is checked before the tag, so the comparison and the fixed offsets below stay
    // inside the block.
    if (size != kKadeBlockSize || !block || !out) return kKadeBadSize;
    if (std::memcmp(block, kKadeTag, sizeof kKadeTag) != 0) return kKadeBadTag;
    char text[kTextBufferSize];
    copyTextField(text, name);
    const uint16 strip = static_cast<uint16>(channel);
    int32 n = 0;
    // The name goes out one character per entry over the full buffer size, not just up to its end.
    // The int8 cast keeps the sign the same whatever char is: 0xE9 becomes -23.
    for (int32 i = 0; i < kTextBufferSize; ++i)
        out[n++] = {kMorphNameAddress, static_cast<uint16>(i), static_cast<int8>(text[i]), strip, 0};
    for (int32 j = 0; j < 4; ++j)
        out[n++] = {kMorphIdAddress, static_cast<uint16>(j), static_cast<int8>(block[kMorphIdOffset + j]), strip, 0};
    for (int32 p = 0; p < kMorphPoints; ++p) {
        // Each strip has nine consecutive point channels: channel 2 and point 3 give 9 * 2 + 3 =
        // 21. The name and id entries use the strip's own number.
        const uint16 pointChannel = static_cast<uint16>(9u * static_cast<uint32>(channel) + static_cast<uint32>(p));
        decodeKadePoint(block + kMorphPointsOffset + kMorphPointSize * p, pointChannel, out + n);
        n += kMorphPointValues;
    }
    // n now stands just behind the last point, where readers of the list find its end.
    out[n] = {parmbank::kMorphListEnd, 0, 0, 0, 0};
    return kKadeOk;
}

}  // namespace JFRAMEWORK_NAMESPACE
