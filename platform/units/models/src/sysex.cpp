#include "simunits/sysex.h"

#include <algorithm>

namespace sim::units {

namespace {

// The firmware's own "meters off" request: how a unit that powers off loses its meter stream.
const std::uint8_t kMetersOff[] = {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x02, 0x02, 0x32, 0x00, 0xF7};

}  // namespace

std::shared_ptr<SysExEndpoint> SysExEndpoint::create(MemoryConfig config)
{
    return std::shared_ptr<SysExEndpoint>(new SysExEndpoint(std::move(config)));
}

SysExEndpoint::SysExEndpoint(MemoryConfig config)
    : meterPeriod_(Nanos(std::max<std::uint32_t>(config.meterPeriodMs, 1)) * kMillisecond), memory_(std::move(config))
{}

SysExEndpoint::~SysExEndpoint()
{
    // A tick running on another thread holds a reference, so none is running here.
    if (sched_ && meterTimer_ != kNoTimer) sched_->cancel(meterTimer_);
}

void SysExEndpoint::attach(Unit& unit)
{
    const bool booted = unit.booted();
    std::shared_ptr<Unit> owner = std::static_pointer_cast<Unit>(unit.weak_from_this().lock());
    std::lock_guard lock(m_);
    sched_ = &unit.scheduler();
    unit_ = owner;
    running_ = booted;
}

void SysExEndpoint::detach(Unit&)
{
    stopRunning();
}

void SysExEndpoint::onBooted(Unit&)
{
    std::lock_guard lock(m_);
    running_ = true;
}

void SysExEndpoint::onPowerOff(Unit&)
{
    stopRunning();
}

void SysExEndpoint::cancelStale(TimerId stale)
{
    if (stale == kNoTimer) return;
    Scheduler* sched;
    {
        std::lock_guard lock(m_);
        sched = sched_;
    }
    if (sched) sched->cancel(stale);
}

void SysExEndpoint::stopRunning()
{
    TimerId stale;
    {
        std::lock_guard lock(m_);
        running_ = false;
        sim::units::Messages none;
        memory_.Receive(kMetersOff, sizeof kMetersOff, none);
        stale = updateMeterLocked();
    }
    cancelStale(stale);
}

bool SysExEndpoint::running() const
{
    std::lock_guard lock(m_);
    return running_;
}

bool SysExEndpoint::metersOn() const
{
    std::lock_guard lock(m_);
    return memory_.MetersOn();
}

SysExStats SysExEndpoint::stats() const
{
    std::lock_guard lock(m_);
    return stats_;
}

void SysExEndpoint::setSink(SysExSink sink)
{
    std::lock_guard lock(m_);
    sink_ = sink ? std::make_shared<const SysExSink>(std::move(sink)) : nullptr;
}

void SysExEndpoint::setStateObserver(SysExStateObserver observer)
{
    std::lock_guard lock(m_);
    stateObserver_ = observer ? std::make_shared<const SysExStateObserver>(std::move(observer)) : nullptr;
    toldState_ = memory_.ExternalEffectState();
}

std::int32_t SysExEndpoint::parameter(std::uint16_t paramId) const
{
    std::lock_guard lock(m_);
    std::int32_t v = 0;
    return memory_.Get(paramId, 0, 0, &v) ? v : 0;
}

std::shared_ptr<const SysExStateObserver> SysExEndpoint::stateChangeLocked(std::uint8_t* state)
{
    *state = memory_.ExternalEffectState();
    if (*state == toldState_) return nullptr;
    toldState_ = *state;
    return stateObserver_;
}

void SysExEndpoint::tell(const std::shared_ptr<const SysExStateObserver>& observer, std::uint8_t state)
{
    if (observer) (*observer)(state);
}

bool SysExEndpoint::receive(const std::uint8_t* message, std::size_t length, int replyTo)
{
    sim::units::Messages out;
    TimerId stale;
    std::shared_ptr<const SysExStateObserver> observer;
    std::uint8_t state = 0;
    {
        std::unique_lock lock(m_);
        if (!running_ || !message || !memory_.Receive(message, length, out)) {
            ++stats_.refused;
            return false;
        }
        ++stats_.accepted;
        stale = updateMeterLocked();
        deliver(lock, out, replyTo);
        observer = stateChangeLocked(&state);
    }
    cancelStale(stale);
    tell(observer, state);
    return true;
}

bool SysExEndpoint::panelChange(std::uint16_t paramId, std::uint16_t instance, std::uint16_t element, std::int32_t value)
{
    sim::units::Messages out;
    std::shared_ptr<const SysExStateObserver> observer;
    std::uint8_t state = 0;
    {
        std::unique_lock lock(m_);
        if (!running_ || !memory_.PanelChange(paramId, instance, element, value, out)) return false;
        deliver(lock, out, kUnitsOwn);
        observer = stateChangeLocked(&state);
    }
    tell(observer, state);
    return true;
}

void SysExEndpoint::withMemory(const std::function<void(Memory&)>& fn)
{
    TimerId stale;
    std::shared_ptr<const SysExStateObserver> observer;
    std::uint8_t state = 0;
    {
        std::lock_guard lock(m_);
        fn(memory_);
        stale = updateMeterLocked();
        observer = stateChangeLocked(&state);
    }
    cancelStale(stale);
    tell(observer, state);
}

TimerId SysExEndpoint::updateMeterLocked()
{
    const bool wanted = running_ && sched_ && memory_.MetersOn();
    if (wanted == meterArmed_) return kNoTimer;
    meterArmed_ = wanted;
    if (!wanted) {
        // Cancelled by the caller without the lock: a clock's cancel waits for a tick that
        // is running on another thread, and the tick takes this lock.
        ++meterTicket_;
        return std::exchange(meterTimer_, kNoTimer);
    }
    // The first meter message goes out at once, then one per period.
    meterFirstTick_ = true;
    const std::uint64_t ticket = meterTicket_;
    const Nanos due = sched_->now();
    std::weak_ptr<SysExEndpoint> weak = weak_from_this();
    meterTimer_ = sched_->schedule(due, [weak, ticket, due] {
        if (auto self = weak.lock()) self->meterTick(ticket, due);
    });
    return kNoTimer;
}

void SysExEndpoint::meterTick(std::uint64_t ticket, Nanos due)
{
    // What the streams carried in this period, taken without the endpoint's lock (the streams
    // have their own).
    std::shared_ptr<Unit> unit;
    bool first;
    {
        std::lock_guard lock(m_);
        if (ticket != meterTicket_ || !meterArmed_) return;
        unit = unit_.lock();
        first = std::exchange(meterFirstTick_, false);
    }
    std::vector<std::uint32_t> inputs, outputs;
    if (unit) {
        if (auto tx = unit->transmitter()) inputs = tx->takePeaks();
        if (auto rx = unit->receiver()) outputs = rx->takePeaks();
    }
    // The first message after "meters on" measures nothing yet: what came before is not its period.
    if (first) inputs.clear(), outputs.clear();
    std::unique_lock lock(m_);
    if (ticket != meterTicket_ || !meterArmed_) return;
    ++stats_.meterTicks;
    memory_.SetSignalPeaks(std::move(inputs), std::move(outputs));
    sim::units::Messages out;
    // The firmware's clock is the tick's own time, so that its pacing and the timer's agree.
    memory_.Tick(due / kMillisecond, out);
    Nanos next = due + meterPeriod_;
    const Nanos now = sched_->now();
    if (next < now) next = now;  // far behind (a real-time clock that was held up): no burst to catch up
    std::weak_ptr<SysExEndpoint> weak = weak_from_this();
    meterTimer_ = sched_->schedule(next, [weak, ticket, next] {
        if (auto self = weak.lock()) self->meterTick(ticket, next);
    });
    deliver(lock, out, kUnitsOwn);
}

void SysExEndpoint::deliver(std::unique_lock<std::mutex>& lock, sim::units::Messages& out, int replyTo)
{
    if (out.empty()) return;
    if (!sink_) {
        stats_.dropped += out.size();
        return;
    }
    for (auto& m : out) queue_.push_back({std::move(m), replyTo});
    if (delivering_) return;  // the thread delivering now sends these after what it holds
    delivering_ = true;
    while (!queue_.empty()) {
        std::shared_ptr<const SysExSink> sink = sink_;
        if (!sink) {
            stats_.dropped += queue_.size();
            queue_.clear();
            break;
        }
        Queued q = std::move(queue_.front());
        queue_.pop_front();
        ++stats_.sent;
        lock.unlock();
        (*sink)(std::move(q.message), q.replyTo);
        lock.lock();
    }
    delivering_ = false;
}

}  // namespace sim::units
