// One VM per unit-test process: the heap and the object model are made once,
// before the first test, the way start-up makes them.
#include <gtest/gtest.h>

#include "qo.h"

namespace {
struct VM : ::testing::Environment {
    void SetUp() override {
        if (!memStart) memInit(500);
    }
};
const auto *vmEnvironment = ::testing::AddGlobalTestEnvironment(new VM);
}  // namespace
