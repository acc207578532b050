// What every primitive set needs: the row format of primitive tables, the
// registry, the shared failure texts and conversions, printing, and the entry
// points of the core primitives that the core table (coretable.cpp) lists.
// Interpreter operations sit in the same tables as small odd "function" words
// that carry an opcode (opcodeEntry); everything else is a real function.
#pragma once

#include <sys/time.h>

#include "../qo.h"
#include "../primslots.h"
#include "qo_plugin.h"

// ---- Interpreter opcodes in primitive tables ----

// An opcode n is stored in a row's function slot as the odd word 2n+1. Such
// words lie in the first, never mapped, page of the address space, where no
// function can be; testing the low bit alone would not do, since functions
// need not be aligned (unoptimised builds and plug-ins place them anywhere).
constexpr uintptr_t OpcodeEntryLimit = 4096;
// The opcodes themselves are the enum Opcode of interp.h, their one list.
inline PrimitiveFunction opcodeEntry(int opcode) {
    return reinterpret_cast<PrimitiveFunction>(static_cast<uintptr_t>(2 * opcode + 1));
}
inline bool isOpcodeEntry(PrimitiveFunction f) {
    uintptr_t w = reinterpret_cast<uintptr_t>(f);
    return w != 0 && w < OpcodeEntryLimit && (w & 1) != 0;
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

// The row count of a primitive table, taken from its definition. A set of
// no rows would end every walk over the registered sets, so none is empty.
template <size_t Rows>
constexpr int tableRows(const PrimitiveEntry (&)[Rows]) {
    static_assert(Rows > 0 && Rows < 100000, "a primitive table has rows");
    return static_cast<int>(Rows);
}

PrimitiveEntry *corePrimitives(int *count);
void addPrimitiveSet(PrimitiveEntry *table, int count);
// Empties the registry and registers the core set alone; start-up then adds
// the media sets (mediasets.h) and the plug-ins.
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

// The bytes of a String or BinaryData and their count; false for anything else.
inline bool stringOrBinaryBytes(Obj obj, uint8_t **bytes, int *count) {
    if (isBinaryData(obj)) {
        *bytes = objBytes(obj);
        *count = binaryDataBytes(obj);
        return true;
    }
    if (isString(obj)) {
        *bytes = objBytes(obj);
        *count = stringBytes(obj);
        return true;
    }
    return false;
}

// ---- The start and the command line (system.cpp) ----

// Seconds and microseconds of the start, taken by initQO; the clock
// primitives count from it.
extern struct timeval startTime;
// Keeps argc and argv (not copied) for the commandLine primitive.
void recordCommandLine(int argc, char **argv);

// ---- Bitmaps: fields width, height, pixelData (name is never read) ----

enum BitmapFields { Bitmap_width = 1, Bitmap_height, Bitmap_pixelData, Bitmap_name };

// The shape every bitmap reader needs: an object with at least three value
// fields whose width and height are Integers and whose pixelData is a
// BinaryData. The readers check the pixel count against the size themselves.
inline bool isShapedBitmap(Obj bitmap) {
    return hasValueFields(bitmap, Bitmap_pixelData) && isInt(FIELD(bitmap, Bitmap_width)) &&
           isInt(FIELD(bitmap, Bitmap_height)) && isBinaryData(FIELD(bitmap, Bitmap_pixelData));
}

// ---- Printing (support.cpp) ----

void printObj(Obj value);
void printlnObj(Obj value);

// ---- Entry points of the core table (coretable.cpp) ----

extern PrimitiveEntry corePrimList[];

Obj primLog(int nargs, Obj args[]);
Obj primExit(int nargs, Obj args[]);
Obj primGetGlobal(int nargs, Obj args[]);
Obj primSetGlobal(int nargs, Obj args[]);
Obj primGetShared(int nargs, Obj args[]);
Obj primSetShared(int nargs, Obj args[]);
Obj primIncreaseShared(int nargs, Obj args[]);
Obj primMul(int nargs, Obj args[]);
Obj primDiv(int nargs, Obj args[]);
Obj primMod(int nargs, Obj args[]);
Obj primAbs(int nargs, Obj args[]);
Obj primRand(int nargs, Obj args[]);
Obj primToFloat(int nargs, Obj args[]);
Obj primTruncate(int nargs, Obj args[]);
Obj primSqrt(int nargs, Obj args[]);
Obj primSin(int nargs, Obj args[]);
Obj primCos(int nargs, Obj args[]);
Obj primTan(int nargs, Obj args[]);
Obj primAtan(int nargs, Obj args[]);
Obj primExp(int nargs, Obj args[]);
Obj primLn(int nargs, Obj args[]);
Obj primLessEqual(int nargs, Obj args[]);
Obj primEqual(int nargs, Obj args[]);
Obj primNotEqual(int nargs, Obj args[]);
Obj primGreaterEqual(int nargs, Obj args[]);
Obj primGreater(int nargs, Obj args[]);
Obj primIdentical(int nargs, Obj args[]);
Obj primLogicalAnd(int nargs, Obj args[]);
Obj primLogicalOr(int nargs, Obj args[]);
Obj primLogicalNot(int nargs, Obj args[]);
Obj primBitAnd(int nargs, Obj args[]);
Obj primBitOr(int nargs, Obj args[]);
Obj primBitXor(int nargs, Obj args[]);
Obj primBitShiftL(int nargs, Obj args[]);
Obj primBitShiftR(int nargs, Obj args[]);
Obj primBitUShiftR(int nargs, Obj args[]);
Obj primNewArray(int nargs, Obj args[]);
Obj primArray(int nargs, Obj args[]);
Obj primCount(int nargs, Obj args[]);
Obj primArrayAt(int nargs, Obj args[]);
Obj primArrayAtPut(int nargs, Obj args[]);
Obj primCopyArray(int nargs, Obj args[]);
Obj primFillArray(int nargs, Obj args[]);
Obj primReplaceArrayRange(int nargs, Obj args[]);
Obj primSubstring(int nargs, Obj args[]);
Obj primJoinStringArray(int nargs, Obj args[]);
Obj primLines(int nargs, Obj args[]);
Obj primWords(int nargs, Obj args[]);
Obj primLetters(int nargs, Obj args[]);
Obj primString(int nargs, Obj args[]);
Obj primReadFile(int nargs, Obj args[]);
Obj primWriteFile(int nargs, Obj args[]);
Obj primDeleteFile(int nargs, Obj args[]);
Obj primRenameFile(int nargs, Obj args[]);
Obj primSetFileMode(int nargs, Obj args[]);
Obj primListFiles(int nargs, Obj args[]);
Obj primListDirectories(int nargs, Obj args[]);
Obj primMakeDirectory(int nargs, Obj args[]);
Obj primAbsolutePath(int nargs, Obj args[]);
Obj primAppPath(int nargs, Obj args[]);
Obj primListEmbeddedFiles(int nargs, Obj args[]);
Obj primReadEmbeddedFile(int nargs, Obj args[]);
Obj primDefineFunction(int nargs, Obj args[]);
Obj primAddMethod(int nargs, Obj args[]);
Obj primNewFunction(int nargs, Obj args[]);
Obj primParse(int nargs, Obj args[]);
Obj primPrimitiveNames(int nargs, Obj args[]);
Obj primNoopPrim(int nargs, Obj args[]);
Obj primGlobalFuncs(int nargs, Obj args[]);
Obj primNew(int nargs, Obj args[]);
Obj primNewIndexable(int nargs, Obj args[]);
Obj primClone(int nargs, Obj args[]);
Obj primGetField(int nargs, Obj args[]);
Obj primSetField(int nargs, Obj args[]);
Obj primToString(int nargs, Obj args[]);
Obj primIsClass(int nargs, Obj args[]);
Obj primClassOf(int nargs, Obj args[]);
Obj primHash(int nargs, Obj args[]);
Obj primNewBinaryData(int nargs, Obj args[]);
Obj primByteCount(int nargs, Obj args[]);
Obj primByteAt(int nargs, Obj args[]);
Obj primByteAtPut(int nargs, Obj args[]);
Obj primReplaceByteRange(int nargs, Obj args[]);
Obj primStringFromByteRange(int nargs, Obj args[]);
Obj primIntAt(int nargs, Obj args[]);
Obj primIntAtPut(int nargs, Obj args[]);
Obj primUInt32At(int nargs, Obj args[]);
Obj primUInt32AtPut(int nargs, Obj args[]);
Obj primFloat32At(int nargs, Obj args[]);
Obj primFloat32AtPut(int nargs, Obj args[]);
Obj primZlibDeflate(int nargs, Obj args[]);
Obj primZlibInflate(int nargs, Obj args[]);
Obj primZlibCRC(int nargs, Obj args[]);
Obj primSHA256(int nargs, Obj args[]);
Obj primGetPixelAlpha(int nargs, Obj args[]);
Obj primGetPixelRGB(int nargs, Obj args[]);
Obj primSetPixelRGBA(int nargs, Obj args[]);
Obj primFillPixels(int nargs, Obj args[]);
Obj primApplyMask(int nargs, Obj args[]);
Obj primDefineClass(int nargs, Obj args[]);
Obj primAddClassComment(int nargs, Obj args[]);
Obj primClasses(int nargs, Obj args[]);
Obj primClass(int nargs, Obj args[]);
Obj primAddClass(int nargs, Obj args[]);
Obj primMsecsSinceStart(int nargs, Obj args[]);
Obj primTime(int nargs, Obj args[]);
Obj primSleep(int nargs, Obj args[]);
Obj primVersion(int nargs, Obj args[]);
Obj primCommandLine(int nargs, Obj args[]);
Obj primPlatform(int nargs, Obj args[]);
Obj primHalt(int nargs, Obj args[]);
Obj primBeep(int nargs, Obj args[]);
Obj primDebugeeTask(int nargs, Obj args[]);
Obj primYield(int nargs, Obj args[]);
Obj primStartProfileClock(int nargs, Obj args[]);
Obj primStopProfileClock(int nargs, Obj args[]);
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
Obj primModule(int nargs, Obj args[]);
Obj primSessionModule(int nargs, Obj args[]);
Obj primConsoleModule(int nargs, Obj args[]);
Obj primThisModule(int nargs, Obj args[]);
Obj primTopLevelModule(int nargs, Obj args[]);
Obj primSetSessionModule(int nargs, Obj args[]);
Obj primSetConsoleModule(int nargs, Obj args[]);
Obj primClearMethodCache(int nargs, Obj args[]);
Obj primMethodCacheStats(int nargs, Obj args[]);
Obj primDrawPatches(int nargs, Obj args[]);
Obj primDiffuse1(int nargs, Obj args[]);
Obj primDiffuse2(int nargs, Obj args[]);
