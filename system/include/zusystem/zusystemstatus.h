// The system status record that the driver clients fill (CZuSystem::getSystemStatus) and the
// notification callback they call. The record crosses deliverables (control panel, editor and its
// device plug-ins, host extension): its layout is binding byte for byte, little-endian.
#pragma once

#include <jmbase/layout.h>

#include <cstdint>

namespace zusystem {

inline constexpr std::uint32_t kZuTextLength = 32;
inline constexpr std::uint32_t kZuMaxUnits = 3;
inline constexpr std::uint32_t kZuMaxRates = 8;
inline constexpr std::uint32_t kZuMaxClockSources = 8;
inline constexpr std::uint32_t kZuMaxDigitalIoModes = 8;
// The device id that stands for no unit.
inline constexpr std::uint64_t kZuNoDevice = 0xFFFFFFFFFFFFFFFFull;

// One unit. The clock-source block (112..407) and the digital I/O block (408..671) are byte copies
// of the driver's lists; only `count` entries of each are meaningful.
struct ZuSystemUnit {
    std::uint64_t deviceId;                                        // 0
    std::uint32_t deviceNumber;                                    // 8: given by the connection manager
    std::uint32_t modelId;                                         // 12
    char modelName[kZuTextLength];                                 // 16: NUL-terminated
    char firmwareVersion[kZuTextLength];                           // 48: NUL-terminated
    char unitName[kZuTextLength];                                  // 80: NUL-terminated
    std::uint32_t clockSourceIndex;                                // 112: current clock source
    std::uint32_t clockSourceCount;                                // 116: 0..8
    char clockSourceNames[kZuMaxClockSources][kZuTextLength];      // 120
    std::uint32_t clockSourceStatus[kZuMaxClockSources];           // 376: bit 0 significant
    std::uint32_t digitalIoMode;                                   // 408: current mode index
    std::uint32_t digitalIoModeCount;                              // 412: 0..8
    char digitalIoModeNames[kZuMaxDigitalIoModes][kZuTextLength];  // 416
};
JM_RECORD(ZuSystemUnit, 672);
JM_FIELD(ZuSystemUnit, deviceId, 0);
JM_FIELD(ZuSystemUnit, deviceNumber, 8);
JM_FIELD(ZuSystemUnit, modelId, 12);
JM_FIELD(ZuSystemUnit, modelName, 16);
JM_FIELD(ZuSystemUnit, firmwareVersion, 48);
JM_FIELD(ZuSystemUnit, unitName, 80);
JM_FIELD(ZuSystemUnit, clockSourceIndex, 112);
JM_FIELD(ZuSystemUnit, clockSourceCount, 116);
JM_FIELD(ZuSystemUnit, clockSourceNames, 120);
JM_FIELD(ZuSystemUnit, clockSourceStatus, 376);
JM_FIELD(ZuSystemUnit, digitalIoMode, 408);
JM_FIELD(ZuSystemUnit, digitalIoModeCount, 412);
JM_FIELD(ZuSystemUnit, digitalIoModeNames, 416);

// The configuration of the connected units, 2072 bytes.
struct ZuSystemStatus {
    std::uint32_t sampleRate;          // 0: Hz
    std::uint32_t reserved;            // 4: left as the caller supplied it (callers clear the record)
    std::uint64_t wordClockMaster;     // 8: device id of the word-clock master unit, kZuNoDevice: none
    std::uint32_t rateCount;           // 16: 0..8
    std::uint32_t rates[kZuMaxRates];  // 20: Hz
    std::uint32_t unitCount;           // 52: 0..3
    ZuSystemUnit units[kZuMaxUnits];   // 56: entry i at 56 + 672 x i
};
JM_RECORD(ZuSystemStatus, 2072);
JM_FIELD(ZuSystemStatus, sampleRate, 0);
JM_FIELD(ZuSystemStatus, reserved, 4);
JM_FIELD(ZuSystemStatus, wordClockMaster, 8);
JM_FIELD(ZuSystemStatus, rateCount, 16);
JM_FIELD(ZuSystemStatus, rates, 20);
JM_FIELD(ZuSystemStatus, unitCount, 52);
JM_FIELD(ZuSystemStatus, units, 56);
JM_FIELD(ZuSystemStatus, units[1], 728);
JM_FIELD(ZuSystemStatus, units[2], 1400);

// The notification callback (a plain function): context as given to setNotificationCallback; flags
// the driver's event bits unchanged (JMDBUS_NOTIFY_*); deviceIds null when deviceIdCount is 0, else
// deviceIdCount (0..3) unit ids valid only during the call; value the new sample rate with bit 0x2,
// 0xFFFFFFFF when a clock-source status word changed, else 0; reserved 0.
using ZuNotifyCallback = void (*)(void* context, std::uint32_t flags, const std::uint64_t* deviceIds, std::uint32_t deviceIdCount,
                                  std::uint32_t value, std::uint32_t reserved);

}  // namespace zusystem
