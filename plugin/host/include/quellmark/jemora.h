// The system's own interfaces between the VST3 plug-ins, the co-brand's host and the host
// extension, each whole in its slot order (slot numbers in the comments):
//   IJemoraPlugin             a plug-in's processor, as the extension binds it to a unit's effect slot
//   IJemoraPluginController   a plug-in's controller, which gives out the host's component handler
//   IExternalEffectUsingWIX   the controller's side that the co-brand's host calls
//   IJemoraServiceGetter      the extension's class through which a plug-in reaches the service
//   IJemoraService            the extension's service (reached through the getter only, so it has no id)
// Results of the plug-in side are VST3 result codes; the service answers HRESULTs (E_FAIL) and 0/1.
#pragma once

#include "vst3host/interfaces.h"

struct IZuParmBank;

namespace Quellmark {

// A plug-in's processor component.
class IJemoraPlugin : public FUnknown {
public:
    // 3: the storage's effect kind (0 mono strip, 1 stereo strip, 2 hall, 3 room, 4 plate reverb);
    // -1 without a storage.
    virtual int32 getEffectKind() = 0;
    // 4: 0 the external-effect (insert) processor, 1 the processor of a custom pane.
    virtual int32 getPaneKind() = 0;
    // 5: the storage follows the unit (true) or stands alone (false).
    [[nodiscard]] virtual tresult setActive(TBool state) = 0;
    // 6: binds the storage to memory (null: the processor's own) on channel, then hands every
    // parameter to the core.
    [[nodiscard]] virtual tresult connectParmBank(IZuParmBank* memory, int32 channel, int32 flags) = 0;
    // 7: the controller's component handler (no reference added); null without a connected controller.
    virtual Vst::IComponentHandler* getComponentHandler() = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x6F2BFACA, 0xD6FA42DE, 0xACA3F73F, 0x6B317EB2);

protected:
    ~IJemoraPlugin() = default;
};

// A plug-in's controller.
class IJemoraPluginController : public FUnknown {
public:
    // 3: the handler the host gave the controller (no reference added), or null.
    virtual Vst::IComponentHandler* getComponentHandler() = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x19FB474E, 0x0B3E427C, 0x9D846280, 0x76349191);

protected:
    ~IJemoraPluginController() = default;
};

// What the co-brand's host calls on a plug-in's controller.
class IExternalEffectUsingWIX : public FUnknown {
public:
    // 3: ties the connected processor to the unit through the extension's service.
    [[nodiscard]] virtual tresult connectExternalEffect() = 0;
    // 4: writes 1.0.
    [[nodiscard]] virtual tresult getFactor(float& factor) = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x07938E89, 0xBA0D4CA8, 0x8C7286AB, 0xA9DDA95B);

protected:
    ~IExternalEffectUsingWIX() = default;
};

// The extension's service: binds plug-ins to the units' effect slots and makes their parameter
// memories.
class IJemoraService : public FUnknown {
public:
    // 3: binds a pane-kind-0 plug-in to a free effect slot of its kind; 0, or E_FAIL.
    [[nodiscard]] virtual tresult attachExternalEffect(IJemoraPlugin* plugin) = 0;
    // 4: frees its slot (pane kind 0), nothing for pane kind 1; 0, or E_FAIL.
    [[nodiscard]] virtual tresult detachExternalEffect(IJemoraPlugin* plugin) = 0;
    // 5: lists and binds a plug-in not known yet; refreshes a listed one; 0, or E_FAIL.
    [[nodiscard]] virtual tresult connectExternalEffect(IJemoraPlugin* plugin) = 0;
    // 6: a new parameter memory (the caller's reference) in *memory: 0, or 1 (*memory untouched).
    [[nodiscard]] virtual int32 createParmBank(IZuParmBank** memory) = 0;
    // 7: releases one reference: 0, or 1 for null.
    [[nodiscard]] virtual int32 releaseParmBank(IZuParmBank* memory) = 0;

protected:
    ~IJemoraService() = default;
};

// The class id of the extension's service getter (its class 4), stored as
// 45 F2 B4 6C 50 E4 60 44 9F 1C FB E7 41 5E 94 00.
inline constexpr uint32 kServiceGetterClass[4] = {0x6CB4F245, 0xE4504460, 0x9F1CFBE7, 0x415E9400};

// The extension's service getter class.
class IJemoraServiceGetter : public FUnknown {
public:
    // 3: the extension's service while it exists (no reference added), else null.
    virtual IJemoraService* getService() = 0;
    static constexpr TUID iid = QM_INLINE_UID(0x2758ADE5, 0x29814F68, 0xB7CC7A65, 0xD8DAC9DF);

protected:
    ~IJemoraServiceGetter() = default;
};

}  // namespace Quellmark
