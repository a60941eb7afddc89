#include "qtwin/guitime.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>

#include <atomic>
#include <map>
#include <mutex>

#include "sim/clock.h"

namespace qtwin {

namespace {

// Ids of machine-clock timers come from a range of their own, away from Qt's timer ids (which Qt
// hands out from 1 upward), so that an object using both never sees two timers with one id.
constexpr int kFirstMachineTimerId = 0x40000000;

struct MachineTimer {
    QPointer<QObject> object;
    sim::Clock* clock;
    std::int64_t interval;  // ns
    std::int64_t deadline;  // ns on clock
    sim::Clock::TimerId scheduled = 0;
};

struct State {
    std::mutex mutex;
    sim::Clock* clock = nullptr;
    std::map<int, MachineTimer> timers;
    int nextId = kFirstMachineTimerId;
};

State& state()
{
    static State* s = new State;  // lives until exit: timers may be killed from static destructors
    return *s;
}

QElapsedTimer& qtClock()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

void scheduleNext(int id);

void fire(int id)
{
    QPointer<QObject> object;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.timers.find(id);
        if (it == s.timers.end()) return;
        object = it->second.object;
        if (!object) {
            s.timers.erase(it);
            return;
        }
        // The next period counts from this deadline, as a periodic Qt timer does; a zero-interval
        // timer (Qt's "when idle") comes again one millisecond later.
        it->second.deadline = sim::Clock::saturatingAdd(it->second.deadline, it->second.interval > 0 ? it->second.interval : sim::kNsPerMs);
        scheduleNext(id);
    }
    if (object->thread() == QThread::currentThread()) {
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
    } else {
        QCoreApplication::postEvent(object, new QTimerEvent(id));
    }
}

// With the state lock held.
void scheduleNext(int id)
{
    MachineTimer& t = state().timers.at(id);
    t.scheduled = t.clock->schedule(t.deadline, [id] { fire(id); });
}

}  // namespace

std::int64_t GuiTime::nowMs()
{
    sim::Clock* clock = GuiTime::clock();
    if (clock) return clock->now() / sim::kNsPerMs;
    return qtClock().elapsed();
}

int GuiTime::startTimer(QObject* object, int intervalMs)
{
    if (!object) return 0;
    if (intervalMs < 0) intervalMs = 0;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.clock) return object->startTimer(intervalMs, Qt::PreciseTimer);
    const int id = s.nextId++;
    if (s.nextId <= kFirstMachineTimerId) s.nextId = kFirstMachineTimerId;  // wrapped after 2^30 timers
    const std::int64_t interval = static_cast<std::int64_t>(intervalMs) * sim::kNsPerMs;
    MachineTimer timer{object, s.clock, interval, sim::Clock::saturatingAdd(s.clock->now(), interval)};
    s.timers.emplace(id, timer);
    scheduleNext(id);
    return id;
}

void GuiTime::killTimer(QObject* object, int id)
{
    if (id == 0) return;
    if (id < kFirstMachineTimerId) {
        if (object) object->killTimer(id);
        return;
    }
    sim::Clock* clock = nullptr;
    sim::Clock::TimerId scheduled = 0;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.timers.find(id);
        if (it == s.timers.end()) return;
        clock = it->second.clock;
        scheduled = it->second.scheduled;
        s.timers.erase(it);
    }
    // Outside the lock: cancel waits for a callback running on another thread, which takes it.
    (void)clock->cancel(scheduled);  // false when it already ran; fire() then finds no timer
}

void GuiTime::useClock(sim::Clock* clock)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.clock = clock;
}

sim::Clock* GuiTime::clock()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.clock;
}

int GuiTime::pendingTimers()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    int n = 0;
    for (const auto& [id, t] : s.timers)
        if (t.object) ++n;
    return n;
}

GuiTimer::GuiTimer(QObject* parent) : QObject(parent) {}

GuiTimer::~GuiTimer()
{
    stop();
}

void GuiTimer::start(int ms)
{
    interval_ = ms;
    start();
}

void GuiTimer::start()
{
    stop();
    id_ = GuiTime::startTimer(this, interval_);
}

void GuiTimer::stop()
{
    if (id_ == 0) return;
    GuiTime::killTimer(this, id_);
    id_ = 0;
}

void GuiTimer::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != id_) {
        QObject::timerEvent(event);
        return;
    }
    if (singleShot_) stop();
    emit timeout();
}

}  // namespace qtwin
