// Quellmark::HostClassInstance: one instance of a class of another loaded module, made through the
// host's class manager (the context's IHostObjectProvider gives IHostClassManager) by an attribute
// naming the class, asked for one interface and initialised with the host context; terminated and
// handed back to the manager that made it. The plug-ins reach the extension's service getter this
// way, and the extension its embedded plug-ins' components and controllers.
#pragma once

#include "vst3host/hostintegration.h"

namespace Quellmark {

class HostClassInstance {
public:
    HostClassInstance() = default;
    // release()
    ~HostClassInstance();
    HostClassInstance(const HostClassInstance&) = delete;
    HostClassInstance& operator=(const HostClassInstance&) = delete;

    // Makes the class named by attribute and value through context's class manager, asks it for
    // iid and initialises it with context (a non-zero result drops it); true when the interface
    // is held. Whatever fails after the instance exists hands it back to the manager.
    bool create(FUnknown* context, FIDString attribute, FIDString value, const TUID iid);
    // terminate on the instance, the instance back to the manager, the manager released.
    void release();
    // The interface asked for (no reference added), or null.
    void* get() const { return interface_; }

private:
    IHostClassManager* manager_ = nullptr;
    FUnknown* instance_ = nullptr;
    FUnknown* interface_ = nullptr;
};

}  // namespace Quellmark
