// The unit connection of a model service: the transfer library's root object, the units of the
// HT470 family with their editor ports ("EDIT"), the open port, and the two observers through
// which the library reports bus events and received messages.
#pragma once

#include <jmdasync/jmdasync.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "parmbank/sysex.h"
#include "transport.h"

namespace parmbank {

inline constexpr uint32_t kUnitVendor = 0xA0DE;
inline constexpr uint32_t kModelHt470ds = 0x100012;
inline constexpr uint32_t kModelHt470r = 0x100011;
inline constexpr uint32_t kEditorPortType = VEK_PORT_EDIT;

struct DeviceEntry {
    uint32_t deviceId = 0;   // low word of the unit id
    uint32_t deviceId2 = 0;  // high word
    uint32_t portId = 0;
    uint32_t maxPayload = 0;
    std::string name;
};

class DeviceLink {
public:
    // sink takes the received messages (on the receive thread) and the link's own status events
    // (PortDisconnected, DeviceListChanged).
    explicit DeviceLink(SysExSink& sink);
    // On a given root object (tests); it is held until the link goes.
    DeviceLink(SysExSink& sink, IVekAsync* root);
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Lists the HT470 units' editor ports (names in list order); false when the library fails.
    bool RefreshDevices(std::vector<std::string>* names);
    bool Open(uint32_t deviceId, uint32_t deviceId2);
    void Close();

    bool hasLibrary() const { return root_ != nullptr; }
    IVekAsyncPort* port() const { return port_; }
    uint32_t maxPayload() const { return maxPayload_; }
    std::vector<DeviceEntry> entries() const { return entries_; }
    // The port observer's receive path (tests and the fuzz target).
    MidiReceiveThread& receiver();

private:
    class AsyncObserver;
    class AsyncPortObserver;

    SysExSink& sink_;
    IVekAsync* root_ = nullptr;
    IVekAsyncDev* dev_ = nullptr;
    IVekAsyncPort* port_ = nullptr;
    AsyncPortObserver* portObserver_ = nullptr;
    AsyncObserver* busObserver_ = nullptr;
    bool busAdvised_ = false;
    std::vector<DeviceEntry> entries_;
    uint32_t current_[3] = {0, 0, 0};  // deviceId, deviceId2, port id; all 0 when closed
    uint32_t maxPayload_ = 0;
    bool comInitialized_ = false;
};

}  // namespace parmbank
