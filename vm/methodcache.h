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
// A small direct-mapped table in front of the Dictionary remembers the hits
// of recent lookups by selector object and class key, so that a call site
// that alternates between receiver classes (re-resolved at every call) does
// not probe the Dictionary each time. It holds object addresses and answers
// only what the Dictionary would answer, so it is emptied whenever the cache
// changes (methodCacheEpoch), a collection moves objects (gcCount) or a
// become rewrites references; its answers count as hits like the
// Dictionary's.
struct MethodCacheRecentEntry {
    Obj selector, classKey, fn;
};
constexpr int MethodCacheRecentSize = 256;
extern MethodCacheRecentEntry methodCacheRecentTable[MethodCacheRecentSize];
extern unsigned methodCacheRecentEpoch;
extern int methodCacheRecentGCCount;
extern int gcCount;
void methodCacheRecentReset();

inline void methodCacheRecentCheck() {
    if (methodCacheRecentEpoch != methodCacheEpoch || methodCacheRecentGCCount != gcCount) methodCacheRecentReset();
}
inline unsigned methodCacheRecentIndex(Obj selector, Obj classKey) {
    return ((selector >> 2) ^ (classKey * 40503u)) & (MethodCacheRecentSize - 1);
}
// What methodCacheLookup would answer from its table of recent hits, without
// counting anything: the Function, or nil when the table does not hold the
// pair (the Dictionary may still have it).
inline Obj methodCacheRecent(Obj selector, Obj classKey) {
    methodCacheRecentCheck();
    const MethodCacheRecentEntry &memo = methodCacheRecentTable[methodCacheRecentIndex(selector, classKey)];
    return (memo.selector == selector && memo.classKey == classKey && selector != nilObj) ? memo.fn : nilObj;
}
Obj methodCacheAdd(Obj selector, Obj classKey, Obj fn);
Obj methodCacheStats();
Obj findMethod(Obj selector, Obj receiver, bool hasArgs, Obj module);
