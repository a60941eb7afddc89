// CTransporterWrap: the unit transporter the connection manager holds. A CTransporter (identity and
// register directory read locally) whose operations run in the register-space server: each
// forwarded operation packs its arguments into the record of one IHAL_WEX_Zu::Command code, sends it
// for the remote transporter and copies the outputs back only when the status is 0. Without a
// server interface every forwarded operation answers FWERR_HAL_MISMATCH (4617) and sends nothing.
// Operations 75 to 77 and 82 are not forwarded (4601). The wrap keeps no lock: the server is called
// from the thread that created it.
#pragma once

#include <hal/hal_wex_zu.h>

#include "lib1394/transporter.h"

#if !LIB1394_SERVER_TRANSPORTERS

namespace lib1394 {
// Puts a local CTransporter face on a transporter that lives in a register-space server. A call
// travels from an overriding method through a helper that fits its arguments, then through send to
// the server in the binding's entry, and the status word comes back the same way. Wraps whose
// units name the same server share one RegisterSpaceServerEntry, so its count must cover every
// remote transporter still alive. The binding has to be complete before a wrap is constructed and
// stays in use until the wrap's destructor has run. What the base class read from the unit at
// construction stays local and is separate from the state the server keeps.
inline namespace LIB1394_TRANSPORTERS {

// One server object per (server vendor id, server model id) pair the units ask for.
struct RegisterSpaceServerEntry {
    // Together with modelId this is the lookup key: two units that carry the same pair share one
    // entry and one server object, while a difference in either value needs another entry.
    ULONG vendorId = 0;                  // the unit's key 0x38
    // FindServedUnit passes over units whose value here is 0x10000F, so a unit it returns does not
    // lead to an entry with that model.
    ULONG modelId = 0;                   // key 0x39
    // The wrap's destructor lowers this. A wrap whose constructor throws never runs that
    // destructor, so the caller, who still owns the binding, also has to settle the count taken
    // for it.
    ULONG references = 0;                // live remote transporters made through this entry
    // An entry with a null server is still a valid entry: wraps bound to it get 4617 instead of a
    // crash, so code that uses this pointer directly must test it first.
    hal::IHAL_WEX_Zu* server = nullptr;  // null when the server could not be used
};

// What ties a wrap to its remote transporter.
struct TransporterBinding {
    // Points to a shared entry and does not own it; freeing the binding must leave the entry in
    // place for other wraps.
    RegisterSpaceServerEntry* entry = nullptr;
    // Has meaning only together with the server in entry, through which the remote transporter was
    // made; the two fields must be set and replaced as a pair.
    hal::HALTransporter handle = nullptr;
};

// The base part is built first and destroyed last, and while its constructor or destructor runs,
// virtual calls reach CTransporter's own versions. Nothing there can therefore touch binding_, and
// any closing that must reach the server has to happen in this class's destructor. The mutexes and
// the atomic in the base make the wrap non-copyable, which keeps the binding from being freed
// twice.
class CTransporterWrap : public CTransporter {
public:
    // Takes the binding (allocated with new); sends Open for the remote transporter. Throws the
    // status (4617 without a server) after destroying the CTransporter part; the binding is then
    // still the caller's.
    CTransporterWrap(C1394Bus* bus, C1394NodeRecord* record, TransporterBinding* binding);
    // Closes, sends Close, disposes of the remote transporter, lowers the entry's count, frees the binding.
    ~CTransporterWrap() override;

    [[nodiscard]] ULONG Open() override;                                                                          // 6
    [[nodiscard]] ULONG Close() override;                                                                         // 7
    // Default arguments of a virtual function come from the static type of the call, so this one
    // must stay equal to the base declaration's or the same call would behave differently through
    // a base pointer.
    [[nodiscard]] ULONG GetNodeID(USHORT* nodeId, ULONG* generation = nullptr) override;                          // 8
    // The address goes in as two words, low word first. For the register window base
    // 0xFFFFE0000000, offsetLow is 0xE0000000 and offsetHigh is 0xFFFF. Both are ULONG, so
    // swapping them compiles without complaint.
    [[nodiscard]] ULONG ReadQuadlet(ULONG offsetLow, ULONG offsetHigh, ULONG* value) override;                    // 9
    [[nodiscard]] ULONG ReadBlock(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer) override;       // 10
    [[nodiscard]] ULONG WriteQuadlet(ULONG offsetLow, ULONG offsetHigh, ULONG value) override;                    // 11
    [[nodiscard]] ULONG WriteBlock(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data) override;  // 12
    // The 64-bit argument and data are split low word first, but the old value comes back whole.
    // An argument of 0xFFFF000000000000 is passed as argumentLow 0 and argumentHigh 0xFFFF0000,
    // while old receives all 64 bits in one variable.
    [[nodiscard]] ULONG Lock64(ULONG offsetLow, ULONG offsetHigh, ULONG argumentLow, ULONG argumentHigh, ULONG dataLow, ULONG dataHigh,
                               ULONG64* old) override;                                                               // 13
    [[nodiscard]] ULONG Lock32(ULONG offsetLow, ULONG offsetHigh, ULONG argument, ULONG data, ULONG* old) override;  // 14

    ULONG GetGeneration() override;                                                                                           // 20
    [[nodiscard]] ULONG GetDeviceIds(ULONG type, ULONG* ids) override;                                                        // 21
    [[nodiscard]] ULONG GetDeviceString(ULONG type, char* text) override;                                                     // 22
    // From here to operation 68 the base class answers 4601. Dropping one of these overrides still
    // compiles, but the operation then fails with 4601 and never reaches the server.
    [[nodiscard]] ULONG SetDeviceString(ULONG type, const char* text) override;                                               // 23
    [[nodiscard]] ULONG GetMaxSpeed(ULONG* mbits) override;                                                                   // 24
    [[nodiscard]] ULONG GetPlugCount(UCHAR kind, ULONG* count) override;                                                      // 25
    [[nodiscard]] ULONG IsStreaming(UCHAR kind, bool* streaming) override;                                                    // 26
    [[nodiscard]] ULONG StartStreaming(UCHAR kind) override;                                                                  // 27
    [[nodiscard]] ULONG StopStreaming(UCHAR kind) override;                                                                   // 28
    [[nodiscard]] ULONG Reserved29(ULONG* value) override;                                                                    // 29
    [[nodiscard]] ULONG Reserved30(ULONG value) override;                                                                     // 30
    [[nodiscard]] ULONG Reserved31(bool* value) override;                                                                     // 31
    // Operations 32 to 42 identify a plug by number alone; from 43 on a kind comes before the plug
    // number.
    [[nodiscard]] ULONG GetPlugSpeed(ULONG plug, ULONG* value) override;                                                      // 32
    [[nodiscard]] ULONG SetPlugSpeed(ULONG plug, ULONG value) override;                                                       // 33
    [[nodiscard]] ULONG GetSytInterval(ULONG plug, ULONG* value) override;                                                    // 34
    [[nodiscard]] ULONG SetSytInterval(ULONG plug, ULONG value) override;                                                     // 35
    [[nodiscard]] ULONG GetBandwidthOverhead(ULONG plug, ULONG* value) override;                                              // 36
    [[nodiscard]] ULONG SetBandwidthOverhead(ULONG plug, ULONG value) override;                                               // 37
    [[nodiscard]] ULONG GetSytOffset(ULONG plug, ULONG* value) override;                                                      // 38
    [[nodiscard]] ULONG SetSytOffset(ULONG plug, ULONG value) override;                                                       // 39
    [[nodiscard]] ULONG GetClockPeriod(ULONG plug, ULONG* value) override;                                                    // 40
    [[nodiscard]] ULONG GetPlugDelay(ULONG plug, ULONG* value) override;                                                      // 41
    [[nodiscard]] ULONG AdjustInputPhase(ULONG plug, const ULONG* phase) override;                                            // 42
    [[nodiscard]] ULONG GetPlugChannel(UCHAR kind, ULONG plug, ULONG* value) override;                                        // 43
    [[nodiscard]] ULONG SetPlugChannel(UCHAR kind, ULONG plug, ULONG value) override;                                         // 44
    [[nodiscard]] ULONG GetSupportedPlugModes(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count) override;    // 45
    [[nodiscard]] ULONG GetSupportedSampleRates(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count) override;  // 46
    [[nodiscard]] ULONG GetPlugMode(UCHAR kind, ULONG plug, ULONG* value) override;                                           // 47
    [[nodiscard]] ULONG SetPlugMode(UCHAR kind, ULONG plug, ULONG value) override;                                            // 48
    [[nodiscard]] ULONG GetSampleRate(UCHAR kind, ULONG plug, ULONG* value) override;                                         // 49
    [[nodiscard]] ULONG SetSampleRate(UCHAR kind, ULONG plug, ULONG value) override;                                          // 50
    [[nodiscard]] ULONG GetChannelClasses(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count) override;        // 51
    [[nodiscard]] ULONG GetChannelCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value) override;                   // 52
    [[nodiscard]] ULONG GetPlugChannelCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value) override;               // 53
    [[nodiscard]] ULONG SetPlugChannelCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG value) override;                // 54
    [[nodiscard]] ULONG GetMaxChannelIndex(UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value) override;                // 55
    // Needs a class and a channel besides the usual list arguments, so plugList, which has no
    // place for them, cannot carry it.
    [[nodiscard]] ULONG GetSupportedChannelFormats(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG capacity, ULONG* list,
                                                   ULONG* count) override;                                                   // 56
    [[nodiscard]] ULONG GetChannelFormat(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value) override;  // 57
    [[nodiscard]] ULONG SetChannelFormat(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG value) override;   // 58
    [[nodiscard]] ULONG GetChannelOffset(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value) override;  // 59
    [[nodiscard]] ULONG SetChannelOffset(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG value) override;   // 60
    [[nodiscard]] ULONG GetMaxPortCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value) override;   // 61
    [[nodiscard]] ULONG GetPortCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value) override;      // 62
    [[nodiscard]] ULONG SetPortCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG value) override;       // 63
    [[nodiscard]] ULONG GetChannelMapping(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port,
                                          ULONG* value) override;  // 64
    [[nodiscard]] ULONG SetChannelMapping(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port,
                                          ULONG value) override;  // 65
    // The length is passed by value, so the caller learns only the status and not how many bytes
    // were filled in. It must know the size that belongs to the type it asks for.
    [[nodiscard]] ULONG GetChannelInfo(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG type, void* output,
                                       ULONG length) override;  // 66
    [[nodiscard]] ULONG GetChannelInfoEx(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG type, void* output,
                                         ULONG length) override;                                                                       // 67
    // The role and the kind are both UCHAR and stand side by side, so an exchanged pair is not
    // caught by the compiler.
    [[nodiscard]] ULONG GetSampleRatesByKind(UCHAR role, UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count) override;  // 68

    ULONG GetOpenCount() override;                                                                     // 69
    // The inherited owner() reads a private field that only CTransporter's code can change, so it
    // tells nothing about a claim made by the server's transporter. Ask IsAttached for the state
    // of the remote side.
    [[nodiscard]] ULONG Attach() override;                                                             // 70
    [[nodiscard]] ULONG Detach() override;                                                             // 71
    bool IsAttached() override;                                                                        // 72
    [[nodiscard]] ULONG AddCallback(TransporterCallback fn, void* user) override;                      // 73
    [[nodiscard]] ULONG RemoveCallback(TransporterCallback fn, void* user) override;                   // 74
    // Operations 75 to 77 are overridden precisely because they are not forwarded: the base class
    // does not answer 4601 for them, so without these overrides a call would run its local
    // data-handler code.
    [[nodiscard]] ULONG AddDataHandler(ULONG flag, TransporterDataHandler fn, void* user) override;    // 75
    [[nodiscard]] ULONG RemoveDataHandler(ULONG key, TransporterDataHandler fn, void* user) override;  // 76
    [[nodiscard]] ULONG WriteData(ULONG flag, ULONG* count, const void* data) override;                // 77
    [[nodiscard]] ULONG GetNodeControllerValue(ULONG* value) override;                                 // 78
    [[nodiscard]] ULONG SetNodeControllerValue(ULONG value) override;                                  // 79
    [[nodiscard]] ULONG SelectNodeControllerValue(ULONG value) override;                               // 80
    [[nodiscard]] ULONG GetNodeControllerInfo(ULONG* value) override;                                  // 81
    // Operation 82 has no override before this one because the base already gives the 4601 wanted
    // for it.
    [[nodiscard]] ULONG Reinitialize(ULONG code, ULONG a, ULONG b) override;                           // 83
    [[nodiscard]] ULONG QueryResetState(ULONG in, ULONG* out) override;                                // 84
    [[nodiscard]] ULONG RequestUnitReset(ULONG flag1, ULONG flag2) override;                           // 85
    // The plan must point to seven readable words, 28 bytes. The pointer type does not carry that
    // length, so a shorter array compiles and would be read past its end.
    [[nodiscard]] ULONG RequestConnections(const ULONG* plan) override;                                // 86
    [[nodiscard]] ULONG ResetConnections() override;                                                   // 87
    [[nodiscard]] ULONG GetSyncInfo(ULONG* value) override;                                            // 88
    // The table has a fixed layout and no capacity argument, so the caller must supply the full
    // 312 bytes: names start at 24 and take 8 times 32 bytes up to 280, then eight words end at
    // 312. Only the first words[3] sources are meaningful.
    [[nodiscard]] ULONG QueryClockSources(TransporterClockSources* table) override;                    // 89
    [[nodiscard]] ULONG SetClockSource(ULONG source, ULONG plug, ULONG rate) override;                 // 90
    [[nodiscard]] ULONG GetPlugLayout(ULONG* current, ULONG* count) override;                          // 91
    [[nodiscard]] ULONG SetPlugLayout(ULONG index) override;                                           // 92
    [[nodiscard]] ULONG GetMeasuredSampleRate(ULONG* nominal, ULONG* measured) override;               // 93

    // Returns the two pointers by value. The copy adds no reference to the entry, so its handle
    // must not be used once the wrap is destroyed.
    virtual TransporterBinding GetBinding();  // 104

private:
    // The command for the remote transporter: its status word, or 4617 (nothing sent) without a server.
    ULONG send(ULONG code, void* record = nullptr, ULONG size = 0);
    // Takes the size from the record's static type, so pass the record itself. A pointer variable
    // would bind here too and send the pointer's own bytes, and an expression such as &record
    // would pick the overload above with size 0. A const record does not compile, since the server
    // may write outputs into it.
    template <class R>
    ULONG send(ULONG code, R& record)
    {
        return send(code, &record, sizeof record);
    }
    // Has no input value, so it suits the reading operations on a plug, such as GetPlugSpeed, but
    // not their setters.
    ULONG plugValue(ULONG code, ULONG plug, ULONG* value);
    // Having both an output pointer and an input word lets one helper serve a getter and its
    // setter, for example GetPlugMode and SetPlugMode. The code decides which of the two counts,
    // so the code and the arguments must be changed together.
    ULONG plugIndexValue(ULONG code, UCHAR kind, ULONG plug, ULONG* value, ULONG in);
    // Matches the arguments of operations 45, 46 and 51, which differ only in their command code.
    ULONG plugList(ULONG code, UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count);
    ULONG classValue(ULONG code, UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value, ULONG in);
    ULONG channelValue(ULONG code, UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value, ULONG in);
    // The longest of the index chains: kind, plug, class, channel, port. All but the kind are
    // ULONG, so their order must be checked by eye at each call.
    ULONG mappingValue(ULONG code, UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG* value, ULONG in);
    ULONG word(ULONG code, ULONG* value, ULONG in);

    // Owned by the wrap once its constructor has succeeded. There is no default value, so the
    // constructor must set it before the first send.
    TransporterBinding* binding_;
};

}  // namespace LIB1394_TRANSPORTERS
}  // namespace lib1394

#endif  // !LIB1394_SERVER_TRANSPORTERS
