// A client process's overlapped requests in the daemon: their buffers while they run, and how their
// ends travel to the client (a Completion on its process channel) and back (Delivered), so that the
// client's OVERLAPPED and buffer hold the result before its event is signalled or its completion
// packet queued.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/io.h"

namespace simhost {

class ClientIo final : public sim::CompletionSink {
public:
    ClientIo();
    ~ClientIo() override;

    struct Request {
        std::vector<BYTE> input;
        std::vector<BYTE> output;
    };
    // A new request's buffers (null when the cookie is in use: a malformed request).
    Request* begin(std::uint64_t cookie, std::vector<BYTE> input, ULONG outputLength);
    // After ioRequest returned: the request did not complete through the sink (failed, or was served
    // synchronously); its buffers go.
    void forget(std::uint64_t cookie);
    // Whether the request completed at once through the sink (it then waits for Delivered).
    bool completedAtOnce(std::uint64_t cookie);
    // The client wrote the end: signal and queue it. False for a cookie with no completed request.
    bool delivered(std::uint64_t cookie);
    // The client is gone: nothing more is sent; requests still with their drivers keep their buffers
    // until they end.
    void close();

    // Completion frames waiting for the process channel; wakeFd() is readable while there are any.
    int wakeFd() const noexcept { return wakeFd_; }
    std::deque<std::vector<std::uint8_t>> takeFrames();

    void completed(sim::IoRequest& request, bool pended) noexcept override;

private:
    struct Record {
        Request buffers;
        bool completed = false;
        sim::Ref<sim::FileObject> file;
        sim::Ref<sim::Object> event;
        bool suppressPort = false;
        ULONG_PTR overlapped = 0;
        NTSTATUS status = STATUS_PENDING;
        ULONG_PTR information = 0;
    };
    std::mutex mutex_;
    bool closed_ = false;
    std::map<std::uint64_t, std::unique_ptr<Record>> records_;
    std::deque<std::vector<std::uint8_t>> frames_;
    int wakeFd_ = -1;
};

}  // namespace simhost
