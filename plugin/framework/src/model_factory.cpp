#include "jframework/model_factory.h"

#include <mutex>

namespace JFRAMEWORK_NAMESPACE {

namespace {

// The process's factory. Processors and controllers may be created on different host threads,
// so the pointer and the last release are guarded.
std::mutex& factoryMutex()
{
    static std::mutex m;
    return m;
}

JNqrFactory* gFactory = nullptr;

}  // namespace

JNqrFactory::JNqrFactory() = default;

JNqrFactory::~JNqrFactory()
{
    std::lock_guard<std::mutex> lock(factoryMutex());
    if (gFactory == this) gFactory = nullptr;
}

JNqrFactory* JNqrFactory::getInstance()
{
    std::lock_guard<std::mutex> lock(factoryMutex());
    if (gFactory) {
        gFactory->refCount_.fetch_add(1);
        return gFactory;
    }
    gFactory = createNqrPluginFactory();
    return gFactory;
}

int32 JNqrFactory::addRef()
{
    return refCount_.fetch_add(1) + 1;
}

int32 JNqrFactory::release()
{
    std::unique_lock<std::mutex> lock(factoryMutex());
    const int32 n = refCount_.fetch_sub(1) - 1;
    if (n != 0) return n;
    // getInstance must not hand out a factory that is going away.
    if (gFactory == this) gFactory = nullptr;
    lock.unlock();
    delete this;
    return 0;
}

}  // namespace JFRAMEWORK_NAMESPACE
