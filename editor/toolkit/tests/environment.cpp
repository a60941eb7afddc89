// The held keys of every toolkit test come from the seam (queryKeyboardModifiers), never from the
// offscreen keyboard: a key event an earlier test sent may leave a modifier recorded there.
#include <gtest/gtest.h>

#include "toolkit/utilities.h"

using namespace toolkit;

namespace {

class NoKeysHeld : public ::testing::Environment {
public:
    void SetUp() override { setQueriedKeyboardModifiers(Qt::NoModifier); }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new NoKeysHeld);

}  // namespace
