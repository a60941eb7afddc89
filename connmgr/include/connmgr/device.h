// The connection manager's view of the bus: four thin wrappers over the 1394 access library, the
// root (CZu), one host interface (CZuInterface), one bus (CZuBus) and one node (CZuDevice). Each
// forwards its operations, turning the library's status codes into the connection manager's
// (lib1394::ToFwError). A device owns the node's transporter: the computer's node gets the PC-side
// transporter, a unit a register-space transporter made through the register-space server.
//
// The virtual operations are in their slot order (the comments number them); tests derive
// recording doubles through the protected constructors, which bind no library object.
#pragma once

#include <lib1394/bus.h>
#include <lib1394/c1394.h>
#include <lib1394/factory.h>

#include "connmgr/records.h"

namespace connmgr {

class CZuInterface;
class CZuBus;

// The public constructor binds a library object or throws, so an object made through it is
// complete. A derived double goes through the protected constructor instead and has to override
// the slots its test calls.
class CZu {
public:
    // Creates the access library's root; throws the normalised status (unsigned).
    CZu();
    // Slot 0 is the destructor: ZuConnectionData holds the tree through base pointers, and its
    // make functions may return doubles, so deletion has to dispatch. The slot numbers follow
    // declaration order; a virtual inserted in the middle would shift each one after it, so a new
    // one belongs at the end.
    virtual ~CZu();                                                                                                // 0
    // The caller supplies the array of record pointers and its capacity. What comes back are
    // library records, not wrappers: a CZuInterface is made from a record in a separate step.
    [[nodiscard]] virtual ULONG GetInterfaces(ULONG capacity, lib1394::C1394InterfaceRecord** out, ULONG* count);  // 1
    [[nodiscard]] virtual ULONG Rescan();                                                                          // 2
    // The callback is a plain function pointer, so context is its only way back to an object.
    // Removal takes the same pair, which means the caller has to keep both values.
    [[nodiscard]] virtual ULONG AddReleaseHandler(lib1394::C1394ReleaseCallback callback, void* context);          // 3
    [[nodiscard]] virtual ULONG RemoveReleaseHandler(lib1394::C1394ReleaseCallback callback, void* context);       // 4
    virtual lib1394::C1394* GetRoot();                                                                             // 5

protected:
    // An empty tag type that sets the protected constructor apart from the throwing default one.
    // With it root_ stays null and the library is not touched.
    struct NoLibrary {};
    explicit CZu(NoLibrary) {}

private:
    lib1394::C1394* root_ = nullptr;
};

// The link to the root is a raw pointer, so the CZu has to outlive the interfaces made under it.
class CZuInterface {
public:
    // Creates and owns the library's interface object for the record; throws the status.
    CZuInterface(CZu* root, lib1394::C1394InterfaceRecord* record);
    virtual ~CZuInterface();                                                                            // 0
    virtual CZu* GetRoot();                                                                             // 1
    virtual lib1394::C1394InterfaceRecord* GetRecord();                                                 // 2
    virtual bool IsPresent();                                                                           // 3
    virtual bool IsOpen();                                                                              // 4
    [[nodiscard]] virtual ULONG Open();                                                                 // 5
    [[nodiscard]] virtual ULONG Close();                                                                // 6
    [[nodiscard]] virtual ULONG GetBuses(ULONG capacity, lib1394::C1394BusRecord** out, ULONG* count);  // 7
    virtual lib1394::C1394Interface* GetInterface();                                                    // 8

    // The interface's id: the index of its record.
    ULONG id() const { return id_; }

protected:
    // A double has no record to take an index from, so it is given its id directly, and iface_
    // stays null.
    CZuInterface(CZu* root, ULONG id) : root_(root), id_(id) {}

private:
    CZu* root_ = nullptr;
    lib1394::C1394Interface* iface_ = nullptr;
    // Zero is a valid index and does not mean unset. Where an id may be absent, ZuConnectionData
    // stores kNoId.
    ULONG id_ = 0;
};

// The middle of the chain from device to bus to interface to root. Each link is a raw pointer to
// the parent, so the tree has to be taken down from the devices upwards.
class CZuBus {
public:
    CZuBus(CZuInterface* iface, lib1394::C1394BusRecord* record);
    virtual ~CZuBus();                                                                                          // 0
    virtual CZuInterface* GetInterface();                                                                       // 1
    virtual lib1394::C1394BusRecord* GetRecord();                                                               // 2
    virtual bool IsPresent();                                                                                   // 3
    virtual bool IsOpen();                                                                                      // 4
    [[nodiscard]] virtual ULONG Open();                                                                         // 5
    [[nodiscard]] virtual ULONG Close();                                                                        // 6
    // The local node is the computer itself. A CZuDevice made for this record gets the PC-side
    // transporter, so the scan has to know it to tell the host from the units.
    [[nodiscard]] virtual ULONG GetLocalNode(lib1394::C1394NodeRecord** out);                                   // 7
    [[nodiscard]] virtual ULONG GetDevices(ULONG capacity, lib1394::C1394NodeRecord** out, ULONG* count);       // 8
    // On a 1394 bus the generation changes with a bus reset. Comparing two reads shows whether
    // facts gathered in between, such as node ids, still belong together.
    [[nodiscard]] virtual ULONG GetBusGeneration(ULONG* generation);                                            // 9
    // The callback receives nothing but context, while CZuConnection::OnBusReset needs a bus id.
    // That is why the engine keeps a ZuBusContext per bus, pairing the id with the connection; it
    // has to stay alive while the handler is registered.
    [[nodiscard]] virtual ULONG AddBusResetHandler(lib1394::C1394BusResetCallback callback, void* context);     // 10
    [[nodiscard]] virtual ULONG RemoveBusResetHandler(lib1394::C1394BusResetCallback callback, void* context);  // 11
    // The mask is a snapshot. The generation returned with it lets a caller notice that a bus
    // reset has made the mask out of date.
    [[nodiscard]] virtual ULONG GetChannelsAvailable(ULONG64* mask, ULONG* generation);                         // 12
    [[nodiscard]] virtual ULONG GetBandwidthAvailable(ULONG* units, ULONG* generation);                         // 13
    virtual lib1394::C1394Bus* GetBus();                                                                        // 14

    // The bus's id (that of its interface: one bus per interface).
    ULONG id() const { return id_; }

protected:
    // As with the interface, a double gets its id directly and bus_ stays null.
    CZuBus(CZuInterface* iface, ULONG id) : iface_(iface), id_(id) {}

private:
    CZuInterface* iface_ = nullptr;
    lib1394::C1394Bus* bus_ = nullptr;
    ULONG id_ = 0;
};

// Channel c is available when bit 63 - c of the IRM's mask is set.
inline bool ChannelAvailable(ULONG64 mask, ULONG channel)
{
    // The range test has to come first: for channel 64 the unsigned 63 - channel wraps to
    // 0xFFFFFFFF, and shifting a 64-bit value that far is undefined. Channel 0 shifts by 63 and
    // tests the top bit, channel 63 shifts by 0 and tests the lowest. With mask 0x4000000000000000
    // only channel 1 is available.
    return channel < 64 && ((mask >> (63 - channel)) & 1) != 0;
}

// The eight-word phase request of AdjustPhase.
struct ZuPhaseRequest {
    ULONG words[8];
};
// The 32 is the size in bytes, eight ULONG words of 4 bytes each, so it has to change together
// with the array.
JM_RECORD(ZuPhaseRequest, 32);

// One class stands for both a unit and the computer's own node, and the transporter found at
// construction decides which operations can work. The engine mostly reaches these slots through
// its Retry wrapper, which calls again while the answer is 4607, so an operation has to bear being
// repeated.
class CZuDevice {
public:
    // Asks the access library for the node's transporter (the PC-side one for the bus's local
    // node, a register-space one for a served unit; 4603 for another node); throws the status.
    CZuDevice(lib1394::C1394Bus* bus, CZuBus* owner, lib1394::C1394NodeRecord* record);
    virtual ~CZuDevice();                                                                                                   // 0
    virtual CZuBus* GetBus();                                                                                               // 1
    virtual lib1394::C1394NodeRecord* GetRecord();                                                                          // 2
    // Retry asks this before every attempt when presence is wanted, not just once, so a unit that
    // vanishes during the 500 ms waits ends the loop with FWERR_DEVICE_NOT_READY.
    virtual bool IsPresent();                                                                                               // 3
    virtual bool IsOpen();                                                                                                  // 4
    [[nodiscard]] virtual ULONG Open();                                                                                     // 5
    [[nodiscard]] virtual ULONG Close();                                                                                    // 6
    // The return value only says whether the query worked; the answer is in running. The two
    // directions are separate streams, so a unit is idle only when both report false.
    [[nodiscard]] virtual ULONG IsStreaming(UCHAR direction, bool* running);                                                // 7
    [[nodiscard]] virtual ULONG StartStreaming(UCHAR direction);                                                            // 8
    [[nodiscard]] virtual ULONG StopStreaming(UCHAR direction);                                                             // 9
    [[nodiscard]] virtual ULONG GetDeviceOID(ULONG64* id);                                                                  // 10
    // A node id holds only for the generation returned with it, because a bus reset may renumber
    // the nodes.
    [[nodiscard]] virtual ULONG GetNodeID(USHORT* node, ULONG* generation);                                                 // 11
    // No length is passed, so pair must have room for two ULONGs.
    [[nodiscard]] virtual ULONG GetIdentity(ULONG kind, ULONG* pair);                                                       // 12: pair[2]
    // The rates can depend on the role, hence asMaster. The engine's CheckMasterRate needs the
    // master's list to fall back to the lowest rate when the wanted one is not in it.
    [[nodiscard]] virtual ULONG GetSupportedRates(UCHAR asMaster, UCHAR zero, ULONG capacity, ULONG* rates, ULONG* count);  // 13
    [[nodiscard]] virtual ULONG GetGeneration(ULONG* generation);                                                           // 14
    // The buffer's size is not passed either: text must have room for 256 characters.
    [[nodiscard]] virtual ULONG GetDeviceString(ULONG kind, char* text);                                                    // 15: text[256]
    [[nodiscard]] virtual ULONG SetDeviceString(ULONG kind, const char* text);                                              // 16
    [[nodiscard]] virtual ULONG Reattach();                                                                                 // 17
    [[nodiscard]] virtual ULONG Detach();                                                                                   // 18
    virtual bool IsAttached();                                                                                              // 19
    [[nodiscard]] virtual ULONG GetDeviceInfo(ZuUnitRecord* record);                                                        // 20
    // The count is fixed by agreement, so words must point to seven readable ULONGs.
    [[nodiscard]] virtual ULONG SetHostStreamPosition(const ULONG* words);                                           // 21: seven words
    [[nodiscard]] virtual ULONG RegisterCommand30013();                                                              // 22
    // The callback gets a code but no unit id, so the id has to travel in context; the engine's
    // ZuUnitContext carries it beside the connection. Its registered flag keeps a later scan from
    // adding the handler a second time.
    [[nodiscard]] virtual ULONG AddNotificationHandler(lib1394::TransporterCallback callback, void* context);        // 23
    [[nodiscard]] virtual ULONG RemoveNotificationHandler(lib1394::TransporterCallback callback, void* context);     // 24
    [[nodiscard]] virtual ULONG SetSampleRate(ULONG rate);                                                           // 25
    [[nodiscard]] virtual ULONG GetSampleRate(ULONG* rate);                                                          // 26
    [[nodiscard]] virtual ULONG SetSpeed(ULONG speed);                                                               // 27
    [[nodiscard]] virtual ULONG UnifySpeed(ULONG* speed);                                                            // 28
    [[nodiscard]] virtual ULONG GetChannel(ULONG* channel);                                                          // 29
    [[nodiscard]] virtual ULONG SetChannel(ULONG channel);                                                           // 30
    [[nodiscard]] virtual ULONG RegisterCommand30015(ULONG* a, ULONG* b);                                            // 31
    [[nodiscard]] virtual ULONG RegisterCommand30016(ULONG a);                                                       // 32
    // This is a single sample. Where a settled value matters, the engine's ReadStableStatus
    // repeats the read until two agree, at most six times.
    [[nodiscard]] virtual ULONG ReadClockStatus(ULONG* status);                                                      // 33
    [[nodiscard]] virtual ULONG GetClockSources(ZuClockSourceList* list);                                            // 34
    [[nodiscard]] virtual ULONG SetClockSource(ULONG index, ULONG arg, ULONG rate);                                  // 35
    [[nodiscard]] virtual ULONG AdjustPhase(CZuDevice* reference, CZuDevice* other);                                 // 36
    [[nodiscard]] virtual ULONG RegisterCommand30021(ULONG* a, ULONG* b);                                            // 37
    [[nodiscard]] virtual ULONG SetIdentify(ULONG value);                                                            // 38
    // The records array must hold count entries, and the system record goes along in the same
    // call. Removal needs only the ids.
    [[nodiscard]] virtual ULONG AddDevices(ULONG count, const ZuUnitRecord* records, const ZuSystemRecord* system);  // 39
    [[nodiscard]] virtual ULONG RemoveDevices(ULONG count, const ULONG64* ids);                                      // 40
    // The arguments have the shape that the engine's CollectUnitState fills: a mask, the unit
    // records and the system record.
    [[nodiscard]] virtual ULONG PushDeviceState(ULONG mask, ULONG count, const ZuUnitRecord* records, const ZuSystemRecord* system);  // 41
    // There is no capacity argument, so records must have room for the largest table;
    // ZuConnectionData keeps kMaxUnits entries for it.
    [[nodiscard]] virtual ULONG GetDeviceTable(ULONG* count, ZuUnitRecord* records, ZuSystemRecord* system);                          // 42
    [[nodiscard]] virtual ULONG AddPcCallback(lib1394::C1394CodeCallback callback, void* context);                                    // 43
    [[nodiscard]] virtual ULONG RemovePcCallback(lib1394::C1394CodeCallback callback, void* context);                                 // 44
    // The callback learns only the request's code. The handler reads the value asked for from the
    // device table, or the unit from GetPendingRequest, and then answers through
    // CompleteDeviceRequest.
    [[nodiscard]] virtual ULONG AddDeviceRequestHandler(lib1394::C1394CodeCallback callback, void* context);                          // 45
    [[nodiscard]] virtual ULONG RemoveDeviceRequestHandler(lib1394::C1394CodeCallback callback, void* context);                       // 46
    // A request that cannot be served is still answered, with failed set. The code names the
    // request being answered; the engine passes on 1 to 7 and rejects others with 4603.
    [[nodiscard]] virtual ULONG CompleteDeviceRequest(ULONG code, ULONG failed);                                                      // 47
    [[nodiscard]] virtual ULONG SetSampleRateList(ULONG count, const ULONG* rates);                                                   // 48
    // Two failures mean different things here: 4640 when this kind of request carries no unit,
    // 4602 when no request is pending. Read it before completing the request.
    [[nodiscard]] virtual ULONG GetPendingRequest(ULONG64* unitId);                                                                   // 49
    // The 64-bit id is split, low half first: 0x0000000100000002 goes in as 2, then 1. Swapped
    // halves would still compile.
    [[nodiscard]] virtual ULONG EnableDevice(ULONG idLow, ULONG idHigh);                                                              // 50
    // The unit list holds the host's entry among the units, so code that walks it needs this test
    // to treat the computer's node apart.
    virtual bool IsLocalNode();                                                                                                       // 51
    virtual lib1394::CMetaTransporter* GetTransporter();                                                                              // 52

protected:
    // A device bound to no transporter (test doubles): every slot not overridden answers as the
    // wrapper of a missing transporter would (4606).
    CZuDevice(CZuBus* owner, lib1394::C1394NodeRecord* record, bool local) : owner_(owner), record_(record), local_(local) {}

private:
    // The transporter is stored under its common base type; unit() and pc() give it back as the
    // kind an operation needs.
    lib1394::CTransporter* unit();
    lib1394::CPCTransporter* pc();
    // 4620 when a stream runs in either direction, else 0 (or the query's failure).
    ULONG checkStopped();
    // The guards return a status and hand the transporter out through the parameter, so a slot
    // goes on only after 0 and otherwise returns the status as its own result.
    ULONG unitGuard(lib1394::CTransporter** out);
    ULONG pcGuard(lib1394::CPCTransporter** out);

    // A pointer to the parent, not owned: the bus has to outlive its devices.
    CZuBus* owner_ = nullptr;
    lib1394::C1394NodeRecord* record_ = nullptr;
    // Owned by the device, unlike the two pointers above. It stays null in a double made through
    // the protected constructor.
    lib1394::CMetaTransporter* transporter_ = nullptr;
    bool local_ = false;
    ZuClockSourceList clock_ = {};
};

}  // namespace connmgr
