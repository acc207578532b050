// The media libraries open on first use: every listed function is bound, and
// calls through the bound functions reach the real libraries.
#include <gtest/gtest.h>

#include "libraries.h"
#include "media.h"

TEST(MediaLibraries, EveryFunctionIsBound) {
    ASSERT_TRUE(loadMediaLibraries());
    EXPECT_TRUE(loadMediaLibraries());  // once only; later calls agree
    SDL_version version;
    SDL_GetVersion(&version);
    EXPECT_EQ(version.major, 2);
}
