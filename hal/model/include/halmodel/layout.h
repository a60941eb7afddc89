// The plug layout table of the core space: one CPlugLayout per layout record, with its plug groups,
// channel groups and sync lists; the table keeps the current layout, answers the plug and channel
// operations through it and writes its descriptor tables into the work area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "halmodel/groups.h"

namespace halmodel {

// Owns the groups of one layout record, while the plugs and channels inside those groups stay the
// property of their spaces. The order of use is parse, then BindPlugs and BindChannels, then the
// operations on single plugs and channels, since before binding the groups have no members to work
// on.
class CPlugLayout {
public:
    CPlugLayout(ULONG index, ULONG id) : index_(index), id_(id) {}
    virtual ~CPlugLayout() = default;

    ULONG GetIndexInTable() const { return index_; }
    ULONG GetId() const { return id_; }
    const std::vector<std::unique_ptr<CISPGroup>>& plugGroups() const { return plugGroups_; }
    const std::vector<std::unique_ptr<CNCPGroup>>& channelGroups() const { return channelGroups_; }
    std::vector<std::unique_ptr<CISPGroup>>& plugGroups() { return plugGroups_; }
    std::vector<std::unique_ptr<CNCPGroup>>& channelGroups() { return channelGroups_; }
    // The non-const overloads of the three sync lists are also what the table's range and find
    // helpers need: those take a pointer to a non-const accessor that returns a mutable vector
    // reference, which the const overloads do not match.
    std::vector<ULONG>& syncSources() { return syncSources_; }
    std::vector<ULONG>& syncGroups() { return syncGroups_; }
    std::vector<ULONG>& syncOutputs() { return syncOutputs_; }
    const std::vector<ULONG>& syncSources() const { return syncSources_; }
    const std::vector<ULONG>& syncGroups() const { return syncGroups_; }
    const std::vector<ULONG>& syncOutputs() const { return syncOutputs_; }
    void SetDescriptorBase(std::uint64_t address) { descriptorBase_ = address; }
    std::uint64_t GetDescriptorBase() const { return descriptorBase_; }

    // The first plug group with the direction, or null.
    CISPGroup* PlugGroup(std::uint8_t direction) const;

    [[nodiscard]] ULONG GetPlugCount(std::uint8_t direction, ULONG* out) const;
    [[nodiscard]] ULONG StartPlugs(std::uint8_t direction, IRegisterAccess& t);
    [[nodiscard]] ULONG StopPlugs(std::uint8_t direction, IRegisterAccess& t);
    [[nodiscard]] ULONG IsStreaming(std::uint8_t direction, UCHAR* out, IRegisterAccess& t);
    [[nodiscard]] ULONG GetPlugChannel(std::uint8_t direction, ULONG i, LONG* out) const;
    [[nodiscard]] ULONG SetPlugChannel(std::uint8_t direction, ULONG i, LONG channel, IRegisterAccess& t);
    [[nodiscard]] ULONG GetSupportedPlugModes(std::uint8_t direction, ULONG i, ULONG capacity, LONG* array, ULONG* count) const;
    [[nodiscard]] ULONG GetSupportedSampleRates(std::uint8_t direction, ULONG i, ULONG capacity, ULONG* array, ULONG* count) const;
    [[nodiscard]] ULONG GetChannelSampleRates(std::uint8_t direction, ULONG i, ULONG capacity, ULONG* array, ULONG* count) const;
    [[nodiscard]] ULONG GetPlugMode(std::uint8_t direction, ULONG i, LONG* out) const;
    [[nodiscard]] ULONG SetPlugMode(std::uint8_t direction, ULONG i, LONG code, IRegisterAccess& t);
    // From here to SetPlugAllocatedBandwidth there is no direction argument, so the layout itself
    // decides which plug group the position refers to.
    [[nodiscard]] ULONG GetSytOffset(ULONG i, ULONG* out) const;
    [[nodiscard]] ULONG SetSytOffset(ULONG i, ULONG value, IRegisterAccess& t);
    [[nodiscard]] ULONG GetPlugDelay(ULONG i, ULONG* out) const;
    [[nodiscard]] ULONG GetPlugSpeed(ULONG i, ULONG* out) const;
    [[nodiscard]] ULONG SetPlugSpeed(ULONG i, ULONG code, IRegisterAccess& t);
    [[nodiscard]] ULONG GetBandwidthOverhead(ULONG i, LONG* out) const;
    [[nodiscard]] ULONG GetPlugAllocatedBandwidth(ULONG i, ULONG* out) const;
    [[nodiscard]] ULONG SetPlugAllocatedBandwidth(ULONG i, ULONG units, IRegisterAccess& t);
    [[nodiscard]] ULONG GetSyncOutIndex(ULONG* out) const;
    // Goes from a plug index to a position inside the group, the reverse of GetPlugIndex. In a
    // group whose first index is 4, plug 6 sits at position 2, because binding adds the plugs in
    // index order.
    [[nodiscard]] ULONG FindPlugPosition(std::uint8_t direction, ULONG plugIndex, LONG* out) const;
    [[nodiscard]] ULONG GetPlugIndex(std::uint8_t direction, ULONG position, LONG* out) const;
    [[nodiscard]] ULONG FindPlugByChannel(LONG channel, bool* found, CISP** plug) const;
    [[nodiscard]] ULONG IsPlugChannelEnabled(ULONG plug, bool* out) const;
    [[nodiscard]] ULONG GetChannelClasses(std::uint8_t direction, ULONG i, ULONG capacity, LONG* array, ULONG* count) const;

    [[nodiscard]] ULONG GetChannelCount(std::uint8_t direction, ULONG i, LONG c, ULONG* out) const;
    [[nodiscard]] ULONG GetPlugChannelCount(std::uint8_t direction, ULONG i, LONG c, ULONG* out) const;
    [[nodiscard]] ULONG GetSupportedChannelFormats(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG capacity, LONG* array,
                                                   ULONG* count) const;
    [[nodiscard]] ULONG GetChannelFormat(std::uint8_t direction, ULONG i, LONG c, ULONG d, LONG* out) const;
    [[nodiscard]] ULONG SetChannelFormat(std::uint8_t direction, ULONG i, LONG c, ULONG d, LONG value, IRegisterAccess& t);
    [[nodiscard]] ULONG GetChannelOffset(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG* out) const;
    // Is given a register access although the group's SetChannelOffset takes none; the group call
    // alone changes just the mirror.
    [[nodiscard]] ULONG SetChannelOffset(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG value, IRegisterAccess& t);
    [[nodiscard]] ULONG GetMaxPortCount(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG* out) const;
    [[nodiscard]] ULONG GetPortCount(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG* out) const;
    [[nodiscard]] ULONG GetChannelMapping(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG e, LONG* out) const;
    [[nodiscard]] ULONG SetChannelMapping(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG e, ULONG value, IRegisterAccess& t);
    [[nodiscard]] ULONG GetChannelName(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG e, char* buffer, ULONG capacity) const;
    [[nodiscard]] ULONG GetChannelInfo(std::uint8_t direction, ULONG i, LONG c, ULONG d, ULONG e, ULONG* state, IRegisterAccess& t);

    // Direction-1 channels are the ones a ConnectionRecord describes; this total bounds the
    // positions that the next two methods take.
    ULONG GetDirection1ChannelTotal() const;
    CNCP* GetDirection1Channel(ULONG position) const;
    LONG GetDirection1ChannelClass(ULONG position) const;

    // The largest first index + count over the plug (channel) groups; 0 without groups.
    ULONG GetPlugExtent() const;
    // One group of 8 channels from index 0 and one of 4 from index 8 give 12, so channels 0 to 11
    // must exist in the space for BindChannels to find every member.
    ULONG GetChannelExtent() const;
    [[nodiscard]] ULONG BindPlugs(const CISPSpace& space);
    // Has to run again whenever the channel space is reloaded, because the reload destroys the
    // CNCP objects whose addresses the groups still hold.
    [[nodiscard]] ULONG BindChannels(const CNCPSpace& space);
    [[nodiscard]] ULONG WriteDescriptors(IRegisterAccess& t, ULONG* length);

private:
    // The channel operation family: position check, plug number and the first group of the
    // direction that supports the class.
    template <class Op>
    ULONG forChannels(std::uint8_t direction, ULONG i, LONG c, bool usePlugIndex, Op&& op) const;

    // Holding the groups by pointer keeps each at a fixed address while the vector grows, so a
    // result of PlugGroup stays valid until its group is destroyed.
    std::vector<std::unique_ptr<CISPGroup>> plugGroups_;
    // A CNCP can point back at its group through SetOwner; that pointer would dangle if the groups
    // were stored by value and moved.
    std::vector<std::unique_ptr<CNCPGroup>> channelGroups_;
    // The entries are offsets, which the table looks up by value to tell which layout lists a
    // given one.
    std::vector<ULONG> syncSources_, syncGroups_, syncOutputs_;
    ULONG index_ = 0;
    ULONG id_ = 0;
    std::uint64_t descriptorBase_ = 0;
};

// A table whose groups name more members than this in all is refused (4611): each member is bound
// as a pointer at every load, and a unit's tables name a few hundred.
inline constexpr std::uint64_t kMaxGroupMembers = 0x10000;

// Owns the layouts and points at the current one among them. With none selected, as after
// construction or Clear, GetCurrentLayout is null and WithCurrent refuses to run, so SelectLayout
// has to succeed before plug and channel operations can be routed.
class CPlugLayoutTable {
public:
    CPlugLayoutTable() = default;
    virtual ~CPlugLayoutTable() = default;

    // Parses the table that starts at `tableOffset` of the core image. Every count and offset is
    // bounded by the image: an overrun gives 4611 and leaves the table empty.
    [[nodiscard]] ULONG Load(const std::uint8_t* coreImage, std::size_t coreSize, std::uint32_t tableOffset = kPlugLayoutTableOffset);
    [[nodiscard]] ULONG SelectLayout(ULONG index);
    CPlugLayout* GetLayout(ULONG index) const { return index < layouts_.size() ? layouts_[index].get() : nullptr; }
    // Test for null before use, and do not keep the pointer across a Clear or a new Load, which
    // end the layout it names.
    CPlugLayout* GetCurrentLayout() const { return current_; }
    // Meaningful only while GetCurrentLayout is not null: the index starts at 0, which is also a
    // valid layout index, and Clear leaves it as it is.
    ULONG GetCurrentIndex() const { return currentIndex_; }
    // Taken from the layouts actually held, not from count_.
    ULONG GetCount() const { return ULONG(layouts_.size()); }
    ULONG GetPlugExtent() const;
    ULONG GetChannelExtent() const;
    void GetSyncSourceRange(ULONG* min, ULONG* max) const;
    void GetSyncGroupRange(ULONG* min, ULONG* max) const;
    void GetSyncOutputRange(ULONG* min, ULONG* max) const;
    void CollectSyncGroupOffsets(std::vector<ULONG>& out) const;
    LONG FindLayoutOfSyncSource(ULONG offset) const;
    LONG FindLayoutOfSyncGroup(ULONG offset) const;
    LONG FindLayoutOfSyncOutput(ULONG offset) const;
    // The rate is in Hz, for example 48000, not a bit number of a rate mask. Being const, the
    // search cannot switch layouts: it only reports an index, which the caller passes to
    // SelectLayout to make the change.
    [[nodiscard]] ULONG FindLayoutForRate(ULONG* index, ULONG rate) const;
    [[nodiscard]] ULONG BindPlugs(const CISPSpace& space);
    [[nodiscard]] ULONG BindChannels(const CNCPSpace& space);
    void SetDescriptorBase(std::uint64_t address) { descriptorBase_ = address; }
    [[nodiscard]] ULONG WriteDescriptors(IRegisterAccess& t, ULONG* length);
    void Clear()
    {
        // Destroys every layout with its groups; the plugs and channels they pointed at are
        // untouched, and descriptorBase_ keeps its value.
        layouts_.clear();
        // It pointed into the layouts just destroyed; as null it makes WithCurrent return an error
        // instead of running an operation on freed memory.
        current_ = nullptr;
        count_ = 0;
    }

    // Runs a plug or channel operation on the current layout; 4602 when none is selected.
    template <class Op>
    [[nodiscard]] ULONG WithCurrent(Op&& op) const
    {
        if (!current_) return FWERR_NOT_FOUND;
        // The operation gets a mutable layout even though this method is const, and its status
        // goes back to the caller unchanged.
        return op(*current_);
    }

private:
    // The accessor argument, such as &CPlugLayout::syncSources, picks the list to scan, so one
    // body can serve the source, group and output ranges.
    void range(std::vector<ULONG>& (CPlugLayout::*list)(), ULONG* min, ULONG* max) const;
    LONG find(std::vector<ULONG>& (CPlugLayout::*list)(), ULONG offset) const;

    // Layouts are held by pointer so that their addresses stay fixed while the vector grows, which
    // current_ relies on.
    std::vector<std::unique_ptr<CPlugLayout>> layouts_;
    std::uint64_t descriptorBase_ = 0;
    // Borrowed from layouts_ and not freed through this pointer; any code that removes the layout
    // it names must reset it too.
    CPlugLayout* current_ = nullptr;
    ULONG currentIndex_ = 0;
    ULONG count_ = 0;
};

}  // namespace halmodel
