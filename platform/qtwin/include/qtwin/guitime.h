// GUI time: the one seam for the Qt timers and elapsed times of the system's GUI code.
// Programs run it on Qt's own timers and a monotonic clock; GUI tests switch it to the machine's
// (manual) clock, where one advance of the clock fires every due timer in deadline order, each at
// its own time, on the advancing thread (the GUI thread). No test waits for a timer.
//
//   int id = qtwin::GuiTime::startTimer(this, 30);     // instead of QObject::startTimer
//   void timerEvent(QTimerEvent* e) override { if (e->timerId() == id) ... }
//   qtwin::GuiTime::killTimer(this, id);               // instead of QObject::killTimer
//   qtwin::GuiElapsedTimer clock; clock.start(); ... clock.elapsed();   // instead of QTime
//   qtwin::GuiTimer timer; timer.setSingleShot(true); connect(&timer, &GuiTimer::timeout, ...);
#pragma once

#include <QObject>

#include <cstdint>

#include "jmbase/export.h"

namespace sim {
class Clock;
}

namespace qtwin {

class JM_API GuiTime {
public:
    // Milliseconds on the GUI clock (monotonic; its origin is arbitrary).
    static std::int64_t nowMs();

    // Delivers QTimerEvent(id) to object's timerEvent every intervalMs (at least 0) until killed or
    // the object is gone. Returns the id (never 0), or 0 for a null object.
    static int startTimer(QObject* object, int intervalMs);
    static void killTimer(QObject* object, int id);

    // Tests: run the GUI timers on this clock (null: back to Qt's timers). Timers already started
    // keep the clock they were started on.
    static void useClock(sim::Clock* clock);
    static sim::Clock* clock();
    // Timers running on the machine clock (tests).
    static int pendingTimers();
};

// The QTime / QElapsedTimer of the GUI code, on GuiTime.
class JM_API GuiElapsedTimer {
public:
    void start() { start_ = GuiTime::nowMs(); }
    // Milliseconds since start; restart() returns them and starts again.
    std::int64_t elapsed() const { return valid() ? GuiTime::nowMs() - start_ : 0; }
    std::int64_t restart()
    {
        const std::int64_t now = GuiTime::nowMs();
        const std::int64_t e = valid() ? now - start_ : 0;
        start_ = now;
        return e;
    }
    bool valid() const { return start_ != kInvalid; }
    void invalidate() { start_ = kInvalid; }

private:
    static constexpr std::int64_t kInvalid = INT64_MIN;
    std::int64_t start_ = kInvalid;
};

// The QTimer of the GUI code, on GuiTime.
class JM_API GuiTimer : public QObject {
    Q_OBJECT
public:
    explicit GuiTimer(QObject* parent = nullptr);
    ~GuiTimer() override;

    void setInterval(int ms) { interval_ = ms; }
    int interval() const { return interval_; }
    void setSingleShot(bool single) { singleShot_ = single; }
    bool isSingleShot() const { return singleShot_; }
    bool isActive() const { return id_ != 0; }

    void start(int ms);
    void start();
    void stop();

signals:
    void timeout();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    int interval_ = 0;
    bool singleShot_ = false;
    int id_ = 0;
};

}  // namespace qtwin
