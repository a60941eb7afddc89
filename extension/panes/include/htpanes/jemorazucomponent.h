// The hardware pane: the host's "Audio Hardware Setup" window for the connected units.
//   JemoraZuComponent  the pane's controller: hands the skin ("ht.srf") to the host, owns the page
//                      and unit selection (values 2000 to 2008), opens and closes the window, and
//                      owns one hardware controller per unit slot (JemoraZuHardwareInstanceController,
//                      htpanes/hwcontroller.h) and one input-channel controller per host input
//                      channel that shows a unit input
//   JemoraDevice       the host's hardware device "Hardware" (the extension's class 5), whose
//                      editor is the pane
//   the embedded panes the class table of the channel-strip and reverb plug-ins the pane embeds
//   PaneParts          what the pane asks of the input-channel controllers and the embedded
//                      plug-in panes, which are built with their own classes
// The IO module (WIX_RHO) makes the one component after its CHWSetup, initialises it with the host
// context and calls the operations below when units, host channels or projects change.
//
// Threads: everything runs on the host's user-interface thread (host calls and the IO module's
// idle handler). The component has no lock; its hardware controllers guard their values with their
// own.
#pragma once

#include <atomic>

#include "htext/pvalue.h"
#include "quellmark/containers.h"
#include "quellmark/jemora.h"
#include "vst3host/hostintegration.h"

struct IZuParmBank;

namespace Quellmark {

class WIX_RHO;
class JemoraZuComponent;
class JemoraZuHardwareInstanceController;

// --- the embedded plug-in panes ------------------------------------------------------------------

// A pane's classes: the class the pane loads and the one its presets carry (the preset browser and
// the preset files take the second), with the texts the pane shows.
struct EmbeddedPaneClass {
    uint32 loadedClass[4];
    uint32 secondClass[4];
    const char8* vendor;  // "Jemora Corporation"
    const char8* name;    // "Voxcell [m]" ...
};
inline constexpr const char8* kEmbeddedPaneVendor = "Jemora Corporation";
enum class EmbeddedPane { MonoStrip, StereoStrip, RoomReverb, PlateReverb, HallReverb };
const EmbeddedPaneClass& embeddedPaneClass(EmbeddedPane pane);
// The reverb pane of a unit's FxRevType: 1 room, 2 plate, any other hall.
EmbeddedPane reverbPaneOfType(int32 reverbType);

// What the pane asks of the parts built with their own classes: the input-channel controllers
// (JemoraZuInputChannelController) and the embedded plug-in panes (CustomPaneVstPlugin, which
// answers FUnknown alone). The IO module gives the component the extension's own
// (builtPaneParts); a component without any makes no input-channel controller and loads no pane.
class PaneParts {
public:
    // A new input-channel controller for the host channel (one reference, not initialised yet), or
    // null.
    virtual IPluginBase* newInputChannelController(JemoraZuComponent* pane, FUnknown* hostChannel) = 0;
    // Hands the controller its channel-strip pane (the controller takes its own reference).
    virtual void attachStripPane(IPluginBase* controller, FUnknown* pane) = 0;
    // Takes the controller's strip pane off the unit's parameter memory (on its host channel's
    // strip), deactivates it and closes its window.
    virtual void disconnectStripPane(IPluginBase* controller) = 0;
    // A pane of the class, loaded with the host context and given the vendor and plug-in name
    // (one reference); null when the host cannot create or initialise its plug-in.
    virtual FUnknown* loadPane(FUnknown* context, const EmbeddedPaneClass& paneClass) = 0;
    // The controller shows whether its unit's reverb pane is open (a controller whose host channel
    // is not one of that unit's inputs ignores it).
    virtual void setReverbPaneShown(IPluginBase* controller, uint64 unitId, bool shown) = 0;
    // The pane plug-in's IJemoraPlugin (no reference added), or null when its component does not
    // answer it.
    virtual IJemoraPlugin* panePlugin(FUnknown* pane) = 0;
    // The pane's window made through the template loader from the pane's template (one
    // reference), or null.
    virtual IHostWindow* openPaneWindow(FUnknown* pane, IHostTemplateLoader* loader) = 0;

protected:
    ~PaneParts() = default;
};
// The extension's own parts (null when the module carries none).
PaneParts* builtPaneParts();

// --- the pane ------------------------------------------------------------------------------------

// The pane's values and page tags.
inline constexpr int32 kPageSelectTag = 2000;      // "pageSelect", 0 to 4
inline constexpr int32 kPageHeadphones = 2001;     // "pageSelect0" (page 0)
inline constexpr int32 kPageReverbRouting = 2002;  // "pageSelect1" (page 1)
inline constexpr int32 kPageMasterLevels = 2003;   // "pageSelect2" (page 2)
inline constexpr int32 kPageSettings = 2004;       // "pageSelect3" (page 3)
inline constexpr int32 kHardwareSelectTag = 2005;  // "hardwareSelect", 0 to 3
inline constexpr int32 kHardwareTabTag = 2006;     // "hardwareSelect0" to "hardwareSelect2": 2006 to 2008
inline constexpr int32 kPaneUnitSlots = 3;
inline constexpr const char8* kPaneTemplate = "AudioHardwareSetupPanel";
inline constexpr const char8* kPaneSkinResource = "ht.srf";

class JemoraZuComponent final : public IPluginBase,
                                public IPlugController,
                                public IPlugController2,
                                public IPlugController3,
                                public ICloseWindowNotification {
public:
    // One reference (the IO module's); the process's component from now on. Fills the three
    // parameter-memory slots through the module's service (a slot whose creation fails stays null).
    JemoraZuComponent(WIX_RHO* module, PaneParts* parts);
    // The process's component (no reference added), or null.
    static JemoraZuComponent* instance();

    // FUnknown: FUnknown and IPluginBase answer the object, IPlugController, IPlugController2 and
    // IPlugController3 their parts; anything else kNoInterface.
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    // IPluginBase: hands the skin to the host (kResultFalse without a template loader, before
    // anything is made), makes the three hardware controllers and the pane's values.
    tresult initialize(FUnknown* context) override;
    // Ends and releases every controller, the template loader, the values and the memories.
    tresult terminate() override;
    // IPlugController: the pane's values by name; a change of 2000 to 2008 (any other tag is
    // ignored; always kResultOk).
    tresult getValue(const char8* name, IValue** value) override;
    tresult valueChanged(IValue* value, int32 tag) override;
    // IPlugController2: "hasDevice1", "hasDevice2" (two units or more), "hasDevice3" (three),
    // "showReverbRouting" (the selected unit is not in the External FX mode), "showHeadphoneRouting",
    // "showMasterLevel", "showSettings"; any other name does not hold.
    tresult testCondition(const char8* name) override;
    // IPlugController3: "hardware<n>" for n below the number of hardware controllers.
    tresult getSubController(const char8* name, IPlugController** controller) override;
    // ICloseWindowNotification: the pane's window closed (the selected unit is kept).
    void windowClosed(IHostWindow* window) override;

    // --- what the IO module and the project data call --------------------------------------------
    // Opens the pane on the current page (the host device, the IO module's reopen).
    void openEditor();
    // Opens page 0 (headphones) to 3 (settings) for the unit (0: the one selected).
    void openPage(int32 page, uint64 unitId);
    // Closes an open window and makes the pane's and the controllers' values again.
    void closeAndReset();
    // The reopen of the IO module's idle handler: after a rebuild closed the window (or while it is
    // open) the page is opened again, the reverb routing giving way to the headphones for a unit
    // in the External FX mode; nothing while the pane is not shown.
    void reopen();
    // Gives the hardware controllers the IO module's units in order (0 for missing positions),
    // pushes each unit's settings, has the IO module collect its host devices and rebuilds CHWSetup.
    void refreshUnits();
    JemoraZuHardwareInstanceController* findHardwareController(uint64 unitId);
    // Refreshes the unit's controller from its unit; a shown matrix that gained its first rows or
    // lost its last closes the pane for a rebuild (the IO module reopens it).
    void refreshHardwareController(uint64 unitId);
    // The unit's cached digital I/O mode, Velora mode (201) and external-effect type (202) to its
    // controller, each when known.
    void pushUnitSettings(uint64 unitId);
    // A new input-channel controller for the host channel, initialised, with its strip pane, and
    // listed; its IPlugController (the caller's reference), or null.
    IPlugController* createInputChannelController(FUnknown* hostChannel);
    // Takes the controller off the list (the IO module releases it).
    void removeInputChannelController(IPlugController* controller);
    // Replaces the controller's reverb pane by one of its unit's current reverb type.
    void reloadReverbPane(JemoraZuHardwareInstanceController* controller);
    // Opens or closes the reverb pane window of the host channel's unit.
    void showReverbPane(FUnknown* hostChannel, bool open);
    // Tells every input-channel controller whether the unit's reverb pane is open.
    void markReverbPaneShown(uint64 unitId, bool shown);
    void disconnectReverbPanes();
    void disconnectChannelPanes();
    // Closes the reverb panes of controllers whose unit left.
    void dropAbsentUnits();
    // 0: the first slot's memory; else that of the unit's position in the IO module's list; null
    // when the unit is not listed.
    IZuParmBank* parmBankForUnit(uint64 unitId);
    // False without the IO module or an open window; else the selected unit's name (at most size
    // bytes with its end) and the page shown as its tag (2001 to 2004).
    bool getPaneState(char8* unitName, int32 size, int32* pageTag);
    // The unit at the IO module's list position selected (the tabs follow; a change of the
    // selection closes the pane for a rebuild), and the page the next open shows (2001 to 2004).
    void selectUnitAt(int32 position);
    void setCurrentPage(int32 pageTag);

    // --- what the controllers and the tests read --------------------------------------------------
    WIX_RHO* ioModule() const { return module_; }
    PaneParts* parts() const { return parts_; }
    FUnknown* hostContext() const { return context_; }
    IHostObjectProvider* provider() const { return provider_; }
    IHostTemplateLoader* templateLoader() const { return templates_; }
    IHostWindow* window() const { return window_; }
    bool windowOpen() const { return window_ != nullptr; }
    int32 selectedHardware() const { return selectedHardware_; }
    int32 currentPage() const { return currentPage_; }
    PValueContainer* values() const { return values_; }
    // The integer of a pane value by tag (-1 when there is none).
    int32 valueOf(int32 tag) const;
    int32 hardwareControllerCount() const { return hardwareControllers_.count(); }
    JemoraZuHardwareInstanceController* hardwareController(int32 index) const { return hardwareControllers_.at(index); }
    int32 inputChannelControllerCount() const { return inputControllers_.count(); }
    // The memory of a unit slot (0 to 2; null outside or when its creation failed).
    IZuParmBank* parmBankOfSlot(int32 slot) const;
    // Whether the controller is one of the pane's (a deferred call's controller may be gone).
    bool ownsHardwareController(const JemoraZuHardwareInstanceController* controller) const;

private:
    ~JemoraZuComponent();
    void createValues();
    void setValue(int32 tag, int64 value, bool notify);
    void updateTitle();
    // True when the selection changed (the pane was then closed for a rebuild).
    bool selectHardware(uint64 unitId);
    void openWindow();
    void createHardwareController(uint64 unitId);
    // The unit id at a position of the IO module's list (0 for none).
    uint64 unitIdAt(int32 position) const;
    int32 unitCount() const;
    bool unitInExternalFxMode(int32 position) const;
    void requestReopen();

    std::atomic<uint32> refs_{1};
    int32 selectedHardware_ = 0;
    int32 currentPage_ = kPageHeadphones;
    FUnknown* context_ = nullptr;
    IHostObjectProvider* provider_ = nullptr;
    IHostTemplateLoader* templates_ = nullptr;
    IHostWindow* window_ = nullptr;
    WIX_RHO* module_;
    PaneParts* parts_;
    IZuParmBank* parmBanks_[kPaneUnitSlots] = {};
    PValueContainer* values_ = nullptr;
    TArray<IPluginBase*> inputControllers_{10};
    TArray<JemoraZuHardwareInstanceController*> hardwareControllers_{10};
    // A rebuild closed the open window: the reopen shows it again.
    bool closedForRebuild_ = false;
};

// The host's hardware device "Hardware" (the extension's class 5): its editor is the pane.
class JemoraDevice final : public IPluginBase, public IPlugDevice {
public:
    JemoraDevice() = default;
    // FUnknown and IPluginBase answer the object, IPlugDevice its part.
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    // Keeps the context's object provider (kResultFalse without one).
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;
    const char8* getName() override { return "Hardware"; }
    void unused4() override {}
    void unused5(int32) override {}
    void unused6(int32) override {}
    int32 unused7(int32, int32) override { return 1; }
    int32 unused8(int32) override { return 1; }
    int32 unused9() override { return 0; }
    // Opens the pane (when the component exists); 0.
    int32 openEditor() override;
    TBool unused11(int32) override { return true; }
    TBool unused12(int32) override { return true; }

private:
    ~JemoraDevice();
    std::atomic<uint32> refs_{1};
    IHostObjectProvider* provider_ = nullptr;
};

}  // namespace Quellmark
