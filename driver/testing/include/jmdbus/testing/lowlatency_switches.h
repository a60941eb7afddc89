// The low-latency benchmark's client side, shared by the in-process benchmark and the client program
// of its simhost form (lowlatency_switch_client.cpp): on a machine with the default bed, the bus
// driver's virtual device added, one HT470DS connected as the connection manager connects it, and a
// low-latency client running at a buffer length, it notes when each wait on the buffer-switch event
// returns and what the switch counter said then. The switches' own times are the probed driver's
// stamps (jmdbusProbeSwitchStamps), read where the driver runs.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jmdbus::testing::switches {

// One return of the client's wait: the switch counter then, and the performance counter (100 ns, the
// machine's clock) taken first thing after the wait returned.
struct Wake {
    std::uint32_t counter;
    std::int64_t ticks;
};

// The bus driver's virtual device on "\\.\1394BUS0" (jmdbus::testing::addVirtualDevice, for the
// programs that do not see the 1394 headers).
bool addVirtualDevice();
// Waits (up to 5 s) for the bus driver's interface.
bool waitForInterface();

// The connection manager's part, made once: the HT470DS connected (18 channels each way, buffers of
// 4 packets, 48 kHz) and enabled.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool connected() const { return connected_; }
    // A low-latency client with buffers of length samples (both halves) and two output channels:
    // started, the waits of `switches` switches after the first ones (the stream's start, the time
    // line's lock) noted, stopped. out starts with the last wake before the measured ones (its
    // switches are not counted). False with error set when something failed.
    bool measure(ULONG length, std::size_t switches, std::vector<Wake>& out, std::string& error);

private:
    HANDLE manager_ = INVALID_HANDLE_VALUE;
    bool connected_ = false;
};

// Latencies in microseconds, one per switch (every switch counted: a wait that found the counter
// several switches on serves each of them, each from its own stamp), from the driver's stamps
// (indexed by counter modulo ringSize). False when a stamp is missing or lies after its wake.
bool latencies(const std::vector<Wake>& wakes, const std::int64_t* stamps, std::size_t ringSize, std::vector<double>& out,
               std::string& error);

// The floor of the same work, measured beside it: one thread stamps the monotonic clock and wakes a
// futex word that another thread (shared: of another process, through shared memory) sleeps on, once
// per period; the sleeper notes when each wait returned. What the machine adds to a wake-up is the
// switch latency less this.
inline constexpr std::size_t kFloorRing = 1024;
struct FloorPage {
    std::int32_t sequence;  // the last wake given (1, 2, ...)
    std::int32_t reserved;
    std::int64_t stamps[kFloorRing];  // CLOCK_MONOTONIC ns of wake n, at n % kFloorRing
};
// The waker: count wakes, one per period.
void floorWake(FloorPage& page, std::size_t count, std::int64_t periodNs, bool shared);
// The sleeper: microseconds from each stamp to the wait's return (every wake counted, also several
// found at once).
void floorSleep(FloorPage& page, std::size_t count, bool shared, std::vector<double>& out);

}  // namespace jmdbus::testing::switches
