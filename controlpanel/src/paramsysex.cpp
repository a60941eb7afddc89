/*
 * Builds, recognises, parses and sends the settings messages of the HT470 units. The free
 * functions keep no state: a received message has to pass its reply test before the two setting
 * parsers may index into it, while the version parser repeats its test itself. ParamSysEx holds
 * one counted reference to the port and a model slot, and Attach has to supply a port and a known
 * model before a request or setting gets past Send.
 */
#include "paramsysex.h"

#include <algorithm>
#include <cstring>

namespace jmdcpl {

namespace {

constexpr ULONG kModelHT470R = 0x100011;
constexpr ULONG kModelHT470DS = 0x100012;
constexpr ULONG kOutputWaitUntilSent = 0;

// F0 43 xx 3E 14 <group> <sub>: the head every reply test checks.
bool HasHead(const BYTE* m, std::size_t n, BYTE group, BYTE sub)
{
    // The length is tested before a byte is read, so a null or short message is refused without an
    // access.
    return m && n >= 7 && m[0] == kSysExStart && m[1] == kSysExMaker && m[2] != 0xFF && m[3] == kSysExGroup && m[4] == kSysExModel &&
           m[5] == group && m[6] == sub;
}

bool IsSettingReply(const BYTE* m, std::size_t n, BYTE sub)
{
    return n == sizeof(SysExSetting) && HasHead(m, n, kGroupUnitSettings, sub) && m[offsetof(SysExSetting, end)] == kSysExEnd;
}

// One token from p (before end): the characters up to its space, cut to 7. Returns the position
// of the space, or end when there is none before it.
const BYTE* TakeToken(const BYTE* p, const BYTE* end, char (&out)[8])
{
    const BYTE* space = std::find(p, end, BYTE(' '));
    if (space == end) return end;
    // A token of 10 characters is stored as 7 and a NUL, but the position returned is still that
    // of the space after all 10, so the cut does not disturb the caller's scan.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(space - p), sizeof out - 1);
    std::memcpy(out, p, length);
    out[length] = '\0';
    return space;
}

}  // namespace

SysExRequest MakeRequest(BYTE messageGroup, BYTE subCode)
{
    return SysExRequest{kSysExStart, kSysExMaker, kKindRequest, kSysExGroup, kSysExModel, messageGroup, subCode, kSysExEnd};
}

SysExSetting MakeSetting(BYTE subCode, BYTE value)
{
    return SysExSetting{kSysExStart, kSysExMaker, kKindChange, kSysExGroup, kSysExModel, kGroupUnitSettings, subCode, value, kSysExEnd};
}

bool IsVersionReply(const BYTE* m, std::size_t n)
{
    // The length byte counts what follows the 8-byte head, the closing F7 included: a length of 19
    // requires exactly 27 bytes. The first comparison ensures that the byte exists before it is
    // read.
    return n > sizeof(SysExVersionHead) && HasHead(m, n, kGroupSystem, kSubVersion) &&
           n == std::size_t(m[offsetof(SysExVersionHead, length)]) + sizeof(SysExVersionHead) && m[n - 1] == kSysExEnd;
}

bool IsDigitalIOReply(const BYTE* m, std::size_t n)
{
    return IsSettingReply(m, n, kSubDigitalIO);
}

bool IsStripInputReply(const BYTE* m, std::size_t n)
{
    return IsSettingReply(m, n, kSubStripInput);
}

ULONG ParseDigitalIOReply(const BYTE* m)
{
    // Two bits remain, so the result is 0 to 3, one for each of the four external-effect entries.
    return m[offsetof(SysExSetting, value)] & 3;
}

ULONG ParseStripInputReply(const BYTE* m)
{
    return m[offsetof(SysExSetting, value)];
}

bool ParseVersionReply(const BYTE* m, std::size_t n, VersionTexts* out)
{
    if (!out || !IsVersionReply(m, n)) return false;
    const BYTE* end = m + n - 1;  // the closing F7
    const BYTE* p = m + sizeof(SysExVersionHead);
    VersionTexts texts{};
    char(*fields[3])[8] = {&texts.boot, &texts.main, &texts.ieee1394};
    // Each string is a token, a space and a remainder that is skipped. The strings "1.0 x", NUL,
    // "2.15 y", NUL, "3.1 z" and F7 make a length of 19 and yield 1.0, 2.15 and 3.1.
    for (int i = 0; i < 3; ++i) {
        const BYTE* space = TakeToken(p, end, *fields[i]);
        if (space == end) return false;
        // The last string may run up to the closing F7, so no NUL is looked for after its space.
        if (i == 2) break;
        const BYTE* nul = std::find(space, end, BYTE(0));
        if (nul == end) return false;
        p = nul + 1;
    }
    *out = texts;
    return true;
}

ParamSysEx::~ParamSysEx()
{
    if (port_) port_->Release();
}

void ParamSysEx::Attach(IVekAsyncPort* port, ULONG modelId)
{
    if (port != port_) {
        // The new port is counted before the old one is released. Attaching the port already held
        // leaves the count alone.
        if (port) port->AddRef();
        if (port_) port_->Release();
        port_ = port;
    }
    if (!port) {
        modelSlot_ = 2;
    } else if (modelId == kModelHT470R) {
        modelSlot_ = 0;
    } else if (modelId == kModelHT470DS) {
        modelSlot_ = 1;
    }
}

HRESULT ParamSysEx::Send(const void* bytes, ULONG size)
{
    // Slot 2 also covers a port whose model was never recognised.
    if (!port_ || modelSlot_ == 2) return E_FAIL;
    return port_->Output(kOutputWaitUntilSent, size, static_cast<const BYTE*>(bytes), reinterpret_cast<ULONG_PTR>(this));
}

HRESULT ParamSysEx::RequestVersion()
{
    const SysExRequest r = MakeRequest(kGroupSystem, kSubVersion);
    return Send(&r, sizeof r);
}

HRESULT ParamSysEx::RequestDigitalIO()
{
    const SysExRequest r = MakeRequest(kGroupUnitSettings, kSubDigitalIO);
    return Send(&r, sizeof r);
}

HRESULT ParamSysEx::SetDigitalIO(ULONG value)
{
    const SysExSetting s = MakeSetting(kSubDigitalIO, static_cast<BYTE>(value & 0xFF));
    return Send(&s, sizeof s);
}

HRESULT ParamSysEx::RequestStripInput()
{
    const SysExRequest r = MakeRequest(kGroupUnitSettings, kSubStripInput);
    return Send(&r, sizeof r);
}

HRESULT ParamSysEx::SetStripInput(ULONG value)
{
    const SysExSetting s = MakeSetting(kSubStripInput, static_cast<BYTE>(value & 0xFF));
    return Send(&s, sizeof s);
}

}  // namespace jmdcpl
