// The classes the COM stand-in makes itself, without a registered server: the shell link.
#pragma once

#include <objbase.h>

namespace jmcom::detail {

// A new shell link at interface riid (S_OK), or E_NOINTERFACE; CLASS_E_NOAGGREGATION with an outer.
HRESULT createShellLink(LPUNKNOWN outer, REFIID riid, void** ppv);

}  // namespace jmcom::detail
