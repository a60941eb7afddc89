// Quellmark::JemoraAADM, the host's direct monitoring for the family's units (the extension's class
// 3 "ASIO3"). The host sets a monitoring gain per ASIO input and ASIO output (the driver's global
// numbers); the object keeps the 48 x 48 gain matrix and turns each change into the unit mixer's
// send level and pan of the input's mixer channel towards the output pair, written to the unit's
// parameter memory in one SetValues call per memory.
//
// Threads: the host calls IASIO3DirectMonitoring from its own threads, not only its user-interface
// thread. Every operation that touches a unit runs under the IO module's "CTrackParamList-Lock",
// which the IO module also holds while it rebuilds its units and channel lists; the object's own
// lists are guarded by its state lock, taken after it. The matrix cells are atomic: getGain reads
// them without a lock.
//
// Numbers outside 0 to 47 touch nothing: getGain and canRoute answer kMonitorNotFound, a setGains
// entry is skipped and clearRoutes ignores the number.
#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

#include "htext/fthread.h"
#include "htpanes/wixrho.h"
#include "parmbank/records.h"
#include "vst3host/hostintegration.h"

struct IZuParmBank;

namespace Quellmark {

class CZuDriverLib;

// The matrix's size: the ASIO channel numbers 0 to 47.
inline constexpr int32 kMonitorChannels = 48;
// The answer of a lookup that finds nothing, of getGain without an out pointer and of a number
// outside the matrix.
inline constexpr int32 kMonitorNotFound = -998;
// What getInfo tells the host (three words).
inline constexpr int32 kMonitorInfoWord0 = 0x444D6763;
inline constexpr int32 kMonitorInfoWord2 = 0x40000000;
// setGains stamps its list with the clock's time plus this (nanoseconds).
inline constexpr int64 kMonitorStampLeadNs = 23000000;
// The send pans run from -16 (towards the even output) to +16, the levels from 0 to 127.
inline constexpr int32 kMonitorPanSteps = 16;
inline constexpr int32 kMonitorLevelTop = 127;

// The mixer channel of an input port name: its index in the port-name table ("Analog 1" to
// "Analog 8", "ADAT 1" to "ADAT 8", "S/PDIF (coax) L", "S/PDIF (coax) R", "S/PDIF (opt) L",
// "S/PDIF (opt) R"), except that both coaxial ports give 17 and both optical ports 19;
// kMonitorNotFound for any other name.
int32 inputChannelOfName(const char8* name);
// The send parameters of an output port name: output pair n (its table index / 2) gives level
// parameter 25 + n (ChSendBus<n+1>Level) and pan parameter 36 + n (ChSendBus<n+1>Pan); false for a
// name not in the table.
struct SendParameters {
    int32 level;
    int32 pan;
};
bool sendParametersOfOutput(const char8* name, SendParameters* out);

// The conversion tables: the pan gain B(k) = 10^(0.1875 k / 20) (k 0 to 16), the ratio
// R(k) = B(k) x 16 / (16 - k) (k 1 to 15) and the level gain L(i) (i 0 to 127; L(103) = 1).
double monitorPanGain(int32 k);
double monitorPanRatio(int32 k);
double monitorLevelGain(int32 i);

// The send level and pan of the gains A (to the even output) and B (to the odd one) of a channel,
// paired (a stereo channel pair of the unit mixer) or not.
struct LevelPan {
    int32 level;
    int32 pan;
};
LevelPan gainsToLevelPan(bool paired, float a, float b);

class JemoraAADM final : public IPluginBase, public IASIO3DirectMonitoring {
public:
    // One reference (the creator's); the process's direct monitoring from now on. Tells the live
    // IO module and has it refresh its units.
    JemoraAADM();

    // FUnknown: FUnknown and IPluginBase answer the first part, IASIO3DirectMonitoring the second.
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;

    // IPluginBase: keeps the context's object provider (1); terminate answers 1.
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IASIO3DirectMonitoring.
    tresult getInfo(DirectMonitoringInfo* info) override;  // kInvalidArgument without a record
    tresult setEnabled(int32 enabled) override;
    int32 isEnabled() override;
    int32 unused6(int32) override { return 0; }
    int32 unused7(int32) override { return 0; }
    // collect: number is an input gathered for the next clear; otherwise number is an output, and
    // every gathered input's gains to its output pair go to 0 (level and pan 0 on the unit). 1.
    int32 clearRoutes(TBool collect, int32 number) override;
    int32 unused9(int32, int32, int32) override { return 0; }
    int32 unused10(int32, int32) override { return 1; }
    // 1 when the pair resolves to one unit, else 0; then the S/PDIF pairing is read again.
    int32 canRoute(int32 input, int32 output) override;
    // The matrix value in *gain: 0, or kMonitorNotFound without a pointer or outside the matrix.
    int32 getGain(int32 input, int32 output, float* gain) override;
    // Applies each changed entry, writes once per memory and stamps the list: 0; kInvalidArgument
    // (nothing done) without a list, with a negative count or without entries for a count.
    int32 setGains(MonitoringGainList* list) override;

    // --- what the IO module calls ----------------------------------------------------------------
    // Applies every gain that is not 0 again and writes once per memory (the units or channels
    // changed).
    void reapplyAll();

    // The live object with one reference for the caller, or null.
    static JemoraAADM* live();
    // Whether the host uses that S/PDIF port of that unit position (0 to 2) as one stereo input
    // (or not at all); false outside the positions.
    bool stereoSpdif(int32 unit, bool optical) const;
    // The host's object provider kept by initialize (no reference added), or null.
    static IHostObjectProvider* provider();

private:
    ~JemoraAADM();

    struct Pending {
        int16 parameter;
        int16 channel;
        int32 value;
        IZuParmBank* bank;  // the unit's, held by the unit under the IO module's lock
    };
    // What a resolved pair of an input and an output pair gives: the unit's memory and position,
    // the port names of the input and of the pair's even output.
    struct Route {
        IZuParmBank* bank = nullptr;
        int32 unit = -1;
        char8 inputName[33] = {};
        char8 outputName[33] = {};
    };
    enum class Step { Written, Unresolved, NotInTable };

    bool resolve(WIX_RHO& module, int32 input, int32 evenOutput, int32 count, Route& route);
    // Starts an operation: the channel lookups made so far are forgotten.
    void newOperation(WIX_RHO* module);
    // Applies one gain (the IO module's lock and the state lock held); NotInTable when a port
    // name is not in the table (the matrix then keeps its value).
    Step setRoute(WIX_RHO* module, int32 input, int32 output, float gain);
    // Queues the level and pan of a resolved route; NotInTable when a name is not in the table.
    Step queueLevelPan(const Route& route, int32 level, int32 pan);
    void queueCommand(int16 parameter, int16 channel, int32 value, IZuParmBank* bank);
    void flush();
    void refreshDigitalPairs(WIX_RHO& module);
    float cell(int32 input, int32 output) const { return matrix_[input][output].load(std::memory_order_relaxed); }
    void setCell(int32 input, int32 output, float gain) { matrix_[input][output].store(gain, std::memory_order_relaxed); }

    std::atomic<uint32> refs_{1};
    std::atomic<float> matrix_[kMonitorChannels][kMonitorChannels];
    mutable FLock stateLock_{"AADM-State"};
    std::vector<int32> collected_;
    bool clearOnNextCollect_ = false;
    uint8 stereoCoax_[3] = {1, 1, 1};
    uint8 stereoOpt_[3] = {1, 1, 1};
    std::vector<Pending> pending_;
    std::vector<parmbank::ParamChangeItem> flushItems_;  // the records of one SetValues call
    // The driver's answers for the channel numbers within one operation: its lookups are the
    // costly part, and the units and their channels do not change while the IO module's lock is
    // held.
    class Lookups final : public WIX_RHO::ChannelLookup {
    public:
        void start(CZuDriverLib* driver);
        bool find(int32 kind, int32 number, int32* ordinal) override;
        // The channel's name (without the unit's), or null when the driver does not list it.
        const char8* name(int32 kind, int32 number);

    private:
        struct Answer {
            uint32 operation = 0;
            bool found = false;
            int32 ordinal = -1;
            char8 name[33] = {};
        };
        const Answer* answer(int32 kind, int32 number);
        CZuDriverLib* driver_ = nullptr;
        uint32 operation_ = 0;
        Answer answers_[2][kMonitorChannels];
    };
    Lookups lookups_;
};

// The live direct monitoring initialized with the host context, or its gains applied again (the
// IO module's start-up and its notice that units or channels changed); nothing without one.
void initializeDirectMonitoring(FUnknown* context);
void reapplyDirectMonitoring();

}  // namespace Quellmark
