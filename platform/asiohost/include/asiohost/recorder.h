// A recording of the host's inputs that the buffer-switch thread feeds without waiting: the switch
// copies each block into a ring of its own size (no allocation, no file call, no lock), and a
// writer thread takes the ring's frames into the WAV file. A block that finds the ring full is
// dropped whole and counted, so a slow disk shows as dropped frames rather than late switches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jmwav/wav.h"

namespace asiohost {

class Recorder {
public:
    // ringFrames: what the ring holds, in frames of all channels.
    explicit Recorder(std::size_t ringFrames = 96000) : ringFrames_(ringFrames) {}
    ~Recorder() { (void)close(); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Creates the file and starts the writer; false (with error) when the file cannot be made.
    [[nodiscard]] bool open(const std::string& path, std::uint32_t rate, std::uint32_t channels, std::uint32_t bits,
                            std::string* error = nullptr);
    bool isOpen() const { return open_.load(std::memory_order_acquire); }
    // The switch thread: frames of each input (missing inputs, or more than the file's channels,
    // are silent or left out); dropped whole when the ring has no room for them.
    void push(const std::vector<const std::int32_t*>& inputs, std::size_t frames);
    // Writes what the ring still holds, ends the writer and closes the file; false when a write
    // failed at any time.
    bool close();
    std::uint64_t framesWritten() const { return written_.load(std::memory_order_acquire); }
    std::uint64_t framesDropped() const { return dropped_.load(std::memory_order_acquire); }

private:
    void writerLoop();
    // Moves the ring's frames into the file; false when a write failed.
    bool drain();

    const std::size_t ringFrames_;
    std::uint32_t channels_ = 0;
    std::vector<std::int32_t> ring_;  // ringFrames_ x channels_ values
    // Frames pushed and taken so far; the ring index is each modulo ringFrames_.
    std::atomic<std::uint64_t> head_{0};
    std::atomic<std::uint64_t> tail_{0};
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<bool> open_{false};
    std::atomic<bool> failed_{false};
    jmwav::Writer file_;
    std::vector<std::int32_t> chunk_;  // the writer's copy out of the ring
    std::mutex m_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace asiohost
