// The host's objects' COM plumbing, one piece for every source of the host: an object's
// queryInterface over the interfaces it answers, its reference count, and an object of one
// interface that deletes itself at its last release.
#pragma once

#include <atomic>
#include <string>
#include <tuple>

#include "vst3host/interfaces.h"

namespace vst3host {

// A class id's 16 bytes in order as 32 upper-case hexadecimal digits (the device registry's text).
std::string hexOf(const Quellmark::TUID id);

// Answers FUnknown (as the first interface) and each of Interfaces, with a reference added.
template <class Self, class... Interfaces>
Quellmark::tresult answer(Self* self, const Quellmark::TUID iid, void** obj)
{
    using Quellmark::iidEqual;
    if (!obj) return Quellmark::kInvalidArgument;
    *obj = nullptr;
    bool found = false;
    ((found = found || (iidEqual(iid, Interfaces::iid) && (*obj = static_cast<Interfaces*>(self), true))), ...);
    if (!found && iidEqual(iid, Quellmark::FUnknown::iid)) {
        *obj = static_cast<Quellmark::FUnknown*>(static_cast<typename std::tuple_element<0, std::tuple<Interfaces...>>::type*>(self));
        found = true;
    }
    if (!found) return Quellmark::kNoInterface;
    self->addRef();
    return Quellmark::kResultOk;
}

// A reference count: one reference at creation; the last release deletes the object (a class
// with a private destructor befriends Counted).
class Counted {
public:
    Quellmark::uint32 up() { return ++refs_; }
    template <class T>
    Quellmark::uint32 down(T* self)
    {
        const Quellmark::uint32 n = --refs_;
        if (n == 0) delete self;
        return n;
    }

private:
    std::atomic<Quellmark::uint32> refs_{1};
};

// An object of one interface, counted.
template <class Interface>
class CountedObject : public Interface {
public:
    Quellmark::tresult queryInterface(const Quellmark::TUID iid, void** obj) override
    {
        return answer<CountedObject, Interface>(this, iid, obj);
    }
    Quellmark::uint32 addRef() override { return refs_.up(); }
    Quellmark::uint32 release() override { return refs_.down(this); }

protected:
    virtual ~CountedObject() = default;

private:
    friend class Counted;
    Counted refs_;
};

}  // namespace vst3host
