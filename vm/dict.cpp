// Dictionaries and hashing. A Dictionary is a pointer object of three fields:
// tally, keys and values, two Arrays of the same length in which nil marks an
// empty slot. A key is looked for by linear probing from (hash mod capacity),
// wrapping at the end; a table grows to twice its capacity as soon as more
// than three quarters of its slots are used, so a probe always meets an empty
// slot. The class library walks and extends these same tables with its own
// methods and the `hash` primitive, so the hash of each kind of value, the
// probe order, the String key comparison (bytes up to the first NUL) and the
// growth rule are shared with it and must stay exactly as they are.
//
// Hashes: a small integer hashes from its value word, nil/true/false are their
// own words, a String hashes its text with MurmurHash3 (x86, 32-bit, seed 0)
// and every other object gets an identity number from a 27-bit generator. An
// object's hash is computed once and kept in header word 3, which neither the
// collector nor anything else changes afterwards.
#include "dict.h"

#include <cstdio>
#include <cstring>

uint32_t identityHashSeed = 123456;

Obj newDict(int capacity) {
    if (capacity < 4) capacity = 4;
    Obj dict = newObj(DictionaryClass, 3, nilObj);
    Obj keys = newObj(ArrayClass, capacity, nilObj);
    Obj values = newObj(ArrayClass, capacity, nilObj);
    FIELD(dict, Dict_tally) = int2obj(0);
    FIELD(dict, Dict_keys) = keys;
    FIELD(dict, Dict_values) = values;
    return dict;
}

static inline uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }

static inline uint32_t murmurMix(uint32_t h, uint32_t k) {
    k *= 0xcc9e2d51;
    k = rotl32(k, 15);
    k *= 0x1b873593;
    h ^= k;
    h = rotl32(h, 13);
    return h * 5 + 0xe6546b64;
}

// MurmurHash3 of count words, followed by the word *last when it is given.
static inline uint32_t murmurBlocks(const uint32_t *words, int count, const uint32_t *last) {
    uint32_t h = 0;
    for (int i = 0; i < count; i++) h = murmurMix(h, words[i]);
    if (last) {
        h = murmurMix(h, *last);
        count++;
    }
    h ^= static_cast<uint32_t>(count) * 4;
    h ^= h >> 16;
    h *= 0x85ebca6b;
    h ^= h >> 13;
    h *= 0xc2b2ae35;
    h ^= h >> 16;
    return h;
}

uint32_t murmurHash3(const uint32_t *words, int count) { return murmurBlocks(words, count, nullptr); }

// A String's hash covers its text up to the first NUL byte, as key equality
// does: the words before the one that holds that NUL, then that word with
// every byte from the NUL on counted as zero padding. Equal Strings therefore
// hash alike, even when one carries bytes after an inner NUL or extra NUL
// words; for a String made for L bytes (L div 4 + 1 words, zero padding) this
// is its whole body, hashed as it stands.
static uint32_t stringHash(Obj str) {
    int words = objWords(str);
    const uint32_t *body = objBody(str);
    for (int i = 0; i < words; i++) {
        uint32_t w = body[i];
        // Standard zero-byte test: true exactly when some byte of w is 0.
        if (((w - 0x01010101u) & ~w & 0x80808080u) == 0) continue;
        const char *text = reinterpret_cast<const char *>(body + i);
        uint32_t last = 0;
        memcpy(&last, text, strnlen(text, 4));
        return murmurBlocks(body, i, &last);
    }
    return murmurBlocks(body, words, nullptr);
}

static int computeHash(Obj value) {
    if (objClass(value) == StringClass) {
        return static_cast<int>(stringHash(value) & 0x3fffffff);
    }
    identityHashSeed = (identityHashSeed * 16807u) & 0x7ffffff;
    return static_cast<int>(identityHashSeed);
}

int objectHash(Obj value) {
    if (isInt(value)) return obj2intRaw((value * 7u) & 0x7fffffff);
    if (!isObj(value)) return static_cast<int>(value);  // nil 0, true 2, false 4
    uint32_t cached = hashWord(value);
    if (cached != 0) return obj2intRaw(cached);
    int h = computeHash(value);
    hashWord(value) = int2obj(h);
    return h;
}

bool sameText(Obj a, Obj b) {
    if (a == b) return true;
    const uint8_t *pa = objBytes(a), *pb = objBytes(b);
    int na = 4 * objWords(a), nb = 4 * objWords(b);
    int n = na > nb ? na : nb;
    for (int i = 0; i < n; i++) {
        uint8_t ca = i < na ? pa[i] : 0;
        uint8_t cb = i < nb ? pb[i] : 0;
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
    return true;
}

static inline bool isDict(Obj dict) {
    if (!hasClass(dict, DictionaryClass) || objWords(dict) < Dict_values) return false;
    Obj keys = FIELD(dict, Dict_keys), values = FIELD(dict, Dict_values);
    return hasValueFields(keys, 1) && hasValueFields(values, objWords(keys));
}

// The slot (counted from 0) where key is or would go, or -1 when a full table
// has been walked without finding either.
static int probe(Obj keys, Obj key) {
    int cap = objWords(keys);
    const Obj *slots = objBody(keys);
    int i = objectHash(key) % cap;
    bool stringKey = isObj(key) && objClass(key) == StringClass;
    uint32_t keyHash = stringKey ? hashWord(key) : 0;
    for (int visited = 0; visited < cap; visited++) {
        Obj k = slots[i];
        if (k == nilObj || k == key) return i;
        // A stored String whose cached hash differs cannot have the same text.
        if (stringKey && isObj(k) && objClass(k) == StringClass &&
            (hashWord(k) == 0 || hashWord(k) == keyHash) && sameText(k, key))
            return i;
        if (++i == cap) i = 0;
    }
    return -1;
}

int dictCount(Obj dict) {
    if (!hasClass(dict, DictionaryClass) || objWords(dict) < 1) return 0;
    Obj tally = FIELD(dict, Dict_tally);
    return isInt(tally) ? obj2intRaw(tally) : 0;
}

Obj dictAt(Obj dict, Obj key) {
    if (!isDict(dict)) return nilObj;
    int slot = probe(FIELD(dict, Dict_keys), key);
    return slot < 0 ? nilObj : FIELD(FIELD(dict, Dict_values), slot + 1);
}

bool dictHasKey(Obj dict, Obj key) {
    if (!isDict(dict)) return false;
    Obj keys = FIELD(dict, Dict_keys);
    int slot = probe(keys, key);
    return slot >= 0 && FIELD(keys, slot + 1) != nilObj;
}

Obj dictAtPut(Obj dict, Obj key, Obj value) {
    if (!isDict(dict) || key == nilObj) return nilObj;
    Obj keys = FIELD(dict, Dict_keys);
    int slot = probe(keys, key);
    if (slot < 0) return nilObj;
    FIELD(FIELD(dict, Dict_values), slot + 1) = value;
    if (FIELD(keys, slot + 1) != nilObj) return value;  // the stored key object stays
    FIELD(keys, slot + 1) = key;
    // The tally is a field that scripts can set to any small integer, so the
    // test is made in 64 bits: near the small-integer limit 4 x tally would
    // overflow an int and the table would stop growing. Growth counts the
    // keys again, so a tally set too high is mended by the next insertion.
    int64_t tally = static_cast<int64_t>(dictCount(dict)) + 1;
    int64_t cap = objWords(keys);
    if (tally <= MaxSmallInt) FIELD(dict, Dict_tally) = int2obj(static_cast<int>(tally));
    if (3 * cap < 4 * tally) {
        Obj oldValues = FIELD(dict, Dict_values);
        FIELD(dict, Dict_tally) = int2obj(0);
        Obj newKeys = newObj(ArrayClass, static_cast<int>(2 * cap), nilObj);
        FIELD(dict, Dict_keys) = newKeys;
        Obj newValues = newObj(ArrayClass, static_cast<int>(2 * cap), nilObj);
        FIELD(dict, Dict_values) = newValues;
        for (int i = 1; i <= cap; i++) {
            Obj k = FIELD(keys, i);
            if (k != nilObj) dictAtPut(dict, k, FIELD(oldValues, i));
        }
    }
    return value;
}

Obj primHash(int nargs, Obj args[]) {
    if (nargs < 1) {
        failure("Not enough arguments");
        stop();
        return nilObj;
    }
    return int2obj(objectHash(args[0]));
}
