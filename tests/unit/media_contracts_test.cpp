// The shared readings of the graphics primitives' arguments: colours and the
// current colour, bitmaps (shaped and valid), clip rectangles, and the
// number, real, option and flag rules with the failures they report.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "largeint.h"
#include "capture.h"
#include "media.h"

namespace {

// The vector counts from 0 and object fields from 1, so values[0] lands in field 1. The values may
// be of any class, which lets the tests below build malformed colours, bitmaps and rectangles.
Obj ints(std::vector<Obj> values) {
    Obj a = newArray(static_cast<int>(values.size()));
    for (size_t i = 0; i < values.size(); i++) FIELD(a, static_cast<int>(i) + 1) = values[i];
    return a;
}

// Components are held to 0..255, so 300 reads as 255 and -2 as 0. Anything but an integer counts
// as 0, even the Float 12.0. With three fields the alpha is 255; a fourth sets it (1000 clamps to
// 255) and a fifth is ignored.
TEST(MediaContracts, ColorsAreClampedAndNeedThreeFields) {
    struct Case {
        Obj color;
        bool isColor;
        int r, g, b, a;
    } cases[] = {
        {ints({int2obj(300), int2obj(-2), int2obj(128)}), true, 255, 0, 128, 255},
        {ints({int2obj(1), int2obj(2), int2obj(3)}), true, 1, 2, 3, 255},
        {ints({int2obj(10), int2obj(20), int2obj(30), int2obj(0)}), true, 10, 20, 30, 0},
        {ints({int2obj(0), int2obj(255), int2obj(256), int2obj(1000), int2obj(7)}), true, 0, 255, 255, 255},
        {ints({nilObj, newString("x"), newFloat(12.0)}), true, 0, 0, 0, 255},
        {ints({int2obj(1), int2obj(2)}), false, 0, 0, 0, 0},
        {int2obj(5), false, 0, 0, 0, 0},
        {nilObj, false, 0, 0, 0, 0},
        {trueObj, false, 0, 0, 0, 0},
        {newString("abcdefghijkl"), false, 0, 0, 0, 0},
        {newBinaryData(16), false, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // -1 lies outside 0..255, so a component that colorComponents left unwritten would show up
        // in the checks.
        int r = -1, g = -1, b = -1, a = -1;
        ASSERT_EQ(colorComponents(c.color, &r, &g, &b, &a), c.isColor);
        if (!c.isColor) continue;
        EXPECT_EQ(r, c.r);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(b, c.b);
        EXPECT_EQ(a, c.a);
    }
}

// rgb and alpha are globals, so they are set to known values first: a refused colour must leave
// both of them as they were.
TEST(MediaContracts, ReadColorSetsTheCurrentColorOnlyForAColor) {
    setCurrentColor(0x123456, 77);
    EXPECT_FALSE(readColor(ints({int2obj(1), int2obj(2)})));
    EXPECT_EQ(rgb, 0x123456u);
    EXPECT_EQ(alpha, 77);
    EXPECT_TRUE(readColor(ints({int2obj(300), int2obj(-2), int2obj(128)})));
    // Red is in the highest of the three bytes: 255, 0 and 128 pack to 0xFF0080.
    EXPECT_EQ(rgb, 0xFF0080u);
    EXPECT_EQ(alpha, 255);
    EXPECT_TRUE(readColor(ints({int2obj(1), int2obj(2), int2obj(3), int2obj(4)})));
    EXPECT_EQ(rgb, 0x010203u);
    EXPECT_EQ(alpha, 4);
    // The globals outlive this test, so opaque black is set at its end.
    setCurrentColor(0, 255);
}

// Shaped needs integer width and height and binary data in the first three fields; further fields
// are ignored. Valid also needs exactly 4 bytes per pixel, so 3 x 2 takes 24 and both 20 and 28
// fail. The sides are checked for sign as well, since -3 x -2 would also give 24.
TEST(MediaContracts, ShapedAndValidBitmaps) {
    struct Case {
        Obj bitmap;
        bool shaped, valid;
    } cases[] = {
        {ints({int2obj(3), int2obj(2), newBinaryData(24), nilObj}), true, true},
        {ints({int2obj(3), int2obj(2), newBinaryData(20)}), true, false},
        {ints({int2obj(3), int2obj(2), newBinaryData(28)}), true, false},
        {ints({int2obj(0), int2obj(0), newBinaryData(0)}), true, true},
        {ints({int2obj(-3), int2obj(-2), newBinaryData(24)}), true, false},
        {ints({int2obj(-1), int2obj(0), newBinaryData(0)}), true, false},
        // 65536 x 65536 words would wrap to 0 in 32 bits.
        {ints({int2obj(65536), int2obj(65536), newBinaryData(0)}), true, false},
        {ints({newFloat(3.0), int2obj(2), newBinaryData(24)}), false, false},
        {ints({int2obj(3), nilObj, newBinaryData(24)}), false, false},
        {ints({int2obj(3), int2obj(2), newString("pixels")}), false, false},
        {ints({int2obj(3), int2obj(2)}), false, false},
        {int2obj(3), false, false},
        {nilObj, false, false},
        {newBinaryData(24), false, false},
    };
    // Both predicates get every value, so isValidBitmap has to refuse values that are not even
    // arrays without a prior call to isShapedBitmap.
    for (const Case &c : cases) {
        EXPECT_EQ(isShapedBitmap(c.bitmap), c.shaped);
        EXPECT_EQ(isValidBitmap(c.bitmap), c.valid);
    }
}

TEST(MediaContracts, SurfaceOnBitmapUsesThePixelsInPlace) {
    Obj bitmap = ints({int2obj(3), int2obj(2), newBinaryData(24)});
    // Word 4 is column 1 of row 1, as 4 = 1 * 3 + 1. Its four bytes all differ, so a swapped
    // channel would be seen.
    bitmapPixels(bitmap)[4] = 0x80FF2010;
    SDL_Surface *s = surfaceOnBitmap(bitmap);
    ASSERT_NE(s, nullptr);
    // The surface holds the very address of the bitmap's data: drawing on it changes the bitmap,
    // with nothing to copy back.
    EXPECT_EQ(s->pixels, static_cast<void *>(bitmapPixels(bitmap)));
    EXPECT_EQ(s->w, 3);
    EXPECT_EQ(s->h, 2);
    // The pitch is in bytes: 3 pixels of 4 bytes, with no padding between rows.
    EXPECT_EQ(s->pitch, 12);
    EXPECT_EQ(s->format->BitsPerPixel, 32);
    EXPECT_EQ(s->format->Amask, 0xFF000000u);
    EXPECT_EQ(s->format->Rmask, 0x00FF0000u);
    EXPECT_EQ(s->format->Gmask, 0x0000FF00u);
    EXPECT_EQ(s->format->Bmask, 0x000000FFu);
    EXPECT_EQ(static_cast<uint32_t *>(s->pixels)[4], 0x80FF2010u);
    SDL_FreeSurface(s);
}

// Floats round to the nearest integer with halves away from zero: 1.5 gives 2, -2.5 gives -3 and
// 7.49 gives 7. Fields that are not numbers read as 0 without a message, unlike the arguments read
// by intArg.
TEST(MediaContracts, RectanglesNeverFail) {
    SDL_Rect r = {-1, -1, -1, -1};
    std::string printed = output([&] {
        EXPECT_TRUE(readRect(ints({newFloat(1.5), nilObj, int2obj(10), int2obj(10)}), &r));
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(stopFlag, 0);
    EXPECT_EQ(r.x, 2);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, 10);
    EXPECT_EQ(r.h, 10);
    EXPECT_TRUE(readRect(ints({newFloat(-2.5), newString("a"), trueObj, newFloat(7.49), int2obj(99)}), &r));
    EXPECT_EQ(r.x, -3);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, 0);
    EXPECT_EQ(r.h, 7);
    // A value that is not an array of at least four fields makes readRect return false before it
    // writes, so the caller's rectangle keeps its contents.
    SDL_Rect untouched = {1, 2, 3, 4};
    EXPECT_FALSE(readRect(ints({int2obj(1), int2obj(2), int2obj(3)}), &untouched));
    EXPECT_FALSE(readRect(nilObj, &untouched));
    EXPECT_FALSE(readRect(newBinaryData(32), &untouched));
    EXPECT_EQ(untouched.x, 1);
    EXPECT_EQ(untouched.h, 4);
}

// Nil takes the default, and numbers too large for an int become INT_MIN. The magnitude bytes are
// read here most significant first: 0x01 and four zero bytes are 2^32, which does not fit, while
// 0x40 and three zero bytes are 1073741824, negated because the negative field is true.
TEST(MediaContracts, NumberRule) {
    struct Case {
        Obj arg;
        int expected;
        bool fails;
    } cases[] = {
        {int2obj(42), 42, false},
        {int2obj(-7), -7, false},
        {nilObj, 500, false},
        {newFloat(2.5), 3, false},
        {newFloat(-2.5), -3, false},
        {newFloat(2.49), 2, false},
        {newFloat(1e300), INT_MIN, false},
        {largeInt({0x01, 0x00, 0x00, 0x00, 0x00}, nilObj), INT_MIN, false},
        {largeInt({0x40, 0x00, 0x00, 0x00}, trueObj), -1073741824, false},
        {newString("a"), 0, true},
        {trueObj, 0, true},
        {falseObj, 0, true},
        {newArray(2), 0, true},
    };
    for (const Case &c : cases) {
        Obj args[1] = {c.arg};
        int n = -1;
        std::string printed = output([&] { n = intArg(1, args, 0, 500); });
        // A failing argument gives 0, not the default 500, so only the flags tell it from a real
        // 0.
        EXPECT_EQ(n, c.expected);
        EXPECT_EQ(printed, c.fails ? "Expected integer or float\n" : "");
        EXPECT_EQ(stopFlag != 0, c.fails);
        EXPECT_EQ(errorFlag != 0, c.fails);
    }
    // An argument beyond the count takes the default without being read.
    Obj args[1] = {newString("a")};
    int n = 0;
    // Indexes count from 0, so index 1 is just past a count of 1. In the next call a count of 0
    // hides the String at index 0; reading it would print the error.
    EXPECT_EQ(output([&] { n = intArg(1, args, 1, 9); }), "");
    EXPECT_EQ(n, 9);
    EXPECT_EQ(output([&] { n = intArg(0, args, 0, 9); }), "");
    EXPECT_EQ(n, 9);
    // The flags are global and must not reach the next test.
    clearFlags();
}

// The three readers differ in strictness: realArg has no default and reports a nil or absent
// argument, optionArg quietly takes the default for anything but an integer, and flagArg is true
// only for the true object.
TEST(MediaContracts, RealOptionAndFlagRules) {
    Obj args[5] = {newFloat(1.0), int2obj(3), nilObj, trueObj, newString("a")};
    double d = -1;
    EXPECT_EQ(output([&] { d = realArg(5, args, 0); }), "");
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(output([&] { d = realArg(5, args, 1); }), "");
    EXPECT_EQ(d, 3.0);
    // Nil is an error here, though intArg turns it into the default.
    EXPECT_EQ(output([&] { d = realArg(5, args, 2); }), "Expected integer or float\n");
    EXPECT_EQ(d, 0.0);
    EXPECT_NE(stopFlag, 0);
    // Index 5 is one past the end of args, so the count has to be checked before the element is
    // read.
    EXPECT_EQ(output([&] { d = realArg(5, args, 5); }), "Expected integer or float\n");

    int n = 0;
    EXPECT_EQ(output([&] { n = optionArg(5, args, 0, 8); }), "");
    EXPECT_EQ(n, 8);  // a Float, even 1.0, takes the default
    EXPECT_EQ(optionArg(5, args, 1, 8), 3);
    EXPECT_EQ(optionArg(5, args, 2, 8), 8);
    EXPECT_EQ(optionArg(5, args, 4, 8), 8);
    // With a count of 1 the integer 3 at index 1 is out of sight, so the default 8 comes back.
    EXPECT_EQ(optionArg(1, args, 1, 8), 8);
    EXPECT_EQ(stopFlag, 0);

    EXPECT_TRUE(flagArg(5, args, 3));
    // The true object stands at index 3, but a count of 3 ends at index 2.
    EXPECT_FALSE(flagArg(3, args, 3));
    EXPECT_FALSE(flagArg(5, args, 1));
    EXPECT_FALSE(flagArg(5, args, 2));
    clearFlags();
}

// The clamp is to 0..4 only: -1 becomes 0 and 99 becomes 4. A 3 passes through although SDL names
// no single mode with that value. blendModeOf casts without clamping.
TEST(MediaContracts, BlendModes) {
    EXPECT_EQ(clampedBlendMode(-1), SDL_BLENDMODE_NONE);
    EXPECT_EQ(clampedBlendMode(1), SDL_BLENDMODE_BLEND);
    EXPECT_EQ(clampedBlendMode(2), SDL_BLENDMODE_ADD);
    EXPECT_EQ(clampedBlendMode(3), static_cast<SDL_BlendMode>(3));
    EXPECT_EQ(clampedBlendMode(4), SDL_BLENDMODE_MOD);
    EXPECT_EQ(clampedBlendMode(99), SDL_BLENDMODE_MOD);
    EXPECT_EQ(blendModeOf(99), static_cast<SDL_BlendMode>(99));
}

// Only references tagged with the texture finalizer count; whether a handle
// is live is the texture primitives' business.
TEST(MediaContracts, TexturesAreRecognisedByTheirFinalizer) {
    // The handle is a made-up number, the same in both references, so only the finalizer can tell
    // them apart.
    Obj ref = newExternalReference(0x1234, finalizeTexture);
    Obj other = newExternalReference(0x1234, nullptr);
    EXPECT_EQ(textureRefOf(ints({int2obj(1), int2obj(1), ref})), ref);
    EXPECT_EQ(textureRefOf(ints({int2obj(1), int2obj(1), other})), nilObj);
    // The reference must be in the third field; in the second it is not found.
    EXPECT_EQ(textureRefOf(ints({int2obj(1), ref})), nilObj);
    EXPECT_EQ(textureRefOf(ref), nilObj);
    EXPECT_EQ(textureOf(nilObj), nullptr);
    // A handle of 0 gives a null texture even though the finalizer still matches.
    setExtRefHandle(ref, 0);
    EXPECT_EQ(textureOf(ints({int2obj(1), int2obj(1), ref})), nullptr);
    setExtRefFinalizer(ref, nullptr);  // the collector must not finalize the fake handle
}

}  // namespace
