// CMetaTransporter: the one interface to any node, the computer or a unit. A C1394Device (the node
// binding and operations 0 to 19) with the register-space and streaming operations 20 to 68 in a
// fixed order: operation N is the same operation in every transporter, and the register-space
// server's command codes are defined per operation.
//
// Operations 20 to 22 are pure; 23 to 68 answer FWERR_NOT_SUPPORTED (4601) without touching their
// arguments unless a transporter implements them. Every operation returns a status except 20, which
// returns the transporter's change counter. "kind" selects the unit's own plugs (0) or the other
// side's (non-zero); outputs are written through pointers.
#pragma once

#include "lib1394/device.h"
#include "lib1394/options.h"

namespace lib1394 {
// Being inline, this namespace becomes part of the linker name of everything declared inside it,
// while callers still write lib1394::CMetaTransporter. The base class lives in the other inline
// namespace, LIB1394_ABI, and is found without qualification because both are inline.
inline namespace LIB1394_TRANSPORTERS {

// The order of declaration is the contract here: inserting, removing or moving a virtual shifts
// every later one in the virtual table. The numbers name operations and match table positions only
// where C1394Device declares its operations 15 to 19, which depends on LIB1394_FULL_OPERATIONS;
// without them GetGeneration directly follows Lock32, five places earlier. The class adds no data
// of its own, so all state lies in the base or in the derived transporter.
class CMetaTransporter : public C1394Device {
public:
    // Only hands the node binding to the base. It does not call Open, so that step is left to
    // whoever creates the transporter.
    CMetaTransporter(C1394Bus* bus, C1394NodeRecord* record) : C1394Device(bus, record) {}
    ~CMetaTransporter() override = default;

    // The result is the counter itself, so there is no room for an error status: a return of 4601
    // here is a count, not FWERR_NOT_SUPPORTED. It is also separate from the bus generation, which
    // GetNodeID reports through its second argument.
    virtual ULONG GetGeneration() = 0;                                                                                     // 20
    // The caller must supply room for two ULONGs; the parameter is a plain pointer, so the
    // compiler cannot check that.
    [[nodiscard]] virtual ULONG GetDeviceIds(ULONG type, ULONG* ids) = 0;                                                  // 21: ids[2]
    // No capacity is passed, so the caller's buffer must hold kDeviceStringLength characters
    // whatever the length of the text.
    [[nodiscard]] virtual ULONG GetDeviceString(ULONG type, char* text) = 0;                                               // 22: text[256]
    // From here on a default body exists, so a derived class whose signature differs slightly
    // hides the operation instead of replacing it, and calls through this class keep answering
    // 4601. Marking each replacement with override turns that slip into a compile error.
    [[nodiscard]] virtual ULONG SetDeviceString(ULONG type, const char* text);                                             // 23
    [[nodiscard]] virtual ULONG GetMaxSpeed(ULONG* mbits);                                                                 // 24
    // The default leaves the output unwritten, so a caller must test the status before using the
    // count. The same holds for the other getters below.
    [[nodiscard]] virtual ULONG GetPlugCount(UCHAR kind, ULONG* count);                                                    // 25
    [[nodiscard]] virtual ULONG IsStreaming(UCHAR kind, bool* streaming);                                                  // 26
    [[nodiscard]] virtual ULONG StartStreaming(UCHAR kind);                                                                // 27
    [[nodiscard]] virtual ULONG StopStreaming(UCHAR kind);                                                                 // 28
    // Operations 29 to 31 keep their places in the sequence; dropping them would turn GetPlugSpeed
    // from 32 into 29 and move everything after it.
    [[nodiscard]] virtual ULONG Reserved29(ULONG* value);                                                                  // 29
    [[nodiscard]] virtual ULONG Reserved30(ULONG value);                                                                   // 30
    [[nodiscard]] virtual ULONG Reserved31(bool* value);                                                                   // 31
    // Operations 32 to 42 take a plug number without a kind. From 43 on kind comes first again,
    // and as integers convert silently, swapping kind and plug there still compiles.
    [[nodiscard]] virtual ULONG GetPlugSpeed(ULONG plug, ULONG* value);                                                    // 32
    [[nodiscard]] virtual ULONG SetPlugSpeed(ULONG plug, ULONG value);                                                     // 33
    [[nodiscard]] virtual ULONG GetSytInterval(ULONG plug, ULONG* value);                                                  // 34
    [[nodiscard]] virtual ULONG SetSytInterval(ULONG plug, ULONG value);                                                   // 35
    [[nodiscard]] virtual ULONG GetBandwidthOverhead(ULONG plug, ULONG* value);                                            // 36
    [[nodiscard]] virtual ULONG SetBandwidthOverhead(ULONG plug, ULONG value);                                             // 37
    [[nodiscard]] virtual ULONG GetSytOffset(ULONG plug, ULONG* value);                                                    // 38
    [[nodiscard]] virtual ULONG SetSytOffset(ULONG plug, ULONG value);                                                     // 39
    [[nodiscard]] virtual ULONG GetClockPeriod(ULONG plug, ULONG* value);                                                  // 40
    [[nodiscard]] virtual ULONG GetPlugDelay(ULONG plug, ULONG* value);                                                    // 41
    // Here the pointer carries input, as its const shows, unlike the output pointers of the
    // neighbouring operations.
    [[nodiscard]] virtual ULONG AdjustInputPhase(ULONG plug, const ULONG* phase);                                          // 42
    [[nodiscard]] virtual ULONG GetPlugChannel(UCHAR kind, ULONG plug, ULONG* value);                                      // 43
    [[nodiscard]] virtual ULONG SetPlugChannel(UCHAR kind, ULONG plug, ULONG value);                                       // 44
    // The list operations take the room in the caller's array as capacity and report through the
    // separate count. An unsupported operation writes neither, so looping up to count without
    // checking the status could read an uninitialised value.
    [[nodiscard]] virtual ULONG GetSupportedPlugModes(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count);  // 45
    [[nodiscard]] virtual ULONG GetSupportedSampleRates(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count);  // 46
    [[nodiscard]] virtual ULONG GetPlugMode(UCHAR kind, ULONG plug, ULONG* value);                                           // 47
    [[nodiscard]] virtual ULONG SetPlugMode(UCHAR kind, ULONG plug, ULONG value);                                            // 48
    [[nodiscard]] virtual ULONG GetSampleRate(UCHAR kind, ULONG plug, ULONG* value);                                         // 49
    [[nodiscard]] virtual ULONG SetSampleRate(UCHAR kind, ULONG plug, ULONG value);                                          // 50
    [[nodiscard]] virtual ULONG GetChannelClasses(UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count);        // 51
    [[nodiscard]] virtual ULONG GetChannelCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value);                   // 52
    [[nodiscard]] virtual ULONG GetPlugChannelCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value);               // 53
    [[nodiscard]] virtual ULONG SetPlugChannelCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG value);                // 54
    [[nodiscard]] virtual ULONG GetMaxChannelIndex(UCHAR kind, ULONG plug, ULONG channelClass, ULONG* value);                // 55
    // The address narrows step by step: kind, plug, channel class, channel and, from 64 on, port.
    // All but kind are ULONG, so arguments in the wrong order compile without complaint.
    [[nodiscard]] virtual ULONG GetSupportedChannelFormats(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG capacity,
                                                           ULONG* list, ULONG* count);                                      // 56
    [[nodiscard]] virtual ULONG GetChannelFormat(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value);  // 57
    [[nodiscard]] virtual ULONG SetChannelFormat(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG value);   // 58
    [[nodiscard]] virtual ULONG GetChannelOffset(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value);  // 59
    [[nodiscard]] virtual ULONG SetChannelOffset(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG value);   // 60
    [[nodiscard]] virtual ULONG GetMaxPortCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value);   // 61
    [[nodiscard]] virtual ULONG GetPortCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG* value);      // 62
    [[nodiscard]] virtual ULONG SetPortCount(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG value);       // 63
    [[nodiscard]] virtual ULONG GetChannelMapping(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port,
                                                  ULONG* value);  // 64
    [[nodiscard]] virtual ULONG SetChannelMapping(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port,
                                                  ULONG value);  // 65
    // The output is untyped: type selects what is asked for and length describes the buffer, so
    // the two have to be chosen together.
    [[nodiscard]] virtual ULONG GetChannelInfo(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG type,
                                               void* output, ULONG length);  // 66
    [[nodiscard]] virtual ULONG GetChannelInfoEx(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG type,
                                                 void* output, ULONG length);                                                         // 67
    // Unlike operation 46, this one takes role ahead of kind. Both are UCHAR, so the compiler will
    // not notice them exchanged.
    [[nodiscard]] virtual ULONG GetSampleRatesByKind(UCHAR role, UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count);  // 68
#if LIB1394_SERVER_TRANSPORTERS
    // The register-space server's build: the bandwidth a plug needs (allocation units) and the sum
    // of its channels over every channel class.
    [[nodiscard]] virtual ULONG GetPlugBandwidth(ULONG plug, ULONG* units);      // 69
    // Operations 69 and 70 come after the shared ones, so 0 to 68 keep their numbers in either
    // build. An operation added before them would renumber both.
    [[nodiscard]] virtual ULONG GetPlugTotalChannels(ULONG plug, ULONG* count);  // 70
#endif

protected:
    // A transporter not bound to a bus (tests).
    explicit CMetaTransporter(C1394NodeRecord* record) : C1394Device(record) {}
};

// The buffer size for GetDeviceString. A C1394TextLeaf text, at most 252 characters and its NUL,
// takes 253 bytes and so fits whole.
inline constexpr ULONG kDeviceStringLength = 256;

}  // namespace LIB1394_TRANSPORTERS
}  // namespace lib1394
