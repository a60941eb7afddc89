/*
 * Keeps the table of windows with their placement, stacking, focus, properties and timers, and
 * sends messages to their threads. The data sits in a State behind one mutex, shared with the
 * clock callbacks. Calls take the lock and mostly look windows up through live(), which also
 * erases those whose thread has lost its message queue. Timers post WM_TIMER from a clock callback
 * and then arm themselves again. Clock timers to be cancelled are collected under the lock and
 * cancelled after it is released, and messages that wait for an answer are sent without the lock.
 */
#include "sim/windows.h"

#include <vector>

#include "sim/devices.h"
#include "sim/machine.h"
#include "sim/text.h"

namespace sim {

// Serves window timers and thread timers alike. Each fires once on the clock and is armed again by
// its own callback.
struct WindowStation::Timer {
    UINT elapseMs = 0;
    std::uint64_t proc = 0;
    // 0 until first armed; setTimer and setThreadTimer test this to see whether there is an older
    // clock timer to cancel.
    Clock::TimerId clockTimer = 0;
    // Taken anew from timerGeneration at every set. A callback carries the value it was armed
    // with, and one that no longer matches does nothing.
    std::uint64_t generation = 0;
    bool queued = false;  // its WM_TIMER waits in the queue
};

struct WindowStation::Window {
    WindowInfo info;
    std::uint64_t z = 0;                            // stacking among siblings: higher is above
    std::map<std::u16string, std::uint64_t> props;  // by folded name
    std::map<std::uint64_t, Timer> timers;
};

// Shared with the timer callbacks, which may outlive a call into the station.
struct WindowStation::State {
    // Runs after the calls that may have dropped timers.
    void cancelDropped()
    {
        // The list is swapped out under the lock and worked through without it, so each id is
        // cancelled by one caller only.
        std::vector<Clock::TimerId> ids;
        {
            std::lock_guard<std::mutex> g(mutex);
            ids.swap(toCancel);
        }
        for (Clock::TimerId id : ids) clock->cancel(id);
    }

    std::mutex mutex;
    std::map<std::uint64_t, Window> windows;
    std::map<std::pair<DWORD, std::uint64_t>, Timer> threadTimers;  // by thread and id
    std::uint64_t nextThreadTimer = 0x7FF0;
    // Handles go up by two and are not reused: 0x10010, then 0x10012. A stale handle therefore
    // cannot come to mean a newer window.
    std::uint64_t next = 0x10010;
    std::uint64_t timerGeneration = 1;
    // Each create, change of parent or raise takes the next value, so the window touched last
    // stands above its siblings.
    std::uint64_t nextZ = 1;
    std::map<DWORD, std::uint64_t> focus;  // by thread
    std::uint64_t foreground = 0;
    bool stopped = false;
    Clock* clock = nullptr;
    // Clock timers to cancel once the lock is let go (a cancel waits for a running callback, which may
    // be waiting for the lock).
    std::vector<Clock::TimerId> toCancel;

    // The window, unless it is gone (its thread ended: then it goes now). Under the lock.
    Window* live(std::uint64_t h)
    {
        // May erase from the map, so callers must not hold an iterator to this window or be in a
        // range loop over windows. Pointers to other windows stay valid, as the map is node based.
        auto it = windows.find(h);
        if (it == windows.end()) return nullptr;
        if (!threadHasQueue(it->second.info.threadId)) {
            // Has to come before the erase, or the ids of the clock timers would be lost and could
            // not be cancelled.
            dropTimers(it->second);
            windows.erase(it);
            return nullptr;
        }
        return &it->second;
    }
    // The window's top-left corner on the screen; false when it or an ancestor is gone. Under the lock.
    bool origin(std::uint64_t h, LONG& x, LONG& y)
    {
        x = y = 0;
        // Adds up the offsets along the parent chain: a child at (10, 20) in a top-level window at
        // (100, 50) gives (110, 70). The depth limit bounds the walk.
        for (int depth = 0; h && depth < 256; ++depth) {
            Window* w = live(h);
            if (!w) return false;
            x += w->info.x;
            y += w->info.y;
            h = w->info.parent;
        }
        return true;
    }
    // A window counts as its own ancestor, which lets place() refuse a window as its own parent
    // with the same test. Under the lock.
    bool isAncestor(std::uint64_t ancestor, std::uint64_t h)
    {
        for (int depth = 0; h && depth < 256; ++depth) {
            if (h == ancestor) return true;
            Window* w = live(h);
            if (!w) return false;
            h = w->info.parent;
        }
        return false;
    }
    // The deepest visible window under (x, y) among parent's children, the point in parent's client
    // coordinates; 0 when none.
    std::uint64_t childAt(std::uint64_t parent, LONG x, LONG y)
    {
        std::uint64_t best = 0, bestZ = 0;
        // The handles are copied first because live() may erase entries, which would break a loop
        // over the map itself.
        std::vector<std::uint64_t> handles;
        for (const auto& [h, w] : windows) handles.push_back(h);
        for (std::uint64_t h : handles) {
            Window* w = live(h);
            // A hidden or minimized window takes its whole subtree out of the search, since only
            // the window chosen here is descended into.
            if (!w || w->info.parent != parent || !w->info.visible || w->info.minimized) continue;
            const WindowInfo& i = w->info;
            // The right and bottom edges are outside: x 100 with width 50 covers 100 to 149.
            if (x < i.x || y < i.y || x >= i.x + i.width || y >= i.y + i.height) continue;
            if (w->z >= bestZ) best = h, bestZ = w->z;
        }
        if (!best) return 0;
        Window* w = live(best);
        // Shifts the point into the chosen window's coordinates: (120, 80) in a window at (100,
        // 50) becomes (20, 30). Siblings lower in the stack are not tried, even if no child is
        // hit.
        const std::uint64_t inner = childAt(best, x - w->info.x, y - w->info.y);
        return inner ? inner : best;
    }
    // Only notes the clock timers for cancelling; the cancel itself waits until the lock is free.
    // Under the lock.
    void dropTimers(Window& w)
    {
        for (auto& [id, t] : w.timers) toCancel.push_back(t.clockTimer);
        w.timers.clear();
    }
    // Posts a thread timer's WM_TIMER, unless the last one waits; false when its thread is gone.
    void fireThreadTimer(const std::shared_ptr<State>& self, DWORD threadId, std::uint64_t id, std::uint64_t generation)
    {
        std::lock_guard<std::mutex> g(mutex);
        if (stopped) return;
        auto it = threadTimers.find({threadId, id});
        // The timer may have been killed or set again while this callback waited for the lock.
        if (it == threadTimers.end() || it->second.generation != generation) return;
        if (!threadHasQueue(threadId)) {
            threadTimers.erase(it);  // its thread ended: this callback was the timer's last
            return;
        }
        Timer& t = it->second;
        // At most one WM_TIMER per timer waits in the queue. If a thread is busy for 100 ms, a 10
        // ms timer keeps ticking but leaves a single message behind.
        if (!t.queued) {
            ThreadMessage m;
            m.message = kWmTimer;
            m.wParam = static_cast<ULONG_PTR>(id);
            m.lParam = static_cast<LONG_PTR>(t.proc);
            m.time = static_cast<DWORD>(clock->now() / 1'000'000);
            // Stays false when the post fails, so the next tick tries again.
            t.queued = postThreadMessage(threadId, m) == ERROR_SUCCESS;
        }
        const std::uint64_t g2 = t.generation;
        // Armed again with the same generation, so the chain goes on until the timer is killed or
        // set anew. The callback carries ids and not the Timer, which may be gone by then.
        t.clockTimer = clock->scheduleAfter(Clock::fromMilliseconds(t.elapseMs),
                                            [self, threadId, id, g2] { self->fireThreadTimer(self, threadId, id, g2); });
    }
    // Called under the lock. A callback that comes due at once on another thread waits for that
    // lock, and so finds clockTimer already stored. The captured self keeps the State alive for as
    // long as the clock holds the callback.
    void armThreadTimer(std::shared_ptr<State> self, DWORD threadId, std::uint64_t id, Timer& t)
    {
        const std::uint64_t generation = t.generation;
        t.clockTimer = clock->scheduleAfter(Clock::fromMilliseconds(t.elapseMs),
                                            [self, threadId, id, generation] { self->fireThreadTimer(self, threadId, id, generation); });
    }
    void arm(std::shared_ptr<State> self, std::uint64_t h, std::uint64_t id, Timer& t)
    {
        const std::uint64_t generation = t.generation;
        t.clockTimer =
            clock->scheduleAfter(Clock::fromMilliseconds(t.elapseMs), [self, h, id, generation] { self->fire(self, h, id, generation); });
    }
    void fire(const std::shared_ptr<State>& self, std::uint64_t h, std::uint64_t id, std::uint64_t generation)
    {
        std::lock_guard<std::mutex> g(mutex);
        if (stopped) return;
        // If the thread has ended, live() drops the window and its timers here. Their clock timers
        // wait in toCancel for the next call into the station, because a cancel from inside this
        // callback would wait for the callback itself.
        Window* w = live(h);
        if (!w) return;
        auto it = w->timers.find(id);
        if (it == w->timers.end() || it->second.generation != generation) return;
        Timer& t = it->second;
        if (!t.queued) {
            ThreadMessage m;
            m.window = h;
            m.message = kWmTimer;
            m.wParam = static_cast<ULONG_PTR>(id);
            m.lParam = static_cast<LONG_PTR>(t.proc);
            m.time = static_cast<DWORD>(clock->now() / 1'000'000);
            t.queued = postThreadMessage(w->info.threadId, m) == ERROR_SUCCESS;
        }
        // Runs whether or not a message was posted, so a slow reader does not stop the timer.
        arm(self, h, id, t);
    }
};

namespace {
// Declared before the lock it outlives.
struct CancelDropped {
    // Its destructor runs cancelDropped(), so every return path of a call cancels what it dropped.
    // Locals are destroyed in reverse order, so with the lock declared second the mutex is already
    // free by then.
    WindowStation::State& state;
    ~CancelDropped() { state.cancelDropped(); }
};
}  // namespace

WindowStation::WindowStation(Machine& machine) : machine_(machine), state_(std::make_shared<State>())
{
    state_->clock = &machine.clock();
    // Device-interface arrival and removal go to the registered window as a sent WM_DEVICECHANGE
    // carrying the broadcast record; a recipient that is no window of ours is left to the queue.
    std::weak_ptr<State> weak = state_;
    // The weak pointer keeps the sink from extending the State's life. info() lets go of the lock
    // before the message is sent, so the receiving thread can call back into the station while it
    // handles it.
    machine.devices().setDeviceChangeSink([this, weak](const DeviceChange& c) {
        auto state = weak.lock();
        if (!state) return false;
        WindowInfo w;
        // The window must also belong to the process the change is meant for. Otherwise false
        // leaves the message to the queue.
        if (!info(c.recipient, w) || w.processId != c.processId) return false;
        ThreadMessage m;
        m.window = c.recipient;
        m.message = kWmDeviceChange;
        m.wParam = c.event;
        SendOutcome ignored;
        const std::vector<BYTE> b = c.broadcast();
        return sendThreadMessage(machine_.clock(), w.threadId, m, std::vector<std::uint8_t>(b.begin(), b.end()), true, 0, ignored) ==
               ERROR_SUCCESS;
    });
}

WindowStation::~WindowStation()
{
    // The sink captures this, so it is detached before the rest is taken down.
    machine_.devices().setDeviceChangeSink(nullptr);
    shutdown();
}

std::uint64_t WindowStation::create(DWORD processId, DWORD threadId, std::u16string className, std::u16string title)
{
    // live() removes a window whose thread has no message queue, so the queue has to exist before
    // the window is entered.
    ensureMessageQueue();
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    const std::uint64_t h = state_->next;
    state_->next += 2;
    Window& w = state_->windows[h];
    w.info.handle = h;
    w.info.processId = processId;
    w.info.threadId = threadId;
    w.info.className = std::move(className);
    w.info.title = std::move(title);
    w.z = state_->nextZ++;
    return h;
}

DWORD WindowStation::destroy(std::uint64_t window, DWORD threadId)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    Window* w = state_->live(window);
    if (!w) return ERROR_INVALID_WINDOW_HANDLE;
    // Only the thread that owns the window may destroy it.
    if (w->info.threadId != threadId) return ERROR_ACCESS_DENIED;
    state_->dropTimers(*w);
    state_->windows.erase(window);
    // Focus is kept per thread, so every entry is looked through and those naming this window are
    // reset to 0, meaning none.
    for (auto& [thread, focused] : state_->focus)
        if (focused == window) focused = 0;
    if (state_->foreground == window) state_->foreground = 0;
    return ERROR_SUCCESS;
}

bool WindowStation::info(std::uint64_t window, WindowInfo& out)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    Window* w = state_->live(window);
    if (!w) return false;
    out = w->info;
    // out is already a full copy at this point. When an ancestor is gone, the window's own
    // position stands in for the one on the screen.
    if (!state_->origin(window, out.screenX, out.screenY)) out.screenX = out.x, out.screenY = out.y;
    return true;
}

// Changes only the parts named in the mask. The parent is checked before anything is written, so a
// refused parent leaves the window as it was.
DWORD WindowStation::place(std::uint64_t window, const WindowPlace& p)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    Window* w = state_->live(window);
    if (!w) return ERROR_INVALID_WINDOW_HANDLE;
    if (p.mask & WindowPlace::Parent) {
        // Refuses a parent that is gone, the window itself, or one of its descendants, any of
        // which would break the chain that origin() walks. Parent 0 makes the window top-level and
        // needs no check.
        if (p.parent && (!state_->live(p.parent) || state_->isAncestor(window, p.parent))) return ERROR_INVALID_PARAMETER;
        w = state_->live(window);
        w->info.parent = p.parent;
        // The window enters its new siblings at the top.
        w->z = state_->nextZ++;
    }
    if (p.mask & WindowPlace::Style) w->info.style = p.style;
    if (p.mask & WindowPlace::Position) w->info.x = p.x, w->info.y = p.y;
    // Negative sizes become 0, and such a window is never hit by childAt().
    if (p.mask & WindowPlace::Size) w->info.width = p.width < 0 ? 0 : p.width, w->info.height = p.height < 0 ? 0 : p.height;
    if (p.mask & WindowPlace::Visible) w->info.visible = p.visible;
    if (p.mask & WindowPlace::Minimized) w->info.minimized = p.minimized;
    if (p.mask & WindowPlace::ToTop) w->z = state_->nextZ++;
    return ERROR_SUCCESS;
}

std::uint64_t WindowStation::fromPoint(LONG x, LONG y)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    // Parent 0 selects the top-level windows, whose positions are already screen coordinates.
    return state_->childAt(0, x, y);
}

// previous is filled in even when the new window is refused. With set false this only reads; with
// set true, window 0 clears the thread's focus.
DWORD WindowStation::focus(DWORD threadId, bool set, std::uint64_t window, std::uint64_t& previous)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    auto it = state_->focus.find(threadId);
    previous = it == state_->focus.end() ? 0 : it->second;
    // live() does not clean up the focus map, so a window that went with its thread is weeded out
    // here.
    if (previous && !state_->live(previous)) previous = 0;
    if (!set) return ERROR_SUCCESS;
    if (window) {
        Window* w = state_->live(window);
        if (!w) return ERROR_INVALID_WINDOW_HANDLE;
        if (w->info.threadId != threadId) return ERROR_ACCESS_DENIED;
    }
    state_->focus[threadId] = window;
    return ERROR_SUCCESS;
}

DWORD WindowStation::foreground(bool set, std::uint64_t window, std::uint64_t& previous)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    previous = state_->foreground && state_->live(state_->foreground) ? state_->foreground : 0;
    if (!set) return ERROR_SUCCESS;
    if (window) {
        Window* w = state_->live(window);
        if (!w) return ERROR_INVALID_WINDOW_HANDLE;
        // Only a top-level window can be in the foreground.
        if (w->info.parent) return ERROR_INVALID_PARAMETER;
    }
    state_->foreground = window;
    return ERROR_SUCCESS;
}

// A null name matches anything. Handles rise with creation, so among several matches the oldest
// window is returned; 0 means none.
std::uint64_t WindowStation::find(const std::u16string* className, const std::u16string* title)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    for (auto it = state_->windows.begin(); it != state_->windows.end();) {
        const std::uint64_t h = it->first;
        ++it;  // live() may erase the window
        Window* w = state_->live(h);
        if (!w) continue;
        if (className && !equalsIgnoreCase(*className, w->info.className)) continue;
        if (title && !equalsIgnoreCase(*title, w->info.title)) continue;
        return h;
    }
    return 0;
}

DWORD WindowStation::setTitle(std::uint64_t window, std::u16string_view title)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    Window* w = state_->live(window);
    if (!w) return ERROR_INVALID_WINDOW_HANDLE;
    w->info.title = std::u16string(title);
    return ERROR_SUCCESS;
}

// Names are folded, so "Abc" and "ABC" are the same property. value is input for Set and output
// otherwise; reading or removing a missing name sets it to 0 and returns ERROR_NOT_FOUND.
DWORD WindowStation::prop(std::uint64_t window, WindowPropOp op, std::u16string_view name, std::uint64_t& value)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    Window* w = state_->live(window);
    if (!w) return ERROR_INVALID_WINDOW_HANDLE;
    const std::u16string key = foldCase(name);
    if (op == WindowPropOp::Set) {
        w->props[key] = value;
        return ERROR_SUCCESS;
    }
    auto it = w->props.find(key);
    if (it == w->props.end()) {
        value = 0;
        return ERROR_NOT_FOUND;
    }
    value = it->second;
    if (op == WindowPropOp::Remove) w->props.erase(it);
    return ERROR_SUCCESS;
}

DWORD WindowStation::setTimer(std::uint64_t window, std::uint64_t id, UINT elapseMs, std::uint64_t timerProc)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    if (state_->stopped) return ERROR_INVALID_PARAMETER;
    Window* w = state_->live(window);
    if (!w) return ERROR_INVALID_WINDOW_HANDLE;
    // Finds the window's timer with this id or creates it, so setting an id again replaces the
    // timer.
    Timer& t = w->timers[id];
    if (t.clockTimer) state_->toCancel.push_back(t.clockTimer);
    t.elapseMs = elapseMs < 10 ? 10 : elapseMs;  // USER_TIMER_MINIMUM
    t.proc = timerProc;
    // The old clock timer is cancelled only after the lock is released, and its callback may
    // already be waiting for the lock. The new generation makes that callback do nothing.
    t.generation = state_->timerGeneration++;
    state_->arm(state_, window, id, t);
    return ERROR_SUCCESS;
}

DWORD WindowStation::killTimer(std::uint64_t window, std::uint64_t id)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    Window* w = state_->live(window);
    if (!w) return ERROR_INVALID_WINDOW_HANDLE;
    auto it = w->timers.find(id);
    if (it == w->timers.end()) return ERROR_INVALID_PARAMETER;
    state_->toCancel.push_back(it->second.clockTimer);
    // Takes back a WM_TIMER still waiting, so the thread does not receive one from a timer it has
    // killed.
    if (it->second.queued) removePostedMessages(w->info.threadId, window, kWmTimer, static_cast<ULONG_PTR>(id));
    w->timers.erase(it);
    return ERROR_SUCCESS;
}

DWORD WindowStation::setThreadTimer(DWORD threadId, std::uint64_t id, UINT elapseMs, std::uint64_t timerProc, std::uint64_t& outId)
{
    // The timer's callback erases it when the thread has no message queue, so one is set up first.
    ensureMessageQueue();
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    if (state_->stopped) return ERROR_INVALID_PARAMETER;
    // Only an id the thread already uses is kept. Zero or an unknown id gets a fresh one from the
    // counter, the first being 0x7FF0, and the caller learns it through outId.
    auto it = id ? state_->threadTimers.find({threadId, id}) : state_->threadTimers.end();
    if (it == state_->threadTimers.end()) {
        // A new id: one no timer of the thread has (the counter comes round after 2^64 timers).
        do {
            id = state_->nextThreadTimer++;
        } while (id == 0 || state_->threadTimers.count({threadId, id}));
        it = state_->threadTimers.emplace(std::make_pair(threadId, id), Timer{}).first;
    }
    Timer& t = it->second;
    if (t.clockTimer) state_->toCancel.push_back(t.clockTimer);
    t.elapseMs = elapseMs < 10 ? 10 : elapseMs;  // USER_TIMER_MINIMUM
    t.proc = timerProc;
    t.queued = false;
    t.generation = state_->timerGeneration++;
    state_->armThreadTimer(state_, threadId, id, t);
    outId = id;
    return ERROR_SUCCESS;
}

DWORD WindowStation::killThreadTimer(DWORD threadId, std::uint64_t id)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    auto it = state_->threadTimers.find({threadId, id});
    if (it == state_->threadTimers.end()) return ERROR_INVALID_PARAMETER;
    state_->toCancel.push_back(it->second.clockTimer);
    // Window 0 marks the messages of thread timers, which were posted without a window.
    if (it->second.queued) removePostedMessages(threadId, 0, kWmTimer, static_cast<ULONG_PTR>(id));
    state_->threadTimers.erase(it);
    return ERROR_SUCCESS;
}

// Has to be called when a WM_TIMER leaves the queue: until queued is cleared, the timer posts
// nothing more. A timer killed in the meantime is ignored.
void WindowStation::timerMessageTaken(std::uint64_t window, std::uint64_t id, DWORD threadId)
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    if (!window) {
        auto t = state_->threadTimers.find({threadId, id});
        if (t != state_->threadTimers.end()) t->second.queued = false;
        return;
    }
    auto it = state_->windows.find(window);
    if (it == state_->windows.end()) return;
    auto t = it->second.timers.find(id);
    if (t != it->second.timers.end()) t->second.queued = false;
}

std::vector<WindowInfo> WindowStation::list()
{
    std::vector<std::uint64_t> handles;
    {
        const CancelDropped cancels{*state_};
        std::lock_guard<std::mutex> g(state_->mutex);
        for (const auto& [h, w] : state_->windows) handles.push_back(h);
    }
    std::vector<WindowInfo> out;
    // info() takes the lock itself and the mutex is not recursive, so the handles are gathered
    // first and the lock released. A window that goes in between is left out.
    for (std::uint64_t h : handles) {
        WindowInfo i;
        if (info(h, i)) out.push_back(std::move(i));
    }
    return out;
}

// Sends to the windows listed at the start and returns how many answered. The caller can compare
// that with listed to see whether some did not.
unsigned WindowStation::endSession(UINT timeoutMs, unsigned* gone, std::size_t* listed)
{
    std::vector<std::uint64_t> windows;
    for (const WindowInfo& w : list()) windows.push_back(w.handle);
    if (listed) *listed = windows.size();
    return sendToEach(windows, kWmEndSession, 1, timeoutMs, nullptr, gone);
}

unsigned WindowStation::sendToEach(const std::vector<std::uint64_t>& windows, UINT message, std::uint64_t wParam, UINT timeoutMs,
                                   std::vector<LONG_PTR>* answers, unsigned* gone, std::int64_t lParam)
{
    Clock& clock = machine_.clock();
    // One deadline covers all windows: with 5000 ms, a first window that takes 4000 leaves 1000
    // for the rest. The saturating sum keeps a very long timeout from overflowing.
    const std::int64_t deadline = Clock::saturatingAdd(clock.now(), Clock::fromMilliseconds(timeoutMs));
    unsigned answered = 0;
    // Each answer sits at its window's index; windows that gave none keep 0.
    if (answers) answers->assign(windows.size(), 0);
    if (gone) *gone = 0;
    // A window its own program destroyed (or whose thread ended) before it answered is done with:
    // it counts as answered, with 0.
    const auto went = [&] {
        ++answered;
        if (gone) ++*gone;
    };
    for (std::size_t i = 0; i < windows.size(); ++i) {
        WindowInfo w;
        if (!info(windows[i], w)) {
            went();
            continue;
        }
        ThreadMessage m;
        m.window = w.handle;
        m.message = message;
        m.wParam = wParam;
        m.lParam = lParam;
        SendOutcome out;
        DWORD e = sendThreadMessage(clock, w.threadId, m, {}, false, deadline, out);
        // Nothing is sent to the sending thread, so no incoming message can come first.
        while (e == ERROR_SUCCESS && !out.replied) {
            // A message that wants a reply is answered with 0, so its sender is not left waiting,
            // and then the wait for our own reply goes on.
            if (out.incoming.replyId) replyMessage(out.incoming.replyId, 0);
            e = continueSend(clock, deadline, out);
        }
        if (e != ERROR_SUCCESS) {
            // Its thread went while the message waited (not a time-out: that window may still be
            // busy with something else).
            if (e != ERROR_TIMEOUT && !info(windows[i], w)) went();
            // A time-out does not end the loop. The remaining windows are still looked up, so
            // those already gone are counted.
            continue;
        }
        ++answered;
        if (answers) (*answers)[i] = out.result;
    }
    return answered;
}

void WindowStation::shutdown()
{
    const CancelDropped cancels{*state_};
    std::lock_guard<std::mutex> g(state_->mutex);
    // Set under the lock, so a callback that gets the lock later returns without posting or arming
    // again, and new timers are refused. The windows stay in the table, and a second call finds no
    // timers left to cancel.
    state_->stopped = true;
    for (auto& [h, w] : state_->windows) state_->dropTimers(w);
    for (auto& [key, t] : state_->threadTimers) state_->toCancel.push_back(t.clockTimer);
    state_->threadTimers.clear();
}

}  // namespace sim
