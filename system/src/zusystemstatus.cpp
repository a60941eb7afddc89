// The pure parts of the driver client: the snapshot's conversion into the status record and the
// analyses that tell which units an event changed. Every count read from a snapshot is bounded by
// the field it counts before it indexes anything, so a garbled snapshot gives a garbled record,
// never a read outside it.
#include <algorithm>
#include <cstring>

#include "zusystem/zusystemwin.h"

namespace zusystem {

static_assert(sizeof(JMDBUS_CLOCK_SOURCE_LIST) == offsetof(ZuSystemUnit, digitalIoMode) - offsetof(ZuSystemUnit, clockSourceIndex));
static_assert(sizeof(JMDBUS_DIGITAL_IO_MODE_LIST) == sizeof(ZuSystemUnit) - offsetof(ZuSystemUnit, digitalIoMode));
static_assert(JMDBUS_MAX_DEVICES == kZuMaxUnits && JMDBUS_MAX_RATES == kZuMaxRates && JMDBUS_TEXT_LENGTH == kZuTextLength);
static_assert(JMDBUS_MAX_CLOCK_SOURCES == kZuMaxClockSources && JMDBUS_MAX_DIGITAL_IO_MODES == kZuMaxDigitalIoModes);

namespace {

// The synthesizer family: its firmware version text carries a 19-character prefix.
constexpr std::uint32_t kVersionPrefix = 19;

bool isSynthesizer(std::uint32_t modelId)
{
    switch (modelId) {
    case 0x10000D:
    case 0x10000E:
    case 0x110006:
    case 0x110007:
    case 0x110008:
    case 0x110009:
    case 0x11000B:
    case 0x11000C:
    case 0x11000D:
        return true;
    default:
        return false;
    }
}

std::uint32_t unitCount(const JMDBUS_SYSTEM_INFO& info)
{
    return std::min<std::uint32_t>(info.DeviceCount, JMDBUS_MAX_DEVICES);
}
std::uint32_t clockSourceCount(const JMDBUS_DEVICE_ENTRY& e)
{
    return std::min<std::uint32_t>(e.ClockSources.Count, JMDBUS_MAX_CLOCK_SOURCES);
}
std::uint32_t modeCount(const JMDBUS_DEVICE_ENTRY& e)
{
    return std::min<std::uint32_t>(e.DigitalIoModes.Count, JMDBUS_MAX_DIGITAL_IO_MODES);
}
std::uint32_t streamCount(const JMDBUS_DEVICE_ENTRY& e)
{
    return std::min<std::uint32_t>(e.StreamCount, JMDBUS_MAX_DEVICE_STREAMS);
}
std::uint32_t channelCount(const JMDBUS_STREAM_ENTRY& s)
{
    return std::min<std::uint32_t>(s.ChannelCount, JMDBUS_MAX_STREAM_CHANNELS);
}

// The unit with that id among the snapshot's units, or null.
const JMDBUS_DEVICE_ENTRY* findUnit(const JMDBUS_SYSTEM_INFO& info, std::uint64_t id)
{
    for (std::uint32_t i = 0; i < unitCount(info); ++i)
        if (info.Devices[i].DeviceId == id) return &info.Devices[i];
    return nullptr;
}

// The 32-byte name of the unit's current clock source (all zero when the index names none).
const char* currentClockSourceName(const JMDBUS_DEVICE_ENTRY& e)
{
    static const char kNone[JMDBUS_TEXT_LENGTH] = {};
    const std::uint32_t i = e.ClockSources.CurrentIndex;
    return i < clockSourceCount(e) ? e.ClockSources.Names[i] : kNone;
}

bool clockSourceChanged(const JMDBUS_DEVICE_ENTRY& now, const JMDBUS_DEVICE_ENTRY* before)
{
    if (!before) return true;
    if (clockSourceCount(*before) == 0 && clockSourceCount(now) > 0) return true;
    return std::memcmp(currentClockSourceName(now), currentClockSourceName(*before), JMDBUS_TEXT_LENGTH) != 0;
}

// Bit 0 of a status word differs between two clock sources of the same name.
bool clockStatusChanged(const JMDBUS_DEVICE_ENTRY& now, const JMDBUS_DEVICE_ENTRY& before)
{
    bool changed = false;
    for (std::uint32_t i = 0; i < clockSourceCount(now); ++i)
        for (std::uint32_t j = 0; j < clockSourceCount(before); ++j)
            if (std::memcmp(now.ClockSources.Names[i], before.ClockSources.Names[j], JMDBUS_TEXT_LENGTH) == 0 &&
                ((now.ClockSources.Status[i] ^ before.ClockSources.Status[j]) & 1) != 0)
                changed = true;
    return changed;
}

bool digitalIoChanged(const JMDBUS_DEVICE_ENTRY& now, const JMDBUS_DEVICE_ENTRY& before)
{
    if (now.DigitalIoModes.Count != before.DigitalIoModes.Count || now.DigitalIoModes.CurrentMode != before.DigitalIoModes.CurrentMode)
        return true;
    return std::memcmp(now.DigitalIoModes.Names, before.DigitalIoModes.Names, std::size_t{modeCount(now)} * JMDBUS_TEXT_LENGTH) != 0;
}

bool channelCountsChanged(const JMDBUS_DEVICE_ENTRY& now, const JMDBUS_DEVICE_ENTRY& before)
{
    if (now.StreamCount != before.StreamCount) return true;
    for (std::uint32_t i = 0; i < streamCount(now); ++i)
        for (std::uint32_t j = 0; j < streamCount(before); ++j)
            if (now.Streams[i].Kind == before.Streams[j].Kind && now.Streams[i].ChannelCount != before.Streams[j].ChannelCount) return true;
    return false;
}

bool channelNamesChanged(const JMDBUS_DEVICE_ENTRY& now, const JMDBUS_DEVICE_ENTRY& before)
{
    for (std::uint32_t i = 0; i < streamCount(now); ++i)
        for (std::uint32_t j = 0; j < streamCount(before); ++j) {
            const JMDBUS_STREAM_ENTRY& a = now.Streams[i];
            const JMDBUS_STREAM_ENTRY& b = before.Streams[j];
            if (a.Kind == b.Kind && std::memcmp(a.ChannelNames, b.ChannelNames, std::size_t{channelCount(a)} * JMDBUS_TEXT_LENGTH) != 0)
                return true;
        }
    return false;
}

// Adds every unit of `now` that is also in `before` and for which changed(now, before) holds.
template <class Changed>
void addChangedUnits(const JMDBUS_SYSTEM_INFO& now, const JMDBUS_SYSTEM_INFO& before, ZuNotifyRecord* record, Changed changed)
{
    for (std::uint32_t i = 0; i < unitCount(now); ++i) {
        const JMDBUS_DEVICE_ENTRY& u = now.Devices[i];
        const JMDBUS_DEVICE_ENTRY* p = findUnit(before, u.DeviceId);
        if (p && changed(u, *p)) CZuSystemWin::addUniqueDeviceId(u.DeviceId, record->ids, &record->count);
    }
}

}  // namespace

void CZuSystemWin::copyClockSourceList(const JMDBUS_CLOCK_SOURCE_LIST& list, ZuSystemUnit* unit)
{
    const std::uint32_t n = std::min<std::uint32_t>(list.Count, JMDBUS_MAX_CLOCK_SOURCES);
    unit->clockSourceIndex = list.CurrentIndex;
    unit->clockSourceCount = n;
    std::memcpy(unit->clockSourceNames, list.Names, std::size_t{n} * JMDBUS_TEXT_LENGTH);
    std::memcpy(unit->clockSourceStatus, list.Status, std::size_t{n} * sizeof(ULONG));
}

void CZuSystemWin::convertDeviceEntry(const JMDBUS_DEVICE_ENTRY& entry, ZuSystemUnit* unit)
{
    unit->deviceId = entry.DeviceId;
    unit->deviceNumber = entry.DeviceNumber;
    unit->modelId = entry.ModelId;
    std::memcpy(unit->modelName, entry.ModelName, kZuTextLength);
    std::memcpy(unit->unitName, entry.DeviceName, kZuTextLength);
    if (isSynthesizer(entry.ModelId)) {
        // Only the text after the family's prefix is the version.
        std::memset(unit->firmwareVersion, 0, kZuTextLength);
        const std::size_t length = strnlen(entry.VersionText, kZuTextLength);
        if (length > kVersionPrefix) std::memcpy(unit->firmwareVersion, entry.VersionText + kVersionPrefix, length - kVersionPrefix);
    } else {
        std::memcpy(unit->firmwareVersion, entry.VersionText, kZuTextLength);
    }
    copyClockSourceList(entry.ClockSources, unit);
    const std::uint32_t modes = modeCount(entry);
    unit->digitalIoMode = entry.DigitalIoModes.CurrentMode;
    unit->digitalIoModeCount = modes;
    std::memcpy(unit->digitalIoModeNames, entry.DigitalIoModes.Names, std::size_t{modes} * JMDBUS_TEXT_LENGTH);
}

void CZuSystemWin::convertSystemInfo(const JMDBUS_SYSTEM_INFO& info, ZuSystemStatus* status)
{
    status->sampleRate = info.Header.SampleRate;
    const std::uint32_t rates = std::min<std::uint32_t>(info.Header.RateList.Count, JMDBUS_MAX_RATES);
    status->rateCount = rates;
    std::memcpy(status->rates, info.Header.RateList.Rates, std::size_t{rates} * sizeof(ULONG));
    const std::uint32_t units = unitCount(info);
    status->unitCount = units;
    for (std::uint32_t i = 0; i < units; ++i) convertDeviceEntry(info.Devices[i], &status->units[i]);
    status->wordClockMaster = kZuNoDevice;
    const ULONG master = static_cast<ULONG>(info.Header.WordClockMaster);
    if (master == 0xFFFFFFFFu) return;
    for (std::uint32_t i = 0; i < units; ++i) {
        const JMDBUS_DEVICE_ENTRY& e = info.Devices[i];
        for (std::uint32_t s = 0; s < streamCount(e); ++s)
            if (e.Streams[s].Kind == JMDBUS_STREAM_KIND_RECEIVE && e.Streams[s].Channel == master) {
                status->wordClockMaster = e.DeviceId;
                return;
            }
    }
}

void CZuSystemWin::addUniqueDeviceId(std::uint64_t id, std::uint64_t* ids, std::uint32_t* count)
{
    if (*count >= kZuMaxUnits) return;
    for (std::uint32_t i = 0; i < *count; ++i)
        if (ids[i] == id) return;
    ids[(*count)++] = id;
}

void CZuSystemWin::analyseEvent(std::uint32_t bits, const JMDBUS_SYSTEM_INFO& current, JMDBUS_SYSTEM_INFO* copies, ZuNotifyRecord* record)
{
    *record = ZuNotifyRecord{};
    record->flags = bits;
    ZuSystemStatus status{};
    convertSystemInfo(current, &status);
    // Units that just arrived are not reported by the clock-status and digital I/O analyses.
    if (bits & JMDBUS_NOTIFY_DEVICES) {
        copies[kClockStatusCopy] = current;
        copies[kDigitalIoCopy] = current;
    }
    if (bits & JMDBUS_NOTIFY_SAMPLE_RATE) record->value = status.sampleRate;
    if (bits & JMDBUS_NOTIFY_WORD_CLOCK_MASTER) {
        record->ids[0] = status.wordClockMaster;
        record->count = 1;
    }
    if (bits & JMDBUS_NOTIFY_CLOCK_SOURCE) {
        const JMDBUS_SYSTEM_INFO& before = copies[kClockSourceCopy];
        for (std::uint32_t i = 0; i < unitCount(current); ++i) {
            const JMDBUS_DEVICE_ENTRY& u = current.Devices[i];
            if (clockSourceChanged(u, findUnit(before, u.DeviceId))) addUniqueDeviceId(u.DeviceId, record->ids, &record->count);
        }
        if (current.Header.WordClockMaster != before.Header.WordClockMaster && !(bits & JMDBUS_NOTIFY_WORD_CLOCK_MASTER))
            addUniqueDeviceId(status.wordClockMaster, record->ids, &record->count);
        copies[kClockSourceCopy] = current;
    }
    if (bits & JMDBUS_NOTIFY_CLOCK_SOURCE_STATUS) {
        const JMDBUS_SYSTEM_INFO& before = copies[kClockStatusCopy];
        for (std::uint32_t i = 0; i < unitCount(current); ++i) {
            const JMDBUS_DEVICE_ENTRY& u = current.Devices[i];
            const JMDBUS_DEVICE_ENTRY* p = findUnit(before, u.DeviceId);
            if (!p || !clockStatusChanged(u, *p)) continue;
            addUniqueDeviceId(u.DeviceId, record->ids, &record->count);
            record->value = 0xFFFFFFFFu;
        }
        copies[kClockStatusCopy] = current;
    }
    if (bits & JMDBUS_NOTIFY_DIGITAL_IO_MODE) {
        addChangedUnits(current, copies[kDigitalIoCopy], record, digitalIoChanged);
        copies[kDigitalIoCopy] = current;
    }
    if (bits & JMDBUS_NOTIFY_STREAM_CHANNELS) {
        addChangedUnits(current, copies[kChannelCountCopy], record, channelCountsChanged);
        // The names came with the new channel counts: the name copy moves on too.
        copies[kChannelCountCopy] = current;
        copies[kChannelNameCopy] = current;
    } else if (bits & JMDBUS_NOTIFY_STREAM_NAMES) {
        addChangedUnits(current, copies[kChannelNameCopy], record, channelNamesChanged);
        copies[kChannelNameCopy] = current;
    }
}

}  // namespace zusystem
