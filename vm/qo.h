// The value word and the object header, shared by every file of the VM.
//
// Every value is one 32-bit word (`Obj`). Small integers (low bit 1), nil (0),
// true (2) and false (4) live in the word itself; any other word is the real
// address of a heap object, because the heap is mapped in the low 4 GiB of the
// address space. A heap object is four header words followed by its fields:
// word 0 holds the class index (bits 0-23), PointerBit, PadBytes and the two
// collector bits; word 1 the field count; word 2 zero (the collector's
// forwarding word, the resolvedOp of a Command or Reporter); word 3 the cached
// hash. This header also names the built-in classes, their field positions,
// the process-wide roots of the object model and the failure protocol, so a
// file of the VM needs little else to work on objects.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The value and header accessors below are a few instructions each and are
// inlined wherever they are used, however large the function using them.
#define QO_INLINE [[gnu::always_inline]] inline

typedef uint32_t Obj;
typedef Obj (*PrimitiveFunction)(int nargs, Obj args[]);
typedef void (*Finalizer)(Obj externalReference);

// ---- Immediate values ----

constexpr Obj nilObj = 0;
constexpr Obj trueObj = 2;
constexpr Obj falseObj = 4;

constexpr int MinSmallInt = -1073741824;
constexpr int MaxSmallInt = 1073741823;

QO_INLINE bool isInt(Obj o) { return (o & 1) != 0; }
// Arithmetic shift of the word read as signed: well defined in C++20.
QO_INLINE int obj2intRaw(Obj o) { return static_cast<int32_t>(o) >> 1; }
// Keeps the low 31 bits of n, so integer results wrap as the language defines.
QO_INLINE Obj int2obj(int n) { return (static_cast<uint32_t>(n) << 1) | 1u; }
inline bool isBoolean(Obj o) { return o == trueObj || o == falseObj; }
QO_INLINE Obj bool2obj(bool b) { return b ? trueObj : falseObj; }
// An object reference: above 4 with the low bit clear.
QO_INLINE bool isObj(Obj o) { return o > 4 && (o & 1) == 0; }

// ---- Object header ----

constexpr int HeaderWords = 4;
constexpr uint32_t ClassIndexMask = 0x00FFFFFF;
constexpr uint32_t PointerBit = 0x01000000;
constexpr uint32_t PadBytesShift = 25;
constexpr uint32_t PadBytesMask = 0x06000000;
constexpr uint32_t ScannedBit = 0x10000000;
constexpr uint32_t MarkBit = 0x20000000;

QO_INLINE Obj *objPtr(Obj o) { return reinterpret_cast<Obj *>(static_cast<uintptr_t>(o)); }
inline Obj ptrObj(const void *p) { return static_cast<Obj>(reinterpret_cast<uintptr_t>(p)); }

QO_INLINE uint32_t &header0(Obj o) { return objPtr(o)[0]; }
QO_INLINE int objWords(Obj o) { return static_cast<int>(objPtr(o)[1]); }
QO_INLINE uint32_t &resolvedOpWord(Obj o) { return objPtr(o)[2]; }
inline uint32_t &hashWord(Obj o) { return objPtr(o)[3]; }
QO_INLINE int objClass(Obj o) { return static_cast<int>(objPtr(o)[0] & ClassIndexMask); }
QO_INLINE bool isPointerObj(Obj o) { return (objPtr(o)[0] & PointerBit) != 0; }
inline bool isBinaryObj(Obj o) { return (objPtr(o)[0] & PointerBit) == 0; }
inline int padBytes(Obj o) { return static_cast<int>((objPtr(o)[0] & PadBytesMask) >> PadBytesShift); }

// Field i counted from 1, as the language counts.
QO_INLINE Obj &FIELD(Obj o, int i) { return objPtr(o)[HeaderWords - 1 + i]; }
QO_INLINE Obj *objBody(Obj o) { return objPtr(o) + HeaderWords; }
inline uint8_t *objBytes(Obj o) { return reinterpret_cast<uint8_t *>(objPtr(o) + HeaderWords); }

// ---- Built-in classes (their indices are wired into the whole VM) ----

enum ClassIndex : int {
    NilClass = 1,
    BooleanClass = 2,
    IntegerClass = 3,
    FloatClass = 4,
    StringClass = 5,
    ArrayClass = 6,
    BinaryDataClass = 7,
    ExternalReferenceClass = 8,
    ListClass = 9,
    DictionaryClass = 10,
    CommandClass = 11,
    ReporterClass = 12,
    ClassClass = 13,
    FunctionClass = 14,
    ModuleClass = 15,
    TaskClass = 16,
    WeakArrayClass = 17,
    LargeIntegerClass = 18,
};
constexpr int BuiltinClassCount = 18;

// The class index of any value: the rule shared by dispatch, classOf, the
// collector and the printers.
inline int classOf(Obj o) {
    if (isInt(o)) return IntegerClass;
    if (o == nilObj) return NilClass;
    if (o == trueObj || o == falseObj) return BooleanClass;
    return objClass(o);
}
QO_INLINE bool hasClass(Obj o, int cls) { return isObj(o) && objClass(o) == cls; }
QO_INLINE bool isString(Obj o) { return hasClass(o, StringClass); }
QO_INLINE bool isArray(Obj o) { return hasClass(o, ArrayClass); }
QO_INLINE bool isFloat(Obj o) { return hasClass(o, FloatClass); }
inline bool isBinaryData(Obj o) { return hasClass(o, BinaryDataClass); }

// Field positions (counted from 1) of the built-in classes.
enum ListFields { List_first = 1, List_last, List_contents };
enum DictFields { Dict_tally = 1, Dict_keys, Dict_values };
enum CmdFields {
    Cmd_primName = 1, Cmd_lineno, Cmd_fileName, Cmd_cache, Cmd_cachedClassID, Cmd_nextBlock,
    Cmd_firstArg  // field 7: the first argument
};
constexpr int CmdFieldCount = 6;  // fields before the arguments
enum ClassFields {
    Class_className = 1, Class_classIndex, Class_fieldNames, Class_methods, Class_comments,
    Class_scripts, Class_module
};
enum FunctionFields {
    Func_functionName = 1, Func_classIndex, Func_argNames, Func_localNames, Func_cmdList, Func_module
};
enum ModuleFields {
    Module_moduleName = 1, Module_classes, Module_functions, Module_expanders, Module_variableNames,
    Module_variables, Module_exports, Module_codeHash
};
enum TaskFields {
    Task_stack = 1, Task_sp, Task_fp, Task_mp, Task_currentBlock, Task_nextBlock, Task_result,
    Task_tickLimit, Task_taskToResume, Task_waitReason, Task_wakeMSecs, Task_profileArray,
    Task_profileIndex, Task_errorReason
};
enum LargeIntFields { LargeInt_data = 1, LargeInt_negative };

// ---- Shapes of the built-in records ----

// Each answers whether o is an instance of its class with every field that
// the VM reads from such an instance without a check of its own (the VM makes
// them with all their fields; a script can make smaller ones), so a caller
// that passed the test may read fields up to that one and no further.
inline bool isClassObj(Obj o) { return hasClass(o, ClassClass) && objWords(o) >= Class_module; }
inline bool isModuleObj(Obj o) { return hasClass(o, ModuleClass) && objWords(o) >= Module_variables; }
inline bool isTaskObj(Obj o) { return hasClass(o, TaskClass) && objWords(o) >= Task_errorReason; }
// The interpreter's loop asks at every return, so it is inlined there
// whatever the compiler's estimate of the loop's size.
[[gnu::always_inline]] inline bool isFunctionObj(Obj o) {
    return hasClass(o, FunctionClass) && objWords(o) >= Func_module;
}

// The number tests. The readers of a LargeInteger check its fields
// themselves, reporting a malformed one, so its test is the class alone.
inline bool isLargeInt(Obj o) { return hasClass(o, LargeIntegerClass); }
inline bool isIntOrFloat(Obj o) { return isInt(o) || isFloat(o); }
inline bool isNumber(Obj o) { return isIntOrFloat(o) || isLargeInt(o); }

// An object with at least n fields that hold values (the words of a String,
// BinaryData, Float or ExternalReference are not values): the shape of the
// records a library defines and the VM reads by field position.
inline bool hasValueFields(Obj o, int n) { return isObj(o) && isPointerObj(o) && objWords(o) >= n; }

// ---- Binary representations ----

// A Float holds one double in host byte order, in two words that need not be
// 8-byte aligned, so it is read and written through memcpy.
QO_INLINE double evalFloat(Obj f) {
    double d;
    memcpy(&d, objBody(f), sizeof d);
    return d;
}
inline void setFloat(Obj f, double d) { memcpy(objBody(f), &d, sizeof d); }

// An ExternalReference has two host-width slots: the handle, then the
// finalizer (which also tags the kind of handle). On x86-64 they take four
// words; they are accessed through memcpy because objects are 4-byte aligned.
constexpr int ExternalReferenceWords = 2 * static_cast<int>(sizeof(void *) / sizeof(Obj));
inline uintptr_t extRefHandle(Obj ref) {
    uintptr_t h;
    memcpy(&h, objBody(ref), sizeof h);
    return h;
}
inline void setExtRefHandle(Obj ref, uintptr_t h) { memcpy(objBody(ref), &h, sizeof h); }
inline Finalizer extRefFinalizer(Obj ref) {
    Finalizer f;
    memcpy(&f, objBody(ref) + ExternalReferenceWords / 2, sizeof f);
    return f;
}
inline void setExtRefFinalizer(Obj ref, Finalizer f) {
    memcpy(objBody(ref) + ExternalReferenceWords / 2, &f, sizeof f);
}
// An ExternalReference "of at least two words" has both host slots.
inline bool isExtRef(Obj o) {
    return hasClass(o, ExternalReferenceClass) && objWords(o) >= ExternalReferenceWords;
}

// ---- The heap (memory.cpp) ----

extern Obj *memStart;
extern Obj *freeStart;
extern Obj *memEnd;
extern int allocationsSinceLastGC;
extern int bytesAllocatedSinceLastGC;
extern bool cpuIsBigEndian;

void memInit(int megabytes);
bool canAllocate(int words);
Obj newObj(int classIndex, int wordCount, Obj fill);
Obj newArray(int n);
Obj newBinaryData(int byteCount);
Obj newBinaryObj(int classIndex, int wordCount);
Obj newFloat(double d);
// A Float made in line, for the float arithmetic of the loop, which makes one
// at every operation: the words and the accounting of newBinaryObj(FloatClass,
// 2) followed by setFloat. A full heap takes newFloat's own way out.
[[gnu::always_inline]] inline Obj newFloatInline(double d) {
    Obj *obj = freeStart;
    if (__builtin_expect((memEnd - obj) <= static_cast<ptrdiff_t>(2 + HeaderWords), 0)) return newFloat(d);
    freeStart = obj + HeaderWords + 2;
    allocationsSinceLastGC++;
    bytesAllocatedSinceLastGC += 16 + 4 * 2;
    obj[0] = static_cast<uint32_t>(FloatClass);
    obj[1] = 2;
    obj[2] = 0;
    obj[3] = 0;
    memcpy(obj + HeaderWords, &d, sizeof d);
    return ptrObj(obj);
}
Obj copyObj(Obj src, int wordCount, int firstIndex);
Obj cloneObj(Obj value);
Obj newString(const char *cstr);
Obj allocateString(int byteCount);
int stringBytes(Obj str);
int binaryDataBytes(Obj data);
char *obj2str(Obj value);
// Whether str is a String whose text (its bytes up to the first NUL, or all
// of its words) is exactly the NUL-terminated text; false for anything else.
// Never reads past the String's words.
inline bool textIs(Obj str, const char *text) {
    if (!isString(str)) return false;
    size_t n = 4 * static_cast<size_t>(objWords(str));
    return strncmp(reinterpret_cast<const char *>(objBytes(str)), text, n) == 0 && strlen(text) <= n;
}
// The same comparison through the byte-string view: a value that is not a
// String is reported (see obj2str) and compares as the empty text.
bool strEQ(const char *cstr, Obj value);
bool isBadUTF8(const char *cstr);
Obj newExternalReference(uintptr_t handle, Finalizer finalizer);

// ---- Process-wide roots of the object model ----

// The object roots the collector saves into vmRoots, written once: this list
// gives their declarations here, their definitions (roots.cpp), their slots
// in vmRoots and the collector's table of saved globals (gc.cpp).
#define QO_SAVED_ROOTS(X) \
    X(emptyArray)         \
    X(sharedStrings)      \
    X(classes)            \
    X(eventKeys)          \
    X(topLevelModule)     \
    X(sessionModule)      \
    X(currentModule)      \
    X(consoleModule)      \
    X(currentTask)        \
    X(methodCache)        \
    X(primitiveDictionary)

// vmRoots, the first object of the heap, is an Array of VMRootsSize fields.
extern Obj vmRoots;
#define QO_DECLARE_ROOT(name) extern Obj name;
QO_SAVED_ROOTS(QO_DECLARE_ROOT)
#undef QO_DECLARE_ROOT
extern Obj debugeeTask;  // not a root: start-up and every collection from a script forget it
extern int readingLibrary;

// The fields of vmRoots. While a collection started by a script runs, the
// interpreter keeps its registers in the first eight (the last, the Array of
// the tasks the interrupt key stopped in the run), since the objects they
// name may move; the saved globals follow from field 11; the fields after
// them are left nil by the VM (the unit tests anchor their objects there).
enum VMRootSlot : int {
    Root_sp = 1, Root_fp, Root_mp, Root_stackEnd, Root_cmd, Root_nextCmd, Root_stack, Root_interrupted,
    Root_beforeSaved = 10,
#define QO_ROOT_SLOT(name) Root_##name,
    QO_SAVED_ROOTS(QO_ROOT_SLOT)
#undef QO_ROOT_SLOT
    Root_afterSaved
};
constexpr int VMRootsSize = 30;
static_assert(Root_afterSaved - 1 <= VMRootsSize, "the saved roots fit in vmRoots");

// ---- Failure and interrupt protocol (failure.cpp) ----

extern volatile sig_atomic_t stopFlag;
extern volatile sig_atomic_t errorFlag;
extern volatile sig_atomic_t interruptPending;
extern const char *const interruptMessage;

void failure(const char *message);
void stop();
void yield();
int succeeded();
void interruptHandler(int signalNumber);
void installInterruptHandler();
// Blocks every asynchronous signal on the calling thread and answers its mask
// as it was; restoreSignals puts it back. A thread started in between
// inherits the full mask.
sigset_t blockAllSignals();
void restoreSignals(const sigset_t &saved);
