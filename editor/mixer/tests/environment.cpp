// The held keys of every mixer test come from the toolkit's seam (queryKeyboardModifiers), held at
// no key between tests: a key event an earlier test sent may leave a modifier in the offscreen
// keyboard's state.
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
