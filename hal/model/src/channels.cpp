/*
 * Keeps an in-memory image of each channel's seven registers and moves it between the big-endian
 * block, the device registers and a packed one-word descriptor. CNCPSpace::Load builds the
 * channels from the block image, with their names taken from the core image. Getters then answer
 * from the register image, except GetState, which reads the device for an enabled channel. SetPlug
 * and SetOffset change only the image, while Commit, Configure, SetClass and Disable also write
 * registers. WriteDescriptor needs descriptor_ to be set beforehand.
 */
#include "halmodel/channels.h"

#include <algorithm>
#include <new>

namespace halmodel {

// Walks the seven quadlets from nameOffset on as an array, so they must follow each other in
// NcpBlock without gaps and in the order of kNcpKeptBits.
NcpImage NcpImage::decode(const NcpBlock& block)
{
    NcpImage image;
    const Be32* q = &block.nameOffset;
    for (int i = 0; i < 7; ++i) image.reg[i] = q[i].get() & kNcpKeptBits[i];
    return image;
}

// Applies the same masks as decode, so image bits outside them do not reach the block. Fields
// other than the seven quadlets stay zero.
NcpBlock NcpImage::encode() const
{
    NcpBlock block{};
    Be32* q = &block.nameOffset;
    for (int i = 0; i < 7; ++i) q[i].set(reg[i] & kNcpKeptBits[i]);
    return block;
}

// Packs enable into bit 31, plug into 16 to 30, offset into 8 to 15, mapping into 5 to 7 and the
// class code into 0 to 3. Enabled, plug 2, offset 3, mapping 1 and code 0 give 0x80020320.
ChannelDescriptor MakeChannelDescriptor(const NcpImage& image)
{
    std::uint32_t w = (image.at(kNcpControl) & 1) << 31;
    w |= (image.at(kNcpPlug) & 0x7FFF) << 16;
    w |= (image.at(kNcpOffset) & 0xFF) << 8;
    w |= (image.at(kNcpMapping) & 7) << 5;
    w |= image.at(kNcpClass) & 0xF;
    ChannelDescriptor d{};
    d.word.set(w);
    return d;
}

// Takes the shortest of the stored length, the text field and capacity. The terminator comes after
// up to capacity characters, so buffer needs room for capacity + 1 bytes.
void CopyName(const NameRecord& name, char* buffer, std::size_t capacity)
{
    const std::size_t n = std::min<std::size_t>({name.length, kNameTextSize, capacity});
    std::copy(name.text, name.text + n, buffer);
    buffer[n] = 0;
}

ULONG CNCP::GetPlug(ULONG* out) const
{
    *out = image_.at(kNcpPlug) & 0x7FFF;
    return FWERR_SUCCESS;
}

void CNCP::SetPlug(ULONG plug)
{
    std::uint32_t& r = image_.at(kNcpPlug);
    r = (r & 0xFFFF8000) | (plug & 0x7FFF);
    if (IsEnabled()) image_.at(kNcpOffset) &= ~kChangeFlag;
}

ULONG CNCP::GetOffset(ULONG* out) const
{
    *out = image_.at(kNcpOffset) & 0xFF;
    return FWERR_SUCCESS;
}

// Replaces the low eight bits in the image only; a later Commit carries the value to the register.
ULONG CNCP::SetOffset(ULONG offset)
{
    std::uint32_t& r = image_.at(kNcpOffset);
    r = (r & 0xFFFFFF00) | (offset & 0xFF);
    if (IsEnabled()) r &= ~kChangeFlag;
    return FWERR_SUCCESS;
}

ULONG CNCP::GetMapping(ULONG* out) const
{
    *out = image_.at(kNcpMapping) & 7;
    return FWERR_SUCCESS;
}

ULONG CNCP::GetClass(LONG* out) const
{
    *out = CodeToClass(image_.at(kNcpClass) & 0xF);
    return FWERR_SUCCESS;
}

// Builds the word from the current image, so registers must be updated in the image first. The
// optional length reads 0 when no descriptor address is set, otherwise the count that writeBlock
// left.
ULONG CNCP::WriteDescriptor(IRegisterAccess& t, ULONG* length)
{
    if (length) *length = 0;
    if (!descriptor_) return FWERR_NOT_FOUND;
    const ChannelDescriptor d = MakeChannelDescriptor(image_);
    ULONG n = sizeof d;
    const ULONG status = t.writeBlock(descriptor_, &n, &d);
    if (length) *length = n;
    return status;
}

// The register goes first and the descriptor follows, so an error from the second step comes back
// with the channel already disabled on the device. A disabled channel causes no traffic.
ULONG CNCP::Disable(IRegisterAccess& t)
{
    if (!IsEnabled()) return FWERR_SUCCESS;
    image_.at(kNcpControl) &= ~1u;
    const ULONG status = writeRegister(kNcpControl, t);
    if (status != FWERR_SUCCESS) return status;
    return WriteDescriptor(t, nullptr);
}

// Sets up and enables the channel with a single 20-byte write. The five registers must therefore
// lie next to each other from kNcpControl on, in the order of words. An unknown class ends the
// call before the device is touched.
ULONG CNCP::Configure(ULONG plug, ULONG offset, ULONG mapping, LONG channelClass, IRegisterAccess& t)
{
    std::uint32_t& p = image_.at(kNcpPlug);
    p = (p & 0xFFFF8000) | (plug & 0x7FFF);
    const LONG code = ClassToCode(channelClass);
    if (code < 0) return FWERR_INVALID_PARAMETER;
    p &= ~kChangeFlag;
    std::uint32_t& m = image_.at(kNcpMapping);
    m = (m & 0xFFFF0000) | (mapping & 7);
    std::uint32_t& o = image_.at(kNcpOffset);
    o = (o & 0xFFFF0000) | (offset & 0xFF);
    image_.at(kNcpControl) |= 1;
    std::uint32_t& c = image_.at(kNcpClass);
    c = (c & 0xFFFF0000) | std::uint32_t(code);
    std::uint32_t words[5] = {image_.at(kNcpControl), image_.at(kNcpPlug), image_.at(kNcpOffset), image_.at(kNcpMapping),
                              image_.at(kNcpClass)};
    std::uint8_t bytes[20];
    encodeFiveWords(words, bytes);
    const ULONG status = t.writeBytes(block_ + kNcpControl, bytes, sizeof bytes);
    if (status != FWERR_SUCCESS) return status;
    return WriteDescriptor(t, nullptr);
}

// Changes the class register only while the channel is off: disable, write, enable again. The
// enable step runs even after a failed class write, and the class error then takes precedence in
// the result.
ULONG CNCP::SetClass(LONG channelClass, IRegisterAccess& t)
{
    const bool wasEnabled = IsEnabled();
    if (wasEnabled) {
        image_.at(kNcpControl) &= ~1u;
        const ULONG status = writeRegister(kNcpControl, t);
        if (status != FWERR_SUCCESS) return status;
    }
    const LONG code = ClassToCode(channelClass);
    std::uint32_t& c = image_.at(kNcpClass);
    if (code >= 0) c = (c & 0xFFFF0000) | std::uint32_t(code);
    const ULONG classStatus = writeRegister(kNcpClass, t);
    ULONG status = classStatus;
    if (wasEnabled) {
        image_.at(kNcpControl) |= 1;
        status = writeRegister(kNcpControl, t);
    }
    return classStatus != FWERR_SUCCESS ? classStatus : status;
}

// Writes plug, offset and mapping before control, so the device has the values when the enable bit
// arrives. The result is the enable state of the image afterwards, not a status.
bool CNCP::Commit(bool enable, IRegisterAccess& t)
{
    if (!IsEnabled() && !enable) return false;
    for (std::uint32_t offset : {kNcpPlug, kNcpOffset, kNcpMapping})
        if (writeRegister(offset, t) != FWERR_SUCCESS) return IsEnabled();
    const std::uint32_t previous = image_.at(kNcpControl);
    // Kept apart from the image until the write succeeds; a failed write thus leaves the stored
    // enable bit as it was.
    const std::uint32_t next = (previous & ~1u) | (enable ? 1u : 0u);
    if (t.writeQuadlet(block_ + kNcpControl, next) != FWERR_SUCCESS) return IsEnabled();
    image_.at(kNcpControl) = next;
    if (enable)
        for (std::uint32_t offset : {kNcpPlug, kNcpOffset, kNcpMapping}) image_.at(offset) &= ~kChangeFlag;
    // Puts the old control value back when the descriptor can't be written, which includes a
    // channel without a descriptor address. The image follows only if that write succeeds, so it
    // matches the last value the device took.
    if (WriteDescriptor(t, nullptr) != FWERR_SUCCESS) {
        if (t.writeQuadlet(block_ + kNcpControl, previous) == FWERR_SUCCESS) image_.at(kNcpControl) = previous;
    }
    return IsEnabled();
}

// The limit makes mapping double as an on/off switch. With limit 8, mapping 3 is stored and
// committed as enabled; mapping 8 disables an enabled channel and does nothing to a disabled one.
ULONG CNCP::SetMapping(ULONG mapping, IRegisterAccess& t, ULONG limit)
{
    std::uint32_t& m = image_.at(kNcpMapping);
    if (IsEnabled()) {
        if (mapping < limit) {
            m = (m & 0xFFFFFFF8) | (mapping & 7) | kChangeFlag;
            (void)Commit(true, t);  // reports only the resulting enable state
        } else {
            (void)Commit(false, t);  // disables the channel
        }
    } else if (mapping < limit) {
        m = (m & 0xFFFFFFF8) | (mapping & 7);
        (void)Commit(true, t);  // reports only the resulting enable state
    }
    return FWERR_SUCCESS;
}

// A disabled channel reports 0 without a read. Otherwise bit 0 of the state register becomes 2 or
// 0, and a failed read leaves *out at 0.
ULONG CNCP::GetState(ULONG* out, IRegisterAccess& t)
{
    *out = 0;
    if (!IsEnabled()) return FWERR_SUCCESS;
    ULONG value = 0;
    const ULONG status = t.readQuadlet(block_ + kNcpState, &value);
    if (status != FWERR_SUCCESS) return status;
    image_.at(kNcpState) = value & 1;
    *out = (value & 1) ? 2 : 0;
    return FWERR_SUCCESS;
}

// Replaces the previous channels, which invalidates pointers to them. A returned error leaves the
// space empty rather than partly filled.
ULONG CNCPSpace::Load(const std::uint8_t* image, std::size_t size, ULONG count, const std::uint8_t* coreImage, std::size_t coreSize)
{
    Clear();
    // One check covers the blocks of the whole loop, in 64 bits so the product can't wrap. It also
    // bounds count by the image size before reserve uses it.
    if (!inside(size, 0, std::uint64_t(count) * kNcpBlockSize)) return FWERR_BAD_CONFIG_ROM;
    channels_.reserve(count);
    for (ULONG i = 0; i < count; ++i) {
        NcpBlock block;
        (void)readRecord(image, size, std::uint64_t(i) * kNcpBlockSize, block);  // inside: checked above
        NameRecord name;
        // The name offset counts from the start of the core image, not of the block image, and the
        // whole record must fit.
        if (!readRecord(coreImage, coreSize, block.nameOffset.get(), name)) {
            Clear();
            return FWERR_BAD_CONFIG_ROM;
        }
        auto channel =
            std::unique_ptr<CNCP>(new (std::nothrow) CNCP(NcpImage::decode(block), name, base_ + std::uint64_t(i) * kNcpBlockSize, i));
        if (!channel) {
            Clear();
            return FWERR_OUT_OF_MEMORY;
        }
        channels_.push_back(std::move(channel));
    }
    return FWERR_SUCCESS;
}

}  // namespace halmodel
