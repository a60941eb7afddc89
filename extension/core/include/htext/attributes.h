// Attribute and host-object helpers of the extension's SDK base, over the host's attribute list
// (IAttributes) and object provider (IHostObjectProvider, <vst3host/hostintegration.h>).
#pragma once

#include "vst3host/hostintegration.h"

namespace Quellmark {

// The value under key as a 64-bit integer; false when the list refuses it or is null.
bool setAttributeInt(IAttributes* list, const char8* key, int64 value);
// The value under key as an 8-bit text (the list copies it; the variant does not).
bool setAttributeString(IAttributes* list, const char8* key, const char8* text);
// False when the key is absent (value untouched); an integer gives its low 32 bits, a value of any
// other type 0.
bool getAttributeInt(IAttributes* list, const char8* key, int32& value);
// The list's own 8-bit text under key, or null (absent, or not an 8-bit text).
const char8* getAttributeString(IAttributes* list, const char8* key);
// The provider's object of interface iid (one reference), null when the provider is missing or
// gives none.
FUnknown* createHostObject(IHostObjectProvider* provider, const TUID iid);
template <class I>
I* createHostObject(IHostObjectProvider* provider)
{
    return static_cast<I*>(createHostObject(provider, I::iid));
}

}  // namespace Quellmark
