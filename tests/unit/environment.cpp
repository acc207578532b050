// One VM per unit-test process: the heap and the whole VM are made once,
// before the first test, the way start-up makes them (initQO: roots, the
// empty array, shared strings, the built-in classes and modules, the
// primitive table and dictionary, the method cache, the interrupt handler).
// The media libraries are opened too, so that tests may call media entry
// points directly rather than through their table rows.
#include <gtest/gtest.h>

#include <cstdlib>

#include "libraries.h"
#include "qo.h"
#include "startup.h"

namespace {
struct VM : ::testing::Environment {
    void SetUp() override {
        // Headless unless the caller chose drivers (CTest sets the same).
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        if (!memStart) memInit(500);
        if (vmRoots == nilObj) initQO();
        loadMediaLibraries();
    }
};
const auto *vmEnvironment = ::testing::AddGlobalTestEnvironment(new VM);
}  // namespace
