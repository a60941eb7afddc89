// The meter buffer: per meter channel a ring of (level, time) pairs. Levels are pushed with a
// sample time within the block (plus the effect's meter delay) and become current once that many
// samples have been processed; the editor reads the current level of every channel on its idle
// tick. A ring holds at most 255 pending entries: a 256th push before the reader consumes makes
// the write index reach the read index, and the ring's pending entries are lost (it reads as
// empty).
#pragma once

#include <vector>

#include "jframework/framework_build.h"

namespace JFRAMEWORK_NAMESPACE {

namespace detail {

// a - b without overflow.
inline int32 subtractTime(int32 a, int32 b)
{
    const int64 r = static_cast<int64>(a) - b;
    return r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : static_cast<int32>(r);
}

// a + b without overflow.
inline int32 addTime(int32 a, int32 b)
{
    const int64 r = static_cast<int64>(a) + b;
    return r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : static_cast<int32>(r);
}

}  // namespace detail

template <typename T, int32 N>
class JTemplateVuBufferInfo {
public:
    struct Entry {
        T value;
        int32 time;
    };

    JTemplateVuBufferInfo() : entries_{}, current_{}, timeOffset_(0), readIndex_(0), writeIndex_(0) {}
    virtual ~JTemplateVuBufferInfo() = default;

    // current <- value; the queue is emptied.
    virtual void reset(const T* value)
    {
        current_ = *value;
        readIndex_ = 0;
        writeIndex_ = 0;
    }
    // Queues {value, time + time offset}; answers the new write index.
    virtual int32 push(const T* value, int32 time)
    {
        entries_[writeIndex_] = Entry{*value, detail::addTime(time, timeOffset_)};
        writeIndex_ = next(writeIndex_);
        return writeIndex_;
    }
    virtual void getCurrent(T* out) { *out = current_; }
    // The level in force at `time` without consuming anything.
    virtual void getAt(T* out, int32 time)
    {
        *out = current_;
        for (int32 i = readIndex_; i != writeIndex_ && time >= entries_[i].time; i = next(i)) *out = entries_[i].value;
    }
    virtual void setTimeOffset(int32 offset) { timeOffset_ = offset; }
    virtual void shiftTimes(int32 frames)
    {
        for (int32 i = readIndex_; i != writeIndex_; i = next(i)) entries_[i].time = detail::subtractTime(entries_[i].time, frames);
    }
    // Makes every due entry (time <= 0) current, oldest first.
    virtual void consumeDue()
    {
        while (readIndex_ != writeIndex_ && entries_[readIndex_].time <= 0) {
            current_ = entries_[readIndex_].value;
            readIndex_ = next(readIndex_);
        }
    }

    int32 pendingCount() const { return (writeIndex_ - readIndex_ + N) % N; }

private:
    static int32 next(int32 i) { return i + 1 == N ? 0 : i + 1; }

    Entry entries_[N];
    T current_;
    int32 timeOffset_;
    int32 readIndex_;
    int32 writeIndex_;
};

using JVuChannelInfo = JTemplateVuBufferInfo<float, 256>;

class JVuBuffer {
public:
    JVuBuffer(int32 channels, float level);
    virtual ~JVuBuffer();

    virtual void setLevel(int32 channel, float level, int32 time);
    virtual float getLevel(int32 channel);
    virtual void setTimeOffset(int32 offset);
    virtual void advance(int32 frames);
    virtual void consumeDue();
    virtual void resetLevel(int32 channel, float level);
    virtual void resetAll(float level);
    virtual int32 getChannelCount();

    // The channel's ring (null outside 0..count-1).
    JVuChannelInfo* channelInfo(int32 channel);

private:
    std::vector<JVuChannelInfo> channels_;
};

}  // namespace JFRAMEWORK_NAMESPACE
