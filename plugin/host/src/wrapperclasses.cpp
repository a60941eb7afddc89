// The three create functions of a plug-in module on the wrappers: the insert processor (pane
// kind 0), the pane processor (pane kind 1) and the controller. A module with create functions of
// its own (the host layer's base-class test modules) does not take these.
#include <new>

#include "quellmark/controllerwrapper.h"
#include "quellmark/effectwrapper.h"
#include "quellmark/pluginfactory.h"

namespace Quellmark {

FUnknown* createInsertProcessor(void*)
{
    auto* p = new (std::nothrow) JZuVst3EffectWrapper_ExternalFx;
    return p ? static_cast<Vst::IAudioProcessor*>(p) : nullptr;
}

FUnknown* createPaneProcessor(void*)
{
    auto* p = new (std::nothrow) JZuVst3EffectWrapper_CustomPane;
    return p ? static_cast<Vst::IAudioProcessor*>(p) : nullptr;
}

FUnknown* createController(void*)
{
    auto* c = new (std::nothrow) JZuVst3ControllerWrapper;
    return c ? static_cast<Vst::IEditController*>(c) : nullptr;
}

}  // namespace Quellmark
