// The process-wide state of the graphics primitives: whether the video
// subsystem runs, the one window with its renderer and staging texture, the
// texture read-back orientation found by the window's probe, and the window's
// pixel size and pixels per logical unit. One of each, used only on the
// interpreter thread.
#include <cstdlib>

#include "media.h"

bool graphicsInitialized = false;
SDL_Window *window = nullptr;
SDL_Renderer *renderer = nullptr;
SDL_Texture *tmpTexture = nullptr;
bool flipWhenReadingTextures = false;
int mouseScale = 1;
int windowWidth = 0, windowHeight = 0;

// The window is closed before SDL quits, while the errors about a window
// that another client destroyed are still expected (xwindow.cpp).
static void quitGraphics() {
    closeWindow();
    quitWindowSystem();
    lib.SDL_Quit();
}

void initGraphics() {
    if (graphicsInitialized) return;
    // SDL would otherwise take SIGINT and SIGTERM for quit events, and the
    // interrupt key would no longer stop a running program.
    lib.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    startWatchingWindowSystem();
    sigset_t signals = blockAllSignals();  // threads SDL starts take no signal
    lib.SDL_Init(SDL_INIT_VIDEO);
    restoreSignals(signals);
    atexit(quitGraphics);
    graphicsInitialized = true;
}
