// Dictionaries and hashing: MurmurHash3 against published vectors, the hash
// of each kind of value, the identity-hash sequence, probe order with
// wrapping, growth (also after a script set the tally), String key equality
// and the hash primitive's failure.
#include <gtest/gtest.h>

#include "classes.h"
#include "dict.h"
#include "methodcache.h"
#include "parser.h"

namespace {

int hashOf(Obj v) {
    Obj r = primHash(1, &v);
    EXPECT_TRUE(isInt(r));
    return obj2intRaw(r);
}

}  // namespace

// Published MurmurHash3 x86_32 vectors for seed 0 whose lengths are whole
// words (the only kind murmurHash3 takes): one block, several blocks, and
// blocks of zero and all-ones bytes.
TEST(Dict, MurmurMatchesPublishedVectors) {
    struct {
        std::string bytes;
        uint32_t hash;
    } vectors[] = {
        {"", 0x00000000u},
        {std::string("\0\0\0\0", 4), 0x2362f9deu},
        {"\xff\xff\xff\xff", 0x76293b50u},
        {"\x21\x43\x65\x87", 0xf55b516bu},
        {"test", 0xba6bd213u},
        {"hello, world", 0x149bbb7fu},
        {"The quick brown fox jumps over the lazy dog.", 0xd5c48bfcu},
    };
    for (auto &v : vectors) {
        ASSERT_EQ(v.bytes.size() % 4, 0u) << v.bytes;
        std::vector<uint32_t> words(v.bytes.size() / 4 + 1);  // never empty: memcpy needs a buffer
        memcpy(words.data(), v.bytes.data(), v.bytes.size());   // blocks in host byte order
        EXPECT_EQ(murmurHash3(words.data(), static_cast<int>(v.bytes.size() / 4)), v.hash) << v.bytes;
    }
}

TEST(Dict, HashOfValues) {
    struct {
        Obj value;
        int hash;
    } cases[] = {
        {int2obj(0), 3},         {int2obj(1), 10},         {int2obj(-1), 1073741820},
        {nilObj, 0},             {trueObj, 2},             {falseObj, 4},
        {newString(""), 593689054}, {newString("abc"), 542422234},
        {int2obj(MaxSmallInt), static_cast<int>((7ll * MaxSmallInt + 3) & 0x3fffffff)},
    };
    for (auto &c : cases) {
        EXPECT_EQ(hashOf(c.value), c.hash) << c.value;
        EXPECT_EQ(hashOf(c.value), c.hash) << "asked again";
    }
    // A String hashes as murmurHash3 of all its body words, masked to 30 bits.
    const char *texts[] = {"hello", "abcd", "a longer string of text", "\xC3\xA9t\xC3\xA9"};
    for (const char *t : texts) {
        Obj s = newString(t);
        uint32_t expected = murmurHash3(objBody(s), objWords(s)) & 0x3fffffff;
        EXPECT_EQ(hashOf(s), static_cast<int>(expected)) << t;
        EXPECT_EQ(hashWord(s), int2obj(static_cast<int>(expected)));
        EXPECT_EQ(hashOf(newString(t)), hashOf(s));
    }
}

TEST(Dict, IdentityHashSequence) {
    uint32_t saved = identityHashSeed;
    identityHashSeed = 123456;
    Obj a = newArray(1), b = newFloat(1.5), c = newFloat(1.5);
    EXPECT_EQ(hashOf(a), 61659072);
    EXPECT_EQ(hashOf(b), 8945216);
    EXPECT_EQ(hashOf(a), 61659072);
    EXPECT_NE(hashOf(c), hashOf(b));  // equal Floats are distinct keys
    EXPECT_EQ(hashOf(c) % 64, 0);
    EXPECT_LT(hashOf(c), 1 << 27);
    Obj copy = cloneObj(a);
    EXPECT_NE(hashOf(copy), hashOf(a));
    identityHashSeed = saved;
}

// A String whose body has NUL words beyond the one that ends its text is
// equal as a key to the ordinary String of that text and must hash alike.
TEST(Dict, StringHashStopsAtTextEnd) {
    Obj padded = allocateString(11);
    memcpy(objBytes(padded), "abc", 3);
    ASSERT_EQ(objWords(padded), 3);
    Obj plain = newString("abc");
    EXPECT_EQ(hashOf(padded), hashOf(plain));
    Obj d = newDict(0);
    dictAtPut(d, padded, int2obj(1));
    EXPECT_EQ(dictAt(d, plain), int2obj(1));
    EXPECT_TRUE(dictHasKey(d, newString("abc")));
}

// Bytes after an inner NUL do not count either, in the NUL's own word or
// in later ones: each String below is equal as a key to its text before
// the NUL, so it must hash as that text and find its entry.
TEST(Dict, StringHashIgnoresBytesAfterInnerNul) {
    struct {
        const char *bytes;
        int size;
        const char *text;
    } cases[] = {
        {"a\0bcdef", 7, "a"},       {"\0abc", 4, ""},        {"abc\0defg", 8, "abc"},
        {"abcd\0e", 6, "abcd"},     {"ab\0\0\0x", 6, "ab"},  {"abcdefg\0\xff", 9, "abcdefg"},
    };
    for (auto &c : cases) {
        Obj s = allocateString(c.size);
        memcpy(objBytes(s), c.bytes, c.size);
        Obj plain = newString(c.text);
        EXPECT_EQ(hashOf(s), hashOf(plain)) << c.text;
        Obj d = newDict(0);
        dictAtPut(d, plain, int2obj(7));
        EXPECT_EQ(dictAt(d, s), int2obj(7)) << c.text;
    }
}

// Strings without an inner NUL keep the hash they always had: stored
// tables and the library's own probes depend on it.
TEST(Dict, StringHashesOfPlainTexts) {
    struct {
        const char *text;
        int hash;
    } cases[] = {
        {"", 593689054},          {"a", 381799377},          {"ab", 584492124},
        {"abc", 542422234},       {"abcd", 884801279},       {"abcde", 944256431},
        {"abcdefgh", 901090975},  {"hello world", 901445012}, {"\xC3\xA9\xE2\x88\x91", 757929830},
    };
    for (auto &c : cases) EXPECT_EQ(hashOf(newString(c.text)), c.hash) << c.text;
}

TEST(Dict, GrowthAndCapacity) {
    Obj d = newDict(0);
    EXPECT_EQ(objWords(FIELD(d, Dict_keys)), 4);
    EXPECT_EQ(objWords(FIELD(d, Dict_values)), 4);
    for (int i = 1; i <= 3; i++) dictAtPut(d, int2obj(i), int2obj(10 * i));
    EXPECT_EQ(objWords(FIELD(d, Dict_keys)), 4);
    EXPECT_EQ(dictCount(d), 3);
    dictAtPut(d, int2obj(4), int2obj(40));
    EXPECT_EQ(objWords(FIELD(d, Dict_keys)), 8);
    EXPECT_EQ(objWords(FIELD(d, Dict_values)), 8);
    EXPECT_EQ(dictCount(d), 4);
    for (int i = 1; i <= 4; i++) EXPECT_EQ(dictAt(d, int2obj(i)), int2obj(10 * i));
    EXPECT_EQ(objWords(FIELD(newDict(1000), Dict_keys)), 1000);

    Obj big = newDict(4);
    for (int i = 0; i < 1000; i++) dictAtPut(big, int2obj(i), int2obj(-i));
    EXPECT_EQ(dictCount(big), 1000);
    EXPECT_EQ(objWords(FIELD(big, Dict_keys)), 2048);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(dictAt(big, int2obj(i)), int2obj(-i));
    EXPECT_FALSE(dictHasKey(big, int2obj(1000)));
}

// A script can set the tally to any small integer. Near the limit, four
// times the tally is past the range of an int; the table must still grow at
// the next insertion, which counts its keys again.
TEST(Dict, TallyNearTheSmallIntegerLimit) {
    const int tallies[] = {MaxSmallInt, MaxSmallInt - 1, (1 << 29) - 1, 1 << 29, 3 << 28};
    for (int t : tallies) {
        Obj d = newDict(4);
        dictAtPut(d, int2obj(1), int2obj(10));
        FIELD(d, Dict_tally) = int2obj(t);
        dictAtPut(d, int2obj(2), int2obj(20));
        EXPECT_EQ(objWords(FIELD(d, Dict_keys)), 8) << t;
        EXPECT_EQ(dictCount(d), 2) << t;
        for (int i = 3; i <= 10; i++) dictAtPut(d, int2obj(i), int2obj(10 * i));
        EXPECT_EQ(dictCount(d), 10) << t;
        EXPECT_EQ(objWords(FIELD(d, Dict_keys)), 16) << t;
        for (int i = 1; i <= 10; i++) EXPECT_EQ(dictAt(d, int2obj(i)), int2obj(10 * i)) << t << " key " << i;
    }
}

// The shared-strings table goes on interning new names after its tally was
// set near the limit.
TEST(Dict, SharedStringsGrowPastAScriptSetTally) {
    int capacity = objWords(FIELD(sharedStrings, Dict_keys));
    int stored = dictCount(sharedStrings);
    FIELD(sharedStrings, Dict_tally) = int2obj(1 << 29);  // 4 x tally is past the range of an int
    char name[32];
    for (int i = 0; i <= capacity; i++) {  // more names than the table has slots
        snprintf(name, sizeof name, "tallyName%d", i);
        Obj first = internedString(name, static_cast<int>(strlen(name)));
        ASSERT_EQ(internedString(name, static_cast<int>(strlen(name))), first) << name;
    }
    EXPECT_GT(objWords(FIELD(sharedStrings, Dict_keys)), capacity);
    EXPECT_EQ(dictCount(sharedStrings), stored + capacity + 1);
}

// Integer keys have known hashes (7n + 3), so their slots can be predicted:
// in 8 slots, 4 and 12 start at slot 7 and 3 at slot 0.
TEST(Dict, ProbeOrderWraps) {
    Obj d = newDict(8);
    Obj keys = FIELD(d, Dict_keys);
    dictAtPut(d, int2obj(4), int2obj(1));
    dictAtPut(d, int2obj(12), int2obj(2));
    dictAtPut(d, int2obj(3), int2obj(3));
    EXPECT_EQ(FIELD(keys, 8), int2obj(4));
    EXPECT_EQ(FIELD(keys, 1), int2obj(12));  // wrapped past the last slot
    EXPECT_EQ(FIELD(keys, 2), int2obj(3));   // its own slot was taken
    EXPECT_EQ(FIELD(FIELD(d, Dict_values), 1), int2obj(2));
    EXPECT_EQ(dictAt(d, int2obj(12)), int2obj(2));
    EXPECT_EQ(dictAt(d, int2obj(3)), int2obj(3));
    EXPECT_EQ(dictAt(d, int2obj(20)), nilObj);  // starts at 7, runs to the empty slot 2

    // A table with no empty slot (only a hand-made one can be): absent keys
    // are not found and cannot be stored.
    Obj full = newDict(4);
    for (int i = 1; i <= 4; i++) FIELD(FIELD(full, Dict_keys), i) = int2obj(100 + i);
    FIELD(full, Dict_tally) = int2obj(4);
    EXPECT_EQ(dictAt(full, int2obj(7)), nilObj);
    EXPECT_FALSE(dictHasKey(full, int2obj(7)));
    EXPECT_EQ(dictAtPut(full, int2obj(7), trueObj), nilObj);
    EXPECT_EQ(dictCount(full), 4);
    EXPECT_TRUE(dictHasKey(full, int2obj(103)));
}

// After growth the old keys are inserted again in old slot order.
TEST(Dict, GrowthReinsertsInSlotOrder) {
    Obj d = newDict(4);
    // In 4 slots: 1 -> 10 mod 4 = 2, 5 -> 38 mod 4 = 2, 9 -> 66 mod 4 = 2:
    // slots 2, 3, 0.
    dictAtPut(d, int2obj(1), nilObj);
    dictAtPut(d, int2obj(5), nilObj);
    dictAtPut(d, int2obj(9), nilObj);
    Obj keys = FIELD(d, Dict_keys);
    EXPECT_EQ(FIELD(keys, 3), int2obj(1));
    EXPECT_EQ(FIELD(keys, 4), int2obj(5));
    EXPECT_EQ(FIELD(keys, 1), int2obj(9));
    dictAtPut(d, int2obj(2), nilObj);  // 17 mod 4 = 1; then the table grows
    keys = FIELD(d, Dict_keys);
    // Old slot order: 9 (slot 0), 2 (slot 1), 1 (slot 2), 5 (slot 3).
    // In 8 slots 9 and 1 both start at 2 (66 and 10 mod 8), and 9 comes
    // first: 9 -> 2, 2 -> 17 mod 8 = 1, 1 -> 3, 5 -> 38 mod 8 = 6.
    EXPECT_EQ(FIELD(keys, 3), int2obj(9));
    EXPECT_EQ(FIELD(keys, 2), int2obj(2));
    EXPECT_EQ(FIELD(keys, 4), int2obj(1));
    EXPECT_EQ(FIELD(keys, 7), int2obj(5));
}

TEST(Dict, KeyEquality) {
    Obj d = newDict(10);
    Obj first = newString("name");
    dictAtPut(d, first, int2obj(1));
    dictAtPut(d, newString("name"), int2obj(2));
    EXPECT_EQ(dictCount(d), 1);
    EXPECT_EQ(dictAt(d, first), int2obj(2));
    Obj keys = FIELD(d, Dict_keys);
    int found = 0;
    for (int i = 1; i <= objWords(keys); i++) found += FIELD(keys, i) == first;
    EXPECT_EQ(found, 1);  // the stored key object stays

    dictAtPut(d, int2obj(5), trueObj);
    EXPECT_EQ(dictAt(d, newString("5")), nilObj);
    dictAtPut(d, newString("6"), falseObj);
    EXPECT_EQ(dictAt(d, int2obj(6)), nilObj);
    dictAtPut(d, trueObj, int2obj(9));
    dictAtPut(d, falseObj, int2obj(8));
    EXPECT_EQ(dictAt(d, trueObj), int2obj(9));
    EXPECT_EQ(dictAt(d, falseObj), int2obj(8));
    Obj f1 = newFloat(2.0), f2 = newFloat(2.0);
    dictAtPut(d, f1, int2obj(1));
    EXPECT_EQ(dictAt(d, f2), nilObj);
    EXPECT_EQ(dictAt(d, f1), int2obj(1));
    EXPECT_EQ(dictAtPut(d, nilObj, int2obj(1)), nilObj);
}

TEST(Dict, NonDictionaryArguments) {
    Obj notDicts[] = {nilObj, int2obj(3), newString("x"), newArray(3), trueObj};
    for (Obj o : notDicts) {
        EXPECT_EQ(dictCount(o), 0);
        EXPECT_EQ(dictAt(o, int2obj(1)), nilObj);
        EXPECT_FALSE(dictHasKey(o, int2obj(1)));
        EXPECT_EQ(dictAtPut(o, int2obj(1), int2obj(2)), nilObj);
    }
}

TEST(Dict, HashPrimitiveNeedsAnArgument) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(primHash(0, nullptr), nilObj);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Not enough arguments\n");
    EXPECT_TRUE(stopFlag);
    EXPECT_TRUE(errorFlag);
    stopFlag = 0;
    errorFlag = 0;
}
