// The offline system: two simulated units, settings kept in memory, changes reported at once.
#include <cstring>

#include "zusystem/zuofflinesystem.h"

namespace zusystem {

namespace {

struct SimulatedUnit {
    std::uint64_t id;
    std::uint32_t modelId;
    const char* unitName;
};
constexpr SimulatedUnit kUnits[] = {{ZuSystem::kFirstUnit, 0x100012, "HT470DS"}, {ZuSystem::kSecondUnit, 0x100011, "HT470R"}};
constexpr std::uint32_t kUnitCount = 2;

constexpr const char* kClockSources[] = {"Internal", "ADAT", "S/PDIF", "WCLK In"};
constexpr std::uint32_t kClockStatus[] = {0, 1, 1, 1};
constexpr const char* kDigitalIoNames[] = {"ADAT", "ADAT(1-6)+S/PDIF(coax)", "ADAT(1-4)+S/PDIF(coax)", "S/PDIF(opt)+S/PDIF(coax)",
                                           "External FX"};
// The codes a unit offers as its list: above 48000 Hz three, else four.
constexpr std::uint32_t kHighRateCodes[] = {2, 3, 4};
constexpr std::uint32_t kLowRateCodes[] = {0, 1, 3, 4};
constexpr std::uint32_t kRates[] = {44100, 48000, 88200, 96000};
constexpr const char* kPortNames[] = {"analog 1", "analog 2", "analog 3", "analog 4", "analog 5", "analog 6", "11", "12"};
constexpr std::uint32_t kPortCount = 8;

void setText(char (&field)[kZuTextLength], const char* text)
{
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

bool isUnit(std::uint64_t id)
{
    for (const auto& u : kUnits)
        if (u.id == id) return true;
    return false;
}

}  // namespace

void ZuSystem::notify(std::uint32_t flags, const std::uint64_t* id, std::uint32_t value)
{
    if (callback_) callback_(context_, flags, id, id ? 1 : 0, value, 0);
}

void ZuSystem::buildStatus(ZuSystemStatus* s) const
{
    std::memset(s, 0, sizeof *s);
    s->sampleRate = sampleRate_;
    s->wordClockMaster = wordClockMaster_;
    s->rateCount = 4;
    std::memcpy(s->rates, kRates, sizeof kRates);
    s->unitCount = kUnitCount;
    const bool high = sampleRate_ > 48000;
    for (std::uint32_t i = 0; i < kUnitCount; ++i) {
        ZuSystemUnit& u = s->units[i];
        u.deviceId = kUnits[i].id;
        u.modelId = kUnits[i].modelId;
        setText(u.modelName, "HT");
        setText(u.firmwareVersion, "1.0.0");
        setText(u.unitName, kUnits[i].unitName);
        const auto cs = clockSources_.find(u.deviceId);
        u.clockSourceIndex = cs != clockSources_.end() ? cs->second : 0;
        u.clockSourceCount = 4;
        for (std::uint32_t k = 0; k < 4; ++k) {
            setText(u.clockSourceNames[k], kClockSources[k]);
            u.clockSourceStatus[k] = kClockStatus[k];
        }
        const std::uint32_t* codes = high ? kHighRateCodes : kLowRateCodes;
        u.digitalIoModeCount = high ? 3 : 4;
        for (std::uint32_t k = 0; k < u.digitalIoModeCount; ++k) setText(u.digitalIoModeNames[k], kDigitalIoNames[codes[k]]);
    }
}

std::uint32_t ZuSystem::open()
{
    ZuSystemStatus s;
    buildStatus(&s);
    for (std::uint32_t i = 0; i < s.unitCount; ++i) {
        clockSources_[s.units[i].deviceId] = 0;
        digitalIoCodes_[s.units[i].deviceId] = 0;
    }
    return kZuOk;
}

std::uint32_t ZuSystem::getSystemStatus(ZuSystemStatus* status)
{
    if (!status) return kZuBadArgument;
    buildStatus(status);
    return kZuOk;
}

std::uint32_t ZuSystem::getSampleRate(std::uint32_t* rate)
{
    if (!rate) return kZuBadArgument;
    *rate = sampleRate_;
    return kZuOk;
}

std::uint32_t ZuSystem::getSampleRates(std::uint32_t* count, std::uint32_t* rates)
{
    // The driver client's rules: 0 asks for the count; a capacity must hold every rate.
    constexpr std::uint32_t n = sizeof kRates / sizeof kRates[0];
    if (!count || (*count != 0 && !rates)) return kZuBadArgument;
    const std::uint32_t capacity = *count;
    if (capacity != 0 && capacity < n) return kZuBadArgument;
    *count = n;
    if (capacity != 0) std::memcpy(rates, kRates, sizeof kRates);
    return kZuOk;
}

std::uint32_t ZuSystem::getWordClockMaster(std::uint64_t* deviceId)
{
    if (!deviceId) return kZuBadArgument;
    *deviceId = kSecondUnit;
    return kZuOk;
}

std::uint32_t ZuSystem::getClockSource(std::uint64_t deviceId, std::uint32_t* index)
{
    if (!index) return kZuBadArgument;
    *index = clockSources_[deviceId];
    return kZuOk;
}

std::uint32_t ZuSystem::getClockSourceStatus(std::uint64_t, std::uint32_t* count, std::uint32_t* words)
{
    constexpr std::uint32_t n = 4;
    if (!count || (*count != 0 && !words)) return kZuBadArgument;
    const std::uint32_t capacity = *count;
    if (capacity != 0 && capacity < n) return kZuBadArgument;
    *count = n;
    if (capacity != 0) std::memcpy(words, kClockStatus, sizeof kClockStatus);
    return kZuOk;
}

std::uint32_t ZuSystem::getDigitalIoMode(std::uint64_t deviceId, std::uint32_t* mode)
{
    if (!mode) return kZuBadArgument;
    const auto it = digitalIoCodes_.find(deviceId);
    if (it == digitalIoCodes_.end()) {
        *mode = 0;
        return kZuOk;
    }
    const std::uint32_t c = it->second;
    if (c >= 2) *mode = sampleRate_ > 48000 ? c - 2 : c - 1;
    else *mode = c;
    return kZuOk;
}

std::uint32_t ZuSystem::getPortCount(std::uint64_t, bool, std::uint32_t* count)
{
    if (!count) return kZuBadArgument;
    *count = kPortCount;
    return kZuOk;
}

std::uint32_t ZuSystem::getPortNames(std::uint64_t, bool, ZuPortName* names, std::uint32_t capacity)
{
    // The driver client's rule: the capacity must hold every name.
    if (!names || capacity < kPortCount) return kZuBadArgument;
    for (std::uint32_t i = 0; i < kPortCount; ++i) setText(names[i], kPortNames[i]);
    return kZuOk;
}

std::uint32_t ZuSystem::getBufferSize(std::uint32_t* current, std::uint32_t* minimum)
{
    if (!current || !minimum) return kZuBadArgument;
    *current = 2048;
    *minimum = 32;
    return kZuOk;
}

std::uint32_t ZuSystem::getWdmRouting(std::uint32_t routing[8])
{
    if (!routing) return kZuBadArgument;
    std::memcpy(routing, routing_, sizeof routing_);
    return kZuOk;
}

std::uint32_t ZuSystem::getHostStreamParameters(std::uint32_t*, std::uint32_t*)
{
    return kZuOk;
}

std::uint32_t ZuSystem::setSampleRate(std::uint32_t rate)
{
    const std::uint32_t was = sampleRate_;
    if (was > 48000 && rate <= 48000) {
        for (auto& [id, code] : digitalIoCodes_)
            if (code == 2) {
                code = 1;
                notify(0x40, &id, 1);
            }
    } else if (was <= 48000 && rate > 48000) {
        for (auto& [id, code] : digitalIoCodes_)
            if (code == 0 || code == 1) {
                code = 2;
                notify(0x40, &id, 2);
            }
    }
    sampleRate_ = rate;
    notify(0x2, nullptr, rate);
    // A routing that names no listed unit goes to the first unit.
    std::uint64_t out = routing_[0] | std::uint64_t{routing_[1]} << 32;
    std::uint64_t in = routing_[4] | std::uint64_t{routing_[5]} << 32;
    if (!isUnit(out)) out = kUnits[0].id;
    if (!isUnit(in)) in = kUnits[0].id;
    routing_[0] = static_cast<std::uint32_t>(out);
    routing_[1] = static_cast<std::uint32_t>(out >> 32);
    routing_[4] = static_cast<std::uint32_t>(in);
    routing_[5] = static_cast<std::uint32_t>(in >> 32);
    return kZuOk;
}

std::uint32_t ZuSystem::setWordClockMaster(std::uint64_t deviceId)
{
    wordClockMaster_ = deviceId;
    notify(0x8, &deviceId, 0);
    return kZuOk;
}

std::uint32_t ZuSystem::setClockSource(std::uint64_t deviceId, std::uint32_t index)
{
    clockSources_[deviceId] = index;
    notify(0x10, &deviceId, 0);
    return kZuOk;
}

std::uint32_t ZuSystem::setDigitalIoMode(std::uint64_t deviceId, std::uint32_t mode)
{
    std::uint32_t code = mode;
    if (sampleRate_ > 48000) code = mode + 2;
    else if (mode >= 2) code = mode + 1;
    digitalIoCodes_[deviceId] = code;
    notify(0x40, &deviceId, code);
    return kZuOk;
}

std::uint32_t ZuSystem::setBufferSize(std::uint32_t, std::uint32_t*)
{
    return kZuOk;
}

std::uint32_t ZuSystem::setWdmRouting(const std::uint32_t routing[8])
{
    if (!routing) return kZuBadArgument;
    std::memcpy(routing_, routing, sizeof routing_);
    return kZuOk;
}

std::uint32_t ZuSystem::setNotificationCallback(ZuNotifyCallback callback, void* context)
{
    callback_ = callback;
    context_ = context;
    return kZuOk;
}

std::uint32_t ZuSystem::identifyDevice(std::uint64_t)
{
    return kZuOk;
}
std::uint32_t ZuSystem::resetDeviceNumbers()
{
    return kZuOk;
}
std::uint32_t ZuSystem::openUpdatePage(std::uint32_t)
{
    return kZuOk;
}

}  // namespace zusystem
