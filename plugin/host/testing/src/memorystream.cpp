/*
 * Bodies of the stub component's interface query and of the byte-string component's state
 * transfer, in which a stream call that fails or moves fewer bytes than asked ends as
 * kResultFalse.
 */
#include "quellmark/testing/memorystream.h"

namespace Quellmark::testing {

tresult ComponentStub::queryInterface(const TUID iid, void** obj)
{
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPluginBase::iid) || iidEqual(iid, Vst::IComponent::iid)) {
        addRef();
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult StateComponent::getState(IBStream* stream)
{
    if (getStateResult != kResultOk) return getStateResult;
    int32 written = 0;
    const tresult r = stream->write(state.data(), static_cast<int32>(state.size()), &written);
    return r == kResultOk && written == static_cast<int32>(state.size()) ? kResultOk : kResultFalse;
}

tresult StateComponent::setState(IBStream* stream)
{
    // Counted before anything can refuse, so failed restores count too; restored keeps its old
    // value until a read delivers the full size.
    ++setStateCalls;
    if (setStateResult != kResultOk) return setStateResult;
    const int32 size = expectedSize >= 0 ? expectedSize : static_cast<int32>(state.size());
    std::string bytes(static_cast<size_t>(size), '\0');
    int32 read = 0;
    if (stream->read(bytes.data(), size, &read) != kResultOk || read != size) return kResultFalse;
    restored = bytes;
    return kResultOk;
}

}  // namespace Quellmark::testing
