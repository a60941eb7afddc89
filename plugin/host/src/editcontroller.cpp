/*
 * Holds a controller's parameters as normalized values and answers the host's questions about
 * them. Requests by ID go through getParameterObject() to a Parameter, which clamps, formats or
 * parses the value; requests by index read the container directly. Edits travel the other way,
 * through beginEdit(), performEdit() and endEdit() to the component handler, and fail while none
 * is set. The container and the handler reference are the shared state, and both are dropped in
 * terminate() or, failing that, in the destructor. State streams, views and editor registration
 * are left as stubs for derived classes.
 */
#include "quellmark/editcontroller.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace Quellmark::Vst {

namespace {

void writeText(String128 string, const char8* text)
{
    std::size_t n = 0;
    // Copies at most 127 characters, which leaves room for the terminator in a String128. The cast
    // through unsigned char keeps a byte such as 0xE9 at 0x00E9 instead of sign-extending it.
    for (; text[n] && n + 1 < 128; ++n) string[n] = static_cast<unsigned char>(text[n]);
    string[n] = 0;
}

}  // namespace

// --- Parameter ------------------------------------------------------------------------------------

Parameter::Parameter(const ParameterInfo& info) : info_(info), valueNormalized_(info.defaultNormalizedValue) {}

bool Parameter::isTypeOf(const char8* name, bool askBase) const
{
    return nameIs(name, kClassName) || (askBase && FObject::isTypeOf(name, true));
}

// Returns true only if the stored value changed. The clamp comes before the comparison, so setting
// 1.5 on a parameter already at 1.0 counts as no change.
bool Parameter::setNormalized(ParamValue value)
{
    value = std::clamp(value, 0.0, 1.0);
    if (value == valueNormalized_) return false;
    valueNormalized_ = value;
    return true;
}

void Parameter::toString(ParamValue valueNormalized, String128 string) const
{
    if (!string) return;
    // A switch's text is the one of the value asked for.
    if (info_.stepCount == 1) {
        // Exactly 0.5 reads "Off"; only values above it read "On".
        writeText(string, valueNormalized > 0.5 ? "On" : "Off");
        return;
    }
    char8 text[64];
    std::snprintf(text, sizeof text, "%.4f", valueNormalized);
    writeText(string, text);
}

// Parses a leading number and ignores what follows, so "0.25 x" gives 0.25. The result is not
// clamped here; setNormalized() does that when the value is stored. On failure valueNormalized
// keeps its old content.
bool Parameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    if (!string) return false;
    // The text as "%lf" takes it: leading white space, an optional sign, then the number.
    char8 text[128];
    std::size_t n = 0;
    for (; string[n] && n + 1 < sizeof text; ++n) {
        if (string[n] > 0x7F) break;  // no number goes on past a character outside ASCII
        text[n] = static_cast<char8>(string[n]);
    }
    text[n] = 0;
    const char8* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    // std::from_chars accepts neither leading white space nor a plus sign, so both are skipped by
    // hand. In return it does not depend on the locale: the decimal separator is a point.
    if (*p == '+') ++p;
    double value = 0.0;
    const auto result = std::from_chars(p, text + n, value);
    if (result.ec != std::errc()) return false;
    valueNormalized = value;
    return true;
}

// --- EditController -------------------------------------------------------------------------------

EditController::EditController() = default;

EditController::~EditController()
{
    parameters_.removeAll();
    if (componentHandler_) componentHandler_->release();
}

tresult EditController::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, IEditController::iid)) return giveInterface(static_cast<IEditController*>(this), obj);
    return ComponentBase::queryInterface(iid, obj);
}

tresult EditController::terminate()
{
    parameters_.removeAll();
    if (componentHandler_) componentHandler_->release();
    // Cleared so that the destructor, which runs later, does not release the same reference again.
    componentHandler_ = nullptr;
    return ComponentBase::terminate();
}

// The three state methods ignore the stream and still report success, so a controller that has
// state to keep must override them.
tresult EditController::setComponentState(IBStream*)
{
    return kResultOk;
}

tresult EditController::setState(IBStream*)
{
    return kResultOk;
}

tresult EditController::getState(IBStream*)
{
    return kResultOk;
}

int32 EditController::getParameterCount()
{
    return parameters_.count();
}

tresult EditController::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    const Parameter* p = parameters_.at(paramIndex);
    if (!p) return kResultFalse;
    info = p->getInfo();
    return kResultOk;
}

// Linear search in which the first match wins if an ID occurs twice. The container keeps the
// reference; the pointer returned is borrowed and lasts no longer than the parameter's stay there.
Parameter* EditController::getParameterObject(ParamID id) const
{
    for (int32 i = 0; i < parameters_.count(); ++i)
        if (parameters_.at(i)->getInfo().id == id) return parameters_.at(i);
    return nullptr;
}

tresult EditController::getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string)
{
    const Parameter* p = getParameterObject(id);
    if (!p || !string) return kResultFalse;
    p->toString(valueNormalized, string);
    return kResultOk;
}

tresult EditController::getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized)
{
    const Parameter* p = getParameterObject(id);
    if (!p) return kResultFalse;
    return p->fromString(string, valueNormalized) ? kResultOk : kResultFalse;
}

// An unknown ID hands the value back unconverted, as plainParamToNormalized() does too.
ParamValue EditController::normalizedParamToPlain(ParamID id, ParamValue valueNormalized)
{
    const Parameter* p = getParameterObject(id);
    return p ? p->toPlain(valueNormalized) : valueNormalized;
}

ParamValue EditController::plainParamToNormalized(ParamID id, ParamValue plainValue)
{
    const Parameter* p = getParameterObject(id);
    return p ? p->toNormalized(plainValue) : plainValue;
}

ParamValue EditController::getParamNormalized(ParamID id)
{
    const Parameter* p = getParameterObject(id);
    return p ? p->getNormalized() : 0.0;
}

// Changes the stored value without telling the component handler; performEdit() does the reverse.
tresult EditController::setParamNormalized(ParamID id, ParamValue value)
{
    Parameter* p = getParameterObject(id);
    if (!p) return kResultFalse;
    (void)p->setNormalized(value);  // an unchanged value is set all the same
    return kResultOk;
}

tresult EditController::setComponentHandler(IComponentHandler* handler)
{
    if (handler == componentHandler_) return kResultOk;
    // The new handler is referenced before the old one is released, so the member is never left
    // without a valid reference to take over.
    if (handler) handler->addRef();
    if (componentHandler_) componentHandler_->release();
    componentHandler_ = handler;
    return kResultOk;
}

IPlugView* EditController::createView(FIDString)
{
    return nullptr;
}

tresult EditController::beginEdit(ParamID id)
{
    return componentHandler_ ? componentHandler_->beginEdit(id) : kResultFalse;
}

tresult EditController::performEdit(ParamID id, ParamValue valueNormalized)
{
    return componentHandler_ ? componentHandler_->performEdit(id, valueNormalized) : kResultFalse;
}

tresult EditController::endEdit(ParamID id)
{
    return componentHandler_ ? componentHandler_->endEdit(id) : kResultFalse;
}

// Takes over the caller's reference whether or not the add succeeds. After a failed add the
// release may destroy the object, so null is returned and the caller must not use its own pointer
// any more.
Parameter* EditController::addParameter(Parameter* parameter)
{
    if (!parameter) return nullptr;
    const bool added = parameters_.add(parameter);
    parameter->release();  // the container's reference is the one that stays
    return added ? parameter : nullptr;
}

void EditController::addEditor(EditorView*) {}

void EditController::removeEditor(EditorView*) {}

}  // namespace Quellmark::Vst
