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
// through the protected hooks below, which do nothing here.
#pragma once

#include <jmdasync/jmdasync.h>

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
#include "quellmark/containers.h"
#include "vst3host/hostintegration.h"

namespace Quellmark {

class CDriverSetupDialog;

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
int32 busIndexOfPortNames(const char8* first, const char8* second, int32 firstChannel);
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
    void windowClosed() override {}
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
    IZuParmBank* unitForChannelSet(const MonitorEntry* entries, int32 count, uint8* state);
    FUnknown* mapMonitorChannel(FUnknown* channel, uint64 unitId);
    bool containsHostDevice(FUnknown* object);
    // The host's input (or output) channel of that display name, null when none (no reference).
    FUnknown* findHostBus(bool input, const char8* name);
    // Idle stage 16's work: true when it rebuilt something.
    bool checkOutputs();
    int32 hostDeviceCount() const { return hostDevices_.count(); }
    FUnknown* hostDevice(int32 index) { return hostDevices_.at(index); }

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
    virtual bool hardwarePaneExists() { return false; }
    virtual void refreshHardwarePane() {}
    virtual void redrawHardwarePane() {}
    virtual void releaseInputPanes() {}
    virtual void rebuildInputPanes() {}
    virtual bool validateInputPanes() { return false; }
    virtual bool inputPanesMatchMixer() { return true; }
    virtual void refreshUnitController(uint64, bool) {}
    virtual void releaseUnitPanes(uint64) {}
    virtual void rebuildWatchedTracks() {}
    virtual void dropWatchedTracks() {}
    virtual void refreshTrackInputs() {}
    virtual void rebindExternalEffects() {}
    virtual void removeExternalEffects() {}
    virtual void rebuildExternalEffectUnits() {}
    virtual void showExternalFxPorts(bool) {}
    virtual void rebuildHwSetup() { hardwarePaneRebuilt_ = true; }
    virtual bool hwSetupChannelModelChanged() { return false; }
    virtual void followHostSelection() {}
    virtual void stopBlinking() {}
    // Hands an input-selection report to the LED wink (which needs watched tracks); false when not.
    virtual bool handInputSelection(const CReqParam&) { return false; }
    virtual void notifyDirectMonitoring() {}
    virtual void giveHardwareController(CVekDevInfo*, int32, int32) {}
    virtual bool hasHardwareController(CVekDevInfo*) { return false; }
    virtual void headphoneSourceReset(CVekDevInfo*, int32) {}
    virtual FUnknown* hwSetupChannel(uint64) { return nullptr; }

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
    };
    virtual int32 inputPaneCount() { return 0; }
    // False when there is no such pane or its channel's ports cannot be read.
    virtual bool inputPaneAt(int32, InputPaneView&) { return false; }
    virtual int32 inputPaneValue(int32, int32) { return 0; }
    virtual void setInputPaneValue(int32, int32, int32) {}
    // A unit's reported change of a channel parameter (every id but 130, 150 to 159, 171 to 180,
    // 197, 198 and 200 to 202), for the panes of that unit.
    virtual void routeUnitChangeToPanes(uint64, int32, int32, int32) {}
    // What they call of the hardware pane, its setup model and the units' hardware controllers.
    virtual bool hardwarePaneOpen() { return false; }
    virtual void selectHardwarePaneUnit(int32) {}
    virtual void showHardwarePanePage(int32) {}
    virtual bool hardwareControllerFlag(CVekDevInfo*) { return false; }
    virtual void refreshControllerReverb(CVekDevInfo*) {}
    virtual void hwSetupTakeReverbType(CVekDevInfo*) {}
    virtual void hwSetupRefreshEntry(CVekDevInfo*) {}
    virtual void hwSetupPrepareExternalFx(CVekDevInfo*) {}
    virtual void runDeferredCall(const DeferredCall&) {}
    // The external effects of one unit bound anew (every unit's until their owner tells them apart).
    virtual void rebindUnitExternalEffects(uint64) { rebindExternalEffects(); }

    // What the hooks and the tests read.
    IHostObjectProvider* hostProvider() const { return provider_; }
    FUnknown* currentProject() const { return currentProject_; }
    bool projectLoadedFlag() const { return projectLoaded_; }
    bool setupStoredFlag() const { return setupStored_; }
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
    IHostNode* controlRoomChannels();
    bool controlRoomOn();
    IHostChannelConfig* configOf(FUnknown* channel);
    bool readChannelPorts(FUnknown* channel, int32 kind, ChannelPorts& out);
    void readInstalledDate();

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
    bool terminated_ = false;
    bool rescanning_ = false;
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
    bool startupFinished_ = false;
    bool panePageRefresh_ = false;
    bool idleRegistered_ = false;
    bool projectsRegistered_ = false;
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
