// The ASIO driver interface as this system's drivers and hosts speak it: the driver is an
// in-process COM object whose class id is also the interface id the host asks for, with the
// IASIO operations in slots 3 to 23 after IUnknown, and plain C callbacks the host hands over with
// its buffers. Hosts and drivers of this build share this one header; the records use fixed-width
// fields (a 32-bit "long"), and the 64-bit sample position and time stamp travel as two 32-bit
// halves.
#pragma once

#include <unknwn.h>

#include <cstdint>

#include <jmbase/layout.h>

using ASIOBool = std::int32_t;
using ASIOError = std::int32_t;
using ASIOSampleRate = double;
using ASIOSampleType = std::int32_t;

inline constexpr ASIOBool ASIOFalse = 0;
inline constexpr ASIOBool ASIOTrue = 1;

// Results.
inline constexpr ASIOError ASE_OK = 0;
inline constexpr ASIOError ASE_SUCCESS = 0x3F4847A0;
inline constexpr ASIOError ASE_NotPresent = -1000;
inline constexpr ASIOError ASE_HWMalfunction = -999;
inline constexpr ASIOError ASE_InvalidParameter = -998;
inline constexpr ASIOError ASE_InvalidMode = -997;
inline constexpr ASIOError ASE_SPNotAdvancing = -996;
inline constexpr ASIOError ASE_NoClock = -995;
inline constexpr ASIOError ASE_NoMemory = -994;

// Sample types of the channels' buffers.
inline constexpr ASIOSampleType ASIOSTInt16LSB = 16;
inline constexpr ASIOSampleType ASIOSTInt32LSB = 18;

// asioMessage selectors the drivers send.
inline constexpr std::int32_t kAsioResetRequest = 3;
inline constexpr std::int32_t kAsioBufferSizeChange = 4;
inline constexpr std::int32_t kAsioLatenciesChanged = 6;
inline constexpr std::int32_t kAsioSupportsTimeInfo = 7;

// future selectors.
inline constexpr std::int32_t kAsioEnableTimeCodeRead = 1;
inline constexpr std::int32_t kAsioDisableTimeCodeRead = 2;
inline constexpr std::int32_t kAsioCanTimeInfo = 10;

// AsioTimeInfo flags.
inline constexpr std::uint32_t kSystemTimeValid = 0x1;
inline constexpr std::uint32_t kSamplePositionValid = 0x2;
inline constexpr std::uint32_t kSampleRateValid = 0x4;
inline constexpr std::uint32_t kSpeedValid = 0x8;
inline constexpr std::uint32_t kSampleRateChanged = 0x10;
inline constexpr std::uint32_t kClockSourceChanged = 0x20;

// A 64-bit count as two halves, high first.
struct ASIOSamples {
    std::uint32_t hi;  // 0
    std::uint32_t lo;  // 4
};
JM_RECORD(ASIOSamples, 8);
JM_FIELD(ASIOSamples, lo, 4);
using ASIOTimeStamp = ASIOSamples;  // nanoseconds

inline std::uint64_t asioToInt64(const ASIOSamples& s)
{
    return (std::uint64_t(s.hi) << 32) | s.lo;
}

struct ASIOClockSource {
    std::int32_t index;              // 0
    std::int32_t associatedChannel;  // 4
    std::int32_t associatedGroup;    // 8
    ASIOBool isCurrentSource;        // 12
    char name[32];                   // 16
};
JM_RECORD(ASIOClockSource, 48);
JM_FIELD(ASIOClockSource, isCurrentSource, 12);
JM_FIELD(ASIOClockSource, name, 16);

struct ASIOChannelInfo {
    std::int32_t channel;       // 0: in, the channel of its direction
    ASIOBool isInput;           // 4: in
    ASIOBool isActive;          // 8: out
    std::int32_t channelGroup;  // 12: out
    ASIOSampleType type;        // 16: out
    char name[32];              // 20: out
};
JM_RECORD(ASIOChannelInfo, 52);
JM_FIELD(ASIOChannelInfo, type, 16);
JM_FIELD(ASIOChannelInfo, name, 20);

// One channel of createBuffers: the host names it, the driver fills in its two half buffers.
struct ASIOBufferInfo {
    ASIOBool isInput;
    std::int32_t channelNum;
    void* buffers[2];
};
static_assert(offsetof(ASIOBufferInfo, buffers) == 8 && sizeof(ASIOBufferInfo) == 8 + 2 * sizeof(void*));

struct AsioTimeInfo {
    double speed;                // 0
    ASIOTimeStamp systemTime;    // 8
    ASIOSamples samplePosition;  // 16
    ASIOSampleRate sampleRate;   // 24
    std::uint32_t flags;         // 32
    char reserved[12];           // 36
};
JM_RECORD_LAYOUT(AsioTimeInfo, 48);
JM_FIELD(AsioTimeInfo, systemTime, 8);
JM_FIELD(AsioTimeInfo, samplePosition, 16);
JM_FIELD(AsioTimeInfo, sampleRate, 24);
JM_FIELD(AsioTimeInfo, flags, 32);

struct ASIOTimeCode {
    double speed;                 // 0
    ASIOSamples timeCodeSamples;  // 8
    std::uint32_t flags;          // 16
    char future[64];              // 20
};
JM_RECORD_LAYOUT(ASIOTimeCode, 88);
JM_FIELD(ASIOTimeCode, flags, 16);

struct ASIOTime {
    std::int32_t reserved[4];  // 0
    AsioTimeInfo timeInfo;     // 16
    ASIOTimeCode timeCode;     // 64
};
JM_RECORD_LAYOUT(ASIOTime, 152);
JM_FIELD(ASIOTime, timeInfo, 16);
JM_FIELD(ASIOTime, timeCode, 64);

// The host's callbacks (plain functions: a host finds its own state itself).
struct ASIOCallbacks {
    void (*bufferSwitch)(std::int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate sRate);
    std::int32_t (*asioMessage)(std::int32_t selector, std::int32_t value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, std::int32_t doubleBufferIndex, ASIOBool directProcess);
};

// The driver object's interface; its class id is also the id a host queries it with.
struct IASIO : public IUnknown {
    virtual ASIOBool init(void* sysHandle) = 0;                                                                        // 3
    virtual void getDriverName(char* name) = 0;                                                                        // 4
    virtual std::int32_t getDriverVersion() = 0;                                                                       // 5
    virtual void getErrorMessage(char* string) = 0;                                                                    // 6
    [[nodiscard]] virtual ASIOError start() = 0;                                                                       // 7
    [[nodiscard]] virtual ASIOError stop() = 0;                                                                        // 8
    [[nodiscard]] virtual ASIOError getChannels(std::int32_t* numInputChannels, std::int32_t* numOutputChannels) = 0;  // 9
    [[nodiscard]] virtual ASIOError getLatencies(std::int32_t* inputLatency, std::int32_t* outputLatency) = 0;         // 10
    [[nodiscard]] virtual ASIOError getBufferSize(std::int32_t* minSize, std::int32_t* maxSize, std::int32_t* preferredSize,
                                                  std::int32_t* granularity) = 0;                            // 11
    [[nodiscard]] virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;                            // 12
    [[nodiscard]] virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;                           // 13
    [[nodiscard]] virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;                            // 14
    [[nodiscard]] virtual ASIOError getClockSources(ASIOClockSource* clocks, std::int32_t* numSources) = 0;  // 15
    [[nodiscard]] virtual ASIOError setClockSource(std::int32_t reference) = 0;                              // 16
    [[nodiscard]] virtual ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;         // 17
    [[nodiscard]] virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;                               // 18
    [[nodiscard]] virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels, std::int32_t bufferSize,
                                                  ASIOCallbacks* callbacks) = 0;   // 19
    [[nodiscard]] virtual ASIOError disposeBuffers() = 0;                          // 20
    [[nodiscard]] virtual ASIOError controlPanel() = 0;                            // 21
    [[nodiscard]] virtual ASIOError future(std::int32_t selector, void* opt) = 0;  // 22
    [[nodiscard]] virtual ASIOError outputReady() = 0;                             // 23
};

// HKLM "SOFTWARE\ASIO": one subkey per driver with REG_SZ "CLSID" and "Description".
inline constexpr const char16_t* kAsioDriverListKey = u"SOFTWARE\\ASIO";
