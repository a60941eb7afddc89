/*
 * Keeps one level history per channel and passes each call on to the channel it names, or to all
 * of them. The channels are made in the constructor, which also gives them their starting level.
 * Single-channel calls go through channelInfo, so an index out of range changes nothing and reads
 * as 0.0.
 */
#include "jframework/model_vubuffer.h"

namespace JFRAMEWORK_NAMESPACE {

// A negative count must become 0 before the cast, which would turn it into a huge size.
JVuBuffer::JVuBuffer(int32 channels, float level) : channels_(channels > 0 ? static_cast<std::size_t>(channels) : 0)
{
    resetAll(level);
}

JVuBuffer::~JVuBuffer() = default;

JVuChannelInfo* JVuBuffer::channelInfo(int32 channel)
{
    if (channel < 0 || static_cast<std::size_t>(channel) >= channels_.size()) return nullptr;
    return &channels_[static_cast<std::size_t>(channel)];
}

void JVuBuffer::setLevel(int32 channel, float level, int32 time)
{
    if (JVuChannelInfo* c = channelInfo(channel)) (void)c->push(&level, time);  // the new write index is of no use here
}

float JVuBuffer::getLevel(int32 channel)
{
    float level = 0.0f;
    if (JVuChannelInfo* c = channelInfo(channel)) c->getCurrent(&level);
    return level;
}

void JVuBuffer::setTimeOffset(int32 offset)
{
    for (JVuChannelInfo& c : channels_) c.setTimeOffset(offset);
}

void JVuBuffer::advance(int32 frames)
{
    for (JVuChannelInfo& c : channels_) {
        // Shifting comes first, so that entries this step makes due are consumed in the same call.
        c.shiftTimes(frames);
        c.consumeDue();
    }
}

void JVuBuffer::consumeDue()
{
    for (JVuChannelInfo& c : channels_) c.consumeDue();
}

void JVuBuffer::resetLevel(int32 channel, float level)
{
    if (JVuChannelInfo* c = channelInfo(channel)) c->reset(&level);
}

void JVuBuffer::resetAll(float level)
{
    for (JVuChannelInfo& c : channels_) c.reset(&level);
}

int32 JVuBuffer::getChannelCount()
{
    return static_cast<int32>(channels_.size());
}

}  // namespace JFRAMEWORK_NAMESPACE
