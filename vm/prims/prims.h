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

// ---- Number arguments (arith.cpp) ----

// A small integer, Float or LargeInteger read as a double; anything else
// reports "Expected integer or float" and reads as 0.
double obj2double(Obj obj);
// A small integer's value; anything else reports "Expected integer" and reads as 0.
int obj2int(Obj obj);

// The interpreter's slow paths of its inline +, - and < (in no table).
Obj primAdd(int nargs, Obj args[]);
Obj primSub(int nargs, Obj args[]);
Obj primLess(int nargs, Obj args[]);

// ---- UTF-8 letters (strings.cpp) ----

// The code point at byte position *pos of a NUL-terminated text, moving *pos
// past it; 0 at the end (position unchanged). Malformed bytes read as U+FFFD.
int utf8_next(const char *text, int *pos);
// Moves *pos past one letter (a code point and the combining characters that
// follow it) and answers 1; answers 0 at the end of the text.
int utf8_skip(const char *text, int *pos);
// The number of letters of a NUL-terminated text.
int countLetters(const char *text);

// ---- Printing (support.cpp) ----

void printObj(Obj value);
void printlnObj(Obj value);
