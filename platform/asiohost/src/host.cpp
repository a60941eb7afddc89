/*
 * Drives one ASIO driver object through its life and answers its callbacks, keeping what passed
 * for later inspection. Control runs create(), init(), createBuffers(), start(), and release()
 * undoes it in reverse. The driver calls plain functions, which find their AsioHost through a
 * global slot table and forward to bufferSwitch(), message() or sampleRateDidChange(). Those run
 * on the driver's side, so they share buffers, captures, counts and timing with the caller's
 * methods under mutex_, and the wait methods sleep on changed_. A reset request only sets a flag;
 * the restart itself happens when the owner calls service().
 */
#include "asiohost/host.h"

#include <windows.h>
#include <winreg.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "jmbase/guidtext.h"

namespace asiohost {
namespace {

// Serialises taking and dropping slots only. The callbacks read gHosts without it, through the
// atomics.
std::mutex gSlotsMutex;
std::atomic<AsioHost*> gHosts[kMaxHosts] = {};

// Gives an empty string when the value is missing, is not REG_SZ or does not fit. The size handed
// over leaves out the last element of the zeroed buffer, so the text ends in a zero even when the
// registry data has no terminator.
std::u16string regText(HKEY key, const char16_t* name)
{
    WCHAR buf[260] = {};
    DWORD size = sizeof buf - sizeof(WCHAR), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS || type != REG_SZ) return {};
    return std::u16string(buf);
}

// Negates in 64 bits because -2147483648 has no positive 32-bit counterpart; it comes out as
// 2147483648.
std::uint32_t magnitude(std::int32_t v)
{
    return v < 0 ? std::uint32_t(-(std::int64_t(v))) : std::uint32_t(v);
}

}  // namespace

std::vector<DriverEntry> listDrivers()
{
    std::vector<DriverEntry> out;
    HKEY list = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAsioDriverListKey, 0, KEY_READ, &list) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256] = {};
        // RegEnumKeyExW overwrites the length with that of the name it found, so it is set again
        // for each entry.
        DWORD length = 255;
        if (RegEnumKeyExW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY entry = nullptr;
        if (RegOpenKeyExW(list, name, 0, KEY_READ, &entry) != ERROR_SUCCESS) continue;
        DriverEntry d;
        d.name = name;
        const std::u16string clsid = regText(entry, u"CLSID");
        d.description = regText(entry, u"Description");
        // Closed before the class id is checked, so that the skip below leaves no key open.
        RegCloseKey(entry);
        if (CLSIDFromString(clsid.c_str(), &d.clsid) != NOERROR) continue;
        out.push_back(d);
    }
    RegCloseKey(list);
    return out;
}

// Channel 0 at frame 5 gives 0x010005, shifted to 0x01000500. The + 1 keeps channel 0 apart from
// silence. The frame part repeats after 65536 frames, and a channel from 127 to 254 sets the top
// bit, so its samples are negative.
std::int32_t rampSample(std::int32_t channel, std::uint64_t frame)
{
    const std::uint32_t v = ((std::uint32_t(channel + 1) & 0xFF) << 16) | std::uint32_t(frame & 0xFFFF);
    return std::int32_t(v << 8);
}

// The callbacks of host slot N (the ASIO callbacks carry no context).
template <int N>
struct Callbacks {
    // Null while no host holds slot N; the callbacks then do nothing, and asioMessage answers 0.
    // Each N yields functions with addresses of their own, which is how a call tells its host. The
    // template stays outside the unnamed namespaces because AsioHost names it as a friend.
    static AsioHost* host() { return gHosts[N].load(std::memory_order_acquire); }
    static void bufferSwitch(std::int32_t index, ASIOBool)
    {
        if (AsioHost* h = host()) h->bufferSwitch(index, false, nullptr);
    }
    static void sampleRateDidChange(ASIOSampleRate rate)
    {
        if (AsioHost* h = host()) h->sampleRateDidChange(rate);
    }
    static std::int32_t asioMessage(std::int32_t selector, std::int32_t value, void*, double*)
    {
        AsioHost* h = host();
        return h ? h->message(selector, value) : 0;
    }
    static ASIOTime* bufferSwitchTimeInfo(ASIOTime* params, std::int32_t index, ASIOBool)
    {
        if (AsioHost* h = host()) h->bufferSwitch(index, true, params);
        return params;
    }
    static ASIOCallbacks table() { return ASIOCallbacks{bufferSwitch, sampleRateDidChange, asioMessage, bufferSwitchTimeInfo}; }
};

namespace {

// The slot is a run-time number but the template needs a constant, hence one case for each. Slot 3
// falls to the default, so a larger kMaxHosts needs more cases; the assertion below stops the
// build until then.
ASIOCallbacks callbacksOf(int slot)
{
    switch (slot) {
    case 0:
        return Callbacks<0>::table();
    case 1:
        return Callbacks<1>::table();
    case 2:
        return Callbacks<2>::table();
    default:
        return Callbacks<3>::table();
    }
}
static_assert(kMaxHosts == 4);

}  // namespace

AsioHost::AsioHost() : AsioHost(Options{}) {}

AsioHost::AsioHost(Options options) : options_(std::move(options))
{
    // The source is never left empty, here or in setSource(), because bufferSwitch() calls it
    // without a check and an empty std::function throws.
    if (!options_.source) options_.source = rampSample;
    answers_[kAsioSupportsTimeInfo] = 1;
    answers_[kAsioResetRequest] = 1;
}

AsioHost::~AsioHost()
{
    // The slot goes last, so that a callback the driver makes while it stops still finds this
    // host.
    release();
    dropSlot();
}

// Called from createBuffers(), so a host without buffers takes no slot. Once taken, the slot stays
// until the destructor, and a restart reuses it. False when all kMaxHosts slots are held.
bool AsioHost::takeSlot()
{
    if (slot_ >= 0) return true;
    std::lock_guard<std::mutex> g(gSlotsMutex);
    for (int i = 0; i < kMaxHosts; ++i) {
        if (!gHosts[i].load()) {
            gHosts[i].store(this, std::memory_order_release);
            slot_ = i;
            callbacks_ = callbacksOf(i);
            return true;
        }
    }
    return false;
}

void AsioHost::dropSlot()
{
    if (slot_ < 0) return;
    std::lock_guard<std::mutex> g(gSlotsMutex);
    gHosts[slot_].store(nullptr, std::memory_order_release);
    slot_ = -1;
}

HRESULT AsioHost::create(const CLSID& clsid)
{
    // A driver from an earlier create() is stopped and released first. The class id is kept
    // because service() creates the driver again from it.
    release();
    clsid_ = clsid;
    void* p = nullptr;
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid, &p);
    if (SUCCEEDED(hr)) driver_ = static_cast<IASIO*>(p);
    return hr;
}

// False without a driver. After a failure the driver object stays, so that errorMessage() can
// still ask it for the reason.
bool AsioHost::init()
{
    return driver_ && driver_->init(nullptr) != ASIOFalse;
}

std::string AsioHost::errorMessage() const
{
    if (!driver_) return "no driver";
    char text[128] = {};
    driver_->getErrorMessage(text);
    text[sizeof text - 1] = 0;
    return text;
}

std::string AsioHost::driverName() const
{
    if (!driver_) return {};
    char text[128] = {};
    driver_->getDriverName(text);
    text[sizeof text - 1] = 0;
    return text;
}

ASIOError AsioHost::createBuffers(const std::vector<std::int32_t>& inputs, const std::vector<std::int32_t>& outputs,
                                  std::int32_t bufferSize)
{
    if (!driver_) return ASE_NotPresent;
    if (!takeSlot()) return ASE_NoMemory;
    if (bufferSize == 0) {
        std::int32_t minSize = 0, maxSize = 0, granularity = 0;
        // The preferred size lands in bufferSize itself and is used from here on.
        if (const ASIOError e = driver_->getBufferSize(&minSize, &maxSize, &bufferSize, &granularity); e != ASE_OK) return e;
    }
    std::vector<ASIOBufferInfo> infos;
    // Inputs come before outputs, and capture_, peaks_ and the sink's pointers follow the same
    // input order.
    for (std::int32_t c : inputs) infos.push_back(ASIOBufferInfo{ASIOTrue, c, {nullptr, nullptr}});
    for (std::int32_t c : outputs) infos.push_back(ASIOBufferInfo{ASIOFalse, c, {nullptr, nullptr}});
    std::vector<ASIOSampleType> types;
    for (const ASIOBufferInfo& b : infos) {
        ASIOChannelInfo ci{};
        ci.channel = b.channelNum;
        ci.isInput = b.isInput;
        // A channel whose info cannot be had is treated as 32-bit.
        types.push_back(driver_->getChannelInfo(&ci) == ASE_OK ? ci.type : ASIOSTInt32LSB);
    }
    {
        std::lock_guard<std::mutex> g(mutex_);
        inputs_ = inputs;
        outputs_ = outputs;
        infos_ = infos;
        types_ = types;
        bufferSize_ = bufferSize;
        capture_.assign(inputs.size(), {});
        peaks_.assign(inputs.size(), 0);
        // One row of bufferSize values per input, so two inputs at 256 frames take 512.
        // bufferSwitch() writes its 32-bit copies here and needs no allocation for them.
        scratch_.assign(bufferSize > 0 ? std::size_t(bufferSize) * std::max<std::size_t>(inputs.size(), 1) : 0, 0);
    }
    // The driver writes the buffer addresses straight into infos_, and it gets the address of
    // callbacks_, a member so that it lasts as long as the host. mutex_ is free during the call,
    // since a callback made from it would need the lock.
    const ASIOError e = driver_->createBuffers(infos_.data(), std::int32_t(infos_.size()), bufferSize, &callbacks_);
    // An empty infos_ tells release() that there is nothing to dispose.
    if (e != ASE_OK) {
        std::lock_guard<std::mutex> g(mutex_);
        inputs_.clear();
        outputs_.clear();
        infos_.clear();
        types_.clear();
    }
    return e;
}

ASIOError AsioHost::createAllBuffers(std::int32_t bufferSize)
{
    if (!driver_) return ASE_NotPresent;
    std::int32_t in = 0, out = 0;
    if (const ASIOError e = driver_->getChannels(&in, &out); e != ASE_OK) return e;
    std::vector<std::int32_t> inputs, outputs;
    for (std::int32_t i = 0; i < in; ++i) inputs.push_back(i);
    for (std::int32_t i = 0; i < out; ++i) outputs.push_back(i);
    return createBuffers(inputs, outputs, bufferSize);
}

namespace {

std::int64_t machineTicks()
{
    LARGE_INTEGER t{};
    (void)QueryPerformanceCounter(&t);  // never fails for a valid pointer
    return t.QuadPart;
}

}  // namespace

std::string errorName(ASIOError e)
{
    switch (e) {
    case ASE_OK:
        return "ASE_OK";
    case ASE_SUCCESS:
        return "ASE_SUCCESS";
    case ASE_NotPresent:
        return "ASE_NotPresent";
    case ASE_HWMalfunction:
        return "ASE_HWMalfunction";
    case ASE_InvalidParameter:
        return "ASE_InvalidParameter";
    case ASE_InvalidMode:
        return "ASE_InvalidMode";
    case ASE_SPNotAdvancing:
        return "ASE_SPNotAdvancing";
    case ASE_NoClock:
        return "ASE_NoClock";
    case ASE_NoMemory:
        return "ASE_NoMemory";
    }
    return "ASIOError " + std::to_string(e);
}

ASIOError AsioHost::start()
{
    if (!driver_) return ASE_NotPresent;
    {
        // The first switch after a start sets the base again: the time stopped is no gap. The
        // counts go on across the restarts of a reset request; the run before is counted with its
        // own period, before the new buffer size's replaces it.
        ASIOSampleRate rate = 0;
        const bool known = driver_->getSampleRate(&rate) == ASE_OK && rate > 0;
        std::lock_guard<std::mutex> g(mutex_);
        // Must come before periodTicks_ changes and lastSwitchTicks_ is cleared, as missedInRun()
        // reads both. Clearing the latter also keeps the run from being added twice.
        missedBefore_ += missedInRun();
        // 480 frames at 48000 Hz give 100000 ticks. 0 means the period is unknown, which turns off
        // the counting of late and missed switches.
        periodTicks_ = known && bufferSize_ > 0 ? std::int64_t(double(bufferSize_) * 1e7 / rate) : 0;
        if (!startTicks_) startTicks_ = machineTicks();
        lastSwitchTicks_ = 0;
    }
    // Called without mutex_, because the driver may switch buffers before its start() returns.
    const ASIOError e = driver_->start();
    if (e == ASE_OK) started_ = true;
    return e;
}

// Half a period is added so that the division rounds to the nearest whole period. With a period of
// 100000 and 400000 ticks between first and last switch, (400000 + 50000) / 100000 + 1 is 5
// periods; 4 switches in that time mean 1 missed. More switches than periods count as 0, not as a
// negative number.
std::uint64_t AsioHost::missedInRun() const
{
    if (!lastSwitchTicks_ || !periodTicks_) return 0;
    const std::uint64_t periods = std::uint64_t((lastSwitchTicks_ - runFirstTicks_ + periodTicks_ / 2) / periodTicks_) + 1;
    return periods > runSwitches_ ? periods - runSwitches_ : 0;
}

LateSwitches AsioHost::lateSwitches() const
{
    std::lock_guard<std::mutex> g(mutex_);
    LateSwitches out = late_;
    // The run still going is worked out afresh here; late_ itself never holds the missed count.
    out.missedBuffers = missedBefore_ + missedInRun();
    return out;
}

ASIOError AsioHost::stop()
{
    if (!driver_) return ASE_NotPresent;
    // Cleared whatever the driver answers, so release() does not stop it a second time.
    started_ = false;
    return driver_->stop();
}

ASIOError AsioHost::disposeBuffers()
{
    if (!driver_) return ASIOError(ASE_NotPresent);
    {
        // A switch running now no longer touches the buffers the driver is about to free.
        std::lock_guard<std::mutex> g(mutex_);
        // A later switch finds no channels and touches no buffer. inputs_ and capture_ stay, so
        // input() still gives the kept frames after disposal.
        infos_.clear();
    }
    return driver_->disposeBuffers();
}

ULONG AsioHost::release()
{
    if (!driver_) return 0;
    if (started_) (void)stop();  // the result of a stop before release changes nothing
    if (!infos_.empty()) (void)disposeBuffers();
    const ULONG n = driver_->Release();
    driver_ = nullptr;
    return n;
}

bool AsioHost::service()
{
    // The flag is cleared before the work, so a request that arrives during the restart is left
    // for the next call.
    const bool requested = resetPending_.exchange(false);
    if (!requested && !restart_.active) return false;
    // A first attempt keeps what the driver had; a repeated one (the last failed) keeps that.
    if (!restart_.active) restart_ = Restart{true, inputs_, outputs_, !infos_.empty(), started_};
    // Clears started_ and infos_, which is why both were noted in restart_ before.
    release();
    lastResetOk_ = SUCCEEDED(create(clsid_)) && init();
    if (lastResetOk_ && restart_.hadBuffers) {
        // The channels of before that the driver still has (a higher rate carries fewer).
        std::int32_t in = 0, out = 0;
        lastResetOk_ = driver_->getChannels(&in, &out) == ASE_OK;
        auto kept = [](const std::vector<std::int32_t>& channels, std::int32_t count) {
            std::vector<std::int32_t> k;
            for (std::int32_t c : channels)
                if (c < count) k.push_back(c);
            return k;
        };
        // No size is passed, so the driver's preferred size of now applies. With 8 channels left,
        // channels 8 and up are dropped; after a success they are forgotten, as the next reset
        // starts from the shortened lists.
        if (lastResetOk_) lastResetOk_ = createBuffers(kept(restart_.inputs, in), kept(restart_.outputs, out)) == ASE_OK;
    }
    if (lastResetOk_ && restart_.wasStarted) lastResetOk_ = start() == ASE_OK;
    // After a failure restart_ stays active with its own lists, which matters because a failed
    // createBuffers() empties inputs_ and outputs_.
    if (lastResetOk_) restart_ = Restart{};
    // Counts attempts, failed ones included.
    resets_.fetch_add(1);
    changed_.notify_all();
    return true;
}

void AsioHost::setAnswer(std::int32_t selector, std::int32_t answer)
{
    std::lock_guard<std::mutex> g(mutex_);
    answers_[selector] = answer;
}

// The source runs under mutex_ in bufferSwitch(), so it can be replaced between switches but must
// not call host methods that take the lock.
void AsioHost::setSource(Source source)
{
    std::lock_guard<std::mutex> g(mutex_);
    options_.source = source ? std::move(source) : Source(rampSample);
}

// Runs on the driver's thread. The lock is held while the driver's buffers are in use, so that
// disposeBuffers() waits for the switch to end.
void AsioHost::bufferSwitch(std::int32_t index, bool timeInfo, ASIOTime* params)
{
    const std::size_t half = index ? 1 : 0;
    std::unique_lock<std::mutex> g(mutex_);
    const std::size_t n = std::size_t(bufferSize_);
    std::vector<const std::int32_t*> in;
    for (std::size_t k = 0; k < infos_.size(); ++k) {
        const ASIOBufferInfo& b = infos_[k];
        const bool wide = types_[k] != ASIOSTInt16LSB;
        if (!b.buffers[half]) continue;
        if (b.isInput) {
            const std::size_t i = in.size();
            std::int32_t* out = scratch_.data() + i * n;
            // 16-bit samples move to the top half: -1 becomes 0xFFFF0000. The cast through an
            // unsigned type keeps the shift off a negative value.
            for (std::size_t s = 0; s < n; ++s)
                out[s] = wide ? static_cast<const std::int32_t*>(b.buffers[half])[s]
                              : std::int32_t(std::uint32_t(std::uint16_t(static_cast<const std::int16_t*>(b.buffers[half])[s])) << 16);
            auto& keep = capture_[i];
            keep.insert(keep.end(), out, out + n);
            // Trimming only at twice the limit avoids moving the whole capture at each switch.
            // With 48000 frames kept and blocks of 480, it grows to 96000 and the next block cuts
            // it to the latest 48000.
            if (keep.size() > 2 * options_.captureFrames) keep.erase(keep.begin(), keep.end() - std::ptrdiff_t(options_.captureFrames));
            for (std::size_t s = 0; s < n; ++s) peaks_[i] = std::max(peaks_[i], magnitude(out[s]));
            in.push_back(out);
        } else {
            for (std::size_t s = 0; s < n; ++s) {
                const std::int32_t v = options_.source(b.channelNum, outputFrame_ + s);
                // A 16-bit channel gets the top half of the sample, so of the ramp it carries the
                // channel tag and bits 15-8 of the frame index.
                if (wide) static_cast<std::int32_t*>(b.buffers[half])[s] = v;
                else static_cast<std::int16_t*>(b.buffers[half])[s] = std::int16_t(v >> 16);
            }
        }
    }
    outputFrame_ += n;
    if (timeInfo && params) lastTimeInfo_ = params->timeInfo;
    const std::int64_t now = machineTicks();
    if (lastSwitchTicks_ && periodTicks_) {
        const std::int64_t gap = now - lastSwitchTicks_;
        late_.longestGapMs = std::max(late_.longestGapMs, double(gap) / 1e4);
        // One and a half periods in whole numbers: with a period of 100000 ticks, a gap of 150000
        // is on time and 150001 is late.
        if (2 * gap > 3 * periodTicks_) {
            ++late_.late;
            if (late_.atSeconds.size() < LateSwitches::kKept) late_.atSeconds.push_back(double(now - startTicks_) / 1e7);
        }
        ++runSwitches_;
    } else {
        // First switch of a run, or no known period: there is no gap to measure, so the run begins
        // here.
        runFirstTicks_ = now;
        runSwitches_ = 1;
    }
    lastSwitchTicks_ = now;
    if (halves_.size() < 4096) halves_.push_back(index);
    InputSink sink = options_.sink;
    // The sink runs unlocked, so it may call the host's methods; it was copied under the lock. Its
    // pointers lead into scratch_, which the next switch overwrites, so a sink that needs the
    // samples longer must copy them.
    g.unlock();
    if (sink && !in.empty()) sink(in, n);
    lastHalf_.store(index);
    if (timeInfo) timeInfoSwitches_.fetch_add(1);
    // Raised after the captures, peaks and sink are done, so whoever waits for this count finds
    // the switch's data in place.
    switches_.fetch_add(1);
    changed_.notify_all();
}

std::int32_t AsioHost::message(std::int32_t selector, std::int32_t value)
{
    std::int32_t answer = 0;
    {
        std::lock_guard<std::mutex> g(mutex_);
        ++messageCounts_[selector];
        messageValues_[selector] = value;
        if (auto it = answers_.find(selector); it != answers_.end()) answer = it->second;
    }
    // Set whatever the answer was, so a request answered with 0 still makes service() restart the
    // driver.
    if (selector == kAsioResetRequest) resetPending_.store(true);
    changed_.notify_all();
    return answer;
}

void AsioHost::sampleRateDidChange(double rate)
{
    std::lock_guard<std::mutex> g(mutex_);
    rateChanges_.push_back(rate);
    // Closes the run with the old period before the new one replaces it. A rate of 0 or less keeps
    // the old period, and the next switch opens a new run.
    missedBefore_ += missedInRun();
    if (rate > 0 && bufferSize_ > 0) periodTicks_ = std::int64_t(double(bufferSize_) * 1e7 / rate);
    lastSwitchTicks_ = 0;
    changed_.notify_all();
}

std::uint64_t AsioHost::messages(std::int32_t selector) const
{
    std::lock_guard<std::mutex> g(mutex_);
    auto it = messageCounts_.find(selector);
    return it == messageCounts_.end() ? 0 : it->second;
}

std::int32_t AsioHost::lastMessageValue(std::int32_t selector) const
{
    std::lock_guard<std::mutex> g(mutex_);
    auto it = messageValues_.find(selector);
    return it == messageValues_.end() ? 0 : it->second;
}

std::vector<double> AsioHost::rateChanges() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return rateChanges_;
}

AsioTimeInfo AsioHost::lastTimeInfo() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return lastTimeInfo_;
}

std::vector<std::int32_t> AsioHost::halves() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return halves_;
}

// n is the total since the host was made, so waiting for 10 more means passing switches() + 10.
// False on timeout.
bool AsioHost::waitForSwitches(std::uint64_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> g(mutex_);
    return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return switches_.load() >= n; });
}

// The count is likewise a total, so messages that came before the call count too.
bool AsioHost::waitForMessage(std::int32_t selector, std::uint64_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> g(mutex_);
    return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
        auto it = messageCounts_.find(selector);
        return it != messageCounts_.end() && it->second >= count;
    });
}

// Empty for a channel that is not active. The capture may hold up to twice captureFrames, so only
// its newest part is returned.
std::vector<std::int32_t> AsioHost::input(std::int32_t channel) const
{
    std::lock_guard<std::mutex> g(mutex_);
    for (std::size_t i = 0; i < inputs_.size() && i < capture_.size(); ++i) {
        if (inputs_[i] != channel) continue;
        const auto& keep = capture_[i];
        const std::size_t n = std::min(keep.size(), options_.captureFrames);
        return std::vector<std::int32_t>(keep.end() - std::ptrdiff_t(n), keep.end());
    }
    return {};
}

std::vector<std::uint32_t> AsioHost::takePeaks()
{
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::uint32_t> out = peaks_;
    // Set to zero under the same lock as the copy, so no peak falls between two calls.
    std::fill(peaks_.begin(), peaks_.end(), 0);
    return out;
}

}  // namespace asiohost
