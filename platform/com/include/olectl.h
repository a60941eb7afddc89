// Self-registration entry points of a server library.
#pragma once

#include "objbase.h"

extern "C" JM_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer();
extern "C" JM_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer();
