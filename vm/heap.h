// Walks over the whole heap: stepping object by object, finding references,
// replacing references heap-wide (one-way become), and the debugging dumps.
// Also declares the entry points of the "Memory" primitives (prims/memory.cpp).
#pragma once

#include "qo.h"

Obj objectAfter(Obj obj, int classIndex);
Obj referencesToObject(Obj value);
void replaceObjects(Obj oldArray, Obj newArray);
void dumpObj(Obj obj);
void memDumpObjects();
void memDumpWords();
