// CTransporter: the transporter of one unit (a node whose configuration ROM carries a unit
// directory served by a register-space server). It takes a snapshot of the unit's identity and its
// register directory at construction, claims the unit's owner register (Attach) with the address of
// a small address space of the computer's, after which the unit reports events there, and feeds two
// lists: device-message callbacks (the owner address) and data handlers (a second claimed address).
// Operations 23 to 68 and 78 to 93 answer 4601 here; the wrap forwards them to the register-space
// server, whose own transporter implements them.
//
// Operation numbers are those of the connection manager's build; in the register-space server's
// build (LIB1394_SERVER_TRANSPORTERS) each operation from 69 on is two higher.
//
// Threads: the two address-space callbacks run on the library's address-space threads, and so do
// DispatchCallbacks and DispatchData. The lists are guarded by a lock: a dispatch walks a snapshot,
// and a remove from another thread returns only when no dispatch can still call the entry removed
// (a remove from inside a callback returns at once; the entry is not called again).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <jmbase/layout.h>

#include "lib1394/c1394.h"
#include "lib1394/configrom.h"
#include "lib1394/metatransporter.h"

namespace lib1394 {
inline namespace LIB1394_TRANSPORTERS {

// Connection-manager callbacks: an event quadlet of the unit (host byte order) and the bytes (1 to 4)
// the unit wrote to the data-handler address, each with the value given at registration.
using TransporterCallback = void (*)(ULONG value, void* user);
using TransporterDataHandler = void (*)(ULONG length, const BYTE* data, void* user);

// The register window and the served unit.
inline constexpr ULONG64 kRegisterWindowBase = 0xFFFFE0000000ull;
inline constexpr ULONG kRegisterDirectoryQuadlets = 8;
inline constexpr ULONG kServedUnitSpecId = 0xA02D;
inline constexpr ULONG kServedUnitSwVersion = 0x300;
inline constexpr ULONG kUnservedServerModel = 0x10000F;
inline constexpr ULONG kUnownedHigh = 0xFFFF0000u;
inline constexpr ULONG kTransporterTries = 5;
inline constexpr DWORD kTransporterRetryMs = 3;
inline constexpr ULONG kClaimSpaceSize = 4;

// The clock-source table as QueryClockSources gives it: four words (current index, sync channel, a
// third word, the count, at most 8), a flag byte per source (1 the user can select it, 0 the
// bus-synchronisation source), the names and a word per source.
struct TransporterClockSources {
    ULONG words[4];     // 0
    UCHAR flags[8];     // 16
    CHAR names[8][32];  // 24
    ULONG values[8];    // 280
};
JM_RECORD(TransporterClockSources, 312);
JM_FIELD(TransporterClockSources, flags, 16);
JM_FIELD(TransporterClockSources, names, 24);
JM_FIELD(TransporterClockSources, values, 280);

// Reads the node's configuration ROM (room for 8 unit directories) and finds the first unit with
// Unit_Spec_Id 0xA02D, Unit_Sw_Version 0x300 and a key-0x39 value other than 0x10000F: 0 with the
// unit copied to `unit` (when capacity is not 0), FWERR_NOT_FOUND when there is none, or the ROM
// read's status. `rom` (optional) receives the ROM's record (its unit list is not kept).
[[nodiscard]] ULONG FindServedUnit(C1394Device* device, C1394UnitInfo* unit, ULONG capacity, C1394ConfigROMInfo* rom = nullptr);

// The identity a transporter reports: from the Module_Dependent_Info directory, else from the
// module directory of the node the unique-id leaf names, the rest from the root directory (the
// vendor name from the root text only when rootVendorText).
struct TransporterIdentity {
    ULONG vendorId = kNoValue;
    char vendorName[kDeviceStringLength] = {};
    ULONG modelId = kNoValue;
    char modelName[kDeviceStringLength] = {};
};
TransporterIdentity LoadIdentity(C1394Bus* bus, const C1394ConfigROMInfo& rom, bool rootVendorText);
// GetDeviceIds of types 1 (the identity), 2 (the root directory's ids) and 3 (the unit's specifier
// id and version); 4601 for another type.
[[nodiscard]] ULONG IdentityIds(ULONG type, const TransporterIdentity& identity, const C1394ConfigROMInfo& rom, const C1394UnitInfo& unit,
                                ULONG* ids);
// Copies a text into a 256-byte device string (cut, always terminated).
void CopyDeviceString(char* out, const char* text);

class CTransporter : public CMetaTransporter {
public:
    // Throws the status (unsigned) when the unit cannot be reached or is not a served unit.
    CTransporter(C1394Bus* bus, C1394NodeRecord* record, void* context);
    ~CTransporter() override;

    [[nodiscard]] ULONG Open() override;   // 6
    [[nodiscard]] ULONG Close() override;  // 7

    ULONG GetGeneration() override;                                        // 20
    [[nodiscard]] ULONG GetDeviceIds(ULONG type, ULONG* ids) override;     // 21
    [[nodiscard]] ULONG GetDeviceString(ULONG type, char* text) override;  // 22

    virtual ULONG GetOpenCount();                                                                     // 69
    [[nodiscard]] virtual ULONG Attach();                                                             // 70
    [[nodiscard]] virtual ULONG Detach();                                                             // 71
    virtual bool IsAttached();                                                                        // 72
    [[nodiscard]] virtual ULONG AddCallback(TransporterCallback fn, void* user);                      // 73
    [[nodiscard]] virtual ULONG RemoveCallback(TransporterCallback fn, void* user);                   // 74
    [[nodiscard]] virtual ULONG AddDataHandler(ULONG flag, TransporterDataHandler fn, void* user);    // 75
    [[nodiscard]] virtual ULONG RemoveDataHandler(ULONG key, TransporterDataHandler fn, void* user);  // 76
    [[nodiscard]] virtual ULONG WriteData(ULONG flag, ULONG* count, const void* data);                // 77
    [[nodiscard]] virtual ULONG GetNodeControllerValue(ULONG* value);                                 // 78
    [[nodiscard]] virtual ULONG SetNodeControllerValue(ULONG value);                                  // 79
    [[nodiscard]] virtual ULONG SelectNodeControllerValue(ULONG value);                               // 80
    [[nodiscard]] virtual ULONG GetNodeControllerInfo(ULONG* value);                                  // 81
    [[nodiscard]] virtual ULONG Reserved82();                                                         // 82
    [[nodiscard]] virtual ULONG Reinitialize(ULONG code, ULONG a, ULONG b);                           // 83
    [[nodiscard]] virtual ULONG QueryResetState(ULONG in, ULONG* out);                                // 84
    [[nodiscard]] virtual ULONG RequestUnitReset(ULONG flag1, ULONG flag2);                           // 85
    [[nodiscard]] virtual ULONG RequestConnections(const ULONG* plan);                                // 86: seven words
    [[nodiscard]] virtual ULONG ResetConnections();                                                   // 87
    [[nodiscard]] virtual ULONG GetSyncInfo(ULONG* value);                                            // 88
    [[nodiscard]] virtual ULONG QueryClockSources(TransporterClockSources* table);                    // 89
    [[nodiscard]] virtual ULONG SetClockSource(ULONG source, ULONG plug, ULONG rate);                 // 90
    [[nodiscard]] virtual ULONG GetPlugLayout(ULONG* current, ULONG* count);                          // 91
    [[nodiscard]] virtual ULONG SetPlugLayout(ULONG index);                                           // 92
    [[nodiscard]] virtual ULONG GetMeasuredSampleRate(ULONG* nominal, ULONG* measured);               // 93
    virtual void IncrementGeneration();                                                               // 94
    virtual ULONG64 GetAuxAddress();                                                                  // 95
    virtual ULONG64 GetOwnerAddress();                                                                // 96
    virtual ULONG64 GetEntryAddress(ULONG index);                                                     // 97
    virtual ULONG64 GetEntryLowAddress(ULONG index);                                                  // 98
    virtual ULONG64 GetDataHandlerAddress();                                                          // 99
    virtual ULONG64 GetDataPortAddress();                                                             // 100
    virtual ULONG64 GetExtensionAddress();                                                            // 101
    virtual void DispatchCallbacks(ULONG value);                                                      // 102
    virtual void DispatchData(ULONG length, const BYTE* data);                                        // 103

    // State for tests and subclasses.
    void* context() const { return context_; }
    bool owner() const { return owner_; }
    const C1394UnitInfo& unit() const { return unit_; }
    const C1394ConfigROMInfo& rom() const { return rom_; }
    const ULONG* registerDirectory() const { return directory_; }  // bus byte order
    C1394Device* localNode() const { return localNode_; }

protected:
    void setGeneration(ULONG value) { generation_ = value; }

private:
    struct CallbackEntry {
        TransporterCallback fn;
        void* user;
        bool removed = false;
    };
    struct DataEntry {
        ULONG key;
        TransporterDataHandler fn;
        void* user;
        bool removed = false;
    };
    // One claimed register: the address space behind it and the address written.
    struct Claim {
        C1394AddressSpace* space = nullptr;
        ULONG low = 0;
        ULONG high = kUnownedHigh;
        ULONG generation = 0xFFFFFFFFu;
    };

    // Attach steps 1 to 5 on the register at `address`: 0 with *owned telling whether the register
    // holds this claim's address, or the failure (the caller cleans up).
    ULONG claimRegister(ULONG64 address, Claim& claim, C1394AddressSpaceCallback callback, bool acceptSameComputer, bool* owned,
                        ULONG* unitGeneration);
    void disposeClaim(Claim& claim, ULONG* status = nullptr);
    ULONG claimDataHandlerRegister();
    void releaseDataHandlerRegister();
    ULONG lockWithRetries(ULONG64 address, USHORT unitNodeId, ULONG generation, ULONG64 argument, ULONG64 data, ULONG64* old);
    static void onOwnerAddressWrite(C1394AddressSpace* space, USHORT busNumber, USHORT nodeNumber, ULONG offsetLow, ULONG offsetHigh,
                                    ULONG length, const BYTE* data, void* context);
    static void onDataHandlerAddressWrite(C1394AddressSpace* space, USHORT busNumber, USHORT nodeNumber, ULONG offsetLow, ULONG offsetHigh,
                                          ULONG length, const BYTE* data, void* context);
    ULONG64 window(ULONG directoryIndex, ULONG64 plus);
    void destroyLocal();

    std::atomic<ULONG> generation_{0};
    ULONG openCount_ = 0;
    C1394ConfigROMInfo rom_;
    C1394UnitInfo unit_;
    TransporterIdentity identity_;
    void* context_ = nullptr;
    C1394Bus* localBus_ = nullptr;
    bool ownsLocalBus_ = false;
    C1394Device* localNode_ = nullptr;
    bool attached_ = false;
    bool owner_ = false;
    Claim ownerClaim_;
    Claim dataClaim_;
    ULONG dataHandlerSize_ = kClaimSpaceSize;
    ULONG directory_[kRegisterDirectoryQuadlets] = {};

    std::mutex listLock_;                                    // the two lists and the claims' spaces as the callbacks see them
    std::recursive_mutex dispatchLock_;                      // held by a dispatch for its whole walk
    std::vector<std::shared_ptr<CallbackEntry>> callbacks_;  // newest first
    std::vector<std::shared_ptr<DataEntry>> dataHandlers_;   // newest first
};

}  // namespace LIB1394_TRANSPORTERS
}  // namespace lib1394
