/*
 * Keeps a cached image of each plug's registers and changes the unit's registers through it. Most
 * getters answer from the image, while the running, enabled and state queries read the unit.
 * Setters write the register, then the image, then a packed descriptor built from that image, so
 * the three stay in step on success. Settings that need a stopped plug go through a stop, write
 * and start sequence. CISPSpace creates the plugs from a block image and forwards channel calls by
 * index.
 */
#include "halmodel/plugs.h"

#include <new>

namespace halmodel {

IspImage IspImage::decode(const IspBlock& block)
{
    IspImage image;
    // The registers are reached by stepping a pointer on from control, so IspBlock has to hold
    // them as twelve adjacent Be32 fields in the order of kIspKeptBits.
    const Be32* q = &block.control;
    for (int i = 0; i < 12; ++i) image.reg[i] = q[i].get() & kIspKeptBits[i];
    return image;
}

IspBlock IspImage::encode() const
{
    IspBlock block{};
    Be32* q = &block.control;
    // Masked again here because the setters store their values in the image without applying
    // kIspKeptBits.
    for (int i = 0; i < 12; ++i) q[i].set(reg[i] & kIspKeptBits[i]);
    return block;
}

// Packs the image into two big-endian words. In word0, bit 31 is the enable bit, 25-30 the
// channel, 12-24 the bandwidth, 10-11 the mode, 6-9 the sync output and 0-3 the speed. Enabled,
// channel 0x8005, bandwidth 100, mode 1, sync output 2 and speed 2 give 0x8A064482.
PlugDescriptor MakePlugDescriptor(const IspImage& image)
{
    const std::uint32_t channel = image.at(kIspChannel);
    std::uint32_t w0 = (image.at(kIspControl) & 1) << 31;
    w0 |= (channel & 0x3F) << 25;
    w0 |= (image.at(kIspBandwidth) & 0x1FFF) << 12;
    w0 |= (image.at(kIspMode) & 3) << 10;
    w0 |= (image.at(kIspSyncOutput) & 0xF) << 6;
    w0 |= image.at(kIspSpeed) & 0xF;
    // The channel register's valid bit moves from bit 15 to bit 20, so a reader can tell channel 0
    // from no channel.
    std::uint32_t w1 = ((channel >> 15) & 1) << 20;
    w1 |= (image.at(kIspAttribute) & 0xF) << 16;
    w1 |= image.at(kIspSytOffset) & 0xFFFF;
    PlugDescriptor d{};
    d.word0.set(w0);
    d.word1.set(w1);
    return d;
}

ULONG CISP::GetChannel(LONG* out) const
{
    // Bit 15 marks the channel as set: 0x8005 gives 5, while 0x0005 gives -1.
    const std::uint32_t channel = image_.at(kIspChannel);
    *out = (channel & 0x8000) ? LONG(channel & 0x3F) : -1;
    return FWERR_SUCCESS;
}

ULONG CISP::GetBandwidth(ULONG* out) const
{
    *out = image_.at(kIspBandwidth) & 0x1FFF;
    return FWERR_SUCCESS;
}

ULONG CISP::GetMode(LONG* out) const
{
    // The stored code 3 stands for no valid mode and comes out as -1, the reverse of what SetMode
    // stores.
    const std::uint32_t code = image_.at(kIspMode) & 3;
    *out = code == 3 ? -1 : LONG(code);
    return FWERR_SUCCESS;
}

ULONG CISP::GetSyncOutIndex(ULONG* out) const
{
    *out = image_.at(kIspSyncOutput) & 0xF;
    return FWERR_SUCCESS;
}

ULONG CISP::GetSytOffset(ULONG* out) const
{
    *out = image_.at(kIspSytOffset) & 0xFFFF;
    return FWERR_SUCCESS;
}

ULONG CISP::GetSpeed(ULONG* out) const
{
    *out = image_.at(kIspSpeed) & 0xF;
    return FWERR_SUCCESS;
}

ULONG CISP::GetDelay(ULONG* out) const
{
    *out = image_.at(kIspDelay) & 0xFFFF;
    return FWERR_SUCCESS;
}

ULONG CISP::GetBandwidthOverhead(LONG* out) const
{
    *out = kBandwidthOverhead;
    return FWERR_SUCCESS;
}

bool CISP::IsRunning(IRegisterAccess& t)
{
    ULONG value = 0;
    // Asks the unit, not the image. A failed read answers false, so the caller cannot tell it from
    // a stopped plug.
    if (t.readQuadlet(block_ + kIspRunning, &value) != FWERR_SUCCESS) return false;
    return value & 1;
}

bool CISP::IsEnabled(IRegisterAccess& t)
{
    ULONG value = 0;
    if (t.readQuadlet(block_ + kIspControl, &value) != FWERR_SUCCESS) return false;
    return value & 1;
}

ULONG CISP::GetRunning(UCHAR* out, IRegisterAccess& t)
{
    *out = IsRunning(t) ? 1 : 0;
    return FWERR_SUCCESS;
}

ULONG CISP::WriteDescriptor(IRegisterAccess& t, ULONG* length)
{
    if (length) *length = 0;
    // Without a descriptor address this fails, and the setters built on writeMirrored then put the
    // old register value back and return the same status.
    if (!descriptor_) return FWERR_NOT_FOUND;
    const PlugDescriptor d = MakePlugDescriptor(image_);
    ULONG n = sizeof d;
    const ULONG status = t.writeBlock(descriptor_, &n, &d);
    if (status == FWERR_SUCCESS && length) *length = sizeof d;
    return status;
}

// Register write with the descriptor mirrored: on a descriptor failure the old quadlet goes back
// to the unit (the image keeps the new value).
ULONG CISP::writeMirrored(std::uint32_t offset, std::uint32_t value, IRegisterAccess& t)
{
    const std::uint32_t old = image_.at(offset);
    ULONG status = t.writeQuadlet(block_ + offset, value);
    if (status != FWERR_SUCCESS) return status;
    // The image has to change before WriteDescriptor, which packs its words from it.
    image_.at(offset) = value;
    status = WriteDescriptor(t, nullptr);
    if (status != FWERR_SUCCESS) {
        (void)t.writeQuadlet(block_ + offset, old);  // best effort: the descriptor's status is what counts
        return status;
    }
    return FWERR_SUCCESS;
}

ULONG CISP::writeRestarting(std::uint32_t offset, std::uint32_t value, IRegisterAccess& t)
{
    // Taken before the write, since writeMirrored replaces the image value that the undo below
    // needs.
    const std::uint32_t old = image_.at(offset);
    const bool running = IsRunning(t);
    if (running) {
        const ULONG status = Stop(t);
        if (status != FWERR_SUCCESS) return status;
    }
    ULONG status = writeMirrored(offset, value, t);
    if (status != FWERR_SUCCESS) return status;
    if (running) {
        status = Start(t);
        if (status != FWERR_SUCCESS) {
            (void)t.writeQuadlet(block_ + offset, old);  // best effort undo; the start's status is returned
            return status;
        }
    }
    return FWERR_SUCCESS;
}

ULONG CISP::writeControl(std::uint32_t enable, IRegisterAccess& t)
{
    const std::uint32_t previous = image_.at(kIspControl);
    // Only the low half is replaced: 0x12340001 with enable 0 becomes 0x12340000.
    const std::uint32_t value = (previous & 0xFFFF0000) | enable;
    ULONG status = t.writeQuadlet(block_ + kIspControl, value);
    if (status != FWERR_SUCCESS) return status;
    image_.at(kIspControl) = value;
    // A successful write is not enough; the unit's running bit must match the request before the
    // change is accepted.
    if (IsRunning(t) != bool(enable)) {
        (void)t.writeQuadlet(block_ + kIspControl, previous);  // best effort undo; the plug did not follow
        return FWERR_INVALID_CHANNEL;
    }
    image_.at(kIspRunning) = enable;
    status = WriteDescriptor(t, nullptr);
    if (status != FWERR_SUCCESS) {
        (void)t.writeQuadlet(block_ + kIspControl, previous);  // best effort undo; the descriptor's status is returned
        return status;
    }
    return FWERR_SUCCESS;
}

ULONG CISP::Start(IRegisterAccess& t)
{
    LONG channel = -1;
    (void)GetChannel(&channel);  // an image read, always 0
    // A plug that holds bandwidth cannot start without a channel; for the others there is nothing
    // to start, and that counts as success.
    if (channel == -1) return HoldsBandwidth() ? FWERR_NOT_FOUND : FWERR_SUCCESS;
    if (HoldsBandwidth() && (image_.at(kIspBandwidth) & 0x1FFF) == 0) return FWERR_NOT_FOUND;
    if (IsRunning(t)) return FWERR_SUCCESS;
    // Not running, but the enable bit may still be set. Stop clears it first, so that the write of
    // 1 below is a real change from 0.
    const ULONG status = Stop(t);
    if (status != FWERR_SUCCESS) return status;
    return writeControl(1, t);
}

ULONG CISP::Stop(IRegisterAccess& t)
{
    const bool running = IsRunning(t);
    const bool enabled = IsEnabled(t);
    if (!running && !enabled) return FWERR_SUCCESS;
    return writeControl(0, t);
}

ULONG CISP::SetChannel(LONG channel, IRegisterAccess& t)
{
    std::uint32_t value = image_.at(kIspChannel) & 0xFFFF0000;
    // Channel 5 is stored as 0x8005 and -1 as a low half of 0. Only six bits are kept, so 64 would
    // become channel 0.
    if (channel != -1) value |= 0x8000 | (std::uint32_t(channel) & 0x3F);
    return writeMirrored(kIspChannel, value, t);
}

ULONG CISP::SetSpeed(ULONG code, IRegisterAccess& t)
{
    return writeMirrored(kIspSpeed, (image_.at(kIspSpeed) & 0xFFFF0000) | (code & 0xF), t);
}

ULONG CISP::SetBandwidth(ULONG units, IRegisterAccess& t)
{
    // Replaces the whole register, unlike the channel and speed setters, which keep the upper
    // half. The largest value is 8191; 8192 would be stored as 0.
    return writeMirrored(kIspBandwidth, units & 0x1FFF, t);
}

ULONG CISP::SetMode(LONG code, IRegisterAccess& t)
{
    // Codes outside 0 to 2 are stored as 3, which GetMode reports as -1.
    const std::uint32_t stored = (code >= 0 && code <= 2) ? std::uint32_t(code) : 3;
    return writeRestarting(kIspMode, stored, t);
}

ULONG CISP::SetSytOffset(ULONG value, IRegisterAccess& t)
{
    return writeRestarting(kIspSytOffset, (image_.at(kIspSytOffset) & 0xFFFF0000) | (value & 0xFFFF), t);
}

ULONG CISP::readState(IRegisterAccess& t)
{
    ULONG value = 0;
    const ULONG status = t.readQuadlet(block_ + kIspState, &value);
    // kIspState is a byte offset, so dividing by 4 gives its word index in the mask table. A
    // failed read leaves the image as it was.
    if (status == FWERR_SUCCESS) image_.at(kIspState) = value & kIspKeptBits[kIspState / 4];
    return status;
}

// State 1 for a bandwidth-holding plug that is disabled or reports bit 0; for the others state 1
// for bit 0, else state 2 for any of the bits of `secondMask`.
ULONG CISP::reportState(ULONG* out, IRegisterAccess& t, std::uint32_t secondMask)
{
    *out = 0;
    const ULONG status = readState(t);
    if (status != FWERR_SUCCESS) return status;
    const std::uint32_t s = image_.at(kIspState);
    if (HoldsBandwidth()) *out = (!IsEnabled(t) || (s & 1)) ? 1 : 0;
    else *out = (s & 1) ? 1 : (s & secondMask) ? 2 : 0;
    return FWERR_SUCCESS;
}

ULONG CISP::GetState(ULONG* out, IRegisterAccess& t)
{
    // With state bits 0x2 a plug without bandwidth reports 2 here but 0 through
    // GetStateForClass128, whose mask leaves out bit 1. Plugs that hold bandwidth ignore the mask.
    return reportState(out, t, 0xE);
}

// Bit 1 is not a class-128 state.
ULONG CISP::GetStateForClass128(ULONG* out, IRegisterAccess& t)
{
    return reportState(out, t, 0xC);
}

ULONG CISPSpace::Load(const std::uint8_t* image, std::size_t size, ULONG count)
{
    Clear();
    // One check covers all blocks, and the 64-bit product keeps a large count from wrapping to a
    // small size.
    if (!inside(size, 0, std::uint64_t(count) * kIspBlockSize)) return FWERR_BAD_CONFIG_ROM;
    plugs_.reserve(count);
    for (ULONG i = 0; i < count; ++i) {
        IspBlock block;
        (void)readRecord(image, size, std::uint64_t(i) * kIspBlockSize, block);  // inside: checked above
        // Each plug is given its absolute block address here, so the space's base must be set
        // before Load.
        auto plug = std::unique_ptr<CISP>(new (std::nothrow) CISP(IspImage::decode(block), base_ + std::uint64_t(i) * kIspBlockSize, i));
        if (!plug) {
            Clear();
            return FWERR_OUT_OF_MEMORY;
        }
        plugs_.push_back(std::move(plug));
    }
    return FWERR_SUCCESS;
}

ULONG CISPSpace::GetPlugChannel(ULONG index, LONG* out) const
{
    CISP* plug = GetPlug(index);
    if (!plug) return FWERR_INVALID_PARAMETER;
    return plug->GetChannel(out);
}

ULONG CISPSpace::SetPlugChannel(ULONG index, LONG channel, IRegisterAccess& t)
{
    CISP* plug = GetPlug(index);
    if (!plug) return FWERR_INVALID_PARAMETER;
    return plug->SetChannel(channel, t);
}

}  // namespace halmodel
