// The extension's classes and module state: the five class ids, the service getter (class 4) and
// the device detector (class 2), and the module's handle and folder kept at load. The module's
// entry (src/entry.cpp) exports InitDll, ExitDll and GetPluginFactory.
#pragma once

#include <windows.h>

#include <atomic>

#include "quellmark/fuid.h"
#include "quellmark/jemora.h"
#include "vst3host/hostintegration.h"

namespace Quellmark {

// The classes in their order of registration.
inline constexpr uint32 kIoModuleClass[4] = {0x5ECCA6BC, 0xC8D14C13, 0x801ABB1A, 0x8A540029};          // 1 "Service"
inline constexpr uint32 kDetectorClass[4] = {0x46ACB634, 0x4F4245B1, 0x8853DD32, 0xFE836808};          // 2 "Device Detection"
inline constexpr uint32 kDirectMonitoringClass[4] = {0xCEC678A0, 0xD9234025, 0xAE2F3E03, 0x1BDC9EEC};  // 3 "ASIO3"
// 4 "--------": kServiceGetterClass (<quellmark/jemora.h>)
inline constexpr uint32 kHardwareDeviceClass[4] = {0x998DEF41, 0x12694F7C, 0xB3DE4E8A, 0x9CFB3A8C};  // 5 "Private"

// Class 3: the hardware panes' direct monitoring (htpanes/jemoraaadm.h) with its creation
// reference; null without the memory.
FUnknown* newDirectMonitoring();
// Class 5: the host's hardware device "Hardware" (htpanes/jemorazucomponent.h), whose editor is
// the hardware pane, with its creation reference; null without the memory.
FUnknown* newHardwareDevice();

inline constexpr const char8* kIoModuleCategory = "Service";
inline constexpr const char8* kDetectorCategory = "Device Detection";
inline constexpr const char8* kExtensionVersion = "1.6.0";

// Class 4: hands the plug-ins the live IO module's service.
class JemoraServiceGetter final : public IPluginBase, public IJemoraServiceGetter {
public:
    JemoraServiceGetter() = default;
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }
    // The live IO module's service without a reference (the caller adds its own to keep it), or
    // null when no IO module lives.
    IJemoraService* getService() override;

private:
    ~JemoraServiceGetter() = default;
    std::atomic<uint32> refs_{1};
};

// Class 2: created by the host at its start; clears the driver-selection prompt's flag.
class HWRemoteRHOdetect final : public IPluginBase, public IDetector {
public:
    HWRemoteRHOdetect() = default;
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    // Keeps the context's object provider (kResultFalse without one) and resets the flag.
    tresult initialize(FUnknown* context) override;
    // Releases the provider and signals "HWDetectEvent-RHO" under its lock.
    tresult terminate() override;
    tresult detect() override { return kResultOk; }
    // "Remote Devices" and "Plug and Play"; the field between them untouched.
    tresult getInfo(DetectorInfo* info) override;

private:
    ~HWRemoteRHOdetect();
    void resetPromptFlag();
    std::atomic<uint32> refs_{1};
    IHostObjectProvider* provider_ = nullptr;
};

// The module's handle and its folder (the path cut after its last separator), kept at load.
// Outside the module (the tests' static build) the handle is the program's (its own resources).
HINSTANCE extensionModule();
const char8* extensionFolder();
// Kept by the module's entry: its handle and its file's path (null: no folder).
void setExtensionModule(HINSTANCE module, const char8* path);

}  // namespace Quellmark
