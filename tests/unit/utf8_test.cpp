// The UTF-8 decoder and letter scanner: code points and moves for well-formed
// and malformed sequences, combining characters, and the ASCII fast path of
// letter counting agreeing with the scanner.
#include <gtest/gtest.h>

#include "prims.h"

TEST(UTF8, NextDecodesAndMoves) {
    struct {
        const char *bytes;
        int code, move;
    } cases[] = {
        {"", 0, 0},
        {"A", 'A', 1},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\x80", 0xFFFD, 1},              // continuation byte where a sequence starts
        {"\xC3" "A", 0xFFFD, 1},          // lead byte without its continuation
        {"\xE2\x82" "A", 0xFFFD, 2},      // third byte missing
        {"\xE2" "AB", 0xFFFD, 1},         // second byte missing
        {"\xF0\x9F\x98" "A", 0xFFFD, 3},  // fourth byte missing
        {"\xF0\x9F", 0xFFFD, 2},          // the NUL ends the sequence
        {"\xF4\x90\x80\x80", 0xFFFD, 4},  // above U+10FFFF
        {"\xF8", 0xFFFD, 1},
        {"\xFF\x80", 0xFFFD, 1},
        {"\xED\xA0\x80", 0xD800, 3},      // surrogates are not refused
        {"\xC0\x80", 0, 2},               // an overlong zero decodes to 0
    };
    for (auto &c : cases) {
        int pos = 0;
        EXPECT_EQ(utf8_next(c.bytes, &pos), c.code) << c.bytes;
        EXPECT_EQ(pos, c.move) << c.bytes;
    }
}

// Each case: the text and the byte length of each of its letters.
TEST(UTF8, SkipPassesWholeLetters) {
    struct {
        const char *bytes;
        std::vector<int> letters;
    } cases[] = {
        {"", {}},
        {"abc", {1, 1, 1}},
        {"e\xCC\x81x", {3, 1}},                  // e + U+0301
        {"a\xCC\x81\xCC\x82\xCC\x83", {7}},      // several marks on one base
        {"\xCC\x81" "a", {2, 1}},                // a leading mark is a letter of its own
        {"x\xE1\xB7\x80\xE2\x83\x90\xEF\xB8\xA0y", {10, 1}},  // U+1DC0, U+20D0, U+FE20
        {"x\xEF\xB8\xB0", {1, 3}},               // U+FE30 is not combining
        {"\x80" "A", {1, 1}},
        {"\xC3" "A", {1, 1}},
        {"\xF8" "A", {1, 1}},
        {"\xC3\xA9\xCC\x81", {4}},
    };
    for (auto &c : cases) {
        std::vector<int> lengths;
        int pos = 0, before = 0;
        while (utf8_skip(c.bytes, &pos)) {
            lengths.push_back(pos - before);
            before = pos;
        }
        EXPECT_EQ(pos, static_cast<int>(strlen(c.bytes))) << c.bytes;
        EXPECT_EQ(lengths, c.letters) << c.bytes;
        EXPECT_EQ(countLetters(c.bytes), static_cast<int>(c.letters.size())) << c.bytes;
    }
}

TEST(UTF8, OverlongZeroEndsTheText) {
    const char *text = "ab\xC0\x80" "cd";
    int pos = 2;
    EXPECT_EQ(utf8_skip(text, &pos), 0);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(countLetters(text), 2);
    EXPECT_EQ(countLetters("a\xCC\x81\xC0\x80z"), 1);
}
