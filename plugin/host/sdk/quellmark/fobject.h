// Quellmark::FObject, the reference-counted base of the host layer's SDK objects: one reference at
// creation, interlocked counting, and the count set to -1000 when the last release deletes the
// object, so that a release made during its destruction cannot delete it twice. Class names give
// type checks (isA, isTypeOf with or without the base classes). Each object counts itself among
// the live objects (quellmark/liveobjects.h) while it exists.
//
// A class that adds interfaces to FObject answers their ids first and FObject's (FUnknown) last;
// QM_FOBJECT_REFCOUNT forwards its addRef and release to FObject's count.
#pragma once

#include <atomic>

#include "vst3host/interfaces.h"

namespace Quellmark {

class FObject : public FUnknown {
public:
    static constexpr const char8* kClassName = "FObject";

    FObject();
    // A copy is a new object: its own single reference.
    FObject(const FObject&);
    FObject& operator=(const FObject&) = delete;
    virtual ~FObject();

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override;
    uint32 release() override;
    int32 getRefCount() const { return refs_.load(); }

    // The class's own name.
    virtual const char8* getClassName() const { return kClassName; }
    // Whether name is this class's name or, with askBase, one of its base classes'.
    virtual bool isTypeOf(const char8* name, bool askBase = true) const;
    bool isA(const char8* name) const { return isTypeOf(name, true); }

protected:
    // Whether name is own (both may be null: no match).
    static bool nameIs(const char8* name, const char8* own);

private:
    std::atomic<int32> refs_{1};
};

// An interface answer: p (the object at one of its interfaces) in *obj with a reference added.
template <class I>
tresult giveInterface(I* p, void** obj)
{
    p->addRef();
    *obj = p;
    return kResultOk;
}

}  // namespace Quellmark

// In a class that derives from FObject and from further interfaces: the FUnknown slots of every
// base go to FObject's.
#define QM_FOBJECT_REFCOUNT                     \
    uint32 addRef() override                    \
    {                                           \
        return ::Quellmark::FObject::addRef();  \
    }                                           \
    uint32 release() override                   \
    {                                           \
        return ::Quellmark::FObject::release(); \
    }
