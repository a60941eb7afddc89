// Quellmark::WIX_RHO, the IO module of the host extension: the one object through which the host
// reaches the connected HT470 units. It gates the host (product and version), takes the units from
// the editor application, opens each unit's host-extension port and greets the unit, runs the
// ordered idle stages, follows the host's projects, its audio ports and its mixer, and traces the
// host's mixer and control-room channels back to the units' ports and parameter-memory addresses.
//
// Threads: every host call (initialize, terminate, onIdle, update, the project notifications) comes
// on the host's thread. The units' port observers and port threads only add unit replies or empty
// the reply list, under the reply lock that onIdle takes one reply under. Lock order:
// "CTrackParamList-Lock" before a unit's "IO-Lock".
//
// The hardware panes, the input-channel panes, the parameter-memory caches, the external effects
// and the LED wink are their own owners' (later parts of the extension): the stages call them
// through the protected hooks below, which do nothing here unless their owner is held here (the
// external effects: CExternalFX, htpanes/externalfx.h).
#pragma once

#include <jmdasync/jmdasync.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "htext/fstring.h"
#include "htext/fthread.h"
#include "htext/projectfile.h"
#include "htext/unitaccess.h"
#include "htext/wixrho.h"
#include "htext/zudriverlib.h"
#include "htpanes/parmcache.h"
#include "htpanes/inputpanes.h"
#include "htpanes/winkled.h"
#include "quellmark/containers.h"
#include "vst3host/hostintegration.h"

namespace Quellmark {

class CDriverSetupDialog;
class CExternalFX;
class CHWSetup;
class JemoraZuComponent;
class PaneParts;

// The identity the extension introduces itself with to each unit (33 bytes, F7 the 19th).
inline constexpr uint32 kHostIdentitySize = 33;
extern const uint8 kHostIdentity[kHostIdentitySize];
// The external-effect state request (8 bytes).
inline constexpr uint32 kFxStateRequestSize = 8;
extern const uint8 kFxStateRequest[kFxStateRequestSize];
// The family's ASIO driver as the host lists it.
inline constexpr const char8* kFamilyAsioDriver = "Jemora Quellmark FW ASIO";
// The "Audio Hardware Setup" class registered with the host's device registry.
extern const uint8 kHardwareSetupClass[16];
// Bit 6 of a unit's external-effect state: its digital I/O is in the "External FX" mode.
inline constexpr uint8 kExternalFxModeBit = 0x40;
// A unit reply's kinds (byte 6 when byte 5 is 03).
inline constexpr uint8 kReplyKindSetting = 0x03;
inline constexpr uint8 kReplyKindInputSelection = 0x04;
inline constexpr uint8 kReplyKindExternalEffect = 0x05;
// The idle throttles (ms).
inline constexpr int64 kUnitStatusPeriodMs = 2000;
inline constexpr int64 kOutputCheckPeriodMs = 500;
inline constexpr int64 kModifiedCheckPeriodMs = 1000;
// The largest piece sendSysEx hands the port: 255 blocks of the packet's payload (its size, at most
// 512, less the 16-byte block header), the transfer library's own limit.
uint32 sysExPieceLimit(uint32 packetSize);
// Sends data through the unit's opened port in pieces of at most sysExPieceLimit: 1 without data,
// port or port entry, else the last piece's result.
HRESULT sendSysEx(CVekDevInfo& unit, const uint8* data, uint32 length);

// Whether the direct-monitoring object exists with its mode flag 1 (its owner sets it); the IO
// module then creates "AADM-Lock" and enters it until its first unit reset.
void setDirectMonitoringMode(bool on);
bool directMonitoringMode();

// The host gate: whether the product and version text name a supported host. The version is the
// number after the last blank (a ',' counts as '.'); "Ostrel" needs 4.2, the other eight names 4.5.
bool isSupportedHost(const char8* product, const char8* versionText);
// The number read from the version text as the gate reads it; false without a usable blank.
bool hostVersionNumber(const char8* versionText, double* number);
// A unit reply the reply list keeps: F0 ... F7, byte 5 = 03, byte 6 = 03, 04 or 05 (8 to 512
// bytes).
bool isKeptUnitReply(const uint8* data, uint32 length);

// The strip mapping of the I/O modes: with SysCompEqPatchMode (201) = 1 the channel strips serve
// digital inputs, chosen by SysDioPatchMode (200). The channel triple is {port count, channel, pair
// channel}; the pair is mapped only for two ports.
struct ChannelTriple {
    int32 portCount;
    int32 channel;
    int32 pair;
};
void mapChannelForIoMode(int32 compEqPatchMode, int32 dioPatchMode, ChannelTriple& channels);
int32 stripToInputIndex(int32 compEqPatchMode, int32 dioPatchMode, int32 strip);
// Whether a port name belongs to a unit of that name: the name begins with the unit's full name
// followed by a blank.
bool portNameOfUnit(const char8* portName, const char8* unitName);
// The port-name table (21 entries, the last "External FX" the end marker) and the stereo bus index
// of an output pair (0 to 9, 10 none) from the pair's port names and the first port's channel.
extern const char8* const kPortNames[21];
// The output index of "no output" (a unit's outputs are 0 to 9), and the distance from an output's
// reverb level (150 + n) to its master level (171 + n).
inline constexpr int32 kNoBus = 10;
inline constexpr int32 kMasterOffset = 21;
// A headphone's source entry after the user chose none (the phones stay muted).
inline constexpr int32 kForgottenHeadphoneSource = -1;
int32 busIndexOfPortNames(const char8* first, const char8* second, int32 firstChannel);
// A host node's type name and display name ("" when the object is no node or has none; the host
// keeps the texts).
const char8* hostTypeName(FUnknown* object);
const char8* hostDisplayName(FUnknown* object);
bool isControlRoomKind(const char8* typeName);
bool isControlRoomSectionChannel(const char8* typeName);

class WIX_RHO : public IoModuleCore,
                public ICloseWindowNotification,
                public IIdleHandler,
                public IProjectNotification2,
                public IDependent,
                public IProjectStorageNotification {
public:
    WIX_RHO();

    // FUnknown: FUnknown and IPluginBase answer the object, IProjectNotification2, IDependent and
    // IProjectStorageNotification their bases.
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return IoModuleCore::addRef(); }
    uint32 release() override { return IoModuleCore::release(); }

    // IPluginBase: start-up (always 0; a failure leaves the object disabled) and shut-down (1
    // when the host refuses to end).
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IIdleHandler: the ordered idle stages, at most one reporting work per call.
    void onIdle() override;
    // IDependent: the host's audio ports, values and nodes.
    void update(FUnknown* changed, int32 message) override;
    // ICloseWindowNotification: nothing.
    void windowClosed(IHostWindow*) override {}
    // IProjectNotification2 (the current project only where marked): made, made current,
    // loaded, no longer current (current only), closed (current only); a rename does nothing.
    void onProjectCreated(FUnknown* project) override;
    void onProjectActivated(FUnknown* project) override;
    void onProjectLoaded(FUnknown* project) override;
    void onProjectDeactivated(FUnknown* project) override;
    void onProjectClosed(FUnknown* project) override;
    tresult onProjectRenamed(FUnknown*) override { return kResultOk; }
    // IProjectStorageNotification: the current project is stored (its hardware setup written);
    // a project read asks nothing of the IO module.
    void onProjectStore(FUnknown* project) override;
    void onProjectRead(FUnknown*) override {}

    // --- life cycle --------------------------------------------------------------------------------
    bool isDisabled() const { return disabled_; }
    bool isTerminated() const { return terminated_; }
    bool startupFinished() const { return startupFinished_; }
    // "de", "fr", "jp", "it", "es" pick their templates, anything else the English ones; false
    // when the loader refuses.
    bool selectLanguageTemplates();
    // The first-run question whether the family's ASIO driver becomes the host's master driver.
    void promptMasterDriver();
    bool isMasterDriverSelected() override;
    bool masterDriverFlag() const { return masterDriverSelected_; }
    // Registers (on) or unregisters the "Audio Hardware Setup" device.
    void registerHardwareDevice(bool on);
    int64 hardwareDeviceHandle() const;
    bool isApplyingProjectSetup() override { return setupApplied_; }

    // --- external effects (htpanes/externalfx.h) --------------------------------------------------
    // The service's operations through CExternalFX: E_FAIL for no plug-in or without it; detach of
    // a custom pane's processor (pane kind 1) 0 (also without it), of any other pane kind but 0
    // E_FAIL.
    tresult attachExternalEffect(IJemoraPlugin* plugin) override;
    tresult detachExternalEffect(IJemoraPlugin* plugin) override;
    tresult connectExternalEffect(IJemoraPlugin* plugin) override;
    // Made by initialize (after the unit access), deleted by the destructor; null until then.
    CExternalFX* externalEffects() const { return externalFx_; }

    // --- the hardware pane (htpanes/jemorazucomponent.h, htpanes/hwsetup.h) -----------------------
    // Made by initialize (the setup model first), ended by terminate; null until then.
    CHWSetup* hwSetup() const { return hwSetup_; }
    JemoraZuComponent* hardwarePane() const { return pane_; }
    // The parts the pane embeds (the input-channel controllers and the plug-in panes); tests give
    // their own.
    virtual PaneParts* paneParts();
    // The refresh-request queue holds at most one request: false (nothing queued) while one waits.
    bool queueRefreshRequest(bool reload, uint64 unitId);
    int32 refreshRequestCount() const { return refreshRequests_.count(); }
    // The pane closed for a rebuild: idle stage 9 reopens it.
    void requestPaneReopen() { panePageRefresh_ = true; }
    bool paneReopenRequested() const { return panePageRefresh_; }
    // Flags the setup model reads.
    bool setupStoredFlag() const { return setupStored_; }
    bool setupAppliedFlag() const { return setupApplied_; }
    bool projectLoadedFlag() const { return projectLoaded_; }
    // The setup model made again from the host's channels (the host devices collected first).
    void rebuildSetupModel();
    // The project data's view of the pane: the page shown (0 to 3) and the selected unit's name
    // ("" without an open window).
    int32 hardwarePanePage() override;
    const char8* hardwarePaneName() override;

    // --- units and connection ----------------------------------------------------------------------
    bool setupUnitAccess();
    void rescanUnits();
    bool openUnits();
    bool openUnitPort(int32 portIndex, CVekDevInfo* unit);
    void releaseUnits();
    void sendHostIdentity(CVekDevInfo* unit);
    void requestUnitFxState();
    void queueUnitReply(CReqParam* reply) override;
    void clearPendingMessages() override;
    int32 pendingReplyCount();
    // Idle stage 14's work: acts on the oldest reply; true when it was acted on.
    bool actOnUnitReply();
    // Idle stage 2's check; true when the driver's unit list changed (and the units were
    // reconnected).
    bool checkUnitStatus();
    void reconnectUnits(bool keep);
    void onAudioPortsChanged();
    bool finishStartup();
    void resetUnits();
    CVekDevInfo* findUnit(uint32 idLow, uint32 idHigh) override;
    CVekDevInfo* findUnit(uint64 id);
    int32 unitCount() override;
    CVekDevInfo* unit(int32 index) override;
    CZuDriverLib* driverLib() { return driverLib_; }
    // Whether the port thread of that index is running (started and not joined).
    bool portThreadRunning(int32 portIndex) const;
    // Whether the calling thread could take each lock at once (a test's probe of lock balance).
    bool aadmLockFree();
    bool trackListLockFree();
    bool hasAadmLock() const { return aadmLock_ != nullptr; }
    // "CTrackParamList-Lock" (null until the unit access is set up): the direct monitoring's host
    // threads take it for their unit writes.
    FLock* trackParamListLock() const { return trackListLock_; }

    // --- buses, channels and control room ----------------------------------------------------------
    void collectHostDevices() override;
    void collectHostDevices(TArray<FUnknown*>& list, int32 mode);
    int32 unitIndexOfChannel(int32 kind, FUnknown* channel);
    // A channel's ports: their objects, names, unit channel indices (-1 when not found) and unit
    // ordinals.
    struct ChannelPorts {
        int32 count = 0;
        IHostAudioPort* port[2] = {};
        char8 name[2][128] = {};
        int32 index[2] = {-1, -1};
        int32 ordinal[2] = {-1, -1};
    };
    // False when the channel is not in the list of that mode, or a port is missing (mode 1 takes
    // one or two ports, mode 0 exactly two).
    bool getChannelPortIndices(FUnknown* channel, int32 mode, ChannelPorts& out);
    // The unit whose full name followed by a blank begins the port name, the longest such name
    // winning; -1 when none.
    int32 unitOfPortName(const char8* portName);
    int32 busIndexOfChannel(FUnknown* channel);
    // The bus index, and the ids 140 + n and 150 + n; -1 when none.
    int32 reverbSendParams(FUnknown* channel, int32* onId, int32* levelId);
    bool describeChannelPair(FUnknown* channel, char8* text, int32 size);
    FUnknown* selectedSpeakerOut();
    // The control room's channel section (its first child; no reference), and whether the control
    // room is there and on ("disableControlRoom" reads 0).
    IHostNode* controlRoomChannels();
    bool controlRoomOn();
    void mapChannelForIoMode(CVekDevInfo* unit, ChannelTriple& channels);
    int32 stripToInputIndex(int32 strip, CVekDevInfo* unit);
    void bindOutputs(bool on, uint64 unitId);
    void pushHeadphoneSource(CVekDevInfo* unit, int32 index);
    bool checkHeadphoneSources(uint64 unitId);
    int32 collectUnitOutputs(TArray<FUnknown*>& list, uint64 unitId);
    void setOutputMasterLevel(uint64 unitId, const char16* slotName, int32 value);
    uint64 unitOfChannel(FUnknown* channel);
    // One entry of a direct-monitoring channel set.
    struct MonitorEntry {
        int32 input;
        int32 output;
    };
    // How unitForChannelSet finds a channel number's unit ordinal (the driver facade's findChannel
    // when none is given); the direct monitoring keeps the answers of one operation.
    class ChannelLookup {
    public:
        virtual bool find(int32 kind, int32 number, int32* ordinal) = 0;

    protected:
        ~ChannelLookup() = default;
    };
    IZuParmBank* unitForChannelSet(const MonitorEntry* entries, int32 count, uint8* state, ChannelLookup* lookup = nullptr);
    FUnknown* mapMonitorChannel(FUnknown* channel, uint64 unitId);
    bool containsHostDevice(FUnknown* object);
    // The host's input (or output) channel of that display name, null when none (no reference).
    FUnknown* findHostBus(bool input, const char8* name);
    // Idle stage 16's work: true when it rebuilt something.
    bool checkOutputs();
    int32 hostDeviceCount() const { return hostDevices_.count(); }
    FUnknown* hostDevice(int32 index) { return hostDevices_.at(index); }
    // A mixer channel's configuration (the caller's reference), made by the given provider (null:
    // the IO module's); null when the channel has none.
    IHostChannelConfig* configOf(FUnknown* channel, IHostObjectProvider* provider = nullptr);

    // --- parameter-memory caches, restore and value routing (wixrho_caches.cpp) ----------------------
    // The IO-mode cache: rebuilt from the units after every scan, written into a new unit's memory
    // (without sending) before its port opens, updated by a reported 200, emptied by terminate.
    void cacheIoModes();
    void restoreIoMode(CVekDevInfo* unit);
    void clearIoModeCache();
    // The cached mode of that unit, -1 when none.
    int32 cachedIoMode(uint64 unitId);
    // The scene cache: filled at the start of a scan for the units that have no record yet,
    // written back (store mode 2) with the headphone sources found again once the units are ready
    // (after the first ready pass); a unit not connected then keeps its record for its return.
    void cacheScenes();
    void restoreScenes();
    int32 cachedSceneCount();
    // The input-bus and reverb-button snapshots.
    void snapshotInputs();
    void restoreSnapshots();
    void dropStaleReverbButtons();
    void clearSnapshots();
    int32 inputBusSnapshotCount() const { return inputBusSnapshots_.count(); }
    int32 reverbButtonSnapshotCount() const { return reverbButtonSnapshots_.count(); }
    // Idle stage 6's restore of a project's cached setup into the panes and the units.
    void restoreFromProject();
    // Idle stage 17: marks the current project modified when its setup no longer is the cached one.
    void markProjectModifiedIfChanged();

    // The memory observers' entries (the service's threads): the change is only copied into the
    // unit-change queue; onIdle routes it on the host's thread.
    void forwardUnitSetting(uint32 idLow, uint32 idHigh, int32 paramId, int32 value) override;
    void onUnitSettingChanged(int32 channel, uint32 idLow, uint32 idHigh, int32 paramId, int32 value) override;
    int32 pendingUnitChangeCount() { return unitChanges_.count(); }
    // The host's thread: takes the whole queue and routes each change under "CTrackParamList-Lock".
    void routeUnitChanges();
    void routeUnitChange(const UnitChange& change);
    // A unit-level value for the unit's hardware controller (and 202's external-effect rebind).
    void forwardUnitSetting(uint64 unitId, int32 paramId, int32 value);

    // The unit settings of the hardware pane, by 64-bit unit id.
    // 0 to 2: the unit's position among the driver's first three device entries; -1 for 0 or none.
    int32 unitSlotOfDevice(uint64 unitId);
    // The 32-character name of mode index mode of the device entry at position (out: 32 bytes);
    // E_FAIL for a bad position, mode or out.
    HRESULT ioModeName(int32 position, char8* out, int32 mode);
    // Records the mode as the entry's current one and has the driver set it: its result, or 87
    // without the unit or the driver facade.
    int32 setDigitalIoMode(int32 mode, uint64 unitId);
    int32 getCompEqPatchMode(uint64 unitId);
    HRESULT setCompEqPatchMode(uint64 unitId, int32 value);
    int32 getExtFxMode(uint64 unitId);
    HRESULT setExtFxMode(uint64 unitId, int32 value);
    bool getMeterDisplay(uint64 unitId);
    HRESULT setMeterDisplay(uint64 unitId, bool on);
    // The unit's name in the driver's device entry (by id, or by position in the unit list); null
    // when none.
    const char8* unitNameOf(uint64 unitId);
    const char8* unitNameAt(int32 index);
    // Adds a hardware controller's call to the deferred-call queue (idle stage 11 runs it).
    void queueDeferredCall(JemoraZuHardwareInstanceController* controller, int32 first, int32 second);
    int32 deferredCallCount();

    // --- input-channel panes and watched tracks (src/inputpanes.cpp) -----------------------------
    // Counts the host's input channels; with add, appends a record for each and validates.
    int32 rebuildPanes(bool add);
    // Binds, re-binds or unbinds every record; true when a pane came or went.
    bool validatePanes();
    // Removes the pane from its channel (keep: only its observers); true when one was removed.
    bool releasePane(bool keep, CCustomPanData& record);
    void releaseAllPanes();
    // Removes the panes of one unit (0: of every unit); true when one was removed.
    virtual bool releaseUnitPanes(uint64 unitId);
    // The unit parameter memory of an input channel and its {port count, first, second}; null when
    // the channel's ports are not one unit's single input or neighbouring pair.
    IZuParmBank* bindChannel(FUnknown* mixerChannel, ChannelTriple& triple);
    void adviseChannel(bool on, CCustomPanData& record, bool reset);
    void pushChannelStateToPane(CCustomPanData& record);
    void resetChannelParams(const CCustomPanData& record);
    void onPaneControllerReady(IPlugController* controller);
    CCustomPanData* findPaneOfController(IPlugController* controller);
    // 0 enabled, 1 disabled.
    int32 isPaneValueDisabled(IPlugController* controller, int32 tag);
    // Writes the pane's new value of tag to the unit (only when it differs from the unit's).
    void applyPaneValue(IPlugController* controller, int32 tag, int32 value);
    IPlugController* findInputChannelController(FUnknown* channel);
    bool isUnitInUse(uint64 unitId);
    // The strips of a bound input channel's ports; false (out untouched) when none.
    bool stripsOfChannel(FUnknown* channel, ChannelTriple* out);
    // A unit's parameter change shown in the first pane of that unit it concerns.
    // (virtual: the caches' tests watch the routing)
    virtual void routeUnitChangeToPanes(uint64 unitId, int32 paramId, int32 channel, int32 value);
    int32 paneCount() const { return panes_.count(); }
    CCustomPanData* pane(int32 index) { return panes_.at(index); }
    int32 rebuildTracks();
    void dropTracks();
    // Binds a track to the input channel its node names as its input bus; true when it changed.
    bool bindTrackInput(TArray<FUnknown*>& inputs, CTrackParam& track);
    int32 trackCount() const { return tracks_.count(); }
    CTrackParam* track(int32 index) { return tracks_.at(index); }
    // Every track bound again, then the LEDs follow.
    virtual void refreshTrackInputs();

    // --- input LEDs and input selection (src/winkled.cpp) ------------------------------------------
    // Ready for the LEDs: not rescanning, start-up finished, every unit ready (no side effects; the
    // wink thread asks it too).
    bool isReady();
    CWinkLED* winkLed() { return wink_; }
    FWinkLEDThread* winkThread() { return winkThread_; }
    // The "VST Mixer" node once the host is attached (no reference added).
    IHostNode* mixerNode() { return mixer_; }

    // The hardware setup's view of the IO module (given to CProjectFile).
    HWSetupSite* setupSite();
    void sendUnitMessage(CVekDevInfo* unit, const uint8* data, uint32 size);
    int64 nowMs();

protected:
    ~WIX_RHO() override;

    // The driver facade the IO module works with (a new one, refreshed by the caller); tests give
    // one over a scripted driver client.
    virtual CZuDriverLib* createDriverLib();
    // The transfer library's root object, created in process; null when it cannot be made.
    virtual IVekAsync* createTransferLibrary();
    // The milliseconds the sleeps of start-up and project loading wait (the machine's Sleep).
    virtual void sleepMs(uint32 ms);

    // The later parts' owners, called where the stages say; empty here.
    // The hardware pane (src/wixrho_panes.cpp): whether it exists, its refresh (the window closed
    // and its values made again) and its redraw (an open or rebuilt window shown again).
    virtual bool hardwarePaneExists();
    virtual void refreshHardwarePane();
    virtual void redrawHardwarePane();
    virtual void releaseInputPanes() { releaseAllPanes(); }
    virtual void rebuildInputPanes() { (void)rebuildPanes(true); }
    virtual bool validateInputPanes() { return validatePanes(); }
    // Whether the panes are the mixer's input channels, in order.
    virtual bool inputPanesMatchMixer();
    // A refresh request: the unit's hardware controller refreshed; with reload, its reverb pane of
    // the unit's reverb type made again first and its settings pushed.
    virtual void refreshUnitController(uint64 unitId, bool reload);
    virtual void rebuildWatchedTracks() { (void)rebuildTracks(); }
    virtual void dropWatchedTracks() { dropTracks(); }
    // A watched track's value changed (its "inputBus" re-binds it).
    void onTrackValueChanged(IHostValue* value);
    // The input-channel pane's owners (the hardware pane, its controllers), empty here: a new
    // controller for a mixer channel (one reference; null without the hardware pane), its removal
    // from the hardware pane's list, its values by tag, and the unit's hardware controller's
    // reverb-pane flag and its value of a parameter.
    virtual IPlugController* createInputChannelController(FUnknown* channel);
    virtual void removeInputChannelController(IPlugController* controller);
    // The input-channel controller's values (htpanes/inputchannel.h; 0 and nothing for another).
    virtual int32 paneValue(IPlugController* controller, int32 tag);
    virtual void setPaneValue(IPlugController* controller, int32 tag, int32 value);
    virtual bool reverbPaneShown(CVekDevInfo* unit);
    virtual bool hardwareControllerValue(CVekDevInfo*, int32, int32*) { return false; }
    // CExternalFX's: rebind of every unit (none named), rebind naming one unit (a unit's change of
    // 200 or 202), every plug-in taken off its unit, the records built, the ports shown or hidden.
    virtual void rebindExternalEffects();
    virtual void rebindUnitExternalEffects(uint64 unitId);
    virtual void removeExternalEffects();
    virtual void rebuildExternalEffectUnits();
    virtual void showExternalFxPorts(bool show);
    virtual void rebuildHwSetup();
    virtual bool hwSetupChannelModelChanged();
    virtual void followHostSelection();
    virtual void stopBlinking();
    // Hands an input-selection report to the LED wink (which needs watched tracks); false when not.
    virtual bool handInputSelection(const CReqParam& reply);
    // The direct monitoring applies its gains again (units or channels changed).
    virtual void notifyDirectMonitoring();
    // A unit's value for its hardware controller: 200 (the driver's mode index), 201 and 202 its
    // settings, any other its page values.
    virtual void giveHardwareController(CVekDevInfo* unit, int32 paramId, int32 value);
    virtual bool hasHardwareController(CVekDevInfo* unit);
    // A headphone's source went back to entry 0: its list shows that.
    virtual void headphoneSourceReset(CVekDevInfo* unit, int32 phones);
    virtual FUnknown* hwSetupChannel(uint64 unitId);

    // What the caches and the value routing call of the input-channel panes' owner (empty here).
    // A pane as the caches see it: its channel's display name and port names (the ports read),
    // its unit (null when the channel maps to none) and its unit inputs.
    struct InputPaneView {
        CVekDevInfo* unit = nullptr;
        char8 displayName[kCacheTextLength] = {};
        char8 ports[2][kCacheTextLength] = {};
        int32 portCount = 0;
        int32 first = -1;
        int32 second = -1;
        bool controller = false;  // an input-channel controller is shown in the pane
    };
    virtual int32 inputPaneCount() { return panes_.count(); }
    // False when there is no such pane or its channel's ports cannot be read.
    virtual bool inputPaneAt(int32 index, InputPaneView& out);
    // A pane's value by tag through its controller (0 without one).
    virtual int32 inputPaneValue(int32 index, int32 tag);
    virtual void setInputPaneValue(int32 index, int32 tag, int32 value);
    // What they call of the hardware pane, its setup model and the units' hardware controllers.
    virtual bool hardwarePaneOpen();
    virtual void selectHardwarePaneUnit(int32 position);
    virtual void showHardwarePanePage(int32 pageTag);
    // The unit's hardware controller's flag: its reverb pane window is open.
    virtual bool hardwareControllerFlag(CVekDevInfo* unit);
    virtual void refreshControllerReverb(CVekDevInfo* unit);
    virtual void hwSetupTakeReverbType(CVekDevInfo* unit);
    virtual void hwSetupRefreshEntry(CVekDevInfo* unit);
    virtual void hwSetupPrepareExternalFx(CVekDevInfo* unit);
    // A controller's matrix row selection (nothing for a controller the pane no longer has).
    virtual void runDeferredCall(const DeferredCall& call);

    // What the hooks and the tests read.
    IHostObjectProvider* hostProvider() const { return provider_; }
    FUnknown* currentProject() const { return currentProject_; }
    bool setupReadFlag() const { return setupRead_; }
    bool restorePendingFlag() const { return restorePending_; }
    bool mixerChangedFlag() const { return mixerChanged_; }
    bool hostAttachedFlag() const { return hostAttached_; }
    bool hardwarePaneRebuilt_ = false;

private:
    template <class I>
    I* hostObject();
    bool idleThrottle(int64& last, int64 period);
    void leaveAadmLock();
    void stopPortThread(int32 portIndex);
    static bool sameUnits(const CZuDriverLib& kept, const CZuDriverLib& fresh);
    void freeDeviceList(VekAsyncDevList& list);
    void watchAudioPorts();
    void unwatchAudioPorts();
    void attachToHost();
    void detachFromHost();
    bool shouldAskForMasterDriver(IHostPreferences* preferences);
    IHostNode* channelsNode();
    bool readChannelPorts(FUnknown* channel, int32 kind, ChannelPorts& out);
    void readInstalledDate();
    // A unit about to be deleted leaves the pane records that name it.
    void forgetPaneUnit(CVekDevInfo* gone);

    IHostObjectProvider* provider_ = nullptr;
    FUnknown* context_ = nullptr;
    IHostTemplateLoader* templates_ = nullptr;
    IHostPreferences* preferences_ = nullptr;
    IHostProjectManager* projects_ = nullptr;
    IHostIdleManager* idle_ = nullptr;
    IHostAudioPorts* audioPorts_ = nullptr;
    IUpdateHandler* updates_ = nullptr;
    IHostNode* mixer_ = nullptr;
    IHostNode* controlRoom_ = nullptr;
    IHostValue* disableControlRoom_ = nullptr;
    FUnknown* currentProject_ = nullptr;
    std::map<FUnknown*, bool> projectsRead_;

    CZuSwitcherHigh* switcher_ = nullptr;
    CZuDriverLib* driverLib_ = nullptr;
    IVekAsync* transfer_ = nullptr;
    CPortEvent* portEvents_[3] = {};
    FPortThread* portThreads_[3] = {};
    CProjectFile* projectFile_ = nullptr;
    CExternalFX* externalFx_ = nullptr;
    CHWSetup* hwSetup_ = nullptr;
    JemoraZuComponent* pane_ = nullptr;
    char8 paneUnitName_[zusystem::kZuTextLength + 1] = {};
    // The setup model and the pane (initialize), and the pane's end (terminate).
    void startHardwarePane(FUnknown* context);
    void endHardwarePane();
    FLock unitsLock_;  // the unit list's entries (the observers look units up from their threads)
    TArray<CVekDevInfo*> units_{4};
    // The unit being opened: its memory may report ready before it joins the list.
    CVekDevInfo* opening_ = nullptr;
    VekAsyncDevList devices_{};
    TArray<FUnknown*> hostDevices_{16};

    FLock repliesLock_;
    TArray<CReqParam*> replies_{16};
    TArray<uint64> releaseAllPanes_{4};
    TArray<uint64> releaseUnitPanes_{4};
    struct RefreshRequest {
        bool withSetup;
        uint64 unitId;
    };
    TArray<RefreshRequest*> refreshRequests_{2};

    // The caches and queues of wixrho_caches.cpp (the scene cache and the deferred calls under
    // cacheLock(), the rest on the host's thread).
    TArray<tagParmBankCash*> ioModeCache_{4};
    TArray<tagCustomParmBankCash*> sceneCache_{4};
    TArray<tagINBus*> inputBusSnapshots_{8};
    TArray<tagOrbZBtnInfo*> reverbButtonSnapshots_{4};
    TArray<DeferredCall*> deferredCalls_{4};
    UnitChangeQueue unitChanges_;
    std::vector<UnitChange> routing_;  // the changes taken from the queue, being routed
    void freeCaches();
    void clearRefreshRequests();
    int32 findInputPane(const HWBusNames& names, InputPaneView& out);
    // The unit of that name (and its position in the unit list); null when none.
    CVekDevInfo* unitNamed(const char8* name, int32* position);
    bool inExternalFxMode(CVekDevInfo* unit);
    bool currentIoModeName(CVekDevInfo* unit, char8* out);
    void reapplyInputSwitches();
    void writeCachedStrip(int32 strip, IZuParmBank* memory, const HWInputBus& cached, const InputPaneView& pane);
    // What the project file asks of the IO module's channels (its setup site): a watched track as
    // an input track (false, out unbound, when it has no bound input whose ports read), a value of
    // the input pane on the track's input, whether a watched track is fed from a bus with those
    // names, and a host output device's bus with its names.
    bool setupTrack(int32 index, HWSetupSite::Track& out);
    int32 setupTrackValue(const HWSetupSite::Track& track, int32 tag);
    bool hostTrackFed(const HWBusNames& names);
    bool setupDeviceBus(FUnknown* device, HWSetupSite::DeviceBus& out);

    FLock* trackListLock_ = nullptr;
    FLock* aadmLock_ = nullptr;
    bool aadmHeld_ = false;  // entered in the constructor or onProjectActivated
    DWORD aadmOwner_ = 0;    // the thread that entered it
    class SetupSite;
    SetupSite* site_ = nullptr;
    bool comInitialized_ = false;
    char16 installedDate_[130] = {};

    int64 lastOutputCheck_ = -1;
    int64 lastModifiedCheck_ = -1;
    int64 lastUnitStatusCheck_ = -1;

    bool disabled_ = false;
    std::atomic<bool> terminated_{false};  // read by the wink thread too
    std::atomic<bool> rescanning_{false};  // as above
    bool hostAttached_ = false;
    bool setupRead_ = false;
    bool restorePending_ = false;
    bool setupStored_ = false;
    bool setupApplied_ = false;
    bool firstReadyPass_ = false;
    bool projectCreated_ = false;
    bool projectLoaded_ = false;
    bool mixerChanged_ = false;
    bool masterDriverSelected_ = false;
    std::atomic<bool> startupFinished_{false};  // as above
    bool panePageRefresh_ = false;
    bool idleRegistered_ = false;
    bool projectsRegistered_ = false;

    CWinkLED* wink_ = nullptr;
    FWinkLEDThread* winkThread_ = nullptr;
    TArray<CCustomPanData*> panes_{8};
    TArray<CTrackParam*> tracks_{8};
};

// An object of the host's provider, with its reference; null when the host has none.
template <class I>
I* WIX_RHO::hostObject()
{
    if (!provider_) return nullptr;
    void* object = nullptr;
    if (provider_->getObject(I::iid, &object) != kResultOk) return nullptr;
    return static_cast<I*>(object);
}

}  // namespace Quellmark
