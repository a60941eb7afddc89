// The service module of the host layer's tests (jmtestservice.vst3), standing in for the host
// extension: its factory registers the service getter class {6CB4F245-E450-4460-9F1C-FBE7415E9400}
// whose IJemoraService makes real ParmBank objects (Initialize(1, 0, 0)) and records the
// external-effect calls, answering them as the test sets. The test reaches the state through the
// module's export JmTestServiceState.
#pragma once

#include <atomic>

#include "quellmark/jemora.h"

namespace jmtestservice {

struct State {
    // What the service answers (0: success, else E_FAIL).
    std::atomic<Quellmark::tresult> attachAnswer{0};
    std::atomic<Quellmark::tresult> detachAnswer{0};
    std::atomic<Quellmark::tresult> connectAnswer{0};
    // createParmBank fails (1) and leaves the out pointer alone.
    std::atomic<bool> failBanks{false};
    // getService gives null (the extension's service object does not exist).
    std::atomic<bool> noService{false};

    // What the plug-ins did.
    std::atomic<int> attaches{0};
    std::atomic<int> detaches{0};
    std::atomic<int> connects{0};
    std::atomic<int> banksCreated{0};
    std::atomic<int> banksReleased{0};
    std::atomic<int> gettersLive{0};
    std::atomic<Quellmark::IJemoraPlugin*> lastAttached{nullptr};
    std::atomic<Quellmark::int32> lastAttachedKind{-2};
    std::atomic<Quellmark::int32> lastAttachedPane{-2};
    std::atomic<IZuParmBank*> lastBank{nullptr};
    // References the plug-ins hold on the service (it lives as long as the module).
    std::atomic<int> serviceRefs{0};

    void reset()
    {
        attachAnswer = detachAnswer = connectAnswer = 0;
        failBanks = noService = false;
        attaches = detaches = connects = banksCreated = banksReleased = 0;
        lastAttached = nullptr;
        lastAttachedKind = lastAttachedPane = -2;
        lastBank = nullptr;
    }
};

using StateFunction = State* (*)();
inline constexpr const char* kStateExport = "JmTestServiceState";

}  // namespace jmtestservice
