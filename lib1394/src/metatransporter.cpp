// CMetaTransporter: the common answer of operations 23 to 68, and the server build's two operations.
#include "lib1394/metatransporter.h"

#include "lib1394/fwerr.h"

namespace lib1394 {
// Gives the operations a default body that refuses with FWERR_NOT_SUPPORTED, whatever the
// arguments. The server build adds two operations that are calculated from the others.
// GetPlugBandwidth combines speed, overhead and interval with the sum from GetPlugTotalChannels,
// which in turn adds up GetPlugChannelCount over the classes listed by GetChannelClasses. Over the
// default bodies both stop at their first query and return the same refusal, so they give a figure
// only where a derived class answers those queries.
inline namespace LIB1394_TRANSPORTERS {

ULONG CMetaTransporter::SetDeviceString(ULONG, const char*)
{
    return FWERR_NOT_SUPPORTED;
}
// The output is not written, so a caller that skips the status reads back whatever it had put
// there. The same holds for the other getters that refuse.
ULONG CMetaTransporter::GetMaxSpeed(ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetPlugCount(UCHAR, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::IsStreaming(UCHAR, bool*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::StartStreaming(UCHAR)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::StopStreaming(UCHAR)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::Reserved29(ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::Reserved30(ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::Reserved31(bool*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetPlugSpeed(ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::SetPlugSpeed(ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetSytInterval(ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::SetSytInterval(ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetBandwidthOverhead(ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::SetBandwidthOverhead(ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetSytOffset(ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::SetSytOffset(ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetClockPeriod(ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetPlugDelay(ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::AdjustInputPhase(ULONG, const ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetPlugChannel(UCHAR, ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::SetPlugChannel(UCHAR, ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetSupportedPlugModes(UCHAR, ULONG, ULONG, ULONG*, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetSupportedSampleRates(UCHAR, ULONG, ULONG, ULONG*, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetPlugMode(UCHAR, ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::SetPlugMode(UCHAR, ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetSampleRate(UCHAR, ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::SetSampleRate(UCHAR, ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetChannelClasses(UCHAR, ULONG, ULONG, ULONG*, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetChannelCount(UCHAR, ULONG, ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetPlugChannelCount(UCHAR, ULONG, ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::SetPlugChannelCount(UCHAR, ULONG, ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetMaxChannelIndex(UCHAR, ULONG, ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetSupportedChannelFormats(UCHAR, ULONG, ULONG, ULONG, ULONG, ULONG*, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetChannelFormat(UCHAR, ULONG, ULONG, ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::SetChannelFormat(UCHAR, ULONG, ULONG, ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetChannelOffset(UCHAR, ULONG, ULONG, ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::SetChannelOffset(UCHAR, ULONG, ULONG, ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetMaxPortCount(UCHAR, ULONG, ULONG, ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetPortCount(UCHAR, ULONG, ULONG, ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::SetPortCount(UCHAR, ULONG, ULONG, ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetChannelMapping(UCHAR, ULONG, ULONG, ULONG, ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::SetChannelMapping(UCHAR, ULONG, ULONG, ULONG, ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
// The buffer is neither filled nor cleared on refusal.
ULONG CMetaTransporter::GetChannelInfo(UCHAR, ULONG, ULONG, ULONG, ULONG, ULONG, void*, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetChannelInfoEx(UCHAR, ULONG, ULONG, ULONG, ULONG, ULONG, void*, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CMetaTransporter::GetSampleRatesByKind(UCHAR, UCHAR, ULONG, ULONG, ULONG*, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}

#if LIB1394_SERVER_TRANSPORTERS

// Sums the plug's channels over its classes: three classes with 2, 8 and 1 channels give 11. The
// first failing query ends the sum, and its status is returned with count left unwritten, so no
// partial total gets out.
ULONG CMetaTransporter::GetPlugTotalChannels(ULONG plug, ULONG* count)
{
    constexpr ULONG kMaxClasses = 64;
    ULONG classes[kMaxClasses] = {};
    ULONG n = 0;
    if (const ULONG e = GetChannelClasses(0, plug, kMaxClasses, classes, &n)) return e;
    // The number comes from the callee, so it is cut to the array's size before it bounds the
    // loop. Classes past the 64th are not summed.
    if (n > kMaxClasses) n = kMaxClasses;
    ULONG sum = 0;
    for (ULONG i = 0; i < n; ++i) {
        ULONG channels = 0;
        if (const ULONG e = GetPlugChannelCount(0, plug, classes[i], &channels)) return e;
        sum += channels;
    }
    // A null count is accepted; the queries still run and the status still tells whether they
    // succeeded.
    if (count) *count = sum;
    return 0;
}

// The queries run one after another and the first failure decides the status, with units left
// unwritten. A null units is accepted, as in GetPlugTotalChannels.
ULONG CMetaTransporter::GetPlugBandwidth(ULONG plug, ULONG* units)
{
    ULONG speed = 0, overhead = 0, channels = 0, syt = 0;
    if (const ULONG e = GetPlugSpeed(plug, &speed)) return e;
    if (const ULONG e = GetBandwidthOverhead(plug, &overhead)) return e;
    if (const ULONG e = GetPlugTotalChannels(plug, &channels)) return e;
    const ULONG e = GetSytInterval(plug, &syt);
    if (e) return e;
    // The bus's allocation units per quadlet: 1600 / S up to 1600 Mbit/s, 1 at 3200.
    const ULONG perQuadlet = speed >= 3200 ? 1 : 1600 / (speed ? speed : 100);
    // The 5 is added to the quadlets of data, so it is scaled by speed too, while the overhead is
    // already in units. At speed 400 a quadlet costs 4, so 8 channels, an interval of 8 and an
    // overhead of 100 give 100 + (64 + 5) * 4 = 376. A speed of 0 is reckoned as 100, which avoids
    // a division by zero and costs 16 per quadlet. Speed 3200 has its own case because the integer
    // division would give 0.
    if (units) *units = overhead + (channels * syt + 5) * perQuadlet;
    return 0;
}

#endif

}  // namespace LIB1394_TRANSPORTERS
}  // namespace lib1394
