// The stand-in host's processing thread, as hosts run one: the plug-in's process calls arrive on a
// thread of their own while host calls and timers arrive on the user-interface thread (the thread
// that made the ProcessingThread). The controller's edits (performEdit on the component handler)
// reach the processor as input parameter changes at offset 0 of the next block; the processor's
// output parameter changes go back to the controller's setParamNormalized on the user-interface
// thread (deliver, which a 20 ms timer of that thread calls while blocks run).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vst3host/host.h"

namespace vst3host {

class ProcessingThread {
public:
    // The plug-in's component handler hands its edits here from now on.
    explicit ProcessingThread(Plugin& plugin);
    // stop(); the handler's edits go nowhere else.
    ~ProcessingThread();
    ProcessingThread(const ProcessingThread&) = delete;
    ProcessingThread& operator=(const ProcessingThread&) = delete;

    // Blocks of silence through the main buses (channels 1 or 2; arranged and started here), one
    // every blockSize / rate seconds of the machine's clock, until stop(). False, with the reason
    // in *error, when the buses, the start or the thread fail, or blocks already run.
    bool startSilence(int32 channels, double rate, int32 blockSize, std::string* error = nullptr);
    // Ends the blocks (the thread joined), delivers what is left and stops the plug-in's
    // processing; nothing when no blocks run.
    void stop();

    // A file through the plug-in (processAudio) on the processing thread, while this thread runs
    // its messages and delivers the output changes; returns once the file is through, with
    // processAudio's answer.
    bool runAudio(const jmwav::Audio& in, jmwav::Audio& out, ProcessOptions options, ProcessReport& report, std::string* error = nullptr);

    // On the user-interface thread: the output changes of the blocks since the last call, the last
    // value of each id, to the controller's setParamNormalized in the order the ids came; their
    // number.
    int deliver();

    // The blocks run and the edits handed to the processor so far.
    std::uint64_t blocks() const { return blocks_.load(); }
    std::uint64_t forwarded() const { return forwarded_.load(); }

private:
    static DWORD WINAPI silenceProc(LPVOID self);
    static DWORD WINAPI audioProc(LPVOID self);
    static void CALLBACK timerProc(HWND, UINT, UINT_PTR id, DWORD);
    // On the processing thread: the waiting edits into changes; the block's output changes kept.
    void beforeBlock(ParameterChanges& changes);
    void afterBlock(ParameterChanges& changes);
    void startTimer();
    void stopTimer();

    Plugin& plugin_;
    std::mutex lock_;
    std::vector<std::pair<ParamID, ParamValue>> edits_;    // waiting for the next block
    std::vector<std::pair<ParamID, ParamValue>> outputs_;  // waiting for deliver
    HANDLE thread_ = nullptr;
    HANDLE wake_ = nullptr;  // set by stop: ends the wait between blocks
    UINT_PTR timer_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> blocks_{0};
    std::atomic<std::uint64_t> forwarded_{0};
    int32 channels_ = 0;
    int32 blockSize_ = 0;
    DWORD blockMs_ = 0;
    // runAudio's work.
    struct AudioRun {
        const jmwav::Audio* in;
        jmwav::Audio* out;
        ProcessOptions* options;
        ProcessReport* report;
        std::string error;
        bool ok = false;
    };
    AudioRun* audio_ = nullptr;
};

}  // namespace vst3host
