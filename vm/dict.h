// Dictionaries and hashing. A Dictionary is an ordinary heap object (tally,
// keys, values) probed linearly from hash mod capacity; the class library
// reads and extends the same tables with its own methods, so the hash of every
// kind of value, the probe order, the key comparison and the growth rule here
// are a contract with the library and must not drift.
#pragma once

#include "qo.h"

// The identity-hash generator: advanced once for every object (other than a
// String) whose hash is asked for the first time. Starts at 123456.
extern uint32_t identityHashSeed;

Obj newDict(int capacity);
int dictCount(Obj dict);
Obj dictAt(Obj dict, Obj key);
Obj dictAtPut(Obj dict, Obj key, Obj value);
bool dictHasKey(Obj dict, Obj key);

// The full 32-bit MurmurHash3 (x86, 32-bit, seed 0) of count words read in
// host byte order.
uint32_t murmurHash3(const uint32_t *words, int count);

// Whether two Strings have the same text: their bytes up to the first NUL.
// Bytes past the end of a body count as NUL, so a body without one is safe.
bool sameText(Obj a, Obj b);

// The hash of any value: a non-negative integer below 2^30, computed once per
// object and cached in header word 3.
int objectHash(Obj value);

// Core primitive "hash" (category Objects).
Obj primHash(int nargs, Obj args[]);
