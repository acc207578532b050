// The global method cache and method lookup. findMethod searches the current
// module's class extensions, the receiver's class and three modules' global
// functions in a fixed order, and remembers each hit in `methodCache`: a
// Dictionary from selector String to a flat Array of (class key, Function)
// pairs, where the class key is the receiver's class index as a small integer
// (0 for a call without arguments, which finds only global functions).
#pragma once

#include "qo.h"

extern int methodCacheHits;
extern int methodCacheMisses;
extern int methodCacheFullClears;
extern int methodCacheEntryClears;
// Grows at every change of the cache; a become (replaceObjects) bumps it too,
// since it may rewrite the Functions the cache holds.
extern unsigned methodCacheEpoch;

void methodCacheClear();
void methodCacheClearEntry(Obj selector);
Obj methodCacheLookup(Obj selector, Obj classKey);
// What methodCacheLookup would answer from its table of recent hits, without
// counting anything: the Function, or nil when the table does not hold the
// pair (the Dictionary may still have it).
Obj methodCacheRecent(Obj selector, Obj classKey);
Obj methodCacheAdd(Obj selector, Obj classKey, Obj fn);
Obj methodCacheStats();
Obj findMethod(Obj selector, Obj receiver, bool hasArgs, Obj module);
