// One VM per unit-test process: the heap and the object model are made once,
// before the first test, the way start-up makes them.
#include <gtest/gtest.h>

#include "qo.h"

namespace {
struct VM : ::testing::Environment {
    void SetUp() override {
        if (!memStart) memInit(500);
        // Without the full start-up, the collector's tests still need its one
        // root and the empty array as the first two objects.
        if (vmRoots == nilObj) {
            vmRoots = newObj(ArrayClass, 30, nilObj);
            emptyArray = newObj(ArrayClass, 0, nilObj);
        }
    }
};
const auto *vmEnvironment = ::testing::AddGlobalTestEnvironment(new VM);
}  // namespace
