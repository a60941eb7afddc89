// ZuSystem: the offline system. A second implementation of CZuSystem that simulates two audio
// interfaces with fixed names, clock sources and channel names, keeps the settings a program changes,
// and reports each change to the notification callback at once, on the calling thread. The editor
// uses it when it is not to use the driver.
#pragma once

#include <cstdint>
#include <map>

#include "zusystem/zusystem.h"

namespace zusystem {

class ZuSystem : public CZuSystem {
public:
    // The simulated units' ids.
    static constexpr std::uint64_t kFirstUnit = 0;
    static constexpr std::uint64_t kSecondUnit = 1;

    ZuSystem() = default;
    ~ZuSystem() override = default;

    [[nodiscard]] std::uint32_t open() override;
    [[nodiscard]] std::uint32_t getSystemStatus(ZuSystemStatus* status) override;
    [[nodiscard]] std::uint32_t getSampleRate(std::uint32_t* rate) override;
    [[nodiscard]] std::uint32_t getSampleRates(std::uint32_t* count, std::uint32_t* rates) override;
    [[nodiscard]] std::uint32_t getWordClockMaster(std::uint64_t* deviceId) override;
    [[nodiscard]] std::uint32_t getClockSource(std::uint64_t deviceId, std::uint32_t* index) override;
    [[nodiscard]] std::uint32_t getClockSourceStatus(std::uint64_t deviceId, std::uint32_t* count, std::uint32_t* words) override;
    [[nodiscard]] std::uint32_t getDigitalIoMode(std::uint64_t deviceId, std::uint32_t* mode) override;
    [[nodiscard]] std::uint32_t getPortCount(std::uint64_t deviceId, bool input, std::uint32_t* count) override;
    [[nodiscard]] std::uint32_t getPortNames(std::uint64_t deviceId, bool input, ZuPortName* names, std::uint32_t capacity) override;
    [[nodiscard]] std::uint32_t getBufferSize(std::uint32_t* current, std::uint32_t* minimum) override;
    [[nodiscard]] std::uint32_t getWdmRouting(std::uint32_t routing[8]) override;
    [[nodiscard]] std::uint32_t getHostStreamParameters(std::uint32_t* first, std::uint32_t* second) override;
    [[nodiscard]] std::uint32_t setSampleRate(std::uint32_t rate) override;
    [[nodiscard]] std::uint32_t setWordClockMaster(std::uint64_t deviceId) override;
    [[nodiscard]] std::uint32_t setClockSource(std::uint64_t deviceId, std::uint32_t index) override;
    [[nodiscard]] std::uint32_t setDigitalIoMode(std::uint64_t deviceId, std::uint32_t mode) override;
    [[nodiscard]] std::uint32_t setBufferSize(std::uint32_t samples, std::uint32_t* accepted) override;
    [[nodiscard]] std::uint32_t setWdmRouting(const std::uint32_t routing[8]) override;
    // Replaces any earlier pair.
    [[nodiscard]] std::uint32_t setNotificationCallback(ZuNotifyCallback callback, void* context) override;
    [[nodiscard]] std::uint32_t identifyDevice(std::uint64_t deviceId) override;
    [[nodiscard]] std::uint32_t resetDeviceNumbers() override;
    [[nodiscard]] std::uint32_t openUpdatePage(std::uint32_t modelId) override;

private:
    void notify(std::uint32_t flags, const std::uint64_t* id, std::uint32_t value);
    void buildStatus(ZuSystemStatus* status) const;

    std::uint32_t sampleRate_ = 48000;
    std::uint64_t wordClockMaster_ = 0;
    std::map<std::uint64_t, std::uint32_t> clockSources_;
    std::map<std::uint64_t, std::uint32_t> digitalIoCodes_;
    std::uint32_t routing_[8] = {};
    ZuNotifyCallback callback_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace zusystem
