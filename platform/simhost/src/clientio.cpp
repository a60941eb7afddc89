/*
 * Keeps the buffers of a client's overlapped requests alive, keyed by cookie, from begin() until
 * the client reports the completion and delivered() passes it on. completed() records the result
 * and, for a pended request, queues a frame and signals wakeFd_; takeFrames() collects the frames.
 * One mutex guards the records, the frames and the closed flag.
 */
#include "simhost/clientio.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "sim/protocol.h"

namespace simhost {

ClientIo::ClientIo() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ClientIo::~ClientIo()
{
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Null means the cookie is in use or close() has run. The returned pointer stays valid while the
// map grows, because each Record has its own allocation.
ClientIo::Request* ClientIo::begin(std::uint64_t cookie, std::vector<BYTE> input, ULONG outputLength)
{
    std::lock_guard<std::mutex> g(mutex_);
    if (closed_ || records_.count(cookie)) return nullptr;
    auto r = std::make_unique<Record>();
    r->buffers.input = std::move(input);
    r->buffers.output.assign(outputLength, 0);
    Request* out = &r->buffers;
    records_.emplace(cookie, std::move(r));
    return out;
}

void ClientIo::forget(std::uint64_t cookie)
{
    std::lock_guard<std::mutex> g(mutex_);
    records_.erase(cookie);
}

bool ClientIo::completedAtOnce(std::uint64_t cookie)
{
    std::lock_guard<std::mutex> g(mutex_);
    auto it = records_.find(cookie);
    return it != records_.end() && it->second->completed;
}

void ClientIo::completed(sim::IoRequest& r, bool pended) noexcept
{
    std::lock_guard<std::mutex> g(mutex_);
    auto it = records_.find(r.target.cookie);
    if (it == records_.end()) return;
    if (closed_) {
        records_.erase(it);  // the driver is done with the buffers
        return;
    }
    Record& rec = *it->second;
    rec.completed = true;
    rec.file = r.file;
    rec.event = r.event;
    rec.suppressPort = r.suppressPort;
    rec.overlapped = r.target.overlapped;
    rec.status = r.status;
    rec.information = r.information;
    if (!pended) return;  // the DeviceIo reply carries it
    sim::wire::Writer w(sim::wire::Op::Completion);
    w.u64(r.target.cookie);
    w.u32(static_cast<std::uint32_t>(r.status));
    w.u64(r.information);
    const std::size_t n = NT_ERROR(r.status) ? 0 : std::min<std::size_t>(r.information, rec.buffers.output.size());
    w.bytes(rec.buffers.output.data(), n);
    w.finish();
    frames_.push_back(w.frame());
    rec.buffers.input.clear();
    rec.buffers.input.shrink_to_fit();
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

bool ClientIo::delivered(std::uint64_t cookie)
{
    std::unique_ptr<Record> rec;
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = records_.find(cookie);
        if (it == records_.end() || !it->second->completed) return false;
        // Taken out of the map under the lock, so a cookie is delivered once at most, and
        // delivered after the lock is released.
        rec = std::move(it->second);
        records_.erase(it);
    }
    sim::deliverOverlapped(*rec->file, rec->event.get(), rec->suppressPort, rec->overlapped, rec->status, rec->information);
    return true;
}

void ClientIo::close()
{
    std::lock_guard<std::mutex> g(mutex_);
    closed_ = true;
    frames_.clear();
    // Requests still running keep their records, since the driver may yet use the buffers;
    // completed() erases them later.
    for (auto it = records_.begin(); it != records_.end();) it = it->second->completed ? records_.erase(it) : std::next(it);
}

std::deque<std::vector<std::uint8_t>> ClientIo::takeFrames()
{
    // Drained before the frames are taken: a frame queued in between costs one empty wakeup, while
    // the reverse order could lose its signal.
    std::uint64_t v;
    (void)!::read(wakeFd_, &v, sizeof v);
    std::lock_guard<std::mutex> g(mutex_);
    return std::exchange(frames_, {});
}

}  // namespace simhost
