// The input-channel controller and the extension's pane parts (htpanes/inputchannel.h).
#include "htpanes/inputchannel.h"

#include <objbase.h>
#include <parmbank/izuparmbank.h>
#include <parmbank/param_table.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "htext/attributes.h"
#include "htpanes/jemorazucomponent.h"
#include "htpanes/wixrho.h"

namespace Quellmark {

namespace {

constexpr const char8* kStripTitleAlone = "HT470 Channel Strip";
// The longest value text a list takes (wide characters).
constexpr int32 kMaxValueText = 255;

// The value texts of a parameter for 0 to maximum as UTF-8; false at the first text the memory
// does not give.
bool readValueTexts(IZuParmBank* bank, uint16 parameter, int32 maximum, std::vector<std::string>& out)
{
    // Counting starts at 0 whatever the parameter's minimum is, so an entry's index in the list
    // equals the parameter value it names. A maximum of 3 gives four entries, 0 to 3.
    for (int32 v = 0; v <= maximum; ++v) {
        char16_t* text = nullptr;
        if (FAILED(bank->GetValueText(parameter, 0, v, &text)) || !text) return false;
        int32 length = 0;
        while (length < kMaxValueText && text[length]) ++length;
        // The text is copied by its counted length, because one cut at the cap has no terminator
        // there. The bank's buffer is freed before the conversion can fail, so neither outcome
        // leaks it.
        String s(reinterpret_cast<const char16*>(text), length, false);
        CoTaskMemFree(text);
        if (!s.toMultiByte(CP_UTF8)) return false;
        out.emplace_back(s.text8() ? s.text8() : "");
    }
    return true;
}

bool rangeOf(IZuParmBank* bank, uint16 parameter, int* minimum, int* maximum, int* start)
{
    // A null bank, a failed call or a maximum below the minimum all give false. The outputs may be
    // partly written by then, so callers use them only after true.
    int isSigned = 0;
    return bank && SUCCEEDED(bank->GetRange(parameter, minimum, maximum, &isSigned)) &&
           SUCCEEDED(bank->GetDefaultValue(parameter, start, &isSigned, 0)) && *maximum >= *minimum;
}

}  // namespace

JemoraZuInputChannelController::JemoraZuInputChannelController(JemoraZuComponent* pane, FUnknown* hostChannel)
    : pane_(pane), hostChannel_(hostChannel)
{}

JemoraZuInputChannelController::~JemoraZuInputChannelController()
{
    // The component is told only while it is still the current instance. After terminate() pane_
    // is null and this step is skipped.
    if (pane_ && JemoraZuComponent::instance() == pane_) pane_->removeInputChannelController(asController());
    // The window has to close before stripPane_ is released, since untying the plug-in goes
    // through stripPane_.
    closeStripWindow();
    if (stripPane_) stripPane_->release();
    stripPane_ = nullptr;
    delete values_;
    if (context_) context_->release();
}

tresult JemoraZuInputChannelController::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    // FUnknown is answered through the IPlugController base, so each query for it gives the same
    // pointer, which is what object identity rests on. The casts matter because each interface
    // base can sit at its own address.
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPlugController::iid)) *obj = static_cast<IPlugController*>(this);
    else if (iidEqual(iid, IPlugController2::iid)) *obj = static_cast<IPlugController2*>(this);
    else return kNoInterface;
    addRef();
    return kResultOk;
}

uint32 JemoraZuInputChannelController::release()
{
    // The count is copied first: once the object has deleted itself, refs_ can no longer be read.
    const uint32 n = --refs_;
    if (n == 0) delete this;
    return n;
}

WIX_RHO* JemoraZuInputChannelController::ioModule() const
{
    return pane_ ? pane_->ioModule() : nullptr;
}

tresult JemoraZuInputChannelController::initialize(FUnknown* context)
{
    // The new context is referenced before the old one is released, so a second initialize() with
    // the same context cannot drop its last reference in between.
    if (context) context->addRef();
    if (context_) context_->release();
    context_ = context;
    createValues();
    return kResultOk;
}

tresult JemoraZuInputChannelController::terminate()
{
    // The idle manager is reached through the context, so this has to run before context_ is
    // released. The values are not touched here; they stay until the destructor deletes them.
    IHostObjectProvider* provider = nullptr;
    if (context_ && context_->queryInterface(IHostObjectProvider::iid, reinterpret_cast<void**>(&provider)) == kResultOk && provider) {
        if (auto* idle = createHostObject<IHostIdleManager>(provider)) {
            (void)idle->removeIdleHandler(this);  // registered or not, it is off the list now
            idle->release();
        }
        provider->release();
    }
    if (context_) context_->release();
    context_ = nullptr;
    // The pane ends its controllers: it no longer lists this one.
    pane_ = nullptr;
    return kResultOk;
}

void JemoraZuInputChannelController::createValues()
{
    // A repeated call replaces the whole container. When a step below returns early, values_ stays
    // null, and getValue(), intValue() and setIntValue() each treat that as "no such value".
    delete values_;
    values_ = nullptr;
    IHostObjectProvider* provider = nullptr;
    if (!context_ || context_->queryInterface(IHostObjectProvider::iid, reinterpret_cast<void**>(&provider)) != kResultOk || !provider)
        return;
    values_ = new (std::nothrow) PValueContainer(asController(), provider);
    provider->release();  // the container holds its own
    if (!values_) return;
    // The bank of slot 0 only supplies ranges, defaults and texts. Without it the values are
    // created with fallback ranges, so the pane finds the same names when no unit is there.
    IZuParmBank* bank = pane_ ? pane_->parmBankOfSlot(0) : nullptr;
    int minimum = 0, maximum = 0, start = 0;

    // The insert mode shows CompEqPatch with 1 and 2 exchanged.
    if (rangeOf(bank, parmbank::CompEqPatch, &minimum, &maximum, &start))
        (void)values_->createIntValue(kPaneInsertMode, "insertMode", minimum, maximum, swapInsertMode(start));
    else (void)values_->createIntValue(kPaneInsertMode, "insertMode", 0, 2, 1);
    (void)values_->createBoolValue(kPanePhaseInvert, "phaseInvert");
    (void)values_->createBoolValue(kPaneHighPassFilter, "highPassFilter");

    // A list of texts 0 to the parameter's maximum (without texts: empty ones), at its default; a
    // text the memory does not give leaves the value out.
    const auto list = [&](int32 tag, const char8* name, uint16 parameter, bool texts, int32 fallbackMaximum) {
        if (!rangeOf(bank, parameter, &minimum, &maximum, &start)) {
            (void)values_->createIntValue(tag, name, 0, fallbackMaximum, 0);
            return;
        }
        std::vector<std::string> entries;
        if (texts) {
            if (!readValueTexts(bank, parameter, maximum, entries)) return;
        } else {
            // One empty entry per value, 0 included: a maximum of 6 gives seven entries. The list
            // index then still equals the parameter value, just as it does with texts.
            entries.assign(static_cast<std::size_t>(maximum) + 1, std::string());
        }
        // The pointers reach into the strings of entries, so they are collected only once that
        // vector is complete and no longer moves its elements. The closing null ends the list, as
        // no count is passed along.
        std::vector<const char8*> pointers;
        for (const std::string& e : entries) pointers.push_back(e.c_str());
        pointers.push_back(nullptr);
        if (IValue* value = values_->createListValue(pointers.data(), tag, name))
            (void)value->setIntSilently(start);  // a value outside the list stays at its first entry
    };
    list(kPaneDriveAmount, "driveAmount", parmbank::FxCompDrive, true, kFallbackDriveMaximum);
    list(kPaneMorphFactor, "morphFactor", parmbank::FxMorphValue, false, kFallbackMorphMaximum);
    list(kPaneReverbSend, "reverbSend", parmbank::ChSendBusFLevel, true, kFallbackSendMaximum);

    (void)values_->createBoolValue(kPaneEditInsert, "editInsert");
    (void)values_->createBoolValue(kPaneEditReverb, "editReverb");
    (void)values_->createBoolValue(kPanePagePhones, "pagePhones");
    (void)values_->createBoolValue(kPanePageReverb, "pageReverb");
    (void)values_->createBoolValue(kPaneInputPad, "inputPad");
    (void)values_->createBoolValue(kPanePhantomPower, "phantomPower");
}

tresult JemoraZuInputChannelController::getValue(const char8* name, IValue** value)
{
    if (!value) return kInvalidArgument;
    *value = values_ && name ? values_->getValueByName(name) : nullptr;
    return *value ? kResultOk : kResultFalse;
}

tresult JemoraZuInputChannelController::valueChanged(IValue* value, int32 tag)
{
    // The six values that have a unit parameter to write go to the IO module; the others drive
    // windows and pages. Input pad and phantom power fall to the default case, so changing them in
    // the pane writes nothing to the unit.
    const int32 v = value ? static_cast<int32>(value->getInt()) : 0;
    WIX_RHO* module = ioModule();
    switch (tag) {
    case kPaneInsertMode:
    case kPanePhaseInvert:
    case kPaneHighPassFilter:
    case kPaneDriveAmount:
    case kPaneMorphFactor:
    case kPaneReverbSend:
        if (module) module->applyPaneValue(asController(), tag, v);
        // Insert mode 0 also takes the strip window away. The host's close notice then reaches
        // windowClosed(), which puts the edit value back to 0.
        if (tag == kPaneInsertMode && v == 0) closeStripWindow();
        break;
    case kPaneEditInsert:
        if (!stripPane_) break;
        if (v) openStripWindow();
        else closeStripWindow();
        break;
    case kPaneEditReverb:
        if (pane_) pane_->showReverbPane(hostChannel_, v != 0);
        break;
    case kPanePagePhones:
    case kPanePageReverb:
        // No separate check of pane_ is needed: ioModule() takes the module from pane_, so a
        // module implies a pane. Switching a page value off does nothing.
        if (v && module) pane_->openPage(tag == kPanePagePhones ? 0 : 1, module->unitOfChannel(hostChannel_));
        break;
    default:
        break;
    }
    return kResultOk;
}

const CCustomPanData* JemoraZuInputChannelController::channelRecord() const
{
    // Records are matched by the host channel's pointer. The result belongs to the module's pane
    // list and is gone when that list is emptied, so it is for immediate use only.
    WIX_RHO* module = ioModule();
    if (!module || !hostChannel_) return nullptr;
    for (int32 i = 0; i < module->paneCount(); ++i)
        if (module->pane(i)->channel == hostChannel_) return module->pane(i);
    return nullptr;
}

tresult JemoraZuInputChannelController::testCondition(const char8* name)
{
    // The order of the checks decides the answer. Two names hold in any case; without an IO module
    // every other name holds too, even an unknown one. With a module an unknown name fails, and a
    // channel without a record fails the reverb and analog input conditions.
    constexpr tresult kHolds = kResultOk, kFails = kResultFalse;
    if (!name) return kFails;
    const auto is = [name](const char8* n) { return std::strcmp(name, n) == 0; };
    if (is("hasInserts") || is("showSetupPhones")) return kHolds;
    WIX_RHO* module = ioModule();
    if (!module) return kHolds;
    if (is("showInserts")) return module->isPaneValueDisabled(asController(), kPaneInsertMode) == 0 ? kHolds : kFails;
    const CCustomPanData* record = channelRecord();
    if (is("showReverb") || is("showSetupReverb"))
        return record && record->unit && !(record->unit->externalEffectState & kExternalFxModeBit) ? kHolds : kFails;
    if (is("showInputPad") || is("showPhantomPower") || is("showPhaseInvert") || is("showHighPassFilter"))
        return record && record->firstChannel >= 0 && record->firstChannel < kFirstDigitalInputIndex ? kHolds : kFails;
    return kFails;
}

void JemoraZuInputChannelController::windowClosed(IHostWindow* window)
{
    // A notice about any other window is ignored. stripWindow_ is cleared before the release, and
    // closeStripWindow() relies on that to see that the notice has already done its work.
    if (!window || window != stripWindow_) return;
    connectStripPane(false);
    IHostWindow* closed = stripWindow_;
    stripWindow_ = nullptr;
    closed->release();
    // Set silently, so that the reset does not come back through valueChanged() as another request
    // to close.
    if (IValue* edit = values_ ? values_->getValueByTag(kPaneEditInsert) : nullptr)
        if (edit->getInt() != 0) (void)edit->setIntSilently(0);  // a bool value takes 0
}

void JemoraZuInputChannelController::attachStripPane(CustomPaneVstPlugin* pane)
{
    // The old pane's window is closed while stripPane_ still points to that pane. The new pane is
    // referenced only at the end, so the caller must hold its own reference throughout the call.
    if (stripPane_) {
        closeStripWindow();
        stripPane_->release();
    }
    stripPane_ = pane;
    if (stripPane_) stripPane_->addRef();
}

void JemoraZuInputChannelController::setIntValue(int32 tag, int32 value)
{
    // An equal value is not set again, so a unit change the pane already shows triggers nothing.
    // Together with the comparison in WIX_RHO::applyPaneValue() this ends the round trip between
    // pane and unit.
    IValue* v = values_ ? values_->getValueByTag(tag) : nullptr;
    if (v && v->getInt() != value) (void)v->setInt(value);  // clamped to the value's range
}

void JemoraZuInputChannelController::setReverbPaneShown(bool shown)
{
    setIntValue(kPaneEditReverb, shown ? 1 : 0);
}

void JemoraZuInputChannelController::setUnitReverbPaneShown(uint64 unitId, bool shown)
{
    // A unit id of 0 never matches, so a channel whose unit reads as 0 is not switched along with
    // a real one.
    WIX_RHO* module = ioModule();
    if (module && unitId != 0 && module->unitOfChannel(hostChannel_) == unitId) setReverbPaneShown(shown);
}

int32 JemoraZuInputChannelController::intValue(int32 tag) const
{
    IValue* v = values_ ? values_->getValueByTag(tag) : nullptr;
    return v ? static_cast<int32>(v->getInt()) : 0;
}

String JemoraZuInputChannelController::stripWindowTitle() const
{
    WIX_RHO* module = ioModule();
    ChannelTriple strips{0, -1, -1};
    const char8* name = nullptr;
    // Channels count from 0 and the title from 1: a stereo input on strips 2 and 3 is titled
    // "Channel Strip 3-4" after the unit's name, a mono input on strip 2 "Channel Strip 3".
    // snprintf cuts a title that is longer than the buffer.
    if (module && module->stripsOfChannel(hostChannel_, &strips)) name = module->unitNameOf(module->unitOfChannel(hostChannel_));
    if (!name || strips.channel < 0) return String(kStripTitleAlone);
    char8 title[128];
    if (strips.portCount == 2 && strips.pair >= 0)
        std::snprintf(title, sizeof title, "%s Channel Strip %d-%d", name, strips.channel + 1, strips.pair + 1);
    else std::snprintf(title, sizeof title, "%s Channel Strip %d", name, strips.channel + 1);
    return String(title);
}

void JemoraZuInputChannelController::openStripWindow()
{
    if (stripWindow_) {
        (void)stripWindow_->toFront();  // shown either way
        return;
    }
    if (!stripPane_ || !pane_) return;
    IHostWindow* window = stripPane_->openWindow(pane_->templateLoader());
    if (!window) return;
    // Stored before the close notification is registered, because windowClosed() ignores a window
    // that is not stripWindow_. The window's reference now belongs to this controller.
    stripWindow_ = window;
    (void)window->open();  // a window the host cannot show still closes as one
    (void)window->setCloseNotification(this);
    const String title = stripWindowTitle();
    (void)window->setTitle(title.text8());
    connectStripPane(true);
}

void JemoraZuInputChannelController::closeStripWindow()
{
    // Untying does nothing when nothing is tied, so this method may be called repeatedly and with
    // no window open.
    connectStripPane(false);
    if (!stripWindow_) return;
    IHostWindow* window = stripWindow_;
    window->addRef();       // kept through the host's close notification, which forgets it
    (void)window->close();  // closed either way
    if (stripWindow_ == window) {
        // A host that told nothing: forgotten here.
        stripWindow_ = nullptr;
        window->release();
    }
    window->release();
}

void JemoraZuInputChannelController::connectStripPane(bool on)
{
    WIX_RHO* module = ioModule();
    if (!stripPane_ || !module || (!on && !stripTied_)) return;
    // The plug-in comes with a reference, which is why every branch below runs on to the single
    // release at the end.
    IJemoraPlugin* plugin = stripPane_->jemoraPlugin();
    if (!plugin) return;
    ChannelTriple strips{0, -1, -1};
    if (module->stripsOfChannel(hostChannel_, &strips)) {
        CVekDevInfo* unit = module->findUnit(module->unitOfChannel(hostChannel_));
        IZuParmBank* bank = unit ? unit->parmBank() : nullptr;
        if (on && bank) {
            (void)plugin->connectParmBank(bank, strips.channel, 0);  // a plug-in without a storage shows nothing of the unit
            (void)plugin->setActive(true);
            if (IModelService* model = unit->modelService()) (void)model->StartMeters();  // the meters stay still without it
            // Set only once a bank is connected; this flag is what lets a later
            // connectStripPane(false) pass the check at the top.
            stripTied_ = true;
        } else if (on) {
            (void)plugin->setActive(false);
        } else {
            (void)plugin->connectParmBank(nullptr, strips.channel, 0);
            (void)plugin->setActive(false);
            stripTied_ = false;
        }
    }
    plugin->release();
}

// --- what the IO module asks of the controllers -------------------------------------------------------

int32 WIX_RHO::paneValue(IPlugController* controller, int32 tag)
{
    // The IO module holds plain IPlugController pointers, so the type is checked at run time. A
    // null or foreign controller reads as 0, and setPaneValue() ignores it.
    auto* c = dynamic_cast<JemoraZuInputChannelController*>(controller);
    return c ? c->intValue(tag) : 0;
}

void WIX_RHO::setPaneValue(IPlugController* controller, int32 tag, int32 value)
{
    if (auto* c = dynamic_cast<JemoraZuInputChannelController*>(controller)) c->setIntValue(tag, value);
}

// --- the extension's pane parts -----------------------------------------------------------------

namespace {

// Forwards calls made on base pointers to the concrete classes of this library. The static casts
// check nothing: controllers have to come from newInputChannelController() and panes from
// loadPane().
class ExtensionPaneParts final : public PaneParts {
public:
    IPluginBase* newInputChannelController(JemoraZuComponent* pane, FUnknown* hostChannel) override
    {
        return new (std::nothrow) JemoraZuInputChannelController(pane, hostChannel);
    }
    void attachStripPane(IPluginBase* controller, FUnknown* pane) override
    {
        if (controller) static_cast<JemoraZuInputChannelController*>(controller)->attachStripPane(static_cast<CustomPaneVstPlugin*>(pane));
    }
    void disconnectStripPane(IPluginBase* controller) override
    {
        if (controller) static_cast<JemoraZuInputChannelController*>(controller)->closeStripWindow();
    }
    FUnknown* loadPane(FUnknown* context, const EmbeddedPaneClass& paneClass) override
    {
        auto* pane = new (std::nothrow) CustomPaneVstPlugin;
        if (!pane) return nullptr;
        const FUID loaded(paneClass.loadedClass[0], paneClass.loadedClass[1], paneClass.loadedClass[2], paneClass.loadedClass[3]);
        const FUID second(paneClass.secondClass[0], paneClass.secondClass[1], paneClass.secondClass[2], paneClass.secondClass[3]);
        if (!pane->load(context, loaded, second)) {
            // A pane that did not load is dropped here, so the caller gets either a loaded, named
            // pane that it owns or null.
            pane->release();
            return nullptr;
        }
        pane->setNames(paneClass.vendor, paneClass.name);
        return pane;
    }
    void setReverbPaneShown(IPluginBase* controller, uint64 unitId, bool shown) override
    {
        if (controller) static_cast<JemoraZuInputChannelController*>(controller)->setUnitReverbPaneShown(unitId, shown);
    }
    IJemoraPlugin* panePlugin(FUnknown* pane) override
    {
        IJemoraPlugin* plugin = pane ? static_cast<CustomPaneVstPlugin*>(pane)->jemoraPlugin() : nullptr;
        // The result is a borrowed pointer, usable only while the pane lives; the caller must not
        // release it.
        if (plugin) plugin->release();  // the pane's component keeps it
        return plugin;
    }
    IHostWindow* openPaneWindow(FUnknown* pane, IHostTemplateLoader* loader) override
    {
        return pane ? static_cast<CustomPaneVstPlugin*>(pane)->openWindow(loader) : nullptr;
    }
};

}  // namespace

PaneParts* builtPaneParts()
{
    // One instance is built at the first call and shared by all callers, who must not delete it.
    static ExtensionPaneParts parts;
    return &parts;
}

}  // namespace Quellmark
