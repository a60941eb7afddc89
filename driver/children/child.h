// The child devices of a bus device, on which the WDM audio and MIDI function drivers load: one
// audio child per bus device (the computer's WDM playback and capture channels) and one MIDI child
// per unit with MIDI ports. Also the unit slots and the channel and port name tables they are named
// from, the kernel-streaming pin names, and the attachments the function drivers make through the
// child-device control codes.
#pragma once

#include <kit/kit.h>

#include <jmdbus/jmdbus_config.h>
#include <jmdbus/jmdbus_pdo.h>

#include "children/child_host.h"

class CJmrFWStream;
class CJmrFWStreamEngine;
namespace jmdbus {
class ChildDevices;
class Configuration;
}  // namespace jmdbus

// Plug and Play state of a child device, as the child keeps it.
enum : ULONG {
    kChildNotStarted = 0,
    kChildStarted = 1,
    kChildStopPending = 2,
    kChildStopped = 3,
    kChildRemovePending = 4,
    kChildSurpriseRemoved = 5,
    kChildDeleted = 6,
};

// Bus type the children report.
DEFINE_GUID(GUID_BUS_TYPE_JMDBUS, 0x31662417, 0x20A6, 0x47CF, 0xB9, 0xF4, 0x2E, 0xD1, 0xFA, 0x24, 0xC0, 0x8A);

// One child device. Its class object is the device extension; it lives in the driver's child list
// from its creation until Plug and Play removes it after a relations answer left it out (or its
// bus device goes). The in-service flags and the relations marks change under the child list's lock.
class CJmrFWBusChild final : public kit::Device {
public:
    CJmrFWBusChild(PDEVICE_OBJECT self, jmdbus::ChildDevices* family);

    [[nodiscard]] NTSTATUS dispatch(PIRP irp) override;

    bool isAudio() const noexcept { return kind != JMDBUS_PDO_KIND_MIDI; }
    // In service on a side the kind has (MIDI children set both flags).
    bool inService() const noexcept;

    LIST_ENTRY link{};
    // The bus device's side of its children.
    jmdbus::ChildDevices* const family;
    // MIDI child: the unit.
    ULONG deviceNumber = 0;
    ULONG64 deviceId = 0;
    WCHAR name[32] = {};
    ULONG kind = JMDBUS_PDO_KIND_AUDIO;
    bool hasPlayback = false;
    bool hasCapture = false;
    bool removed = false;   // left out of the last relations answer
    bool reported = false;  // included in a relations answer
    // MIDI child: both sides of the unit (device number, port counts, channels, pin-name GUIDs).
    JMDBUS_PDO_MIDI_INFO midiInfo{};
    // Audio child: the WDM endpoints.
    ULONG playbackChannels = 0;
    ULONG captureChannels = 0;
    ULONG rate = 0;
    ULONG sampleBits = 24;
    ULONG audioTimeOut = 5;
    ULONG pnpState = kChildNotStarted;
    ULONG previousPnpState = kChildNotStarted;
    SYSTEM_POWER_STATE systemPowerState = PowerSystemWorking;
    DEVICE_POWER_STATE devicePowerState = PowerDeviceD3;

private:
    [[nodiscard]] NTSTATUS pnp(PIRP irp);
    [[nodiscard]] NTSTATUS power(PIRP irp);
    [[nodiscard]] NTSTATUS queryId(PIRP irp);
    [[nodiscard]] NTSTATUS queryText(PIRP irp);
    [[nodiscard]] NTSTATUS queryCapabilities(PIRP irp);
    void setPnpState(ULONG state);
};

namespace jmdbus {

// Every child device of every bus device (the driver object keeps it).
using ChildList = kit::LockedList<CJmrFWBusChild, &CJmrFWBusChild::link>;

// One entry of a name table: where the channel or port is and what it is called.
struct NameEntry {
    ULONG deviceNumber;
    LONG slot;      // unit slot (MIDI tables), -1 otherwise
    ULONG index;    // channel or port index within its stream
    ULONG channel;  // isochronous channel of the stream
    CHAR name[66];  // "<device name> <channel or port name>", at most 65 characters
};

template <ULONG N>
struct NameTable {
    ULONG count = 0;
    NameEntry entries[N];
};

// The bus device's side of its children (member `children` of CJmrFWBus).
class ChildDevices {
public:
    ChildDevices(IChildHost& host, Configuration& config, CJmrFWStreamEngine& engine, ChildList& list);
    ~ChildDevices();
    ChildDevices(const ChildDevices&) = delete;
    ChildDevices& operator=(const ChildDevices&) = delete;

    // ---- unit slots
    // The lowest free slot, taken; -1 when all three are in use.
    LONG takeUnitSlot();
    void freeUnitSlot(LONG slot);
    // Pin-name GUID of a slot's transmit-side or receive-side ports.
    static const GUID& slotGuid(LONG slot, bool transmitSide);

    // ---- names
    void rebuildNameTables();
    // Writes the pin names of the four tables (MIDI-out, MIDI-in, playback, capture).
    void updateKsNames();
    [[nodiscard]] NTSTATUS updateKsNames(ULONG table);  // 0 playback, 1 MIDI-out, 2 capture, 3 MIDI-in
    const NameTable<64>& playbackNames() const noexcept { return playback_; }
    const NameTable<64>& captureNames() const noexcept { return capture_; }
    const NameTable<32>& midiOutNames() const noexcept { return midiOut_; }
    const NameTable<32>& midiInNames() const noexcept { return midiIn_; }
    // Slot and sub-channel of a MIDI-out port on the host transmit stream; false when unmapped or
    // out of the map's range.
    bool midiOutRoute(ULONG deviceNumber, ULONG port, ULONG* ring);

    // ---- children
    struct SideChanges {
        bool playbackChanged = false;
        bool captureChanged = false;
        bool playbackRecreate = false;
        bool captureRecreate = false;
    };
    // Which WDM sides of the audio child change (the recorded counts follow).
    SideChanges checkAudioChildChanges();
    bool createAudioChild();
    bool createMidiChildren();
    // kind audio: every audio child of this bus device; kind MIDI: the MIDI child of deviceNumber.
    bool retireChildDevices(ULONG kind, ULONG deviceNumber);
    // Invalidate the relations and wait (at most 10 s on the machine's clock) until Plug and Play
    // reported the new children / removed the retired ones and the WDM clients gave their buffers
    // back. False on time-out.
    bool waitChildrenReported(bool audio, bool midi);
    bool waitChildrenRetired(bool audio, bool midi);
    // Bus relations answer (PnP thread).
    [[nodiscard]] NTSTATUS answerBusRelations(PIRP irp);
    // Every child of this bus device goes (the bus device's removal).
    void deleteAll();
    // A child answered a Plug and Play or control request: wake a wait.
    void childActivity();

    // ---- what the children ask of their bus device
    ChildList& childList() noexcept { return list_; }
    ULONG adapterIndex() { return host_.adapterIndex(); }
    PDEVICE_OBJECT busPdo() { return host_.busPdo(); }

    // ---- the child-device control codes
    [[nodiscard]] NTSTATUS internalControl(CJmrFWBusChild* child, PIRP irp);

    // The audio child's formats (GET_STREAM_FORMAT).
    CJmrFWStream* captureSourceStream();

private:
    template <class F>
    void forEachChild(F f);  // own children, under the driver's child list lock
    bool clientsGaveBack();
    bool waitFor(bool (ChildDevices::*done)(bool, bool), bool audio, bool midi);
    bool reportedDone(bool audio, bool midi);
    bool retiredDone(bool audio, bool midi);
    CJmrFWBusChild* makeChild();

    [[nodiscard]] NTSTATUS attachPlayback(CJmrFWBusChild* child, JMDBUS_PDO_AUDIO_ATTACH& a);
    [[nodiscard]] NTSTATUS detachPlayback(CJmrFWBusChild* child, JMDBUS_PDO_AUDIO_ATTACH& a);
    [[nodiscard]] NTSTATUS attachCapture(CJmrFWBusChild* child, JMDBUS_PDO_AUDIO_ATTACH& a);
    [[nodiscard]] NTSTATUS detachCapture(CJmrFWBusChild* child);
    [[nodiscard]] NTSTATUS attachMidiOut(JMDBUS_PDO_MIDI_ATTACH& m);
    [[nodiscard]] NTSTATUS detachMidiOut(JMDBUS_PDO_MIDI_ATTACH& m);
    [[nodiscard]] NTSTATUS attachMidiIn(JMDBUS_PDO_MIDI_ATTACH& m);
    [[nodiscard]] NTSTATUS detachMidiIn(JMDBUS_PDO_MIDI_ATTACH& m);
    [[nodiscard]] NTSTATUS streamFormat(CJmrFWBusChild* child, JMDBUS_PDO_STREAM_FORMAT& f);
    // Clears the playback / capture attachment (retirement, or the client's detach).
    void clearPlayback(CJmrFWBusChild* child, bool* owned);
    void clearCapture(CJmrFWBusChild* child);
    // Starts the stream (and first the receive stream it follows); false on failure (the
    // generation rises).
    bool startForClient(CJmrFWStream* stream);
    void stopUnused(CJmrFWStream* stream);

    static BOOLEAN playbackSubmit(PVOID busContext, PVOID stream, PVOID buffer, PVOID data, ULONG size);
    static PVOID playbackTakeBack(PVOID busContext, PVOID stream, PVOID buffer);
    static BOOLEAN captureSubmit(PVOID busContext, PVOID stream, PVOID buffer, PVOID data, ULONG size);
    static PVOID captureTakeBack(PVOID busContext, PVOID stream, PVOID buffer);
    static VOID captureMode(PVOID busContext, BOOLEAN on);
    static VOID midiWrite(PVOID busContext, PVOID stream, ULONG deviceNumber, ULONG port, const UCHAR* bytes, PULONG count);

    IChildHost& host_;
    Configuration& config_;
    CJmrFWStreamEngine& engine_;
    ChildList& list_;
    struct UnitSlot {
        bool inUse;
    };
    kit::SpinLock slotLock_;
    UnitSlot slots_[3] = {};
    // Name tables, rebuilt under the device mutex; the MIDI-out map is read by the write routine.
    NameTable<64> playback_;
    NameTable<32> midiOut_;
    NameTable<64> capture_;
    NameTable<32> midiIn_;
    ULONG playbackRate_ = 0;
    ULONG playbackWidth_ = 24;
    ULONG captureRate_ = 0;
    ULONG captureWidth_ = 24;
    kit::SpinLock midiMapLock_;
    USHORT midiOutMap_[256][32];  // slot x 8 + sub-channel (the MIDI ring), 0xFFFF unmapped
    // Recorded WDM channel counts of the audio child (checkAudioChildChanges).
    ULONG recordedPlayback_ = 0;
    ULONG recordedCapture_ = 0;
    // The attachments.
    CJmrFWBusChild* playbackChild_ = nullptr;
    CJmrFWBusChild* captureChild_ = nullptr;
    // Woken by relations answers and by the children's requests.
    KEVENT activity_;
};

}  // namespace jmdbus
