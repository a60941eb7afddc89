// CZuSystemWinEx: the control panel's driver client with the two requests only the control panel
// makes: the notice that the ASIO configuration in the registry changed, and the input and output
// latency a given ASIO buffer size would give. Both go on the active bus's plain handle of the
// base client and take no lock of its (GUI thread only).
#pragma once

#include <cstdint>

#include <zusystem/zusystemwin.h>

namespace jmdcpl {

class CZuSystemWinEx : public zusystem::CZuSystemWin {
public:
    CZuSystemWinEx() = default;
    ~CZuSystemWinEx() override = default;

    // IOCTL_JMDBUS_ASIO_RELOAD: 0, else the Win32 error.
    [[nodiscard]] std::uint32_t NotifyAsioConfigChanged();
    // IOCTL_JMDBUS_STREAM_PARAMETER with the latencies-for-a-size selector (word 2 = twice
    // bufferSize): on success words 3 and 4 into the outputs and 0; else the Win32 error and both
    // outputs unchanged.
    [[nodiscard]] std::uint32_t GetLatency(std::uint32_t* inputLatency, std::uint32_t* outputLatency, std::uint32_t bufferSize);
};

}  // namespace jmdcpl
