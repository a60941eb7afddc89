// Test support for the host extension's tests: the stand-in co-brand host as a test drives it. A
// HostBed holds the host's integration objects and its context (the one a plug-in's or the
// extension's initialize takes), loads a set-up text (vst3host/buses.h), lists ASIO driver names
// in the machine's registry for the bed's life, and changes the host as its user would: channels
// (buses) added and removed, tracks added, selected and fed by a bus, the control room, the master
// driver, the projects (created, activated, loaded, deactivated, closed: the notifications the
// extension registered for are told), idle time (the idle handlers called), and the log of the
// extension's host calls. Time is the machine's clock: a test that needs the idle manager's time
// to move runs under sim::ManualClock.
#pragma once

#include <string>
#include <vector>

#include "vst3host/host.h"
#include "vst3host/integration.h"
#include "vst3host/mixer.h"

namespace vst3host::testing {

class HostBed {
public:
    // The set-up text as a set-up file holds it; a damaged text fails the running test.
    explicit HostBed(const std::string& setupText = {});
    // Takes the ASIO driver names it listed out of the registry again.
    ~HostBed();
    HostBed(const HostBed&) = delete;
    HostBed& operator=(const HostBed&) = delete;

    Integration& integration() { return integration_; }
    HostContext& context() { return context_; }
    HostMixer& mixer() { return integration_.mixer(); }
    HostSetup& setup() { return integration_.setup(); }
    ProjectManager& projects() { return integration_.projects(); }
    // The context as initialize takes it.
    Quellmark::FUnknown* hostContext() { return context_.unknown(); }

    // An ASIO driver name under HKEY_LOCAL_MACHINE "SOFTWARE\ASIO" (a key with its "Description");
    // false when the registry refuses it.
    bool listAsioDriver(const std::string& name);
    bool unlistAsioDriver(const std::string& name);

    // Channels: a bus of the set-up with its ports (each a port the set-up lists).
    void addChannel(bool input, const std::string& name, const std::vector<std::string>& ports) { setup().addBus(input, name, ports); }
    void removeChannel(bool input, const std::string& name) { setup().removeBus(input, name); }
    // Tracks.
    void addTrack(const std::string& name) { mixer().addTrack(name); }
    bool selectTrack(const std::string& name, bool selected = true) { return mixer().selectTrack(name, selected); }
    bool setTrackInput(const std::string& track, const std::string& bus) { return mixer().setTrackInput(track, bus); }
    // The master driver as the user picks it.
    void setMasterDriver(const std::string& name) { mixer().setMasterDriver(name); }

    // Projects: a new project made current (activated); loaded; the current one deactivated or
    // closed.
    Project* newProject(const std::string& name);
    void loadProject(Project* project) { projects().loaded(project); }
    void deactivateProject() { projects().deactivate(); }
    void closeProject(Project* project) { projects().close(project); }

    // Idle time: every idle handler called times times; the number of calls made.
    int idle(int times = 1) { return mixer().runIdle(times); }

    // The log of the extension's host calls.
    bool called(const std::string& text) const { return integration_.calls().contains(text); }
    std::vector<std::string> calls() const;
    void clearCalls() { integration_.calls().clear(); }

private:
    mutable Integration integration_;
    HostContext context_;
    std::vector<std::string> listed_;
};

}  // namespace vst3host::testing
