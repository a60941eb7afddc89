/*
 * Runs the quadlet and block transactions of node_ with a bounded number of tries and cuts long
 * block transfers into pieces of at most maxBlock_ bytes. A block call goes through chunked, which
 * hands one piece at a time to the matching body method, and that method runs the piece through
 * withRetries. Status codes from node_ travel back unchanged. After a failed piece, *length tells
 * how many bytes were finished before it.
 */
#include "halmodel/access.h"

#include <windows.h>

namespace halmodel {

namespace {

// One transaction tried until it succeeds, the generation changed or the tries are used up.
template <class Try>
ULONG withRetries(Try&& attempt, const char* mismatchText)
{
    ULONG status = FWERR_SUCCESS;
    // The pause blocks the calling thread, so a call that keeps failing costs about kRetryAttempts
    // times kRetryPauseMs on top of the transactions.
    for (ULONG n = 0; n < kRetryAttempts; ++n) {
        status = attempt();
        if (status == FWERR_SUCCESS) return status;
        // A mismatch goes straight back, without a pause or another try, and is left for the
        // caller to deal with.
        if (status == FWERR_GENERATION_MISMATCH) {
            Trace(mismatchText);
            return status;
        }
        Sleep(kRetryPauseMs);
    }
    return status;
}

// Walks the range piece by piece. With 1200 bytes and maxBlock 512 the pieces are 512, 512 and
// 176, at data offsets 0, 512 and 1024.
template <class Body, class Byte>
ULONG chunked(Body&& body, ULONG offsetLow, ULONG offsetHigh, ULONG* length, Byte* data, ULONG maxBlock)
{
    if (!length) return FWERR_INVALID_PARAMETER;
    ULONG left = *length;
    ULONG done = 0;
    // Held in 64 bits so that a step past the low half carries: low 0xFFFFFE00 plus 0x200 gives
    // low 0 and high + 1.
    std::uint64_t address = (std::uint64_t(offsetHigh) << 32) | offsetLow;
    while (left) {
        ULONG chunk = left < maxBlock ? left : maxBlock;
        ULONG reported = chunk;
        ULONG status = body(ULONG(address), ULONG(address >> 32), &reported, data + done);
        if (status != FWERR_SUCCESS) {
            *length = done;
            return status;
        }
        // A reported 0 would keep the loop from ending, and more than chunk would wrap left below
        // zero. Fewer bytes than asked are fine, as the next piece starts right behind them.
        if (reported == 0 || reported > chunk) {
            *length = done;
            return FWERR_BAD_CONFIG_ROM;
        }
        address += reported;
        done += reported;
        left -= reported;
    }
    *length = done;
    return FWERR_SUCCESS;
}

}  // namespace

ULONG CRetryingAccess::ReadQuadletWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* value)
{
    return withRetries([&] { return node_.ReadQuadlet(offsetLow, offsetHigh, value); },
                       "CGenericTransporter::ReadQuadletWithRetry Generation Mismatch!\n");
}

ULONG CRetryingAccess::WriteQuadletWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG value)
{
    return withRetries([&] { return node_.WriteQuadlet(offsetLow, offsetHigh, value); },
                       "CGenericTransporter::WriteQuadletWithRetry Generation Mismatch!\n");
}

ULONG CRetryingAccess::ReadBlockWithRetryBody(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer)
{
    // The length goes down by pointer and may come back changed from a failed try, so the asked
    // value is put back before each one.
    const ULONG asked = *length;
    return withRetries(
        [&] {
            *length = asked;
            return node_.ReadBlock(offsetLow, offsetHigh, length, buffer);
        },
        "CGenericTransporter::ReadBlockWithRetryBody Generation Mismatch!\n");
}

ULONG CRetryingAccess::WriteBlockWithRetryBody(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data)
{
    const ULONG asked = *length;
    return withRetries(
        [&] {
            *length = asked;
            return node_.WriteBlock(offsetLow, offsetHigh, length, data);
        },
        "CGenericTransporter::WriteBlockWithRetryBody Generation Mismatch!\n");
}

ULONG CRetryingAccess::ReadBlockWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer)
{
    return chunked([this](ULONG lo, ULONG hi, ULONG* n, std::uint8_t* p) { return ReadBlockWithRetryBody(lo, hi, n, p); }, offsetLow,
                   offsetHigh, length, static_cast<std::uint8_t*>(buffer), maxBlock_);
}

ULONG CRetryingAccess::WriteBlockWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data)
{
    return chunked([this](ULONG lo, ULONG hi, ULONG* n, const std::uint8_t* p) { return WriteBlockWithRetryBody(lo, hi, n, p); }, offsetLow,
                   offsetHigh, length, static_cast<const std::uint8_t*>(data), maxBlock_);
}

}  // namespace halmodel
