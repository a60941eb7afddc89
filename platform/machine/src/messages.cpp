/*
 * Gives each thread a queue for posted and sent messages, and lets a sender wait for the
 * receiver's result. A send registers a reply under a number, queues the message and waits;
 * replyMessage finds the reply by that number and wakes the sender. While waiting, the sender also
 * gets messages sent to itself, handles them and calls continueSend, so two threads sending to
 * each other do not lock up. The queue table and the reply table are shared and have a mutex each,
 * while every thread keeps its own stack of unfinished sends.
 */
#include "sim/messages.h"

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "sim/dispatcher.h"
#include "sim/object.h"
#include "sim/thread.h"

namespace sim {
namespace {

const ObjectType kMessageQueueType{"MessageQueue"};

class MessageQueue;
// Never destroyed: threads may end (and drop their queues) after static destruction began.
std::mutex& gQueuesMutex = *new std::mutex;
// Plain pointers without a reference. The queue's destructor removes its entry, and queueOf must
// win a reference before using one.
std::unordered_map<DWORD, MessageQueue*>& gQueues = *new std::unordered_map<DWORD, MessageQueue*>;

// A send waiting for its receiver's result.
struct Reply {
    Reply() { initializeEvent(done, true, false); }
    DispatcherHeader done{};
    LONG_PTR result = 0;
    bool failed = false;  // the receiver went away first
};
std::mutex& gRepliesMutex = *new std::mutex;
// A reply stays here only while an answer is still wanted; taking it out makes any later answer
// with that number a no-op.
std::unordered_map<std::uint64_t, std::shared_ptr<Reply>>& gReplies = *new std::unordered_map<std::uint64_t, std::shared_ptr<Reply>>;
// Starts at 1, because a replyId of 0 marks a message nobody waits for.
std::uint64_t gNextReply = 1;

// The calling thread's sends that have not ended, innermost last.
thread_local std::vector<std::pair<std::uint64_t, std::shared_ptr<Reply>>> tSends;

// Completes a waiting send. The entry is removed under the lock, so of two answers to the same
// number only the first counts, and an unknown number is ignored.
void answer(std::uint64_t id, LONG_PTR result, bool failed)
{
    std::shared_ptr<Reply> r;
    {
        std::lock_guard<std::mutex> g(gRepliesMutex);
        auto it = gReplies.find(id);
        if (it == gReplies.end()) return;
        r = std::move(it->second);
        gReplies.erase(it);
    }
    // Both fields are written before the event is set, since the sender reads them as soon as it
    // sees the event.
    r->result = result;
    r->failed = failed;
    setEvent(r->done);
}

class MessageQueue final : public Object {
public:
    explicit MessageQueue(DWORD threadId) : Object(kMessageQueueType), threadId_(threadId)
    {
        initializeEvent(arrived_, false, false, this);
    }
    ~MessageQueue() override
    {
        {
            std::lock_guard<std::mutex> g(gQueuesMutex);
            auto it = gQueues.find(threadId_);
            // Removes the entry only if it is still this queue, so a newer queue under the same
            // thread id stays registered.
            if (it != gQueues.end() && it->second == this) gQueues.erase(it);
        }
        // Senders still waiting learn that this thread will never answer.
        for (const auto& m : sent_) {
            if (m.replyId) answer(m.replyId, 0, true);
        }
    }

    void send(QueuedMessage m)
    {
        {
            std::lock_guard<std::mutex> g(mutex_);
            sent_.push_back(std::move(m));
        }
        // Set after the lock is released, so the woken thread does not run straight into a held
        // mutex.
        setEvent(arrived_);
    }

    bool takeSent(QueuedMessage& out)
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (sent_.empty()) return false;
        out = std::move(sent_.front());
        sent_.pop_front();
        return true;
    }

    void post(const ThreadMessage& m)
    {
        {
            std::lock_guard<std::mutex> g(mutex_);
            messages_.push_back(m);
        }
        setEvent(arrived_);
    }

    // Window, message and wParam must all be equal. Messages that were sent, not posted, are left
    // alone.
    void removeMatching(std::uint64_t window, UINT message, ULONG_PTR wParam)
    {
        std::lock_guard<std::mutex> g(mutex_);
        std::erase_if(messages_, [&](const ThreadMessage& m) { return m.window == window && m.message == message && m.wParam == wParam; });
    }

    // Finds the oldest posted message that fits. Window 0 accepts every window, and lo and hi both
    // 0 accept every message; otherwise both ends count, so 10 and 20 let 10 and 20 through.
    // Without remove the message is copied and stays queued.
    bool take(std::uint64_t window, UINT lo, UINT hi, bool remove, ThreadMessage& out)
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto it = messages_.begin(); it != messages_.end(); ++it) {
            if (window && it->window != window) continue;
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
    std::deque<QueuedMessage> sent_;
};

// Makes the calling thread's queue on first use. The thread context holds the reference that keeps
// it alive, and the table only gets the pointer other threads find it by.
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


// The returned reference keeps the queue alive while the caller uses it, even if its thread ends
// meanwhile.
Ref<MessageQueue> queueOf(DWORD threadId)
{
    std::lock_guard<std::mutex> g(gQueuesMutex);
    auto it = gQueues.find(threadId);
    if (it == gQueues.end() || !it->second->tryAddRef()) return {};
    return Ref<MessageQueue>::adopt(it->second);
}

// Waits for the innermost send's reply, or for a message sent to this thread meanwhile.
DWORD awaitSend(Clock& clock, std::int64_t deadline, SendOutcome& out)
{
    out = SendOutcome{};
    if (tSends.empty()) return ERROR_INVALID_PARAMETER;
    MessageQueue& own = ownQueue();
    // A copy of the pair, so the reply outlives the pop_back calls below.
    const auto [id, reply] = tSends.back();
    for (;;) {
        if (readState(reply->done)) {
            tSends.pop_back();
            if (reply->failed) return ERROR_BROKEN_PIPE;
            out.replied = true;
            out.result = reply->result;
            return ERROR_SUCCESS;
        }
        // Returns with replied still false and the send still on the stack. The caller handles the
        // incoming message and then comes back through continueSend.
        if (own.takeSent(out.incoming)) return ERROR_SUCCESS;
        DispatcherHeader* objects[2] = {&reply->done, &own.arrived_};
        const NTSTATUS s = waitForObjects(currentThread(), objects, 2, WaitMode::Any, clock, deadline);
        // Either event only sends the loop round again to look at the reply and the queue.
        if (s == STATUS_WAIT_0 || s == STATUS_WAIT_0 + 1) continue;
        // Timed out or cut short: the result, should it come, goes nowhere.
        {
            std::lock_guard<std::mutex> g(gRepliesMutex);
            // From here on answer finds no entry for this number and drops a late result.
            gReplies.erase(id);
        }
        tSends.pop_back();
        return s == STATUS_TIMEOUT ? ERROR_TIMEOUT : ERROR_BROKEN_PIPE;
    }
}

}  // namespace

// Does not create a queue: a thread that has not yet made its own gets ERROR_INVALID_THREAD_ID.
DWORD postThreadMessage(DWORD threadId, const ThreadMessage& m)
{
    Ref<MessageQueue> q = queueOf(threadId);
    if (!q) return ERROR_INVALID_THREAD_ID;
    q->post(m);
    return ERROR_SUCCESS;
}

void removePostedMessages(DWORD threadId, std::uint64_t window, UINT message, ULONG_PTR wParam)
{
    if (Ref<MessageQueue> q = queueOf(threadId)) q->removeMatching(window, message, wParam);
}

void ensureMessageQueue()
{
    ownQueue();
}

bool threadHasQueue(DWORD threadId)
{
    std::lock_guard<std::mutex> g(gQueuesMutex);
    return gQueues.count(threadId) != 0;
}

// Sends to another thread's queue. With notify set it returns once the message is queued, and no
// reply is registered; otherwise it waits until the reply, an incoming message or the deadline.
DWORD sendThreadMessage(Clock& clock, DWORD threadId, const ThreadMessage& m, std::vector<std::uint8_t> data, bool notify,
                        std::int64_t deadline, SendOutcome& out)
{
    out = SendOutcome{};
    Ref<MessageQueue> q = queueOf(threadId);
    if (!q) return ERROR_INVALID_THREAD_ID;
    QueuedMessage qm;
    qm.message = m;
    qm.sent = true;
    qm.data = std::move(data);
    if (notify) {
        q->send(std::move(qm));
        return ERROR_SUCCESS;
    }
    auto reply = std::make_shared<Reply>();
    {
        std::lock_guard<std::mutex> g(gRepliesMutex);
        // Registered before the message is queued; a fast receiver could otherwise answer before
        // the entry exists and the result would be lost.
        qm.replyId = gNextReply++;
        gReplies.emplace(qm.replyId, reply);
    }
    tSends.emplace_back(qm.replyId, reply);
    q->send(std::move(qm));
    // Let go before waiting. The queue's destructor is what fails unanswered sends, and a
    // reference held here would keep it from running if the receiver ended.
    q.reset();
    return awaitSend(clock, deadline, out);
}

// Resumes the innermost unfinished send of this thread, so sends started while handling an
// incoming message must end before the outer one goes on.
DWORD continueSend(Clock& clock, std::int64_t deadline, SendOutcome& out)
{
    return awaitSend(clock, deadline, out);
}

void replyMessage(std::uint64_t replyId, LONG_PTR result)
{
    answer(replyId, result, false);
}

bool getThreadMessage(Clock& clock, std::uint64_t window, UINT filterMin, UINT filterMax, bool remove, bool wait, std::int64_t deadline,
                      QueuedMessage& out)
{
    MessageQueue& q = ownQueue();
    out = QueuedMessage{};
    for (;;) {
        // Sent messages come before posted ones and pass whatever the window and message filters
        // say, because their senders may be waiting.
        if (q.takeSent(out)) return true;
        if (q.take(window, filterMin, filterMax, remove, out.message)) return true;
        if (!wait) return false;
        DispatcherHeader* h = &q.arrived_;
        // Anything but an arrival (the time-out, or a wait cut short because the simhost client behind
        // this thread went away) ends the call.
        if (waitForObjects(currentThread(), &h, 1, WaitMode::Any, clock, deadline) != STATUS_WAIT_0) {
            // One last look, since a message may have arrived just as the wait ended.
            return q.takeSent(out) || q.take(window, filterMin, filterMax, remove, out.message);
        }
    }
}

}  // namespace sim
