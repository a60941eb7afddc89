// Isochronous plugs: CISP mirrors one 48-byte plug block of the ISP space and changes it through the
// transporter, mirroring every change into its 8-byte plug descriptor in the work area; CISPSpace
// holds the plugs of the space in block order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "halmodel/access.h"
#include "halmodel/records.h"

namespace halmodel {

class CCoreSpace;

// The kept bits of each of the twelve plug registers.
inline constexpr std::uint32_t kIspKeptBits[12] = {
    0xFFFF0001, 0xFFFF803F, 0x00001FFF, 0x00000003, 0xFFFF000F, 0xFFFFFFFF,
    0xFFFF000F, 0xFFFF000F, 0x0000FFFF, 0x000000FF, 0x00000001, 0x0000000F,
};
inline constexpr LONG kBandwidthOverhead = 135;

struct IspImage {
    std::uint32_t reg[12] = {};
    static IspImage decode(const IspBlock& block);
    IspBlock encode() const;
    std::uint32_t& at(std::uint32_t offset) { return reg[offset / 4]; }
    std::uint32_t at(std::uint32_t offset) const { return reg[offset / 4]; }
};

// Builds the plug descriptor of a register image.
PlugDescriptor MakePlugDescriptor(const IspImage& image);

class CISP {
public:
    CISP(const IspImage& image, std::uint64_t blockAddress, ULONG index) : image_(image), block_(blockAddress), index_(index) {}
    virtual ~CISP() = default;

    void SetDescriptorAddress(std::uint64_t address) { descriptor_ = address; }
    std::uint64_t GetDescriptorAddress() const { return descriptor_; }
    std::uint64_t GetBlockAddress() const { return block_; }
    const IspImage& image() const { return image_; }

    ULONG GetIndex() const { return index_; }
    // A plug at index 0 or 1 modulo 6 holds bandwidth: it needs a channel and bandwidth to start.
    bool HoldsBandwidth() const { return index_ % 6 == 0 || index_ % 6 == 1; }

    [[nodiscard]] ULONG GetChannel(LONG* out) const;
    [[nodiscard]] ULONG GetBandwidth(ULONG* out) const;
    [[nodiscard]] ULONG GetMode(LONG* out) const;
    [[nodiscard]] ULONG GetSyncOutIndex(ULONG* out) const;
    [[nodiscard]] ULONG GetSytOffset(ULONG* out) const;
    [[nodiscard]] ULONG GetSpeed(ULONG* out) const;
    [[nodiscard]] ULONG GetDelay(ULONG* out) const;
    [[nodiscard]] ULONG GetBandwidthOverhead(LONG* out) const;

    bool IsRunning(IRegisterAccess& t);
    bool IsEnabled(IRegisterAccess& t);
    [[nodiscard]] ULONG GetRunning(UCHAR* out, IRegisterAccess& t);
    [[nodiscard]] ULONG Start(IRegisterAccess& t);
    [[nodiscard]] ULONG Stop(IRegisterAccess& t);
    [[nodiscard]] ULONG SetChannel(LONG channel, IRegisterAccess& t);
    [[nodiscard]] ULONG SetSpeed(ULONG code, IRegisterAccess& t);
    [[nodiscard]] ULONG SetBandwidth(ULONG units, IRegisterAccess& t);
    [[nodiscard]] ULONG SetMode(LONG code, IRegisterAccess& t);
    [[nodiscard]] ULONG SetSytOffset(ULONG value, IRegisterAccess& t);
    [[nodiscard]] ULONG WriteDescriptor(IRegisterAccess& t, ULONG* length);
    [[nodiscard]] ULONG GetState(ULONG* out, IRegisterAccess& t);
    [[nodiscard]] ULONG GetStateForClass128(ULONG* out, IRegisterAccess& t);

private:
    ULONG writeMirrored(std::uint32_t offset, std::uint32_t value, IRegisterAccess& t);
    ULONG writeRestarting(std::uint32_t offset, std::uint32_t value, IRegisterAccess& t);
    ULONG writeControl(std::uint32_t enable, IRegisterAccess& t);
    ULONG readState(IRegisterAccess& t);
    ULONG reportState(ULONG* out, IRegisterAccess& t, std::uint32_t secondMask);

    IspImage image_;
    std::uint64_t block_ = 0;
    std::uint64_t descriptor_ = 0;
    ULONG index_ = 0;
};

class CISPSpace {
public:
    explicit CISPSpace(CCoreSpace* owner = nullptr) : owner_(owner) {}
    virtual ~CISPSpace() = default;

    void SetBase(std::uint64_t address) { base_ = address; }
    std::uint64_t GetBase() const { return base_; }
    // Builds `count` plugs from the space's image (`size` bytes available from `image`); 4611 when
    // the blocks run past it. Any failure leaves the space empty.
    [[nodiscard]] ULONG Load(const std::uint8_t* image, std::size_t size, ULONG count);
    CISP* GetPlug(ULONG index) const { return index < plugs_.size() ? plugs_[index].get() : nullptr; }
    ULONG Count() const { return ULONG(plugs_.size()); }
    [[nodiscard]] ULONG GetPlugChannel(ULONG index, LONG* out) const;
    [[nodiscard]] ULONG SetPlugChannel(ULONG index, LONG channel, IRegisterAccess& t);
    void Clear() { plugs_.clear(); }

private:
    CCoreSpace* owner_;
    std::vector<std::unique_ptr<CISP>> plugs_;
    std::uint64_t base_ = 0;
};

}  // namespace halmodel
