// CZuSystem: the driver-access interface of the system layer. A program reads the configuration of
// the units connected to the bus driver through it and asks for changes; CZuSystemWin implements it
// on the bus driver's device interface, ZuSystem (the offline system) simulates two units.
//
// Every operation returns a result code: 0 success, else one of the codes below, a Win32 error of a
// failed request, or the driver's command status.
#pragma once

#include <cstdint>

#include "zusystem/zusystemstatus.h"

namespace zusystem {

inline constexpr std::uint32_t kZuOk = 0;
inline constexpr std::uint32_t kZuNoDriver = 10;           // getSystemStatus without an active bus
inline constexpr std::uint32_t kZuBadArgument = 87;        // null pointer, unknown unit, buffer too small
inline constexpr std::uint32_t kZuBusy = 170;              // the driver (or the client's command ring) is busy
inline constexpr std::uint32_t kZuNoInterface = 4800;      // open: no device interface of the bus driver
inline constexpr std::uint32_t kZuBadVersion = 4801;       // open: the interface version is not the driver's
inline constexpr std::uint32_t kZuCompletedAtOnce = 4810;  // a command completed at once with status 0 (success)
inline constexpr std::uint32_t kZuFailed = 0xFFFFFFFFu;    // open, setNotificationCallback, openUpdatePage

// Channel and port names as getPortNames copies them.
using ZuPortName = char[kZuTextLength];

class CZuSystem {
public:
    CZuSystem() = default;
    virtual ~CZuSystem() = default;
    CZuSystem(const CZuSystem&) = delete;
    CZuSystem& operator=(const CZuSystem&) = delete;

    // 1: opens the buses and starts the notification threads; called once.
    [[nodiscard]] virtual std::uint32_t open() = 0;
    // 2: the configuration in the 2072-byte record.
    [[nodiscard]] virtual std::uint32_t getSystemStatus(ZuSystemStatus* status) = 0;
    // 3
    [[nodiscard]] virtual std::uint32_t getSampleRate(std::uint32_t* rate) = 0;
    // 4: *count 0 asks for the count only; else *count is the capacity of rates.
    [[nodiscard]] virtual std::uint32_t getSampleRates(std::uint32_t* count, std::uint32_t* rates) = 0;
    // 5: kZuNoDevice when there is no word-clock master.
    [[nodiscard]] virtual std::uint32_t getWordClockMaster(std::uint64_t* deviceId) = 0;
    // 6
    [[nodiscard]] virtual std::uint32_t getClockSource(std::uint64_t deviceId, std::uint32_t* index) = 0;
    // 7: one status word per clock source, in list order; count as in getSampleRates.
    [[nodiscard]] virtual std::uint32_t getClockSourceStatus(std::uint64_t deviceId, std::uint32_t* count, std::uint32_t* words) = 0;
    // 8
    [[nodiscard]] virtual std::uint32_t getDigitalIoMode(std::uint64_t deviceId, std::uint32_t* mode) = 0;
    // 9: input false: the stream the computer sends; true: the stream it receives.
    [[nodiscard]] virtual std::uint32_t getPortCount(std::uint64_t deviceId, bool input, std::uint32_t* count) = 0;
    // 10: capacity in names.
    [[nodiscard]] virtual std::uint32_t getPortNames(std::uint64_t deviceId, bool input, ZuPortName* names, std::uint32_t capacity) = 0;
    // 11: in samples.
    [[nodiscard]] virtual std::uint32_t getBufferSize(std::uint32_t* current, std::uint32_t* minimum) = 0;
    // 12: the 8 words of the WDM routing (output unit id low/high, left, right; input the same).
    [[nodiscard]] virtual std::uint32_t getWdmRouting(std::uint32_t routing[8]) = 0;
    // 13: the host stream's two buffer values.
    [[nodiscard]] virtual std::uint32_t getHostStreamParameters(std::uint32_t* first, std::uint32_t* second) = 0;
    // 14 to 17: configuration commands, not awaited (their end arrives as a notification).
    [[nodiscard]] virtual std::uint32_t setSampleRate(std::uint32_t rate) = 0;
    [[nodiscard]] virtual std::uint32_t setWordClockMaster(std::uint64_t deviceId) = 0;
    [[nodiscard]] virtual std::uint32_t setClockSource(std::uint64_t deviceId, std::uint32_t index) = 0;
    [[nodiscard]] virtual std::uint32_t setDigitalIoMode(std::uint64_t deviceId, std::uint32_t mode) = 0;
    // 18: in samples.
    [[nodiscard]] virtual std::uint32_t setBufferSize(std::uint32_t samples, std::uint32_t* accepted) = 0;
    // 19
    [[nodiscard]] virtual std::uint32_t setWdmRouting(const std::uint32_t routing[8]) = 0;
    // 20: one callback at a time; a null function clears it.
    [[nodiscard]] virtual std::uint32_t setNotificationCallback(ZuNotifyCallback callback, void* context) = 0;
    // 21
    [[nodiscard]] virtual std::uint32_t identifyDevice(std::uint64_t deviceId) = 0;
    // 22
    [[nodiscard]] virtual std::uint32_t resetDeviceNumbers() = 0;
    // 23: the model's firmware update page in the shell.
    [[nodiscard]] virtual std::uint32_t openUpdatePage(std::uint32_t modelId) = 0;
};

}  // namespace zusystem
