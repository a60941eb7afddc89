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

#include "htext/fstring.h"
#include "htext/fthread.h"
#include "htext/projectfile.h"
#include "htext/unitaccess.h"
#include "htext/wixrho.h"
#include "htext/zudriverlib.h"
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
    // Idle stage 16's work: true when it rebuilt something.
    bool checkOutputs();
    int32 hostDeviceCount() const { return hostDevices_.count(); }
    FUnknown* hostDevice(int32 index) { return hostDevices_.at(index); }
    // A mixer channel's configuration (the caller's reference), made by the given provider (null:
    // the IO module's); null when the channel has none.
    IHostChannelConfig* configOf(FUnknown* channel, IHostObjectProvider* provider = nullptr);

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
    virtual void cacheScenes() {}
    virtual void restoreScenes() {}
    virtual void snapshotInputBuses() {}
    virtual void rebuildIoModeCache() {}
    virtual void restoreUnitIoMode(CVekDevInfo*) {}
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
    virtual void markProjectModifiedIfChanged() {}
    // The direct monitoring applies its gains again (units or channels changed).
    virtual void notifyDirectMonitoring();
    virtual void giveHardwareController(CVekDevInfo*, int32, int32) {}
    virtual bool hasHardwareController(CVekDevInfo*) { return false; }
    virtual void headphoneSourceReset(CVekDevInfo*, int32) {}
    virtual FUnknown* hwSetupChannel(uint64) { return nullptr; }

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
