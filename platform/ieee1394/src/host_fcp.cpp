// The host controller: FCP frames both ways.
#include "host_internal.h"

namespace sim::ieee1394 {

// --- FCP ---------------------------------------------------------------------------------

NTSTATUS HostController::sendFcp(bool response, std::uint16_t nodeAddr, const void* frame, std::uint32_t length, StatusCompletion done)
{
    if (!frame || length == 0 || length > kFcpSize) return STATUS_INVALID_PARAMETER;
    AsyncTransfer t;
    t.nodeAddress = nodeAddr;
    t.offset = response ? kFcpResponse : kFcpCommand;
    t.length = length;
    // The frame is bound to the generation current at this moment, not to one chosen by the
    // caller.
    t.generation = bus_.generation();
    // The cast is harmless because asyncWrite only copies from the buffer.
    t.buffer = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(frame));
    return asyncWrite(t, std::move(done));
}

// Takes the oldest queued frame at once, without calling `done`, or registers a waiter that
// fcpArrived or cancelFcp completes. While it is pending, `out` and its data buffer must stay
// valid.
NTSTATUS HostController::getFcp(bool response, FcpFrame* out, StatusCompletion done, std::uint64_t* ticket)
{
    if (!out || !out->data || out->length == 0) return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(m_);
    auto& q = fcpQueue_[response];
    if (!q.empty()) {
        auto& [node, bytes] = q.front();
        out->nodeAddress = node;
        // A frame longer than the buffer is cut and its rest is lost, as the frame leaves the
        // queue: 12 bytes into an 8-byte buffer give 8.
        out->length = std::min<std::uint32_t>(out->length, std::uint32_t(bytes.size()));
        std::memcpy(out->data, bytes.data(), out->length);
        q.pop_front();
        return STATUS_SUCCESS;
    }
    auto w = std::make_shared<FcpWaiter>();
    w->ticket = newHandleLocked();
    w->response = response;
    w->out = out;
    w->done = std::move(done);
    fcpWaiters_.push_back(w);
    if (ticket) *ticket = w->ticket;
    return STATUS_PENDING;
}

// Whoever removes the waiter under `m_` completes it, so a frame and a cancellation cannot both
// call `done`. False means that the ticket is unknown or already completed.
bool HostController::cancelFcp(std::uint64_t ticket)
{
    std::shared_ptr<FcpWaiter> w;
    {
        std::lock_guard lock(m_);
        auto it = std::find_if(fcpWaiters_.begin(), fcpWaiters_.end(), [&](const auto& x) { return x->ticket == ticket; });
        if (it == fcpWaiters_.end()) return false;
        w = *it;
        fcpWaiters_.erase(it);
    }
    if (w->done) w->done(STATUS_CANCELLED);
    return true;
}

void HostController::setFcpListener(std::function<void(const FcpArrival&)> listener)
{
    std::lock_guard lock(m_);
    fcpListener_ = std::move(listener);
}

// Gives the frame to the longest-waiting getFcp call for the same register, or queues it if there
// is none.
void HostController::fcpArrived(bool response, std::uint16_t node, const std::uint8_t* data, std::uint32_t length)
{
    std::shared_ptr<FcpWaiter> w;
    std::function<void(const FcpArrival&)> listener;
    {
        std::lock_guard lock(m_);
        auto it = std::find_if(fcpWaiters_.begin(), fcpWaiters_.end(), [&](const auto& x) { return x->response == response; });
        if (it != fcpWaiters_.end()) {
            w = *it;
            fcpWaiters_.erase(it);
        } else {
            auto& q = fcpQueue_[response];
            // When 32 frames are waiting, the oldest gives way to the new one.
            if (q.size() >= kFcpQueueLimit) {
                q.pop_front();
                ++stats_.fcpDropped;
            }
            q.emplace_back(node, std::vector<std::uint8_t>(data, data + length));
        }
        listener = fcpListener_;
    }
    // The waiter is off the list, so it can be filled and completed without the lock, and `done`
    // may call getFcp again.
    if (w) {
        w->out->nodeAddress = node;
        w->out->length = std::min(w->out->length, length);
        std::memcpy(w->out->data, data, w->out->length);
        if (w->done) w->done(STATUS_SUCCESS);
    }
    // The listener hears of each frame, whether a waiter took it or it was queued.
    if (listener) listener({response, node, length, bus_.generation()});
}

}  // namespace sim::ieee1394
