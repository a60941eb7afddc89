// WideLiteralCache: wide copies of the extension's 8-bit text literals (ASCII), kept by the
// literal's address for the life of the library, and wide forms of single characters. No lock:
// it is filled on the host's thread and by static initialisation.
#pragma once

#include "vst3host/interfaces.h"

namespace Quellmark::WideLiteralCache {

// The cached wide copy of literal (made on first use by widening each byte); the same pointer for
// the same literal every time. Null for null.
const char16* toWide(const char8* literal);
// The wide form of c.
char16 charToWide(char8 c);

}  // namespace Quellmark::WideLiteralCache
