// The media libraries open on first use: every function of libraries.def is
// bound to the library's own definition, and calls through `lib` reach it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "libraries.h"
#include "media.h"

TEST(MediaLibraries, EveryFunctionIsBound) {
    ASSERT_TRUE(loadMediaLibraries());
    EXPECT_TRUE(loadMediaLibraries());  // once only; later calls agree
    SDL_version version{};
    lib.SDL_GetVersion(&version);
    EXPECT_EQ(version.major, 2);
}

// Each pointer lies in a shared library, not in the program: qo defines no
// stand-in of a library function for the libraries to bind to.
TEST(MediaLibraries, EveryPointerIsInItsLibrary) {
    ASSERT_TRUE(loadMediaLibraries());
    Dl_info self{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&loadMediaLibraries), &self), 0);
    auto where = [&](const char *name, void *address) {
        Dl_info info{};
        if (!address || !dladdr(address, &info)) return std::string(name) + " is not bound";
        if (info.dli_fbase == self.dli_fbase) return std::string(name) + " is in the program";
        return std::string();
    };
#define QO_LIBRARY_FUNCTION(library, name) \
    EXPECT_EQ(where(#name, reinterpret_cast<void *>(lib.name)), "");
#include "libraries.def"
#undef QO_LIBRARY_FUNCTION
}
