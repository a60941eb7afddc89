// The unit settings messages the control panel exchanges with an HT470 unit over the unit's
// control-panel port of the transfer library: the requests and settings it sends (ParamSysEx) and
// the tests and parsers of the unit's replies. The framing is the system-exclusive parameter
// protocol's: F0 43 <kind|device> 3E <model> <group> <sub-code> ... F7.
#pragma once

#include <objbase.h>

#include <jmbase/layout.h>
#include <jmdasync/jmdasync.h>

#include <cstddef>
#include <cstdint>

namespace jmdcpl {

inline constexpr BYTE kSysExStart = 0xF0;
inline constexpr BYTE kSysExMaker = 0x43;
inline constexpr BYTE kSysExGroup = 0x3E;
inline constexpr BYTE kSysExModel = 0x14;  // both HT470 models
inline constexpr BYTE kSysExEnd = 0xF7;
inline constexpr BYTE kKindChange = 0x10;   // parameter change (a setting), device 0
inline constexpr BYTE kKindRequest = 0x30;  // parameter request, device 0
// Message groups and sub-codes.
inline constexpr BYTE kGroupSystem = 0x00;
inline constexpr BYTE kSubVersion = 0x03;
inline constexpr BYTE kGroupUnitSettings = 0x03;
inline constexpr BYTE kSubDigitalIO = 0x05;   // the unit's digital I/O setting: the external-effect type
inline constexpr BYTE kSubStripInput = 0x06;  // the input of the morphing channel strips

// A request: F0 43 30 3E 14 <group> <sub> F7.
struct SysExRequest {
    BYTE start;
    BYTE maker;
    BYTE kindDevice;
    BYTE group;
    BYTE model;
    BYTE messageGroup;
    BYTE subCode;
    BYTE end;
};
JM_RECORD(SysExRequest, 8);
JM_FIELD(SysExRequest, kindDevice, 2);
JM_FIELD(SysExRequest, model, 4);
JM_FIELD(SysExRequest, subCode, 6);
JM_FIELD(SysExRequest, end, 7);

// A setting, and the unit's reply to its request: F0 43 1n 3E 14 03 <sub> <value> F7.
struct SysExSetting {
    BYTE start;
    BYTE maker;
    BYTE kindDevice;
    BYTE group;
    BYTE model;
    BYTE messageGroup;
    BYTE subCode;
    BYTE value;
    BYTE end;
};
JM_RECORD(SysExSetting, 9);
JM_FIELD(SysExSetting, subCode, 6);
JM_FIELD(SysExSetting, value, 7);
JM_FIELD(SysExSetting, end, 8);

// The head of the version reply: F0 43 1n 3E 14 00 03 L, then L bytes through the closing F7.
struct SysExVersionHead {
    BYTE start;
    BYTE maker;
    BYTE kindDevice;
    BYTE group;
    BYTE model;
    BYTE messageGroup;
    BYTE subCode;
    BYTE length;
};
JM_RECORD(SysExVersionHead, 8);
JM_FIELD(SysExVersionHead, length, 7);

SysExRequest MakeRequest(BYTE messageGroup, BYTE subCode);
SysExSetting MakeSetting(BYTE subCode, BYTE value);

// Reply tests on one received message of n bytes (byte 2 any value but 0xFF, the model byte 0x14).
bool IsVersionReply(const BYTE* m, std::size_t n);
bool IsDigitalIOReply(const BYTE* m, std::size_t n);
bool IsStripInputReply(const BYTE* m, std::size_t n);
// On a message the matching test accepted.
ULONG ParseDigitalIOReply(const BYTE* m);
ULONG ParseStripInputReply(const BYTE* m);

// The three version tokens (boot, main, IEEE 1394), each at most 7 characters and NUL-terminated;
// a longer token is cut to 7.
struct VersionTexts {
    char boot[8];
    char main[8];
    char ieee1394[8];
};
// On a message IsVersionReply accepted: false (out untouched) when a token's space, or the NUL
// of the first or second string, does not lie before the closing F7.
bool ParseVersionReply(const BYTE* m, std::size_t n, VersionTexts* out);

// Builds and sends the unit settings messages on the unit's port (each waits until sent).
class ParamSysEx {
public:
    ParamSysEx() = default;
    ~ParamSysEx();
    ParamSysEx(const ParamSysEx&) = delete;
    ParamSysEx& operator=(const ParamSysEx&) = delete;

    // Holds port (releasing a different previous one). With a port the model slot becomes 0 for
    // 0x100011, 1 for 0x100012 (another model leaves it); without one it becomes 2.
    void Attach(IVekAsyncPort* port, ULONG modelId);
    IVekAsyncPort* Port() const { return port_; }
    ULONG ModelSlot() const { return modelSlot_; }

    // E_FAIL without a port or with model slot 2, else IVekAsyncPort::Output's result.
    [[nodiscard]] HRESULT RequestVersion();
    [[nodiscard]] HRESULT RequestDigitalIO();
    [[nodiscard]] HRESULT SetDigitalIO(ULONG value);
    [[nodiscard]] HRESULT RequestStripInput();
    [[nodiscard]] HRESULT SetStripInput(ULONG value);

private:
    [[nodiscard]] HRESULT Send(const void* bytes, ULONG size);
    IVekAsyncPort* port_ = nullptr;
    ULONG modelSlot_ = 2;
};

}  // namespace jmdcpl
