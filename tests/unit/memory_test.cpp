// Heap layout of the object constructors and the UTF-8 check.
#include <gtest/gtest.h>

#include "qo.h"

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
    Obj s = allocateString(7);
    memcpy(objBytes(s), "abcde\0g", 7);
    EXPECT_EQ(objWords(s), 2);
    EXPECT_EQ(stringBytes(s), 5);
}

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
    ASSERT_EQ(objWords(c), 5);
    EXPECT_EQ(FIELD(c, 1), int2obj(3));
    EXPECT_EQ(FIELD(c, 2), int2obj(4));
    EXPECT_EQ(FIELD(c, 3), nilObj);
    Obj e = copyObj(a, -2, 1);
    EXPECT_EQ(objWords(e), 0);
    EXPECT_EQ(cloneObj(int2obj(7)), int2obj(7));
    Obj s = newString("hello");
    hashWord(s) = int2obj(99);
    header0(s) |= MarkBit;
    Obj t = cloneObj(s);
    EXPECT_NE(s, t);
    EXPECT_STREQ(obj2str(t), "hello");
    EXPECT_EQ(hashWord(t), 0u);
    EXPECT_EQ(header0(t) & MarkBit, 0u);
    header0(s) &= ~MarkBit;
}

TEST(Memory, CloneOfExternalReferenceDropsHandle) {
    Finalizer fin = [](Obj) {};
    Obj ref = newExternalReference(1234, fin);
    Obj copy = cloneObj(ref);
    EXPECT_EQ(extRefHandle(copy), 0u);
    EXPECT_EQ(extRefFinalizer(copy), fin);
    EXPECT_EQ(extRefHandle(ref), 1234u);
}

TEST(Memory, HeapIsBelow4GiB) {
    EXPECT_LE(reinterpret_cast<uintptr_t>(memEnd), 0x100000000ull);
    EXPECT_EQ((memEnd - memStart), 125000000);
}
