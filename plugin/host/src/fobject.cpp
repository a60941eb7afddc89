#include "quellmark/fobject.h"

#include <cstring>

#include "quellmark/liveobjects.h"

namespace Quellmark {

namespace {
// Where the count goes when the last release deletes the object: far from 0, so that a release
// made during the destruction never reaches 0 again.
constexpr int32 kDestroyingCount = -1000;
}  // namespace

FObject::FObject()
{
    addLiveObject();
}

FObject::FObject(const FObject&) : FUnknown()
{
    addLiveObject();
}

FObject::~FObject()
{
    removeLiveObject();
}

tresult FObject::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iidEqual(iid, FUnknown::iid)) return giveInterface(static_cast<FUnknown*>(this), obj);
    *obj = nullptr;
    return kNoInterface;
}

uint32 FObject::addRef()
{
    return static_cast<uint32>(refs_.fetch_add(1) + 1);
}

uint32 FObject::release()
{
    const int32 left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
        refs_.store(kDestroyingCount);
        delete this;
        return 0;
    }
    return static_cast<uint32>(left);
}

bool FObject::nameIs(const char8* name, const char8* own)
{
    return name && own && std::strcmp(name, own) == 0;
}

bool FObject::isTypeOf(const char8* name, bool) const
{
    return nameIs(name, kClassName);
}

}  // namespace Quellmark
