// The low-latency (ASIO) client of the bus device: the single client that hands the driver one
// buffer per channel in its own process and is woken by its buffer-switch event at every half
// buffer. Its control codes open and close the client, describe the channels, lock and map the
// buffers and hand them to the streams, and start and stop the buffer switches; the samples
// themselves are moved by the stream engine (JMD_ASIO_LINK and the streams' low-latency slots).
#pragma once

#include <kit/kit.h>

#include <jmdbus/jmdbus_asio.h>

#include "device/support/request.h"
#include "lowlatency/lowlatency_host.h"

class CJmrFWStreamEngine;
class CJmrFWStream;

namespace jmdbus {

class Configuration;
class ChildDevices;

class LowLatencyClient {
public:
    LowLatencyClient(ILowLatencyHost& host, CJmrFWStreamEngine& engine, Configuration& config, ChildDevices& children);
    ~LowLatencyClient();
    LowLatencyClient(const LowLatencyClient&) = delete;
    LowLatencyClient& operator=(const LowLatencyClient&) = delete;

    // Serves one control code of the family (IOCTL_JMDBUS_ASIO_*). Every outcome but a short
    // record is a status word with success.
    [[nodiscard]] NTSTATUS dispatch(ULONG code, IoctlRequest& r);

    // The handle's close: when it owns the client, the client stops, its buffers, events and
    // shared words go and it is closed.
    void releaseOf(PFILE_OBJECT file);
    // Everything goes, whoever owns it (removal of the device).
    void releaseAll();

    bool isOpen() const noexcept { return __atomic_load_n(&open_, __ATOMIC_ACQUIRE); }
    bool buffersCreated() const noexcept { return __atomic_load_n(&buffersCreated_, __ATOMIC_ACQUIRE); }
    // Signals one of the client's four events (ASIO_EVENT_*) when the client is open and gave it.
    void signalEvent(ULONG which);
    // The reset-request event for the low-latency reset timer.
    void signalResetRequest() { signalEvent(ASIO_EVENT_RESET_REQUEST); }
    // Puts every output buffer on the transmit-stream slot that carries its unit's channel now
    // (after units came or went). False when there are no buffers or no transmit stream.
    bool remapOutputs();

private:
    // One channel as the client sees it.
    struct Channel {
        ULONG deviceNumber;
        ULONG index;  // within its unit's stream
        CHAR name[JMDBUS_TEXT_LENGTH];
    };
    // Where a client input channel is received: the stream and its slot.
    struct InputSlot {
        CJmrFWStream* stream;
        ULONG slot;
    };
    // One user buffer locked and mapped into system space.
    struct Mapping {
        PMDL mdl = nullptr;
        PVOID system = nullptr;
    };

    // Both record forms have the same field names.
    template <class Info>
    [[nodiscard]] NTSTATUS clientInfo(IoctlRequest& r, bool open);
    template <class Info>
    ULONG describe(Info& c);
    template <class Info>
    ULONG takeClient(const Info& c, PFILE_OBJECT file);
    template <class Buffers>
    [[nodiscard]] NTSTATUS createBuffers(IoctlRequest& r);
    template <class Buffers>
    ULONG createBuffersChecked(const Buffers& b);
    ULONG dispose();
    ULONG start();
    ULONG stop();
    ULONG close();
    void reload();

    bool anyStream();
    // The playback channels in transmit-stream slot order (every unit's transmit channels while the
    // transmit stream exists): device number and index within its unit's stream per slot. With
    // enabledOnly, the client's outputs: the channels of the enabled units only.
    ULONG playbackChannels(Channel (&out)[JMDBUS_ASIO_MAX_CHANNELS], bool enabledOnly);
    // The client's inputs: the channels of the first receive stream of every enabled unit that has
    // a stream object, in unit order; slots (may be null) tells where each is received.
    ULONG captureChannels(Channel (&out)[JMDBUS_ASIO_MAX_CHANNELS], InputSlot* slots);
    void releaseEvents();
    void releaseWords();
    // The streams' low-latency state cleared and every buffer unlocked and freed.
    void releaseBuffers();
    void detachFromStreams();
    void stopClientTimeLine();

    static bool lock(ULONG64 address, ULONG bytes, Mapping& m);
    static void unlock(Mapping& m);

    ILowLatencyHost& host_;
    CJmrFWStreamEngine& engine_;
    Configuration& config_;
    ChildDevices& children_;
    bool open_ = false;
    bool buffersCreated_ = false;
    bool running_ = false;
    PFILE_OBJECT owner_ = nullptr;
    PKEVENT events_[4] = {};
    Mapping switchCounter_;
    Mapping halfOffset_;
    ULONG openBufferLength_ = 0;  // L reported when the client opened
    ULONG bufferLength_ = 0;      // L of the buffers
    ULONG sendBits_ = 32;
    ULONG receiveBits_ = 32;
    UCHAR samples32Bit_ = 0;
    Mapping outputs_[JMDBUS_ASIO_MAX_CHANNELS];
    Mapping inputs_[JMDBUS_ASIO_MAX_CHANNELS];
    PVOID staging_[JMDBUS_ASIO_MAX_CHANNELS] = {};
    // Per output channel: index within its unit's stream (0xFFFFFFFF none) and device number.
    ULONG outputIndex_[JMDBUS_ASIO_MAX_CHANNELS] = {};
    ULONG outputDevice_[JMDBUS_ASIO_MAX_CHANNELS] = {};
    // Guards events_ for the signalling paths (DPCs, configuration) against close.
    kit::SpinLock eventLock_;
};

}  // namespace jmdbus
