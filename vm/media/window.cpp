// The one graphics window: opening (with the probe of how render-target
// textures read back and the 4096 x 4096 staging texture through which
// bitmaps reach the renderer), resizing, closing, clearing and presenting its
// back buffer, its size in logical units and in pixels, full screen, and the
// clipboard and text-input state of the window system. The window is either
// closed (no window, renderer or staging texture) or open (all three); a
// failed open ends closed; a window that another X client destroyed
// (xwindow.cpp) counts as closed for the next open. Every primitive leaves
// the back buffer as the render target and the draw blend mode at copy.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media.h"

constexpr int DefaultWindowSide = 500;
constexpr int MinWindowSide = 10;
constexpr int MaxWindowSide = 5000;
constexpr int StagingTextureSide = 4096;

static int clampSide(int n) { return n < MinWindowSide ? MinWindowSide : n > MaxWindowSide ? MaxWindowSide : n; }

// The window's size in pixels, which is what the renderer draws into: its
// output size (for an OpenGL-based renderer that is the OpenGL drawable
// size; the software renderer, and video drivers without OpenGL, have no
// drawable of their own). The OpenGL drawable size serves when the renderer
// reports nothing.
static void drawableSize(int *w, int *h) {
    *w = 0;
    *h = 0;
    if (renderer && lib.SDL_GetRendererOutputSize(renderer, w, h) == 0 && *w > 0 && *h > 0) return;
    lib.SDL_GL_GetDrawableSize(window, w, h);
}

void closeWindow() {
    // The staging texture goes first: destroying the renderer ends it too.
    if (tmpTexture) lib.SDL_DestroyTexture(tmpTexture);
    if (renderer) lib.SDL_DestroyRenderer(renderer);
    if (window) lib.SDL_DestroyWindow(window);
    forgetWindowSystem();
    tmpTexture = nullptr;
    renderer = nullptr;
    window = nullptr;
}

// Draws the top pixel of a 1 x 2 target texture black over white and reads
// both back: a white first pixel means the renderer reads target textures
// bottom row first.
static void probeTextureFlip() {
    SDL_Texture *probe = lib.SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 1, 2);
    if (!probe) return;
    lib.SDL_SetRenderTarget(renderer, probe);
    lib.SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    lib.SDL_RenderClear(renderer);
    lib.SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_Rect top = {0, 0, 1, 1};
    lib.SDL_RenderFillRect(renderer, &top);
    uint32_t pixels[2] = {0, 0};
    SDL_Rect both = {0, 0, 1, 2};
    if (lib.SDL_RenderReadPixels(renderer, &both, SDL_PIXELFORMAT_ARGB8888, pixels, 4) == 0 &&
        ((pixels[0] >> 8) & 0xFF) == 255) {
        flipWhenReadingTextures = true;
    }
    lib.SDL_DestroyTexture(probe);
    lib.SDL_SetRenderTarget(renderer, nullptr);
}

// A render-target staging texture when the renderer can update one from
// memory, else a streaming one.
static void makeStagingTexture() {
    tmpTexture = lib.SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                   StagingTextureSide, StagingTextureSide);
    if (tmpTexture) {
        uint32_t zero = 0;
        SDL_Rect one = {0, 0, 1, 1};
        if (lib.SDL_UpdateTexture(tmpTexture, &one, &zero, 4) == 0) return;
        lib.SDL_DestroyTexture(tmpTexture);
    }
    tmpTexture = lib.SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                   StagingTextureSide, StagingTextureSide);
}

// Where no display exists, SDL falls back on its off-screen driver, and a
// program would draw into a window nobody sees while everything reports
// success. Such a window counts as one that could not be made, unless the
// user asked for a driver by lib.name (the tests' dummy driver, for instance).
static bool windowCanBeShown() {
    if (getenv("SDL_VIDEODRIVER")) return true;
    const char *driver = lib.SDL_GetCurrentVideoDriver();
    return driver && strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0;
}

Obj primOpenWindow(int nargs, Obj args[]) {
    int width = clampSide(intArg(nargs, args, 0, DefaultWindowSide));
    int height = clampSide(intArg(nargs, args, 1, DefaultWindowSide));
    Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    if (flagArg(nargs, args, 2)) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    const char *title = nargs > 3 && isString(args[3]) ? obj2str(args[3]) : "QO";

    initGraphics();
    // A window that another client destroyed counts as closed.
    if (window && renderer && tmpTexture && !windowDestroyedElsewhere()) {
        lib.SDL_SetWindowSize(window, width, height);
        return nilObj;
    }
    closeWindow();
    // A graphics driver may start threads of its own while the window and
    // its renderer are made (a software GL starts a pool of them); they
    // start with the signals blocked, so the interrupt key stays with the
    // interpreter thread.
    sigset_t signals = blockAllSignals();
    window = windowCanBeShown() ? lib.SDL_CreateWindow(title, 40, 80, width, height, flags) : nullptr;
    if (window) watchNewWindow(window);
    // A window that another client destroyed while it was being made gets no
    // renderer (SDL would read the attributes of a window that is gone).
    if (window && !windowDestroyedElsewhere()) {
        renderer = lib.SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        if (!renderer) {
            renderer = lib.SDL_CreateRenderer(window, -1, 0);
            if (renderer) printf("Using non-accelerated graphics renderer\n");
        }
    }
    restoreSignals(signals);
    if (!renderer) {
        closeWindow();
        return primFailed("Could not create graphics renderer");
    }
    watchRenderedWindow(window);
    lib.SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);

    probeTextureFlip();
    makeStagingTexture();

    int dw, dh, ww, wh;
    drawableSize(&dw, &dh);
    lib.SDL_GetWindowSize(window, &ww, &wh);
    mouseScale = dw == 2 * ww ? 2 : 1;
    windowWidth = dw;
    windowHeight = dh;

    lib.SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    lib.SDL_RenderClear(renderer);
    lib.SDL_RenderPresent(renderer);
    lib.SDL_RenderClear(renderer);
    return nilObj;
}

Obj primCloseWindow(int, Obj[]) {
    closeWindow();
    return nilObj;
}

Obj primClearWindowBuffer(int nargs, Obj args[]) {
    if (!renderer) return nilObj;
    if (nargs < 1) {
        lib.SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    } else {
        // The colour's own alpha is ignored: the back buffer is cleared opaque.
        int r = 0, g = 0, b = 0, a;
        colorComponents(args[0], &r, &g, &b, &a);
        setCurrentColor((r << 16) | (g << 8) | b, 255);
    }
    lib.SDL_RenderClear(renderer);
    return nilObj;
}

Obj primFlipWindowBuffer(int, Obj[]) {
    if (renderer) lib.SDL_RenderPresent(renderer);
    return nilObj;
}

Obj primWindowSize(int, Obj[]) {
    if (!renderer) return primFailed("No graphics window");
    int ww = 0, wh = 0, dw, dh;
    lib.SDL_GetWindowSize(window, &ww, &wh);
    drawableSize(&dw, &dh);
    Obj result = newArray(4);
    FIELD(result, 1) = int2obj(ww);
    FIELD(result, 2) = int2obj(wh);
    FIELD(result, 3) = int2obj(dw);
    FIELD(result, 4) = int2obj(dh);
    return result;
}

Obj primSetFullScreen(int nargs, Obj args[]) {
    if (!renderer) return primFailed("No graphics window");
    lib.SDL_SetWindowFullscreen(window, flagArg(nargs, args, 0) ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    return nilObj;
}

Obj primGetClipboard(int, Obj[]) {
    initGraphics();
    char *text = lib.SDL_GetClipboardText();
    const char *s = text ? text : "";
    if (!canAllocate(static_cast<int>(strlen(s) / 4 + 1))) {
        lib.SDL_free(text);
        return outOfMemoryFailure();
    }
    Obj result = newString(s);
    lib.SDL_free(text);
    return result;
}

Obj primSetClipboard(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!isString(args[0])) return primFailed("Argument must be a string");
    initGraphics();
    lib.SDL_SetClipboardText(obj2str(args[0]));
    return nilObj;
}

Obj primShowKeyboard(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    initGraphics();
    if (args[0] == trueObj) {
        lib.SDL_StartTextInput();
    } else {
        lib.SDL_StopTextInput();
    }
    return nilObj;
}
