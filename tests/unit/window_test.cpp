// The graphics window as the drawing primitives find it: the shared state
// after opening, resizing and closing, the colours that clearBuffer leaves in
// the back buffer, and an open that cannot make a window.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "capture.h"
#include "isolated.h"
#include "media.h"

namespace {

Obj ints(std::initializer_list<Obj> values) {
    Obj a = newArray(static_cast<int>(values.size()));
    int i = 1;
    for (Obj v : values) FIELD(a, i++) = v;
    return a;
}

// The ARGB word of the back buffer's top-left pixel.
uint32_t backBufferPixel() {
    uint32_t pixel = 0;
    SDL_Rect r = {0, 0, 1, 1};
    EXPECT_EQ(SDL_RenderReadPixels(renderer, &r, SDL_PIXELFORMAT_ARGB8888, &pixel, 4), 0) << SDL_GetError();
    return pixel;
}

struct Window : ::testing::Test {
    void SetUp() override { setenv("SDL_VIDEODRIVER", "dummy", 0); }
    void TearDown() override {
        closeWindow();
        clearFlags();
    }
};

TEST_F(Window, OpenMakesWindowRendererAndStagingTexture) {
    Obj result = trueObj;
    run(primOpenWindow, {int2obj(120), int2obj(80)}, &result);
    EXPECT_EQ(result, nilObj);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(tmpTexture, nullptr);
    EXPECT_EQ(stopFlag, 0);
    Uint32 format;
    int access, w, h;
    SDL_QueryTexture(tmpTexture, &format, &access, &w, &h);
    EXPECT_EQ(format, static_cast<Uint32>(SDL_PIXELFORMAT_ARGB8888));
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(h, 4096);
    EXPECT_EQ(SDL_GetRenderTarget(renderer), nullptr);
    EXPECT_EQ(windowWidth, 120);
    EXPECT_EQ(windowHeight, 80);
    EXPECT_EQ(mouseScale, 1);
    EXPECT_EQ(std::string(SDL_GetWindowTitle(window)), "QO");
    int x, y;
    SDL_GetWindowPosition(window, &x, &y);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 80);
    // The software renderer reads target textures top row first.
    EXPECT_FALSE(flipWhenReadingTextures);
    // Opening leaves the back buffer white.
    EXPECT_EQ(backBufferPixel(), 0xFFFFFFFFu);
}

// The graphics library leaves the signals alone: the interrupt key still
// reaches the VM's handler, and SIGTERM still ends the process.
TEST_F(Window, SignalsStayTheVMs) {
    run(primOpenWindow, {});
    struct sigaction current = {};
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, interruptHandler);
    sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST_F(Window, OpenWhileOpenOnlyResizes) {
    run(primOpenWindow, {int2obj(100), int2obj(100), falseObj, newString("first")});
    SDL_Window *w = window;
    SDL_Renderer *r = renderer;
    SDL_Texture *t = tmpTexture;
    std::string printed = run(primOpenWindow, {int2obj(300), int2obj(200), trueObj, newString("second")});
    EXPECT_EQ(printed, "");  // no new renderer
    EXPECT_EQ(window, w);
    EXPECT_EQ(renderer, r);
    EXPECT_EQ(tmpTexture, t);
    EXPECT_EQ(std::string(SDL_GetWindowTitle(window)), "first");
    int ww, wh;
    SDL_GetWindowSize(window, &ww, &wh);
    EXPECT_EQ(ww, 300);
    EXPECT_EQ(wh, 200);
}

TEST_F(Window, CloseForgetsEverythingButTheSizesAndTheProbe) {
    run(primOpenWindow, {int2obj(64), int2obj(32)});
    Obj result = trueObj;
    run(primCloseWindow, {}, &result);
    EXPECT_EQ(result, nilObj);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(renderer, nullptr);
    EXPECT_EQ(tmpTexture, nullptr);
    EXPECT_EQ(windowWidth, 64);
    EXPECT_EQ(windowHeight, 32);
    closeWindow();
    EXPECT_EQ(window, nullptr);
}

TEST_F(Window, ClearBufferColours) {
    run(primOpenWindow, {int2obj(50), int2obj(50)});
    struct Case {
        bool withArgument;
        Obj color;
        uint32_t pixel;
        uint32_t currentRGB;
    } cases[] = {
        {true, ints({int2obj(10), int2obj(20), int2obj(30), int2obj(0)}), 0xFF0A141Eu, 0x0A141E},
        {true, ints({int2obj(300), int2obj(-2), int2obj(128)}), 0xFFFF0080u, 0xFF0080},
        {true, int2obj(7), 0xFF000000u, 0},
        {true, ints({int2obj(1), int2obj(2)}), 0xFF000000u, 0},
        {true, nilObj, 0xFF000000u, 0},
        {true, newString("a string of many bytes"), 0xFF000000u, 0},
        {false, nilObj, 0xFFFFFFFFu, 0x123456},
    };
    for (const Case &c : cases) {
        setCurrentColor(0x123456, 9);
        std::string printed = c.withArgument ? run(primClearWindowBuffer, {c.color}) : run(primClearWindowBuffer, {});
        EXPECT_EQ(printed, "");
        EXPECT_EQ(stopFlag, 0);
        EXPECT_EQ(backBufferPixel(), c.pixel);
        EXPECT_EQ(rgb, c.currentRGB);
        EXPECT_EQ(alpha, c.withArgument ? 255 : 9);
    }
    setCurrentColor(0, 255);
}

TEST_F(Window, WithoutAWindow) {
    Obj result = trueObj;
    EXPECT_EQ(run(primClearWindowBuffer, {ints({int2obj(1), int2obj(2), int2obj(3)})}, &result), "");
    EXPECT_EQ(result, nilObj);
    EXPECT_EQ(run(primFlipWindowBuffer, {}, &result), "");
    EXPECT_EQ(result, nilObj);
    EXPECT_EQ(stopFlag, 0);
    EXPECT_EQ(run(primWindowSize, {}, &result), "No graphics window\n");
    EXPECT_EQ(result, nilObj);
    EXPECT_NE(stopFlag, 0);
    EXPECT_EQ(run(primSetFullScreen, {trueObj}, &result), "No graphics window\n");
    EXPECT_NE(errorFlag, 0);
}

// With no video driver to be had, no window is made: the open fails and
// leaves the window closed. Run in a child, whose video subsystem is started
// afresh with a driver that does not exist.
TEST(WindowFailure, NoVideoDriver) {
    runIsolated([] {
        closeWindow();
        if (graphicsInitialized) SDL_Quit();
        graphicsInitialized = false;
        setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
        Obj result = trueObj;
        std::string printed = run(primOpenWindow, {}, &result);
        EXPECT_EQ(printed, "Could not create graphics renderer\n");
        EXPECT_EQ(result, nilObj) << "answered a value";
        EXPECT_TRUE(stopFlag);
        EXPECT_TRUE(errorFlag);
        EXPECT_FALSE(window || renderer || tmpTexture) << "not closed";
    });
}

// Where no display exists, SDL falls back on a driver that shows nothing;
// such a window is refused unless the user named a driver. Each case starts
// the video subsystem afresh in a child without a display.
TEST(WindowFailure, NoDisplayUnlessADriverIsNamed) {
    struct Case {
        const char *driver;  // SDL_VIDEODRIVER, or nullptr for none
        bool opens;
    } cases[] = {{nullptr, false}, {"offscreen", true}, {"dummy", true}};
    for (const Case &c : cases) {
        runIsolated([&c] {
            std::vector<std::string> problems;
            closeWindow();
            if (graphicsInitialized) SDL_Quit();
            graphicsInitialized = false;
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            if (c.driver) setenv("SDL_VIDEODRIVER", c.driver, 1);
            else unsetenv("SDL_VIDEODRIVER");
            std::string name = c.driver ? c.driver : "no driver named";
            std::string printed = run(primOpenWindow, {int2obj(50), int2obj(40)});
            if (c.opens) {
                if (!printed.empty() && printed != "Using non-accelerated graphics renderer\n")
                    problems.push_back(name + " printed: " + printed);
                if (!window || !renderer || !tmpTexture || stopFlag) problems.push_back(name + ": no window");
            } else {
                if (printed != "Could not create graphics renderer\n") problems.push_back(name + " printed: " + printed);
                if (!stopFlag || window || renderer || tmpTexture) problems.push_back(name + ": not refused");
            }
            closeWindow();
            return problems;
        });
    }
}

}  // namespace
