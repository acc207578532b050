// What every primitive set needs: the row format of primitive tables, the
// registry, the shared failure texts and conversions, printing, and the entry
// points of the core primitives that the core table (coretable.cpp) lists.
// Interpreter operations sit in the same tables as odd "function" words that
// carry an opcode (opcodeEntry); everything else is a real function.
#pragma once

#include "../qo.h"
#include "qo_plugin.h"

// ---- Interpreter opcodes in primitive tables ----

// An opcode n is stored in a row's function slot as the odd word 2n+1, which
// no function address can be.
inline PrimitiveFunction opcodeEntry(int opcode) {
    return reinterpret_cast<PrimitiveFunction>(static_cast<uintptr_t>(2 * opcode + 1));
}
inline bool isOpcodeEntry(PrimitiveFunction f) {
    return (reinterpret_cast<uintptr_t>(f) & 1) != 0;
}
inline int entryOpcode(PrimitiveFunction f) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(f) >> 1);
}

// ---- Registry (registry.cpp) ----

struct PrimitiveSet {
    PrimitiveEntry *table;
    int count;
};
constexpr int MaxPrimitiveSets = 100;
extern PrimitiveSet primSets[MaxPrimitiveSets];
extern int primSetCount;

// Every registered primitive function gets a slot in one process-wide table;
// a call site's resolvedOp and the primitive dictionary hold the slot as the
// non-zero even word 2 * slot (opcodes are odd small-integer words).
extern PrimitiveFunction *primFunctions;
extern int primFunctionCount;
inline PrimitiveFunction primFunctionOfWord(Obj word) { return primFunctions[word >> 1]; }

PrimitiveEntry *corePrimitives(int *count);
void addPrimitiveSet(PrimitiveEntry *table, int count);
void initPrimitiveTable();
void loadPrimitivePlugins();
void initPrimitiveDictionary();
PrimitiveEntry *primLookup(const char *name);
Obj primitiveNames();
Obj directoryContents(const char *path, int wantDirectories);
Obj primHelp(int nargs, Obj args[]);

// ---- Failure helpers (support.cpp); each answers nil ----

Obj primFailed(const char *message);
Obj notEnoughArgsFailure();
Obj sizeFailure();
Obj arrayClassFailure();
Obj indexClassFailure();
Obj outOfRangeFailure();
Obj notBinaryDataFailure();
Obj notStringOrBinaryFailure();
Obj outOfMemoryFailure();
Obj classNameMustBeString();
Obj badFieldIndexFailure();

// ---- Conversions (support.cpp) ----

uint8_t *largeIntBody(Obj obj);
double largeIntToDouble(Obj obj);
uint32_t uint32Value(Obj obj);
Obj uint32Obj(uint32_t u);

// ---- Printing (support.cpp) ----

void printObj(Obj value);
void printlnObj(Obj value);
