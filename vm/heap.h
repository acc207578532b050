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

// ---- Primitives of the "Memory" category (the gc row is an interpreter opcode) ----

Obj primMemStats(int nargs, Obj args[]);
Obj primObjectAfter(int nargs, Obj args[]);
Obj primObjectReferences(int nargs, Obj args[]);
Obj primReplaceObjects(int nargs, Obj args[]);
Obj primFindGarbage(int nargs, Obj args[]);
Obj primIsGarbage(int nargs, Obj args[]);
Obj primObjAddr(int nargs, Obj args[]);
Obj primObjWords(int nargs, Obj args[]);
Obj primMemDumpWords(int nargs, Obj args[]);
Obj primMemDumpObjects(int nargs, Obj args[]);
Obj primObjData(int nargs, Obj args[]);
