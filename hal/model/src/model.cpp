/*
 * Loads a unit's register window into space objects, lists the current layout's channels as
 * connection records and writes a bank back to the unit. Load comes first: it parses the
 * directory, takes from it where the other spaces lie, then reads configuration, core and node
 * controller in turn. BuildConnections works from those loaded objects and does no register access
 * of its own. SetupBanks writes the bank's parts one behind the other, carrying a running address
 * from step to step. A step that fails ends the call with its FWERR code.
 */
#include "halmodel/model.h"

#include <new>

namespace halmodel {

CRegisterModel::CRegisterModel()
    : private_(std::make_unique<CPrivateSpace>()),
      nc_(std::make_unique<CNodeControllerSpace>()),
      core_(std::make_unique<CCoreSpace>()),
      config_(std::make_unique<CConfigurationSpace>()),
      na_(std::make_unique<CNodeApplicationSpace>())
{}

ULONG CRegisterModel::readSpace(IRegisterAccess& t, std::uint64_t address, ULONG size, std::vector<std::uint8_t>& out)
{
    // An address below kWindowBase wraps round to a huge unsigned offset, so the first test
    // refuses it too. Comparing size with the room left, instead of adding it to the offset, keeps
    // a large size from overflowing.
    const std::uint64_t offset = address - kWindowBase;
    if (offset > kWindowSpaceLimit || size > kWindowSpaceLimit - offset) return FWERR_BAD_CONFIG_ROM;
    try {
        out.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return FWERR_OUT_OF_MEMORY;
    }
    ULONG length = size;
    const ULONG status = t.readBlock(address, &length, out.data());
    if (status != FWERR_SUCCESS) return status;
    // A short read is an error even when the transport reports success; otherwise the caller would
    // parse the zero fill as register contents.
    if (length < size) return FWERR_BAD_CONFIG_ROM;
    return FWERR_SUCCESS;
}

// Must run after private_ is parsed and before any other space is read: Load fetches them by this
// base and size, and the core adds its sub-space offsets to its base while parsing.
void CRegisterModel::PlaceSpaces()
{
    config_->SetBase(private_->ConfigurationAddress());
    config_->SetSize(private_->ConfigurationSize());
    core_->SetBase(private_->CoreAddress());
    core_->SetSize(private_->CoreSize());
    nc_->SetBase(private_->NodeControllerAddress());
    nc_->SetSize(private_->NodeControllerSize());
    na_->SetBase(private_->NodeApplicationAddress());
    na_->SetSize(private_->NodeApplicationSize());
}

ULONG CRegisterModel::Load(IRegisterAccess& t)
{
    std::vector<std::uint8_t> image;
    ULONG status = readSpace(t, kWindowBase, kRegisterDirectorySize, image);
    if (status != FWERR_SUCCESS) return status;
    status = private_->Parse(image.data(), image.size());
    if (status != FWERR_SUCCESS) return status;
    PlaceSpaces();

    status = readSpace(t, config_->GetBase(), config_->GetSize(), image);
    if (status != FWERR_SUCCESS) return status;
    status = config_->Parse(image.data(), image.size());
    if (status != FWERR_SUCCESS) return status;

    status = readSpace(t, core_->GetBase(), core_->GetSize(), image);
    if (status != FWERR_SUCCESS) return status;
    status = core_->Parse(image.data(), image.size());
    if (status != FWERR_SUCCESS) return status;

    status = readSpace(t, nc_->GetBase(), nc_->GetSize(), image);
    if (status != FWERR_SUCCESS) return status;
    status = nc_->Load(image.data(), image.size());
    if (status != FWERR_SUCCESS) return status;

    // Selecting comes last because the index is read from the node controller and the layouts to
    // choose from are filled in by core_->Parse.
    ULONG layout = 0;
    (void)nc_->GetLayoutIndex(&layout);  // the cached value, always 0
    return core_->SelectLayout(layout);
}

ULONG CRegisterModel::BuildConnections()
{
    connections_.clear();
    CPlugLayout* layout = core_->GetCurrentLayout();
    if (!layout) return FWERR_NOT_FOUND;
    const ULONG total = layout->GetDirection1ChannelTotal();
    CISPGroup* plugs = layout->PlugGroup(1);
    for (ULONG position = 0; position < total; ++position) {
        CNCP* channel = layout->GetDirection1Channel(position);
        // A position without a channel adds no record, so an index into connections_ can be lower
        // than the channel's position in the layout.
        if (!channel) continue;
        ConnectionRecord r;
        ULONG plugId = 0;
        ULONG status = channel->GetPlug(&plugId);
        if (status != FWERR_SUCCESS) return status;
        LONG plugPosition = -1;
        if (plugs) (void)plugs->FindPosition(plugId, &plugPosition);  // always 0
        // Position 3 stays 3; -1, which also remains when the layout has no plug group, becomes 0.
        r.plug = plugPosition < 0 ? 0 : plugPosition;
        r.channelClass = layout->GetDirection1ChannelClass(position);
        r.channelId = LONG(channel->GetIndex());
        // For a disabled channel the offset, port, isochronous channel and format keep the
        // record's defaults.
        if (channel->IsEnabled()) {
            ULONG offset = 0, mapping = 0;
            LONG format = -1, isoch = -1;
            if ((status = channel->GetOffset(&offset)) != FWERR_SUCCESS) return status;
            if ((status = channel->GetMapping(&mapping)) != FWERR_SUCCESS) return status;
            if ((status = channel->GetClass(&format)) != FWERR_SUCCESS) return status;
            CISP* plug = plugs ? plugs->GetMember(ULONG(r.plug)) : nullptr;
            if (plug && (status = plug->GetChannel(&isoch)) != FWERR_SUCCESS) return status;
            r.offset = LONG(offset);
            r.port = LONG(mapping);
            r.isochChannel = isoch;
            r.format = format;
        }
        try {
            connections_.push_back(r);
        } catch (const std::bad_alloc&) {
            connections_.clear();
            return FWERR_OUT_OF_MEMORY;
        }
    }
    return FWERR_SUCCESS;
}

ULONG CRegisterModel::SetupBanks(IRegisterAccess& t)
{
    LONG bank = config_->GetCurrentBank();
    ULONG layout = 0;
    ULONG status = nc_->GetLayoutIndex(&layout);
    if (status != FWERR_SUCCESS) return status;
    // May change bank: with -1 and no banks present it creates bank 0 and stores 0 here, and the
    // calls below need that valid index.
    status = config_->CommitHeader(t, &bank, layout);
    if (status != FWERR_SUCCESS) return status;
    std::uint64_t address = 0;
    status = config_->DataAddress(bank, &address);
    if (status != FWERR_SUCCESS) return status;
    nc_->SetDescriptorAddress(address);
    ULONG length = 0;
    status = nc_->WriteDescriptors(t, &length);
    if (status != FWERR_SUCCESS) return status;
    // Each part starts where the last one ended: with data at A, 100 bytes of descriptors and 300
    // of tables, the tables go to A + 100 and the end marker to A + 400.
    address += length;
    core_->SetWorkArea(address);
    // WriteTables adds to the count it is given, so a leftover descriptor length would be counted
    // twice in the address.
    length = 0;
    status = core_->WriteTables(t, &length);
    if (status != FWERR_SUCCESS) return status;
    address += length;
    return config_->WriteEndMarker(bank, t, address);
}

}  // namespace halmodel
