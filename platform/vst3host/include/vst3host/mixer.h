// The co-brand host's mixer as the stand-in keeps it, and the host objects around it that the host
// extension calls:
//   CallLog      every call the extension makes on these objects, in order (a call repeated at once
//                is counted on its entry), at most kCallLogEntries entries (the oldest go first)
//   HostMixer    the host's object tree (IHostNodeDirectory): "VST Mixer" (type "Mixer") with its
//                child "Channels" holding a mixer channel per bus of the set-up (types
//                "InputChannel", "OutputChannel"; IHostMixerChannel, the bus's configuration and
//                its pane site) and the tracks (type "AudioChannel", members "inputBus" and
//                "selected"), and "VST Control Room" (type "ControlRoom", members
//                "disableControlRoom" and "outputSelect") whose first child holds the set-up's
//                control-room channels; the update handler (IUpdateHandler) that tells the
//                dependents of these objects and of the set-up's audio ports of their changes;
//                the ASIO driver list (IHostAsioDrivers: the names under HKEY_LOCAL_MACHINE
//                "SOFTWARE\ASIO"; a select makes a listed name current and tells the ports'
//                dependents kUpdateDriverChanged; no driver is created); the application state
//                (IHostApplicationState); the device registry (IHostDeviceRegistry); the idle
//                manager (IHostIdleManager, its time the machine's clock in milliseconds).
// The test API below changes the model as the host's user would, telling the dependents as the
// host does. The nodes live as long as the model; a track or bus that goes tells its dependents
// kUpdateGoingAway and stays allocated until the model ends.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vst3host/hostintegration.h"

namespace vst3host {

class HostSetup;
class HostBus;
class TreeNode;
class TrackNode;
class NodeValue;

using Quellmark::char8;
using Quellmark::int32;
using Quellmark::int64;
using Quellmark::tresult;

class CallLog {
public:
    static constexpr std::size_t kCallLogEntries = 4096;
    struct Entry {
        std::uint64_t serial = 0;  // counts from 1
        std::string text;
        std::uint64_t count = 1;  // the same call made this many times in a row
    };
    void add(std::string text);
    // The entries after serial (0: all), oldest first.
    std::vector<Entry> since(std::uint64_t serial) const;
    std::uint64_t lastSerial() const;
    // Whether an entry's text is text.
    bool contains(const std::string& text) const;
    void clear();

private:
    mutable std::mutex lock_;
    std::deque<Entry> entries_;
    std::uint64_t serial_ = 0;
};

class HostMixer {
public:
    // The host's name of its ASIO driver list.
    static constexpr const char* kAsioDriverKey = "SOFTWARE\\ASIO";

    HostMixer(HostSetup& setup, CallLog& log);
    ~HostMixer();
    HostMixer(const HostMixer&) = delete;
    HostMixer& operator=(const HostMixer&) = delete;

    // New provider objects (one reference each).
    Quellmark::IUpdateHandler* newUpdateHandler();
    Quellmark::IHostNodeDirectory* newNodeDirectory();
    Quellmark::IHostAsioDrivers* newAsioDrivers();
    Quellmark::IHostApplicationState* newApplicationState();
    Quellmark::IHostDeviceRegistry* newDeviceRegistry();
    Quellmark::IHostIdleManager* newIdleManager();

    // --- test API ------------------------------------------------------------------------------
    // Tracks ("AudioChannel" children of "Channels", after the buses' channels): added not selected
    // and fed by no bus; removing one tells its and its members' dependents kUpdateGoingAway and
    // the mixer's kUpdateChanged. False for an unknown track (or bus).
    void addTrack(const std::string& name);
    bool removeTrack(const std::string& name);
    // Sets "selected" (tells its dependents when it changes).
    bool selectTrack(const std::string& name, bool selected);
    // Feeds the track from the input bus of that name ("" none): "inputBus" becomes the bus's
    // position among the input buses plus 1 (0 none), and its dependents are told.
    bool setTrackInput(const std::string& track, const std::string& bus);
    // The node of a track, or the channel of a bus (null when none).
    Quellmark::IHostNode* track(const std::string& name) const;
    Quellmark::IHostNode* channel(bool input, const std::string& name) const;
    // The control room: on or off ("disableControlRoom" 0 or 1) and the selected speaker output.
    void setControlRoom(bool on);
    void setOutputSelect(int64 index);
    // The master ASIO driver as the user picks it in the host (tells the ports' dependents
    // kUpdateDriverChanged); the extension's select refused while refuseSelect is on.
    void setMasterDriver(const std::string& name);
    const std::string& masterDriver() const { return master_; }
    void refuseSelect(bool refuse) { refuseSelect_ = refuse; }
    // Whether the host may end now (canTerminate).
    void setCanTerminate(bool can) { canTerminate_ = can; }
    // Tells the ports' dependents message (kUpdatePortsChanged, kUpdatePortState ...).
    void portsChanged(int32 message);
    // Gives every idle handler one onIdle call, times times over; the number of calls made.
    int runIdle(int times = 1);
    std::size_t idleHandlers() const { return idle_.size(); }
    // The registered devices: the class id's 32 hexadecimal digits (its 16 bytes in order) and
    // the handle.
    struct Device {
        std::string classId;
        int64 handle = 0;
    };
    const std::vector<Device>& devices() const { return devices_; }
    // The dependents of an object (compared by its FUnknown), and of every object together.
    std::size_t dependentsOf(Quellmark::FUnknown* object) const;
    std::size_t dependents() const;
    // The object the update handler names for the set-up's audio ports.
    Quellmark::FUnknown* portsObject() const;

    // What the host shows: the tree with every channel's ports and pane, the tracks' members,
    // the control room's members, the audio ports (available, hidden), the master driver and the
    // registered devices.
    std::string describe() const;

    // --- the objects' side ---------------------------------------------------------------------
    CallLog& log() const { return log_; }
    HostSetup& setup() const { return setup_; }
    tresult addDependent(Quellmark::FUnknown* object, Quellmark::IDependent* dependent);
    tresult removeDependent(Quellmark::FUnknown* object, Quellmark::IDependent* dependent);
    // Tells object's dependents message, in the order they were added (one removed meanwhile is
    // not told).
    void notify(Quellmark::FUnknown* object, int32 message);
    Quellmark::IHostNode* findNode(const std::string& name) const;
    tresult select(const std::string& name);
    bool canTerminate() const { return canTerminate_; }
    int64 registerDevice(const Quellmark::TUID classId);
    tresult unregisterDevice(int64 handle);
    tresult addIdleHandler(Quellmark::IIdleHandler* handler);
    tresult removeIdleHandler(Quellmark::IIdleHandler* handler);
    // The driver names listed under kAsioDriverKey, in the registry's order.
    static std::vector<std::string> asioDriverNames();
    // Children of "Channels": the buses' channels, then the tracks.
    std::vector<Quellmark::IHostNode*> mixerChannels() const;
    std::vector<Quellmark::IHostNode*> roomChannels() const;
    // A bus's position among the input buses plus 1, 0 when none.
    int64 inputBusNumber(const std::string& bus) const;

private:
    void busesChanged(HostBus* removed);
    HostSetup& setup_;
    CallLog& log_;
    mutable std::mutex dependentsLock_;
    std::vector<std::pair<Quellmark::FUnknown*, Quellmark::IDependent*>> dependents_;
    TreeNode* mixer_ = nullptr;
    TreeNode* channels_ = nullptr;
    TreeNode* room_ = nullptr;
    TreeNode* roomChannels_ = nullptr;
    std::vector<TrackNode*> tracks_;
    std::vector<TrackNode*> retiredTracks_;
    std::string master_;
    bool refuseSelect_ = false;
    bool canTerminate_ = true;
    std::vector<Device> devices_;
    int64 nextHandle_ = 1;
    std::vector<Quellmark::IIdleHandler*> idle_;
    int32 loads_ = 0;
};

}  // namespace vst3host
