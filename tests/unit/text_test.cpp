// The font cache and the text primitives where a script cannot look: how
// many fonts the text service makes and holds while setFont moves between
// (name, size) pairs, which pairs survive when a 21st replaces one of 20,
// and the texts that are not UTF-8 (a script cannot print them into its
// expected output). Each test starts from an empty cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fontlayer.h"
#include "libraries.h"
#include "media.h"

namespace {

// Copies by byte count and checks nothing, so malformed sequences reach the primitives exactly as
// the test spells them.
Obj stringOf(const std::string &bytes) {
    Obj s = allocateString(static_cast<int>(bytes.size()));
    memcpy(objBytes(s), bytes.data(), bytes.size());
    return s;
}

// Runs a primitive with the failure flags cleared and answers what it printed.
template <typename F>
std::string printed(F call) {
    // Flags left by an earlier call must not leak into this one. They are cleared again
    // afterwards, so a caller can judge a failure only by the returned text, not by stopFlag.
    stopFlag = 0;
    errorFlag = 0;
    testing::internal::CaptureStdout();
    call();
    // Pushes buffered output into the capture before it ends; otherwise text could be missing here
    // and turn up later.
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    stopFlag = 0;
    errorFlag = 0;
    return out;
}

Obj setFont(const char *name, int size) {
    Obj args[2] = {newString(name), int2obj(size)};
    return primSetFont(2, args);
}

// The answer is converted without a check, so a font must be current.
int ascent() { return obj2intRaw(primFontAscent(0, nullptr)); }

// Four bytes per pixel: a 4 by 4 bitmap gets 64 bytes, which is 16 words.
Obj bitmapOf(int width, int height) {
    Obj bitmap = newArray(3);
    FIELD(bitmap, 1) = int2obj(width);
    FIELD(bitmap, 2) = int2obj(height);
    Obj pixels = newBinaryData(4 * width * height);
    FIELD(bitmap, 3) = pixels;
    return bitmap;
}

// If the libraries do not load, the assertion ends SetUp early and the test body is skipped.
// Emptying on both sides lets tests compare layerFontsLive with absolute numbers.
struct FontCache : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(loadMediaLibraries());
        emptyFontCache();
    }
    void TearDown() override { emptyFontCache(); }
};

}  // namespace

TEST_F(FontCache, RepeatedPairsMakeNoNewFont) {
    // This counter is not reset between tests, so only its growth from here is compared.
    int made = layerFontsMade;
    setFont("DejaVu Sans", 12);
    setFont("DejaVu Sans", 12);
    EXPECT_EQ(layerFontsMade - made, 1);
    setFont("DejaVu Sans", 14);
    EXPECT_EQ(layerFontsMade - made, 2);
    EXPECT_EQ(layerFontsLive, 2);
    EXPECT_EQ(ascent(), 13);
    // Going back to a cached pair must make it current again without making a font: the ascent
    // returns from 13 to 12 while the count stays at 2.
    setFont("DejaVu Sans", 12);
    EXPECT_EQ(layerFontsMade - made, 2);
    EXPECT_EQ(ascent(), 12);
    EXPECT_TRUE(fontCacheHolds("DejaVu Sans", 12));
    EXPECT_TRUE(fontCacheHolds("DejaVu Sans", 14));
    EXPECT_FALSE(fontCacheHolds("DejaVu Sans", 16));
}

TEST_F(FontCache, ATwentyFirstPairReplacesOneEntry) {
    int made = layerFontsMade;
    // Sizes 10 to 29 are 20 different pairs, which fill the cache exactly.
    for (int size = 10; size < 30; size++) setFont("DejaVu Sans", size);
    EXPECT_EQ(layerFontsLive, 20);
    setFont("DejaVu Sans", 100);
    EXPECT_EQ(layerFontsMade - made, 21);
    EXPECT_EQ(layerFontsLive, 20);
    EXPECT_EQ(ascent(), 93);
    EXPECT_TRUE(fontCacheHolds("DejaVu Sans", 100));
    int survivors = 0;
    // Counts the survivors without saying which pair has to go, so the test does not depend on the
    // replacement order.
    for (int size = 10; size < 30; size++) survivors += fontCacheHolds("DejaVu Sans", size);
    EXPECT_EQ(survivors, 19);
    // Many more pairs keep the cache full and the current font usable.
    for (int size = 200; size < 260; size++) {
        setFont("DejaVu Serif", size);
        ASSERT_EQ(layerFontsLive, 20);
        // A loose lower bound, 100 for size 200, which would catch a current font left over from a
        // much smaller size.
        ASSERT_GE(ascent(), size / 2);
    }
}

TEST_F(FontCache, UnknownFontsChangeNothing) {
    setFont("DejaVu Sans", 20);
    int made = layerFontsMade;
    EXPECT_EQ(printed([] { setFont("No Such Font", 30); }),
              "Could not find font No Such Font; using fallback\n");
    EXPECT_EQ(layerFontsMade, made);
    EXPECT_EQ(layerFontsLive, 1);
    // The font of size 20 is still the current one after the failed request for size 30.
    EXPECT_EQ(ascent(), 19);
}

TEST_F(FontCache, LongNamesAreNeverTakenForShortOnes) {
    std::string longName(150, 'x');
    EXPECT_EQ(printed([&] { setFont(longName.c_str(), 12); }),
              "Could not find font " + longName + "; using fallback\n");
    EXPECT_EQ(layerFontsLive, 0);
}

TEST_F(FontCache, EmptyingReleasesEveryFont) {
    for (int size = 10; size < 15; size++) setFont("DejaVu Sans", size);
    EXPECT_EQ(layerFontsLive, 5);
    // Emptying also drops the current font, which is why the ascent asked for below prints "No
    // font".
    emptyFontCache();
    EXPECT_EQ(layerFontsLive, 0);
    EXPECT_FALSE(fontCacheHolds("DejaVu Sans", 10));
    EXPECT_EQ(printed([] { primFontAscent(0, nullptr); }), "No font\n");
}

TEST_F(FontCache, TextsThatAreNotUTF8Fail) {
    // The literal is split because "\xFFb" would be read as one hex escape. The three cases are a
    // byte that UTF-8 never uses, a lead byte with nothing after it, and a two-byte form of zero.
    const std::string bad = "a\xFF" "b", truncated = "ab\xC3", overlong = "\xC0\x80";
    for (const std::string &text : {bad, truncated, overlong}) {
        Obj name[2] = {stringOf(text), int2obj(12)};
        EXPECT_EQ(printed([&] { primSetFont(2, name); }), "Invalid UTF8 string\n");
        EXPECT_EQ(layerFontsLive, 0);
    }
    // With a font current, a missing one cannot be what makes the calls below fail.
    setFont("DejaVu Sans", 12);
    for (const std::string &text : {bad, truncated, overlong}) {
        Obj arg = stringOf(text);
        EXPECT_EQ(printed([&] { primStringWidth(1, &arg); }), "Invalid UTF8 string\n");
        // The text is checked before the bitmap.
        Obj bitmap = bitmapOf(4, 4);
        Obj args[2] = {bitmap, stringOf(text)};
        EXPECT_EQ(printed([&] { primDrawString(2, args); }), "Invalid UTF8 string\n");
        args[0] = int2obj(42);
        EXPECT_EQ(printed([&] { primDrawString(2, args); }), "Invalid UTF8 string\n");
        // The refused draw must leave all 16 pixels at zero.
        uint32_t *pixels = objBody(FIELD(bitmap, 3));
        for (int i = 0; i < 16; i++) EXPECT_EQ(pixels[i], 0u);
    }
}

TEST_F(FontCache, FontNamesAreUTF8Strings) {
    Obj names = primFontNames(0, nullptr);
    ASSERT_TRUE(isObj(names) && objClass(names) == ArrayClass);
    ASSERT_GT(objWords(names), 0);
    // Fields count from 1, so the last index equals objWords.
    for (int i = 1; i <= objWords(names); i++) {
        Obj name = FIELD(names, i);
        ASSERT_TRUE(isString(name));
        EXPECT_FALSE(isBadUTF8(obj2str(name)));
        // Every listed name finds a font.
        EXPECT_EQ(printed([&] {
                      Obj args[2] = {name, int2obj(12)};
                      primSetFont(2, args);
                  }),
                  "")
            << obj2str(name);
    }
}

TEST_F(FontCache, RedrawingGivesTheSamePixels) {
    // More large glyphs than a face keeps at once, drawn twice.
    std::string text;
    // Builds 192 characters, U+00C0 to U+017F, each as two bytes: 0xE9 gives 0xC3 0xA9.
    for (int c = 0xC0; c < 0x180; c++) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    // This font is requested directly and not through setFont, so the test releases it itself at
    // the end.
    LayerFont *font = fontWithDisplayName("DejaVu Sans", 150);
    ASSERT_TRUE(font);
    int width = static_cast<int>(typographicWidth(font, text.c_str())) + 10, height = 200;
    std::vector<uint32_t> first(static_cast<size_t>(width) * height), second(first.size());
    ASSERT_TRUE(drawLine(font, text.c_str(), first.data(), width, height, 3, 150, 0, 0, 0, 255));
    ASSERT_TRUE(drawLine(font, text.c_str(), second.data(), width, height, 3, 150, 0, 0, 0, 255));
    EXPECT_TRUE(first == second);
    // Two blank images would also compare equal, so more than a twentieth of the pixels must be
    // painted.
    size_t painted = 0;
    for (uint32_t word : first) painted += word != 0;
    EXPECT_GT(painted, first.size() / 20);
    // Pixels of zero width or height cannot be drawn on.
    EXPECT_FALSE(drawLine(font, "x", first.data(), 0, height, 0, 0, 0, 0, 0, 255));
    EXPECT_FALSE(drawLine(font, "x", first.data(), width, 0, 0, 0, 0, 0, 0, 255));
    releaseFont(font);
}
