// CGenericTransporter: the transporter the register-space server hands to the connection manager
// for one served unit. A CTransporter of the server's build (lib1394::server, operations 69 and 70
// added) that owns the register-space model of the unit (halmodel::CRegisterModel), loads it when it
// attaches and again when the unit reports a change (message id 2), reaches the unit through the
// retrying register access, and serves the unit-level operations (device strings, node-controller
// values, plug-layout selection, the unit reset request).
//
// Operations are virtual in their declared order; the comments number them (131 in all). The
// stream, plug and channel operations take a direction: 0 the unit's transmit plugs of the current
// layout, 1 a connection record (a receive channel of the unit with the bus channel it listens to,
// the receiving plug and its place in the stream), which the connection operations build, apply
// and configure in bulk; the clock operations choose the unit's clock source.
//
// Threads: the operations run on the client's threads; CB_InterruptByDevice runs on the owner
// address space's thread. One recursive lock keeps loads and commands apart: LoadRegisterSpace and
// the model's operations take it, and the command dispatcher holds it around every command
// (tryEnterCommand/leaveCommand). A space-changed word never waits for the lock on the address
// space's thread (a command may be removing a callback or detaching, which waits for that thread):
// it marks a reload pending and runs it when the lock is free, or leaves it to the holder, which
// runs it before letting go. IsBusy tells that a load runs, waits for the lock or is pending. The
// destructor removes its callback first (waiting for a running one) and only then releases the
// spaces.
#pragma once

#include <atomic>
#include <mutex>

#include <hal/hal_wex_zu.h>
#include <halmodel/access.h>
#include <halmodel/model.h>
#include <lib1394/transporter.h>

static_assert(LIB1394_SERVER_TRANSPORTERS == 1, "the register-space server uses the server's build of the transporters");

namespace haltransporter {

using halmodel::ConnectionRecord;
using lib1394::C1394Bus;
using lib1394::C1394NodeRecord;

// Request code of Reinitialize that reloads the model.
inline constexpr ULONG kReinitializeReload = 0x90001;
// The reset guard written after a reset request: one 16-bit value the unit's firmware shares.
inline constexpr ULONG kResetGuard = 0xA5C3;
inline constexpr ULONG kResetRequestWord = 0x46535251;  // "FSRQ"
inline constexpr ULONG kResetPollMs = 100;
inline constexpr ULONG kResetPolls = 11;
// The unit's request register is polled this often while it reads 2, and for this long at most.
inline constexpr ULONG kRequestPollMs = 10;
inline constexpr ULONG kRequestPollLimitMs = 2000;
// Message id of a unit's word (its top four bits) that reports a changed register space.
inline constexpr ULONG kMessageSpaceChanged = 2;
// Device-string kinds of the node controller's two name records.
inline constexpr ULONG kStringNickname = 257;
inline constexpr ULONG kStringFixedName = 258;

class CGenericTransporter : public lib1394::CTransporter {
public:
    // Throws the status (unsigned) as CTransporter does, or 4605 when the model cannot be made.
    CGenericTransporter(C1394Bus* bus, C1394NodeRecord* record, void* context);
    ~CGenericTransporter() override;

    [[nodiscard]] ULONG GetDeviceString(ULONG type, char* text) override;        // 22
    [[nodiscard]] ULONG SetDeviceString(ULONG type, const char* text) override;  // 23
    [[nodiscard]] ULONG GetMaxSpeed(ULONG* mbits) override;                      // 24

    [[nodiscard]] ULONG GetPlugCount(UCHAR kind, ULONG* count) override;                                                      // 25
    [[nodiscard]] ULONG IsStreaming(UCHAR kind, bool* streaming) override;                                                    // 26
    [[nodiscard]] ULONG StartStreaming(UCHAR kind) override;                                                                  // 27
    [[nodiscard]] ULONG StopStreaming(UCHAR kind) override;                                                                   // 28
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
    [[nodiscard]] ULONG GetChannelInfo(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG type, void* output,
                                       ULONG length) override;  // 66
    [[nodiscard]] ULONG GetChannelInfoEx(UCHAR kind, ULONG plug, ULONG channelClass, ULONG channel, ULONG port, ULONG type, void* output,
                                         ULONG length) override;                                                                       // 67
    [[nodiscard]] ULONG GetSampleRatesByKind(UCHAR role, UCHAR kind, ULONG plug, ULONG capacity, ULONG* list, ULONG* count) override;  // 68
    [[nodiscard]] ULONG GetPlugBandwidth(ULONG plug, ULONG* units) override;                                                           // 69

    [[nodiscard]] ULONG Attach() override;                                                 // 72
    [[nodiscard]] ULONG Detach() override;                                                 // 73
    [[nodiscard]] ULONG GetNodeControllerValue(ULONG* value) override;                     // 80
    [[nodiscard]] ULONG SetNodeControllerValue(ULONG value) override;                      // 81
    [[nodiscard]] ULONG SelectNodeControllerValue(ULONG value) override;                   // 82
    [[nodiscard]] ULONG GetNodeControllerInfo(ULONG* value) override;                      // 83
    [[nodiscard]] ULONG Reinitialize(ULONG code, ULONG a, ULONG b) override;               // 85
    [[nodiscard]] ULONG QueryResetState(ULONG in, ULONG* out) override;                    // 86
    [[nodiscard]] ULONG RequestUnitReset(ULONG flag1, ULONG flag2) override;               // 87
    [[nodiscard]] ULONG ResetConnections() override;                                       // 89
    [[nodiscard]] ULONG GetSyncInfo(ULONG* value) override;                                // 90
    [[nodiscard]] ULONG SetClockSource(ULONG source, ULONG channel, ULONG rate) override;  // 92
    [[nodiscard]] ULONG GetPlugLayout(ULONG* current, ULONG* count) override;              // 93
    [[nodiscard]] ULONG SetPlugLayout(ULONG index) override;                               // 94
    [[nodiscard]] ULONG GetMeasuredSampleRate(ULONG* nominal, ULONG* measured) override;   // 95
    void IncrementGeneration() override;                                                   // 96

    // --- Appended operations.
    [[nodiscard]] virtual ULONG GetChannelCountAtRate(UCHAR kind, ULONG plug, ULONG channelClass, ULONG rate, ULONG* value);  // 106
    [[nodiscard]] virtual ULONG SetupBanks();                                                                                 // 107
    [[nodiscard]] virtual ULONG BuildConnections();                                                                           // 108
    [[nodiscard]] virtual ULONG ApplyConnection(ConnectionRecord* record);                                                    // 109
    virtual LONG FindFreePlug();                                                                                              // 110
    [[nodiscard]] virtual ULONG ConfigureConnections(const ULONG* plan);                                                      // 111
    [[nodiscard]] virtual ULONG GetClockSourceTable(hal::HALClockSourceTable* table);                                         // 112
    [[nodiscard]] virtual ULONG ConnectStream(ConnectionRecord* record);                                                      // 113
    [[nodiscard]] virtual ULONG DisconnectStream(ConnectionRecord* record);                                                   // 114
    virtual bool IsBusy();                                                                                                    // 115
    [[nodiscard]] virtual ULONG LoadRegisterSpace();                                                                          // 116
    virtual void ReleaseSpaces();                                                                                             // 117
    virtual void PlaceSpaces();                                                                                               // 118
    [[nodiscard]] virtual ULONG ReadQuadletWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* value);                        // 119
    [[nodiscard]] virtual ULONG ReadBlockWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer);           // 120
    [[nodiscard]] virtual ULONG ReadBlockWithRetryBody(ULONG offsetLow, ULONG offsetHigh, ULONG* length, void* buffer);       // 121
    [[nodiscard]] virtual ULONG WriteQuadletWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG value);                        // 122
    [[nodiscard]] virtual ULONG WriteBlockWithRetry(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data);      // 123
    [[nodiscard]] virtual ULONG WriteBlockWithRetryBody(ULONG offsetLow, ULONG offsetHigh, ULONG* length, const void* data);  // 124
    [[nodiscard]] virtual ULONG AdjustInputPhaseMS(ConnectionRecord* connection, const ULONG* request);                       // 125
    [[nodiscard]] virtual ULONG AdjustInputPhaseSM(ConnectionRecord* connection, const ULONG* request);                       // 126
    [[nodiscard]] virtual ULONG AdjustInputPhaseSS(ConnectionRecord* connection, const ULONG* request);                       // 127
    [[nodiscard]] virtual ULONG MoveChannelsBetweenPlugs(bool unusual);                                                       // 128
    virtual ULONG ClassifySampleRate(ULONG measured);                                                                         // 129
    [[nodiscard]] virtual ULONG CheckStopped(UCHAR kind);                                                                     // 130

    // The unit's word callback (registered with AddCallback, this transporter as its value).
    static void CB_InterruptByDevice(ULONG word, void* transporter);

    // The command lock without waiting: false (nothing held) while another thread holds it. Loads
    // inside a command run under the command's hold. leaveCommand runs a reload that a word left
    // pending, then lets go.
    [[nodiscard]] bool tryEnterCommand();
    void leaveCommand();
    halmodel::CRegisterModel* model() { return model_.get(); }
    // The space objects' access: the transporter's retrying operations.
    halmodel::IRegisterAccess& access() { return access_; }
    // The node's speed code (link speed bits of its bus options) and its maximum block size.
    ULONG speedCode() const { return speedCode_; }
    ULONG maxBlockSize() const { return retrying_.maxBlockSize(); }

protected:
    // What the destructor does first: the word callback removed (a running one waited for) and the
    // node closed (the owner space, whose thread makes the calls, disposed of). A class built on
    // this one calls it first in its own destructor, so that no word or load calls into its part
    // while that part goes.
    void EndUnitWords();

private:
    // The node's plain transactions (C1394Device operations 9 to 12) under the retry loop.
    class Node final : public halmodel::INodeAccess {
    public:
        explicit Node(CGenericTransporter& t) : t_(t) {}
        ULONG ReadQuadlet(ULONG lo, ULONG hi, ULONG* value) override;
        ULONG ReadBlock(ULONG lo, ULONG hi, ULONG* length, void* buffer) override;
        ULONG WriteQuadlet(ULONG lo, ULONG hi, ULONG value) override;
        ULONG WriteBlock(ULONG lo, ULONG hi, ULONG* length, const void* data) override;

    private:
        CGenericTransporter& t_;
    };
    // The spaces' view of the transporter's retrying operations (operations 119 to 124).
    class Access final : public halmodel::IRegisterAccess {
    public:
        explicit Access(CGenericTransporter& t) : t_(t) {}
        ULONG ReadQuadletWithRetry(ULONG lo, ULONG hi, ULONG* value) override { return t_.ReadQuadletWithRetry(lo, hi, value); }
        ULONG ReadBlockWithRetry(ULONG lo, ULONG hi, ULONG* length, void* buffer) override
        {
            return t_.ReadBlockWithRetry(lo, hi, length, buffer);
        }
        ULONG WriteQuadletWithRetry(ULONG lo, ULONG hi, ULONG value) override { return t_.WriteQuadletWithRetry(lo, hi, value); }
        ULONG WriteBlockWithRetry(ULONG lo, ULONG hi, ULONG* length, const void* data) override
        {
            return t_.WriteBlockWithRetry(lo, hi, length, data);
        }

    private:
        CGenericTransporter& t_;
    };
    // The command lock held for one operation (recursive; the outermost hold runs pending reloads).
    class Hold {
    public:
        explicit Hold(CGenericTransporter& t) : t_(t) { t_.enter(); }
        ~Hold() { t_.leaveCommand(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        CGenericTransporter& t_;
    };
    void enter();
    // The current layout, or null (the model not loaded).
    halmodel::CPlugLayout* layout() const;
    // The layout's sync output module (the one every plug's clock operations use).
    ULONG syncModule(ULONG* module);
    // The connection record at an index (null when there is none).
    ConnectionRecord* record(ULONG index);
    // ApplyConnection and ConnectStream up to their writes: the receiving plug found or taken for
    // the record's channel, then the record's channel object and the plug's id.
    ULONG placeConnection(ConnectionRecord* record, halmodel::CNCP** channel, LONG* plugId);
    // The direction-1 plugs' channels cleared where nothing uses them (`keep`: a plug id kept too).
    ULONG clearUnusedReceivePlugs(LONG keep, bool stopAtFailure);
    // The record's field changed and applied; the old value back when applying fails.
    ULONG applyRecordField(ConnectionRecord* record, LONG ConnectionRecord::*field, LONG value);
    // Direction-0 streaming of one plug (position i of the layout's direction-0 group).
    // began: the plug was stopped and this call set it running with a channel and bandwidth.
    ULONG startPlug(ULONG i, ULONG generation, bool* began);
    // Stops a plug startPlug set running and gives its channel and bandwidth back.
    void undoStart(ULONG i, ULONG generation);
    ULONG stopPlug(ULONG i, ULONG generation, bool* skipped);
    // The common frame of the three input-phase formulas.
    ULONG adjustPhase(ConnectionRecord* record, const ULONG* phase, bool needsOutputDelay);
    // Reloads pending words' loads; the lock is held.
    void runPendingLocked();
    // Runs pending reloads whenever the lock is free.
    void runPending();

    ULONG speedCode_ = 0;
    ULONG maxSpeed_ = 100;
    Node node_{*this};
    halmodel::CRetryingAccess retrying_;
    Access access_{*this};
    std::unique_ptr<halmodel::CRegisterModel> model_;
    std::recursive_mutex lock_;
    int depth_ = 0;  // holds of this lock (changed while it is held)
    std::atomic<int> loads_{0};
    std::atomic<bool> pending_{false};
};

}  // namespace haltransporter
