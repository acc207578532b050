// Dictionaries and hashing (stubs until the real tables land).
#include "dict.h"

uint32_t identityHashSeed = 123456;

Obj newDict(int) { return nilObj; }
int dictCount(Obj) { return 0; }
Obj dictAt(Obj, Obj) { return nilObj; }
Obj dictAtPut(Obj, Obj, Obj) { return nilObj; }
bool dictHasKey(Obj, Obj) { return false; }
uint32_t murmurHash3(const uint32_t *, int) { return 0; }
int objectHash(Obj) { return 0; }
Obj primHash(int, Obj[]) { return nilObj; }
