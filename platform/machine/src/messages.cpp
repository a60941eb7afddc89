#include "sim/messages.h"

#include <deque>
#include <mutex>
#include <unordered_map>

#include "sim/dispatcher.h"
#include "sim/object.h"
#include "sim/thread.h"

namespace sim {
namespace {

const ObjectType kMessageQueueType{"MessageQueue"};

class MessageQueue;
std::mutex gQueuesMutex;
std::unordered_map<DWORD, MessageQueue*> gQueues;

class MessageQueue final : public Object {
public:
    explicit MessageQueue(DWORD threadId) : Object(kMessageQueueType), threadId_(threadId) { initializeEvent(arrived_, false, false, this); }
    ~MessageQueue() override
    {
        std::lock_guard<std::mutex> g(gQueuesMutex);
        auto it = gQueues.find(threadId_);
        if (it != gQueues.end() && it->second == this) gQueues.erase(it);
    }

    void post(const ThreadMessage& m)
    {
        {
            std::lock_guard<std::mutex> g(mutex_);
            messages_.push_back(m);
        }
        setEvent(arrived_);
    }

    bool take(UINT lo, UINT hi, bool remove, ThreadMessage& out)
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto it = messages_.begin(); it != messages_.end(); ++it) {
            if ((lo || hi) && (it->message < lo || it->message > hi)) continue;
            out = *it;
            if (remove) messages_.erase(it);
            return true;
        }
        return false;
    }

    DispatcherHeader arrived_{};

private:
    const DWORD threadId_;
    std::mutex mutex_;
    std::deque<ThreadMessage> messages_;
};

MessageQueue& ownQueue()
{
    ThreadContext& t = currentThread();
    if (!t.messageQueue) {
        auto q = makeRef<MessageQueue>(t.id);
        {
            std::lock_guard<std::mutex> g(gQueuesMutex);
            gQueues[t.id] = q.get();
        }
        t.messageQueue = q;
    }
    return static_cast<MessageQueue&>(*t.messageQueue);
}

}  // namespace

DWORD postThreadMessage(DWORD threadId, const ThreadMessage& m)
{
    Ref<MessageQueue> q;
    {
        std::lock_guard<std::mutex> g(gQueuesMutex);
        auto it = gQueues.find(threadId);
        if (it == gQueues.end() || !it->second->tryAddRef()) return 1444;  // ERROR_INVALID_THREAD_ID
        q = Ref<MessageQueue>::adopt(it->second);
    }
    q->post(m);
    return ERROR_SUCCESS;
}

bool getThreadMessage(Clock& clock, UINT filterMin, UINT filterMax, bool remove, bool wait, std::int64_t deadline, ThreadMessage& out)
{
    MessageQueue& q = ownQueue();
    for (;;) {
        if (q.take(filterMin, filterMax, remove, out)) return true;
        if (!wait) return false;
        DispatcherHeader* h = &q.arrived_;
        // Anything but an arrival (the time-out, or a wait cut short because the simhost client behind
        // this thread went away) ends the call.
        if (waitForObjects(currentThread(), &h, 1, WaitMode::Any, clock, deadline) != STATUS_WAIT_0) {
            return q.take(filterMin, filterMax, remove, out);
        }
    }
}

}  // namespace sim
