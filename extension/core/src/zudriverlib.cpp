// The driver facade, the switcher's host side and their two helpers.
#include "htext/zudriverlib.h"

#include <parmbank/izuparmbank.h>

#include <cstdio>
#include <cstring>

#include "zusystem/zuswitchnames.h"
#include "zusystem/zusystemwin.h"

namespace Quellmark {

namespace {

using zusystem::kZuMaxUnits;
using zusystem::kZuTextLength;
using zusystem::ZuPortName;

constexpr std::uint32_t kResultBadArgument = zusystem::kZuBadArgument;

std::uint64_t idOf(const ZuUnitEntry& unit)
{
    return unit.deviceId;
}

// A 32-character field as a terminated text (a field without terminator is cut at its end).
void fieldText(const char (&field)[kZuTextLength], char (&out)[kZuTextLength + 1])
{
    std::memcpy(out, field, kZuTextLength);
    out[kZuTextLength] = 0;
}

// Goes through a terminated copy, since a field that is filled completely has no zero for strcmp
// to stop at.
bool sameField(const char (&field)[kZuTextLength], const char* text)
{
    char own[kZuTextLength + 1];
    fieldText(field, own);
    return std::strcmp(own, text) == 0;
}

}  // namespace

CZuDriverLib::CZuDriverLib()
{
    zusystem::CZuSystemWin* client = zusystem::CZuSystemWin::create();
    client_.reset(client);
    // A client that did not open stays: its reads answer the driver's failure, which every
    // operation passes on.
    if (client) (void)client->open();
}

// Takes ownership of the given client, which has to be opened by the caller because this
// constructor does not open it.
CZuDriverLib::CZuDriverLib(zusystem::CZuSystem* client) : client_(client) {}

CZuDriverLib::~CZuDriverLib() = default;

bool CZuDriverLib::isHt470(const ZuUnitEntry& unit)
{
    // Compared with the terminating zero: "HT470DSX" is no HT470 unit.
    return sameField(unit.modelName, "HT470R") || sameField(unit.modelName, "HT470DS");
}

// Reads the driver's state into the cached status that the lookups below work on. A failed read
// keeps the previous status and totals; a read that finds no unit clears them and also returns
// false. The totals cover HT470 units only, and a port count that cannot be read adds nothing.
bool CZuDriverLib::refresh()
{
    if (!client_) return false;
    zusystem::ZuSystemStatus fresh{};
    if (client_->getSystemStatus(&fresh) != zusystem::kZuOk) return false;
    status_ = zusystem::ZuSystemStatus{};
    totalInputs_ = 0;
    totalOutputs_ = 0;
    if (fresh.unitCount == 0) return false;
    status_ = fresh;
    // Keeps later loops within the units array, even if the driver reports more units than the
    // array holds.
    if (status_.unitCount > kZuMaxUnits) status_.unitCount = kZuMaxUnits;
    for (std::uint32_t i = 0; i < status_.unitCount; ++i) {
        const ZuUnitEntry& unit = status_.units[i];
        if (!isHt470(unit)) continue;
        std::uint32_t n = 0;
        if (client_->getPortCount(idOf(unit), false, &n) == zusystem::kZuOk) totalOutputs_ += n;
        // Cleared so that a failing input query cannot leave the output count in n.
        n = 0;
        if (client_->getPortCount(idOf(unit), true, &n) == zusystem::kZuOk) totalInputs_ += n;
    }
    return true;
}

// Reads a fresh status for the caller and leaves the cached one alone. Unlike refresh(), it also
// succeeds when there are no units.
bool CZuDriverLib::readStatus(zusystem::ZuSystemStatus* out)
{
    if (!client_ || !out) return false;
    *out = zusystem::ZuSystemStatus{};
    if (client_->getSystemStatus(out) != zusystem::kZuOk) return false;
    if (out->unitCount > kZuMaxUnits) out->unitCount = kZuMaxUnits;
    return true;
}

// The pointer leads into the cached status, so the next refresh() changes what it points to.
const ZuUnitEntry* CZuDriverLib::unitAt(std::uint32_t index) const
{
    if (index >= status_.unitCount || index >= kZuMaxUnits) return nullptr;
    return &status_.units[index];
}

// Any kind other than kInputKind asks for the outputs.
bool CZuDriverLib::channelCount(const ZuUnitEntry& unit, std::int32_t kind, std::uint32_t* count)
{
    *count = 0;
    if (!client_) return false;
    if (client_->getPortCount(idOf(unit), kind == kInputKind, count) != zusystem::kZuOk) return false;
    // The callers read names into arrays of exactly this many entries, so a larger count would
    // write past their end.
    if (*count > JMDBUS_MAX_STREAM_CHANNELS) *count = JMDBUS_MAX_STREAM_CHANNELS;
    return true;
}

// The buffer needs room for count names. The result is the driver's own code, of which the callers
// accept only 0, or -1 without a client or unit.
std::int32_t CZuDriverLib::readChannelNames(const ZuUnitEntry* unit, std::int32_t kind, std::uint32_t count, ZuPortName* buffer)
{
    if (!client_ || !unit) return -1;
    return static_cast<std::int32_t>(client_->getPortNames(idOf(*unit), kind == kInputKind, buffer, count));
}

// Unit "Desk" and channel "In 1" give "Desk In 1". The buffer must hold kDisplayNameLength
// characters; a longer text is cut.
void CZuDriverLib::displayName(const ZuUnitEntry& unit, const char* channelName, char* out)
{
    char unitName[kZuTextLength + 1];
    fieldText(unit.unitName, unitName);
    std::snprintf(out, kDisplayNameLength, "%s %s", unitName, channelName);
}

// Builds the display name of each channel and compares it with the wanted one, so a match needs
// the unit's name as well as the channel's. The names are read from the driver on each call. The
// first match wins, and -1 covers both no match and a failed read.
std::int32_t CZuDriverLib::indexOfDisplayName(const ZuUnitEntry* unit, std::int32_t kind, const char* name)
{
    if (!unit || !name) return -1;
    std::uint32_t count = 0;
    if (!channelCount(*unit, kind, &count) || count == 0) return -1;
    ZuPortName names[JMDBUS_MAX_STREAM_CHANNELS] = {};
    if (readChannelNames(unit, kind, count, names) != 0) return -1;
    for (std::uint32_t i = 0; i < count; ++i) {
        char channel[kZuTextLength + 1];
        fieldText(names[i], channel);
        char display[kDisplayNameLength];
        displayName(*unit, channel, display);
        if (std::strcmp(display, name) == 0) return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t CZuDriverLib::findChannelByName(const char* name, std::int32_t* ordinal)
{
    return findChannelByNameOfKind(kInputKind, name, ordinal);
}

// Returns the channel's index within its unit, while the ordinal counts HT470 units only. With
// units of another model, HT470R and HT470DS, a channel found on the last one has ordinal 1. If
// nothing is found, the ordinal is not written.
std::int32_t CZuDriverLib::findChannelByNameOfKind(std::int32_t kind, const char* name, std::int32_t* ordinal)
{
    std::int32_t n = 0;
    for (std::uint32_t i = 0; i < status_.unitCount && i < kZuMaxUnits; ++i) {
        const ZuUnitEntry& unit = status_.units[i];
        if (!isHt470(unit)) continue;
        const std::int32_t index = indexOfDisplayName(&unit, kind, name);
        if (index >= 0) {
            if (ordinal) *ordinal = n;
            return index;
        }
        ++n;
    }
    return -1;
}

// The global index runs over the input channels of all units, other models included. If the first
// unit has 16 inputs and the name is at index 3 of the second, the result is 19.
std::int32_t CZuDriverLib::globalChannelIndex(const char* name)
{
    std::int32_t before = 0;
    for (std::uint32_t i = 0; i < status_.unitCount && i < kZuMaxUnits; ++i) {
        const ZuUnitEntry& unit = status_.units[i];
        const std::int32_t index = indexOfDisplayName(&unit, kInputKind, name);
        if (index >= 0) return before + index;
        std::uint32_t count = 0;
        if (channelCount(unit, kInputKind, &count)) before += static_cast<std::int32_t>(count);
    }
    return -1;
}

// The ordinal is zero-based and skips other models, matching the one that
// findChannelByNameOfKind() gives. An ordinal without a unit, negative ones included, gives null.
const ZuUnitEntry* CZuDriverLib::ht470At(std::int32_t ordinal) const
{
    std::int32_t n = 0;
    for (std::uint32_t i = 0; i < status_.unitCount && i < kZuMaxUnits; ++i) {
        if (!isHt470(status_.units[i])) continue;
        if (n == ordinal) return &status_.units[i];
        ++n;
    }
    return nullptr;
}

std::int32_t CZuDriverLib::channelIndexInUnit(std::int32_t ordinal, const char* name)
{
    const ZuUnitEntry* unit = ht470At(ordinal);
    return unit ? indexOfDisplayName(unit, kInputKind, name) : -1;
}

// Turns a channel of an HT470 unit into a global index by adding the inputs of all units before
// it. With 8 inputs on an earlier unit, channel 2 becomes 10. The channel itself is not checked
// against the unit's count.
bool CZuDriverLib::firstChannelOfUnit(std::int32_t ordinal, std::int32_t channel, std::int32_t* global)
{
    const ZuUnitEntry* target = ht470At(ordinal);
    if (!target || !global) return false;
    std::int32_t before = 0;
    // Comparing addresses works because ht470At() returns a pointer into this same array.
    for (std::uint32_t i = 0; i < status_.unitCount && &status_.units[i] != target; ++i) {
        std::uint32_t count = 0;
        // With an unknown count the offset of the units behind it would be wrong, so there is no
        // answer.
        if (!channelCount(status_.units[i], kInputKind, &count)) return false;
        before += static_cast<std::int32_t>(count);
    }
    *global = channel + before;
    return true;
}

// The way back from a global index to a unit and its channel. With 8 channels on a unit of another
// model and 16 on an HT470, global 10 is past the first 8 and gives local 2, ordinal 0. Global 5
// falls on the other model and gives false. Each output may be null, and none is written on
// failure.
bool CZuDriverLib::findChannel(std::int32_t kind, std::int32_t global, std::int32_t* local, char* name, std::int32_t* ordinal)
{
    if (global < 0) return false;
    std::int32_t before = 0;
    std::int32_t n = 0;
    for (std::uint32_t i = 0; i < status_.unitCount && i < kZuMaxUnits; ++i) {
        const ZuUnitEntry& unit = status_.units[i];
        std::uint32_t count = 0;
        if (!channelCount(unit, kind, &count)) return false;
        if (global < before + static_cast<std::int32_t>(count)) {
            if (!isHt470(unit)) return false;
            const std::int32_t index = global - before;
            ZuPortName names[JMDBUS_MAX_STREAM_CHANNELS] = {};
            if (readChannelNames(&unit, kind, count, names) != 0) return false;
            if (local) *local = index;
            if (name) {
                // The caller's buffer needs kZuTextLength + 1 characters, one more than the field.
                std::memcpy(name, names[index], kZuTextLength);
                name[kZuTextLength] = 0;
            }
            if (ordinal) *ordinal = n;
            return true;
        }
        before += static_cast<std::int32_t>(count);
        if (isHt470(unit)) ++n;
    }
    return false;
}

bool CZuDriverLib::channelDisplayName(std::int32_t global, char* text, std::int32_t* ordinal)
{
    if (global < 0 || !text) return false;
    std::int32_t before = 0;
    // Starts at -1 because the count goes up on reaching an HT470 unit, before its channels are
    // tested; the first such unit thus gets ordinal 0, as in findChannel().
    std::int32_t n = -1;
    for (std::uint32_t i = 0; i < status_.unitCount && i < kZuMaxUnits; ++i) {
        const ZuUnitEntry& unit = status_.units[i];
        if (isHt470(unit)) ++n;
        std::uint32_t count = 0;
        if (!channelCount(unit, kInputKind, &count)) return false;
        if (global < before + static_cast<std::int32_t>(count)) {
            // A channel of another model has no display name of the family's (its ordinal would
            // be the previous HT470 unit's).
            if (!isHt470(unit)) return false;
            ZuPortName names[JMDBUS_MAX_STREAM_CHANNELS] = {};
            if (readChannelNames(&unit, kInputKind, count, names) != 0) return false;
            char channel[kZuTextLength + 1];
            fieldText(names[global - before], channel);
            displayName(unit, channel, text);
            if (ordinal) *ordinal = n;
            return n >= 0;
        }
        before += static_cast<std::int32_t>(count);
    }
    return false;
}

std::uint32_t CZuDriverLib::getIoModeName(const char* unitName, char* text)
{
    // Emptied first, so that a caller who ignores the result reads an empty name instead of old
    // contents.
    if (text) text[0] = 0;
    if (!unitName || !text || !client_) return kResultBadArgument;
    for (std::uint32_t i = 0; i < status_.unitCount && i < kZuMaxUnits; ++i) {
        const ZuUnitEntry& unit = status_.units[i];
        if (!sameField(unit.unitName, unitName)) continue;
        std::uint32_t mode = 0;
        const std::uint32_t r = client_->getDigitalIoMode(idOf(unit), &mode);
        if (r != zusystem::kZuOk) return r;
        // The driver's mode is checked against both the unit's count and the array's size before
        // it is used as an index. A mode without a name leaves the text empty but still returns
        // success.
        if (mode < unit.digitalIoModeCount && mode < zusystem::kZuMaxDigitalIoModes) {
            std::memcpy(text, unit.digitalIoModeNames[mode], kZuTextLength);
            text[kZuTextLength - 1] = 0;
        }
        return r;
    }
    // A unit that is not in the cached status is no error; the text just stays empty.
    return zusystem::kZuOk;
}

std::uint32_t CZuDriverLib::setIoModeByName(std::uint32_t idLow, std::uint32_t idHigh, const char* modeName)
{
    if (!modeName) return kResultBadArgument;
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High word 1 and low
    // word 2 give 0x100000002.
    const std::uint64_t id = (static_cast<std::uint64_t>(idHigh) << 32) | idLow;
    for (std::uint32_t i = 0; i < status_.unitCount && i < kZuMaxUnits; ++i) {
        ZuUnitEntry& unit = status_.units[i];
        if (unit.deviceId != id) continue;
        if (!client_) return kResultBadArgument;
        std::uint32_t current = 0;
        if (client_->getDigitalIoMode(id, &current) != zusystem::kZuOk) return kResultBadArgument;
        const std::uint32_t modes =
            unit.digitalIoModeCount < zusystem::kZuMaxDigitalIoModes ? unit.digitalIoModeCount : zusystem::kZuMaxDigitalIoModes;
        // The driver is asked for the current mode, not the cache, and nothing is sent when that
        // mode already has the wanted name.
        if (current < modes && sameField(unit.digitalIoModeNames[current], modeName)) return zusystem::kZuOk;
        for (std::uint32_t j = 0; j < modes; ++j) {
            if (!sameField(unit.digitalIoModeNames[j], modeName)) continue;
            const std::uint32_t r = client_->setDigitalIoMode(id, j);
            unit.digitalIoMode = j;
            // Completion at once counts as success for callers of this method; other codes are
            // passed on.
            return r == zusystem::kZuCompletedAtOnce ? zusystem::kZuOk : r;
        }
        return kResultBadArgument;
    }
    return zusystem::kZuOk;
}

// Changes only the cached status and sends nothing to the driver. False means that the unit is
// unknown or has no such mode.
bool CZuDriverLib::recordIoMode(std::uint64_t deviceId, std::uint32_t mode)
{
    for (std::uint32_t i = 0; i < status_.unitCount && i < kZuMaxUnits; ++i) {
        ZuUnitEntry& unit = status_.units[i];
        if (unit.deviceId != deviceId) continue;
        const std::uint32_t modes =
            unit.digitalIoModeCount < zusystem::kZuMaxDigitalIoModes ? unit.digitalIoModeCount : zusystem::kZuMaxDigitalIoModes;
        if (mode >= modes) return false;
        unit.digitalIoMode = mode;
        return true;
    }
    return false;
}

std::uint32_t CZuDriverLib::setIoModeIndex(std::uint64_t deviceId, std::uint32_t mode)
{
    // The client is tested first, so without one nothing is recorded. An unknown unit or mode
    // stops here and never reaches the driver.
    if (!client_ || !recordIoMode(deviceId, mode)) return kResultBadArgument;
    // The driver's code is returned as it is, so unlike with setIoModeByName() the caller may see
    // kZuCompletedAtOnce.
    return client_->setDigitalIoMode(deviceId, mode);
}

std::uint32_t CZuDriverLib::identifyDevice(std::uint64_t deviceId)
{
    return client_ ? client_->identifyDevice(deviceId) : kResultBadArgument;
}

void resetReverbToDefaults(IZuParmBank* bank)
{
    if (!bank) return;
    constexpr UINT16 kRevType = 129;
    (void)bank->SetValue(kRevType, 0, 0, 0, 0, true);
    // Covers 128 and 130 to 139; 129 was set to 0 before the loop and is skipped in it.
    for (UINT16 id = 128; id <= 139; ++id) {
        if (id == kRevType) continue;
        // Declared inside the loop, so that a default that cannot be read does not repeat the
        // previous id's value.
        int value = 0;
        int isSigned = 0;
        (void)bank->GetDefaultValue(id, &value, &isSigned, 0);
        (void)bank->SetValue(id, 0, value, 0, 0, true);
    }
}

// The match is exact and case-sensitive. Null and unknown names share the result 0.
std::int32_t channelKindFromName(const char* type)
{
    if (!type) return 0;
    if (std::strcmp(type, "ControlRoomChannel") == 0) return 3;
    if (std::strcmp(type, "StudioChannel") == 0) return 2;
    if (std::strcmp(type, "HeadphoneChannel") == 0) return 1;
    return 0;
}

CZuSwitcherHigh::CZuSwitcherHigh() : event_(new zusystem::CZuEvent), mutex_(new zusystem::CZuMutex)
{
    // An existing object of the name is opened: the editor's switcher made them first.
    if (!event_->create(zusystem::kEditorSwitchEventName, FALSE)) event_.reset();
    // An object that cannot be created is dropped, and acquire() then works without it.
    if (!mutex_->create(zusystem::kEditorSwitchMutexName)) mutex_.reset();
}

CZuSwitcherHigh::~CZuSwitcherHigh()
{
    // A Windows mutex can be released only by the thread that owns it, so this object must be
    // destroyed on the thread that called acquire().
    if (owned_ && mutex_) mutex_->release();
}

// Signals the event, then waits a limited time for the mutex. The result is 0 when the mutex is
// held, and also when there is no mutex to wait for; 1 means that the wait failed or ran out.
int CZuSwitcherHigh::acquire()
{
    owned_ = false;
    // Set before the wait, so that a side watching the event learns of the request while it still
    // holds the mutex.
    if (event_) event_->set();
    if (!mutex_) return 0;
    const DWORD r = mutex_->wait(kAcquireTimeoutMs);
    // An abandoned mutex (its owner ended while holding it) is ours all the same: it is released
    // again when this side lets go.
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) return 1;
    owned_ = true;
    // The request is withdrawn only once the mutex is held; after a wait that ran out the event
    // stays set.
    if (event_) event_->reset();
    return 0;
}

}  // namespace Quellmark
