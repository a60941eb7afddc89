/*
 * Passes value-change and meter callbacks on to the handler obtained through a Call guard, and
 * answers S_OK whether or not there is a handler and whatever it returns.
 */
#include "quellmark/observers.h"

namespace Quellmark {

HRESULT JZuMemObserver::OnValueChanged(UINT16 paramId, UINT16 channel, INT32 value, const char16_t* text)
{
    const Call call(*this);
    if (JZuMemHandler* h = call.handler()) (void)h->onMemoryChanged(paramId, channel, value, text);  // the memory takes no answer
    return S_OK;
}

HRESULT JZuMeterObserver::OnMeter(const INT32* values, INT32 count)
{
    const Call call(*this);
    if (JZuMeterHandler* h = call.handler()) (void)h->onMeter(values, count);  // as above
    return S_OK;
}

}  // namespace Quellmark
