/*
 * Carries audio from the thread that calls push to a WAV file through a ring of interleaved
 * frames, so that push neither takes a lock nor touches the disk. While a recording is open, push
 * alone advances head_ and the writer thread's drain alone advances tail_. Closing lets the writer
 * empty the ring once more before the file is closed.
 */
#include "asiohost/recorder.h"

#include <algorithm>
#include <chrono>

namespace asiohost {

namespace {

// How often the writer looks at the ring: well inside the ring's time at every rate.
constexpr auto kWriterPeriod = std::chrono::milliseconds(10);

}  // namespace

bool Recorder::open(const std::string& path, std::uint32_t rate, std::uint32_t channels, std::uint32_t bits, std::string* error)
{
    if (isOpen() || channels == 0 || ringFrames_ == 0) {
        if (error) *error = isOpen() ? "a recording is open already" : "no channels to record";
        return false;
    }
    if (!file_.open(path, rate, channels, bits, error)) return false;
    channels_ = channels;
    ring_.assign(ringFrames_ * channels, 0);
    chunk_.assign(ringFrames_ * channels, 0);
    head_.store(0);
    tail_.store(0);
    written_.store(0);
    dropped_.store(0);
    failed_.store(false);
    stopping_ = false;
    // Set once the ring and counters are ready, because push does nothing until it sees this.
    open_.store(true, std::memory_order_release);
    writer_ = std::thread([this] { writerLoop(); });
    return true;
}

void Recorder::push(const std::vector<const std::int32_t*>& inputs, std::size_t frames)
{
    if (!isOpen() || frames == 0) return;
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    // Both counters run on without wrapping, so head - tail is the fill: with 64 ring frames, head
    // 80 and tail 32, 48 are held and 16 fit.
    if (frames > ringFrames_ - (head - tail)) {
        dropped_.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    const std::size_t n = channels_;
    for (std::size_t f = 0; f < frames; ++f) {
        std::int32_t* frame = ring_.data() + ((head + f) % ringFrames_) * n;
        for (std::size_t c = 0; c < n; ++c) frame[c] = c < inputs.size() && inputs[c] ? inputs[c][f] : 0;
    }
    // Released after the samples are stored, so drain's acquire load never exposes half-written
    // frames.
    head_.store(head + frames, std::memory_order_release);
}

bool Recorder::drain()
{
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    std::uint64_t at = tail;
    bool ok = true;
    while (at < head) {
        // One stretch up to the ring's end at a time, copied out so that the switch may go on.
        const std::size_t start = static_cast<std::size_t>(at % ringFrames_);
        // With 64 ring frames, tail 48 and head 80, this takes 16 frames from 48, then 16 from 0.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(head - at, ringFrames_ - start));
        std::copy_n(ring_.data() + start * channels_, count * channels_, chunk_.data());
        at += count;
        // Room is given back before the slow append; frames whose append fails are therefore gone,
        // and not counted as written.
        tail_.store(at, std::memory_order_release);
        if (file_.append(chunk_.data(), count)) written_.fetch_add(count, std::memory_order_release);
        else ok = false;
    }
    return ok;
}

void Recorder::writerLoop()
{
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        // Read before draining, so one full drain always follows the stop request.
        const bool last = stopping_;
        lock.unlock();
        if (!drain()) failed_.store(true);
        lock.lock();
        if (last) return;
        (void)stop_.wait_for(lock, kWriterPeriod, [this] { return stopping_; });
    }
}

bool Recorder::close()
{
    if (!isOpen()) return !failed_.load();
    {
        std::lock_guard<std::mutex> g(m_);
        stopping_ = true;
    }
    stop_.notify_all();
    // The writer must have ended before file_ is closed, since it appends to it.
    if (writer_.joinable()) writer_.join();
    open_.store(false, std::memory_order_release);
    const bool closed = file_.close();
    return closed && !failed_.load();
}

}  // namespace asiohost
