// Heap layout of the object constructors, the UTF-8 check and the byte-string view.
#include <gtest/gtest.h>

#include <string>

#include "qo.h"

// A String's text is followed by a NUL and rounded up to words of 4 bytes: "abc" needs 4 bytes and
// one word, "abcd" needs 5 and so two. stringBytes leaves the NUL out.
TEST(Memory, StringWordCountsAndLengths) {
    struct {
        const char *text;
        int words, bytes;
    } cases[] = {{"", 1, 0}, {"abc", 1, 3}, {"abcd", 2, 4}, {"abcdefgh", 3, 8}};
    for (auto &c : cases) {
        Obj s = newString(c.text);
        EXPECT_EQ(objWords(s), c.words) << c.text;
        EXPECT_EQ(stringBytes(s), c.bytes) << c.text;
        EXPECT_EQ(objClass(s), StringClass);
        EXPECT_FALSE(isPointerObj(s));
    }
    // Seven bytes and the NUL fill two words, yet the length is 5: it is found from the first NUL,
    // not from the size asked for.
    Obj s = allocateString(7);
    memcpy(objBytes(s), "abcde\0g", 7);
    EXPECT_EQ(objWords(s), 2);
    EXPECT_EQ(stringBytes(s), 5);
}

// No NUL is added here, so 8 bytes take exactly two words. The length comes back as the words'
// bytes less the padding: 5 bytes take two words with 3 of padding, and 8 - 3 = 5.
TEST(Memory, BinaryDataPadding) {
    struct {
        int bytes, words, pad;
    } cases[] = {{0, 0, 0}, {5, 2, 3}, {8, 2, 0}, {1, 1, 3}, {3, 1, 1}};
    for (auto &c : cases) {
        Obj b = newBinaryData(c.bytes);
        EXPECT_EQ(objWords(b), c.words) << c.bytes;
        EXPECT_EQ(padBytes(b), c.pad) << c.bytes;
        EXPECT_EQ(binaryDataBytes(b), c.bytes);
    }
}

// Overlong forms (C0 80, E0 9F 80), code points above U+10FFFF (F4 90, F5), a lone continuation
// byte and sequences cut short are bad. The surrogate ED A0 80 is accepted, so the check is looser
// than strict UTF-8.
TEST(Memory, UTF8Check) {
    struct {
        const char *bytes;
        bool bad;
    } cases[] = {
        {"plain", false},          {"\xC0\x80", true},          {"\xE0\x9F\x80", true},
        {"\xED\xA0\x80", false},   {"\xF0\x90\x80\x80", false}, {"\xF4\x90\x80\x80", true},
        {"\xC3", true},            {"\xC3\xA9", false},         {"\xF5\x80\x80\x80", true},
        {"\xE2\x82\xAC", false},   {"\x80", true},              {"a\xE2\x82", true},
    };
    for (auto &c : cases) EXPECT_EQ(isBadUTF8(c.bytes), c.bad) << c.bytes;
}

TEST(Memory, CopyAndClone) {
    Obj a = newObj(ArrayClass, 4, nilObj);
    for (int i = 1; i <= 4; i++) FIELD(a, i) = int2obj(i);
    Obj c = copyObj(a, 5, 3);
    // The second argument is the new size and the third the first field to copy: fields 3 and 4
    // become 1 and 2, and the rest are nil. A negative size, as below, gives an object without
    // fields.
    ASSERT_EQ(objWords(c), 5);
    EXPECT_EQ(FIELD(c, 1), int2obj(3));
    EXPECT_EQ(FIELD(c, 2), int2obj(4));
    EXPECT_EQ(FIELD(c, 3), nilObj);
    Obj e = copyObj(a, -2, 1);
    EXPECT_EQ(objWords(e), 0);
    // A small integer is not a heap object, so its clone is the value itself.
    EXPECT_EQ(cloneObj(int2obj(7)), int2obj(7));
    Obj s = newString("hello");
    // The hash and the mark belong to one object, not to its contents. Both are set on the source
    // to show that the clone starts without them.
    hashWord(s) = int2obj(99);
    header0(s) |= MarkBit;
    Obj t = cloneObj(s);
    EXPECT_NE(s, t);
    EXPECT_STREQ(obj2str(t), "hello");
    EXPECT_EQ(hashWord(t), 0u);
    EXPECT_EQ(header0(t) & MarkBit, 0u);
    // The mark was set by hand, so it is taken off again before a collection can meet it.
    header0(s) &= ~MarkBit;
}

// If the clone kept the handle, two references would own one resource and it could be finalized
// twice. The finalizer is copied, but the original alone keeps the handle.
TEST(Memory, CloneOfExternalReferenceDropsHandle) {
    Finalizer fin = [](Obj) {};
    Obj ref = newExternalReference(1234, fin);
    Obj copy = cloneObj(ref);
    EXPECT_EQ(extRefHandle(copy), 0u);
    EXPECT_EQ(extRefFinalizer(copy), fin);
    EXPECT_EQ(extRefHandle(ref), 1234u);
}

TEST(Memory, HeapIsBelow4GiB) {
    // The bound is 2^32, so each address below memEnd fits in 32 bits.
    EXPECT_LE(reinterpret_cast<uintptr_t>(memEnd), 0x100000000ull);
    EXPECT_EQ((memEnd - memStart), 125000000);
}

// textIs reads a String's text as its bytes up to the first NUL or to the
// end of its words, whichever comes first, and never past them; anything
// but a String holds no text.
TEST(Memory, TextIsBoundedByTheStringsWords) {
    Obj full = allocateString(0);  // one word, filled without a NUL
    memcpy(objBytes(full), "abcd", 4);
    Obj after = newString("e");    // the next object, which a read past full would meet
    Obj none = newObj(StringClass, 0, nilObj);
    header0(none) = StringClass;
    // These bytes would read as "abc", so the comparison with "abc" is false because of the class
    // alone.
    Obj bytes = newBinaryData(4);
    memcpy(objBytes(bytes), "abc", 3);
    struct {
        Obj value;
        const char *text;
        bool equal;
    } cases[] = {{newString("abc"), "abc", true},  {newString("abc"), "ab", false},
                 {newString("abc"), "abcd", false}, {newString(""), "", true},
                 {newString(""), "a", false},       {full, "abcd", true},
                 {full, "abc", false},              {full, "abcde", false},
                 {none, "", true},                  {none, "a", false},
                 {bytes, "abc", false},             {nilObj, "", false},
                 {int2obj(3), "3", false}};
    for (auto &c : cases) EXPECT_EQ(textIs(c.value, c.text), c.equal) << c.text;
    EXPECT_TRUE(textIs(after, "e"));
}

// The byte-string view of anything but a String is reported, stops the
// script without an error text of its own, and reads as the empty string.
TEST(Memory, NonStringByteStringView) {
    struct {
        Obj value;
        const char *compared;
        bool equal;
    } cases[] = {{nilObj, "", true}, {int2obj(3), "3", false}, {newFloat(1.5), "", true},
                 {newBinaryData(4), "", true}, {newArray(2), "x", false}};
    for (auto &c : cases) {
        // Each case raises both flags, so they are cleared first; otherwise a case that failed to
        // raise them would pass unnoticed.
        stopFlag = 0;
        errorFlag = 0;
        testing::internal::CaptureStdout();
        const char *view = obj2str(c.value);
        bool same = strEQ(c.compared, c.value);
        fflush(stdout);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(view, "");
        EXPECT_EQ(same, c.equal);
        // obj2str and strEQ each convert the value once, hence the message twice.
        EXPECT_EQ(printed, "Non-string passed to obj2str()\nNon-string passed to obj2str()\n");
        EXPECT_NE(stopFlag, 0);
        EXPECT_NE(errorFlag, 0);
    }
    // The last case above left the flags set, and the check at the end needs a clean start.
    stopFlag = 0;
    errorFlag = 0;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(strEQ("abc", newString("abc")));
    // The whole text must match; a prefix is not enough.
    EXPECT_FALSE(strEQ("ab", newString("abc")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(stopFlag, 0);
}
