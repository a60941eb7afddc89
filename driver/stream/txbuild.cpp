// The transmit builder: refills one group of the host transmit stream's packet ring after it has
// been sent, and the low-latency time line that rides on it.
#include "stream/streamengine.h"

#include <type_traits>

#ifdef JMDBUS_TEST_HOOKS
#include <jmbase/export.h>

namespace {
// The probed build's buffer-switch stamps: the performance counter (100 ns) just before the
// buffer-switch event is signalled, by switch counter modulo the ring.
constexpr ULONG kSwitchStamps = 1u << 16;
LONGLONG gSwitchStamps[kSwitchStamps];
}  // namespace

// Hands out the ring itself, not a copy. The caller gets its length through `count` (65536) and
// finds switch number c at index c modulo that length.
extern "C" JM_EXPORT const LONGLONG* jmdbusProbeSwitchStamps(ULONG* count)
{
    *count = kSwitchStamps;
    return gSwitchStamps;
}
#endif

namespace {

// Writes through memcpy so that `p` needs no particular alignment.
inline void StoreBe32(PUCHAR p, ULONG v)
{
    v = RtlUlongByteSwap(v);
    memcpy(p, &v, 4);
}

// The sample's top byte lands in bits 24 to 31, so the sign is right once the caller casts to
// LONG: bytes 56 34 12 give 0x12345600, and 00 00 80 give 0x80000000.
inline ULONG LoadLe24Signed(const UCHAR* p)
{
    // 24-bit little-endian sample, left-aligned in 32 bits.
    return (static_cast<ULONG>(p[0]) << 8) | (static_cast<ULONG>(p[1]) << 16) | (static_cast<ULONG>(p[2]) << 24);
}

// A WDM sample left-aligned in 32 bits.
inline LONG WdmSample32(const UCHAR* p, ULONG sampleBytes)
{
    switch (sampleBytes) {
    case 2: {
        SHORT v;
        memcpy(&v, p, 2);
        // The shift is done on an unsigned value because left-shifting a negative signed one is
        // not portable: 0x8000 becomes 0x80000000.
        return static_cast<LONG>(static_cast<ULONG>(static_cast<LONG>(v)) << 16);
    }
    case 3:
        return static_cast<LONG>(LoadLe24Signed(p));
    default: {
        LONG v;
        memcpy(&v, p, 4);
        return v;
    }
    }
}

// Sum of two left-aligned 32-bit samples, saturated, as a 24-bit sample.
inline ULONG MixTo24(LONG a, LONG b)
{
    // Added in 64 bits, so the sum cannot wrap before it is clamped: 0x7FFFFF00 + 0x100 is held at
    // 0x7FFFFFFF and leaves as 0x7FFFFF.
    LONGLONG sum = static_cast<LONGLONG>(a) + b;
    if (sum > 0x7FFFFFFFLL) {
        sum = 0x7FFFFFFFLL;
    } else if (sum < -0x80000000LL) {
        sum = -0x80000000LL;
    }
    return (static_cast<ULONG>(static_cast<LONG>(sum)) >> 8) & 0xFFFFFFu;
}


// What one slot column does in a pass.
enum : UCHAR { kPcm = 0, kMidiSingle = 1, kMidiMulti = 2 };

// Worked out once per pass under the list and MIDI locks, so labels, routing and client settings
// are not looked up again for every packet.
struct SlotPlan {
    UCHAR kind;
    UCHAR midiBytes;  // multiplexed: largest bytes per quadlet
    LONG wdmOffset;   // byte offset of the slot's WDM channel in a frame, -1 = none
    PVOID asio;       // client output buffer, null = none
};


// The low-latency client's sample at `pos` of its output buffer, left-aligned in 32 bits; the
// buffer position is cleared once taken.
template <bool Sixteen>
inline LONG TakeAsio(PVOID buffer, ULONG pos)
{
    if constexpr (Sixteen) {
        SHORT* buf = static_cast<SHORT*>(buffer);
        const LONG v = static_cast<LONG>(static_cast<ULONG>(static_cast<LONG>(buf[pos])) << 16);
        buf[pos] = 0;
        return v;
    } else {
        LONG* buf = static_cast<LONG*>(buffer);
        const LONG v = buf[pos];
        buf[pos] = 0;
        return v;
    }
}

// One PCM slot column of a packet: per block the ASIO sample (when the client has a buffer for
// the slot; used only while the time line is locked, else discarded), the WDM sample (when the
// slot is routed and its frame exists; a frame past the end of the queued data counts as 0),
// mixed with saturation; label 0x40.
template <bool Sixteen, ULONG WdmBytes>
void PcmColumn(PUCHAR q, ULONG stride, ULONG blocks, PVOID asio, bool asioLocked, ULONG pos, ULONG asioLength, PUCHAR* frames,
               LONG wdmOffset)
{
    using Sample = std::conditional_t<Sixteen, SHORT, LONG>;
    ULONG b = 0;
    while (b < blocks) {
        // A run of blocks over contiguous positions of the client's buffer (the whole packet
        // when there is no buffer); the run is cleared in one go afterwards.
        ULONG run = blocks - b;
        Sample* in = nullptr;
        if (asio != nullptr) {
            in = static_cast<Sample*>(asio) + pos;
            // Stops the run at the end of the client's buffer. With a length of 512 and `pos` 508,
            // eight blocks become two runs of four, the second from position 0. This needs `pos`
            // below the length on entry, which the caller ensures.
            if (run > asioLength - pos) {
                run = asioLength - pos;
            }
        }
        // `q` moves on by a whole data block each time and is not reset between runs, so a wrap in
        // the client's buffer leaves no gap in the packet.
        for (ULONG i = 0; i < run; ++i, q += stride) {
            LONG a32 = 0;
            // An unlocked time line yields 0 here, but the run is still cleared below and the
            // position still advances.
            if (in != nullptr && asioLocked) {
                a32 = Sixteen ? static_cast<LONG>(static_cast<ULONG>(static_cast<LONG>(in[i])) << 16) : static_cast<LONG>(in[i]);
            }
            ULONG value;
            if constexpr (WdmBytes != 0) {
                // Frames are indexed by block within the packet, not by position in the run, so
                // both runs of a wrapped buffer see the right frame.
                const PUCHAR frame = frames[b + i];
                const LONG w32 = frame != nullptr ? WdmSample32(frame + wdmOffset, WdmBytes) : 0;
                value = MixTo24(a32, w32);
            } else {
                // With a single source nothing can overflow, so dropping the low eight bits is
                // enough.
                value = static_cast<ULONG>(a32) >> 8;
            }
            StoreBe32(q, JMD_AM824_PCM_SILENCE | (value & 0xFFFFFFu));
        }
        // Clearing what was sent means a client that does not refill its buffer in time is heard
        // as silence on the next lap, not as a repeat.
        if (in != nullptr) {
            memset(in, 0, run * sizeof(Sample));
            pos += run;
            if (pos == asioLength) {
                pos = 0;
            }
        }
        b += run;
    }
}

template <bool Sixteen>
void PcmColumnOf(PUCHAR q, ULONG stride, ULONG blocks, PVOID asio, bool asioLocked, ULONG pos, ULONG asioLength, PUCHAR* frames,
                 LONG wdmOffset, ULONG wdmBytes)
{
    // Picks the template once per column so the inner loop has no width test. A slot without
    // frames, or a width other than 2, 3 or 4 bytes, gets the variant with no WDM part.
    switch (frames != nullptr ? wdmBytes : 0) {
    case 2:
        PcmColumn<Sixteen, 2>(q, stride, blocks, asio, asioLocked, pos, asioLength, frames, wdmOffset);
        break;
    case 3:
        PcmColumn<Sixteen, 3>(q, stride, blocks, asio, asioLocked, pos, asioLength, frames, wdmOffset);
        break;
    case 4:
        PcmColumn<Sixteen, 4>(q, stride, blocks, asio, asioLocked, pos, asioLength, frames, wdmOffset);
        break;
    default:
        PcmColumn<Sixteen, 0>(q, stride, blocks, asio, asioLocked, pos, asioLength, frames, wdmOffset);
        break;
    }
}

inline void FillPcmColumn(PUCHAR q, ULONG stride, ULONG blocks, PVOID asio, bool asio16, bool asioLocked, ULONG pos, ULONG asioLength,
                          PUCHAR* frames, LONG wdmOffset, ULONG wdmBytes)
{
    if (asio16) {
        PcmColumnOf<true>(q, stride, blocks, asio, asioLocked, pos, asioLength, frames, wdmOffset, wdmBytes);
    } else {
        PcmColumnOf<false>(q, stride, blocks, asio, asioLocked, pos, asioLength, frames, wdmOffset, wdmBytes);
    }
}

}  // namespace

// Fills the group at `nextGroup` with silence, using the stream's own cadence. It advances the
// same cadence index, cycle index, DBC, presentation time and group number that
// buildTransmitPackets uses, so the first real refill continues without a jump. The client buffers
// and MIDI rings are not touched.
void CJmrFWStreamEngine::prefillTransmitGroup(CJmrFWStream* s)
{
    assertEngineLockHeld();
    const ULONG ppg = s->packetsPerBuffer;
    const ULONG first = s->nextGroup * ppg;
    // Rates that are multiples of 44100 take their data and empty packets from the 640-entry
    // table; other rates use the 48 kHz pattern.
    const bool family441 = s->rate != 0 && s->rate % 44100 == 0;
    for (ULONG p = 0; p < ppg; ++p) {
        const ULONG i = first + p;
        PUCHAR pkt = s->packet(i);
        const ULONG idx80 = s->cycleIndex;
        const bool data = family441 ? s->cadence640[s->cadenceIndex] != 0 : !JmdIsEmptyCycle48k(s->cadenceIndex);
        const ULONG blocks = data ? s->cycleTables.LargestBlocks[idx80] : 0;
        const ULONG length = data ? s->cycleTables.LargestPacketBytes[idx80] : sizeof(JMD_CIP_HEADER);
        s->cycleIndex = (idx80 + 1) % JMD_CYCLE_TABLE_LENGTH;
        USHORT syt = JMD_SYT_NO_INFO;
        // An empty packet neither takes a presentation time nor advances it. At 48 kHz the time
        // moves 4096 ticks per data packet, which is eight samples of 512 ticks.
        if (data) {
            syt = JmdCycleTimeToSyt(s->presentationTime);
            s->presentationTime = JmdAdvancePresentationTime(s->presentationTime, s->rate, s->sytStep, &s->sytFraction);
        }
        const JMD_CIP_HEADER& t = s->cipTemplate;
        // The header carries the count of the packet's first block, so `dbc` is increased after it
        // is written. With block counts 8, 8, 8, 0 the headers read 0, 8, 16, 24 and the next
        // packet again 24.
        StoreBe32(pkt, (static_cast<ULONG>(t.SidByte) << 24) | (static_cast<ULONG>(t.Dbs) << 16) | (s->dbc & 0xFF));
        StoreBe32(pkt + 4, (static_cast<ULONG>(t.FmtByte) << 24) | (static_cast<ULONG>(t.Fdf) << 16) | syt);
        PUCHAR q = pkt + 8;
        for (ULONG b = 0; b < blocks; ++b) {
            for (ULONG x = 0; x < s->dbs; ++x, q += 4) {
                StoreBe32(q, JmdIsMidiLabel(s->slotTable[x].Label) ? JMD_AM824_MIDI_NONE : JMD_AM824_PCM_SILENCE);
            }
        }
        s->descriptors[i].ulLength = length;
        s->descriptors[i].nMaxBytesPerFrame = length;
        s->dbc = (s->dbc + blocks) & 0xFF;
        s->cadenceIndex = (s->cadenceIndex + 1) % JMD_TX_CADENCE_LENGTH;
    }
    // After one call per group the number is back where it began, ready for the group that is sent
    // and refilled first.
    s->nextGroup = (s->nextGroup + 1) % s->bufferCount;
}

// Refills the group at `nextGroup` in one pass: it derives the bus cycles, plans each slot, then
// settles block count, SYT, header and payload packet by packet. State that outlives a packet sits
// in the stream, so packets must be built in order. The caller holds the engine lock and runs at
// DISPATCH_LEVEL, as the spin lock calls used here require.
void CJmrFWStreamEngine::buildTransmitPackets(CJmrFWStream* s)
{
    assertEngineLockHeld();
    const ULONG ppg = s->packetsPerBuffer;
    const ULONG n = s->descriptorCount;
    const ULONG first = s->nextGroup * ppg;
    const bool isAsio = asioStream == s;
    const ULONG asioLength = asio.BufferLength;
    // A length of at least 2 keeps half the buffer above zero; timeLineStamp divides by that half.
    const bool asioOn = asio.Running && asioLength >= 2;

    // 1. Buffers the WDM client finished in the previous pass go back to it.
    JMD_WDM_CLIENT& wdm = s->wdmPlayback;
    {
        // Finished buffers are unlinked under the list lock and handed back after its release, so
        // the client's routine does not run with that lock held.
        LIST_ENTRY done;
        InitializeListHead(&done);
        KeAcquireSpinLockAtDpcLevel(&wdm.ListLock);
        JmdWdmClientTakeDoneLocked(&wdm, &done, false);
        KeReleaseSpinLockFromDpcLevel(&wdm.ListLock);
        JmdWdmClientReturnList(&wdm, &done);
    }

    // 2. Bus cycles: K is when this group's first packet was sent, M when it goes out next.
    const ULONG lastIndex = first + ppg - 1;
    const ULONG lastCycle = s->descriptorCycle(lastIndex);
    const ULONG completionOffset = s->descriptorOffset(lastIndex);
    // Counts back from the group's last packet to its first, with 8000 added so the subtraction
    // cannot go below zero: last cycle 3 with eight packets gives 7996.
    ULONG k = (lastCycle + JMD_CYCLES_PER_SECOND - (ppg - 1) % JMD_CYCLES_PER_SECOND) % JMD_CYCLES_PER_SECOND;
    // `nextK` is the cycle the previous pass expected this group to start in. A mismatch means the
    // packets did not run on cycle by cycle, so both the follow lock and the low-latency time line
    // have to be gained anew.
    const bool broken = k != s->nextK;
    if (broken) {
        s->followLocked = FALSE;
        if (isAsio) {
            resetTimeLine();
        }
    }
    // A slot is sent again after one full lap of the ring: four groups of eight packets put M 32
    // cycles after K.
    ULONG m = (k + n) % JMD_CYCLES_PER_SECOND;

    // 3. The WDM play list and the MIDI rings are ours for the pass.
    KeAcquireSpinLockAtDpcLevel(&wdm.ListLock);
    // Lock order is WDM list first, then MIDI; the end of the pass releases them in reverse.
    KeAcquireSpinLockAtDpcLevel(s->midiLock);

    const bool wdmOn = JmdWdmClientRunning(&wdm);
    const ULONG wdmSampleBytes = JmdWdmSampleBytes(wdm.SampleBits);
    const ULONG frameBytes = wdmSampleBytes * wdm.Channels;
    SlotPlan plan[JMD_STREAM_SLOTS];
    const ULONG dbs = s->dbs;
    for (ULONG x = 0; x < dbs; ++x) {
        const ULONG label = s->slotTable[x].Label;
        SlotPlan& e = plan[x];
        e.midiBytes = static_cast<UCHAR>(label & 0xF);
        e.kind = label == JMD_LABEL_MIDI_SINGLE ? kMidiSingle : JmdIsMidiLabel(label) ? kMidiMulti : kPcm;
        const ULONG c = s->wdmChannelOfSlot[x];
        // Channel numbers start at 1 and 0 is no channel. For 24-bit samples channel 2 lies at
        // byte 3 of the frame. An unrouted slot or a channel the client does not have gives -1.
        e.wdmOffset =
            (wdmOn && frameBytes != 0 && s->wdmRouted[x] && c >= 1 && c <= wdm.Channels) ? static_cast<LONG>((c - 1) * wdmSampleBytes) : -1;
        e.asio = asioOn ? s->asioBuffers[x] : nullptr;
    }
    const bool asio16 = asio.SendBits == 16;
    // Counted in opportunities of a port, which come every eight blocks. Two at 48 kHz and four at
    // 96 kHz both give 3000 sends a second, so a port sending single bytes stays below the 3125
    // bytes a second of a MIDI cable.
    const ULONG pacing = s->rate <= 48000 ? 2 : 4;
    const bool family441 = s->rate != 0 && s->rate % 44100 == 0;
    const bool following = s->followLength != 0;
    const ULONG followLength = s->followLength;
    const ULONG lockThreshold = followLength / 2 < 160 ? followLength / 2 : 160;
    bool tookEntry = false;
    bool fallbackSeen = false;
    ULONG wdmBytes = 0;
    // Where the client's read index stood before this pass; timeLineSwitch compares it with the
    // final index to see whether a half was finished.
    ULONG asioReadBefore = s->asioReadIndex;
    PUCHAR frames[JMD_MAX_PACKET_BLOCKS];

    // 4. The packets.
    for (ULONG p = 0; p < ppg; ++p) {
        const ULONG i = first + p;
        PUCHAR pkt = s->packet(i);
        const ULONG idx80 = s->cycleIndex;

        // 4.1 Cadence.
        ULONG blocks = 0;
        bool fromRing = false;
        ULONG rxSyt = JMD_SYT_NO_INFO;
        ULONG rxCycle = 0;
        if (following) {
            const ULONG r = s->followRead;
            const ULONG w = s->followWrite;
            // Number of entries waiting, also when the write index has wrapped: write 3, read 316
            // and length 320 give 7. Equal indices mean an empty ring.
            const ULONG held = (w + followLength - r) % followLength;
            bool allow;
            // The fill level is judged until the group takes its first entry; after that, entries
            // are used while any remain. Unlocked, the ring must first reach the threshold.
            // Locked, it must hold more than one group, so with eight packets at least nine
            // entries.
            if (tookEntry) {
                allow = held > 0;
            } else if (!s->followLocked) {
                allow = held >= lockThreshold;
            } else {
                allow = held > ppg;
            }
            if (allow) {
                tookEntry = true;
                const ULONG eb = s->followBlocks[r];
                rxSyt = s->followSyt[r];
                rxCycle = s->followCycle[r] % JMD_CYCLES_PER_SECOND;
                // The entry is consumed even if its block count is refused just below, so a bad
                // entry cannot hold up the ring.
                s->followRead = (r + 1) % followLength;
                // A followed packet is either empty or full. An entry with 5 blocks, for example,
                // is dropped and this packet falls back to the stream's own cadence.
                if (eb == 0 || eb == s->largestBlocks) {
                    blocks = eb;
                    fromRing = true;
                }
            }
            // One packet without a usable entry is enough to leave the stream unlocked at the end
            // of the pass.
            if (!fromRing) {
                fallbackSeen = true;
                if (isAsio) {
                    resetTimeLine();
                }
            }
        }
        if (!fromRing) {
            const bool data = family441 ? s->cadence640[s->cadenceIndex] != 0 : !JmdIsEmptyCycle48k(s->cadenceIndex);
            blocks = data ? s->cycleTables.LargestBlocks[idx80] : 0;
        }
        const ULONG length = blocks != 0 ? blocks * dbs * 4 + sizeof(JMD_CIP_HEADER) : sizeof(JMD_CIP_HEADER);
        s->cycleIndex = (idx80 + 1) % JMD_CYCLE_TABLE_LENGTH;

        // 4.2 SYT.
        ULONG syt = JMD_SYT_NO_INFO;
        if (fromRing) {
            syt = rxSyt & 0xFFFF;
            if (syt != JMD_SYT_NO_INFO) {
                // Cycles between the reception of the copied packet and the sending of this one.
                // With n = 32, K = 5010 and reception in cycle 5000, d is 42, and a SYT nibble of
                // 2 becomes (2 + 42) & 15 = 12.
                const ULONG d = (n + k + JMD_CYCLES_PER_SECOND - rxCycle) % JMD_CYCLES_PER_SECOND;
                ULONG nibble = ((syt >> 12) + d) & 0xF;
                ULONG offset = syt & 0xFFF;
                // In the 44.1 kHz family a shift by whole cycles is not a whole number of samples,
                // so the offset is moved up to the next sample boundary. With 557.28 ticks per
                // sample and d = 42, the shift ends 292.32 ticks into a sample and 264 ticks are
                // added. An offset that passes the end of the cycle carries into the nibble.
                if (s->timing.Family44100) {
                    const ULONG tps = s->timing.TicksPerSampleX100;
                    offset += (tps - static_cast<ULONG>((static_cast<ULONG64>(d) * 307200) % tps)) / 100;
                    nibble = (nibble + offset / JMD_TICKS_PER_CYCLE) & 0xF;
                    offset %= JMD_TICKS_PER_CYCLE;
                }
                syt = (nibble << 12) | offset;
            }
        } else if (blocks != 0) {
            syt = JmdCycleTimeToSyt(s->presentationTime);
            s->presentationTime = JmdAdvancePresentationTime(s->presentationTime, s->rate, s->sytStep, &s->sytFraction);
        }
        if (s->active && syt != JMD_SYT_NO_INFO) {
            // Distances are taken within the 16 cycles a SYT can express. A copied SYT is measured
            // from the completion offset within the cycle, one of our own from the start of the
            // cycle.
            const LONG reference = static_cast<LONG>((m & 0xF) * JMD_TICKS_PER_CYCLE + (fromRing ? completionOffset : 0));
            LONG dist = static_cast<LONG>((syt >> 12) * JMD_TICKS_PER_CYCLE + (syt & 0xFFF)) - reference;
            // A negative distance means the SYT nibble has wrapped: M nibble 15 and SYT nibble 1
            // give -43008, which becomes 6144 ticks, two cycles ahead.
            if (dist < 0) {
                dist += 0xC000;
            }
            if (dist < static_cast<LONG>(JMD_SYT_WINDOW_MIN) || dist > static_cast<LONG>(JMD_SYT_WINDOW_MAX)) {
                // The sum may run past cycle 15: M nibble 15 gives 46080 + 6979 = 53059 ticks,
                // which is 17 cycles and 835 ticks. The SYT keeps nibble 1, while the full cycle
                // number below uses all 17.
                const ULONG ticks = static_cast<ULONG>(reference) + JMD_SYT_SNAP_TICKS;
                const ULONG cycleAhead = ticks / JMD_TICKS_PER_CYCLE;
                const ULONG offset = ticks % JMD_TICKS_PER_CYCLE;
                syt = ((cycleAhead & 0xF) << 12) | offset;
                // A copied SYT is corrected for this packet alone. The stream's own timing
                // restarts from the snapped value instead: this packet becomes cadence entry 0,
                // and the time is advanced at once because the snapped value is already used up
                // here.
                if (!fromRing) {
                    const ULONG cycle = ((m & ~0xFu) + cycleAhead) % JMD_CYCLES_PER_SECOND;
                    const ULONG snapped = JmdMakeCycleTime(JmdCycleTimeSeconds(s->presentationTime), cycle, offset);
                    s->sytFraction = 0;
                    s->cadenceIndex = 0;
                    s->presentationTime = JmdAdvancePresentationTime(snapped, s->rate, s->sytStep, &s->sytFraction);
                }
                if (isAsio) {
                    resetTimeLine();
                }
            }
        }
        s->lastSyt = static_cast<USHORT>(syt);

        // 4.3 CIP header.
        const JMD_CIP_HEADER& t = s->cipTemplate;
        const ULONG dbc = s->dbc & 0xFF;
        StoreBe32(pkt, (static_cast<ULONG>(t.SidByte) << 24) | (static_cast<ULONG>(t.Dbs) << 16) | dbc);
        StoreBe32(pkt + 4, (static_cast<ULONG>(t.FmtByte) << 24) | (static_cast<ULONG>(t.Fdf) << 16) | syt);
        s->descriptors[i].ulLength = length;
        s->descriptors[i].nMaxBytesPerFrame = length;

        // 4.4 The data blocks, slot column after slot column.
        if (blocks != 0) {
            bool anyWdm = false;
            if (wdmOn && frameBytes != 0) {
                // Called once per data packet, before the columns, since every slot reads from the
                // same frame pointers. The sum counts the bytes really taken, so three frames left
                // of eight add 24 bytes for 32-bit stereo.
                wdmBytes += JmdWdmClientTakeFramesLocked(&wdm, frameBytes, blocks, frames);
                anyWdm = true;
            }
            // Read anew for each packet because timeLineService can gain the lock between two
            // packets of one group.
            const bool asioLocked = timeLine.Locked != FALSE;
            ULONG readIndex = s->asioReadIndex;
            // FillPcmColumn needs a start position inside the buffer, so an index at or beyond the
            // current length is brought back first.
            if (asioOn && readIndex >= asioLength) {
                readIndex %= asioLength;
            }
            const ULONG stride = dbs * 4;
            PUCHAR column = pkt + 8;
            for (ULONG x = 0; x < dbs; ++x, column += 4) {
                const SlotPlan& e = plan[x];
                if (e.kind == kPcm) {
                    FillPcmColumn(column, stride, blocks, e.asio, asio16, asioLocked, readIndex, asioLength,
                                  anyWdm && e.wdmOffset >= 0 ? frames : nullptr, e.wdmOffset, wdmSampleBytes);
                    continue;
                }
                PUCHAR q = column;
                for (ULONG b = 0; b < blocks; ++b, q += stride) {
                    // The block's own count, not its place in the packet, selects the MIDI port,
                    // so the receiver can find the same port from the header.
                    const ULONG blockDbc = (dbc + b) & 0xFF;
                    ULONG quadlet = JMD_AM824_MIDI_NONE;
                    ULONG ring;
                    if (e.kind == kMidiSingle) {
                        // A single-port slot may send in blocks whose count is a multiple of 8;
                        // the other blocks carry the no-data quadlet and leave the pacing alone.
                        if ((blockDbc & 7) != 0) {
                            StoreBe32(q, quadlet);
                            continue;
                        }
                        ring = x * 8;
                        if (s->midiPacing[ring] == 0 && s->midiRead[ring] != s->midiWrite[ring]) {
                            const ULONG r = s->midiRead[ring];
                            // Label 0x81 announces one byte, which sits in bits 16 to 23.
                            quadlet = 0x81000000u | (static_cast<ULONG>(s->midiRingData[ring * JMD_MIDI_RING_BYTES + r]) << 16);
                            s->midiRead[ring] = (r + 1) % JMD_MIDI_RING_BYTES;
                            s->midiPacing[ring] = pacing;
                        }
                    } else {
                        ring = x * 8 + (blockDbc & 7);
                        if (s->midiPacing[ring] == 0) {
                            ULONG count = 0;
                            ULONG r = s->midiRead[ring];
                            const ULONG w = s->midiWrite[ring];
                            ULONG bytes = 0;
                            // Bytes fill the quadlet from bit 16 downwards and the label counts
                            // them: F0 43 10 goes out as 0x83F04310, and an empty ring gives
                            // 0x80000000.
                            while (count < e.midiBytes && r != w) {
                                bytes |= static_cast<ULONG>(s->midiRingData[ring * JMD_MIDI_RING_BYTES + r]) << (16 - 8 * count);
                                r = (r + 1) % JMD_MIDI_RING_BYTES;
                                ++count;
                            }
                            s->midiRead[ring] = r;
                            quadlet = ((0x80u + count) << 24) | bytes;
                            s->midiPacing[ring] = pacing;
                        }
                    }
                    // This also runs in the block that has just set the pacing. A value of 2 drops
                    // to 1 at once and to 0 at the next opportunity, which sends nothing; the one
                    // after may send, 16 blocks after the first.
                    if (s->midiPacing[ring] != 0) {
                        --s->midiPacing[ring];
                    }
                    StoreBe32(q, quadlet);
                }
            }
            // Moved once after all slots, since each column starts from the same position. It also
            // advances while the time line is unlocked, when the samples are discarded.
            if (asioOn) {
                s->asioReadIndex = (readIndex + blocks) % asioLength;
            }
        }

        // 4.5 Counters, and the time line of the low-latency client.
        s->dbc = (dbc + blocks) & 0xFF;
        s->cadenceIndex = (s->cadenceIndex + 1) % JMD_TX_CADENCE_LENGTH;
        // The time line needs the cycles of the packet just built, so they are kept before both
        // counters move on.
        const ULONG kPacket = k;
        const ULONG mPacket = m;
        k = (k + 1) % JMD_CYCLES_PER_SECOND;
        m = (m + 1) % JMD_CYCLES_PER_SECOND;
        if (isAsio && asioOn) {
            if (blocks != 0) {
                timeLineStamp(s, syt, mPacket, blocks);
            }
            // Tells timeLineService whether the packet after this one is empty. A followed stream
            // outside the 44.1 kHz family looks at its next ring entry and counts an empty ring as
            // empty; otherwise the already advanced cadence index decides.
            bool nextEmpty;
            if (following && !family441) {
                nextEmpty = s->followRead == s->followWrite || s->followBlocks[s->followRead] == 0;
            } else {
                nextEmpty = family441 ? s->cadence640[s->cadenceIndex] == 0 : JmdIsEmptyCycle48k(s->cadenceIndex);
            }
            const BOOLEAN wasLocked = timeLine.Locked;
            timeLineService(s, kPacket, nextEmpty);
            // Gaining the lock sets the read index afresh. Without a new starting value,
            // timeLineSwitch could take that jump for a finished half.
            if (!wasLocked && timeLine.Locked) {
                asioReadBefore = s->asioReadIndex;
            }
        }
    }

    // 5. End of the pass.
    KeReleaseSpinLockFromDpcLevel(s->midiLock);
    KeReleaseSpinLockFromDpcLevel(&wdm.ListLock);
    if (isAsio && asioOn) {
        timeLineSwitch(s, asioReadBefore);
    }
    if (following) {
        const bool wasLocked = s->followLocked != FALSE;
        // The lock holds after a pass with unbroken cycles in which each packet came from the
        // ring. When it is newly gained, the low-latency client starts over at the head of its
        // buffer with a fresh time line.
        s->followLocked = (!broken && !fallbackSeen) ? TRUE : FALSE;
        if (!wasLocked && s->followLocked && isAsio) {
            s->asioReadIndex = 0;
            s->asioBlockCounter = 0;
            resetTimeLine();
        }
    }
    // `k` has moved on by one group and now names the cycle in which the next group should have
    // started; the next pass checks against it.
    s->nextK = k;
    s->nextGroup = (s->nextGroup + 1) % s->bufferCount;
    // Reported in one call after both spin locks are released, so the client's routine runs
    // without them.
    if (wdmBytes != 0 && wdm.Position != nullptr) {
        wdm.Position(wdm.Context, wdmBytes);
    }
}

// ---- the low-latency time line ------------------------------------------------------------------

void CJmrFWStreamEngine::timeLineStamp(CJmrFWStream* s, ULONG syt, ULONG m, ULONG blocks)
{
    const ULONG length = asio.BufferLength;
    const ULONG half = length / 2;
    const ULONG before = s->asioBlockCounter;
    const ULONG after = before + blocks;
    s->asioBlockCounter = after % length;
    // Integer division shows the crossing: with halves of 256, going from 252 to 260 changes the
    // quotient from 0 to 1, while 240 to 248 does not.
    if (before / half == after / half || syt == JMD_SYT_NO_INFO) {
        return;
    }
    const ULONG past = after % half;  // blocks of the packet after the boundary
    const ULONG nibble = syt >> 12;
    // Extends the four-bit nibble to the first full cycle at or after M: M = 31 with nibble 1
    // first gives 17, which lies behind, so it becomes 33.
    ULONG cycle = (m & ~0xFu) | nibble;
    if (nibble < (m & 0xF)) {
        cycle += 16;
    }
    cycle %= JMD_CYCLES_PER_SECOND;
    constexpr ULONG64 wrap = static_cast<ULONG64>(JMD_CYCLES_PER_SECOND) * JMD_TICKS_PER_CYCLE;
    // The SYT belongs to the packet's first block, so the blocks before the boundary are added.
    // Going from 252 to 260 leaves four past it and four before, which is 2048 ticks at 48 kHz.
    ULONG64 t = static_cast<ULONG64>(cycle) * JMD_TICKS_PER_CYCLE + (syt & 0xFFF) +
                static_cast<ULONG64>(blocks - past) * s->timing.TicksPerSampleX100 / 100;
    // Adding the full 8000-cycle span first keeps the unsigned subtraction from going below zero
    // near the start of the span.
    t = (t + wrap - JMD_SWITCH_LEAD_TICKS) % wrap;
    JMD_TIME_LINE& tl = timeLine;
    tl.Ring[tl.Write] = (static_cast<ULONG>(t / JMD_TICKS_PER_CYCLE) << 12) | static_cast<ULONG>(t % JMD_TICKS_PER_CYCLE);
    tl.Write = (tl.Write + 1) % JMD_TIME_STAMP_RING;
    // A write index that catches the read index would make a full ring look empty, so the time
    // line starts over.
    if (tl.Write == tl.Read) {
        resetTimeLine();
    } else if (!tl.Locked) {
        tl.Pending = TRUE;
    }
}

// Takes the oldest stamp once the packet's cycle K equals the stamp's cycle. It compares for
// equality, so it has to be called for each packet's cycle in turn, not once per group.
void CJmrFWStreamEngine::timeLineService(CJmrFWStream* s, ULONG k, bool nextPacketEmpty)
{
    JMD_TIME_LINE& tl = timeLine;
    if ((!tl.Pending && !tl.Locked) || tl.Read == tl.Write) {
        return;
    }
    const ULONG entry = tl.Ring[tl.Read];
    if (((entry >> 12) & 0x1FFF) != k) {
        return;
    }
    tl.LastSwitchTime = entry;
    const ULONG length = asio.BufferLength;
    // The first stamp that falls due turns a pending time line into a locked one and fixes where
    // both the output buffer and the input staging ring are read from. Later stamps move the
    // switch position on by half a buffer within the staging ring of two buffers.
    if (tl.Pending) {
        tl.Locked = TRUE;
        tl.Pending = FALSE;
        tl.StagingRead = tl.SwitchPosition;
        s->asioReadIndex = nextPacketEmpty ? s->sytInterval % length : 0;
    } else {
        tl.SwitchPosition = (tl.SwitchPosition + length / 2) % (2 * length);
    }
    tl.Read = (tl.Read + 1) % JMD_TIME_STAMP_RING;
}

// Runs after the packets are built and does nothing unless the read index changed halves. It then
// moves half a buffer of received samples from staging to the client's input buffers and signals
// the switch.
void CJmrFWStreamEngine::timeLineSwitch(CJmrFWStream* s, ULONG readBefore)
{
    JMD_TIME_LINE& tl = timeLine;
    if (!tl.Locked) {
        return;
    }
    const ULONG length = asio.BufferLength;
    const ULONG half = length / 2;
    const ULONG after = s->asioReadIndex;
    if ((readBefore >= half) == (after >= half)) {
        return;
    }
    // The half just consumed: the first one when the read index passed L/2, else the second.
    const ULONG h = after >= half ? 0 : half;
    const ULONG ring = 2 * length;
    for (ULONG j = 0; j < JMD_STREAM_SLOTS; ++j) {
        PVOID input = asio.InputBuffers[j];
        PVOID staging = asio.InputStaging[j];
        if (input == nullptr || staging == nullptr) {
            continue;
        }
        // Two runs at most: the staging ring wraps at 2L.
        const SIZE_T bytes = asio.ReceiveBits == 16 ? 2 : 4;
        ULONG pos = tl.StagingRead % ring;
        ULONG done = 0;
        while (done < half) {
            // With a length of 512 the staging ring holds 1024 samples; starting at 900, the 256
            // samples are copied as 124 and then 132 from the ring's start.
            const ULONG run = ring - pos < half - done ? ring - pos : half - done;
            PUCHAR from = static_cast<PUCHAR>(staging) + pos * bytes;
            memcpy(static_cast<PUCHAR>(input) + (h + done) * bytes, from, run * bytes);
            // Staging is cleared behind the copy, so samples that are not replaced in time read as
            // silence, not as old sound.
            memset(from, 0, run * bytes);
            done += run;
            pos = (pos + run) % ring;
        }
    }
    // Advanced after the loop because each slot reads its staging buffer from the same position.
    tl.StagingRead = (tl.StagingRead + half) % ring;
    // Counter and half offset are written before the event is set, so a client woken by it finds
    // the values of this switch.
    if (asio.SwitchCounter != nullptr) {
        *asio.SwitchCounter = *asio.SwitchCounter + 1;
    }
    if (asio.HalfOffset != nullptr) {
        *asio.HalfOffset = h;
    }
    if (asio.BufferSwitchEvent != nullptr) {
#ifdef JMDBUS_TEST_HOOKS
        if (asio.SwitchCounter != nullptr)
            __atomic_store_n(&gSwitchStamps[*asio.SwitchCounter % kSwitchStamps], KeQueryPerformanceCounter(nullptr).QuadPart,
                             __ATOMIC_RELEASE);
#endif
        KeSetEvent(asio.BufferSwitchEvent, 0, FALSE);
    }
}
