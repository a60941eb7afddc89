/*
 * Builds sync sources, the groups that select among them and output modules from a register image,
 * then answers queries and changes settings through those objects. Most queries start at an output
 * module, take its group index, then that group's selected source; the positions in the three
 * lists are those indices. Settings and rates are answered from fields filled at load, while
 * activity, status and period are read from the registers. Setters write the register first and
 * then rewrite the object's descriptor, undoing the register if that fails. The lists must be
 * loaded before any lookup, and descriptors need an address, which WriteDescriptors hands out,
 * before a setter can succeed.
 */
#include "halmodel/sync.h"

#include <map>
#include <new>

#include "halmodel/groups.h"
#include "halmodel/layout.h"

namespace halmodel {

// Turns a rate into its one-bit mask: a match at kRateOfBit[2] gives 0x04. A rate not in the table
// gives 0x80, one above the seven rate bits, which checkRate treats as unknown.
std::uint32_t RateToBit(ULONG rate)
{
    for (int bit = 0; bit < 7; ++bit)
        if (kRateOfBit[bit] == rate) return 1u << bit;
    return 0x80;
}

// Scans upwards and overwrites the result, so the highest-numbered set bit wins: bits 0x05 stores
// entry 0, then entry 2. Bit 7 and above are ignored, so 0x80 alone returns false and leaves the
// rate untouched.
bool HighestRate(std::uint32_t bits, ULONG* rate)
{
    bool found = false;
    for (int bit = 0; bit < 7; ++bit)
        if ((bits >> bit) & 1) {
            *rate = kRateOfBit[bit];
            found = true;
        }
    return found;
}

namespace {

SyncDescriptor makeSyncDescriptor(DescriptorType type, std::uint64_t block, std::uint32_t data)
{
    SyncDescriptor d{};
    d.header.type = type;
    // The payload is the single quadlet stored in data, hence 4 bytes.
    d.header.setDataLength(4);
    // The descriptor refers to its block by window offset, not by the full bus address.
    d.header.target.set(windowOffset(block));
    d.data.set(data);
    return d;
}

ULONG writeSyncDescriptor(IRegisterAccess& t, std::uint64_t address, const SyncDescriptor& d, ULONG* length)
{
    // Cleared before anything can fail, so a caller that adds up lengths counts no bytes for a
    // failed write.
    if (length) *length = 0;
    // Address 0 means that no place has been assigned to the descriptor yet. The setters see this
    // as a failed descriptor write and undo their register change.
    if (!address) return FWERR_NOT_FOUND;
    const ULONG status = t.writeBytes(address, &d, sizeof d);
    if (status == FWERR_SUCCESS && length) *length = sizeof d;
    return status;
}

}  // namespace

// --- Sources -------------------------------------------------------------------------------------

CSyncSrc::CSyncSrc(const SyncSourceBlock& block, const NameRecord& name, std::uint64_t blockAddress, LONG layout, LONG ordinal)
    : nameOffset_(block.nameOffset.get()),
      rate_(block.rate.get() & 0xFF),
      plug_(block.plug.get() & 0x7FFF),
      type_(block.type.get() & 1),
      offset_(block.offset.get() & 0x3FF),
      capabilities_(block.capabilities.get() & 0xFF),
      name_(name),
      block_(blockAddress),
      layout_(layout),
      ordinal_(ordinal)
{}

// Reports one rate even when several rate bits are set. The status is success in either case, so
// callers that need to notice a missing rate must preset the output, as the Select methods do with
// 0.
ULONG CSyncSrc::GetRate(ULONG* out) const
{
    (void)HighestRate(rate_, out);  // out unchanged when no rate bit is set
    return FWERR_SUCCESS;
}

SyncDescriptor CSyncSrc::MakeDescriptor() const
{
    // Rate bits go to bits 16 to 22 and the plug to bits 0 to 14: rate bits 0x04 with plug 3 give
    // 0x00040003. The 0x80 marker is masked out.
    return makeSyncDescriptor(kDescriptorSyncSource, block_, ((rate_ & 0x7F) << 16) | (plug_ & 0x7FFF));
}

ULONG CSyncSrc::WriteDescriptor(IRegisterAccess& t, ULONG* length)
{
    return writeSyncDescriptor(t, descriptor_, MakeDescriptor(), length);
}

// Sets the register, the field and the descriptor in that order. Capabilities are not looked at
// here; SetModuleRate and SetSourceRate run checkRate before they call it.
ULONG CSyncSrc::SetRate(ULONG rate, IRegisterAccess& t)
{
    const std::uint32_t old = rate_;
    const std::uint32_t bits = RateToBit(rate);
    ULONG status = t.writeQuadlet(block_ + kSyncSourceRate, bits);
    if (status != FWERR_SUCCESS) return status;
    // Must come before WriteDescriptor, because MakeDescriptor builds the payload from this field.
    rate_ = bits;
    status = WriteDescriptor(t, nullptr);
    if (status != FWERR_SUCCESS) {
        // The field goes back to the old bits only if the register did, so it keeps matching what
        // the register last accepted. The caller gets the descriptor's status, not that of the
        // undo.
        if (t.writeQuadlet(block_ + kSyncSourceRate, old) == FWERR_SUCCESS) rate_ = old;
        return status;
    }
    return FWERR_SUCCESS;
}

ULONG CSyncSrc::SetPlug(ULONG plug, IRegisterAccess& t)
{
    const std::uint32_t old = plug_;
    // Only 15 bits are kept, so 0x8001 becomes 1. The field is set before the register write and
    // is put back if that write fails.
    plug_ = plug & 0x7FFF;
    ULONG status = t.writeQuadlet(block_ + kSyncSourcePlug, plug_);
    if (status != FWERR_SUCCESS) {
        plug_ = old;
        return status;
    }
    status = WriteDescriptor(t, nullptr);
    if (status != FWERR_SUCCESS) {
        plug_ = old;
        (void)t.writeQuadlet(block_ + kSyncSourcePlug, old);  // best effort undo; the descriptor's status is returned
        return status;
    }
    return FWERR_SUCCESS;
}

// --- Group sources -------------------------------------------------------------------------------

SyncDescriptor CSyncGrpSrc::MakeDescriptor() const
{
    // The payload is just the selected source index, in the low byte.
    return makeSyncDescriptor(kDescriptorSyncGroup, block_, selected_ & 0xFF);
}

ULONG CSyncGrpSrc::WriteDescriptor(IRegisterAccess& t, ULONG* length)
{
    return writeSyncDescriptor(t, descriptor_, MakeDescriptor(), length);
}

// Switches the group to another source by writing the first quadlet of its block. The index is cut
// to 8 bits and not compared with the source list, so the caller checks the range first.
ULONG CSyncGrpSrc::Select(ULONG source, IRegisterAccess& t)
{
    const std::uint32_t old = selected_;
    ULONG status = t.writeQuadlet(block_, source & 0xFF);
    if (status != FWERR_SUCCESS) return status;
    selected_ = source & 0xFF;
    status = WriteDescriptor(t, nullptr);
    if (status != FWERR_SUCCESS) {
        // As with a source's rate, the old selection returns to the field only once the register
        // has taken it back.
        if (t.writeQuadlet(block_, old) == FWERR_SUCCESS) selected_ = old;
        return status;
    }
    return FWERR_SUCCESS;
}

// --- Output modules ------------------------------------------------------------------------------

CSyncOutMod::CSyncOutMod(const SyncOutputBlock& block, std::uint64_t blockAddress, LONG layout)
    : flag_(block.group.get() >> 31),
      group_(block.group.get() & 0xFF),
      status_(block.status.get() & 3),
      block_(blockAddress),
      layout_(layout)
{}

ULONG CSyncOutMod::IsActive(ULONG* out, IRegisterAccess& t)
{
    *out = 1;
    ULONG value = 0;
    // A failed read keeps the preset 1, so a module that cannot be read counts as active and the
    // method still succeeds. Any non-zero status quadlet also counts as active.
    if (t.readQuadlet(block_ + kSyncOutputStatus, &value) == FWERR_SUCCESS) *out = value != 0 ? 1 : 0;
    return FWERR_SUCCESS;
}

ULONG CSyncOutMod::ReadStatus(ULONG* out, IRegisterAccess& t)
{
    return t.readQuadlet(block_ + kSyncOutputStatus, out);
}

ULONG CSyncOutMod::ReadPeriod(ULONG* out, IRegisterAccess& t)
{
    ULONG value = 0;
    const ULONG status = t.readQuadlet(block_ + kSyncOutputPeriod, &value);
    // The period is the low 24 bits: 0x01006000 gives 0x6000. On a failed read the output is left
    // alone.
    if (status == FWERR_SUCCESS) *out = value & 0x00FFFFFF;
    return status;
}

SyncDescriptor CSyncOutMod::MakeDescriptor() const
{
    return makeSyncDescriptor(kDescriptorSyncOutput, block_, group_ & 0xFF);
}

ULONG CSyncOutMod::WriteDescriptor(IRegisterAccess& t, ULONG* length)
{
    return writeSyncDescriptor(t, descriptor_, MakeDescriptor(), length);
}

// --- The space -----------------------------------------------------------------------------------

ULONG CSyncSpace::LoadSources(const std::uint8_t* image, std::size_t size, ULONG min, ULONG max, const std::uint8_t* coreImage,
                              std::size_t coreSize, const CPlugLayoutTable& table)
{
    if (max < min) return FWERR_INVALID_PARAMETER;
    sources_.clear();
    // max is the offset of the last block, not an end, so min equal to max loads one block. A
    // distance that is no multiple of the block size is rounded down: 2.5 blocks give last = min +
    // 2 blocks, three sources in all. The 64-bit type keeps the loop's offset from wrapping.
    const std::uint64_t last = min + std::uint64_t(max - min) / kSyncSourceSize * kSyncSourceSize;
    // Blocks are evenly spaced, so if the last one fits in the image, the earlier ones do too.
    if (!inside(size, last, kSyncSourceSize)) {
        Clear();
        return FWERR_BAD_CONFIG_ROM;
    }
    std::map<LONG, LONG> perLayout;
    for (std::uint64_t offset = min; offset <= last; offset += kSyncSourceSize) {
        SyncSourceBlock block;
        (void)readRecord(image, size, offset, block);  // inside: checked above
        NameRecord name;
        // The name is read from the core image, at the offset given in the source's block, and not
        // from the image that holds the blocks.
        if (!readRecord(coreImage, coreSize, block.nameOffset.get(), name)) {
            Clear();
            return FWERR_BAD_CONFIG_ROM;
        }
        const LONG layout = table.FindLayoutOfSyncSource(ULONG(offset));
        // Ordinals count sources within their own layout, in load order. Sources in layouts 0, 0,
        // 1, 0 get ordinals 0, 1, 0, 2; a source in no layout gets -1.
        const LONG ordinal = layout < 0 ? -1 : perLayout[layout]++;
        auto source = std::unique_ptr<CSyncSrc>(new (std::nothrow) CSyncSrc(block, name, base_ + offset, layout, ordinal));
        if (!source) {
            Clear();
            return FWERR_OUT_OF_MEMORY;
        }
        sources_.push_back(std::move(source));
    }
    return FWERR_SUCCESS;
}

// Groups vary in size with their member count, so their offsets come from the layout table instead
// of a fixed step. Their order in that list becomes the group index that output modules refer to.
ULONG CSyncSpace::LoadGroups(const std::uint8_t* image, std::size_t size, ULONG min, ULONG max, const CPlugLayoutTable& table)
{
    if (max < min) return FWERR_INVALID_PARAMETER;
    groups_.clear();
    std::vector<ULONG> offsets;
    table.CollectSyncGroupOffsets(offsets);
    // A table without sync groups is valid and leaves the group list empty; min and max are then
    // not compared with anything.
    if (offsets.empty()) return FWERR_SUCCESS;
    // The given range must agree with the table: its first offset has to be min and its last one
    // max.
    if (offsets.front() != min || offsets.back() != max) return FWERR_INVALID_PARAMETER;
    for (ULONG offset : offsets) {
        SyncGroupHeader header;
        if (!readRecord(image, size, offset, header)) {
            Clear();
            return FWERR_BAD_CONFIG_ROM;
        }
        const std::uint32_t m = header.memberCount.get() & 0xFF;
        // The member loop reads the image directly, so the whole array is checked here first. With
        // 3 members, 12 bytes must follow the header.
        if (!inside(size, std::uint64_t(offset) + sizeof header, 4ull * m)) {
            Clear();
            return FWERR_BAD_CONFIG_ROM;
        }
        std::vector<ULONG> members;
        members.reserve(m);
        for (std::uint32_t j = 0; j < m; ++j) members.push_back(loadBe32(image + offset + sizeof header + 4ull * j) & 0xFF);
        auto group = std::unique_ptr<CSyncGrpSrc>(new (std::nothrow) CSyncGrpSrc(header.selected.get() & 0xFF, std::move(members),
                                                                                 base_ + offset, table.FindLayoutOfSyncGroup(offset)));
        if (!group) {
            Clear();
            return FWERR_OUT_OF_MEMORY;
        }
        groups_.push_back(std::move(group));
    }
    return FWERR_SUCCESS;
}

// Steps through evenly spaced blocks in the same way as LoadSources, with max again the offset of
// the last block.
ULONG CSyncSpace::LoadOutputs(const std::uint8_t* image, std::size_t size, ULONG min, ULONG max, const CPlugLayoutTable& table)
{
    if (max < min) return FWERR_INVALID_PARAMETER;
    outputs_.clear();
    const std::uint64_t last = min + std::uint64_t(max - min) / kSyncOutputSize * kSyncOutputSize;
    if (!inside(size, last, kSyncOutputSize)) {
        Clear();
        return FWERR_BAD_CONFIG_ROM;
    }
    for (std::uint64_t offset = min; offset <= last; offset += kSyncOutputSize) {
        SyncOutputBlock block;
        (void)readRecord(image, size, offset, block);  // inside: checked above
        auto output = std::unique_ptr<CSyncOutMod>(new (std::nothrow)
                                                       CSyncOutMod(block, base_ + offset, table.FindLayoutOfSyncOutput(ULONG(offset))));
        if (!output) {
            Clear();
            return FWERR_OUT_OF_MEMORY;
        }
        outputs_.push_back(std::move(output));
    }
    return FWERR_SUCCESS;
}

// Follows module to group to source and stops early when group or source is null, so callers ask
// only for what they need. For example, module 1 with group index 2 and selection 5 yields
// outputs_[1], groups_[2] and sources_[5]. An index out of range gives FWERR_INVALID_PARAMETER, an
// empty slot FWERR_NOT_FOUND.
ULONG CSyncSpace::resolve(ULONG module, CSyncOutMod** mod, CSyncGrpSrc** group, CSyncSrc** source) const
{
    if (module >= outputs_.size()) return FWERR_INVALID_PARAMETER;
    *mod = outputs_[module].get();
    if (!*mod) return FWERR_NOT_FOUND;
    if (!group) return FWERR_SUCCESS;
    const ULONG g = (*mod)->GetGroupIndex();
    if (g >= groups_.size()) return FWERR_INVALID_PARAMETER;
    *group = groups_[g].get();
    if (!*group) return FWERR_NOT_FOUND;
    if (!source) return FWERR_SUCCESS;
    const ULONG s = (*group)->GetSelected();
    if (s >= sources_.size()) return FWERR_INVALID_PARAMETER;
    *source = sources_[s].get();
    if (!*source) return FWERR_NOT_FOUND;
    return FWERR_SUCCESS;
}

ULONG CSyncSpace::checkRate(const CSyncSrc& source, ULONG rate)
{
    const std::uint32_t bit = RateToBit(rate);
    // 0x80 needs its own test because capabilities keep eight bits: with bit 7 set there, an
    // unknown rate would otherwise pass.
    if (bit == 0x80 || !(source.GetCapabilities() & bit)) return FWERR_INVALID_PARAMETER;
    return FWERR_SUCCESS;
}

ULONG CSyncSpace::GetSourceSelection(ULONG module, ULONG* out) const
{
    CSyncOutMod* mod = nullptr;
    CSyncGrpSrc* group = nullptr;
    const ULONG status = resolve(module, &mod, &group, nullptr);
    if (status != FWERR_SUCCESS) return status;
    *out = group->GetSelected();
    return FWERR_SUCCESS;
}

ULONG CSyncSpace::IsFollowing(ULONG module, ULONG* out, IRegisterAccess& t)
{
    CSyncOutMod* mod = nullptr;
    CSyncGrpSrc* group = nullptr;
    CSyncSrc* source = nullptr;
    const ULONG status = resolve(module, &mod, &group, &source);
    if (status != FWERR_SUCCESS) return status;
    // Only a type 1 source can be followed, so the status register is read just for that type.
    // Other types answer 0 without a transaction.
    if (source->GetType() == 1) return mod->IsActive(out, t);
    *out = 0;
    return FWERR_SUCCESS;
}

// Answers from the loaded fields, with -1 as the plug when the selected source is not type 1.
ULONG CSyncSpace::GetFollowedPlug(ULONG module, LONG* out) const
{
    CSyncOutMod* mod = nullptr;
    CSyncGrpSrc* group = nullptr;
    CSyncSrc* source = nullptr;
    const ULONG status = resolve(module, &mod, &group, &source);
    if (status != FWERR_SUCCESS) return status;
    *out = source->GetType() == 1 ? LONG(source->GetPlug()) : -1;
    return FWERR_SUCCESS;
}

ULONG CSyncSpace::GetSourceOffset(ULONG module, ULONG* out) const
{
    CSyncOutMod* mod = nullptr;
    CSyncGrpSrc* group = nullptr;
    CSyncSrc* source = nullptr;
    const ULONG status = resolve(module, &mod, &group, &source);
    if (status != FWERR_SUCCESS) return status;
    // Unlike GetFollowedPlug, a source of another type is an error here and the output is not
    // written.
    if (source->GetType() != 1) return FWERR_INVALID_CHANNEL;
    *out = source->GetOffset();
    return FWERR_SUCCESS;
}

ULONG CSyncSpace::GetModuleRate(ULONG module, ULONG* out) const
{
    CSyncOutMod* mod = nullptr;
    CSyncGrpSrc* group = nullptr;
    CSyncSrc* source = nullptr;
    const ULONG status = resolve(module, &mod, &group, &source);
    if (status != FWERR_SUCCESS) return status;
    // When the source has no rate bit set, this succeeds and leaves the output unchanged.
    return source->GetRate(out);
}

// The rate belongs to the source, not to the module, so every module whose group selects the same
// source is affected.
ULONG CSyncSpace::SetModuleRate(ULONG module, ULONG rate, IRegisterAccess& t)
{
    CSyncOutMod* mod = nullptr;
    CSyncGrpSrc* group = nullptr;
    CSyncSrc* source = nullptr;
    ULONG status = resolve(module, &mod, &group, &source);
    if (status != FWERR_SUCCESS) return status;
    status = checkRate(*source, rate);
    if (status != FWERR_SUCCESS) return status;
    return source->SetRate(rate, t);
}

ULONG CSyncSpace::SetSourceRate(ULONG source, ULONG rate, IRegisterAccess& t)
{
    if (source >= sources_.size()) return FWERR_INVALID_PARAMETER;
    CSyncSrc* s = sources_[source].get();
    if (!s) return FWERR_NOT_FOUND;
    const ULONG status = checkRate(*s, rate);
    if (status != FWERR_SUCCESS) return status;
    return s->SetRate(rate, t);
}

ULONG CSyncSpace::GetModulePeriod(ULONG module, ULONG* out, IRegisterAccess& t)
{
    CSyncOutMod* mod = nullptr;
    // Only the module itself is needed, so an invalid group index does not stop the read.
    const ULONG status = resolve(module, &mod, nullptr, nullptr);
    if (status != FWERR_SUCCESS) return status;
    return mod->ReadPeriod(out, t);
}

ULONG CSyncSpace::GetModuleStatus(ULONG module, ULONG* out, IRegisterAccess& t)
{
    CSyncOutMod* mod = nullptr;
    const ULONG status = resolve(module, &mod, nullptr, nullptr);
    if (status != FWERR_SUCCESS) return status;
    return mod->ReadStatus(out, t);
}

ULONG CSyncSpace::SelectFreeSource(ULONG module, ULONG source, ULONG rate, IRegisterAccess& t)
{
    CSyncOutMod* mod = nullptr;
    CSyncGrpSrc* group = nullptr;
    ULONG status = resolve(module, &mod, &group, nullptr);
    if (status != FWERR_SUCCESS) return status;
    if (source >= sources_.size()) return FWERR_INVALID_PARAMETER;
    CSyncSrc* s = sources_[source].get();
    if (!s) return FWERR_NOT_FOUND;
    // This path takes type 0 sources only; type 1 needs a plug as well and goes through
    // SelectFollowingSource.
    if (s->GetType() != 0) return FWERR_INVALID_PARAMETER;
    ULONG current = 0;
    (void)s->GetRate(&current);  // an image read, always 0
    // The rate is set before the group switches, so the module does not move to a source still at
    // its old rate. An equal rate skips both the register and the descriptor write.
    if (current != rate) {
        status = SetSourceRate(source, rate, t);
        if (status != FWERR_SUCCESS) return status;
    }
    return group->Select(source, t);
}

ULONG CSyncSpace::SelectFollowingSource(ULONG module, ULONG source, ULONG rate, ULONG plug, IRegisterAccess& t)
{
    CSyncOutMod* mod = nullptr;
    CSyncGrpSrc* group = nullptr;
    ULONG status = resolve(module, &mod, &group, nullptr);
    if (status != FWERR_SUCCESS) return status;
    if (source >= sources_.size()) return FWERR_INVALID_PARAMETER;
    CSyncSrc* s = sources_[source].get();
    if (!s) return FWERR_NOT_FOUND;
    if (s->GetType() != 1) return FWERR_INVALID_PARAMETER;
    ULONG current = 0;
    (void)s->GetRate(&current);  // an image read, always 0
    if (current != rate) {
        status = s->SetRate(rate, t);
        if (status != FWERR_SUCCESS) return status;
    }
    // Rate and plug are both in place before the group selects the source. The plug is written
    // even if it is unchanged, and a failure here leaves the selection as it was.
    status = s->SetPlug(plug, t);
    if (status != FWERR_SUCCESS) return status;
    return group->Select(source, t);
}

// Converts both ways. With flag 0, n is a list index and the result is its ordinal; otherwise n is
// an ordinal in the current layout and the result is the index. For layouts 0, 0, 1, 0 and current
// layout 0, index 3 gives ordinal 2, and ordinal 2 gives index 3.
ULONG CSyncSpace::GetSourceByOrdinal(ULONG flag, ULONG n, LONG* out) const
{
    if (!flag) {
        if (n >= sources_.size()) return FWERR_INVALID_PARAMETER;
        if (!sources_[n]) return FWERR_NOT_FOUND;
        *out = sources_[n]->GetOrdinal();
        return FWERR_SUCCESS;
    }
    *out = -1;
    // No match is not an error: the output stays -1. The test for a layout of at least 0 keeps
    // sources without a layout from matching a negative current layout.
    for (ULONG i = 0; i < sources_.size(); ++i)
        if (sources_[i] && sources_[i]->GetLayout() >= 0 && sources_[i]->GetLayout() == currentLayout_ &&
            sources_[i]->GetOrdinal() == LONG(n)) {
            *out = LONG(i);
            break;
        }
    return FWERR_SUCCESS;
}

// Lists the sources that share the module's layout, whether or not they are members of its group.
// Entries are appended, so the caller empties the vector if it wants only these.
ULONG CSyncSpace::ListSources(ULONG module, std::vector<SourceDescription>& out) const
{
    if (module >= outputs_.size() || !outputs_[module]) return FWERR_INVALID_PARAMETER;
    const CSyncOutMod& mod = *outputs_[module];
    if (mod.GetGroupIndex() >= groups_.size()) return FWERR_INVALID_PARAMETER;
    if (!groups_[mod.GetGroupIndex()]) return FWERR_NOT_FOUND;
    // Sources without a layout also carry a negative one, so going on could match them to this
    // module.
    if (mod.GetLayout() < 0) return FWERR_SUCCESS;
    for (const auto& s : sources_) {
        if (!s || s->GetLayout() != mod.GetLayout()) continue;
        SourceDescription d;
        d.type = s->GetType();
        d.capabilities = s->GetCapabilities();
        const NameRecord& name = s->GetName();
        // The name may fill its field without a terminator, so the scan is bounded and the zero is
        // added afterwards. The destination needs room for kNameTextSize + 1 characters.
        std::size_t n = 0;
        while (n < kNameTextSize && name.text[n]) ++n;
        std::memcpy(d.name, name.text, n);
        d.name[n] = 0;
        out.push_back(d);
    }
    return FWERR_SUCCESS;
}

// Writes the descriptors of the module, its group and its selected source back to back from
// table_. With a descriptor size of S they start at table_, table_ + S and table_ + 2S, and length
// ends at 3S. If a write fails, length holds the bytes of those before it.
ULONG CSyncSpace::WriteDescriptors(IRegisterAccess& t, ULONG* length, ULONG module)
{
    *length = 0;
    if (!table_) return FWERR_NOT_FOUND;
    CSyncOutMod* mod = nullptr;
    CSyncGrpSrc* group = nullptr;
    CSyncSrc* source = nullptr;
    ULONG status = resolve(module, &mod, &group, &source);
    if (status != FWERR_SUCCESS) return status;
    std::uint64_t position = table_;
    ULONG n = 0;
    // All outputs get the same address, not just this module's, because the table has one slot for
    // each kind of descriptor. Groups and sources are treated alike below.
    for (auto& o : outputs_) o->SetDescriptorAddress(position);
    if ((status = mod->WriteDescriptor(t, &n)) != FWERR_SUCCESS) return status;
    position += n;
    *length += n;
    for (auto& g : groups_) g->SetDescriptorAddress(position);
    if ((status = group->WriteDescriptor(t, &n)) != FWERR_SUCCESS) return status;
    position += n;
    *length += n;
    for (auto& s : sources_) s->SetDescriptorAddress(position);
    if ((status = source->WriteDescriptor(t, &n)) != FWERR_SUCCESS) return status;
    *length += n;
    return FWERR_SUCCESS;
}

}  // namespace halmodel
