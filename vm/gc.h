// The compacting garbage collector: mark from vmRoots, clear dead weak
// references, finalize dead ExternalReferences, slide survivors down.
#pragma once

#include "qo.h"

constexpr int WeakObjectsLimit = 100;

extern int gcCount;              // collections since start-up
extern bool compactionNeeded;    // marks are present in the heap
extern bool markStackOverflowed; // a push found no room during this marking

int collectGarbage(int verbose);  // one full collection; answers the bytes freed
void initGarbageCollector();
void markLoop();
void markAndTrace(Obj obj);
void processWeakObjects();
void compact();
void saveVMRoots();
void restoreVMRoots();
bool isMarked(Obj obj);
// The marking phase alone: leaves every reachable object with MarkBit set.
void findGarbage();
