// Clock values of the generic transporter: the phase request of an input-phase adjustment (the
// 32 bytes after the connection index in command 0x2001D's record), the SYT offset it yields in
// exact unsigned 32-bit arithmetic with one extended-precision rounding step, and the nominal rate
// of a measured one.
#pragma once

#include <jmbase/layout.h>
#include <jmbase/types.h>

namespace haltransporter {

enum PhaseMode : ULONG { kPhaseMS = 1, kPhaseSM = 2, kPhaseSS = 3 };

struct PhaseRequest {
    ULONG mode;         // 0: kPhaseMS, kPhaseSM or kPhaseSS
    ULONG clockPeriod;  // 4: one sample period in the unit of the delays (P)
    ULONG delayTtoR;    // 8: transmitter to receiver (SM, SS)
    ULONG delayMtoT;    // 12: clock master to transmitter (SM, SS)
    ULONG delayMtoR;    // 16: clock master to receiver (SS)
    ULONG reserved[3];  // 20
};
JM_RECORD(PhaseRequest, 32);
JM_FIELD(PhaseRequest, clockPeriod, 4);
JM_FIELD(PhaseRequest, delayTtoR, 8);
JM_FIELD(PhaseRequest, delayMtoT, 12);
JM_FIELD(PhaseRequest, delayMtoR, 16);
JM_FIELD(PhaseRequest, reserved, 20);

// The receiving plug's SYT offset for a request, given the clock source's output delay S (MS and
// SS) and the receive offset centre R (percent): 0 with *offset, or 4603 for an unknown mode or a
// clock period of 0 (nothing computed).
[[nodiscard]] ULONG ComputeSytOffset(const PhaseRequest& request, ULONG outputDelay, ULONG rxOffsetCenter, ULONG* offset);

// The nominal rate of a measured rate in Hz: 44100, 48000, 88200 or 96000.
ULONG NominalSampleRate(ULONG measured);

}  // namespace haltransporter
