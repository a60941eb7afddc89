// The panel the host shows in a host input channel that carries a unit input:
//   JemoraZuInputChannelController  its values (tags 2000 to 2011: insert mode, phase, high-pass
//                                   filter, drive, morph factor, reverb send, the buttons that open
//                                   the channel-strip window, the reverb window and the hardware
//                                   pane's pages, pad and phantom power), the skin's conditions, and
//                                   the channel's strip pane (CustomPaneVstPlugin) shown in the strip
//                                   window "<unit> Channel Strip <n>[-<m>]" while it is tied to the
//                                   unit's parameter memory on the channel's strip
// The hardware pane (JemoraZuComponent) makes one per bound host channel through the extension's
// pane parts (builtPaneParts) and lists it; the IO module holds it for the channel. Everything runs
// on the host's user-interface thread.
#pragma once

#include <atomic>

#include "htext/pvalue.h"
#include "htpanes/custompane.h"
#include "htpanes/inputpanes.h"
#include "vst3host/hostintegration.h"

namespace Quellmark {

class JemoraZuComponent;
class WIX_RHO;

// The fallback ranges without a parameter memory.
inline constexpr int32 kFallbackDriveMaximum = 200;
inline constexpr int32 kFallbackMorphMaximum = 120;
inline constexpr int32 kFallbackSendMaximum = 127;
// The analog inputs are 0 to 7; 8 and up are digital.
inline constexpr int32 kFirstDigitalInputIndex = 8;

class JemoraZuInputChannelController final : public IPluginBase,
                                             public IPlugController,
                                             public IPlugController2,
                                             public ICloseWindowNotification,
                                             public IIdleHandler {
public:
    // For the pane's host channel (neither held).
    JemoraZuInputChannelController(JemoraZuComponent* pane, FUnknown* hostChannel);

    // FUnknown and IPlugController give the IPlugController part, IPlugController2 its own; anything
    // else kNoInterface.
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return ++refs_; }
    uint32 release() override;

    // IPluginBase: the context kept and the values made (always 0); terminate takes the idle
    // handler off the host's idle manager and forgets the context and the pane.
    tresult initialize(FUnknown* context) override;
    tresult terminate() override;

    // IPlugController: the value of that name (kResultFalse and null when none); a change: 2000 to
    // 2005 to the unit (0 for 2000 also closes the strip window), 2006 the strip window, 2007 the
    // unit's reverb window, 2008 and 2009 the hardware pane's headphones and reverb routing pages;
    // always 0.
    tresult getValue(const char8* name, IValue** value) override;
    tresult valueChanged(IValue* value, int32 tag) override;
    // IPlugController2: 0 when the skin condition holds, 1 when not.
    tresult testCondition(const char8* name) override;
    // ICloseWindowNotification: the strip window closed (its pane let go of the unit, "editInsert"
    // back to 0 without a notification).
    void windowClosed(IHostWindow* window) override;
    // IIdleHandler: nothing.
    void onIdle() override {}

    // --- what the pane and the IO module call --------------------------------------------------------
    // The strip pane replaced (a present one disconnected, its window closed, released; the new
    // one held).
    void attachStripPane(CustomPaneVstPlugin* pane);
    CustomPaneVstPlugin* stripPane() const { return stripPane_; }
    // Each sets the value only when it differs (the change told as the host tells it).
    void setIntValue(int32 tag, int32 value);
    void setReverbPaneShown(bool shown);
    // The same for a unit's reverb pane: only when the host channel is one of that unit's inputs.
    void setUnitReverbPaneShown(uint64 unitId, bool shown);
    // The integer of a value by tag (0 when there is none).
    int32 intValue(int32 tag) const;
    // The strip window: opened (or brought to the front) with its title and the pane tied to the
    // unit; closed with the pane let go.
    void openStripWindow();
    void closeStripWindow();
    // The pane tied to (on) or let go of (off) the unit's memory on the channel's strip; a pane
    // let go already is let go only once (the host's close notification follows a close).
    void connectStripPane(bool on);

    IHostWindow* stripWindow() const { return stripWindow_; }
    FUnknown* hostChannel() const { return hostChannel_; }
    PValueContainer* values() const { return values_; }
    // The strip window's title for the channel: "<unit> Channel Strip <n>" or "... <n>-<m>", or
    // "HT470 Channel Strip" without the pane's IO module.
    String stripWindowTitle() const;

private:
    ~JemoraZuInputChannelController();
    WIX_RHO* ioModule() const;
    void createValues();
    // The channel's input-channel pane record of the IO module, or null.
    const CCustomPanData* channelRecord() const;
    IPlugController* asController() { return static_cast<IPlugController*>(this); }

    std::atomic<uint32> refs_{1};
    FUnknown* context_ = nullptr;         // one reference
    IHostWindow* stripWindow_ = nullptr;  // one reference
    JemoraZuComponent* pane_;
    FUnknown* hostChannel_;
    PValueContainer* values_ = nullptr;
    CustomPaneVstPlugin* stripPane_ = nullptr;  // one reference
    bool stripTied_ = false;                    // connected to the unit's memory
};

}  // namespace Quellmark
