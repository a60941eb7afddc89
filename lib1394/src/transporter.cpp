// CTransporter.
#include "lib1394/transporter.h"

#include <cstring>
#include <memory>
#include <new>

#include "lib1394/alloc.h"
#include "lib1394/bus.h"
#include "lib1394/driver.h"
#include "lib1394/fwerr.h"

namespace lib1394 {
inline namespace LIB1394_TRANSPORTERS {

namespace {

constexpr ULONG kRomUnitCapacity = 8;
// A free register reads as this value or anything at or above it: claimRegister compares the high
// quadlet with kUnownedHigh and ignores the low one. Detach and releaseDataHandlerRegister write
// exactly this value back.
constexpr ULONG64 kUnowned = ULONG64(kUnownedHigh) << 32;

// The bus number takes the upper 10 bits and the node number the lower 6. Bus 0x3FF with node 2
// gives 0xFFC0 | 2 = 0xFFC2.
USHORT nodeIdOf(USHORT busId, USHORT nodeNumber)
{
    return USHORT((busId << 6) | (nodeNumber & 0x3F));
}

}  // namespace

// The caller's buffer must hold kDeviceStringLength bytes however short the text is. The two
// buffers must not overlap, because the output is cleared before the text is copied.
void CopyDeviceString(char* out, const char* text)
{
    // The whole field is written: the text (cut to the field), then zeros to its end.
    const std::size_t n = strnlen(text, kDeviceStringLength - 1);
    // At most kDeviceStringLength - 1 characters follow, so the last zero written here survives as
    // the terminator.
    std::memset(out, 0, kDeviceStringLength);
    std::memcpy(out, text, n);
}

// Reads the configuration ROM into temporary heap storage and picks the first unit whose specifier
// and software version match, passing over the model kUnservedServerModel. At most one unit is
// written, since capacity is tested only for zero. The result is FWERR_NOT_FOUND when the ROM was
// read but no unit qualifies.
ULONG FindServedUnit(C1394Device* device, C1394UnitInfo* unit, ULONG capacity, C1394ConfigROMInfo* rom)
{
    auto* units = new (std::nothrow) C1394UnitInfo[kRomUnitCapacity];
    auto* info = new (std::nothrow) C1394ConfigROMInfo;
    if (!units || !info) {
        delete[] units;
        delete info;
        return FWERR_OUT_OF_MEMORY;
    }
    // On input unitCount is the room in the array; after the read it is taken as the number of
    // units reported.
    info->unitCount = kRomUnitCapacity;
    info->units = units;
    ULONG e = ReadConfigROM(device, info);
    if (e == 0) {
        // The reported count may exceed the array, so it is cut to the array's size. With 12 units
        // reported, the first 8 are searched.
        const ULONG count = info->unitCount < kRomUnitCapacity ? info->unitCount : kRomUnitCapacity;
        const C1394UnitInfo* found = nullptr;
        for (ULONG i = 0; i < count && !found; ++i)
            if (units[i].specifierId == kServedUnitSpecId && units[i].softwareVersion == kServedUnitSwVersion &&
                units[i].key39 != kUnservedServerModel)
                found = &units[i];
        if (!found) {
            e = FWERR_NOT_FOUND;
        } else if (capacity != 0 && unit) {
            *unit = *found;
        }
        info->unitCount = found ? 1 : 0;
    }
    // The ROM data is handed out on failure too, including when no unit was found, so the caller
    // must go by the return code. The failed allocation above is the exception: it leaves rom
    // untouched.
    if (rom) {
        *rom = *info;
        // The unit array is freed just below, so the caller's copy must not keep a pointer to it.
        rom->units = nullptr;
    }
    delete[] units;
    delete info;
    return e;
}

// Collects everything the later methods rely on: the local node for claims, the unit and ROM data
// for identity queries, and the directory for register addresses. The device is open only while
// this is read, unless it was open already. Failures leave as a thrown ULONG error code.
CTransporter::CTransporter(C1394Bus* bus, C1394NodeRecord* record, void* context) : CMetaTransporter(bus, record), context_(context)
{
    bool openedHere = false;
    try {
        C1394BusRecord* localRecord = nullptr;
        if (const ULONG e = bus->GetParent()->GetLocalBus(&localRecord)) throw e;
        // When the device sits on the local bus, the caller's bus object is borrowed. Otherwise a
        // second one is created and ownsLocalBus_ marks it for deletion.
        if (localRecord == bus->GetRecord()) {
            localBus_ = bus;
        } else {
            localBus_ = new (std::nothrow) C1394Bus(bus->GetParent(), localRecord);
            if (!localBus_) throw ULONG(FWERR_OUT_OF_MEMORY);
            // Set before Open, so that a failing Open still gets the new bus deleted by
            // destroyLocal.
            ownsLocalBus_ = true;
            if (const ULONG e = localBus_->Open()) throw e;
        }
        C1394NodeRecord* localRecordNode = nullptr;
        if (const ULONG e = localBus_->GetLocalDeviceOID(&localRecordNode)) throw e;
        localNode_ = new (std::nothrow) C1394Device(localBus_, localRecordNode);
        if (!localNode_) throw ULONG(FWERR_OUT_OF_MEMORY);
        if (const ULONG e = localNode_->Open()) throw e;

        // The base class Open is called directly, so this temporary opening does not count in
        // openCount_. openedHere makes sure that a device which was already open stays open
        // afterwards.
        if (!C1394Device::IsOpen()) {
            if (const ULONG e = C1394Device::Open()) throw e;
            openedHere = true;
        }
        ULONG e = 0;
        // The last error survives the loop and is thrown if every try fails; a success leaves e at
        // zero.
        for (ULONG attempt = 0; attempt < kTransporterTries; ++attempt) {
            e = FindServedUnit(this, &unit_, 1, &rom_);
            if (e == 0) break;
            Sleep(kTransporterRetryMs);
        }
        if (e) throw e;
        identity_ = LoadIdentity(GetParent(), rom_, true);
        for (ULONG attempt = 0; attempt < kTransporterTries; ++attempt) {
            // ReadBlock changes length to what it read, so it is set again for each try. A short
            // read counts as a failure because window() indexes the directory without checking how
            // much of it was filled.
            ULONG length = sizeof directory_;
            e = C1394Device::ReadBlock(ULONG(kRegisterWindowBase), ULONG(kRegisterWindowBase >> 32), &length, directory_);
            if (e == 0 && length != sizeof directory_) e = FWERR_BAD_CONFIG_ROM;
            if (e == 0) break;
            Sleep(kTransporterRetryMs);
        }
        if (e) throw e;
        if (openedHere) (void)C1394Device::Close();
    } catch (ULONG) {
        // The destructor does not run for an object whose constructor throws, so the temporary
        // opening and the local objects are undone here before the code is passed on.
        if (openedHere) (void)C1394Device::Close();
        destroyLocal();
        throw;
    }
}

CTransporter::~CTransporter()
{
    if (C1394Device::IsOpen()) {
        // Forcing the count to one makes this Close the final one, however many Opens are still
        // outstanding.
        openCount_ = 1;
        (void)CTransporter::Close();
    }
    // Close skips Detach when a bus reset has made IsAttached false, so address spaces may still
    // be held here. They were allocated with this object as callback context and must go before it
    // does. For a claim already disposed of, the call does nothing.
    disposeClaim(dataClaim_);
    disposeClaim(ownerClaim_);
    destroyLocal();
}

void CTransporter::destroyLocal()
{
    // The local node was built on the local bus, so it is deleted first. A borrowed bus is merely
    // forgotten.
    delete localNode_;
    localNode_ = nullptr;
    if (ownsLocalBus_) delete localBus_;
    localBus_ = nullptr;
    ownsLocalBus_ = false;
}

// Sources are tried in order: the module entries of this ROM, then the ROM of the node found
// through the unique id, then the root entries of this ROM. With rootVendorText false, the vendor
// name may stay empty while the vendor id is still filled in.
TransporterIdentity LoadIdentity(C1394Bus* bus, const C1394ConfigROMInfo& rom, bool rootVendorText)
{
    TransporterIdentity id;
    if (rom.module.vendorId != kNoValue) {
        id.vendorId = rom.module.vendorId;
        CopyDeviceString(id.vendorName, rom.module.vendorText.text);
        id.modelId = rom.module.modelId;
        CopyDeviceString(id.modelName, rom.module.modelText.text);
    } else if (rom.uniqueIdVendor != kNoValue) {
        C1394NodeRecord* other = nullptr;
        // Builds the upper quadlet of the 64-bit id: 24 bits of vendor, then the top byte of
        // uniqueIdChipHigh. Vendor 0x00A0B1 with chip high 0x12000000 gives 0x00A0B112.
        const ULONG high = (rom.uniqueIdVendor << 8) | ((rom.uniqueIdChipHigh >> 24) & 0xFF);
        if (bus->FindDeviceByOID(rom.uniqueIdChipLow, high, &other)) {
            try {
                C1394Device device(bus, other);
                auto info = std::make_unique<C1394ConfigROMInfo>();
                if (device.Open() == 0 && ReadConfigROM(&device, info.get()) == 0) {
                    id.vendorId = info->module.vendorId;
                    id.modelId = info->module.modelId;
                    if (info->module.vendorText.text[0]) CopyDeviceString(id.vendorName, info->module.vendorText.text);
                    if (info->module.modelText.text[0]) CopyDeviceString(id.modelName, info->module.modelText.text);
                }
            } catch (ULONG) {
            } catch (const std::bad_alloc&) {}
        }
    }
    // Each field falls back on its own, so a module that gives a vendor but no model ends up with
    // its own vendor id and the root's model id.
    if (id.vendorId == kNoValue) id.vendorId = rom.vendorId;
    if (!id.vendorName[0] && rootVendorText) CopyDeviceString(id.vendorName, rom.vendorText.text);
    if (id.modelId == kNoValue) id.modelId = rom.modelId;
    if (!id.modelName[0]) CopyDeviceString(id.modelName, rom.modelText.text);
    return id;
}

// ---- Open and close ----

ULONG CTransporter::Open()
{
    // The first Open opens the device and later ones just count, so two Opens need two Closes. The
    // count restarts at zero here in case the device was closed without going through Close.
    if (!C1394Device::IsOpen()) {
        openCount_ = 0;
        if (const ULONG e = C1394Device::Open()) return e;
    }
    ++openCount_;
    return 0;
}

ULONG CTransporter::Close()
{
    if (!C1394Device::IsOpen()) {
        openCount_ = 0;
        return 0;
    }
    if (openCount_ > 0) --openCount_;
    if (openCount_ != 0) return 0;
    // The registers must be given back while the device is still open. If Detach fails, the device
    // stays open with a count of zero; since Detach has cleared the attachment, another Close goes
    // on to close the device.
    if (IsAttached())
        if (const ULONG e = Detach()) return e;
    return C1394Device::Close();
}

ULONG CTransporter::GetOpenCount()
{
    return openCount_;
}

// ---- Identity ----

ULONG CTransporter::GetGeneration()
{
    return generation_.load();
}

void CTransporter::IncrementGeneration()
{
    // Its callers hold the transporter's command lock; readers take none (a reader that sees the
    // new value sees the load it counts).
    const ULONG next = generation_.load() + 1;
    // 0xFFFFFFFF is never stored: from 0xFFFFFFFE the counter goes straight to 0. The separate
    // load and store would lose counts without the callers' lock.
    generation_.store(next == 0xFFFFFFFFu ? 0 : next);
}

// Writes two values, so ids needs room for both. The type is judged first: an unknown type gives
// FWERR_NOT_SUPPORTED even when ids is null.
ULONG IdentityIds(ULONG type, const TransporterIdentity& identity, const C1394ConfigROMInfo& rom, const C1394UnitInfo& unit, ULONG* ids)
{
    ULONG a = 0, b = 0;
    switch (type) {
    case 1:
        a = identity.vendorId, b = identity.modelId;
        break;
    case 2:
        a = rom.vendorId, b = rom.modelId;
        break;
    case 3:
        a = unit.specifierId, b = unit.softwareVersion;
        break;
    default:
        return FWERR_NOT_SUPPORTED;
    }
    if (!ids) return FWERR_INVALID_PARAMETER;
    ids[0] = a;
    ids[1] = b;
    return 0;
}

// Types 4097 and 4098 come from the unit's own entries and give FWERR_NOT_FOUND when the first
// value of the pair is absent; other types go to IdentityIds. The data was read at construction,
// yet the call demands a current attachment, which GetDeviceString does not.
ULONG CTransporter::GetDeviceIds(ULONG type, ULONG* ids)
{
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    ULONG a = 0, b = 0;
    if (type == 4097) {
        if (unit_.vendorId == kNoValue) return FWERR_NOT_FOUND;
        a = unit_.vendorId, b = unit_.modelId;
    } else if (type == 4098) {
        if (unit_.key38 == kNoValue) return FWERR_NOT_FOUND;
        a = unit_.key38, b = unit_.key39;
    } else {
        return IdentityIds(type, identity_, rom_, unit_, ids);
    }
    if (!ids) return FWERR_INVALID_PARAMETER;
    ids[0] = a;
    ids[1] = b;
    return 0;
}

ULONG CTransporter::GetDeviceString(ULONG type, char* text)
{
    if (!text) return FWERR_INVALID_PARAMETER;
    // Cleared before the type is looked at, so an unsupported type leaves an empty string. On
    // success the whole kDeviceStringLength field is written, and the buffer must be that large.
    text[0] = 0;
    const char* source = nullptr;
    switch (type) {
    case 1:
        source = identity_.vendorName;
        break;
    case 2:
        source = identity_.modelName;
        break;
    case 3:
        source = rom_.vendorText.text;
        break;
    case 4:
    case 257:
        source = rom_.modelText.text;
        break;
    case 4097:
        source = unit_.softwareVersionText.text;
        break;
    case 4098:
        source = unit_.vendorText.text;
        break;
    case 4099:
        source = unit_.modelText.text;
        break;
    case 4100:
        source = unit_.key38Text.text;
        break;
    case 4101:
        source = unit_.key39Text.text;
        break;
    default:
        return FWERR_NOT_SUPPORTED;
    }
    CopyDeviceString(text, source);
    return 0;
}

// ---- Register addresses ----

ULONG64 CTransporter::window(ULONG directoryIndex, ULONG64 plus)
{
    // The directory is kept as read from the bus, so the entry is converted with SwapQuadlet at
    // each use. The entry is an offset from the window base: 0x1000 with plus 0x20 gives base +
    // 0x1020.
    return kRegisterWindowBase + SwapQuadlet(directory_[directoryIndex]) + plus;
}
ULONG64 CTransporter::GetAuxAddress()
{
    return window(2, 0xC0FFC0);
}
ULONG64 CTransporter::GetOwnerAddress()
{
    return window(4, 0);
}
ULONG64 CTransporter::GetEntryAddress(ULONG index)
{
    // Entries are 4 bytes apart starting at 0xC, so index 3 lies at 0xC + 12 = 0x18. Indexes 0 to
    // 4 stay below 0x20, where the data handler register begins; the index is not checked here.
    return window(4, 0xC + 4ull * index);
}
ULONG64 CTransporter::GetEntryLowAddress(ULONG index)
{
    // Points 2 bytes into the same entry, at its second half: 0x1A for index 3.
    return window(4, 0xE + 4ull * index);
}
ULONG64 CTransporter::GetDataHandlerAddress()
{
    return window(4, 0x20);
}
ULONG64 CTransporter::GetDataPortAddress()
{
    return window(4, 0x28);
}
ULONG64 CTransporter::GetExtensionAddress()
{
    return window(4, 0x100);
}

// ---- Attach and detach ----

ULONG CTransporter::lockWithRetries(ULONG64 address, USHORT unitNodeId, ULONG generation, ULONG64 argument, ULONG64 data, ULONG64* old)
{
    // The node id goes above the top 16 bits of the 48-bit address. Node 0xFFC2 and address
    // 0xFFFFF0000800 give a high quadlet of 0xFFC2FFFF and a low one of 0xF0000800.
    const ULONG high = (ULONG(unitNodeId) << 16) | ULONG((address >> 32) & 0xFFFF);
    ULONG e = 0;
    for (ULONG attempt = 0; attempt < kTransporterTries; ++attempt) {
        e = GetParent()->GetParent()->Lock64(ULONG(address), high, generation, ULONG(argument), ULONG(argument >> 32), ULONG(data),
                                             ULONG(data >> 32), old);
        if (e == 0) return 0;
        Sleep(kTransporterRetryMs);
    }
    return e;
}

// Tries to put the address of a local address space into a unit register by compare and swap.
// Success does not imply ownership: with acceptSameComputer, zero is also returned when another
// client of this computer holds the register, and *owned stays false. After an error the claim may
// still hold an address space, which the caller must dispose of.
ULONG CTransporter::claimRegister(ULONG64 address, Claim& claim, C1394AddressSpaceCallback callback, bool acceptSameComputer, bool* owned,
                                  ULONG* unitGeneration)
{
    *owned = false;
    USHORT localBusId = 0, unitBusId = 0, localNumber = 0, unitNumber = 0;
    ULONG localGeneration = 0, unitGen = 0;
    if (const ULONG e = localBus_->GetBusID(&localBusId, nullptr)) return e;
    if (const ULONG e = localNode_->GetNodeID(&localNumber, &localGeneration)) return e;
    if (const ULONG e = GetParent()->GetBusID(&unitBusId, nullptr)) return e;
    if (const ULONG e = C1394Device::GetNodeID(&unitNumber, &unitGen)) return e;
    // Node ids can change at a bus reset, so both must come from the same generation before they
    // are used together.
    if (localGeneration != unitGen) return FWERR_GENERATION_MISMATCH;
    const USHORT localId = nodeIdOf(localBusId, localNumber);
    const USHORT unitId = nodeIdOf(unitBusId, unitNumber);
    *unitGeneration = unitGen;

    ULONG64 current = 0;
    // Swapping the free value for itself changes nothing but returns the current contents, so this
    // serves as a read.
    if (const ULONG e = lockWithRetries(address, unitId, unitGen, kUnowned, kUnowned, &current)) return e;
    if (ULONG(current >> 32) < kUnownedHigh) {
        const ULONG64 mine = (ULONG64(claim.high) << 32) | claim.low;
        // The register already holds this claim's address, so claiming again succeeds without
        // another swap.
        if (claim.space && current == mine) {
            *owned = true;
            return 0;
        }
        // The top 16 bits of a held register are the owner's node id, which tells whether the
        // holder is this computer.
        if (!acceptSameComputer || USHORT(current >> 48) != localId) return FWERR_NOT_INITIALIZED;
        return 0;  // another client of this computer holds it
    }
    // An address space left from an earlier claim is used again, as happens when Attach is
    // repeated after a bus reset.
    if (!claim.space) {
        C1394AddressSpace* space = nullptr;
        if (const ULONG e = GetParent()->GetParent()->AllocateAddressSpace(kClaimSpaceSize, callback, this, &space)) return e;
        {
            std::lock_guard g(listLock_);
            claim.space = space;
        }
    }
    // The address is formed from the current local node id every time: a reset may renumber the computer.
    ULONG64 base = 0;
    if (const ULONG e = GetParent()->GetParent()->GetAddressSpaceAddress(claim.space, &base)) return e;
    {
        // The claim is filled in before the register is swapped, because the unit may write as
        // soon as it has the address and the callbacks drop writes that do not match the claim.
        // The lock is there because they read these fields from their own calls.
        std::lock_guard g(listLock_);
        claim.high = (ULONG(localId) << 16) | ULONG((base >> 32) & 0xFFFF);
        claim.low = ULONG(base);
    }
    const ULONG64 mine = (ULONG64(claim.high) << 32) | claim.low;
    ULONG64 before = 0;
    // Compares against the value just read, not kUnowned, so a free register with other low bits
    // can be claimed too.
    if (const ULONG e = lockWithRetries(address, unitId, unitGen, current, mine, &before)) return e;
    if (ULONG(before >> 32) < kUnownedHigh) return FWERR_NOT_INITIALIZED;  // somebody else won
    *owned = true;
    return 0;
}

void CTransporter::disposeClaim(Claim& claim, ULONG* status)
{
    C1394AddressSpace* space = nullptr;
    {
        // The claim is emptied first, so a late callback finds no matching space. The disposal
        // itself runs without listLock_, which the callbacks need. status is written only if there
        // was a space to dispose of.
        std::lock_guard g(listLock_);
        space = claim.space;
        claim.space = nullptr;
        claim.low = 0;
        claim.high = kUnownedHigh;
        claim.generation = 0xFFFFFFFFu;
    }
    if (space) {
        const ULONG e = GetParent()->GetParent()->DisposeAddressSpace(space);
        if (status) *status = e;
    }
}

// Claims the owner register and accepts another client of this computer as its holder. In that
// case the object is attached but owner_ is false, so callbacks and data handlers are refused. It
// has to be called again after a bus reset, since IsAttached compares generations.
ULONG CTransporter::Attach()
{
    bool owned = false;
    ULONG generation = 0;
    ULONG e = claimRegister(GetOwnerAddress(), ownerClaim_, &onOwnerAddressWrite, true, &owned, &generation);
    if (e == 0) {
        attached_ = true;
        owner_ = owned;
        // Stored for a non-owner as well, because IsAttached checks this field in both cases.
        ownerClaim_.generation = generation;
        bool hasDataSpace;
        {
            std::lock_guard g(listLock_);
            hasDataSpace = dataClaim_.space != nullptr;
        }
        // A data space that is still held means handlers were registered before, so their register
        // must be claimed again in the new generation. If that fails, the whole attachment is
        // undone.
        if (!hasDataSpace) return 0;
        e = claimDataHandlerRegister();
        if (e == 0) return 0;
        (void)Detach();
        return e;
    }
    disposeClaim(ownerClaim_);
    attached_ = false;
    owner_ = false;
    return e;
}

ULONG CTransporter::Detach()
{
    ULONG result = 0;
    bool hasSpace;
    {
        std::lock_guard g(listLock_);
        hasSpace = ownerClaim_.space != nullptr;
    }
    if (attached_ && owner_) {
        // Must come before owner_ and attached_ are cleared, as the data handler register is
        // written back only while both still hold.
        releaseDataHandlerRegister();
        const ULONG64 mine = (ULONG64(ownerClaim_.high) << 32) | ownerClaim_.low;
        const ULONG64 address = GetOwnerAddress();
        for (ULONG attempt = 0; attempt < kTransporterTries; ++attempt) {
            ULONG64 old = 0;
            // Swaps our address for the free value, so a register that meanwhile holds someone
            // else's address is left alone.
            result = C1394Device::Lock64(ULONG(address), ULONG(address >> 32), ULONG(mine), ULONG(mine >> 32), 0, kUnownedHigh, &old);
            if (result == 0) break;
            Sleep(kTransporterRetryMs);
        }
    }
    if (hasSpace) disposeClaim(ownerClaim_, &result);
    else disposeClaim(ownerClaim_);
    attached_ = false;
    owner_ = false;
    return result;
}

bool CTransporter::IsAttached()
{
    ULONG g = 0;
    // A bus reset changes the generation and so ends the attachment without anything being
    // cleared; attached_ by itself is not enough.
    return attached_ && GetParent()->GetBusGeneration(&g) == 0 && g == ownerClaim_.generation;
}

ULONG CTransporter::claimDataHandlerRegister()
{
    if (!owner_ || !IsAttached()) return FWERR_NOT_INITIALIZED;
    bool owned = false;
    ULONG generation = 0;
    // Unlike the owner register, this one is not shared: a register held by another client of this
    // computer is an error.
    const ULONG e = claimRegister(GetDataHandlerAddress(), dataClaim_, &onDataHandlerAddressWrite, false, &owned, &generation);
    if (e == 0 && owned) {
        dataClaim_.generation = generation;
        return 0;
    }
    disposeClaim(dataClaim_);
    return e ? e : FWERR_NOT_INITIALIZED;
}

void CTransporter::releaseDataHandlerRegister()
{
    bool hasSpace;
    {
        std::lock_guard g(listLock_);
        hasSpace = dataClaim_.space != nullptr;
    }
    if (!hasSpace) return;
    // After a bus reset the register is not written, but the address space is still disposed of
    // below.
    if (owner_ && IsAttached()) {
        const ULONG64 mine = (ULONG64(dataClaim_.high) << 32) | dataClaim_.low;
        const ULONG64 address = GetDataHandlerAddress();
        for (ULONG attempt = 0; attempt < kTransporterTries; ++attempt) {
            ULONG64 old = 0;
            if (C1394Device::Lock64(ULONG(address), ULONG(address >> 32), ULONG(mine), ULONG(mine >> 32), 0, kUnownedHigh, &old) == 0)
                break;
            Sleep(kTransporterRetryMs);
        }
    }
    disposeClaim(dataClaim_);
}

// ---- Callbacks and data handlers ----

ULONG CTransporter::AddCallback(TransporterCallback fn, void* user)
{
    if (!owner_ || !IsAttached()) return FWERR_NOT_INITIALIZED;
    std::lock_guard g(listLock_);
    // The same function with the same user value is registered once; adding it again succeeds and
    // changes nothing.
    for (const auto& c : callbacks_)
        if (c->fn == fn && c->user == user) return 0;
    try {
        // New entries go to the front and are called first. They are shared so that a dispatch
        // working on its snapshot keeps a removed entry alive.
        callbacks_.insert(callbacks_.begin(), std::make_shared<CallbackEntry>(CallbackEntry{fn, user}));
    } catch (const std::bad_alloc&) {
        return FWERR_OUT_OF_MEMORY;
    }
    return 0;
}

ULONG CTransporter::RemoveCallback(TransporterCallback fn, void* user)
{
    std::shared_ptr<CallbackEntry> removed;
    {
        // listLock_ is released before dispatchLock_ is taken. A dispatch takes them in the
        // opposite order, so holding both here could deadlock.
        std::lock_guard g(listLock_);
        for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
            if ((*it)->fn != fn || (*it)->user != user) continue;
            removed = *it;
            // A running dispatch may have the entry in its snapshot; this flag makes it skip the
            // call.
            removed->removed = true;
            callbacks_.erase(it);
            break;
        }
    }
    // Waits for a dispatch that may still call the entry (none from inside a callback: re-entrant).
    if (removed) std::lock_guard wait(dispatchLock_);
    return 0;
}

void CTransporter::DispatchCallbacks(ULONG value)
{
    // Held for the whole walk, so that the Remove methods can wait for it. listLock_ is not held
    // during the calls, which lets a callback add or remove entries. If the first callback removes
    // the second, the second is skipped.
    std::lock_guard walk(dispatchLock_);
    std::vector<std::shared_ptr<CallbackEntry>> snapshot;
    {
        std::lock_guard g(listLock_);
        snapshot = callbacks_;
    }
    for (const auto& c : snapshot) {
        bool removed;
        {
            std::lock_guard g(listLock_);
            removed = c->removed;
        }
        if (!removed) c->fn(value, c->user);
    }
}

// The first handler also claims the data handler register. Duplicates are not filtered: a pair
// added twice is called twice and has to be removed twice. Entries are stored with key 0, so that
// is the key RemoveDataHandler must be given.
ULONG CTransporter::AddDataHandler(ULONG flag, TransporterDataHandler fn, void* user)
{
    if (flag != 0) return FWERR_INVALID_PARAMETER;
    if (!owner_ || !IsAttached()) return FWERR_NOT_INITIALIZED;
    std::shared_ptr<DataEntry> entry;
    try {
        // Allocated before the register is claimed, so running out of memory here leaves the
        // register alone.
        entry = std::make_shared<DataEntry>(DataEntry{0, fn, user});
    } catch (const std::bad_alloc&) {
        return FWERR_OUT_OF_MEMORY;
    }
    bool hasSpace;
    {
        std::lock_guard g(listLock_);
        hasSpace = dataClaim_.space != nullptr;
    }
    if (!hasSpace)
        if (const ULONG e = claimDataHandlerRegister()) return e;
    std::lock_guard g(listLock_);
    try {
        dataHandlers_.insert(dataHandlers_.begin(), entry);
    } catch (const std::bad_alloc&) {
        return FWERR_OUT_OF_MEMORY;
    }
    return 0;
}

ULONG CTransporter::RemoveDataHandler(ULONG key, TransporterDataHandler fn, void* user)
{
    std::shared_ptr<DataEntry> removed;
    bool empty = false;
    {
        std::lock_guard g(listLock_);
        for (auto it = dataHandlers_.begin(); it != dataHandlers_.end(); ++it) {
            if ((*it)->key != key || (*it)->fn != fn || (*it)->user != user) continue;
            removed = *it;
            removed->removed = true;
            dataHandlers_.erase(it);
            // Set only when this call removed the last handler, so a request that matches nothing
            // does not release the register.
            empty = dataHandlers_.empty();
            break;
        }
    }
    if (removed) {
        std::lock_guard wait(dispatchLock_);
    }
    if (empty) releaseDataHandlerRegister();
    return 0;
}

void CTransporter::DispatchData(ULONG length, const BYTE* data)
{
    std::lock_guard walk(dispatchLock_);
    std::vector<std::shared_ptr<DataEntry>> snapshot;
    {
        std::lock_guard g(listLock_);
        snapshot = dataHandlers_;
    }
    // Each handler gets the same pointer and length; the bytes are not copied for them.
    for (const auto& d : snapshot) {
        bool removed;
        {
            std::lock_guard g(listLock_);
            removed = d->removed;
        }
        if (!removed) d->fn(length, data, d->user);
    }
}

void CTransporter::onOwnerAddressWrite(C1394AddressSpace* space, USHORT, USHORT, ULONG offsetLow, ULONG offsetHigh, ULONG length,
                                       const BYTE* data, void* context)
{
    auto* self = static_cast<CTransporter*>(context);
    {
        std::lock_guard g(self->listLock_);
        const Claim& c = self->ownerClaim_;
        // Accepts exactly one quadlet written to the claimed address. Only the low 16 bits of the
        // high part are compared, since the upper 16 hold the node id.
        if (space != c.space || offsetLow != c.low || (offsetHigh & 0xFFFF) != (c.high & 0xFFFF) || length != 4) return;
    }
    ULONG q = 0;
    // Copied out because data need not be aligned for a ULONG; the value is converted from bus
    // order before it is dispatched.
    std::memcpy(&q, data, 4);
    self->DispatchCallbacks(SwapQuadlet(q));
}

void CTransporter::onDataHandlerAddressWrite(C1394AddressSpace* space, USHORT, USHORT, ULONG offsetLow, ULONG offsetHigh, ULONG length,
                                             const BYTE* data, void* context)
{
    auto* self = static_cast<CTransporter*>(context);
    {
        std::lock_guard g(self->listLock_);
        const Claim& c = self->dataClaim_;
        // Takes from 1 to dataHandlerSize_ bytes at the start of the space. They are passed on as
        // raw bytes without swapping.
        if (space != c.space || offsetLow != c.low || (offsetHigh & 0xFFFF) != (c.high & 0xFFFF) || length < 1 ||
            length > self->dataHandlerSize_)
            return;
    }
    self->DispatchData(length, data);
}

// On input *count is the number of bytes to write, on return the number written, also after an
// error partway. Zero bytes with null data is allowed.
ULONG CTransporter::WriteData(ULONG flag, ULONG* count, const void* data)
{
    if (flag != 0) return FWERR_INVALID_PARAMETER;
    if (!IsAttached()) return FWERR_NOT_INITIALIZED;
    if (!count) return FWERR_INVALID_PARAMETER;
    const ULONG total = *count;
    *count = 0;
    if (total && !data) return FWERR_INVALID_PARAMETER;
    const ULONG64 address = GetDataPortAddress();
    const auto* bytes = static_cast<const BYTE*>(data);
    while (*count < total) {
        // Data goes out in pieces of at most 4 bytes, all to the same port address: 10 bytes
        // become writes of 4, 4 and 2.
        const ULONG piece = total - *count < 4 ? total - *count : 4;
        ULONG written = piece;
        if (const ULONG e = WriteBlock(ULONG(address), ULONG(address >> 32), &written, bytes + *count)) return e;
        *count += written;
        // A short write ends the transfer with success, so callers must compare *count with what
        // they asked for.
        if (written < piece) return 0;
    }
    return 0;
}

// ---- The register-space server's operations: not here ----

ULONG CTransporter::GetNodeControllerValue(ULONG*)
{
    // This and the operations below leave their arguments untouched, so output variables keep the
    // values the caller gave them.
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::SetNodeControllerValue(ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::SelectNodeControllerValue(ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::GetNodeControllerInfo(ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::Reserved82()
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::Reinitialize(ULONG, ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::QueryResetState(ULONG, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::RequestUnitReset(ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::RequestConnections(const ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::ResetConnections()
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::GetSyncInfo(ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::QueryClockSources(TransporterClockSources*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::SetClockSource(ULONG, ULONG, ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::GetPlugLayout(ULONG*, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::SetPlugLayout(ULONG)
{
    return FWERR_NOT_SUPPORTED;
}
ULONG CTransporter::GetMeasuredSampleRate(ULONG*, ULONG*)
{
    return FWERR_NOT_SUPPORTED;
}

}  // namespace LIB1394_TRANSPORTERS
}  // namespace lib1394
