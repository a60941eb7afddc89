// The generic transporter's clock values: SYT offset, clock period, plug delay, the measured sample
// rate and the input-phase adjustment of a connection.
#include "haltransporter/clock.h"

#include <cstdint>
#include <cstring>

#include "haltransporter/generic_transporter.h"
#include "plug_access.h"

namespace haltransporter {

using namespace lib1394;
using halmodel::CISP;
using halmodel::CPlugLayout;

// Works in hundredths of the clock period P: the delay for the mode is reduced modulo P, rounded
// to a percentage, taken from R and scaled back by P. In kPhaseSM with P = 512, delays adding up
// to 640 and R = 50, m is 128, e is 25, d is 25 and the offset is 25 * 512 / 100 = 128. R
// therefore has to be given in hundredths of a period, while S and the delays share the unit of P.
ULONG ComputeSytOffset(const PhaseRequest& q, ULONG S, ULONG R, ULONG* offset)
{
    const std::uint32_t P = q.clockPeriod;
    // P is the divisor of the modulo and of the percentage below, so a zero period has to be
    // refused first.
    if (P == 0) return FWERR_INVALID_PARAMETER;
    std::uint32_t m = 0, k = 100;
    switch (q.mode) {
    case kPhaseMS:
        m = S % P;
        k = std::uint32_t(-100);
        break;
    case kPhaseSM:
        m = std::uint32_t(q.delayMtoT + q.delayTtoR) % P;
        break;
    case kPhaseSS:
        m = std::uint32_t(q.delayTtoR - q.delayMtoR - S + q.delayMtoT) % P;
        break;
    default:
        return FWERR_INVALID_PARAMETER;
    }
    const std::uint32_t b = m * k;
    // Adding one half before the cast cuts the fraction makes this a rounding to the nearest
    // hundredth: 33.6 becomes 34.1 and then 34.
    const long double phase = static_cast<long double>(b) / static_cast<long double>(P) + 0.5L;
    const auto e = std::int32_t(std::uint32_t(static_cast<std::uint64_t>(phase)));
    std::int32_t d = std::int32_t(std::uint32_t(R) - std::uint32_t(e));
    // A negative difference moves forward by one whole period, which is 100 here: R = 10 and e =
    // 25 give -15, then 85.
    if (d < 0) d += 100;
    *offset = (std::uint32_t(d) * P) / 100;
    return FWERR_SUCCESS;
}

ULONG NominalSampleRate(ULONG measured)
{
    // The limits are the midpoints between neighbouring rates, for example (44100 + 48000) / 2 =
    // 46050, and a value exactly on a limit takes the higher rate. Nothing is rejected: very low
    // readings give 44100 and very high ones 96000.
    if (measured < 46050) return 44100;
    if (measured < 68100) return 48000;
    if (measured < 92100) return 88200;
    return 96000;
}

ULONG CGenericTransporter::ClassifySampleRate(ULONG measured)
{
    return NominalSampleRate(measured);
}

ULONG CGenericTransporter::GetSytOffset(ULONG plug, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    JM_PLUG_LAYOUT(plug);
    ULONG v = 0;
    const ULONG status = l->GetSytOffset(plug, &v);
    if (status != FWERR_SUCCESS) return status;
    // The low 16 bits hold a cycle count in the top four bits and ticks within the cycle in the
    // lower twelve, with 3072 ticks to a cycle. 0x1200 thus becomes 1 * 3072 + 512 = 3584 ticks.
    v &= 0xFFFF;
    *value = (v >> 12) * 3072 + (v & 0xFFF);
    return FWERR_SUCCESS;
}

ULONG CGenericTransporter::SetSytOffset(ULONG plug, ULONG value)
{
    JM_PLUG_LAYOUT(plug);
    ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    ULONG current = 0;
    if ((status = GetSytOffset(plug, &current)) != FWERR_SUCCESS) return status;
    if (current == value) return FWERR_SUCCESS;
    if ((status = l->SetSytOffset(plug, value & 0xFFFF, access_)) == FWERR_SUCCESS) IncrementGeneration();
    return status;
}

ULONG CGenericTransporter::GetClockPeriod(ULONG plug, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    JM_PLUG_LAYOUT(plug);
    ULONG module = 0, period = 0;
    // The period belongs to the module that the layout names as its sync output, so the read takes
    // two steps and the second runs only if the first succeeded.
    ULONG status = l->GetSyncOutIndex(&module);
    if (status == FWERR_SUCCESS) status = model_->core().sync().GetModulePeriod(module, &period, access_);
    // The low eight bits are dropped, which gives the whole ticks that GetMeasuredSampleRate
    // divides by: 131072 becomes 512, and 24576000 / 512 is 48000.
    if (status == FWERR_SUCCESS) *value = period >> 8;
    return status;
}

ULONG CGenericTransporter::GetPlugDelay(ULONG plug, ULONG* value)
{
    if (!value) return FWERR_INVALID_PARAMETER;
    *value = 0;
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    CPlugLayout* l = layout();
    return l ? l->GetPlugDelay(plug, value) : FWERR_NOT_FOUND;
}

ULONG CGenericTransporter::GetMeasuredSampleRate(ULONG* nominal, ULONG* measured)
{
    if (!nominal || !measured) return FWERR_INVALID_PARAMETER;
    *nominal = 0;
    ULONG period = 0;
    // Reads the period through plug 0. A period of 557 gives a measured rate of 44122 and a
    // nominal one of 44100; on failure the nominal value is 0 and the measured one is left
    // untouched.
    const ULONG status = GetClockPeriod(0, &period);
    if (status != FWERR_SUCCESS) return status;
    if (period == 0) return FWERR_INVALID_PARAMETER;  // no division by a clock period of 0
    *measured = 24576000 / period;
    *nominal = ClassifySampleRate(*measured);
    return FWERR_SUCCESS;
}

ULONG CGenericTransporter::AdjustInputPhase(ULONG plug, const ULONG* phase)
{
    if (!phase) return FWERR_INVALID_PARAMETER;
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    Hold hold(*this);
    ULONG status = CheckStopped(0);
    if (status != FWERR_SUCCESS) return status;
    ULONG n = 0;
    if ((status = GetPlugCount(1, &n)) != FWERR_SUCCESS) return status;
    // The plug number is a position among the receive plugs and also indexes the connection
    // records, so there must be at least as many records as receive plugs.
    if (plug >= n) return FWERR_INVALID_PARAMETER;
    ConnectionRecord& record = model_->connections()[plug];
    switch (phase[0]) {
    case kPhaseMS:
        return AdjustInputPhaseMS(&record, phase);
    case kPhaseSM:
        return AdjustInputPhaseSM(&record, phase);
    case kPhaseSS:
        return AdjustInputPhaseSS(&record, phase);
    default:
        return FWERR_INVALID_PARAMETER;
    }
}

ULONG CGenericTransporter::adjustPhase(ConnectionRecord* record, const ULONG* phase, bool needsOutputDelay)
{
    if (!record) return FWERR_INVALID_PARAMETER;
    PhaseRequest q;
    // Copies a whole PhaseRequest, so the caller's array must be at least that large.
    std::memcpy(&q, phase, sizeof q);
    CPlugLayout* l = layout();
    if (!l) return FWERR_NOT_FOUND;
    CISP* receiver = l->PlugGroup(1) && record->plug >= 0 ? l->PlugGroup(1)->GetMember(ULONG(record->plug)) : nullptr;
    // A record that is not placed on a receive plug has no offset to write, and this counts as
    // success.
    if (!receiver) return FWERR_SUCCESS;
    ULONG S = 0, module = 0;
    ULONG status = FWERR_SUCCESS;
    // S enters the formulas of kPhaseMS and kPhaseSS but not that of kPhaseSM, whose wrapper
    // passes false and so skips both lookups.
    if (needsOutputDelay) {
        if ((status = l->GetSyncOutIndex(&module)) != FWERR_SUCCESS) return status;
        if ((status = model_->core().sync().GetSourceOffset(module, &S)) != FWERR_SUCCESS) return status;
    }
    ULONG v = 0;
    if ((status = ComputeSytOffset(q, S, model_->core().GetReceiveOffsetCentre(), &v)) != FWERR_SUCCESS) return status;
    if ((status = receiver->SetSytOffset(v, access_)) == FWERR_SUCCESS) IncrementGeneration();
    return status;
}

ULONG CGenericTransporter::AdjustInputPhaseMS(ConnectionRecord* record, const ULONG* phase)
{
    return adjustPhase(record, phase, true);
}
ULONG CGenericTransporter::AdjustInputPhaseSM(ConnectionRecord* record, const ULONG* phase)
{
    return adjustPhase(record, phase, false);
}
ULONG CGenericTransporter::AdjustInputPhaseSS(ConnectionRecord* record, const ULONG* phase)
{
    return adjustPhase(record, phase, true);
}

}  // namespace haltransporter
