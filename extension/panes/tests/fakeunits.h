// Test support: a transfer library of the test's (devices with their port tables and faults, the
// messages each host-extension port took; it refuses what the real one refuses), a driver client
// whose status the test writes, and an IO module over both with its later parts' calls recorded.
#pragma once

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "htpanes/wixrho.h"
#include "parmbank/param_table.h"
#include "parmbank/testing/recording_bank.h"
#include "zusystem/testing/zuscripted_client.h"

namespace htpanestest {

using namespace Quellmark;

// --- a transfer library of the test's ----------------------------------------------------------------

struct FakePort;

struct PortRecord {
    std::mutex m;
    std::vector<std::vector<uint8_t>> sent;
    IVekAsyncPortObserver* observer = nullptr;
};

struct FakeDevice {
    uint64_t id = 0;
    std::vector<VekAsyncPortInfo> ports;
    bool failGetPorts = false;
    bool failOpenPort = false;
    bool failOpenDev = false;
    std::shared_ptr<PortRecord> port = std::make_shared<PortRecord>();
};

// Counts every reference the IO module takes and gives back, so that a test can see them balanced.
struct Counts {
    std::atomic<int> live{0};
};

template <class I>
struct Counted : I {
    explicit Counted(Counts& c) : counts(c) { ++counts.live; }
    virtual ~Counted() = default;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG n = --refs;
        if (n == 0) {
            --counts.live;
            delete this;
        }
        return n;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    Counts& counts;
    std::atomic<ULONG> refs{1};
};

struct FakePort final : Counted<IVekAsyncPort> {
    FakePort(Counts& c, std::shared_ptr<PortRecord> r, ULONG packet) : Counted(c), record(std::move(r)), packet(packet) {}
    ~FakePort() override
    {
        if (record->observer) record->observer->Release();
        record->observer = nullptr;
    }
    std::shared_ptr<PortRecord> record;
    ULONG packet;
    HRESULT STDMETHODCALLTYPE Advise(ULONG mask, IVekAsyncPortObserver* o) override
    {
        if (o) o->AddRef();
        if (record->observer) record->observer->Release();
        record->observer = mask ? o : nullptr;
        if (!mask && o) o->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Output(ULONG type, ULONG size, const BYTE* data, ULONG_PTR context) override
    {
        const ULONG payload = (packet < 512 ? packet : 512) - 16;
        if (type != 1 || !data || size > 255 * payload || context != size) return E_FAIL;
        std::lock_guard g(record->m);
        record->sent.emplace_back(data, data + size);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset(ULONG) override { return S_OK; }
};

struct FakeDev final : Counted<IVekAsyncDev> {
    FakeDev(Counts& c, FakeDevice& d) : Counted(c), device(d) {}
    FakeDevice& device;
    HRESULT STDMETHODCALLTYPE GetPorts(VekAsyncPortList* list) override
    {
        if (!list) return E_POINTER;
        if (device.failGetPorts) return E_FAIL;  // a unit fault: the port table unreadable
        list->count = static_cast<ULONG>(device.ports.size());
        list->entries = static_cast<VekAsyncPortInfo*>(CoTaskMemAlloc(sizeof(VekAsyncPortInfo) * device.ports.size()));
        std::memcpy(list->entries, device.ports.data(), sizeof(VekAsyncPortInfo) * device.ports.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPort(ULONG index, IVekAsyncPort** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        for (const VekAsyncPortInfo& p : device.ports)
            if (p.index == index) {
                if (device.failOpenPort) return E_FAIL;
                *out = new FakePort(counts, device.port, p.maxPacketSize);
                return S_OK;
            }
        return E_INVALIDARG;
    }
};

struct FakeAsync final : Counted<IVekAsync> {
    FakeAsync(Counts& c, std::vector<FakeDevice>& d) : Counted(c), devices(d) {}
    std::vector<FakeDevice>& devices;
    HRESULT STDMETHODCALLTYPE GetDevs(VekAsyncDevList* list) override
    {
        if (!list) return E_POINTER;
        list->count = static_cast<ULONG>(devices.size());
        list->entries = static_cast<VekAsyncDevInfo*>(CoTaskMemAlloc(sizeof(VekAsyncDevInfo) * (devices.size() + 1)));
        for (std::size_t i = 0; i < devices.size(); ++i) {
            VekAsyncDevInfo info{};
            info.uniqueIdLow = static_cast<ULONG>(devices[i].id);
            info.uniqueIdHigh = static_cast<ULONG>(devices[i].id >> 32);
            list->entries[i] = info;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenDev(ULONG low, ULONG high, IVekAsyncDev** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        for (FakeDevice& d : devices)
            if (d.id == ((static_cast<uint64_t>(high) << 32) | low)) {
                if (d.failOpenDev) return E_ACCESSDENIED;  // held by another client
                *out = new FakeDev(counts, d);
                return S_OK;
            }
        return E_FAIL;  // not on the bus
    }
    HRESULT STDMETHODCALLTYPE Advise(ULONG, IVekAsyncObserver*) override { return S_OK; }
};

// --- the IO module over them ---------------------------------------------------------------------------

inline zusystem::ZuSystemUnit unitEntry(uint64_t id, const char* model, const char* name, uint32_t modes = 4)
{
    zusystem::ZuSystemUnit u{};
    u.deviceId = id;
    std::snprintf(u.modelName, sizeof u.modelName, "%s", model);
    std::snprintf(u.unitName, sizeof u.unitName, "%s", name);
    u.digitalIoModeCount = modes;
    return u;
}

// The channel names of each unit's inputs and outputs.
inline const std::vector<std::string>& channelNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 1; i <= 8; ++i) n.push_back("Analog " + std::to_string(i));
        for (int i = 1; i <= 8; ++i) n.push_back("ADAT " + std::to_string(i));
        for (const char* s : {"S/PDIF (coax) L", "S/PDIF (coax) R", "S/PDIF (opt) L", "S/PDIF (opt) R"}) n.push_back(s);
        return n;
    }();
    return names;
}

struct Driver {
    std::mutex m;
    zusystem::ZuSystemStatus status{};
    int facades = 0;
    int statusReads = 0;
    // Each unit's input and output channel names as the driver lists them.
    std::vector<std::string> ports = channelNames();
    // The digital I/O modes the driver was asked to set: unit id and mode index.
    std::vector<std::pair<uint64_t, uint32_t>> modeSets;
    // What a digital I/O mode change answers when the unit is listed (0 done, 4810 done at once,
    // anything else refused: the mode stays).
    std::uint32_t modeAnswer = 0;
    // The units asked to show themselves (their lights).
    std::vector<uint64_t> identified;
    void set(std::vector<zusystem::ZuSystemUnit> units)
    {
        std::lock_guard g(m);
        status = zusystem::ZuSystemStatus{};
        status.unitCount = static_cast<uint32_t>(units.size());
        for (std::size_t i = 0; i < units.size() && i < zusystem::kZuMaxUnits; ++i) status.units[i] = units[i];
    }
};

// A driver client that reads the test's status at each call (and counts the reads).
struct LiveClient final : zusystem::testing::ScriptedClient {
    explicit LiveClient(Driver& d) : driver(d) {}
    Driver& driver;
    std::uint32_t getSystemStatus(zusystem::ZuSystemStatus* s) override
    {
        std::lock_guard g(driver.m);
        ++driver.statusReads;
        *s = driver.status;
        return 0;
    }
    // A unit's current digital I/O mode is its entry's; a set changes the entry (87 for a unit
    // the status does not hold).
    std::uint32_t getDigitalIoMode(std::uint64_t id, std::uint32_t* mode) override
    {
        std::lock_guard g(driver.m);
        for (std::uint32_t i = 0; i < driver.status.unitCount && i < zusystem::kZuMaxUnits; ++i)
            if (driver.status.units[i].deviceId == id) {
                *mode = driver.status.units[i].digitalIoMode;
                return 0;
            }
        return 87;
    }
    std::uint32_t setDigitalIoMode(std::uint64_t id, std::uint32_t mode) override
    {
        std::lock_guard g(driver.m);
        for (std::uint32_t i = 0; i < driver.status.unitCount && i < zusystem::kZuMaxUnits; ++i)
            if (driver.status.units[i].deviceId == id) {
                driver.modeSets.emplace_back(id, mode);
                if (driver.modeAnswer == 0 || driver.modeAnswer == zusystem::kZuCompletedAtOnce)
                    driver.status.units[i].digitalIoMode = mode;
                return driver.modeAnswer;
            }
        return 87;
    }
    std::uint32_t identifyDevice(std::uint64_t id) override
    {
        std::lock_guard g(driver.m);
        driver.identified.push_back(id);
        return 0;
    }
    std::uint32_t getPortCount(std::uint64_t, bool, std::uint32_t* count) override
    {
        std::lock_guard g(driver.m);
        *count = static_cast<std::uint32_t>(driver.ports.size());
        return 0;
    }
    std::uint32_t getPortNames(std::uint64_t, bool, zusystem::ZuPortName* names, std::uint32_t capacity) override
    {
        std::lock_guard g(driver.m);
        if (capacity < driver.ports.size()) return 87;
        for (std::size_t i = 0; i < driver.ports.size(); ++i) {
            std::memset(names[i], 0, sizeof names[i]);
            std::snprintf(names[i], sizeof names[i], "%s", driver.ports[i].c_str());
        }
        return 0;
    }
};

class TestModule : public WIX_RHO {
public:
    TestModule(Driver& d, IVekAsync* transfer) : driver_(d), transfer_(transfer) {}
    bool master = true;
    uint32 slept = 0;
    std::vector<std::string> calls;
    std::mutex callsMutex;
    void note(const char* what)
    {
        std::lock_guard g(callsMutex);
        calls.push_back(what);
    }
    int count(const std::string& what)
    {
        std::lock_guard g(callsMutex);
        int n = 0;
        for (const std::string& c : calls) n += c == what;
        return n;
    }
    bool useHostsDriverList = false;  // true: the host's master driver decides, as in the product
    bool runExternalEffects = false;  // true: the external effects run (CExternalFX), besides being noted
    bool livePanes = false;           // true: the input-channel panes are released for real
    bool isMasterDriverSelected() override { return useHostsDriverList ? WIX_RHO::isMasterDriverSelected() : master; }
    using WIX_RHO::currentProject;
    using WIX_RHO::hostAttachedFlag;
    using WIX_RHO::rebindUnitExternalEffects;
    using WIX_RHO::setupReadFlag;
    using WIX_RHO::setupStoredFlag;

protected:
    CZuDriverLib* createDriverLib() override
    {
        ++driver_.facades;
        return new CZuDriverLib(new LiveClient(driver_));
    }
    // The test's transfer library; without one the real one (on a bed of simulated units).
    IVekAsync* createTransferLibrary() override
    {
        if (!transfer_) return WIX_RHO::createTransferLibrary();
        transfer_->AddRef();
        return transfer_;
    }
    void sleepMs(uint32 ms) override { slept += ms; }
    void refreshHardwarePane() override { note("refreshHardwarePane"); }
    void removeExternalEffects() override
    {
        note("removeExternalEffects");
        if (runExternalEffects) WIX_RHO::removeExternalEffects();
    }
    void rebindExternalEffects() override
    {
        note("rebindExternalEffects");
        if (runExternalEffects) WIX_RHO::rebindExternalEffects();
    }
    void releaseInputPanes() override
    {
        note("releaseInputPanes");
        if (livePanes) WIX_RHO::releaseInputPanes();
    }
    void giveHardwareController(CVekDevInfo*, int32 id, int32) override { note(("controller " + std::to_string(id)).c_str()); }

private:
    Driver& driver_;
    IVekAsync* transfer_;
};

// The IO module on a bed of simulated units: the real transfer library, the test's driver status,
// the family's driver as the master.
class BedModule final : public WIX_RHO {
public:
    explicit BedModule(Driver& d) : driver_(d) {}
    uint32 slept = 0;
    bool isMasterDriverSelected() override { return true; }

protected:
    CZuDriverLib* createDriverLib() override { return new CZuDriverLib(new LiveClient(driver_)); }
    void sleepMs(uint32 ms) override { slept += ms; }

private:
    Driver& driver_;
};

// Each instance CoCreateInstance makes is a recording memory of its own (the units', the reset's
// and the restore's scratch memories); the factory keeps one reference of each.
class FreshBanks final : public IClassFactory {
public:
    ~FreshBanks()
    {
        for (parmbank::testing::RecordingParmBank* bank : made_) bank->Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* bank = new parmbank::testing::RecordingParmBank;
        std::lock_guard g(m_);
        made_.push_back(bank);
        return bank->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    parmbank::testing::RecordingParmBank* of(IZuParmBank* memory)
    {
        std::lock_guard g(m_);
        for (parmbank::testing::RecordingParmBank* bank : made_)
            if (static_cast<IZuParmBank*>(bank) == memory) return bank;
        return nullptr;
    }
    int count()
    {
        std::lock_guard g(m_);
        return static_cast<int>(made_.size());
    }

private:
    std::mutex m_;
    std::vector<parmbank::testing::RecordingParmBank*> made_;
};

constexpr uint64_t kDesk = 0x0003DB0001000001ull;
constexpr uint64_t kRack = 0x0003DB0001000002ull;
constexpr uint64_t kDesk2 = 0x0003DB0001000003ull;
constexpr uint64_t kSynth = 0x0003DB0002000004ull;

inline FakeDevice device(uint64_t id, ULONG packet = 512)
{
    FakeDevice d;
    d.id = id;
    d.ports = {{0, VEK_PORT_CONNECTION_MANAGER, 512}, {1, VEK_PORT_EDIT, 512}, {2, VEK_PORT_HOST_EXTENSION, packet}};
    return d;
}

inline std::vector<uint8_t> bytes(const uint8* data, uint32 n)
{
    return std::vector<uint8_t>(data, data + n);
}

// A small KADE block: id "AB", point p's value k a step of p + k within the parameter's range.
struct Kade {
    uint8 block[kKadeBlockSize] = {};
    int32 value(int32 p, int32 k) const { return minimum[k] + (p + k) % width[k]; }
    int32 minimum[17] = {};
    int32 width[17] = {};
};

inline Kade makeKade(IZuParmBank* bank)
{
    Kade kade;
    std::memcpy(kade.block, "KADE", 4);
    kade.block[8] = 1;
    kade.block[16] = 'A';
    kade.block[17] = 'B';
    for (int32 k = 0; k < 17; ++k) {
        int lo = 0, hi = 0, isSigned = 0;
        (void)bank->GetRange(static_cast<uint16>(parmbank::MorphCompAttack + k), &lo, &hi, &isSigned);
        kade.minimum[k] = lo < 0 ? 0 : lo;  // the block holds 16-bit values as they are
        kade.width[k] = std::min(hi - kade.minimum[k] + 1, 5);
    }
    for (int32 p = 0; p < 9; ++p)
        for (int32 k = 0; k < 17; ++k) {
            const auto v = static_cast<uint16>(kade.value(p, k));
            kade.block[32 + 40 * p + 2 * k] = static_cast<uint8>(v >> 8);
            kade.block[32 + 40 * p + 2 * k + 1] = static_cast<uint8>(v);
        }
    return kade;
}

}  // namespace htpanestest
