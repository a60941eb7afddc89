// The effect-editor copy of the framework, built from the same sources behind the build
// constant: its own namespace and the values in which it differs.
#include <gtest/gtest.h>

#include "jframework/model_devicestorage.h"

namespace {

static_assert(JFRAMEWORK_EFFECT_EDITOR_BUILD == 1);
static_assert(jframework_fx::kEffectEditorBuild);
static_assert(jframework_fx::kNoDeviceAddress == -1);
static_assert(jframework_fx::kPointingHandCursor == 203);
static_assert(jframework_fx::kDragFactorFromRange);

class Storage : public jframework_fx::JT4RParameterStorage {
public:
    jframework_fx::int32 getEffectKind() override { return jframework_fx::kEffectHallReverb; }
};

TEST(EffectEditorBuild, AnUnmappedParameterHasAddressMinusOne)
{
    Storage storage;
    const jframework_fx::JAddressMapEntry map[] = {{0, 130}, {1, 0xFFFF}, {jframework_fx::kAddressMapEnd, 0xFFFF}};
    storage.setAddressMap(map);
    EXPECT_EQ(storage.getDeviceAddress(0), 130);
    EXPECT_EQ(storage.getDeviceAddress(1), -1);
    EXPECT_EQ(storage.getDeviceAddress(2), -1);
    EXPECT_TRUE(jframework_fx::isReverbEffectKind(storage.getEffectKind()));
}

}  // namespace
