/*
 * Keeps one process-wide count of live objects, raised and lowered by their constructors and
 * destructors.
 */
#include "quellmark/liveobjects.h"

#include <atomic>

namespace Quellmark {

namespace {
std::atomic<int32> gLiveObjects{0};
}

void addLiveObject()
{
    // Relaxed order suffices for an exact count, but it orders no other memory.
    gLiveObjects.fetch_add(1, std::memory_order_relaxed);
}

void removeLiveObject()
{
    gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
}

int32 liveObjectCount()
{
    return gLiveObjects.load(std::memory_order_relaxed);
}

}  // namespace Quellmark
