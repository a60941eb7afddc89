// Symbol visibility. Everything is hidden by default (as in a DLL); the platform
// stand-ins mark their API with JM_API, and a system library marks its entry points
// (DllGetClassObject, DriverEntry, GetPluginFactory ...) with JM_EXPORT.
#pragma once

#define JM_EXPORT __attribute__((visibility("default")))
#define JM_API JM_EXPORT
#define JM_EXTERN_C_EXPORT extern "C" JM_EXPORT
