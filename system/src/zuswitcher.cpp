// The editor's switcher thread and its handler.
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>

#include "zusystem/zuswitcher.h"
#include "zusystem/zuswitchnames.h"

namespace zusystem {

namespace {

constexpr DWORD kPollMs = 500;
constexpr DWORD kRestMs = 200;

// The process-wide second event on the hand-over name, made and deleted with the handler.
CZuEvent* processHandOverEvent = nullptr;

}  // namespace

// ---- CZuSwitcherLow ----------------------------------------------------------------------------

CZuSwitcherLow::CZuSwitcherLow()
    : thread_(new (std::nothrow) CZuThread), event_(new (std::nothrow) CZuEvent), mutex_(new (std::nothrow) CZuMutex)
{
    // Without its objects the switcher only polls until stopped and never reports the units owned.
    if (event_ && !event_->create(kEditorSwitchEventName, FALSE)) event_->close();
    if (mutex_ && !mutex_->create(kEditorSwitchMutexName)) mutex_->close();
}

CZuSwitcherLow::~CZuSwitcherLow()
{
    if (started_) {
        stop_ = 1;
        if (handler_) handler_->cancel();
        // The loop notices the stop flag within one poll; the thread's end is its finished flag.
        // A wait on the thread fails at once when the machine is gone (the daemon stopped before
        // the program ended): the thread then still runs its last steps, which use the handler, so
        // the flag itself is awaited (the thread's own waits fail at once too, so it ends soon).
        if (thread_) (void)thread_->wait(INFINITE);
        while (!finished_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        started_ = 0;
    }
    delete thread_;
    delete mutex_;
    delete event_;
    delete handler_;
}

void CZuSwitcherLow::start(CZuSwitcherHandler* handler)
{
    handler_ = handler;
    if (thread_ && !thread_->create(run, this)) finished_ = 1;
    started_ = 1;
}

DWORD WINAPI CZuSwitcherLow::run(LPVOID self)
{
    static_cast<CZuSwitcherLow*>(self)->loop();
    return 0;
}

bool CZuSwitcherLow::pollMutex()
{
    while (!stop_) {
        const DWORD r = mutex_ ? mutex_->wait(kPollMs) : WAIT_FAILED;
        // An owner that ended without releasing leaves the mutex abandoned: it is ours all the same.
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED) return true;
        if (r == WAIT_FAILED) Sleep(kPollMs);  // no mutex: keep the poll's pace
    }
    return false;
}

void CZuSwitcherLow::pollEvent()
{
    while (!stop_) {
        const DWORD r = event_ ? event_->wait(kPollMs) : WAIT_FAILED;
        if (r == WAIT_OBJECT_0) return;
        if (r == WAIT_FAILED) Sleep(kPollMs);
    }
}

void CZuSwitcherLow::loop()
{
    for (;;) {
        if (handler_) handler_->willAcquire();
        const bool owned = pollMutex();
        if (stop_) {
            if (owned) mutex_->release();
            break;
        }
        if (handler_) handler_->didAcquire();
        pollEvent();
        if (handler_) handler_->willRelease();
        mutex_->release();
        if (stop_) break;
        if (handler_) handler_->didRelease();
        Sleep(kRestMs);
    }
    finished_ = 1;
}

// ---- CMySwitchHandler --------------------------------------------------------------------------

CMySwitchHandler::CMySwitchHandler(NotifyFunction function, void* context)
    : handOver_(new (std::nothrow) CZuEvent), thread_(new (std::nothrow) CZuThread), function_(function), context_(context)
{
    if (handOver_ && !handOver_->create(kEditorAsyncEventName, FALSE)) handOver_->close();
    processHandOverEvent = new (std::nothrow) CZuEvent;
    if (processHandOverEvent && !processHandOverEvent->create(kEditorAsyncEventName, FALSE)) processHandOverEvent->close();
}

CMySwitchHandler::~CMySwitchHandler()
{
    delete thread_;
    delete processHandOverEvent;
    processHandOverEvent = nullptr;
    delete handOver_;
}

void CMySwitchHandler::cancel()
{
    // The mark outlives the event's reset at the start of a release that follows the cancel, so a
    // switcher destroyed while it polls does not wait out the whole hand-over time.
    cancelled_.store(true, std::memory_order_release);
    setHandOverEvent();
}

void CMySwitchHandler::setHandOverEvent()
{
    if (handOver_) handOver_->set();
}

void CMySwitchHandler::didAcquire()
{
    if (function_) function_(kOwned, context_);
}

void CMySwitchHandler::didRelease()
{
    if (function_) function_(kReleased, context_);
}

DWORD WINAPI CMySwitchHandler::handOverThread(LPVOID)
{
    std::fputs("will set.\n", stderr);
    std::fputs("did set.\n", stderr);
    std::fflush(stderr);
    return 0;
}

void CMySwitchHandler::willRelease()
{
    if (handOver_) handOver_->reset();
    if (cancelled_.load(std::memory_order_acquire) && handOver_) handOver_->set();
    if (function_) function_(kReleaseRequested, context_);
    const bool started = thread_ && thread_->create(handOverThread, nullptr);
    // The editor sets the event once its plug-ins have let go of the units; a cancel or the time-out
    // ends the wait too, so the host's own wait for the mutex is never outlasted.
    if (handOver_) (void)handOver_->wait(kHandOverTimeoutMs);
    if (started) {
        (void)thread_->wait(INFINITE);  // it only writes two lines
        thread_->close();
    }
}

}  // namespace zusystem
