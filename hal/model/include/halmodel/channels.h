// Stream channels: CNCP mirrors one 28-byte channel block of the NCP space (with its name record)
// and its 4-byte channel descriptor in the work area; CNCPSpace holds the channels in block order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "halmodel/access.h"
#include "halmodel/records.h"

namespace halmodel {

class CNCPGroup;

inline constexpr std::uint32_t kNcpKeptBits[7] = {0xFFFFFFFF, 0xFFFF0001, 0xFFFFFFFF, 0xFFFF80FF, 0xFFFF8007, 0xFFFF000F, 0x00000001};
inline constexpr std::uint32_t kChangeFlag = 0x8000;

// Channel classes and their 4-bit codes in the class register.
inline constexpr LONG kClassIec60958 = 0;
inline constexpr LONG kClassMultiBit = 64;
inline constexpr LONG kClassMidi = 128;
// The code of a class (0, 64, 128), or -1 for any other class.
constexpr LONG ClassToCode(LONG channelClass)
{
    return channelClass == 0 ? 0 : channelClass == 64 ? 1 : channelClass == 128 ? 5 : -1;
}
constexpr LONG CodeToClass(std::uint32_t code)
{
    return code == 0 ? 0 : code == 1 ? 64 : code == 5 ? 128 : -1;
}

struct NcpImage {
    std::uint32_t reg[7] = {};
    static NcpImage decode(const NcpBlock& block);
    NcpBlock encode() const;
    std::uint32_t& at(std::uint32_t offset) { return reg[offset / 4]; }
    std::uint32_t at(std::uint32_t offset) const { return reg[offset / 4]; }
};

ChannelDescriptor MakeChannelDescriptor(const NcpImage& image);

// Copies min(length, 31, capacity) text bytes of a name record and a zero after them.
void CopyName(const NameRecord& name, char* buffer, std::size_t capacity);

class CNCP {
public:
    CNCP(const NcpImage& image, const NameRecord& name, std::uint64_t blockAddress, ULONG index)
        : image_(image), name_(name), index_(index), block_(blockAddress)
    {}
    virtual ~CNCP() = default;

    const NcpImage& image() const { return image_; }
    const NameRecord& name() const { return name_; }
    std::uint64_t GetBlockAddress() const { return block_; }
    std::uint64_t GetDescriptorAddress() const { return descriptor_; }
    CNCPGroup* GetOwner() const { return owner_; }

    bool IsEnabled() const { return image_.at(kNcpControl) & 1; }
    ULONG GetIndex() const { return index_; }
    void SetOwner(CNCPGroup* group) { owner_ = group; }
    [[nodiscard]] ULONG GetPlug(ULONG* out) const;
    void SetPlug(ULONG plug);
    [[nodiscard]] ULONG GetOffset(ULONG* out) const;
    [[nodiscard]] ULONG SetOffset(ULONG offset);
    [[nodiscard]] ULONG GetMapping(ULONG* out) const;
    [[nodiscard]] ULONG GetClass(LONG* out) const;
    void GetName(char* buffer, std::size_t capacity) const { CopyName(name_, buffer, capacity); }
    void SetDescriptorAddress(std::uint64_t address) { descriptor_ = address; }

    [[nodiscard]] ULONG SetClass(LONG channelClass, IRegisterAccess& t);
    [[nodiscard]] ULONG Configure(ULONG plug, ULONG offset, ULONG mapping, LONG channelClass, IRegisterAccess& t);
    [[nodiscard]] ULONG Disable(IRegisterAccess& t);
    bool Commit(bool enable, IRegisterAccess& t);
    [[nodiscard]] ULONG SetMapping(ULONG mapping, IRegisterAccess& t, ULONG limit);
    [[nodiscard]] ULONG GetState(ULONG* out, IRegisterAccess& t);
    [[nodiscard]] ULONG WriteDescriptor(IRegisterAccess& t, ULONG* length);

private:
    ULONG writeRegister(std::uint32_t offset, IRegisterAccess& t) { return t.writeQuadlet(block_ + offset, image_.at(offset)); }

    NcpImage image_;
    NameRecord name_;
    CNCPGroup* owner_ = nullptr;
    ULONG index_ = 0;
    std::uint64_t block_ = 0;
    std::uint64_t descriptor_ = 0;
};

class CNCPSpace {
public:
    CNCPSpace() = default;
    virtual ~CNCPSpace() = default;

    void SetBase(std::uint64_t address) { base_ = address; }
    std::uint64_t GetBase() const { return base_; }
    // Builds `count` channels from the space's image (`size` bytes from `image`), each with its name
    // record from the core image; 4611 when a block or a name record lies outside. Any failure
    // leaves the space empty.
    [[nodiscard]] ULONG Load(const std::uint8_t* image, std::size_t size, ULONG count, const std::uint8_t* coreImage, std::size_t coreSize);
    CNCP* GetChannel(ULONG index) const { return index < channels_.size() ? channels_[index].get() : nullptr; }
    ULONG Count() const { return ULONG(channels_.size()); }
    void Clear() { channels_.clear(); }

private:
    std::vector<std::unique_ptr<CNCP>> channels_;
    std::uint64_t base_ = 0;
};

}  // namespace halmodel
