// The text and font primitives: one current font, chosen by name and size
// through a cache of 20 fonts, measures single lines of UTF-8 text and draws
// them into a Bitmap's pixels with their top-left corner at a point (the
// baseline lies ceil(ascent) below it). The cache owns every font it holds and
// the current font is always one of them; a font leaves the cache only when
// a new (name, size) pair finds every entry taken and replaces one chosen at
// random, and the new font becomes current at once. Fonts, layout and
// rasterising come from the text service of fontlayer.cpp.
#include <cmath>
#include <cstring>

#include "fontlayer.h"
#include "media.h"

constexpr int FontCacheSize = 20;
constexpr int CachedNameBytes = 100;

struct FontCacheEntry {
    char cachedName[CachedNameBytes];  // NUL-terminated unless the name was cut
    bool nameCut;                      // the name had 100 bytes or more: never matched
    int cachedSize;
    LayerFont *cachedFont;             // none: the entry is free
};

static FontCacheEntry fontCache2[FontCacheSize];
static LayerFont *currentFont = nullptr;

void emptyFontCache() {
    for (FontCacheEntry &entry : fontCache2) {
        releaseFont(entry.cachedFont);
        entry = FontCacheEntry{};
    }
    currentFont = nullptr;
}

static Obj badUTF8String() { return primFailed("Invalid UTF8 string"); }
static Obj noFont() { return primFailed("No font"); }

// The bytes of a String argument, else the empty text.
static const char *textOf(Obj arg) { return isString(arg) ? obj2str(arg) : ""; }

// ---- setFont ----

static LayerFont *cachedFontFor(const char *name, int size) {
    for (const FontCacheEntry &entry : fontCache2) {
        if (entry.cachedFont && entry.cachedSize == size && !entry.nameCut &&
            strcmp(entry.cachedName, name) == 0)
            return entry.cachedFont;
    }
    return nullptr;
}

bool fontCacheHolds(const char *name, int size) { return cachedFontFor(name, size) != nullptr; }

static FontCacheEntry &freeCacheEntry() {
    for (FontCacheEntry &entry : fontCache2) {
        if (!entry.cachedFont) return entry;
    }
    FontCacheEntry &victim = fontCache2[rand() % FontCacheSize];
    releaseFont(victim.cachedFont);
    victim.cachedFont = nullptr;
    return victim;
}

Obj primSetFont(int nargs, Obj args[]) {
    const char *name = nargs > 0 && isString(args[0]) ? obj2str(args[0]) : "Helvetica";
    if (!*name) return primFailed("Bad font name");
    if (isBadUTF8(name)) return badUTF8String();
    int size = intArg(nargs, args, 1, 18);

    LayerFont *font = cachedFontFor(name, size);
    if (font) {
        currentFont = font;
        return nilObj;
    }
    font = fontWithDisplayName(name, size);
    if (!font) {
        printf("Could not find font %s; using fallback\n", name);
        return nilObj;
    }
    FontCacheEntry &entry = freeCacheEntry();
    size_t length = strlen(name);
    entry.nameCut = length >= CachedNameBytes;
    memcpy(entry.cachedName, name, entry.nameCut ? CachedNameBytes - 1 : length);
    entry.cachedName[entry.nameCut ? CachedNameBytes - 1 : length] = 0;
    entry.cachedSize = size;
    entry.cachedFont = font;
    currentFont = font;
    return nilObj;
}

// ---- Measuring ----

Obj primStringWidth(int nargs, Obj args[]) {
    if (nargs < 1) return notEnoughArgsFailure();
    if (!currentFont) return noFont();
    const char *text = textOf(args[0]);
    if (!*text) return int2obj(0);
    if (isBadUTF8(text)) return badUTF8String();
    // A long text in a large font can be wider than any Integer: such a
    // width answers the largest Integer rather than a wrapped-around one.
    double width = std::ceil(typographicWidth(currentFont, text));
    return int2obj(width < MaxSmallInt ? static_cast<int>(width) : MaxSmallInt);
}

Obj primFontAscent(int, Obj[]) {
    if (!currentFont) return noFont();
    return int2obj(static_cast<int>(std::ceil(fontAscentOf(currentFont))));
}

Obj primFontDescent(int, Obj[]) {
    if (!currentFont) return noFont();
    return int2obj(static_cast<int>(std::ceil(fontDescentOf(currentFont))));
}

// ---- Drawing ----

// A colour component: an Integer clamped to 0..255, anything else the default.
static int colorPart(Obj value, int defaultValue) {
    if (!isInt(value)) return defaultValue;
    int n = obj2intRaw(value);
    return n < 0 ? 0 : n > 255 ? 255 : n;
}

Obj primDrawString(int nargs, Obj args[]) {
    if (nargs < 2) return notEnoughArgsFailure();
    if (!currentFont) return noFont();
    const char *text = textOf(args[1]);
    int x = intArg(nargs, args, 3, 0);
    int y = intArg(nargs, args, 4, 0);
    if (isBadUTF8(text)) return badUTF8String();
    Obj bitmap = args[0];
    if (!isShapedBitmap(bitmap)) return primFailed("Bad bitmap");
    if (!isString(args[1])) return primFailed("Second argument must be a String");
    if (!*text) return nilObj;

    int width = bitmapWidth(bitmap), height = bitmapHeight(bitmap);
    if (static_cast<int64_t>(width) * height != objWords(FIELD(bitmap, Bitmap_pixelData)))
        return primFailed("Could not create graphic context for bitmap");
    // The colour is read by position from any object of four fields or more.
    int r = 0, g = 0, b = 0, a = 255;
    Obj color = nargs > 2 ? args[2] : nilObj;
    if (hasValueFields(color, 4)) {
        r = colorPart(FIELD(color, 1), 0);
        g = colorPart(FIELD(color, 2), 0);
        b = colorPart(FIELD(color, 3), 0);
        a = colorPart(FIELD(color, 4), 255);
    }
    int64_t baseline = static_cast<int64_t>(y) + static_cast<int64_t>(std::ceil(fontAscentOf(currentFont)));
    if (!drawLine(currentFont, text, bitmapPixels(bitmap), width, height, x, baseline, r, g, b, a))
        return primFailed("Could not create graphic context for bitmap");
    return nilObj;
}

// ---- The installed fonts ----

// Each name is answered whole and in UTF-8, like every other String, so any
// of them can be handed back to setFont (a name in another encoding could
// fail its UTF-8 check, and a cut one would name no font).
Obj primFontNames(int, Obj[]) {
    std::vector<std::string> names = installedFontNames();
    int count = static_cast<int>(names.size() & 0x7FFF);
    int64_t words = count;
    for (int i = 0; i < count; i++) words += 4 + static_cast<int64_t>(names[i].size()) / 4 + 1;
    if (words > 0x7FFFFFFF || !canAllocate(static_cast<int>(words))) return outOfMemoryFailure();
    Obj result = newArray(count);
    for (int i = 0; i < count; i++) {
        Obj name = newString(names[i].c_str());
        FIELD(result, i + 1) = name;
    }
    return result;
}
