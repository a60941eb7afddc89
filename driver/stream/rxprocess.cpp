// The receive processor: walks the packets of a receive stream that the 1394 stack has filled,
// checks time stamps, CIP header and DBC, and hands the data to the low-latency staging rings,
// the WDM capture client, the MIDI input routines and the follow ring of the transmit stream.
#include "stream/streamengine.h"

#include <type_traits>

namespace {

// Packet data is in bus order, so the bytes 40 12 34 56 become 0x40123456, with the label in bits
// 31-24. Copying with memcpy makes no demand on the pointer's alignment.
inline ULONG LoadBe32(const UCHAR* p)
{
    ULONG v;
    memcpy(&v, p, 4);
    return RtlUlongByteSwap(v);
}

// For fields the 1394 stack has stored in host order: no swap, unlike LoadBe32, which is for the
// packet's own quadlets.
inline ULONG LoadLe32(const UCHAR* p)
{
    ULONG v;
    memcpy(&v, p, 4);
    return v;
}

inline USHORT LoadLe16(const UCHAR* p)
{
    USHORT v;
    memcpy(&v, p, 2);
    return v;
}

// Cycle of a 16-bit stamp plus an offset: a sum past 7999 in the 13-bit field carries into the
// seconds (8192 - 8000 = 192).
inline ULONG StampCycle(ULONG stamp, ULONG offset)
{
    ULONG v = stamp + offset;
    // Only the 13-bit cycle field is tested, so the seconds above it do not disturb the
    // comparison. Cycle 7998 plus 5 gives 8003; adding 192 makes 8195, whose low 13 bits are 3.
    if ((v & 0x1FFF) >= JMD_CYCLES_PER_SECOND) {
        v += 192;
    }
    return v & 0x1FFF;
}

// The 24-bit sample 0x123456 becomes 0x12345600 and is stored as 0x1234 in two bytes, as 56 34 12
// in three, or whole in four. The sign needs no extension because the top bit always stays the top
// bit. A client frame may start at any byte, hence memcpy and single bytes.
inline void StoreCaptureSample(PUCHAR p, ULONG sample24, ULONG sampleBytes)
{
    const ULONG top = sample24 << 8;  // left-aligned, then shifted (logically) to the client's width
    switch (sampleBytes) {
    case 2: {
        const USHORT v = static_cast<USHORT>(top >> 16);
        memcpy(p, &v, 2);
        break;
    }
    case 3:
        p[0] = static_cast<UCHAR>(top >> 8);
        p[1] = static_cast<UCHAR>(top >> 16);
        p[2] = static_cast<UCHAR>(top >> 24);
        break;
    default:
        memcpy(p, &top, 4);
        break;
    }
}

// Blocks handled at a time when a column goes through a temporary array on the stack; longer
// packets are taken in several pieces.
constexpr ULONG kMaxColumn = 32;

// Capture: the 24-bit samples, placed in the top of 32 bits and shifted (logically) to the
// client's width, into the frames that exist (none past the end of the queued records).
template <ULONG Bytes>
void StoreCaptureRun(PUCHAR* frames, LONG offset, const ULONG* column, ULONG n)
{
    for (ULONG b = 0; b < n; ++b) {
        if (frames[b] != nullptr) {
            StoreCaptureSample(frames[b] + offset, column[b], Bytes);
        }
    }
}

// Chooses the width once per column, so the loop over the samples runs with a constant width. Any
// size other than 2 or 3 is stored as 4 bytes.
void StoreCaptureColumn(PUCHAR* frames, LONG offset, const ULONG* column, ULONG n, ULONG sampleBytes)
{
    switch (sampleBytes) {
    case 2:
        StoreCaptureRun<2>(frames, offset, column, n);
        break;
    case 3:
        StoreCaptureRun<3>(frames, offset, column, n);
        break;
    default:
        StoreCaptureRun<4>(frames, offset, column, n);
        break;
    }
}

// Low-latency input: 16-bit rings get the sample's upper 16 bits, 32-bit rings the sample
// left-aligned; the position wraps at the ring's length. Returns the position after the samples.
template <bool Sixteen>
ULONG StoreStaging(PVOID staging, const ULONG* column, ULONG n, ULONG pos, ULONG length)
{
    for (ULONG b = 0; b < n; ++b) {
        // Moves bit 23 to the sign position and shifts back arithmetically, so 0xFFFFFF becomes -1
        // and 0x800000 becomes -8388608.
        const LONG s24 = static_cast<LONG>(column[b] << 8) >> 8;
        if constexpr (Sixteen) {
            static_cast<SHORT*>(staging)[pos] = static_cast<SHORT>(s24 >> 8);
        } else {
            static_cast<LONG*>(staging)[pos] = static_cast<LONG>(static_cast<ULONG>(s24) << 8);
        }
        // The wrap tests for equality only, so the caller must pass a position below length.
        pos = pos + 1 == length ? 0 : pos + 1;
    }
    return pos;
}

// Low-latency input straight from the packet (no capture client on the slot): the sample
// left-aligned in 32 bits is the quadlet shifted up by 8, its label falling off the top.
template <bool Sixteen>
ULONG StageColumn(PVOID staging, const UCHAR* q, ULONG stride, ULONG n, ULONG pos, ULONG length)
{
    using Sample = std::conditional_t<Sixteen, SHORT, LONG>;
    while (n != 0) {
        // Splits the copy at the ring's end, so the inner loop needs no wrap test. With length
        // 512, position 508 and 8 samples, 4 go to the end and 4 to the start. The position must
        // be below length on entry, or the unsigned subtraction would wrap.
        ULONG run = length - pos < n ? length - pos : n;
        Sample* out = static_cast<Sample*>(staging) + pos;
        for (ULONG b = 0; b < run; ++b, q += stride) {
            const ULONG quadlet = LoadBe32(q);
            // One unsigned comparison accepts labels 0x40 to 0x43: smaller labels wrap to huge
            // values and fail, as do larger ones. A quadlet with another label is stored as
            // silence, so the ring still advances by one sample per block.
            const ULONG top = (quadlet >> 24) - 0x40u <= 3u ? quadlet << 8 : 0;
            out[b] = static_cast<Sample>(Sixteen ? static_cast<LONG>(top) >> 16 : static_cast<LONG>(top));
        }
        pos += run;
        if (pos == length) {
            pos = 0;
        }
        n -= run;
    }
    return pos;
}

// Capture, and low-latency input when the slot feeds both, straight from the packet: one pass
// over the column. Frames past the end of the queued capture records are not written.
template <ULONG CaptureBytes, bool Sixteen>
void CaptureRun(const UCHAR* q, ULONG stride, ULONG n, PUCHAR* frames, LONG offset, PVOID staging, ULONG firstBlock, ULONG pos,
                ULONG length)
{
    using Sample = std::conditional_t<Sixteen, SHORT, LONG>;
    Sample* out = static_cast<Sample*>(staging);
    for (ULONG b = 0; b < n; ++b, q += stride) {
        const ULONG quadlet = LoadBe32(q);
        const ULONG top = (quadlet >> 24) - 0x40u <= 3u ? quadlet << 8 : 0;
        // Capture takes every block of the packet, while the staging ring starts at firstBlock. A
        // null frame loses the capture sample only; the low-latency input still gets its own.
        if (frames[b] != nullptr) {
            StoreCaptureSample(frames[b] + offset, top >> 8, CaptureBytes);
        }
        if (out != nullptr && b >= firstBlock) {
            out[pos] = static_cast<Sample>(Sixteen ? static_cast<LONG>(top) >> 16 : static_cast<LONG>(top));
            if (++pos == length) {
                pos = 0;
            }
        }
    }
}

// Turns the run-time ring format into a template argument, so CaptureRun makes no format decision
// per sample.
template <ULONG CaptureBytes>
void CaptureRunOf(const UCHAR* q, ULONG stride, ULONG n, PUCHAR* frames, LONG offset, PVOID staging, bool sixteen, ULONG firstBlock,
                  ULONG pos, ULONG length)
{
    if (sixteen) {
        CaptureRun<CaptureBytes, true>(q, stride, n, frames, offset, staging, firstBlock, pos, length);
    } else {
        CaptureRun<CaptureBytes, false>(q, stride, n, frames, offset, staging, firstBlock, pos, length);
    }
}

// The new ring position is not returned: every slot of a packet starts at the same position, and
// processReceivePackets advances it once after the last slot.
void CaptureColumn(const UCHAR* q, ULONG stride, ULONG n, PUCHAR* frames, LONG offset, ULONG captureBytes, PVOID staging, bool sixteen,
                   ULONG firstBlock, ULONG pos, ULONG length)
{
    switch (captureBytes) {
    case 2:
        CaptureRunOf<2>(q, stride, n, frames, offset, staging, sixteen, firstBlock, pos, length);
        break;
    case 3:
        CaptureRunOf<3>(q, stride, n, frames, offset, staging, sixteen, firstBlock, pos, length);
        break;
    default:
        CaptureRunOf<4>(q, stride, n, frames, offset, staging, sixteen, firstBlock, pos, length);
        break;
    }
}


enum : UCHAR { kIgnore = 0, kPcm = 1, kMidiSingle = 2, kMidiMulti = 3 };

// What one column of the packet feeds. The plan is built once per pass, and every packet of the
// pass uses it, so the maps and client settings are not looked up again per packet.
struct RxSlotPlan {
    UCHAR kind;
    // Index into slotTable, asioBuffers and wdmChannelOfSlot, found through channelMap; it can
    // differ from the column's place in the packet.
    ULONG logical;       // Y
    PVOID staging;       // ASIO staging ring of Y
    LONG captureOffset;  // byte offset of Y's WDM channel in a capture frame, -1 = none
};

}  // namespace

// Runs under the engine lock. It picks the range of packets, fixes what each slot feeds, then
// takes each packet through the numbered steps. A continue drops one packet, a break drops the
// rest of the pass. Both still reach the code after the loop, which releases the capture lock, so
// the loop must not return directly.
void CJmrFWStreamEngine::processReceivePackets(CJmrFWStream* s, bool catchUp)
{
    assertEngineLockHeld();
    const ULONG ppb = s->packetsPerBuffer;
    const ULONG total = s->descriptorCount;
    ULONG start = s->nextPacket % total;
    ULONG count;
    if (catchUp) {
        // A catch-up pass takes the packets counted in catchUpPackets, at most one full ring, and
        // moves nextPacket past them. nextGroup stays, so the buffer's normal pass later finds
        // what is left of it.
        count = s->catchUpPackets < total ? s->catchUpPackets : total;
        s->catchUpPackets = 0;
        s->nextPacket = (start + count) % total;
    } else {
        const ULONG bufferStart = s->nextGroup * ppb;
        const ULONG bufferEnd = bufferStart + ppb;
        // Takes only the part of the buffer that catch-up has not consumed. With 16 packets per
        // buffer and group 2, the buffer covers 32 to 47: nextPacket 40 leaves 8 packets, while 50
        // lies outside and leaves none.
        count = (start >= bufferStart && start < bufferEnd) ? bufferEnd - start : 0;
        if (count != 0) {
            s->nextPacket = bufferEnd % total;
        }
        // Moves on even when no packet was left, so that the group stays in step with the
        // completed buffers.
        s->nextGroup = (s->nextGroup + 1) % s->bufferCount;
    }

    // Before the packets.
    InterlockedExchange(&s->watchdogCount, 0);
    const bool captureSource = s->wdmCaptureSource != FALSE;
    if (captureSource) {
        LIST_ENTRY done;
        InitializeListHead(&done);
        // Finished capture records are unlinked under ListLock but returned with the lock
        // released. It is then taken again and held across the whole packet loop, because
        // JmdWdmClientTakeFramesLocked relies on it. The DpcLevel calls require that the pass
        // already runs at DISPATCH_LEVEL.
        setImmediateCaptureAllowed(false);
        KeAcquireSpinLockAtDpcLevel(&capture.ListLock);
        JmdWdmClientTakeDoneLocked(&capture, &done, false);
        KeReleaseSpinLockFromDpcLevel(&capture.ListLock);
        JmdWdmClientReturnList(&capture, &done);
        KeAcquireSpinLockAtDpcLevel(&capture.ListLock);
    }
    // The first receive stream with PCM slots to be processed becomes the input stream if there is
    // none yet.
    if (inputStream == nullptr && s->pcmSlotCount > 0) {
        inputStream = s;
    }
    CJmrFWStream* follower = followerOf(s);
    const LONGLONG base = static_cast<LONGLONG>(s->timeBase);
    // This pass times its packets from the base left by the previous one; here the next base is
    // set to the present counter plus half a buffer of cycles. Packet k gets base + k *
    // cycleTicks, which spaces MIDI input by bus cycle instead of by the moment of processing.
    s->timeBase = static_cast<ULONG64>(KeQueryPerformanceCounter(nullptr).QuadPart) + static_cast<ULONG64>(cycleTicks) * (ppb / 2);

    // Per pass: what each received slot feeds.
    const bool asioOn = asio.Running && asio.BufferLength >= 2 && s->pcmSlotCount > 0;
    // The staging ring holds two client buffers; all staging positions are modulo this length.
    const ULONG stagingLength = 2 * asio.BufferLength;
    const bool staging16 = asio.ReceiveBits == 16;
    const bool captureOn = captureSource && JmdWdmClientRunning(&capture);
    const ULONG captureSampleBytes = JmdWdmSampleBytes(capture.SampleBits);
    const ULONG captureFrameBytes = captureSampleBytes * capture.Channels;
    const ULONG dbs = s->dbs;
    RxSlotPlan plan[JMD_STREAM_SLOTS];
    bool anyCapture = false;
    // plan has JMD_STREAM_SLOTS entries, so dbs must not exceed that number.
    for (ULONG x = 0; x < dbs; ++x) {
        RxSlotPlan& e = plan[x];
        const ULONG y = s->channelMap[x];
        e.logical = y;
        e.staging = nullptr;
        e.captureOffset = -1;
        // A column without a valid logical slot is ignored; the test also keeps y within the slot
        // tables read below.
        if (y >= JMD_STREAM_SLOTS) {
            e.kind = kIgnore;
            continue;
        }
        const ULONG label = s->slotTable[y].Label;
        // Label 0x80 is a single port, 0x81 to 0x83 are multiplexed ports, and any other label is
        // treated as PCM.
        e.kind = label == JMD_LABEL_MIDI_SINGLE ? kMidiSingle : JmdIsMidiLabel(label) ? kMidiMulti : kPcm;
        if (e.kind == kPcm) {
            e.staging = asioOn ? s->asioBuffers[y] : nullptr;
            const ULONG c = s->wdmChannelOfSlot[y];
            if (captureOn && captureFrameBytes != 0 && c >= 1 && c <= capture.Channels) {
                // Channels count from 1: channel 3 with 3-byte samples starts at byte 6 of the
                // frame. Channel 0 means none and leaves the offset at -1.
                e.captureOffset = static_cast<LONG>((c - 1) * captureSampleBytes);
                anyCapture = true;
            }
        }
    }
    const UCHAR templateFmt = s->cipTemplate.FmtByte & 0x3F;
    const UCHAR templateFdf = s->cipTemplate.Fdf;
    ULONG captureBytes = 0;
    PUCHAR frames[JMD_MAX_PACKET_BLOCKS];

    for (ULONG k = 0; k < count; ++k) {
        const ULONG index = (start + k) % total;
        const PUCHAR slot = s->packet(index);
        const LONGLONG time = base + static_cast<LONGLONG>(k) * cycleTicks;
        const ULONG stamp = LoadLe16(slot + JMD_RX_STAMP_OFFSET);
        ULONG h = stamp & 0x1FFF;

        // 1. Time stamp and lock.
        bool discontinuity = false;
        if (s->firstPacket) {
            s->firstPacket = FALSE;
            // startCycle has the stamp's layout, seconds and cycle, so the two compare directly.
            // Every packet that comes before the matching stamp raises offsetCount and is
            // otherwise passed over.
            if (stamp == s->startCycle) {
                s->syncLocked = TRUE;
                s->lastCycle = h;
            } else {
                ++s->offsetCount;
                continue;
            }
        } else if (!s->syncLocked) {
            if (stamp == s->startCycle) {
                s->syncLocked = TRUE;
                // The number of packets counted before the match becomes a fixed correction for
                // all later stamps. If two came first, the packet stamped with the start cycle
                // counts as start + 2.
                h = StampCycle(stamp, s->offsetCount);
                s->lastCycle = h;
            } else {
                // After more than a full ring of packets without a match the search is given up
                // and a restart is requested.
                if (++s->offsetCount > s->descriptorCount) {
                    s->offsetCount = 0;
                    discontinuity = true;
                } else {
                    continue;
                }
            }
        } else {
            h = StampCycle(stamp, s->offsetCount);
            // Only the first packet of a pass is compared with the cycle that ended the previous
            // pass; 7999 must be followed by 0. A restart already requested counts as a break too,
            // so no data is delivered until it has been carried out.
            if (k == 0) {
                const ULONG expected = (s->lastCycle + 1) % JMD_CYCLES_PER_SECOND;
                if (h != expected || s->restartRequested()) {
                    discontinuity = true;
                }
            }
            // A changed offset alters the latency, so it is recorded and left to the maintenance
            // pass. This is done only for a stream that a transmit stream follows.
            if (!discontinuity && follower != nullptr && s->offsetCount != receiveOffset) {
                receiveOffset = s->offsetCount;
                latencyOffsetPending = TRUE;
                requestMaintenance();
            }
            if (!discontinuity) {
                s->lastCycle = h;
            }
        }
        if (discontinuity) {
            // The positions of the staging ring and the follow ring no longer match the bus, so
            // the first is marked for realignment and the second emptied. The maintenance pass
            // does the restart.
            s->setRestartRequest(true);
            s->resyncNeeded = TRUE;
            if (follower != nullptr) {
                follower->followRead = follower->followWrite = 0;
            }
            requestMaintenance();
            break;
        }

        // 2. CIP checks.
        const ULONG dataLength = LoadLe32(slot + JMD_RX_HEADER_OFFSET) >> 16;
        const PUCHAR cip = slot + JMD_RX_CIP_OFFSET;
        const UCHAR fdf = cip[5];
        const ULONG packetDbs = cip[1];
        // FDF 0xFF marks a packet without data and carries no rate code, so the last known rate is
        // kept.
        if (fdf != 0xFF) {
            s->receivedRate = JmdSfcToRate(static_cast<UCHAR>(fdf & 7));
        }
        s->receivedDbs = packetDbs;
        // These tests guard the arithmetic below: a zero DBS would divide by zero, and a length
        // shorter than the CIP header would wrap in the subtraction. The upper limit keeps the
        // data inside the packet slot. A MIDI-only stream may differ in FDF.
        const bool invalid = (cip[4] & 0x3F) != templateFmt || (fdf != templateFdf && fdf != 0xFF && !s->midiOnly) || packetDbs == 0 ||
                             dataLength < sizeof(JMD_CIP_HEADER) || dataLength > s->packetSize - JMD_RX_PREFIX;
        if (invalid) {
            s->packetValid = FALSE;
            s->resyncNeeded = TRUE;
            continue;
        }
        s->packetValid = TRUE;
        // With 8 header bytes, a length of 328 and a DBS of 10 give 320 / 40 = 8 blocks.
        const ULONG blocks = (dataLength - sizeof(JMD_CIP_HEADER)) / (packetDbs * 4);
        const ULONG dbc = cip[3];

        // 3. SYT.
        ULONG syt = (static_cast<ULONG>(cip[6]) << 8) | cip[7];
        // The top four bits of SYT are a cycle count modulo 16, so they need the same correction
        // as the stamp; a multiple of 16 changes nothing. With offset 3, 0xE123 becomes 0x1123.
        if (s->offsetCount % 16 != 0 && syt != JMD_SYT_NO_INFO) {
            syt = (syt + (s->offsetCount << 12)) & 0xFFFF;
        }

        // 4. Alignment of the low-latency input.
        bool asioWrite = asioOn;
        ULONG firstBlock = 0;
        if (asioOn && s->resyncNeeded) {
            // Until a packet gives a usable position nothing goes into the staging rings; capture
            // and MIDI continue.
            asioWrite = false;
            if (timeLine.Locked && syt != JMD_SYT_NO_INFO && s->sytInterval != 0) {
                ULONG j = 0;
                // SYT refers to the block whose counter is a multiple of the SYT interval. With
                // DBC 13 and interval 8 that is block 3, counter 16. If the packet has no such
                // block, alignment waits for a later packet.
                while (j < blocks && ((dbc + j) % s->sytInterval) != 0) {
                    ++j;
                }
                const ULONG nibble = syt >> 12;
                // Extends the four SYT bits to a full cycle 1 to 16 cycles after the packet. From
                // h = 0x125, nibble 7 gives 0x127, while nibble 3 is already past and gives 0x133.
                ULONG cycle = (h & 0x1FF0) | nibble;
                if ((h & 0xF) >= nibble) {
                    cycle += 16;
                }
                cycle %= JMD_CYCLES_PER_SECOND;
                const ULONG64 u = static_cast<ULONG64>(cycle) * JMD_TICKS_PER_CYCLE + (syt & 0xFFF);
                const ULONG64 b = static_cast<ULONG64>((timeLine.LastSwitchTime >> 12) & 0x1FFF) * JMD_TICKS_PER_CYCLE +
                                  (timeLine.LastSwitchTime & 0xFFF);
                // Both times are ticks within one second, so after a second boundary u can be
                // below b; such a packet is passed over and a later one aligns the ring.
                if (j < blocks && u > b) {
                    // Distance from the last buffer switch in samples. At 512 ticks per sample
                    // (51200) a gap of 5120 ticks gives 10. Half a buffer or more is not accepted.
                    const ULONG64 nSamples = (u - b) * 100 / s->timing.TicksPerSampleX100;
                    if (nSamples < asio.BufferLength / 2) {
                        // With switch position 0, interval 8, 10 samples and a ring of 512 the
                        // write position is 26. Block j goes there, and the blocks before it are
                        // left out of the staging rings.
                        s->asioStagingWrite = static_cast<ULONG>((timeLine.SwitchPosition + 2 * s->sytInterval + nSamples) % stagingLength);
                        s->resyncNeeded = FALSE;
                        asioWrite = true;
                        firstBlock = j;
                    }
                }
            }
        }

        // 5. Follow ring of the transmit stream that follows this one.
        if (follower != nullptr && follower->followBlocks != nullptr) {
            const ULONG w = follower->followWrite;
            // Packets without data are entered as well, with no blocks and only the 8 header
            // bytes, so the follower sees the same cadence. The length uses the follower's own
            // DBS, not that of this stream.
            const ULONG fb = fdf == 0xFF ? 0 : blocks;
            follower->followBlocks[w] = fb;
            follower->followLengths[w] = fdf == 0xFF ? 8 : fb * follower->dbs * 4 + 8;
            follower->followSyt[w] = syt;
            follower->followCycle[w] = h;
            follower->followWrite = (w + 1) % follower->followLength;
        }

        // 6. DBC.
        if (s->skipNextDbcCheck) {
            s->skipNextDbcCheck = FALSE;
        } else if (s->expectedDbc < 256 && s->expectedDbc != dbc) {
            ++s->dbcErrors;
            // The break leaves expectedDbc outdated, so the next packet to reach this step is
            // accepted with whatever DBC it has, and counting restarts from it.
            s->skipNextDbcCheck = TRUE;
            s->resyncNeeded = TRUE;
            if (follower != nullptr) {
                follower->followRead = follower->followWrite = 0;
            }
            // The rest of the pass is left out, but its cycles count as seen: the next pass
            // continues after them, so a DBC error resynchronises without a restart.
            if (s->syncLocked) {
                // With 16 packets in the pass, an error at k = 5 and h = 100 gives 110, the cycle
                // of the pass's last packet.
                s->lastCycle = (h + (count - 1 - k)) % JMD_CYCLES_PER_SECOND;
            }
            break;
        }
        // The counter has eight bits: 250 plus 8 blocks makes 2. The initial value 256 can never
        // be a DBC and means that nothing is expected yet.
        s->expectedDbc = (dbc + blocks) & 0xFF;

        // 7. No data.
        if (fdf == 0xFF || blocks == 0) {
            continue;
        }

        // 8. The slots. A garbled packet may claim more blocks than any rate sends (a DBS smaller
        // than the stream's): only as many as a packet of a supported rate can carry are read.
        const ULONG usable = blocks < JMD_MAX_PACKET_BLOCKS ? blocks : JMD_MAX_PACKET_BLOCKS;
        const PUCHAR data = cip + sizeof(JMD_CIP_HEADER);
        const ULONG stride = packetDbs * 4;
        bool captureFrames = false;
        if (anyCapture) {
            // One frame per block is claimed once for all slots, so the channels of a block share
            // a frame. Entries beyond the queued records are null.
            captureBytes += JmdWdmClientTakeFramesLocked(&capture, captureFrameBytes, usable, frames);
            captureFrames = true;
        }
        const ULONG writePos = s->asioStagingWrite;
        for (ULONG x = 0; x < dbs; ++x) {
            // The first byte of a quadlet in bus order is its label. Columns the packet does not
            // have are recorded as 0.
            const UCHAR label = x < packetDbs ? data[4 * x] : 0;
            s->lastLabel[x] = label;
            const RxSlotPlan& e = plan[x];
            if (e.kind == kIgnore) {
                continue;
            }
            const bool present = x < packetDbs;
            if (e.kind == kMidiSingle || e.kind == kMidiMulti) {
                if (!present || s->midiInMap == nullptr) {
                    continue;
                }
                for (ULONG b = 0; b < usable; ++b) {
                    // The low three bits of the block counter select the sub-port: DBC 14 plus
                    // block 3 is 17, sub-port 1. A single-port slot uses only blocks whose counter
                    // is a multiple of 8.
                    const ULONG blockDbc = dbc + b;
                    if (e.kind == kMidiSingle && (blockDbc & 7) != 0) {
                        continue;
                    }
                    const ULONG quadlet = LoadBe32(data + b * stride + 4 * x);
                    const ULONG ql = quadlet >> 24;
                    // Labels 0x81 to 0x83 stand for one to three bytes, while 0x80 carries none.
                    if (ql < 0x81 || ql > 0x83) {
                        continue;
                    }
                    const JMD_MIDI_ROUTE route = s->midiInMap[e.logical][e.kind == kMidiSingle ? 0 : (blockDbc & 7)];
                    // The route indexes midiReceivers, so an unassigned or out-of-range entry has
                    // to be dropped first.
                    if (route.Client >= JMD_MIDI_DEVICES || route.Port >= JMD_MIDI_PORTS) {
                        continue;
                    }
                    const JMD_MIDI_RECEIVER& r = s->midiReceivers[route.Client][route.Port];
                    if (r.Routine == nullptr) {
                        continue;
                    }
                    // Bytes are delivered from bits 23-16 downwards: 0x82903C00 yields 0x90, then
                    // 0x3C. All bytes of a packet share one time.
                    for (ULONG n = 0; n < ql - 0x80; ++n) {
                        r.Routine(r.Context, static_cast<UCHAR>(quadlet >> (16 - 8 * n)), time);
                    }
                }
                continue;
            }
            // PCM.
            const bool toAsio = asioWrite && e.staging != nullptr;
            const bool toCapture = captureFrames && e.captureOffset >= 0;
            if (!toAsio && !toCapture) {
                continue;
            }
            if (toAsio && !toCapture && present) {
                const ULONG n = usable > firstBlock ? usable - firstBlock : 0;
                const UCHAR* q = data + firstBlock * stride + 4 * x;
                if (staging16) {
                    StageColumn<true>(e.staging, q, stride, n, writePos, stagingLength);
                } else {
                    StageColumn<false>(e.staging, q, stride, n, writePos, stagingLength);
                }
                continue;
            }
            if (toCapture && present) {
                CaptureColumn(data + 4 * x, stride, usable, frames, e.captureOffset, captureSampleBytes, toAsio ? e.staging : nullptr,
                              staging16, firstBlock, writePos, stagingLength);
                continue;
            }
            // The column's 24-bit samples: only labels 0x40 to 0x43 carry audio.
            ULONG column[kMaxColumn];
            ULONG asioPos = writePos;
            for (ULONG b0 = 0; b0 < usable; b0 += kMaxColumn) {
                const ULONG n = usable - b0 < kMaxColumn ? usable - b0 : kMaxColumn;
                if (present) {
                    const UCHAR* q = data + b0 * stride + 4 * x;
                    for (ULONG b = 0; b < n; ++b, q += stride) {
                        const ULONG quadlet = LoadBe32(q);
                        column[b] = (quadlet >> 24) - 0x40u <= 3u ? quadlet & 0xFFFFFFu : 0;
                    }
                } else {
                    // A slot missing from a smaller packet is filled with silence, so its channel
                    // keeps pace with the others and does not repeat old ring contents.
                    memset(column, 0, n * sizeof(ULONG));
                }
                if (toCapture) {
                    StoreCaptureColumn(frames + b0, e.captureOffset, column, n, captureSampleBytes);
                }
                if (toAsio) {
                    // firstBlock counts from the start of the packet and is converted to this
                    // piece: with firstBlock 35 the first 32 blocks are skipped whole, and the
                    // second piece starts at its entry 3.
                    const ULONG skip = firstBlock > b0 ? firstBlock - b0 : 0;
                    if (skip < n) {
                        asioPos = staging16 ? StoreStaging<true>(e.staging, column + skip, n - skip, asioPos, stagingLength)
                                            : StoreStaging<false>(e.staging, column + skip, n - skip, asioPos, stagingLength);
                    }
                }
            }
        }
        if (asioWrite) {
            // Advanced once per packet by the number of blocks staged, which keeps all channels at
            // the same position.
            s->asioStagingWrite = (writePos + (usable > firstBlock ? usable - firstBlock : 0)) % stagingLength;
        }
    }

    // After the packets.
    if (captureSource) {
        KeReleaseSpinLockFromDpcLevel(&capture.ListLock);
        // The client is told the total of the pass in one call, made after ListLock is released so
        // that its routine does not run with the lock held.
        if (captureBytes != 0 && capture.Position != nullptr) {
            capture.Position(capture.Context, captureBytes);
        }
    }
}
