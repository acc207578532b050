// Textures: drawing surfaces of the window's renderer, reached from scripts
// through texture references (ExternalReferences whose finalizer word is
// finalizeTexture). This file owns the primitives that make, destroy, fill
// from a bitmap, read back into a bitmap and draw textures, the finalizer,
// the table that maps reference handles to live textures, and the reading of
// a texture argument (a Texture object whose field 3 is such a reference).
//
// A reference's handle is not the graphics library's texture itself but a
// number of our own, never reused, that this table maps to the texture and
// to the window whose renderer made it. Closing the window destroys the
// renderer and every texture it made while references to them live on; the
// table recognises such stale handles (their window is gone) so that no
// primitive and no finalizer ever touches a destroyed texture, and a new
// texture can never be mistaken for a stale one at the same address.
#include <algorithm>
#include <climits>
#include <cmath>
#include <unordered_map>

#include "media.h"

namespace {

struct TextureEntry {
    SDL_Texture *texture;
    SDL_Renderer *owner;   // the renderer that made it
    uint32_t windowID;     // the window of that renderer (IDs are never reused)
};

std::unordered_map<uintptr_t, TextureEntry> textureTable;
uintptr_t lastTextureHandle = 0;
uint32_t tableWindowID = 0;  // the window whose textures the table holds

uint32_t currentWindowID() { return window ? lib.SDL_GetWindowID(window) : 0; }

bool isLive(const TextureEntry &e) {
    return renderer && e.owner == renderer && e.windowID != 0 && e.windowID == currentWindowID();
}

// Registers a texture of the current renderer and answers its new handle.
// Entries of an earlier window are dropped first: their textures went with
// that window's renderer.
uintptr_t registerTexture(SDL_Texture *texture) {
    uint32_t id = currentWindowID();
    if (id != tableWindowID) {
        textureTable.clear();
        tableWindowID = id;
    }
    uintptr_t handle = ++lastTextureHandle;
    textureTable[handle] = {texture, renderer, id};
    return handle;
}

// Destroys the texture of a handle when it is still live and forgets the
// handle. Touches no object memory, so the finalizer can use it.
void releaseTexture(uintptr_t handle) {
    auto it = textureTable.find(handle);
    if (it == textureTable.end()) return;
    if (isLive(it->second)) lib.SDL_DestroyTexture(it->second.texture);
    textureTable.erase(it);
}

bool isTextureRef(Obj ref) { return isExtRef(ref) && extRefFinalizer(ref) == finalizeTexture; }

// A double truncated toward zero to an int, saturating; NaN gives 0.
int truncatedInt(double d) {
    if (!(d == d)) return 0;
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (d <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(d);
}

// A double rounded up to an int, saturating; NaN gives 0.
int ceilingInt(double d) { return truncatedInt(std::ceil(d)); }

// Reverses the order of rows of `rows` rows of `width` words laid out
// `pitch` words apart; words beyond `width` in each row stay in place.
void flipRows(uint32_t *pixels, int width, int pitch, int rows) {
    if (rows < 2 || width < 1) return;
    for (int i = 0; i < rows / 2; i++) {
        uint32_t *a = pixels + static_cast<ptrdiff_t>(i) * pitch;
        uint32_t *b = pixels + static_cast<ptrdiff_t>(rows - 1 - i) * pitch;
        std::swap_ranges(a, a + width, b);
    }
}

}  // namespace

SDL_Texture *textureOfHandle(uintptr_t handle) {
    if (handle == 0) return nullptr;
    auto it = textureTable.find(handle);
    if (it == textureTable.end() || !isLive(it->second)) return nullptr;
    return it->second.texture;
}

Obj textureRefOf(Obj texture) {
    if (!hasValueFields(texture, Texture_ref)) return nilObj;
    Obj ref = FIELD(texture, Texture_ref);
    return isTextureRef(ref) ? ref : nilObj;
}

SDL_Texture *textureOf(Obj texture) {
    Obj ref = textureRefOf(texture);
    return ref == nilObj ? nullptr : textureOfHandle(extRefHandle(ref));
}

void finalizeTexture(Obj ref) {
    if (!isTextureRef(ref)) return;
    uintptr_t handle = extRefHandle(ref);
    if (handle != 0) releaseTexture(handle);
    setExtRefHandle(ref, 0);
}

void flipBitmapY(int width, int height, uint32_t *pixels) { flipRows(pixels, width, width, height); }

Obj winUpdateTexture(Obj pixelData, SDL_Texture *texture, int width, int height) {
    if (!renderer || !tmpTexture) return primFailed("No graphics window");
    if (!isBinaryData(pixelData) || width < 0 || height < 0 ||
        static_cast<int64_t>(width) * height != objWords(pixelData))
        return nilObj;
    if (width > 4096 || height > 4096) {
        printf("Bitmap too large for winUpdateTexture: %d x %d\n", width, height);
        return nilObj;
    }
    if (width == 0 || height == 0) return nilObj;
    SDL_Rect r = {0, 0, width, height};
    lib.SDL_UpdateTexture(tmpTexture, &r, objBody(pixelData), 4 * width);
    lib.SDL_SetTextureBlendMode(tmpTexture, SDL_BLENDMODE_NONE);
    lib.SDL_SetTextureAlphaMod(tmpTexture, 255);
    lib.SDL_SetRenderTarget(renderer, texture);
    lib.SDL_RenderCopy(renderer, tmpTexture, &r, &r);
    lib.SDL_SetRenderTarget(renderer, nullptr);
    return nilObj;
}

Obj primCreateTexture(int nargs, Obj args[]) {
    if (!renderer) return primFailed("No graphics window");
    int w = std::clamp(intArg(nargs, args, 0, 1), 1, 4096);
    int h = std::clamp(intArg(nargs, args, 1, 1), 1, 4096);
    if (nargs < 3 || args[2] == nilObj) setCurrentColor(0, 0);
    else if (!readColor(args[2])) setCurrentColor(0, 255);
    // The reference is made after the texture; make sure it can be.
    if (!canAllocate(ExternalReferenceWords)) return outOfMemoryFailure();

    SDL_Texture *texture = lib.SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!texture) return primFailed("Could not create texture");
    lib.SDL_SetRenderTarget(renderer, texture);
    lib.SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    lib.SDL_SetRenderDrawColor(renderer, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, alpha);
    lib.SDL_RenderClear(renderer);
    lib.SDL_SetRenderTarget(renderer, nullptr);
    return newExternalReference(registerTexture(texture), finalizeTexture);
}

Obj primDestroyTexture(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    Obj ref = args[0];
    if (!isTextureRef(ref)) return primFailed("Bad texture");
    uintptr_t handle = extRefHandle(ref);
    if (handle != 0) releaseTexture(handle);
    setExtRefHandle(ref, 0);
    return nilObj;
}

Obj primUpdateTexture(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    SDL_Texture *texture = textureOf(args[0]);
    if (!texture) return primFailed("Bad texture");
    Obj bitmap = args[1];
    if (!isValidBitmap(bitmap)) return primFailed("Bad bitmap");
    int tw = 0, th = 0;
    lib.SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th);
    // Only the part of the bitmap that lies inside the texture is written.
    int bw = bitmapWidth(bitmap), bh = bitmapHeight(bitmap);
    SDL_Rect r = {0, 0, std::min(bw, tw), std::min(bh, th)};
    if (r.w > 0 && r.h > 0) lib.SDL_UpdateTexture(texture, &r, bitmapPixels(bitmap), 4 * bw);
    return nilObj;
}

Obj primReadTexture(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!renderer) return primFailed("No graphics window");
    SDL_Texture *texture = textureOf(args[1]);
    if (!texture) return primFailed("Bad texture");
    Obj bitmap = args[0];
    if (!isShapedBitmap(bitmap)) return primFailed("Bad bitmap");
    if (!isValidBitmap(bitmap)) return primFailed("Bad bitmap size");
    int tw = 0, th = 0;
    lib.SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th);
    // Read the texture's top-left block, no larger than the texture: the
    // bitmap's pixels outside it stay as they are.
    int bw = bitmapWidth(bitmap), bh = bitmapHeight(bitmap);
    int rw = std::min(bw, tw), rh = std::min(bh, th);
    if (rw <= 0 || rh <= 0) return nilObj;
    SDL_Rect r = {0, 0, rw, rh};
    // A renderer that keeps target textures bottom row first reads the
    // block from the bottom of the texture, upside down.
    if (flipWhenReadingTextures) r.y = th - rh;
    uint32_t *pixels = bitmapPixels(bitmap);
    lib.SDL_SetRenderTarget(renderer, texture);
    lib.SDL_RenderReadPixels(renderer, &r, SDL_PIXELFORMAT_ARGB8888, pixels, 4 * bw);
    lib.SDL_SetRenderTarget(renderer, nullptr);
    if (flipWhenReadingTextures) flipRows(pixels, rw, bw, rh);
    return nilObj;
}

Obj primShowTexture(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!renderer) return primFailed("No graphics window");
    SDL_Texture *dst = textureOf(args[0]);  // null: the window's back buffer
    SDL_Texture *src = textureOf(args[1]);
    if (!src) return nilObj;  // a destroyed source draws nothing

    int x = nargs > 2 ? truncatedInt(realArg(nargs, args, 2)) : 0;
    int y = nargs > 3 ? truncatedInt(realArg(nargs, args, 3)) : 0;
    int a = std::clamp(intArg(nargs, args, 4, 255), 0, 255);
    double xScale = nargs > 5 ? realArg(nargs, args, 5) : 1.0;
    double yScale = nargs > 6 ? realArg(nargs, args, 6) : 1.0;
    double degrees = nargs > 7 ? realArg(nargs, args, 7) : 0.0;
    int flip = optionArg(nargs, args, 8, 0);
    int mode = optionArg(nargs, args, 9, 1);
    SDL_Rect clip;
    bool hasClip = nargs > 10 && readRect(args[10], &clip);

    int sw = 0, sh = 0;
    lib.SDL_QueryTexture(src, nullptr, nullptr, &sw, &sh);
    SDL_Rect dstRect = {x, y, ceilingInt(sw * xScale), ceilingInt(sh * yScale)};
    lib.SDL_SetTextureBlendMode(src, blendModeOf(mode));
    lib.SDL_SetTextureAlphaMod(src, static_cast<Uint8>(a));
    bool turned = !(degrees == 0.0) || flip != 0;
    // A copy that cannot touch the target, however it is turned (it stays
    // within the circle around its centre through its corners), draws
    // nothing: it is not handed to the renderer, whose integer arithmetic
    // overflows on coordinates near the ends of the int range.
    int tw = 0, th = 0;
    if (dst) lib.SDL_QueryTexture(dst, nullptr, nullptr, &tw, &th);
    else lib.SDL_GetRendererOutputSize(renderer, &tw, &th);
    double cx = x + dstRect.w / 2.0, cy = y + dstRect.h / 2.0;
    double reach = std::hypot(static_cast<double>(dstRect.w), static_cast<double>(dstRect.h)) / 2 + 1;
    if (cx + reach < 0 || cx - reach > tw || cy + reach < 0 || cy - reach > th) return nilObj;
    // The software renderer turns a copy in a scratch image of the whole
    // destination rectangle; one beyond 2^26 pixels (256 MB) is refused
    // rather than allocated.
    SDL_RendererInfo info;
    if (turned && lib.SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) &&
        static_cast<int64_t>(dstRect.w) * dstRect.h > (int64_t{1} << 26))
        return primFailed("Insufficient memory");
    lib.SDL_SetRenderTarget(renderer, dst);
    if (hasClip) lib.SDL_RenderSetClipRect(renderer, &clip);
    if (turned) {
        // The renderer is given a finite angle; one that is not draws unturned.
        double angle = std::isfinite(degrees) ? std::fmod(degrees, 360.0) : 0.0;
        lib.SDL_RenderCopyEx(renderer, src, nullptr, &dstRect, angle, nullptr, static_cast<SDL_RendererFlip>(flip & 3));
    } else {
        lib.SDL_RenderCopy(renderer, src, nullptr, &dstRect);
    }
    if (nargs > 10 && args[10] != nilObj) lib.SDL_RenderSetClipRect(renderer, nullptr);
    lib.SDL_SetRenderTarget(renderer, nullptr);
    return nilObj;
}
