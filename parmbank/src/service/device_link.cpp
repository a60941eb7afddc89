/*
 * Finds the editor ports of the matching units on the bus, opens one and passes what the library
 * reports on to a sink. RefreshDevices fills entries_, Open picks its entry from that list and
 * advises the port observer, and Close undoes this and empties the list again. Received messages
 * go through the receive thread, while status events reach the sink inside the library's callback,
 * under the observer's mutex. The observers are reference counted and may outlive the link, so the
 * destructor cuts them off from the sink before it releases them.
 */
#include "device_link.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace parmbank {

namespace {
// The port events the link asks for: received messages, receive errors, connection lost.
constexpr ULONG kPortEvents = VAE_PORT_DATA | VAE_PORT_RECEIVEERROR | VAE_PORT_DISCONNECTED;
}  // namespace

// The bus observer: the unit list changed after a bus reset.
class DeviceLink::AsyncObserver final : public IVekAsyncObserver {
public:
    explicit AsyncObserver(SysExSink& sink) : sink_(&sink) {}
    STDMETHOD(QueryInterface)(REFIID, void** ppv) override
    {
        // Refuses each interface id, IUnknown included, so the observer is usable only through the
        // pointer given to Advise.
        if (ppv) *ppv = nullptr;
        return E_FAIL;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ULONG(++refs_); }
    STDMETHOD_(ULONG, Release)() override
    {
        // The new count is kept in a local because refs_ is gone after the delete.
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    STDMETHOD(Event)(ULONG code) override
    {
        if (code == VAE_DEVICECHANGE) {
            // Held across OnStatus: detach waits for a running call, and once it has returned the
            // sink is not called again.
            std::lock_guard g(m_);
            if (sink_) sink_->OnStatus(ModelStatusKind::DeviceListChanged, nullptr, 0);
            return S_OK;
        }
        return code == VAE_BUSRESET ? S_OK : E_FAIL;
    }
    void detach()
    {
        std::lock_guard g(m_);
        sink_ = nullptr;
    }

private:
    // Starts at 1 for the link, which gives this reference back in its destructor.
    std::atomic<long> refs_{1};
    std::mutex m_;
    SysExSink* sink_;
};

// The port observer: owns the receive thread.
class DeviceLink::AsyncPortObserver final : public IVekAsyncPortObserver {
public:
    explicit AsyncPortObserver(SysExSink& sink) : sink_(&sink), receive(sink) { (void)receive.start(); }
    STDMETHOD(QueryInterface)(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_FAIL;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ULONG(++refs_); }
    STDMETHOD_(ULONG, Release)() override
    {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    STDMETHOD(Event)(IVekAsyncPort*, ULONG code, ULONG_PTR info, ULONG_PTR) override
    {
        switch (code) {
        case VAE_PORT_DATA: {
            const auto* d = reinterpret_cast<const VekAsyncData*>(info);
            // The length is tested before the first byte is read; an empty packet or one that does
            // not begin a SysEx message never reaches the receive thread.
            if (!d || !d->data || d->length == 0 || d->data[0] != kSysExStart) return E_FAIL;
            receive.push(d->data, d->length);
            return S_OK;
        }
        case VAE_PORT_DISCONNECTED: {
            std::lock_guard g(m_);
            if (sink_) sink_->OnStatus(ModelStatusKind::PortDisconnected, nullptr, 0);
            return S_OK;
        }
        case VAE_PORT_SENDRESULT:
            return S_OK;
        default:
            return E_FAIL;
        }
    }
    // The owner goes: no further status, and the receive thread ends with what it holds undispatched.
    void detach()
    {
        {
            // The mutex is free again before the receive thread is stopped, so a disconnect event
            // waiting for it is not held up by the stop.
            std::lock_guard g(m_);
            sink_ = nullptr;
        }
        receive.stop();
    }

private:
    std::atomic<long> refs_{1};
    std::mutex m_;
    SysExSink* sink_;

public:
    // Declared last, so it is built after the mutex and the sink pointer and destroyed before
    // them.
    MidiReceiveThread receive;
};

// The observers exist even when the library cannot be created. root_ is then null, and
// RefreshDevices and Open return false.
DeviceLink::DeviceLink(SysExSink& sink) : sink_(sink)
{
    portObserver_ = new AsyncPortObserver(sink);
    busObserver_ = new AsyncObserver(sink);
    // S_FALSE (COM already initialized on this thread) counts as success too and needs its own
    // CoUninitialize.
    comInitialized_ = SUCCEEDED(CoInitialize(nullptr));
    if (FAILED(CoCreateInstance(CLSID_VekAsync, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IVekAsync,
                                reinterpret_cast<void**>(&root_))))
        root_ = nullptr;
}

DeviceLink::~DeviceLink()
{
    Close();
    if (root_) {
        if (busAdvised_) (void)root_->Advise(0, busObserver_);
        root_->Release();
        root_ = nullptr;
    }
    // Detaching comes before the release: if the library still holds a reference, the observer
    // lives on without a pointer to the sink.
    portObserver_->detach();
    busObserver_->detach();
    portObserver_->Release();
    busObserver_->Release();
    // Comes last, after the root object is released, and only to balance a CoInitialize that
    // succeeded.
    if (comInitialized_) CoUninitialize();
}

DeviceLink::DeviceLink(SysExSink& sink, IVekAsync* root) : sink_(sink), root_(root)
{
    portObserver_ = new AsyncPortObserver(sink);
    busObserver_ = new AsyncObserver(sink);
    // The link takes its own reference, which the destructor releases; the caller keeps its own.
    if (root_) root_->AddRef();
}

MidiReceiveThread& DeviceLink::receiver()
{
    return portObserver_->receive;
}

bool DeviceLink::RefreshDevices(std::vector<std::string>* names)
{
    entries_.clear();
    if (!root_) return false;
    VekAsyncDevList devs{};
    if (FAILED(root_->GetDevs(&devs))) return false;
    bool ok = true;
    for (ULONG i = 0; ok && devs.entries && i < devs.count; ++i) {
        const VekAsyncDevInfo& d = devs.entries[i];
        if (d.vendorId != kUnitVendor || (d.modelId != kModelHt470ds && d.modelId != kModelHt470r)) continue;
        IVekAsyncDev* dev = nullptr;
        if (FAILED(root_->OpenDev(d.uniqueIdLow, d.uniqueIdHigh, &dev)) || !dev) {
            // Leaves the loop instead of returning, so that the device list is still freed below.
            ok = false;
            break;
        }
        VekAsyncPortList ports{};
        if (FAILED(dev->GetPorts(&ports))) {
            dev->Release();
            ok = false;
            break;
        }
        // A name that fills its block without a zero is cut at the block.
        std::string name(d.name, strnlen(d.name, sizeof d.name));
        if (name.empty()) name = "unnamed";
        for (ULONG p = 0; ports.entries && p < ports.count; ++p) {
            const VekAsyncPortInfo& info = ports.entries[p];
            if (info.type != kEditorPortType) continue;
            DeviceEntry e{d.uniqueIdLow, d.uniqueIdHigh, info.index, info.maxPacketSize, name};
            // The port this link has open is not probed, since the probe would open it a second
            // time and reset it.
            const bool current = port_ && current_[0] == e.deviceId && current_[1] == e.deviceId2 && current_[2] == e.portId;
            if (!current) {
                IVekAsyncPort* probe = nullptr;
                if (SUCCEEDED(dev->OpenPort(info.index, &probe)) && probe) {
                    (void)probe->Reset(VEK_RESET_RECEIVE | VEK_RESET_SEND);
                    probe->Release();
                } else {
                    e.name = "! " + e.name;  // in use by another client
                }
            }
            entries_.push_back(std::move(e));
        }
        CoTaskMemFree(ports.entries);
        dev->Release();
    }
    CoTaskMemFree(devs.entries);
    if (!ok) return false;
    std::stable_sort(entries_.begin(), entries_.end(), [](const DeviceEntry& a, const DeviceEntry& b) {
        // The high word weighs first: deviceId2 1 with deviceId 5 gives 0x100000005, after each id
        // whose high word is 0. Sorting also keeps the numbering below independent of the order on
        // the bus.
        const uint64_t ia = uint64_t(a.deviceId2) << 32 | a.deviceId, ib = uint64_t(b.deviceId2) << 32 | b.deviceId;
        return ia != ib ? ia < ib : a.portId < b.portId;
    });
    // Equal names are numbered: the second "<name> (2)", the third "<name> (3)".
    for (size_t i = 0; i < entries_.size(); ++i) {
        // A renamed entry no longer equals the base: from "A", "A", "A" the first round makes "A
        // (2)" and "A (3)", and later rounds find no match.
        const std::string base = entries_[i].name;
        int number = 2;
        for (size_t j = i + 1; j < entries_.size(); ++j)
            if (entries_[j].name == base) entries_[j].name = base + " (" + std::to_string(number++) + ")";
    }
    if (names)
        for (const auto& e : entries_) names->push_back(e.name);
    return true;
}

bool DeviceLink::Open(uint32_t deviceId, uint32_t deviceId2)
{
    if (!root_) return false;
    if (entries_.empty()) (void)RefreshDevices(nullptr);
    // The ids name a unit, not a port: of several editor ports the first in list order is taken.
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const DeviceEntry& e) { return e.deviceId == deviceId && e.deviceId2 == deviceId2; });
    if (it == entries_.end()) return false;
    // A copy, because Close empties entries_ and would leave the iterator dangling.
    const DeviceEntry entry = *it;
    // An Open that failed halfway may have left only dev_ set, so both are tested.
    if (port_ || dev_) Close();
    if (FAILED(root_->OpenDev(deviceId, deviceId2, &dev_)) || !dev_) {
        dev_ = nullptr;
        return false;
    }
    // Advised once and kept through Close, so device list changes are reported while no port is
    // open; only the destructor withdraws it.
    if (!busAdvised_) busAdvised_ = SUCCEEDED(root_->Advise(VAE_DEVICECHANGE, busObserver_));
    if (FAILED(dev_->OpenPort(entry.portId, &port_)) || !port_) {
        port_ = nullptr;
        return false;
    }
    if (FAILED(port_->Advise(kPortEvents, portObserver_))) return false;
    current_[0] = deviceId;
    current_[1] = deviceId2;
    current_[2] = entry.portId;
    maxPayload_ = entry.maxPayload;
    return true;
}

void DeviceLink::Close()
{
    if (port_) {
        (void)port_->Advise(0, portObserver_);
        (void)port_->Reset(VEK_RESET_RECEIVE | VEK_RESET_SEND);
        port_->Release();
        port_ = nullptr;
    }
    if (dev_) {
        dev_->Release();
        dev_ = nullptr;
    }
    current_[0] = current_[1] = current_[2] = 0;
    maxPayload_ = 0;
    entries_.clear();
}

}  // namespace parmbank
