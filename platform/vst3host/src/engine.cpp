/*
 * Runs a plug-in's processing on its own thread and carries parameter values between that thread
 * and the user interface. Edits from the plug-in's handler wait in one list until the next block
 * takes them; values the blocks put out wait in another until the interface thread hands them to
 * the controller. One lock guards both lists and is held only to add or swap. Blocks come either
 * from an endless run of silence, paced by the block's length, or from one pass over given audio,
 * which is refused while the silence runs.
 */
#include "vst3host/engine.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "vst3host/editorhost.h"

namespace vst3host {

namespace {

using namespace Quellmark;
using namespace Quellmark::Vst;

constexpr UINT kDeliveryMs = 20;

// The running timers of the user-interface threads, by id (touched on those threads only).
std::map<UINT_PTR, ProcessingThread*>& timers()
{
    static std::map<UINT_PTR, ProcessingThread*> map;
    return map;
}
std::mutex gTimersLock;

void fail(std::string* error, const std::string& what)
{
    if (error) *error = what;
}

}  // namespace

ProcessingThread::ProcessingThread(Plugin& plugin) : plugin_(plugin)
{
    // The sink holds this object's address, so the destructor has to take it out again.
    plugin_.handler().setPerformSink([this](ParamID id, ParamValue value) {
        std::lock_guard g(lock_);
        edits_.emplace_back(id, value);
    });
}

ProcessingThread::~ProcessingThread()
{
    // The thread must end first, since it waits on wake_. stop() returns early when no thread
    // runs, so the timer is ended separately.
    stop();
    stopTimer();
    if (wake_) CloseHandle(wake_);
    plugin_.handler().setPerformSink({});
}

void ProcessingThread::beforeBlock(ParameterChanges& changes)
{
    std::vector<std::pair<ParamID, ParamValue>> waiting;
    {
        std::lock_guard g(lock_);
        // Swapping keeps the lock short: an edit made while the changes are being filled does not
        // wait, and goes into the next block.
        waiting.swap(edits_);
    }
    std::uint64_t n = 0;
    // Each edit is placed at sample offset 0, in the order it was made, and only those the list
    // accepts are counted.
    for (const auto& [id, value] : waiting) n += changes.add(id, 0, value) ? 1 : 0;  // a full list drops the rest, as a host's does
    forwarded_ += n;
}

void ProcessingThread::afterBlock(ParameterChanges& changes)
{
    ++blocks_;
    if (changes.getParameterCount() == 0) return;
    std::lock_guard g(lock_);
    for (int32 q = 0; q < changes.getParameterCount(); ++q) {
        ParamValueQueue* queue = changes.queue(q);
        if (!queue || queue->points().empty()) continue;
        // Only the newest value of a parameter is kept. If id 7 puts out 0.2 and 0.5 in one block
        // and 0.9 in the next before a delivery, one entry of 0.9 remains.
        const ParamValue last = queue->points().back().value;
        const ParamID id = queue->getParameterId();
        auto it = std::find_if(outputs_.begin(), outputs_.end(), [id](const auto& o) { return o.first == id; });
        if (it != outputs_.end()) it->second = last;
        else outputs_.emplace_back(id, last);
    }
}

int ProcessingThread::deliver()
{
    std::vector<std::pair<ParamID, ParamValue>> ready;
    {
        std::lock_guard g(lock_);
        // The controller is called after the lock is released, because an edit it makes in answer
        // would come back through the sink and need the same lock.
        ready.swap(outputs_);
    }
    for (const auto& [id, value] : ready)
        (void)plugin_.controller()->setParamNormalized(id, value);  // an id it does not know stays unknown
    return static_cast<int>(ready.size());
}

void ProcessingThread::startTimer()
{
    if (timer_) return;
    // A timer without a window belongs to the calling thread: it fires only while that thread
    // dispatches messages, and must be stopped there. It carries no pointer of ours, so timers()
    // maps its id to the object.
    timer_ = SetTimer(nullptr, 0, kDeliveryMs, &ProcessingThread::timerProc);
    if (timer_) {
        std::lock_guard g(gTimersLock);
        timers()[timer_] = this;
    }
}

void ProcessingThread::stopTimer()
{
    if (!timer_) return;
    (void)KillTimer(nullptr, timer_);  // ours: it exists
    std::lock_guard g(gTimersLock);
    timers().erase(timer_);
    timer_ = 0;
}

void CALLBACK ProcessingThread::timerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    ProcessingThread* self = nullptr;
    {
        std::lock_guard g(gTimersLock);
        const auto it = timers().find(id);
        // A tick already queued when the timer was stopped can still arrive; its id is no longer
        // listed and it does nothing. The lock is released before deliver(), so a stopTimer() from
        // inside it can take it.
        if (it != timers().end()) self = it->second;
    }
    if (self) (void)self->deliver();
}

bool ProcessingThread::startSilence(int32 channels, double rate, int32 blockSize, std::string* error)
{
    if (thread_) {
        fail(error, "blocks run already");
        return false;
    }
    // The rate test is written as a negated range so that a NaN fails it too.
    if ((channels != 1 && channels != 2) || blockSize < 1 || blockSize > 65536 || !(rate >= 1000.0 && rate <= 384000.0)) {
        fail(error, "one or two channels, a block of 1 to 65536 samples and a rate of 1000 to 384000 Hz");
        return false;
    }
    if (!plugin_.arrangeMainBuses(channels, error)) return false;
    if (plugin_.start(rate, blockSize) != kResultOk) {
        fail(error, "the plug-in did not start processing");
        return false;
    }
    channels_ = channels;
    blockSize_ = blockSize;
    // 512 samples at 48000 Hz last 10.67 ms and give 11. 16 samples round to 0 and are raised to
    // 1, so that the loop still pauses between blocks.
    blockMs_ = std::max<DWORD>(1, static_cast<DWORD>(std::lround(blockSize * 1000.0 / rate)));
    // Cleared before the thread starts, or a run after an earlier stop() would end at once.
    stopping_ = false;
    if (!wake_) wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = wake_ ? CreateThread(nullptr, 0, &ProcessingThread::silenceProc, this, 0, nullptr) : nullptr;
    if (!thread_) {
        // The plug-in was started above and must not be left running without a thread.
        plugin_.stop();
        fail(error, "the processing thread cannot be made");
        return false;
    }
    startTimer();
    return true;
}

DWORD WINAPI ProcessingThread::silenceProc(LPVOID p)
{
    auto* self = static_cast<ProcessingThread*>(p);
    const auto channels = static_cast<std::size_t>(self->channels_);
    const auto size = static_cast<std::size_t>(self->blockSize_);
    std::vector<std::vector<float>> in(channels, std::vector<float>(size)), out(channels, std::vector<float>(size));
    std::vector<float*> inPointers, outPointers;
    for (std::size_t c = 0; c < channels; ++c) {
        inPointers.push_back(in[c].data());
        outPointers.push_back(out[c].data());
    }
    while (!self->stopping_.load()) {
        self->plugin_.inputChanges().clear();
        self->plugin_.inputEvents().clear();
        self->beforeBlock(self->plugin_.inputChanges());
        // Cleared for every block, as the plug-in gets writable pointers and may have changed the
        // input.
        for (auto& b : in) std::fill(b.begin(), b.end(), 0.0f);
        (void)self->plugin_.processBuffers(inPointers.data(), outPointers.data(), self->channels_, self->blockSize_);  // silence goes on
        self->afterBlock(self->plugin_.outputChanges());
        (void)WaitForSingleObject(self->wake_, self->blockMs_);  // the block's time, or stop
    }
    return 0;
}

void ProcessingThread::stop()
{
    if (!thread_) return;
    // Set before the event, so that the woken thread sees it at its next test.
    stopping_ = true;
    (void)SetEvent(wake_);                         // ends the block's wait at once
    (void)WaitForSingleObject(thread_, INFINITE);  // the thread ends after its block
    CloseHandle(thread_);
    thread_ = nullptr;
    stopTimer();
    (void)deliver();
    if (plugin_.running()) plugin_.stop();
}

DWORD WINAPI ProcessingThread::audioProc(LPVOID p)
{
    auto* self = static_cast<ProcessingThread*>(p);
    AudioRun& run = *self->audio_;
    run.ok = processAudio(self->plugin_, *run.in, *run.out, *run.options, *run.report, &run.error);
    return 0;
}

bool ProcessingThread::runAudio(const jmwav::Audio& in, jmwav::Audio& out, ProcessOptions options, ProcessReport& report,
                                std::string* error)
{
    if (thread_) {
        fail(error, "blocks run already");
        return false;
    }
    // These replace any hooks the caller had set in its options, which are a copy here.
    options.beforeBlock = [this](ParameterChanges& c) { beforeBlock(c); };
    options.afterBlock = [this](ParameterChanges& c) { afterBlock(c); };
    // Lives on this stack frame and points at the caller's data. That holds because the function
    // does not return before the thread has ended.
    AudioRun run{&in, &out, &options, &report, {}, false};
    audio_ = &run;
    HANDLE thread = CreateThread(nullptr, 0, &ProcessingThread::audioProc, this, 0, nullptr);
    if (!thread) {
        audio_ = nullptr;
        fail(error, "the processing thread cannot be made");
        return false;
    }
    // Waits in slices of 10 ms, so that windows stay alive and output values keep reaching the
    // controller during a long pass.
    while (WaitForSingleObject(thread, 10) == WAIT_TIMEOUT) {
        dispatchMessages();
        (void)deliver();
    }
    CloseHandle(thread);
    audio_ = nullptr;
    // One more round after the thread's end, for values put out since the last slice.
    dispatchMessages();
    (void)deliver();
    if (!run.ok) fail(error, run.error);
    return run.ok;
}

}  // namespace vst3host
