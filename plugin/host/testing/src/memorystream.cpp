#include "quellmark/testing/memorystream.h"

#include <algorithm>
#include <cstring>

namespace Quellmark::testing {

tresult MemoryStream::queryInterface(const TUID iid, void** obj)
{
    if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IBStream::iid)) {
        addRef();
        *obj = this;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult MemoryStream::read(void* buffer, int32 numBytes, int32* numBytesRead)
{
    int64 available = static_cast<int64>(bytes_.size()) - position_;
    if (available < 0) available = 0;
    const int32 count = numBytes < 0 ? 0 : static_cast<int32>(std::min<int64>(numBytes, available));
    if (count > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(count));
    position_ += count;
    if (numBytesRead) *numBytesRead = count;
    return count == numBytes ? kResultOk : kResultFalse;
}

tresult MemoryStream::write(void* buffer, int32 numBytes, int32* numBytesWritten)
{
    int64 count = numBytes < 0 ? 0 : numBytes;
    if (writeLimit >= 0) count = std::max<int64>(0, std::min<int64>(count, writeLimit - position_));
    // A stream in memory ends well before the largest position.
    if (position_ > (int64{1} << 40)) count = 0;
    if (position_ + count > static_cast<int64>(bytes_.size())) bytes_.resize(static_cast<size_t>(position_ + count));
    if (count > 0) std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    if (numBytesWritten) *numBytesWritten = static_cast<int32>(count);
    return count == numBytes ? kResultOk : kResultFalse;
}

tresult MemoryStream::seek(int64 pos, int32 mode, int64* result)
{
    int64 base = 0;
    if (mode == kIBSeekCur) base = position_;
    else if (mode == kIBSeekEnd) base = static_cast<int64>(bytes_.size());
    else if (mode != kIBSeekSet) return kInvalidArgument;
    int64 to = 0;
    if (__builtin_add_overflow(base, pos, &to) || to < 0) return kResultFalse;
    position_ = to;
    if (result) *result = position_;
    return kResultOk;
}

tresult MemoryStream::tell(int64* pos)
{
    if (!pos) return kInvalidArgument;
    *pos = position_;
    return kResultOk;
}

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
