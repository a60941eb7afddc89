/*
 * Keeps the module handle that resource loading uses, clips rectangles and runs the intrusive
 * reference count: calls to remember and forget must balance, because the forget that brings the
 * count to zero deletes the object.
 */
#include "fenestra/base.h"

#include <algorithm>

namespace Fenestra {

namespace {
HINSTANCE gInstance = nullptr;
}

const char* const kMsgCheckIfViewContainer = "kMsgCheckIfViewContainer";
const char* const kMsgTimer = "timer fired";

void setInstance(HINSTANCE instance)
{
    gInstance = instance;
}

HINSTANCE getInstance()
{
    return gInstance ? gInstance : reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr));
}

// Disjoint rectangles collapse to an empty one instead of turning inside out: 0..10 bound by
// 20..30 gives left 20 and right 10, and right is then raised to 20.
CRect& CRect::bound(const CRect& r)
{
    left = std::max(left, r.left);
    top = std::max(top, r.top);
    right = std::min(right, r.right);
    bottom = std::min(bottom, r.bottom);
    if (right < left) right = left;
    if (bottom < top) bottom = top;
    return *this;
}

void CBaseObject::forget()
{
    if (--nbReference_ == 0) delete this;
}

void CBaseObject::remember()
{
    ++nbReference_;
}

CMessageResult CBaseObject::notify(CBaseObject*, CMessageText)
{
    return kMessageUnknown;
}

}  // namespace Fenestra
