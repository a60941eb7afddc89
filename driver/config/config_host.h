// What the configuration family asks of the bus device: the device mutex, the low-latency buffer
// sizes the device keeps, its open handles, the work item that expires commands, and the calls it
// makes into the child devices and the low-latency client (which stand above it). The bus device
// implements it and forwards the child and low-latency calls to its families.
#pragma once

#include <wdm.h>

namespace jmdbus {

class IConfigHost {
public:
    // Serialises the configuration family and the child-device attach codes.
    virtual KMUTEX& deviceMutex() = 0;

    // The low-latency buffer size and its smallest allowed value (reset at every start).
    virtual ULONG bufferSize() = 0;
    virtual void setBufferSize(ULONG size) = 0;
    virtual ULONG minimumBufferSize() = 0;
    virtual void setMinimumBufferSize(ULONG size) = 0;

    // Handles open on the bus device, and whether every one was opened with this file name.
    virtual LONG openHandles() = 0;
    virtual bool onlyHandlesNamed(PCWSTR name) = 0;
    // The host controller's unique id (read at start).
    virtual ULONG64 hostUniqueId() = 0;
    // Queues the expiry of the commands a time-out or cancel took out (Configuration::runExpiries);
    // false when the device is being removed.
    virtual bool queueCommandExpiry() = 0;

    // ---- the low-latency client
    // Arms the client's 0.5 s reset.
    virtual void armLowLatencyReset() = 0;
    virtual bool lowLatencyOpen() = 0;
    // Signals the client's event of this index (0 based).
    virtual void signalLowLatencyEvent(ULONG index) = 0;
    // Puts each output buffer on the transmit slot of the same unit channel.
    virtual void remapLowLatencyOutputs() = 0;

    // ---- the child devices
    // The lowest free unit slot, taken (-1: none free), and its release.
    virtual LONG takeUnitSlot() = 0;
    virtual void freeUnitSlot(LONG slot) = 0;
    struct AudioChildChanges {
        bool playbackChanged = false;
        bool captureChanged = false;
        bool playbackRecreate = false;
        bool captureRecreate = false;
    };
    // Which WDM sides of the audio child change (the recorded counts follow).
    virtual AudioChildChanges checkAudioChildChanges() = 0;
    virtual bool createAudioChild() = 0;
    virtual bool createMidiChildren() = 0;
    // kind audio: every audio child; kind MIDI: the MIDI child of deviceNumber.
    virtual bool retireChildDevices(ULONG kind, ULONG deviceNumber) = 0;
    // Wait until Plug and Play reported the new children / removed the retired ones; false on
    // time-out.
    virtual bool waitChildrenReported(bool audio, bool midi) = 0;
    virtual bool waitChildrenRetired(bool audio, bool midi) = 0;
    virtual void rebuildNameTables() = 0;
    // Writes the pin names of the four name tables.
    virtual void updateKsNames() = 0;

protected:
    ~IConfigHost() = default;
};

}  // namespace jmdbus
