/*
 * Brings up a simulated IEEE 1394 bus with its driver, a virtual device and the two registered COM
 * modules, and moves the machine's clock so that code waiting on it gets on. bringUp() does the
 * work for both constructors and stops at the first failure, leaving the reason in error_ and
 * ready_ false. Tests then create or connect a bank and compare it with what the simulated unit
 * holds and has received. Everything that needs time rests on step(), which pass(), settle() and
 * run() repeat.
 */
#include "parmbank/testing/unit_bed.h"

#include <jmbase/buildpaths.h>
#include <objbase.h>
#include <setupapi.h>
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "jmdbus/testing/threads_asleep.h"
#include "jmnt/testing.h"
#include "ntdd1394.h"
#include "sim/testing.h"
#include "simbed/machine_buses.h"
#include "simunits/models.h"

namespace parmbank::testing {

namespace {

using namespace std::chrono_literals;

constexpr GUID kBusSetupClass = {0x6BDD1FC1, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// The F0 ... F7 messages a port message holds.
std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& block)
{
    std::vector<std::vector<uint8_t>> out;
    // Bytes outside a message are skipped: F0 43 F7 00 F0 01 gives the single message F0 43 F7, as
    // the last one has no end.
    for (size_t i = 0; i < block.size();) {
        if (block[i] != 0xF0) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < block.size() && block[end] != 0xF7) ++end;
        if (end == block.size()) break;
        out.emplace_back(block.begin() + std::ptrdiff_t(i), block.begin() + std::ptrdiff_t(end) + 1);
        i = end + 1;
    }
    return out;
}

// Seven bits per byte, highest first: 00 02 05 is 2 * 128 + 5 = 261.
uint32_t Id3(const uint8_t* p)
{
    return uint32_t(p[0]) << 14 | uint32_t(p[1]) << 7 | p[2];
}

}  // namespace

// Held by shared pointer so that the violation handler can keep a weak one: a report arriving
// after the bed is gone finds nothing and is dropped.
struct UnitBed::Violations {
    std::mutex m;
    std::vector<std::string> list;
};

HRESULT CallExport(const char* module, const char* entry)
{
    HMODULE m = LoadLibraryA(module);
    if (!m) return HRESULT_FROM_WIN32(GetLastError());
    auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, entry));
    // A missing entry point gives E_NOTIMPL. The result is taken before FreeLibrary, since the
    // function may be unloaded with the module.
    const HRESULT hr = fn ? fn() : E_NOTIMPL;
    FreeLibrary(m);
    return hr;
}

const char* ParmBankModule()
{
    return JM_PARMBANK;
}

const char* TransferModule()
{
    return JM_JMDASYNC;
}

ClockedProcess::ClockedProcess(bool manualClock)
    : ownMachine_(std::make_unique<sim::Machine>(sim::Machine::Options{{}, 1252, manualClock, {}, {}, {}})), manual_(manualClock)
{
    machine_ = ownMachine_.get();
    process_ = machine_->createProcess(u"parmbank_client.exe");
}

// The machine is only borrowed and must outlive this object. manual_ keeps its default of true, so
// step() will advance this machine's clock.
ClockedProcess::ClockedProcess(sim::Machine& machine) : machine_(&machine), process_(sim::currentProcessRef()) {}

// Members go in reverse order of declaration, so the process reference is dropped before an owned
// machine is destroyed.
ClockedProcess::~ClockedProcess() = default;

int64_t ClockedProcess::nowMs() const
{
    // The clock counts nanoseconds; part milliseconds are cut off, so 2,500,000 gives 2.
    return machine_->clock().now() / 1000000;
}

UnitBed::UnitBed(const sim::units::BedDescription& bed, bool manualClock) : ClockedProcess(manualClock)
{
    bringUp(bed);
}

UnitBed::UnitBed(sim::Machine& machine, const sim::units::BedDescription& bed) : ClockedProcess(machine)
{
    bringUp(bed);
}

void UnitBed::bringUp(const sim::units::BedDescription& bed)
{
    sim::Machine* m = &machine();
    sim::ProcessScope scope(process());
    violations_ = std::make_shared<Violations>();
    std::weak_ptr<Violations> weak = violations_;
    // Installed before the kernel is attached, so that violations during bring-up are collected
    // too.
    jmnt::setViolationHandler([weak](const std::string& what) {
        if (auto v = weak.lock()) {
            std::lock_guard g(v->m);
            v->list.push_back(what);
        }
    });
    jmnt::attachKernel(*m);
    m->devices().installDriver(sim::DriverInstall{u"jmdbus", JM_JMDBUS, {u"V1394\\JMDBUS"}, kBusSetupClass, u"Jemora Quellmark FW Bus"});
    buses_ = sim::bed::MachineBuses::of(*m);
    if (!buses_) buses_ = sim::bed::MachineBuses::build(*m, bed, &error_);
    if (!buses_) return;
    pass(1s);  // the first reset is delivered, the units boot
    const DWORD added = busRequest(IEEE1394_API_ADD_VIRTUAL_DEVICE);
    if (added != ERROR_SUCCESS) {
        error_ = "the virtual device was not added: " + std::to_string(added);
        return;
    }
    // Noted at once, so that the destructor removes the device even if a registration below fails.
    deviceAdded_ = true;
    m->devices().waitIdle();
    pass(1s);
    if (CallExport(JM_JMDASYNC, "DllRegisterServer") != S_OK) {
        error_ = "jmdasync did not register";
        return;
    }
    if (CallExport(JM_PARMBANK, "DllRegisterServer") != S_OK) {
        error_ = "ParmBank did not register";
        return;
    }
    ready_ = true;
}

UnitBed::~UnitBed()
{
    sim::ProcessScope scope(process());
    CoFreeUnusedLibraries();
    if (deviceAdded_) (void)busRequest(IEEE1394_API_REMOVE_VIRTUAL_DEVICE);
    machine().devices().waitIdle();
    // Taken away last, so that a rule broken while the device is removed still reaches the
    // handler.
    jmnt::setViolationHandler(nullptr);
}

std::vector<std::string> UnitBed::violations() const
{
    std::lock_guard g(violations_->m);
    return violations_->list;
}

// Returns a Win32 error code, ERROR_SUCCESS when the request went through. Adding and removing
// send the same buffer and differ only in number.
DWORD UnitBed::busRequest(ULONG number)
{
    HANDLE bus = CreateFileW(u"\\\\.\\1394BUS0", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (bus == INVALID_HANDLE_VALUE) return GetLastError();
    std::vector<BYTE> b(IEEE1394_API_REQUEST_BUFFER_BYTES, 0);
    const ULONG flags = IEEE1394_REQUEST_FLAG_PERSISTENT | IEEE1394_REQUEST_FLAG_USE_LOCAL_HOST_EUI;
    // The request number lies at offset 0, the flags at 4 and the device name at 24, seven bytes
    // with its terminator; the rest stays zero.
    std::memcpy(&b[0], &number, 4);
    std::memcpy(&b[4], &flags, 4);
    std::memcpy(&b[24], "JMDBUS", 7);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(bus, IOCTL_IEEE1394_API_REQUEST, b.data(), DWORD(b.size()), nullptr, 0, &got, nullptr);
    // Read before CloseHandle, which may overwrite the last error.
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(bus);
    return error;
}

void ClockedProcess::step()
{
    if (!manual_) {
        std::this_thread::sleep_for(1ms);
        return;
    }
    machine_->clock().advance(std::chrono::nanoseconds(1ms).count());
    if (!settledSteps_) {
        std::this_thread::sleep_for(20us);
        return;
    }
    std::string busy;
    // The 10 s are real time, not clock time. Running out is only printed, and the test goes on
    // with the next step.
    if (!jmdbus::testing::waitThreadsAsleep(std::chrono::seconds(10), &busy))
        std::fprintf(stderr, "unit bed: threads still run 10 s after a clock step: %s\n", busy.c_str());
}

void ClockedProcess::pass(std::chrono::milliseconds time)
{
    // One step per millisecond, so 1s makes 1000 steps; zero or less makes none.
    for (int64_t i = 0; i < time.count(); ++i) step();
}

bool ClockedProcess::settle(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const int64_t end = machine_->clock().now() + std::chrono::nanoseconds(limit).count();
    // The condition is looked at before the limit, so the last step still gets its check and a
    // limit of 0 tests done() once without moving the clock.
    while (!done()) {
        if (machine_->clock().now() >= end) return false;
        step();
    }
    return true;
}

void ClockedProcess::run(const std::function<void()>& fn)
{
    sim::runInProcessWhileStepping(process_, fn, [this](const std::atomic<bool>&) { step(); });
}

// Runs on the caller's thread without moving the clock. If Initialize fails the object is released
// and *bank is null again.
HRESULT UnitBed::createParmBank(IZuParmBank** bank)
{
    *bank = nullptr;
    sim::ProcessScope scope(process());
    HRESULT hr = CoCreateInstance(CLSID_ParmBank, nullptr, CLSCTX_INPROC_SERVER, IID_IZuParmBank, reinterpret_cast<void**>(bank));
    if (FAILED(hr)) return hr;
    hr = (*bank)->Initialize(0, 0, 0);
    if (FAILED(hr)) {
        (*bank)->Release();
        *bank = nullptr;
    }
    return hr;
}

HRESULT UnitBed::connectedParmBank(const std::string& unitName, IZuParmBank** bank)
{
    HRESULT hr = createParmBank(bank);
    if (FAILED(hr)) return hr;
    const auto [low, high] = idWords(unitName);
    // Connecting waits on the clock, so it goes through call(); made directly on this thread,
    // nothing here would move a manual clock on.
    hr = call([&] { return (*bank)->Connect(low, high); });
    if (FAILED(hr)) {
        run([&] { (*bank)->Release(); });
        *bank = nullptr;
    }
    return hr;
}

std::shared_ptr<sim::units::Unit> UnitBed::unit(const std::string& name) const
{
    return buses_ ? buses_->bed().unit(name) : nullptr;
}

// Low word first: 0x0011223344556677 gives 0x44556677 and 0x00112233. An unknown name gives all
// ones in both words.
std::pair<uint32_t, uint32_t> UnitBed::idWords(const std::string& name) const
{
    const auto u = unit(name);
    const uint64_t id = u ? u->uniqueId() : ~uint64_t(0);
    return {uint32_t(id), uint32_t(id >> 32)};
}

std::shared_ptr<sim::units::SysExEndpoint> UnitBed::endpoint(const std::string& name) const
{
    const auto u = unit(name);
    return u ? sim::units::sysExEndpoint(*u) : nullptr;
}

std::shared_ptr<sim::units::TransferUnit> UnitBed::transfer(const std::string& name) const
{
    const auto u = unit(name);
    return u ? sim::units::transferUnit(*u) : nullptr;
}

int32_t UnitBed::unitValue(const std::string& name, uint16_t paramId, uint16_t channel, uint16_t element) const
{
    int32_t v = INT32_MIN;
    if (auto ep = endpoint(name))
        ep->withMemory([&](sim::units::Ht470ParmMemory& m) {
            // Set again in case Get touched v before refusing the address. An unknown unit never
            // gets here and keeps the same INT32_MIN.
            if (!m.Get(paramId, channel, element, &v)) v = INT32_MIN;
        });
    return v;
}

// Messages come port by port, so with several editor ports their order is not the order of arrival
// across ports.
std::vector<std::vector<uint8_t>> UnitBed::editorMessages(const std::string& name) const
{
    std::vector<std::vector<uint8_t>> out;
    const auto t = transfer(name);
    if (!t) return out;
    const auto ports = t->ports();
    for (uint32_t i = 0; i < ports.size(); ++i) {
        if (ports[i].type != sim::units::kPortEdit) continue;
        for (const auto& block : t->received(i))
            for (auto& m : Split(block)) out.push_back(std::move(m));
    }
    return out;
}

int UnitBed::changesReceived(const std::string& name, uint16_t paramId, uint16_t channel) const
{
    int n = 0;
    for (const auto& m : editorMessages(name)) {
        // F0 43 1n 3E 14 01 01|03 p p p c c c v v v v v F7
        if (m.size() != 19 || m[1] != 0x43 || (m[2] >> 4) != 1 || m[3] != 0x3E || m[4] != 0x14 || m[5] != 0x01) continue;
        if (m[6] != 0x01 && m[6] != 0x03) continue;
        // The value is not compared, so repeated changes to one address all count, whatever they
        // set.
        if (Id3(&m[7]) == paramId && Id3(&m[10]) == channel) ++n;
    }
    return n;
}

}  // namespace parmbank::testing
