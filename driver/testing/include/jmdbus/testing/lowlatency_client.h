// A low-latency client for tests that does what the ASIO driver does through the bus driver's
// low-latency codes: describe the channels, open the client with its four events and two shared
// words, create the channel buffers in memory the driver can lock (VirtualAlloc: the shared-memory
// arena under simhost), start, wait on the events, stop, dispose and close. It speaks the 64-bit
// record forms, or the 32-bit ones for a 32-bit simulated process.
#pragma once

#include <windows.h>

#include <jmdbus/jmdbus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace jmdbus::testing {

class LowLatencyTestClient {
public:
    enum class Form { Bits64, Bits32 };
    struct Options {
        Form form = Form::Bits64;
        ULONG sendBits = 24;  // sample widths the client asks for (16: 16-bit buffers)
        ULONG receiveBits = 24;
    };
    // The client record as both forms decode.
    struct Info {
        ULONG sampleRate = 0;
        ULONG rateCount = 0;
        ULONG rates[JMDBUS_MAX_RATES] = {};
        ULONG bufferLength = 0;
        ULONG transmitBuffering = 0;
        ULONG receiveBuffering = 0;
        ULONG outputCount = 0;
        char outputNames[JMDBUS_ASIO_MAX_CHANNELS][JMDBUS_TEXT_LENGTH] = {};
        ULONG outputDeviceNumbers[JMDBUS_ASIO_MAX_CHANNELS] = {};
        ULONG inputCount = 0;
        char inputNames[JMDBUS_ASIO_MAX_CHANNELS][JMDBUS_TEXT_LENGTH] = {};
        UCHAR samples32Bit = 0;
        ULONG status = 0;
    };
    // The buffer record before it is sent, for tests that spoil it; addresses as 64-bit values.
    struct BufferRequest {
        ULONG bufferLength = 0;
        ULONG outputUsed[JMDBUS_ASIO_MAX_CHANNELS] = {};
        ULONG outputDeviceNumbers[JMDBUS_ASIO_MAX_CHANNELS] = {};
        ULONG64 outputs[JMDBUS_ASIO_MAX_CHANNELS] = {};
        ULONG inputUsed[JMDBUS_ASIO_MAX_CHANNELS] = {};
        ULONG64 inputs[JMDBUS_ASIO_MAX_CHANNELS] = {};
    };
    // What a request gave back: the Win32 outcome and the status word.
    struct Outcome {
        BOOL ok = FALSE;
        DWORD error = 0;
        ULONG status = 0xFFFFFFFFu;
        bool done() const { return ok && status == JMDBUS_ASIO_STATUS_SUCCESS; }
    };

    // device: an open handle of the bus driver's interface (the caller keeps it).
    LowLatencyTestClient(HANDLE device, Options options);
    explicit LowLatencyTestClient(HANDLE device) : LowLatencyTestClient(device, Options{}) {}
    // Stops, disposes and closes what it opened, then frees its memory.
    ~LowLatencyTestClient();
    LowLatencyTestClient(const LowLatencyTestClient&) = delete;
    LowLatencyTestClient& operator=(const LowLatencyTestClient&) = delete;

    Outcome getInfo(Info* info = nullptr);
    Outcome open(Info* info = nullptr);
    // Buffers of L samples for the listed output and input channels; fill lets a test change the
    // record before it goes.
    Outcome createBuffers(ULONG length, const std::vector<ULONG>& outputs, const std::vector<ULONG>& inputs,
                          const std::function<void(BufferRequest&)>& fill = nullptr);
    Outcome dispose();
    Outcome start();
    Outcome stop();
    Outcome close();
    BOOL reload();

    // Waits for any of the four events: ASIO_EVENT_* of the one signalled, or -1 on time-out.
    int wait(DWORD milliseconds);
    // The event's handle (to wait on one alone).
    HANDLE event(ULONG which) const { return events_[which]; }
    ULONG switchCounter() const { return words_[0]; }
    ULONG halfOffset() const { return words_[1]; }
    // The channel buffers (L samples of 4 bytes, or 2 with 16-bit samples); null when not created.
    void* outputBuffer(ULONG channel) const;
    void* inputBuffer(ULONG channel) const;
    ULONG bufferLength() const { return length_; }

private:
    // Memory the driver may lock for a process of this form (below 4 GiB for 32-bit clients).
    void* allocate(size_t bytes);
    void release(void* p, size_t bytes);
    void freeBuffers();
    Outcome statusCode(ULONG code);
    template <class Record>
    Outcome clientInfo(ULONG code, bool open, Info* info);
    template <class Record>
    Outcome sendBuffers(ULONG code, const BufferRequest& b);

    HANDLE device_;
    Options options_;
    HANDLE events_[4] = {};
    volatile ULONG* words_ = nullptr;  // switch counter, half offset
    std::vector<void*> outputs_;
    std::vector<void*> inputs_;
    ULONG length_ = 0;
    size_t bufferBytes_ = 0;
    bool opened_ = false;  // this client opened the driver's client and has not closed it
};

}  // namespace jmdbus::testing
