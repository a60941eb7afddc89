// The parameter memory service in process on a bed of simulated units (library parmbank_testing):
// jmdbus with its virtual device, the transfer library jmdasync and the ParmBank server
// registered, the units' firmware on the machine's manual clock. Calls that wait on the clock
// (connecting a port, a write sent to the unit) run through run() on a thread of the client's
// process while the clock moves on in 1 ms steps; ticking() keeps it moving in the background
// for a scenario that calls the server on the test's own thread.
#pragma once

#include <parmbank/izuparmbank.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "sim/machine.h"
#include "sim/process.h"
#include "sim/testing.h"
#include "simunits/sysex.h"
#include "simunits/testbed.h"
#include "simunits/transfer.h"

namespace sim::bed {
class MachineBuses;
}

namespace parmbank::testing {

// Runs an entry point ("DllRegisterServer", "DllUnregisterServer", "DllCanUnloadNow") of a module.
HRESULT CallExport(const char* module, const char* entry);
// The built ParmBank and jmdasync modules.
const char* ParmBankModule();
const char* TransferModule();

// A client process on a machine with a manual clock, and the clock moved on by the test: run()
// runs a call that waits on the clock on a thread of the process while the clock moves in 1 ms
// steps; Ticking keeps it moving in the background.
class ClockedProcess {
public:
    // A machine of its own with a manual clock (or, for benchmarks, the real one) and a process
    // made for the client. On the real clock step() only waits a millisecond.
    explicit ClockedProcess(bool manualClock = true);
    // On a machine that has a manual clock; the client's process is the caller's.
    explicit ClockedProcess(sim::Machine& machine);
    virtual ~ClockedProcess();
    ClockedProcess(const ClockedProcess&) = delete;
    ClockedProcess& operator=(const ClockedProcess&) = delete;

    sim::Machine& machine() { return *machine_; }
    sim::Ref<sim::Process> process() { return process_; }
    // Clock time in ms.
    int64_t nowMs() const;

    // Runs fn on a thread of the client's process while the clock moves on.
    void run(const std::function<void()>& fn);
    template <class F>
    auto call(F fn) -> decltype(fn())
    {
        decltype(fn()) result{};
        run([&] { result = fn(); });
        return result;
    }
    // One step of the clock (1 ms), with a short real-time pause for the threads it woke; with
    // settled steps, a wait until every other thread of the test's process is asleep instead (the
    // work the step woke done, or asleep on the clock until a later step), so that machine time
    // passes only as fast as the threads keep up, on a loaded host as on a quiet one. A test whose
    // own threads never sleep (a churning service thread, a thread that spins) cannot use them.
    void step();
    void settleSteps(bool on) { settledSteps_ = on; }
    // Steps until done() holds or limit clock time has passed; true when done() held.
    bool settle(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
    void pass(std::chrono::milliseconds time);

    // While the returned object lives the clock moves on in the background.
    using Ticking = sim::SteppingInBackground;
    std::unique_ptr<Ticking> ticking()
    {
        return std::make_unique<Ticking>([this] { step(); });
    }

private:
    std::unique_ptr<sim::Machine> ownMachine_;
    sim::Machine* machine_ = nullptr;
    bool manual_ = true;
    bool settledSteps_ = false;
    sim::Ref<sim::Process> process_;
};

class UnitBed : public ClockedProcess {
public:
    explicit UnitBed(const sim::units::BedDescription& bed = sim::units::BedDescription::standard(), bool manualClock = true);
    // On a machine that has a manual clock (a GUI test's); the client's process is the caller's.
    // Buses the machine has already are used as they are.
    explicit UnitBed(sim::Machine& machine, const sim::units::BedDescription& bed = sim::units::BedDescription::standard());
    ~UnitBed() override;

    // The bed came up (else error() says why).
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    // Kernel rules the driver broke (empty on a clean run).
    std::vector<std::string> violations() const;

    // A new ParmBank (CoCreateInstance by class id), initialized with mode 0.
    HRESULT createParmBank(IZuParmBank** bank);
    // Creates, initializes and connects a ParmBank to the named unit.
    HRESULT connectedParmBank(const std::string& unitName, IZuParmBank** bank);

    std::shared_ptr<sim::units::Unit> unit(const std::string& name) const;
    std::pair<uint32_t, uint32_t> idWords(const std::string& name) const;
    std::shared_ptr<sim::units::SysExEndpoint> endpoint(const std::string& name) const;
    std::shared_ptr<sim::units::TransferUnit> transfer(const std::string& name) const;
    sim::bed::MachineBuses& buses() { return *buses_; }

    // The unit's value of (paramId, channel, element); INT32_MIN for an invalid address.
    int32_t unitValue(const std::string& name, uint16_t paramId, uint16_t channel, uint16_t element = 0) const;
    // Parameter changes for (paramId, channel) the unit's editor ports have taken.
    int changesReceived(const std::string& name, uint16_t paramId, uint16_t channel) const;
    // The messages the unit's editor ports have taken, each split into its F0 ... F7 messages.
    std::vector<std::vector<uint8_t>> editorMessages(const std::string& name) const;

private:
    void bringUp(const sim::units::BedDescription& bed);
    DWORD busRequest(ULONG number);

    sim::bed::MachineBuses* buses_ = nullptr;
    bool ready_ = false;
    bool deviceAdded_ = false;
    std::string error_;
    struct Violations;
    std::shared_ptr<Violations> violations_;
};

}  // namespace parmbank::testing
