/*
 * Parses the images of the register spaces into cached values and writes bank headers, descriptors
 * and tables back to the unit. The core's layout table is loaded first, because it tells how many
 * plugs, channels and sync entries to read, and is bound to the plugs and channels once they
 * exist. The configuration space finds or creates the bank that the other spaces write into. The
 * node controller keeps its value and first name equal in register, cache and descriptor. Bases
 * and descriptor addresses have to be set before the calls that use them.
 */
#include "halmodel/spaces.h"

#include <algorithm>
#include <new>

namespace halmodel {

void encodeFiveWords(const std::uint32_t words[5], std::uint8_t out[20])
{
    for (int i = 0; i < 5; ++i) storeBe32(out + 4 * i, words[i]);
}

// The low byte of the first word goes out first, followed by its upper three bytes in big-endian
// order: 0xAABBCCDD becomes DD AA BB CC. The second word is plain big-endian.
void encodeTaggedHeader(std::uint32_t tagAndValue, std::uint32_t word, std::uint8_t out[8])
{
    out[0] = std::uint8_t(tagAndValue);
    out[1] = std::uint8_t(tagAndValue >> 24);
    out[2] = std::uint8_t(tagAndValue >> 16);
    out[3] = std::uint8_t(tagAndValue >> 8);
    storeBe32(out + 4, word);
}

// --- Register directory and comm space -----------------------------------------------------------

ULONG CPrivateSpace::Parse(const std::uint8_t* image, std::size_t size)
{
    // Read into a local first, so a failed parse leaves the previous directory in place.
    RegisterDirectory dir;
    if (!readRecord(image, size, 0, dir)) return FWERR_BAD_CONFIG_ROM;
    dir_ = dir;
    return FWERR_SUCCESS;
}

void CCommSpace::Parse(const CommBlock& block)
{
    flag_ = block.flag();
    mode_ = block.mode();
    a_ = block.a();
    b_ = block.b();
    centre_ = block.centre();
    c_ = block.c();
}

// --- Configuration space -------------------------------------------------------------------------

ULONG CBankDataEntry::WriteHeader(IRegisterAccess& t, ULONG plugLayout)
{
    // The layout index is the fifth word, after four zero words. The header goes to address_, so
    // the caller must have called SetAddress before.
    const std::uint32_t words[5] = {0, 0, 0, 0, plugLayout};
    std::uint8_t bytes[sizeof(BankHeader)];
    encodeFiveWords(words, bytes);
    return t.writeBytes(address_, bytes, sizeof bytes);
}

ULONG CConfigurationSpace::Parse(const std::uint8_t* image, std::size_t size)
{
    Clear();
    ConfigurationHeader header;
    if (!readRecord(image, size, 0, header)) return FWERR_BAD_CONFIG_ROM;
    currentBank_ = header.currentBank.get();
    for (int i = 0; i < 16; ++i) header_[i] = header.headerWords[i].get();
    bankCount_ = header.bankCount.get();
    // The count comes from the unit, so it is checked against the image before it sizes the
    // reserve and drives the loop. The step of 8 below has to equal sizeof(BankEntryRecord) for
    // this check to cover the reads.
    if (!inside(size, kBankEntriesOffset, std::uint64_t(bankCount_) * sizeof(BankEntryRecord))) return FWERR_BAD_CONFIG_ROM;
    banks_.reserve(bankCount_);
    for (ULONG i = 0; i < bankCount_; ++i) {
        BankEntryRecord record;
        (void)readRecord(image, size, kBankEntriesOffset + 8ull * i, record);  // inside: checked above
        auto bank = std::unique_ptr<CBankDataEntry>(new (std::nothrow) CBankDataEntry(record.offset.get(), record.size.get()));
        if (!bank) {
            Clear();
            return FWERR_NOT_FOUND;
        }
        banks_.push_back(std::move(bank));
    }
    return FWERR_SUCCESS;
}

ULONG CConfigurationSpace::DataAddress(LONG bank, std::uint64_t* address) const
{
    // The sign is tested first, because -1 cast to ULONG would be a huge index rather than a
    // negative one.
    if (bank < 0 || ULONG(bank) >= banks_.size()) return FWERR_INVALID_PARAMETER;
    *address = base_ + banks_[bank]->GetDataOffset();
    return FWERR_SUCCESS;
}

// Makes sure there is a bank to write into and writes its header. With *bank at -1 and no banks it
// creates the first one and sets *bank to 0; otherwise *bank must name an existing bank.
ULONG CConfigurationSpace::CommitHeader(IRegisterAccess& t, LONG* bank, ULONG plugLayout)
{
    if (*bank == -1 && banks_.empty()) {
        auto entry = std::unique_ptr<CBankDataEntry>(new (std::nothrow) CBankDataEntry(kFirstBankOffset, 0));
        if (!entry) return FWERR_NOT_FOUND;
        entry->SetAddress(base_ + kFirstBankOffset);
        // The header is written before the registers that announce the bank, so the bank count
        // does not become 1 while the bank still lacks its header.
        ULONG status = entry->WriteHeader(t, plugLayout);
        if (status != FWERR_SUCCESS) {
            Clear();
            return status;
        }
        banks_.push_back(std::move(entry));
        // Current bank 0, a count of 1, then the offset and size of the first entry, which take
        // four bytes each.
        const struct {
            std::uint32_t offset, value;
        } writes[] = {{kCurrentBankOffset, 0},
                      {kBankCountOffset, 1},
                      {kBankEntriesOffset, kFirstBankOffset},
                      {kBankEntriesOffset + 4, kFirstBankSize}};
        for (const auto& w : writes) {
            status = t.writeQuadlet(base_ + w.offset, w.value);
            if (status != FWERR_SUCCESS) {
                // Some of the registers may already be written, so the whole configuration space
                // is zeroed and the local bank list dropped. The status returned is that of the
                // failed write, not of the clean-up.
                std::vector<std::uint8_t> zeros(size_);
                if (size_) (void)t.writeBytes(base_, zeros.data(), size_);  // best effort: the unit keeps no half-made bank
                Clear();
                return status;
            }
        }
        // The cached values change only after every register write has succeeded.
        currentBank_ = 0;
        bankCount_ = 1;
        *bank = 0;
        return FWERR_SUCCESS;
    }
    if (*bank < 0 || ULONG(*bank) >= banks_.size()) return FWERR_INVALID_PARAMETER;
    CBankDataEntry& entry = *banks_[*bank];
    // Parsed entries hold only an offset, so the absolute address is set here before the header is
    // written.
    entry.SetAddress(base_ + entry.GetOffset());
    return entry.WriteHeader(t, plugLayout);
}

// The bank index is only checked; the place comes from address, which the caller must have
// advanced past the last table. The marker is a tagged header whose second word is 0.
ULONG CConfigurationSpace::WriteEndMarker(LONG bank, IRegisterAccess& t, std::uint64_t address)
{
    if (bank < 0 || ULONG(bank) >= banks_.size()) return FWERR_INVALID_PARAMETER;
    std::uint8_t bytes[sizeof(EndMarker)];
    encodeTaggedHeader(kEndMarkerTag, 0, bytes);
    return t.writeBytes(address, bytes, sizeof bytes);
}

// --- Core space ----------------------------------------------------------------------------------

CCoreSpace::CCoreSpace()
    : isp_(std::make_unique<CISPSpace>(this)),
      ncp_(std::make_unique<CNCPSpace>()),
      sync_(std::make_unique<CSyncSpace>()),
      comm_(std::make_unique<CCommSpace>()),
      table_(std::make_unique<CPlugLayoutTable>())
{}

ULONG CCoreSpace::Parse(const std::uint8_t* image, std::size_t size)
{
    if (!readRecord(image, size, 0, header_)) return FWERR_BAD_CONFIG_ROM;
    const ULONG ispOffset = header_.ispOffset.get();
    const ULONG ncpOffset = header_.ncpOffset.get();
    const ULONG syncOffset = header_.syncOffset.get();
    const ULONG commOffset = header_.commOffset.get();
    // The sub-space bases come before the loads below, as CISPSpace::Load builds each plug's
    // address from its base.
    isp_->SetBase(base_ + ispOffset);
    ncp_->SetBase(base_ + ncpOffset);
    sync_->SetBase(base_ + syncOffset);
    comm_->SetBase(base_ + commOffset);

    ULONG status = table_->Load(image, size, kPlugLayoutTableOffset);
    if (status != FWERR_SUCCESS) return status;
    // These offsets must be checked before use: size - offset would wrap to a huge length if an
    // offset were past the end. commOffset is left out because its record is read relative to the
    // whole image, where readRecord checks it.
    if (ispOffset > size || ncpOffset > size || syncOffset > size) return FWERR_BAD_CONFIG_ROM;
    status = isp_->Load(image + ispOffset, size - ispOffset, table_->GetPlugExtent());
    if (status != FWERR_SUCCESS) return status;
    status = ncp_->Load(image + ncpOffset, size - ncpOffset, table_->GetChannelExtent(), image, size);
    if (status != FWERR_SUCCESS) return status;

    const std::uint8_t* syncImage = image + syncOffset;
    const std::size_t syncSize = size - syncOffset;
    ULONG min = 0, max = 0;
    // min and max are refilled before each of the three sync loads, so each range call has to stay
    // directly in front of its load.
    table_->GetSyncSourceRange(&min, &max);
    status = sync_->LoadSources(syncImage, syncSize, min, max, image, size, *table_);
    if (status != FWERR_SUCCESS) return status;
    table_->GetSyncGroupRange(&min, &max);
    status = sync_->LoadGroups(syncImage, syncSize, min, max, *table_);
    if (status != FWERR_SUCCESS) return status;
    table_->GetSyncOutputRange(&min, &max);
    status = sync_->LoadOutputs(syncImage, syncSize, min, max, *table_);
    if (status != FWERR_SUCCESS) return status;

    CommBlock comm;
    if (!readRecord(image, size, commOffset, comm)) return FWERR_BAD_CONFIG_ROM;
    comm_->Parse(comm);

    // Binding needs both the layouts and the finished plugs and channels, so it comes last.
    status = table_->BindPlugs(*isp_);
    if (status != FWERR_SUCCESS) return status;
    return table_->BindChannels(*ncp_);
}

ULONG CCoreSpace::SelectLayout(ULONG index)
{
    // The sync space and the layout table each keep their own current layout, so both have to be
    // told.
    sync_->SetCurrentLayout(LONG(index));
    return table_->SelectLayout(index);
}

// Writes the layout descriptors at the work area and the sync descriptors right behind them. Both
// lengths are added to *count, so the caller must pass in 0 to get the total. With 200 and 60
// bytes, the sync part starts at workArea_ + 200 and *count ends at 260.
ULONG CCoreSpace::WriteTables(IRegisterAccess& t, ULONG* count)
{
    if (!workArea_) return FWERR_NOT_FOUND;
    table_->SetDescriptorBase(workArea_);
    ULONG n = 0;
    ULONG status = table_->WriteDescriptors(t, &n);
    if (status != FWERR_SUCCESS) return status;
    *count += n;
    ULONG module = 0;
    // The sync descriptors depend on the current layout's sync output index, so a layout must have
    // been selected before.
    status = table_->WithCurrent([&](CPlugLayout& layout) { return layout.GetSyncOutIndex(&module); });
    if (status != FWERR_SUCCESS) return status;
    sync_->SetTableAddress(workArea_ + n);
    ULONG m = 0;
    status = sync_->WriteDescriptors(t, &m, module);
    if (status != FWERR_SUCCESS) return status;
    *count += m;
    return FWERR_SUCCESS;
}

// --- Node controller space -----------------------------------------------------------------------

ULONG CNodeControllerSpace::Load(const std::uint8_t* image, std::size_t size)
{
    NodeControllerHeader h;
    if (!readRecord(image, size, 0, h)) return FWERR_BAD_CONFIG_ROM;
    // The top bit is not part of the offset: 0x80000040 means offset 0x40. SetName1 later writes
    // to this masked offset.
    const ULONG name1 = h.name1Offset.get() & 0x7FFFFFFF;
    const ULONG name2 = h.name2Offset.get() & 0x7FFFFFFF;
    NameRecord n1, n2;
    // Both names are read before any member is assigned, so a bad image leaves the old state
    // whole.
    if (!readRecord(image, size, name1, n1) || !readRecord(image, size, name2, n2)) return FWERR_BAD_CONFIG_ROM;
    firstHalf_ = h.firstHalf.get();
    secondHalf_ = h.secondHalf.get();
    word1_ = h.word1.get();
    value_ = h.nodeValue.get();
    layout_ = h.currentLayout.get();
    selection_ = h.selection.get();
    name1Offset_ = name1;
    word6_ = h.word6.get();
    name2Offset_ = name2;
    name1_ = n1;
    name2_ = n2;
    return FWERR_SUCCESS;
}

ULONG CNodeControllerSpace::GetValueFlag(ULONG* out) const
{
    *out = value_ != 0 ? 1 : 0;
    return FWERR_SUCCESS;
}

ULONG CNodeControllerSpace::SetValue(ULONG value, IRegisterAccess& t)
{
    ULONG status = t.writeQuadlet(base_ + kNcNodeValue, value);
    if (status != FWERR_SUCCESS) return status;
    const ULONG previous = value_;
    // WriteDescriptors takes the value from the cache, so the cache must change first.
    value_ = value;
    ULONG length = 0;
    status = WriteDescriptors(t, &length);
    // The cache goes back only if the unit took the old value again; otherwise it keeps the new
    // one, which is what the register was last set to. The descriptor's status is returned either
    // way.
    if (status != FWERR_SUCCESS && t.writeQuadlet(base_ + kNcNodeValue, previous) == FWERR_SUCCESS) value_ = previous;
    return status;
}

ULONG CNodeControllerSpace::GetLayoutIndex(ULONG* out) const
{
    *out = layout_;
    return FWERR_SUCCESS;
}

ULONG CNodeControllerSpace::SetLayoutIndex(ULONG index, IRegisterAccess& t)
{
    // Changes the register and the cached index only. The core's selected layout stays the same,
    // and a bank header gets the new index at the next CRegisterModel::SetupBanks.
    const ULONG status = t.writeQuadlet(base_ + kNcCurrentLayout, index);
    if (status == FWERR_SUCCESS) layout_ = index;
    return status;
}

ULONG CNodeControllerSpace::SelectValue(ULONG value, IRegisterAccess& t)
{
    const ULONG status = t.writeQuadlet(base_ + kNcSelection, value);
    if (status == FWERR_SUCCESS) selection_ = value;
    return status;
}

ULONG CNodeControllerSpace::ReadSelection(ULONG* out, IRegisterAccess& t)
{
    // Reads the unit directly and leaves selection_ unchanged.
    return t.readQuadlet(base_ + kNcSelection, out);
}

namespace {
NameRecord makeName(std::string_view text)
{
    NameRecord r{};
    // Longer text is cut at kNameTextSize without an error. The length is stored in one byte, so
    // kNameTextSize must not exceed 255.
    r.length = std::uint8_t(std::min<std::size_t>(text.size(), kNameTextSize));
    std::copy(text.begin(), text.begin() + r.length, r.text);
    return r;
}
// The record as the descriptor carries it: the text up to its length, zeros after it.
NameRecord padded(const NameRecord& name)
{
    NameRecord r{};
    r.value = name.value;
    r.length = name.length;
    // The copy is limited to the text array because a length parsed from the unit may be larger;
    // the length field itself is passed on unchanged.
    std::copy(name.text, name.text + std::min<std::size_t>(name.length, kNameTextSize), r.text);
    return r;
}
}  // namespace

ULONG CNodeControllerSpace::SetName1(std::string_view text, IRegisterAccess& t)
{
    const NameRecord next = makeName(text);
    // The whole record is written, not just the text, so the record's value field becomes 0 along
    // with a new name.
    ULONG status = t.writeBytes(base_ + name1Offset_, &next, sizeof next);
    if (status != FWERR_SUCCESS) return status;
    const NameRecord previous = name1_;
    name1_ = next;
    ULONG length = 0;
    status = WriteDescriptors(t, &length);
    if (status != FWERR_SUCCESS && t.writeBytes(base_ + name1Offset_, &previous, sizeof previous) == FWERR_SUCCESS) name1_ = previous;
    return status;
}

// Writes two descriptors back to back, the node value and then the first name. *length stays 0
// unless both were written, so a caller cannot move its address past a half-written pair.
ULONG CNodeControllerSpace::WriteDescriptors(IRegisterAccess& t, ULONG* length)
{
    *length = 0;
    if (!descriptor_) return FWERR_NOT_FOUND;
    NodeValueDescriptor d1{};
    d1.header.type = kDescriptorNodeController;
    d1.header.setDataLength(4);
    // The target is the window offset of the register that the descriptor's data belongs to, and
    // the data length of 4 covers that one quadlet.
    d1.header.target.set(windowOffset(base_ + kNcNodeValue));
    d1.value.set(value_);
    ULONG status = t.writeBytes(descriptor_, &d1, sizeof d1);
    if (status != FWERR_SUCCESS) return status;
    NodeNameDescriptor d2{};
    d2.header.type = kDescriptorNodeController;
    d2.header.setDataLength(sizeof(NameRecord));
    d2.header.target.set(windowOffset(base_ + name1Offset_));
    d2.name = padded(name1_);
    status = t.writeBytes(descriptor_ + sizeof d1, &d2, sizeof d2);
    if (status != FWERR_SUCCESS) return status;
    *length = sizeof d1 + sizeof d2;
    return FWERR_SUCCESS;
}

}  // namespace halmodel
