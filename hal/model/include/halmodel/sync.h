// The sync space: sync sources (clock sources), sync group sources (which pick one source) and sync
// output modules (the clocks that drive plugs), built from the core image over the ranges the plug
// layout table gives, with the clock operations and the sync descriptors of the work area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "halmodel/access.h"
#include "halmodel/records.h"

namespace halmodel {

class CPlugLayoutTable;

// Rate bits: bit 0 32000 ... bit 6 192000, bit 7 any other rate.
std::uint32_t RateToBit(ULONG rate);
// The highest rate whose bit (0 to 6) is set; false when none is.
bool HighestRate(std::uint32_t bits, ULONG* rate);

struct SourceDescription {
    ULONG type = 0;
    ULONG capabilities = 0;
    char name[32] = {};
};

class CSyncSrc {
public:
    CSyncSrc(const SyncSourceBlock& block, const NameRecord& name, std::uint64_t blockAddress, LONG layout, LONG ordinal);
    virtual ~CSyncSrc() = default;

    ULONG GetType() const { return type_; }
    ULONG GetPlug() const { return plug_; }
    ULONG GetOffset() const { return offset_; }
    ULONG GetCapabilities() const { return capabilities_; }
    std::uint32_t GetRateBits() const { return rate_; }
    [[nodiscard]] ULONG GetRate(ULONG* out) const;
    [[nodiscard]] ULONG SetRate(ULONG rate, IRegisterAccess& t);
    [[nodiscard]] ULONG SetPlug(ULONG plug, IRegisterAccess& t);
    void SetDescriptorAddress(std::uint64_t address) { descriptor_ = address; }
    [[nodiscard]] ULONG WriteDescriptor(IRegisterAccess& t, ULONG* length);
    SyncDescriptor MakeDescriptor() const;
    const NameRecord& GetName() const { return name_; }
    LONG GetLayout() const { return layout_; }
    LONG GetOrdinal() const { return ordinal_; }
    std::uint64_t GetBlockAddress() const { return block_; }

private:
    std::uint32_t nameOffset_ = 0, rate_ = 0, plug_ = 0, type_ = 0, offset_ = 0, capabilities_ = 0;
    NameRecord name_{};
    std::uint64_t descriptor_ = 0;
    std::uint64_t block_ = 0;
    LONG layout_ = -1;
    LONG ordinal_ = -1;
};

class CSyncGrpSrc {
public:
    CSyncGrpSrc(std::uint32_t selected, std::vector<ULONG> members, std::uint64_t blockAddress, LONG layout)
        : members_(std::move(members)), selected_(selected), block_(blockAddress), layout_(layout)
    {}
    virtual ~CSyncGrpSrc() = default;

    ULONG GetSelected() const { return selected_; }
    const std::vector<ULONG>& GetMembers() const { return members_; }
    [[nodiscard]] ULONG Select(ULONG source, IRegisterAccess& t);
    void SetDescriptorAddress(std::uint64_t address) { descriptor_ = address; }
    [[nodiscard]] ULONG WriteDescriptor(IRegisterAccess& t, ULONG* length);
    SyncDescriptor MakeDescriptor() const;
    LONG GetLayout() const { return layout_; }
    std::uint64_t GetBlockAddress() const { return block_; }

private:
    std::vector<ULONG> members_;
    std::uint32_t selected_ = 0;
    std::uint64_t block_ = 0;
    std::uint64_t descriptor_ = 0;
    LONG layout_ = -1;
};

class CSyncOutMod {
public:
    CSyncOutMod(const SyncOutputBlock& block, std::uint64_t blockAddress, LONG layout);
    virtual ~CSyncOutMod() = default;

    ULONG GetGroupIndex() const { return group_; }
    bool GetFlag() const { return flag_; }
    [[nodiscard]] ULONG IsActive(ULONG* out, IRegisterAccess& t);
    [[nodiscard]] ULONG ReadStatus(ULONG* out, IRegisterAccess& t);
    [[nodiscard]] ULONG ReadPeriod(ULONG* out, IRegisterAccess& t);
    void SetDescriptorAddress(std::uint64_t address) { descriptor_ = address; }
    [[nodiscard]] ULONG WriteDescriptor(IRegisterAccess& t, ULONG* length);
    SyncDescriptor MakeDescriptor() const;
    LONG GetLayout() const { return layout_; }
    std::uint64_t GetBlockAddress() const { return block_; }

private:
    bool flag_ = false;
    std::uint32_t group_ = 0;
    std::uint32_t status_ = 0;
    std::uint64_t descriptor_ = 0;
    std::uint64_t block_ = 0;
    LONG layout_ = -1;
};

class CSyncSpace {
public:
    CSyncSpace() = default;
    virtual ~CSyncSpace() = default;

    void SetBase(std::uint64_t address) { base_ = address; }
    std::uint64_t GetBase() const { return base_; }
    void SetTableAddress(std::uint64_t address) { table_ = address; }
    void SetCurrentLayout(LONG index) { currentLayout_ = index; }
    LONG GetCurrentLayout() const { return currentLayout_; }

    // `image`/`size` are the sync space's part of the core image; blocks and name records outside
    // the image give 4611.
    [[nodiscard]] ULONG LoadSources(const std::uint8_t* image, std::size_t size, ULONG min, ULONG max, const std::uint8_t* coreImage,
                                    std::size_t coreSize, const CPlugLayoutTable& table);
    [[nodiscard]] ULONG LoadGroups(const std::uint8_t* image, std::size_t size, ULONG min, ULONG max, const CPlugLayoutTable& table);
    [[nodiscard]] ULONG LoadOutputs(const std::uint8_t* image, std::size_t size, ULONG min, ULONG max, const CPlugLayoutTable& table);

    CSyncSrc* GetSource(ULONG i) const { return i < sources_.size() ? sources_[i].get() : nullptr; }
    CSyncGrpSrc* GetGroup(ULONG i) const { return i < groups_.size() ? groups_[i].get() : nullptr; }
    CSyncOutMod* GetOutput(ULONG i) const { return i < outputs_.size() ? outputs_[i].get() : nullptr; }
    ULONG SourceCount() const { return ULONG(sources_.size()); }
    ULONG GroupCount() const { return ULONG(groups_.size()); }
    ULONG OutputCount() const { return ULONG(outputs_.size()); }

    [[nodiscard]] ULONG GetSourceSelection(ULONG module, ULONG* out) const;
    [[nodiscard]] ULONG IsFollowing(ULONG module, ULONG* out, IRegisterAccess& t);
    [[nodiscard]] ULONG GetFollowedPlug(ULONG module, LONG* out) const;
    [[nodiscard]] ULONG GetSourceOffset(ULONG module, ULONG* out) const;
    [[nodiscard]] ULONG GetModuleRate(ULONG module, ULONG* out) const;
    [[nodiscard]] ULONG SetModuleRate(ULONG module, ULONG rate, IRegisterAccess& t);
    [[nodiscard]] ULONG SetSourceRate(ULONG source, ULONG rate, IRegisterAccess& t);
    [[nodiscard]] ULONG GetModulePeriod(ULONG module, ULONG* out, IRegisterAccess& t);
    [[nodiscard]] ULONG GetModuleStatus(ULONG module, ULONG* out, IRegisterAccess& t);
    [[nodiscard]] ULONG SelectFreeSource(ULONG module, ULONG source, ULONG rate, IRegisterAccess& t);
    [[nodiscard]] ULONG SelectFollowingSource(ULONG module, ULONG source, ULONG rate, ULONG plug, IRegisterAccess& t);
    // Flag 0: the ordinal of source n (4602 for a missing one, as a negative status is not
    // possible the ordinal comes back through `out`); flag non-zero: the position of the current
    // layout's source with ordinal n, or -1.
    [[nodiscard]] ULONG GetSourceByOrdinal(ULONG flag, ULONG n, LONG* out) const;
    [[nodiscard]] ULONG ListSources(ULONG module, std::vector<SourceDescription>& out) const;
    [[nodiscard]] ULONG WriteDescriptors(IRegisterAccess& t, ULONG* length, ULONG module);
    void Clear()
    {
        sources_.clear();
        groups_.clear();
        outputs_.clear();
    }

private:
    // The module, its group source and that group's selected source, every position checked
    // against its vector: 4603 for a position outside, 4602 for a missing entry.
    ULONG resolve(ULONG module, CSyncOutMod** mod, CSyncGrpSrc** group, CSyncSrc** source) const;
    static ULONG checkRate(const CSyncSrc& source, ULONG rate);

    std::uint64_t base_ = 0;
    std::uint64_t table_ = 0;
    std::vector<std::unique_ptr<CSyncSrc>> sources_;
    std::vector<std::unique_ptr<CSyncGrpSrc>> groups_;
    std::vector<std::unique_ptr<CSyncOutMod>> outputs_;
    LONG currentLayout_ = -1;
};

}  // namespace halmodel
