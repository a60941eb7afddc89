// Attribute and host-object helpers (htext/attributes.h).
#include "htext/attributes.h"

namespace Quellmark {

// The result folds a null argument and a refusal by the list into one false, so a caller cannot
// tell them apart.
bool setAttributeInt(IAttributes* list, const char8* key, int64 value)
{
    if (!list || !key) return false;
    const FVariant v(value);
    return list->set(key, v) == kResultOk;
}

bool setAttributeString(IAttributes* list, const char8* key, const char8* text)
{
    if (!list || !key || !text) return false;
    const FVariant v(text);
    return list->set(key, v) == kResultOk;
}

bool getAttributeInt(IAttributes* list, const char8* key, int32& value)
{
    if (!list || !key) return false;
    FVariant v;
    if (list->get(key, v) != kResultOk) return false;
    // The low 32 bits are kept, so 0x100000001 reads as 1. A value of another type reads as 0 and
    // still counts as found.
    value = (v.getType() & FVariant::kInteger) ? static_cast<int32>(v.getInt() & 0xFFFFFFFF) : 0;
    return true;
}

const char8* getAttributeString(IAttributes* list, const char8* key)
{
    if (!list || !key) return nullptr;
    FVariant v;
    if (list->get(key, v) != kResultOk) return nullptr;
    return v.getString8();
}

// A null result covers both a null provider and a refused request. The caller releases the object
// it gets.
FUnknown* createHostObject(IHostObjectProvider* provider, const TUID iid)
{
    if (!provider) return nullptr;
    void* object = nullptr;
    if (provider->getObject(iid, &object) != kResultOk) return nullptr;
    return static_cast<FUnknown*>(object);
}

}  // namespace Quellmark
