// Textures and bitmap drawing where scripts cannot look: texture references
// that outlive their renderer are never used again, the collector's
// finalizer releases dead textures and only them, a renderer that reads
// target textures bottom row first gets its reads and clip rectangles
// turned, large bitmaps reach the window in tiles of the staging texture,
// and the staging upload helper. Each test runs in a child process of its
// own with a window and software renderer of the dummy video driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "classes.h"
#include "gc.h"
#include "isolated.h"
#include "media.h"
#include "testtask.h"

namespace {

Obj &testRoot() { return FIELD(vmRoots, 30); }

// A window with a software renderer and the staging texture, as the window
// primitives leave them.
void openTestWindow(int w, int h) {
    initGraphics();
    window = SDL_CreateWindow("test", 0, 0, w, h, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    tmpTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 4096, 4096);
    ASSERT_NE(tmpTexture, nullptr) << SDL_GetError();
}

void closeTestWindow() {
    SDL_DestroyRenderer(renderer);  // destroys every texture it made
    SDL_DestroyWindow(window);
    renderer = nullptr;
    window = nullptr;
    tmpTexture = nullptr;
}

Obj call(Obj (*prim)(int, Obj[]), std::vector<Obj> args) {
    stopFlag = 0;
    errorFlag = 0;
    return prim(static_cast<int>(args.size()), args.data());
}

Obj colorObj(int r, int g, int b, int a) {
    Obj c = newArray(4);
    FIELD(c, 1) = int2obj(r);
    FIELD(c, 2) = int2obj(g);
    FIELD(c, 3) = int2obj(b);
    FIELD(c, 4) = int2obj(a);
    return c;
}

// A texture object of the library's shape: width, height, ref.
Obj textureObj(int w, int h, Obj ref) {
    Obj t = newArray(3);
    FIELD(t, 1) = int2obj(w);
    FIELD(t, 2) = int2obj(h);
    FIELD(t, 3) = ref;
    return t;
}

Obj newTexture(int w, int h, Obj color) {
    Obj ref = call(primCreateTexture, {int2obj(w), int2obj(h), color});
    EXPECT_TRUE(isExtRef(ref));
    return textureObj(w, h, ref);
}

Obj bitmapObj(int w, int h) {
    Obj data = newBinaryData(4 * w * h);
    Obj b = newArray(4);
    FIELD(b, 1) = int2obj(w);
    FIELD(b, 2) = int2obj(h);
    FIELD(b, 3) = data;
    return b;
}

// The pixels of a render target (null: the back buffer), read directly.
std::vector<uint32_t> targetPixels(SDL_Texture *target, int w, int h) {
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    SDL_SetRenderTarget(renderer, target);
    SDL_Rect r = {0, 0, w, h};
    SDL_RenderReadPixels(renderer, &r, SDL_PIXELFORMAT_ARGB8888, pixels.data(), 4 * w);
    SDL_SetRenderTarget(renderer, nullptr);
    return pixels;
}

}  // namespace

TEST(Textures, ReferencesOutlivingTheirRendererAreNeverUsedAgain) {
    runIsolated([]() {
        openTestWindow(50, 50);
        Obj a = newTexture(10, 10, colorObj(255, 0, 0, 255));
        Obj b = newTexture(10, 10, nilObj);
        Obj c = newTexture(10, 10, nilObj);
        EXPECT_NE(textureOf(a), nullptr) << "fresh textures are not live";
        EXPECT_NE(textureOf(b), nullptr) << "fresh textures are not live";
        closeTestWindow();
        // The renderer took the textures with it; nothing may touch them now.
        EXPECT_EQ(textureOf(a), nullptr) << "a texture of a closed window is live";
        EXPECT_EQ(textureOf(b), nullptr) << "a texture of a closed window is live";
        EXPECT_EQ(call(primDestroyTexture, {FIELD(a, 3)}), nilObj) << "destroy of a stale texture";
        EXPECT_FALSE(stopFlag) << "destroy of a stale texture failed";
        EXPECT_EQ(extRefHandle(FIELD(a, 3)), 0u) << "destroy left the handle";
        finalizeTexture(FIELD(b, 3));
        EXPECT_EQ(extRefHandle(FIELD(b, 3)), 0u) << "the finalizer left the handle";
        // A new window's textures, wherever the library puts them, are not
        // reached through the old references.
        openTestWindow(50, 50);
        Obj d = newTexture(10, 10, nilObj);
        EXPECT_NE(textureOf(d), nullptr) << "a texture of the new window is not live";
        EXPECT_EQ(textureOf(c), nullptr) << "a texture of the old window is live again";
        Obj bm = bitmapObj(2, 2);
        call(primUpdateTexture, {c, bm});
        EXPECT_TRUE(stopFlag) << "updateTexture of a stale texture did not fail";
        call(primShowTexture, {nilObj, c});
        EXPECT_FALSE(stopFlag) << "showTexture of a stale source failed";
        call(primFillRect, {c, colorObj(1, 2, 3, 255)});
        EXPECT_FALSE(stopFlag) << "fillRect onto a stale texture failed";
        call(primDestroyTexture, {FIELD(c, 3)});
        EXPECT_NE(textureOf(d), nullptr) << "destroying a stale texture took a live one";
        // Another kind of reference is refused and left as it is.
        Obj socketRef = newExternalReference(0x7FFF, finalizeSocket);
        call(primDestroyTexture, {socketRef});
        EXPECT_TRUE(stopFlag) << "a socket's reference was taken";
        EXPECT_EQ(extRefHandle(socketRef), 0x7FFFu) << "a socket's reference was taken";
        setExtRefHandle(socketRef, 0);  // nothing for the collector to close
        closeTestWindow();
    });
}

TEST(Textures, TheCollectorFinalizesDeadTexturesOnly) {
    runIsolated([]() {
        openTestWindow(50, 50);
        Obj kept = newTexture(8, 8, nilObj);
        testRoot() = kept;
        Obj dead = newTexture(8, 8, nilObj);
        uintptr_t deadHandle = extRefHandle(FIELD(dead, 3));
        Obj destroyed = newTexture(8, 8, nilObj);
        call(primDestroyTexture, {FIELD(destroyed, 3)});
        dead = destroyed = nilObj;
        collectGarbage(0);
        EXPECT_EQ(textureOfHandle(deadHandle), nullptr) << "a dead texture survived the collection";
        kept = testRoot();
        EXPECT_NE(textureOf(kept), nullptr) << "a live texture was finalized";
        // A clone of a reference has no handle, so the texture is released once.
        Obj copy = cloneObj(FIELD(kept, 3));
        EXPECT_EQ(extRefHandle(copy), 0u) << "a cloned reference shares the handle";
        testRoot() = nilObj;
        closeTestWindow();
    });
}

TEST(Textures, BottomUpRenderersReadAndClipFromTheBottom) {
    runIsolated([]() {
        openTestWindow(50, 50);
        // drawBitmap's clip (10, 20, 30, 40) on a texture of height 100
        // becomes (10, 40, 30, 40).
        flipWhenReadingTextures = true;
        Obj t = newTexture(100, 100, nilObj);
        Obj src = bitmapObj(100, 100);
        for (int i = 0; i < 100 * 100; i++) bitmapPixels(src)[i] = 0xFFFF0000;
        Obj clip = colorObj(10, 20, 30, 40);
        call(primDrawBitmap, {t, src, int2obj(0), int2obj(0), int2obj(255), int2obj(0), clip});
        std::vector<uint32_t> px = targetPixels(textureOf(t), 100, 100);
        int inside = 0, outside = 0;
        for (int y = 0; y < 100; y++)
            for (int x = 0; x < 100; x++) {
                bool in = x >= 10 && x < 40 && y >= 40 && y < 80;
                uint32_t p = px[static_cast<size_t>(y) * 100 + x];
                if (in && p == 0xFFFF0000) inside++;
                if (!in && p != 0) outside++;
            }
        EXPECT_EQ(inside, 30 * 40) << "the clip was not turned";
        EXPECT_EQ(outside, 0) << "the clip was not turned";
        // readTexture takes the bottom block and turns it over.
        Obj rows = newTexture(3, 4, nilObj);
        uint32_t stripes[12];
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 3; x++) stripes[y * 3 + x] = 0xFF000000u | (y << 8) | x;
        SDL_UpdateTexture(textureOf(rows), nullptr, stripes, 12);
        Obj bm = bitmapObj(2, 3);
        call(primReadTexture, {bm, rows});
        const uint32_t expected[6] = {0xFF000300, 0xFF000301, 0xFF000200, 0xFF000201, 0xFF000100, 0xFF000101};
        for (int i = 0; i < 6; i++) EXPECT_EQ(bitmapPixels(bm)[i], expected[i]) << "readTexture pixel " << i;
        flipWhenReadingTextures = false;
        closeTestWindow();
    });
}

TEST(Textures, LargeBitmapsReachTheWindowInTiles) {
    runIsolated([]() {
        openTestWindow(4200, 20);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
        SDL_RenderClear(renderer);
        Obj src = bitmapObj(5000, 10);
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 5000; x++) bitmapPixels(src)[y * 5000 + x] = 0xFF000000u | (x < 4096 ? 0xFF0000 : 0xFF) | (y << 8);
        call(primDrawBitmap, {nilObj, src, int2obj(7), int2obj(9)});
        std::vector<uint32_t> px = targetPixels(nullptr, 4200, 20);
        auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * 4200 + x]; };
        EXPECT_EQ(at(6, 9), 0xFF000000u) << "drawn outside the place";
        EXPECT_EQ(at(7, 8), 0xFF000000u) << "drawn outside the place";
        EXPECT_EQ(at(7, 9), 0xFFFF0000u) << "first tile";
        EXPECT_EQ(at(4102, 18), 0xFFFF0900u) << "first tile";
        EXPECT_EQ(at(4103, 9), 0xFF0000FFu) << "second tile";
        EXPECT_EQ(at(4199, 18), 0xFF0009FFu) << "second tile";
        EXPECT_EQ(at(4199, 19), 0xFF000000u) << "drawn below the bitmap";
        closeTestWindow();
    });
}

TEST(Textures, StagingUploadAndRowFlip) {
    runIsolated([]() {
        uint32_t rows[6] = {1, 2, 3, 4, 5, 6};
        flipBitmapY(2, 3, rows);
        EXPECT_EQ(std::vector<uint32_t>(rows, rows + 6), (std::vector<uint32_t>{5, 6, 3, 4, 1, 2})) << "flipBitmapY";
        flipBitmapY(0, 3, rows);
        flipBitmapY(2, 1, rows);
        EXPECT_EQ(std::vector<uint32_t>(rows, rows + 6), (std::vector<uint32_t>{5, 6, 3, 4, 1, 2}))
            << "flipBitmapY of a degenerate block";

        openTestWindow(50, 50);
        Obj t = newTexture(4, 4, colorObj(0, 0, 255, 255));
        Obj data = newBinaryData(16);
        for (int i = 0; i < 4; i++) objBody(data)[i] = 0x80FF0000;
        winUpdateTexture(data, textureOf(t), 2, 2);
        std::vector<uint32_t> px = targetPixels(textureOf(t), 4, 4);
        EXPECT_EQ(px[0], 0x80FF0000u) << "winUpdateTexture did not copy the block as it is";
        EXPECT_EQ(px[5], 0x80FF0000u) << "winUpdateTexture did not copy the block as it is";
        EXPECT_EQ(px[2], 0xFF0000FFu) << "winUpdateTexture wrote outside the block";
        EXPECT_EQ(px[8], 0xFF0000FFu) << "winUpdateTexture wrote outside the block";
        winUpdateTexture(data, textureOf(t), 3, 2);  // wrong count: nothing done
        fflush(stdout);
        testing::internal::CaptureStdout();
        winUpdateTexture(newBinaryData(4 * 4097), textureOf(t), 4097, 1);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bitmap too large for winUpdateTexture: 4097 x 1\n");
        closeTestWindow();
    });
}

// Turned copies on the software renderer: one placed at the far ends of the
// int range, onto a texture or the window, draws nothing (the renderer's own
// arithmetic would overflow there); one scaled past 2^26 pixels is refused
// as "Insufficient memory" instead of allocating a scratch image of that
// size; one that reaches the target still draws.
TEST(Textures, TurnedCopiesFarAwayOrHugeNeverReachTheRenderer) {
    runIsolated([]() {
        openTestWindow(20, 20);
        currentTask = newTestTask();  // where failures leave their reason
        Obj src = newTexture(4, 3, colorObj(255, 0, 0, 255));
        Obj dst = newTexture(8, 8, colorObj(0, 0, 255, 255));
        for (Obj target : {dst, nilObj}) {
            for (double y : {1e300, -1e300, 2147483000.0}) {
                call(primShowTexture, {target, src, int2obj(0), newFloat(y), int2obj(255), int2obj(8), int2obj(1),
                                       int2obj(8), int2obj(3)});
                EXPECT_FALSE(stopFlag) << "a far turned copy failed at y " << y;
            }
            call(primShowTexture, {target, src, int2obj(0), int2obj(0), int2obj(255), int2obj(1), newFloat(3e7),
                                   int2obj(30)});
            EXPECT_TRUE(stopFlag) << "a huge turned copy was not refused";
            Obj reason = FIELD(currentTask, Task_errorReason);
            EXPECT_TRUE(isString(reason) && strcmp(obj2str(reason), "Insufficient memory") == 0)
                << "a huge turned copy was not refused as too large";
        }
        EXPECT_EQ(targetPixels(textureOf(dst), 8, 8)[0], 0xFF0000FFu) << "a refused copy drew";
        call(primShowTexture, {dst, src, int2obj(0), int2obj(0), int2obj(255), int2obj(2), int2obj(2), int2obj(0),
                               int2obj(1)});
        EXPECT_FALSE(stopFlag) << "a flipped copy failed";
        EXPECT_EQ(targetPixels(textureOf(dst), 8, 8)[0], 0xFFFF0000u) << "a flipped copy did not draw";
        currentTask = nilObj;
        closeTestWindow();
    });
}

// Rectangles and bitmaps at the far ends of the int range, on the window
// and on a texture: fillRect clips them itself and drawBitmap leaves out
// the tiles that miss the target, so the software renderer (whose queued
// fill wrote far out of its surface for a rectangle 2^30 down) never sees
// them; a rectangle that reaches the target still fills its part of it.
TEST(Textures, FarRectanglesAndBitmapsNeverReachTheRenderer) {
    runIsolated([]() {
        openTestWindow(20, 20);
        Obj dst = newTexture(8, 8, colorObj(0, 0, 255, 255));
        Obj bm = bitmapObj(2, 2);
        for (Obj target : {nilObj, dst}) {
            for (Obj far : {int2obj(MaxSmallInt), int2obj(MinSmallInt), newFloat(1e300)}) {
                call(primFillRect, {target, colorObj(255, 0, 0, 255), int2obj(0), far, int2obj(0), far});
                call(primFillRect, {target, colorObj(255, 0, 0, 255), far, int2obj(0), far, int2obj(MaxSmallInt)});
                call(primDrawBitmap, {target, bm, far, far});
                SDL_RenderFlush(renderer);
            }
        }
        EXPECT_EQ(targetPixels(textureOf(dst), 8, 8)[0], 0xFF0000FFu) << "a far rectangle drew";
        call(primFillRect, {dst, colorObj(255, 0, 0, 255), int2obj(8 - MaxSmallInt), int2obj(6), int2obj(MaxSmallInt),
                            int2obj(MaxSmallInt)});
        std::vector<uint32_t> px = targetPixels(textureOf(dst), 8, 8);
        EXPECT_EQ(px[6 * 8], 0xFFFF0000u) << "a rectangle reaching the texture did not fill its part";
        EXPECT_EQ(px[7 * 8 + 7], 0xFFFF0000u) << "a rectangle reaching the texture did not fill its part";
        EXPECT_EQ(px[5 * 8], 0xFF0000FFu) << "a rectangle reaching the texture filled more than its part";
        closeTestWindow();
    });
}
