// Test support of the host layer: the host's IBStream over bytes in memory (reads and writes like a
// file, with a limit after which writes come up short), and a recording IComponent whose state is
// a byte string.
#pragma once

#include <string>
#include <vector>

#include "vst3host/streams.h"

namespace Quellmark::testing {

// The host's memory stream (vst3host/streams.h): reads and writes like a file, with a write limit.
using MemoryStream = Vst::MemoryStream;

// An IComponent with every slot answered plainly (no buses, no controller, no state), for test
// components that only give and take a state: it answers FUnknown, IPluginBase and IComponent,
// and its references count nothing (the test or the plug-in owns it).
class ComponentStub : public Vst::IComponent {
public:
    virtual ~ComponentStub() = default;
    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return 1; }
    uint32 release() override { return 1; }
    tresult initialize(FUnknown*) override { return kResultOk; }
    tresult terminate() override { return kResultOk; }
    tresult getControllerClassId(TUID) override { return kNotImplemented; }
    tresult setIoMode(Vst::IoMode) override { return kNotImplemented; }
    int32 getBusCount(Vst::MediaType, Vst::BusDirection) override { return 0; }
    tresult getBusInfo(Vst::MediaType, Vst::BusDirection, int32, Vst::BusInfo&) override { return kResultFalse; }
    tresult getRoutingInfo(Vst::RoutingInfo&, Vst::RoutingInfo&) override { return kNotImplemented; }
    tresult activateBus(Vst::MediaType, Vst::BusDirection, int32, TBool) override { return kResultFalse; }
    tresult setActive(TBool) override { return kResultOk; }
    tresult setState(IBStream*) override { return kNotImplemented; }
    tresult getState(IBStream*) override { return kNotImplemented; }
};

// A component whose state is the byte string `state`: getState writes it (or answers
// getStateResult without writing when that is not kResultOk), setState reads `expectedSize` bytes
// (the size of `state` when -1) and refuses a short read, or answers setStateResult.
class StateComponent : public ComponentStub {
public:
    tresult setState(IBStream* stream) override;
    tresult getState(IBStream* stream) override;

    std::string state = "state";
    int32 expectedSize = -1;
    tresult getStateResult = kResultOk;
    tresult setStateResult = kResultOk;
    std::string restored;  // what the last successful setState read
    int setStateCalls = 0;
};

}  // namespace Quellmark::testing
