// The evaluator. `run` walks code trees of Commands and Reporters on the
// explicit value stack of the running Task: arguments are pushed in order, a
// nested Reporter pushes a two-element reporterFrame (caller's fp, caller)
// and delivers its value into the frame's first element, control structures
// push blockFrames whose top element is the block-end action, and user calls
// push six-element callFrames. Nothing recurses on the machine stack, so a
// task can stop after any operation and be resumed later from its fields.
//
// The stack is addressed by element number (1-based), never by address, so
// frames survive when it grows into a larger copy or the collector moves it;
// S points at the element before the first, so S[i] is element i. The
// registers (sp, fp, mp, the current and next command, result) live in
// locals of run and reach the Task only through saveStack. Only `gc` moves
// objects, so S and every object register stay valid between collections.
//
// Elements 1 and 2 of every stack hold nil and STOP: a top-level Reporter
// finds STOP where its caller would be, a top-level command list finds it as
// the block-end action, and both end the task there.
//
// Checks are made once, where a thing is made or may have changed, not at
// every visit. Library code can write into a code tree or into the running
// stack (setField, atPut on the task's stack, become, ...), so everything the
// loop reads there is checked before it is trusted; but the frames and loop
// commands that the loop pushed itself are trusted as long as nothing that
// could write into them has run since: structureWrites counts such steps,
// and a frame made before the last of them is checked when it is used.
// A Function's shape (body, module, parameter and local counts) is read
// once and kept while that count and the collector's count stand still.
#include "interp.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "classes.h"
#include "dict.h"
#include "gc.h"
#include "methodcache.h"
#include "primslots.h"
#include "prims.h"

int ticks = 0;
int tickLimit = 0;
unsigned structureWrites = 0;

namespace {

constexpr Obj W(int n) { return smallIntWord(n); }

// The high-water mark below which saveStack and `gc` clear the free part of
// the running stack. Library code may write into that free part (a debugger
// lowers sp to restart a frame, a script stores into its own stack), so
// nothing above sp is known to be nil: a small stack is cleared whole, which
// costs little; only a stack that grew large is trusted to be nil above the
// mark, so that a task that once recursed deeply does not pay for its whole
// stack at every switch.
constexpr int TrustedClearStack = 4096;

// The small tests of the loop must be inlined into it whatever the
// compiler's estimate of run's size.
#define HOT [[gnu::always_inline]] inline

HOT Obj *elements(Obj stack) { return objPtr(stack) + HeaderWords - 1; }
HOT int clearMark(int sp, int stackEnd) { return stackEnd <= TrustedClearStack ? stackEnd : sp; }

HOT bool isCommandObj(Obj o) { return hasClass(o, CommandClass) && objWords(o) >= CmdFieldCount; }
HOT bool isReporterObj(Obj o) { return isObj(o) && objClass(o) == ReporterClass; }
HOT int classOfValue(Obj o) {
    if (isInt(o)) return IntegerClass;
    if (o <= falseObj) return o == nilObj ? NilClass : BooleanClass;
    return objClass(o);
}
HOT int arraySize(Obj o) { return isArray(o) ? objWords(o) : 0; }
HOT Obj nextBlockOf(Obj cmd) { return isCommandObj(cmd) ? FIELD(cmd, Cmd_nextBlock) : nilObj; }

// A method is a Function whose classIndex names a class (1 or more).
HOT bool isMethod(Obj f) {
    Obj ci = FIELD(f, Func_classIndex);
    return isInt(ci) && obj2intRaw(ci) >= 1;
}

// The fields of the callFrame at mp.
HOT int argBase(const Obj *S, int mp) { return obj2intRaw(S[mp + CallArgBase]); }
HOT int passedCount(const Obj *S, int mp) { return obj2intRaw(S[mp + CallPassed]); }
HOT Obj frameFunction(const Obj *S, int mp) { return S[mp + CallFunction]; }
HOT int callerMp(const Obj *S, int mp) { return obj2intRaw(S[mp + CallCallerMp]); }

HOT Obj moduleOf(Obj f) {
    if (isFunctionObj(f) && FIELD(f, Func_module) != nilObj) return FIELD(f, Func_module);
    return topLevelModule;
}

inline bool nameIs(Obj cmd, const char *name) { return textIs(FIELD(cmd, Cmd_primName), name); }

// The words of primLogicalOr and primLogicalAnd in resolvedOp, found once
// (the table of primitive functions is fixed after start-up). A word that no
// call site can hold stands in when one is missing.
// The comparison primitives' words too: on two small integers their
// answer is a plain comparison, which the loop makes itself.
Obj orWord = 0, andWord = 0;
Obj lessEqualWord, greaterWord, greaterEqualWord, equalWord, notEqualWord, mulWord, divWord;
Obj wordOf(PrimitiveFunction f) {
    Obj word = findPrimSlotWord(f);
    return word ? word : 0xFFFFFFFFu;
}
// The primitives that write no object that existed before the call: they
// read their arguments, compute, print or make new objects. A call of any
// other primitive counts in structureWrites. (Index: the function's slot.)
std::vector<unsigned char> writesNothing;
void findWritingPrimitives() {
    static const PrimitiveFunction readers[] = {
        primAdd, primSub, primMul, primDiv, primMod, primAbs, primToFloat, primTruncate, primSqrt, primExp,
        primLn, primSin, primCos, primTan, primAtan, primRand, primLess, primLessEqual, primEqual, primNotEqual,
        primGreaterEqual, primGreater, primIdentical, primLogicalAnd, primLogicalOr, primLogicalNot, primBitAnd,
        primBitOr, primBitXor, primBitShiftL, primBitShiftR, primBitUShiftR, primArrayAt, primCount, primNew,
        primNewArray, primArray, primLog,
    };
    writesNothing.assign(static_cast<size_t>(primFunctionCount), 0);
    for (PrimitiveFunction f : readers) {
        for (int i = 1; i < primFunctionCount; i++) {
            if (primFunctions[i] == f) writesNothing[static_cast<size_t>(i)] = 1;
        }
    }
}
HOT void notePrimitiveWrites(Obj op) {
    unsigned i = op >> 1;
    if (i >= writesNothing.size() || !writesNothing[i]) structureWrites++;
}

void clearShapes();

void findLogicWords() {
    findWritingPrimitives();
    clearShapes();
    orWord = wordOf(primLogicalOr);
    andWord = wordOf(primLogicalAnd);
    lessEqualWord = wordOf(primLessEqual);
    greaterWord = wordOf(primGreater);
    greaterEqualWord = wordOf(primGreaterEqual);
    equalWord = wordOf(primEqual);
    notEqualWord = wordOf(primNotEqual);
    mulWord = wordOf(primMul);
    divWord = wordOf(primDiv);
}

// ---- Function shapes ----

// What a call reads of a Function, kept for the Functions called lately:
// valid while structureWrites and gcCount have not moved since it was read
// (a definition, setField or become counts in structureWrites; a collection
// moves the Function).
struct FunctionShape {
    Obj function;
    Obj body;    // its cmdList, nil when that is not a Command
    Obj module;  // its module field (nil: the top-level module)
    int params, locals;
    bool method;
    unsigned writes;
    int collections;  // -1: an empty slot
};
constexpr int ShapeSlots = 64;
FunctionShape shapes[ShapeSlots];

void clearShapes() {
    for (FunctionShape &e : shapes) e.collections = -1;
}

HOT unsigned shapeSlot(Obj f) { return (f >> 4) & (ShapeSlots - 1); }

// The shape of f read afresh and kept; nullptr when f is not a Function.
[[gnu::noinline]] const FunctionShape *readShape(Obj f) {
    if (!isFunctionObj(f)) return nullptr;
    Obj body = FIELD(f, Func_cmdList);
    FunctionShape &e = shapes[shapeSlot(f)];
    e.function = f;
    e.body = isCommandObj(body) ? body : nilObj;
    e.module = FIELD(f, Func_module);
    e.params = arraySize(FIELD(f, Func_argNames));
    e.locals = arraySize(FIELD(f, Func_localNames));
    e.method = isMethod(f);
    e.writes = structureWrites;
    e.collections = gcCount;
    return &e;
}

HOT const FunctionShape *shapeOf(Obj f) {
    const FunctionShape &e = shapes[shapeSlot(f)];
    if (e.function == f && e.writes == structureWrites && e.collections == gcCount) return &e;
    return readShape(f);
}

// The answer of a comparison primitive on two small integers, or 0 when op
// is none of them.
HOT Obj compareInts(Obj op, Obj a, Obj b) {
    int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
    if (op == lessEqualWord) return bool2obj(x <= y);
    if (op == greaterWord) return bool2obj(x > y);
    if (op == equalWord) return bool2obj(x == y);
    if (op == greaterEqualWord) return bool2obj(x >= y);
    if (op == notEqualWord) return bool2obj(x != y);
    return 0;
}

// The answer of +, -, *, / or a comparison on two numbers that are Floats
// or small integers, not both small integers, computed here with the same
// value (and the same one new Float) that the primitive would answer; 0 when
// op is none of them, an argument is of another kind, or the primitive
// would fail (division by zero). Comparisons follow compareObjects: the same
// object is equal to itself, and NaN is greater than everything else.
HOT Obj floatBinary(Obj op, Obj a, Obj b) {
    if (a & b & 1) return 0;
    double x, y;
    if (isInt(a)) {
        x = obj2intRaw(a);
    } else if (isFloat(a)) {
        x = evalFloat(a);
    } else {
        return 0;
    }
    if (isInt(b)) {
        y = obj2intRaw(b);
    } else if (isFloat(b)) {
        y = evalFloat(b);
    } else {
        return 0;
    }
    if (op == mulWord) return newFloatInline(x * y);
    if (op == W(OpAdd)) return newFloatInline(x + y);
    if (op == W(OpSub)) return newFloatInline(x - y);
    if (op == W(OpLess)) return bool2obj(x < y);
    if (op == lessEqualWord) return bool2obj(a == b || x <= y);
    if (op == divWord) return y != 0.0 ? newFloatInline(x / y) : 0;
    if (op == greaterWord) return bool2obj(a != b && !(x <= y));
    if (op == greaterEqualWord) return bool2obj(!(x < y));
    if (op == equalWord) return bool2obj(a == b || x == y);
    if (op == notEqualWord) return bool2obj(!(a == b || x == y));
    return 0;
}

// Whether a call site's operation can be run by the argument loop itself:
// a resolved primitive, or the fast +, - or <.
HOT bool inlineOp(Obj op) { return op != 0 && ((op & 1) == 0 || (op >= W(OpAdd) && op <= W(OpLess))); }

// How many of an inline operation's n arguments the argument loop would
// have evaluated: all of them, except for and/or, which stop at the first
// argument that decides (true for or, false for and). A stop after an
// inline and/or leaves only those on the stack, as the plain way does.
int evaluatedCount(Obj op, int n, const Obj *args) {
    if (op != orWord && op != andWord) return n;
    Obj decider = op == orWord ? trueObj : falseObj;
    for (int i = 0; i + 1 < n; i++) {
        if (args[i] == decider) return i + 1;
    }
    return n;
}

// The value of an inline operation (see inlineOp) on its evaluated arguments.
HOT Obj applyInline(Obj op, int n, Obj *args) {
    Obj value;
    if (op & 1) {
        if (n == 2 && isInt(args[0]) && isInt(args[1])) {
            if (op == W(OpAdd)) return args[0] + args[1] - 1;  // 2a+1 + 2b+1 - 1 = 2(a+b)+1, wrapping
            if (op == W(OpSub)) return args[0] - args[1] + 1;
            return bool2obj(static_cast<int32_t>(args[0]) < static_cast<int32_t>(args[1]));
        }
        if (n == 2 && (value = floatBinary(op, args[0], args[1])) != 0) return value;
        return op == W(OpAdd) ? primAdd(n, args) : op == W(OpSub) ? primSub(n, args) : primLess(n, args);
    }
    if (n == 2) {
        if (isInt(args[0]) && isInt(args[1])) {
            if ((value = compareInts(op, args[0], args[1])) != 0) return value;
        } else if ((value = floatBinary(op, args[0], args[1])) != 0) {
            return value;
        }
    }
    notePrimitiveWrites(op);
    return primFunctionOfWord(op)(n, args);
}

const char *nameText(Obj name) {
    return isString(name) ? reinterpret_cast<const char *>(objBytes(name)) : "";
}

// ---- Variables ----

// A field of a module, up to Module_variables, or nil when module is none.
Obj moduleField(Obj module, int field) {
    return isModuleObj(module) ? FIELD(module, field) : nilObj;
}

// The binding of index i (at least 0) of the kind whose range starts at
// base and whose wide range starts at wide.
int bindingAt(int base, int wide, int i) {
    if (i < base) return base + i;
    return i < WideBindSpan ? wide + i : BindTooMany;
}

int bindingIn(Obj name, Obj *S, int mp) {
    if (!isString(name)) return BindBadName;
    if (mp == 0) {
        int i = indexOfString(name, moduleField(currentModule, Module_variableNames));
        return i >= 0 ? bindingAt(BindModule, WideBindModule, i) : BindUnknown;
    }
    Obj f = frameFunction(S, mp);
    if (!isFunctionObj(f)) return BindUnknown;
    int i = indexOfString(name, FIELD(f, Func_argNames));
    if (i >= 0) return bindingAt(BindArg, WideBindArg, i);
    i = indexOfString(name, FIELD(f, Func_localNames));
    if (i >= 0) return bindingAt(BindLocal, WideBindLocal, i);
    Obj ci = FIELD(f, Func_classIndex);
    if (isInt(ci) && obj2intRaw(ci) >= 1) {
        Obj cls = classFromIndex(obj2intRaw(ci));
        if (isClassObj(cls)) {
            i = indexOfString(name, FIELD(cls, Class_fieldNames));
            if (i >= 0) return bindingAt(BindField, WideBindField, i);
        }
    }
    return BindUnknown;
}

// A binding as the variable operations use it: its kind and the index k
// within that kind. Bindings are small integers that library code can
// overwrite (the `cache` field of a call site, the binding in a `for` frame
// of a suspended task), so they are decoded by range, each index bounded as
// unsigned on both sides: a value that the table of bindings does not name,
// negative ones with a flag bit among them, decodes as a bad name and never
// yields an index outside its kind's range. A wide binding is decoded after
// the others, its kind taken from its range's number: the first four kinds
// are in the order of the wide ranges.
enum BindingKind { BoundArg, BoundLocal, BoundField, BoundModule, BoundUnknown, BoundTooMany, BoundBad };
struct DecodedBinding {
    BindingKind kind;
    unsigned k;
};
HOT DecodedBinding decodeBinding(int b) {
    unsigned u = static_cast<unsigned>(b);
    if (u - BindArg < 0x400u) return {BoundArg, u - BindArg};
    if (u - BindLocal < 0x800u) return {BoundLocal, u - BindLocal};
    if (u - BindField < 0x1000u) return {BoundField, u - BindField};
    if (u - BindModule < 0x2000u) return {BoundModule, u - BindModule};
    if (u - WideBindArg < static_cast<unsigned>(WideBindEnd - WideBindArg))
        return {static_cast<BindingKind>((u >> WideBindShift) - 1), u & (WideBindSpan - 1)};
    if (b == BindUnknown) return {BoundUnknown, 0};
    return {b == BindTooMany ? BoundTooMany : BoundBad, 0};
}
HOT bool isFailedBinding(int b) { return decodeBinding(b).kind >= BoundUnknown; }

void bindingFailure(int b, Obj name) {
    if (b != BindUnknown && b != BindTooMany) {
        failure("The variable name must be a string.");
        return;
    }
    char message[200];
    snprintf(message, sizeof message, b == BindUnknown ? "Unknown variable: %s" : "Too many variables: %s",
             nameText(name));
    failure(message);
}

// The module whose variables a module binding names: inside a function its
// module, at top level the current module.
Obj variableModule(Obj *S, int mp) { return mp ? moduleOf(frameFunction(S, mp)) : currentModule; }

// Argument k of the running function is element argument base + k. Frames
// are checked as they become current, but the base lies in the stack, where
// the running function itself can rewrite it (getField (currentTask)
// 'stack', then atPut below its Function): so every use checks the element
// against the frame, with one unsigned compare: above the bottom pair and
// below the frame (mp is at least 4 in every frame).
HOT unsigned argElementOf(const Obj *S, int mp, unsigned k) {
    return static_cast<unsigned>(argBase(S, mp)) + k;
}
HOT bool belowFrame(unsigned e, int mp) { return e - 3 < static_cast<unsigned>(mp - 4); }
// The element of argument k, or 1 (the bottom nil) when it lies outside
// the frame: a select rather than a branch.
constexpr unsigned NoArgElement = 1;
HOT unsigned argElement(const Obj *S, int mp, unsigned k) {
    unsigned e = argElementOf(S, mp, k);
    return belowFrame(e, mp) ? e : NoArgElement;
}

// The receiver of the running method, when it is a pointer object that has
// field k+1; else nil. k is unsigned, so that no binding can name a field
// before the first.
HOT Obj receiverWithField(Obj *S, int mp, unsigned k) {
    if (mp == 0 || !isInt(S[mp + CallPassed]) || passedCount(S, mp) < 1) return nilObj;
    Obj rcv = S[argElement(S, mp, 0)];
    if (isObj(rcv) && isPointerObj(rcv) && k < static_cast<unsigned>(objWords(rcv))) return rcv;
    return nilObj;
}

// The element of argument k of the running function when it has one (passed,
// or a parameter that was not passed, whose nil the call pushed), else 0. k
// is unsigned, so that no binding can name an element below the first
// argument.
unsigned argumentElement(Obj *S, int mp, unsigned k) {
    if (mp == 0 || k >= static_cast<unsigned>(WideBindSpan)) return 0;
    int i = static_cast<int>(k);
    if (i >= passedCount(S, mp)) {
        Obj f = frameFunction(S, mp);
        if (!isFunctionObj(f) || i >= arraySize(FIELD(f, Func_argNames))) return 0;
    }
    unsigned e = argElement(S, mp, k);
    return e == NoArgElement ? 0 : e;
}

// Field k+1 of a receiver (nil: nothing is stored). A built-in object may
// be a code tree or a Task, whose writes the interpreter must notice.
HOT void storeField(Obj rcv, unsigned k, Obj value) {
    if (rcv == nilObj) return;
    if (objClass(rcv) <= BuiltinClassCount) structureWrites++;
    FIELD(rcv, k + 1) = value;
}

// Local k of the running function. A binding made for another function
// can name an element below the frame's own locals, which may hold an
// older frame.
HOT void storeLocal(Obj *S, int mp, unsigned k, Obj value) {
    int at = localElement(mp, static_cast<int>(k));
    if (!mp || at < 1) return;
    if (at < argBase(S, mp)) structureWrites++;
    S[at] = value;
}

Obj readVariable(int b, Obj name, Obj *S, int mp) {
    DecodedBinding d = decodeBinding(b);
    switch (d.kind) {
    case BoundModule: {
        Obj module = variableModule(S, mp);
        int i = indexOfString(name, moduleField(module, Module_variableNames));
        Obj values = moduleField(module, Module_variables);
        if (i < 0 || i >= arraySize(values)) return nilObj;
        return FIELD(values, i + 1);
    }
    case BoundField: {
        Obj rcv = receiverWithField(S, mp, d.k);
        return rcv == nilObj ? nilObj : FIELD(rcv, d.k + 1);
    }
    case BoundLocal: {
        int at = localElement(mp, static_cast<int>(d.k));
        return (mp && at >= 1) ? S[at] : nilObj;
    }
    case BoundArg: {
        unsigned e = argumentElement(S, mp, d.k);
        return e ? S[e] : nilObj;
    }
    default:
        bindingFailure(b, name);
        return nilObj;
    }
}

void assignVariable(int b, Obj name, Obj value, Obj *S, int mp) {
    DecodedBinding d = decodeBinding(b);
    switch (d.kind) {
    case BoundModule: {
        Obj module = variableModule(S, mp);
        Obj names = moduleField(module, Module_variableNames);
        int i = indexOfString(name, names);
        if (i < 0) return;
        Obj values = moduleField(module, Module_variables);
        structureWrites++;  // the values may be any Array, even the running stack
        if (i >= arraySize(values)) {
            // A values list shorter than the names: pad it to match first.
            values = isArray(values) ? copyObj(values, arraySize(names), 1) : newArray(arraySize(names));
            FIELD(module, Module_variables) = values;
        }
        FIELD(values, i + 1) = value;
        return;
    }
    case BoundField:
        storeField(receiverWithField(S, mp, d.k), d.k, value);
        return;
    case BoundLocal:
        storeLocal(S, mp, d.k, value);
        return;
    case BoundArg: {
        unsigned e = argumentElement(S, mp, d.k);
        if (e) S[e] = value;
        return;
    }
    default:
        bindingFailure(b, name);
        return;
    }
}

// The binding of a variable operation's call site, computed once and cached.
HOT int siteBinding(Obj cmd, Obj name, Obj *S, int mp) {
    Obj cached = FIELD(cmd, Cmd_cache);
    if (isInt(cached)) return obj2intRaw(cached);
    int b = bindingIn(name, S, mp);
    FIELD(cmd, Cmd_cache) = int2obj(b);
    return b;
}

// The value of a Reporter that reads an argument, a local or a receiver
// field of the running function, stored in *out; false (and nothing stored)
// for any other Reporter.
HOT bool simpleRead(Obj a, Obj *S, int mp, Obj *out) {
    // Only a call site is ever resolved, so a Reporter whose resolvedOp is
    // set has the fields of one: its cache is read after that test.
    if (resolvedOpWord(a) != W(OpVarRead) || mp == 0) return false;
    Obj c = FIELD(a, Cmd_cache);
    if (!isInt(c)) return false;
    // A parameter's element holds its argument or, when it was not passed,
    // the nil the call pushed: with the element checked against the frame,
    // no test of the number passed is needed. (Only a cache changed by
    // library code names an argument past the parameters; it reads an
    // element of the frame.)
    unsigned k = static_cast<unsigned>(obj2intRaw(c) - BindArg);
    if (k < 0x400u) {
        unsigned e = argElementOf(S, mp, k);
        if (!belowFrame(e, mp)) return false;
        *out = S[e];
        return true;
    }
    k = static_cast<unsigned>(obj2intRaw(c) - BindLocal);
    if (k < 0x400u && localElement(mp, static_cast<int>(k)) >= 1) {
        *out = S[localElement(mp, static_cast<int>(k))];
        return true;
    }
    k = static_cast<unsigned>(obj2intRaw(c) - BindField);
    if (k < 0x1000u) {
        Obj rcv = receiverWithField(S, mp, k);
        *out = rcv == nilObj ? nilObj : FIELD(rcv, k + 1);
        return true;
    }
    return false;
}

// The fast read of the argument loop: arguments and locals of the running
// function inline, everything else through readVariable.
HOT Obj readCached(int b, Obj reporter, Obj *S, int mp) {
    unsigned k = static_cast<unsigned>(b - BindArg);
    if (k < 0x400u && mp) {
        // As in simpleRead: the element of a parameter, checked against the frame.
        unsigned e = argElementOf(S, mp, k);
        if (belowFrame(e, mp)) return S[e];
    }
    k = static_cast<unsigned>(b - BindLocal);
    if (k < 0x400u && mp && localElement(mp, static_cast<int>(k)) >= 1) return S[localElement(mp, static_cast<int>(k))];
    k = static_cast<unsigned>(b - BindField);
    if (k < 0x1000u) {
        Obj rcv = receiverWithField(S, mp, k);
        return rcv == nilObj ? nilObj : FIELD(rcv, k + 1);
    }
    Obj name = objWords(reporter) > CmdFieldCount ? FIELD(reporter, Cmd_firstArg) : nilObj;
    return readVariable(b, name, S, mp);
}

HOT void assignFast(int b, Obj name, Obj value, Obj *S, int mp) {
    unsigned k = static_cast<unsigned>(b - BindLocal);
    if (k < 0x400u) {
        storeLocal(S, mp, k, value);
        return;
    }
    k = static_cast<unsigned>(b - BindField);
    if (k < 0x1000u) {
        storeField(receiverWithField(S, mp, k), k, value);
        return;
    }
    assignVariable(b, name, value, S, mp);
}

// A Float's value truncated toward zero and clamped to the small-integer
// range (NaN counts as 0).
int truncatedCount(double d) {
    if (!(d == d)) return 0;
    if (d >= MaxSmallInt) return MaxSmallInt;
    if (d <= MinSmallInt) return MinSmallInt;
    return static_cast<int>(d);
}

double numberValue(Obj x) {
    if (isInt(x)) return obj2intRaw(x);
    if (isFloat(x)) return evalFloat(x);
    if (isLargeInt(x)) return largeIntToDouble(x);
    primFailed("Expected integer or float");
    return 0.0;
}

// ---- Stack growth ----

// A larger copy of the running stack with room for `request` more elements
// above sp, stored in the running task; nil after reporting the failure.
// (It takes and answers values, so that run's registers never have their
// address taken and stay in machine registers.)
[[gnu::noinline]] Obj grownStack(Obj stack, int sp, int request) {
    int stackEnd = objWords(stack) + 1;
    while (sp + request + 50 > stackEnd) {
        int n = objWords(stack);
        int add = n < 10000000 ? n : 10000000;
        int extra = add < request ? request : 0;
        long newSize = static_cast<long>(n) + add + extra;
        if (newSize + 1000000 > INT_MAX || !canAllocate(static_cast<int>(newSize) + 1000000)) {
            failure("Could not grow stack; infinite recursion?");
            return nilObj;
        }
        stack = copyObj(stack, static_cast<int>(newSize), 1);
        if (isTaskObj(currentTask)) FIELD(currentTask, Task_stack) = stack;
        stackEnd = static_cast<int>(newSize) + 1;
    }
    return stack;
}

// ---- Call-site resolution ----

// What a call site is bound to: its operation word, and for a user call the
// Function that resolution found (nil otherwise), which the call then takes
// instead of asking findMethod a second time for the same name, receiver
// class and module (a lookup that would certainly hit the method cache; the
// hit is counted all the same).
struct Binding {
    Obj op;
    Obj function;
};

// The tasks that the interrupt key stopped in this run: nil, or an Array
// holding them (nil in the slot of one that `resume` went back to since),
// replaced by a longer copy when a task is added. Library code can reach
// the Array through a heap walk and write into it, so it is only ever
// searched by identity. slotOf answers the first element that is x, or 0.
int slotOf(Obj interrupted, Obj x) {
    if (!isArray(interrupted)) return 0;
    for (int i = 1; i <= objWords(interrupted); i++) {
        if (FIELD(interrupted, i) == x) return i;
    }
    return 0;
}

[[gnu::noinline]] bool wasInterrupted(Obj interrupted, Obj task) {
    return task != nilObj && slotOf(interrupted, task) != 0;
}

// The set with task in it: in the first free slot, else in a longer copy.
Obj withInterrupted(Obj interrupted, Obj task) {
    if (slotOf(interrupted, task)) return interrupted;
    int free = slotOf(interrupted, nilObj);
    if (free == 0) {
        int n = arraySize(interrupted);
        interrupted = n ? copyObj(interrupted, n + 1, 1) : newArray(1);
        free = n + 1;
    }
    FIELD(interrupted, free) = task;
    return interrupted;
}

// A task that `resume` goes back to on purpose (a debugger's proceed) is
// no longer passed over.
[[gnu::noinline]] void forgetInterrupted(Obj interrupted, Obj task) {
    if (task == nilObj || !isArray(interrupted)) return;
    for (int i = 1; i <= objWords(interrupted); i++) {
        if (FIELD(interrupted, i) == task) FIELD(interrupted, i) = nilObj;
    }
}

// The task that a stopping or ending task hands control to: its
// taskToResume, unless that is the task itself or a task that has already
// ended (its currentBlock is nil). Either would be loaded only to end again
// at once, with no operation run and so no stop check: the run would spin
// for ever, deaf even to the interrupt key. Nor is it any task that the
// interrupt key stopped in this run: tasks naming each other in a ring
// would otherwise load one another again, each interrupt stopping one and
// handing control to the next, so that no interrupt could end their run;
// this way each interrupt passes over one more of them, and the run ends
// once the ring leads back to a stopped one. Only `resume` goes back to
// such a task. Without one the run ends.
[[gnu::noinline]] Obj taskToResumeOf(Obj task, Obj interrupted) {
    if (!isTaskObj(task)) return nilObj;
    Obj next = FIELD(task, Task_taskToResume);
    if (next == task || wasInterrupted(interrupted, next) ||
        (isTaskObj(next) && FIELD(next, Task_currentBlock) == nilObj))
        return nilObj;
    return next;
}

// The word of an entry of the primitive dictionary, when the registry made
// it: an ExternalReference without finalizer whose word is an opcode or the
// word of a slot of the table of primitive functions; else 0. The dictionary
// is an ordinary object that a heap walk reaches, so an entry may have been
// replaced by anything, an ExternalReference of another set (a socket
// handle, whose descriptor number would index the table) among them.
Obj registryWord(Obj entry) {
    if (!isExtRef(entry) || extRefFinalizer(entry) != nullptr) return 0;
    uintptr_t w = extRefHandle(entry);
    bool known = (w & 1) ? (w >= W(OpVarRead) && w <= W(OpNoop))
                         : (w >= 2 && w < 2 * static_cast<uintptr_t>(primFunctionCount));
    return known ? static_cast<Obj>(w) : 0;
}

// Binds a call site to what its name means now: a user function or method
// (opcode 127), a primitive or interpreter operation, or the no-op after a
// failure. Out of line, to keep the loop's registers free.
[[gnu::noinline]] Binding resolveCallSite(Obj cmd, Obj first, bool hasArgs) {
    Obj name = FIELD(cmd, Cmd_primName);
    Binding b = {W(OpNoop), nilObj};
    if (!isString(name)) {
        failure("Non-string primitive name");
        printlnObj(name);
    } else if ((b.function = methodCacheRecent(name, int2obj(hasArgs ? classOfValue(first) : 0))) != nilObj) {
        // The answer findMethod would give from the cache's first probe.
        methodCacheHits++;
        b.op = W(OpCallUser);
    } else if ((b.function = findMethod(name, first, hasArgs, currentModule)) != nilObj) {
        b.op = W(OpCallUser);
    } else if ((b.op = registryWord(dictAt(primitiveDictionary, name))) == 0) {
        char message[1000];
        snprintf(message, sizeof message, "Undefined function: %s", nameText(name));
        failure(message);
        b.op = W(OpNoop);
    }
    resolvedOpWord(cmd) = b.op;
    FIELD(cmd, Cmd_cache) = nilObj;
    FIELD(cmd, Cmd_cachedClassID) = int2obj(hasArgs ? classOfValue(first) : 0);
    return b;
}

// A call site bound again by resolveCallSite. A Function found goes into
// the call site's cache at once, as the call would store it, counting the
// hit that the call's own lookup would make. Answers the operation.
[[gnu::noinline]] Obj rebind(Obj cmd, int evaluated, const Obj *args) {
    Binding b = resolveCallSite(cmd, evaluated > 0 ? args[0] : nilObj, evaluated > 0);
    if (b.function != nilObj) {
        methodCacheHits++;
        FIELD(cmd, Cmd_cache) = b.function;
    }
    return b.op;
}

// The operation of a call site about to be dispatched with `evaluated` of
// its nargs arguments from `args` on: bound again when it never was, or
// when the class of its first argument changed and the operation follows
// that class (every binding but the opcodes 101 to 126). A user call whose
// receiver class changed is bound again from the method cache's recent hits
// when they hold the new class: the same two hits (resolution, then the
// call) and the same fields as resolveCallSite followed by the call's own
// lookup.
HOT Obj currentBinding(Obj cmd, int nargs, int evaluated, const Obj *args) {
    Obj op = resolvedOpWord(cmd);
    if (op != 0 && nargs != 0 && !(op >= W(OpVarRead) && op <= W(OpNotNil) && (op & 1))) {
        Obj classKey = int2obj(classOfValue(args[0]));
        if (__builtin_expect(FIELD(cmd, Cmd_cachedClassID) == classKey, 1)) return op;
        Obj fn, name = FIELD(cmd, Cmd_primName);
        if (op == W(OpCallUser) && evaluated > 0 && isString(name) && (fn = methodCacheRecent(name, classKey)) != nilObj) {
            methodCacheHits += 2;
            FIELD(cmd, Cmd_cache) = fn;
            FIELD(cmd, Cmd_cachedClassID) = classKey;
            return op;
        }
    } else if (op != 0) {
        return op;
    }
    return rebind(cmd, evaluated, args);
}

// Nils for the parameters not passed and the locals of a call: a few stores
// in place (the empty asm keeps the compiler from calling memset, which
// costs more than the handful of elements of a typical frame).
HOT void fillNils(Obj *p, int n) {
    for (int i = 0; i < n; i++) {
        p[i] = nilObj;
        asm volatile("" ::: "memory");
    }
}

// ---- Operations run out of line (rare or bulky) ----

// The value of a primitive call site on its evaluated arguments: a Float
// operation on two numbers computed here, else the primitive itself.
HOT Obj primitiveValue(Obj op, int nargs, int evaluated, Obj *args) {
    Obj value;
    if (nargs == 2 && evaluated == 2 && (value = floatBinary(op, args[0], args[1])) != 0) return value;
    notePrimitiveWrites(op);
    return primFunctionOfWord(op)(nargs, args);
}

// `+=` of opcode 104: the general case, after the small-integer local that
// the loop adds in place.
[[gnu::noinline]] void increaseVariable(int b, Obj name, Obj increment, Obj *S, int mp) {
    if (isFailedBinding(b)) {
        bindingFailure(b, name);
        return;
    }
    Obj value = readVariable(b, name, S, mp);
    if (value == nilObj) value = int2obj(0);
    if (isInt(value) && isInt(increment)) {
        value = value + increment - 1;  // the sum, wrapped to 31 bits
    } else {
        double a = numberValue(value);
        double d = numberValue(increment);
        if (errorFlag) return;
        value = newFloat(a + d);
    }
    assignFast(b, name, value, S, mp);
}

// The count of `repeat`: a small integer, or a Float truncated toward zero;
// 0 after reporting a count of any other kind.
HOT int repeatCount(Obj countArg) {
    if (isInt(countArg)) return obj2intRaw(countArg);
    if (isFloat(countArg)) return truncatedCount(evalFloat(countArg));
    failure("First argument of 'repeat' must be an integer or float");
    return 0;
}

// The body that `if` runs, given its `evaluated` of nargs arguments from
// args on: the argument after the first condition that is exactly true, as
// stored in the command, when it is a Command; nil when nothing runs (after
// reporting a selected body of another kind). A copy made by callWith may
// store fewer arguments than it spread on the stack: a body it lacks is nil.
[[gnu::noinline]] Obj selectedBody(Obj cmd, const Obj *args, int evaluated, int nargs) {
    for (int i = 0; i + 1 < nargs && i < evaluated; i += 2) {
        if (args[i] != trueObj) continue;
        Obj body = i + 1 < objWords(cmd) - CmdFieldCount ? FIELD(cmd, Cmd_firstArg + i + 1) : nilObj;
        if (isCommandObj(body)) return body;
        if (body != nilObj) failure("Bad command list in 'if'");
        return nilObj;
    }
    return nilObj;
}

// The body of a control structure: its argument field i as stored in the
// call site, nil when it has no such field. A structure starts only when
// this is a Command, whatever its evaluated argument i: the block end reads
// the body again from the same field, and a copy made by `call` or
// `callWith` holds its arguments one field to the right of where it spread
// them on the stack. (Evaluating a Reporter in that place may answer a
// command list, which is no body either.) Out of line: a structure starts
// far less often than its passes end.
[[gnu::noinline]] Obj bodyField(Obj cmd, int i) {
    return objWords(cmd) > CmdFieldCount + i ? FIELD(cmd, Cmd_firstArg + i) : nilObj;
}

// Where a loop that has started goes on: fp above its frame, sp (above the
// arguments left there when its variable could not be bound) and its body;
// fp is 0 when no loop starts.
struct LoopStart {
    int fp, sp;
    Obj body;
};

// `for` (opcode 115) with its arguments from element fp on: pushes the
// loop's frame in their place. The binding is made afresh at every start.
[[gnu::noinline]] LoopStart startFor(Obj cmd, Obj *S, int fp, int sp, int mp) {
    LoopStart none = {0, 0, nilObj};
    Obj name = sp > fp ? S[fp] : nilObj;
    if (!isString(name)) {
        failure("First argument of 'for' must be a variable name");
        return none;
    }
    Obj body = bodyField(cmd, 2);
    if (sp - fp < 3 || !isCommandObj(body)) return none;
    Obj range = S[fp + 1];
    Obj bodyArg = S[fp + 2];
    Obj given = range;
    int b;
    int top;
    if (isFloat(range)) range = int2obj(truncatedCount(evalFloat(range)));
    if (isInt(range)) {
        int n = obj2intRaw(range);
        if (n <= 0) return none;
        b = bindingIn(name, S, mp);
        assignFast(b, name, int2obj(1), S, mp);
        S[fp + Range_binding] = int2obj(b);
        S[fp + Range_last] = range;
        S[fp + Range_current] = int2obj(1);
        S[fp + Range_command] = cmd;
        S[fp + Range_action] = W(OpFor);
        top = fp + RangeFrameSize;
    } else if (isArray(range) || hasClass(range, ListClass)) {
        Obj items = range;
        int index = 0, end = arraySize(range);
        if (!isArray(range)) {
            // A List is read through its window first..last of its
            // contents; only an Array with integer bounds counts, and the
            // window is clamped to that Array.
            if (objWords(range) < List_contents) return none;
            items = FIELD(range, List_contents);
            Obj first = FIELD(range, List_first), last = FIELD(range, List_last);
            if (!isArray(items) || !isInt(first) || !isInt(last)) return none;
            index = obj2intRaw(first) - 1;
            end = obj2intRaw(last);
            if (index < 0) index = 0;
            if (end > objWords(items)) end = objWords(items);
        }
        if (index >= end) return none;
        b = bindingIn(name, S, mp);
        assignFast(b, name, FIELD(items, index + 1), S, mp);
        S[fp + Items_array] = items;
        S[fp + Items_binding] = int2obj(b);
        S[fp + Items_end] = int2obj(end);
        S[fp + Items_index] = int2obj(index);
        S[fp + Items_command] = cmd;
        S[fp + Items_action] = W(ForListEnd);
        top = fp + ItemsFrameSize;
    } else {
        failure("Second argument of 'for' must be an integer, float, or array");
        return none;
    }
    // (A wide binding may have the bad name's bit among the bits of its index.)
    if (!(b & BindBadName) || !isFailedBinding(b)) return {top, top, body};
    // The task stops after this operation with the frame in place; its
    // arguments go above the frame, where a reader of the stopped task (and
    // the stop report) finds them.
    S[top] = name;
    S[top + 1] = given;
    S[top + 2] = bodyArg;
    return {top, top + 3, body};
}

// `lastReceiver`: the first argument of the innermost method's frame.
[[gnu::noinline]] Obj lastReceiver(const Obj *S, int mp) {
    int m = mp;
    while (m > 0 && frameIntact(S, m)) {
        Obj f = frameFunction(S, m);
        if (isFunctionObj(f) && isMethod(f)) return S[argBase(S, m)];
        int caller = callerMp(S, m);
        if (caller >= m) break;
        m = caller;
    }
    return nilObj;
}

// `call` and `callWith`: the copy of the call site that calls the operation
// they name, with that operation's arguments moved down to fp, and their
// number; the copy is nil when nothing is called (a failure is reported
// then, except for a `call` without arguments). n is the number of
// evaluated arguments; for `callWith`, callWithSize has checked them and
// the stack has room.
struct Redirect {
    Obj copy;
    int count;
};
[[gnu::noinline]] Redirect redirectCall(Obj op, Obj cmd, Obj *S, int fp, int n) {
    Obj first = n > 0 ? S[fp] : nilObj;
    if (op == W(OpCall)) {
        if (n == 0) return {nilObj, 0};
        if (!isString(first) && !isFunctionObj(first)) {
            failure("First argument of 'call' must be a String or Function");
            return {nilObj, 0};
        }
        memmove(&S[fp], &S[fp + 1], static_cast<size_t>(n - 1) * sizeof(Obj));
        n--;
    } else {
        Obj items = S[fp + 1];
        n = objWords(items);
        memmove(&S[fp], objBody(items), static_cast<size_t>(n) * sizeof(Obj));
    }
    Obj copy = cloneObj(cmd);
    if (isString(first)) {
        FIELD(copy, Cmd_primName) = first;
        FIELD(copy, Cmd_cache) = nilObj;
    } else {
        resolvedOpWord(copy) = W(OpCallUser);
        FIELD(copy, Cmd_cache) = first;
        currentModule = moduleOf(first);
        FIELD(copy, Cmd_cachedClassID) = int2obj(n > 0 ? classOfValue(S[fp]) : 0);
    }
    return {copy, n};
}

// The number of elements that `callWith` spreads on the stack, or -1 when
// its arguments call nothing (after reporting the failure, if any).
[[gnu::noinline]] int callWithSize(const Obj *S, int fp, int n) {
    if (n < 2) return -1;
    if (!isString(S[fp]) && !isFunctionObj(S[fp])) {
        failure("First argument of 'callWith' must be a String or Function");
        return -1;
    }
    if (!isArray(S[fp + 1])) {
        failure("Second argument of 'callWith' must be an Array");
        return -1;
    }
    return objWords(S[fp + 1]);
}

// `resume`: the task to switch to, or nil when none (after reporting an
// argument that is not a Task).
[[gnu::noinline]] Obj resumeTarget(Obj t) {
    if (!isTaskObj(t)) {
        failure("First argument of resume must be a Task");
        return nilObj;
    }
    if (FIELD(t, Task_mp) == nilObj) return nilObj;
    return t;
}

// The interrupt message becomes the running task's errorReason, and the
// task joins the set of those the interrupt key stopped in this run, which
// is answered.
[[gnu::noinline, gnu::cold]] Obj recordInterrupt(Obj interrupted) {
    interruptPending = 0;
    if (!isTaskObj(currentTask)) return interrupted;
    Obj reason = newString(interruptMessage);
    FIELD(currentTask, Task_errorReason) = reason;
    return withInterrupted(interrupted, currentTask);
}


// ---- Registers of run, as handed to and from out-of-line steps ----

struct Registers {
    Obj stack;
    int stackEnd, sp, fp, mp;
    Obj cmd, nextCmd, result;
};

// The registers of the task in currentTask, which taskLoadProblem has
// accepted; element 2 of its stack is made STOP again.
[[gnu::noinline]] Registers loadedRegisters(Obj task) {
    Registers r;
    r.stack = FIELD(task, Task_stack);
    Obj *S = elements(r.stack);
    r.stackEnd = objWords(r.stack) + 1;
    S[2] = W(STOP);
    r.sp = obj2intRaw(FIELD(task, Task_sp));
    r.fp = obj2intRaw(FIELD(task, Task_fp));
    r.mp = obj2intRaw(FIELD(task, Task_mp));
    if (r.mp) currentModule = moduleOf(frameFunction(S, r.mp));
    r.cmd = FIELD(task, Task_currentBlock);
    r.nextCmd = FIELD(task, Task_nextBlock);
    r.result = FIELD(task, Task_result);
    Obj limit = FIELD(task, Task_tickLimit);
    tickLimit = isInt(limit) ? obj2intRaw(limit) : 0;
    return r;
}

// `gc`: collects with the registers as roots (stack indices stay valid,
// objects move), clearing the free part of the stack below `clearTo`
// first; answers the registers read back, with the amount recovered as
// the result.
[[gnu::noinline]] Registers collectWithRegisters(Registers r, int clearTo, bool verbose) {
    FIELD(vmRoots, Root_sp) = int2obj(r.sp);
    FIELD(vmRoots, Root_fp) = int2obj(r.fp);
    FIELD(vmRoots, Root_mp) = int2obj(r.mp);
    FIELD(vmRoots, Root_stackEnd) = int2obj(r.stackEnd);
    FIELD(vmRoots, Root_cmd) = r.cmd;
    FIELD(vmRoots, Root_nextCmd) = r.nextCmd;
    // The running stack as well: it is reachable through currentTask only
    // while library code has not replaced the task's field.
    FIELD(vmRoots, Root_stack) = r.stack;
    Obj *S = elements(r.stack);
    for (int i = r.sp; i < clearTo && i < r.stackEnd; i++) S[i] = nilObj;
    debugeeTask = nilObj;
    int freed = collectGarbage(verbose);
    r.sp = obj2intRaw(FIELD(vmRoots, Root_sp));
    r.fp = obj2intRaw(FIELD(vmRoots, Root_fp));
    r.mp = obj2intRaw(FIELD(vmRoots, Root_mp));
    r.stackEnd = obj2intRaw(FIELD(vmRoots, Root_stackEnd));
    r.cmd = FIELD(vmRoots, Root_cmd);
    r.nextCmd = FIELD(vmRoots, Root_nextCmd);
    r.stack = FIELD(vmRoots, Root_stack);
    for (int slot = Root_sp; slot <= Root_stack; slot++) FIELD(vmRoots, slot) = nilObj;
    r.result = int2obj(freed);
    return r;
}

// ---- The inline evaluation of nested reporters ----
//
// A Reporter argument whose operation is a resolved primitive or the fast
// +, - or <, and whose own arguments are literals, reads of the running
// function's arguments, locals and receiver fields, or (one level down)
// such operations themselves, is run by the argument loop without the
// round trip through its reporterFrame. Each reporterFrame is written where
// the plain steps write it, so that the running stack reads the same while
// an operation runs (a script may read its own stack), and every evaluated
// argument lies where the plain steps put it: a stop after an inline
// operation finds the stack as they leave it, and an operation that cannot
// be run inline leaves its frame in the state that evaluating its arguments
// one by one would have reached. The room tests that the plain steps make
// for each of those arguments pass (fitsInline), so the stack would not
// have grown on the way. The arguments of and/or are only read inline,
// since they stop at the deciding argument.

// Whether the plain steps could evaluate every argument of an n-argument
// reporter whose frame is at element p without growing the stack.
HOT bool fitsInline(int p, int n, int stackEnd) { return p + 2 * n + 51 <= stackEnd; }

HOT bool isAndOr(Obj op) { return op == orWord || op == andWord; }

// A literal operand, or a simple read of the running function: its value in
// *out. False for any other Reporter.
HOT bool leafValue(Obj a, Obj *S, int mp, Obj *out) {
    if (!isReporterObj(a)) {
        *out = a;
        return true;
    }
    return simpleRead(a, S, mp, out);
}

// Whether a Reporter's operation can run on its arguments as evaluated:
// still bound for the class of its first argument.
HOT bool boundFor(Obj r, Obj first) { return FIELD(r, Cmd_cachedClassID) == int2obj(classOfValue(first)); }

// Where inline evaluation gave up or stopped: the reporter at the deepest
// level reached, its frame's element, and how many of its arguments are
// evaluated. depth 1 is the argument of the running command, 2 and 3 the
// levels below it.
struct InlineSpot {
    int depth;
    Obj r1, r2, r3;
    int at1, at2, at3;  // the elements of their reporterFrames
    int evaluated;
};

// The registers at an inline spot: the frames of every level above it are
// written again, and evaluation (or a stop) goes on in the deepest one.
struct FrameSpot {
    int fp, sp;
    Obj cmd;
    int nargs;
};
[[gnu::noinline, gnu::cold]] FrameSpot inlineFrames(Obj *S, int callerFp, Obj caller, InlineSpot at) {
    S[at.at1 + ReporterSavedFp] = int2obj(callerFp);
    S[at.at1 + ReporterCaller] = caller;
    Obj r = at.r1;
    int frame = at.at1;
    if (at.depth >= 2) {
        S[at.at2 + ReporterSavedFp] = int2obj(at.at1 + ReporterFrameSize);
        S[at.at2 + ReporterCaller] = at.r1;
        r = at.r2;
        frame = at.at2;
    }
    if (at.depth >= 3) {
        S[at.at3 + ReporterSavedFp] = int2obj(at.at2 + ReporterFrameSize);
        S[at.at3 + ReporterCaller] = at.r2;
        r = at.r3;
        frame = at.at3;
    }
    FrameSpot f;
    f.fp = frame + ReporterFrameSize;
    f.sp = f.fp + at.evaluated;
    f.cmd = r;
    f.nargs = objWords(r) - CmdFieldCount;
    return f;
}

// The outcome of running an inline reporter whose frame is written and
// whose operands are evaluated as far as they could be.
enum InlineOutcome { InlineValue, InlineGaveUp, InlineStopped };

// Runs reporter r (operation op, n arguments of which `evaluated` are on
// the stack from args on) when every argument is evaluated and its binding
// still holds; the value in *value. The profile sample follows the
// operation as after any dispatch.
HOT InlineOutcome finishInline(Obj r, Obj op, int n, Obj *args, int evaluated, Obj stack, int mp, Obj *value) {
    if (evaluated < n || !boundFor(r, args[0])) return InlineGaveUp;
    *value = applyInline(op, n, args);
    if (__builtin_expect(profileTick != 0, 0)) takeProfileSample(r, stack, mp);
    return __builtin_expect(stopFlag != 0, 0) ? InlineStopped : InlineValue;
}

// How many of reporter r's first n arguments are literals or simple reads,
// their values stored from args on.
HOT int leafOperands(Obj r, int n, Obj *args, Obj *S, int mp) {
    int j = 0;
    while (j < n && leafValue(FIELD(r, Cmd_firstArg + j), S, mp, &args[j])) j++;
    return j;
}

// Whether operand a of a reporter at depth 1 or 2 can itself be run
// inline with its frame at element `at`.
HOT bool inlineEligible(Obj a, int at, int stackEnd) {
    Obj op = resolvedOpWord(a);
    int n = objWords(a) - CmdFieldCount;
    return inlineOp(op) && !isAndOr(op) && n > 0 && fitsInline(at, n, stackEnd) && !stopFlag;
}

// Writes a reporterFrame at element `at` for reporter r, whose caller
// `caller` has its arguments from element callerArgs on.
HOT void writeReporterFrame(Obj *S, int at, int callerArgs, Obj caller) {
    S[at + ReporterSavedFp] = int2obj(callerArgs);
    S[at + ReporterCaller] = caller;
}

// Evaluates an operand reporter at depth 2 (its caller r1 has its frame at
// spot->at1) with its frame at element at2. Its own operands are literals,
// simple reads, or inline operations on those (depth 3). The value goes into
// S[at2]; on giving up or stopping, *spot says where.
HOT InlineOutcome inlineOperand(Obj a, int at2, Obj r1, int at1, Obj *S, int mp, Obj stack, int stackEnd, int &hw,
                                Obj &result, InlineSpot *spot) {
    Obj op = resolvedOpWord(a);
    int n = objWords(a) - CmdFieldCount;
    Obj *args = &S[at2 + ReporterFrameSize];
    if (at2 + ReporterFrameSize + n > hw) hw = at2 + ReporterFrameSize + n;
    writeReporterFrame(S, at2, at1 + ReporterFrameSize, r1);
    int j = 0;
    Obj value;
    for (; j < n; j++) {
        Obj b = FIELD(a, Cmd_firstArg + j);
        if (leafValue(b, S, mp, &args[j])) continue;
        int at3 = at2 + ReporterFrameSize + j;
        if (!inlineEligible(b, at3, stackEnd)) break;
        Obj deepOp = resolvedOpWord(b);
        int deepCount = objWords(b) - CmdFieldCount;
        Obj *deepArgs = &S[at3 + ReporterFrameSize];
        if (at3 + ReporterFrameSize + deepCount > hw) hw = at3 + ReporterFrameSize + deepCount;
        writeReporterFrame(S, at3, at2 + ReporterFrameSize, a);
        int d = leafOperands(b, deepCount, deepArgs, S, mp);
        InlineOutcome o = finishInline(b, deepOp, deepCount, deepArgs, d, stack, mp, &value);
        if (o == InlineGaveUp) break;
        if (o == InlineStopped) {
            result = value;
            *spot = {3, r1, a, b, at1, at2, at3, evaluatedCount(deepOp, deepCount, deepArgs)};
            return o;
        }
        result = args[j] = value;
    }
    InlineOutcome o = finishInline(a, op, n, args, j, stack, mp, &value);
    if (o == InlineGaveUp) {
        *spot = {2, r1, a, nilObj, at1, at2, 0, j};
        return o;
    }
    result = value;
    if (o == InlineStopped) {
        *spot = {2, r1, a, nilObj, at1, at2, 0, evaluatedCount(op, n, args)};
        return o;
    }
    S[at2] = value;
    return o;
}

}  // namespace

int variableBinding(Obj name, int mp) {
    Obj stack = isTaskObj(currentTask) ? FIELD(currentTask, Task_stack) : nilObj;
    if (mp != 0 && (!isArray(stack) || mp + CallFunction > objWords(stack))) return BindUnknown;
    return bindingIn(name, mp ? elements(stack) : nullptr, mp);
}

// ---- The loop ----

// Frames with elements below suspectBelow are checked when used (see
// TRUSTED); seenWrites is the structureWrites that suspectBelow knows. They
// belong to the running loop (run is never entered twice), kept in memory
// rather than in two of its registers, since they are read rarely.
static unsigned seenWrites = 0;
static int suspectBelow = 0;
//
// The steps of run are labels: startCommand (fp := sp, then the arguments),
// evalArgs (the next argument, or the dispatch when all are on the stack),
// delivered (a reporter's value has reached its caller), dispatch,
// afterOp (profile sample and stop check), nextOrEnd and blockEnd (the next
// command, or the action of the frame on top), and the exits: the stop
// path, the end of a task, the report of a damaged stack, and loading a
// task. Each operation is one case of the dispatch.

// The running stack and its end (one past its last element), read from the
// array itself: two fewer registers for the loop to keep.
#define STACK (ptrObj(S - (HeaderWords - 1)))
#define STACK_END (static_cast<int>(S[2 - HeaderWords]) + 1)

// Room for `request` more elements above sp, or the stop path.
#define GROW_STACK(request)                                          \
    do {                                                             \
        if (__builtin_expect(sp + (request) + 50 > STACK_END, 0)) {   \
            Obj grown_ = grownStack(STACK, sp, (request));           \
            if (grown_ == nilObj) goto growthStop;                   \
            S = elements(grown_);                                    \
        }                                                            \
    } while (0)

// Elements up to (not including) `top` may hold values.
#define RAISE_HW(top) \
    do {                              \
        if ((top) > hw) hw = (top);   \
    } while (0)

// The registers into the running task, and the free part of the stack nil.
#define SAVE_REGISTERS(current, next, value)                              \
    do {                                                                  \
        saveStack((current), (next), (value), sp, fp, mp, hw);            \
        hw = clearMark(sp, STACK_END);                                     \
    } while (0)

#define LOAD_REGISTERS(r)        \
    do {                         \
        S = elements((r).stack); \
        sp = (r).sp;             \
        fp = (r).fp;             \
        mp = (r).mp;             \
        cmd = (r).cmd;           \
        nextCmd = (r).nextCmd;   \
        result = (r).result;     \
    } while (0)

// The blockFrame of `size` elements written at fp is pushed, and the body
// follows.
#define ENTER_BODY(size, body)   \
    do {                         \
        fp = sp = fp + (size);   \
        RAISE_HW(sp);            \
        nextCmd = (body);        \
    } while (0)

// Enters the body of if, while or animate above a block frame that names
// the command and its block-end action.
#define ENTER_BLOCK_BODY(action, body)   \
    do {                                 \
        S[fp + Body_command] = cmd;      \
        S[fp + Body_action] = (action);  \
        ENTER_BODY(BodyFrameSize, body); \
    } while (0)

// Argument i of the operation being dispatched, nil when it was not
// evaluated.
#define ARG(i) (sp - fp > (i) ? S[fp + (i)] : nilObj)

#define REGISTERS() (Registers{STACK, STACK_END, sp, fp, mp, cmd, nextCmd, result})

// Whether the frame whose lowest element is `at` is as the interpreter
// pushed it: pushed after the last write that could have reached it. Such a
// frame needs no check; any other is checked before it is used. A write
// noticed here makes every frame below sp suspect; suspectBelow comes down
// again as the stack is popped below it.
#define TRUSTED(at)                                                        \
    (__builtin_expect(structureWrites == seenWrites, 1) ? (at) >= suspectBelow \
                                   : (seenWrites = structureWrites, suspectBelow = sp, false))

// result, the value of the reporter that just finished (sp == fp, its
// reporterFrame just below fp), goes into the frame's first element, where
// it becomes the caller's evaluated argument; then `next` (delivered, with
// the `if` short cut, or evalArgs). A reporter at the bottom pair ends the
// task.
#define DELIVER_TO_CALLER(next)                                                            \
    do {                                                                                   \
        Obj caller_ = S[fp - ReporterFrameSize + ReporterCaller];                          \
        if (caller_ == W(STOP)) {                                                          \
            endedInReporter = true;                                                        \
            goto taskEnd;                                                                  \
        }                                                                                  \
        Obj savedFp_ = S[fp - ReporterFrameSize + ReporterSavedFp];                        \
        if (!TRUSTED(fp - ReporterFrameSize) &&                                            \
            (!isInt(savedFp_) || obj2intRaw(savedFp_) < 3 || obj2intRaw(savedFp_) > fp - 2 || \
             !isCallSite(caller_)))                                                        \
            goto vmBug;                                                                    \
        S[fp - ReporterFrameSize] = result;                                                \
        sp = fp - 1;                                                                       \
        fp = obj2intRaw(savedFp_);                                                         \
        cmd = caller_;                                                                     \
        nargs = objWords(caller_) - CmdFieldCount;                                         \
        goto next;                                                                         \
    } while (0)

// The next command after a block frame of `size` elements on top is
// removed: the structure's own nextBlock.
#define POP_FRAME_AND_FOLLOW(size) \
    do {                           \
        sp -= (size);              \
        fp = sp;                   \
        nextCmd = nextBlockOf(cmd); \
        goto nextOrEnd;            \
    } while (0)

// The tick check of a loop end: preempts the task when its slice is used.
#define TICK_CHECK()                                        \
    do {                                                    \
        if (__builtin_expect(tickLimit != 0, 0) && ticks++ > tickLimit) goto stopPath; \
    } while (0)

// The condition of an `if` or `while` with one body has just been delivered
// as the first argument: when the body is a literal argument (not evaluated)
// and pushing it needs no room test that could fail, the operation is done
// here as the plain steps would do it, with the same elements on the stack
// and the same frame: an `if` whose condition is not true does nothing (its
// body pushed, then dispatched), a true one enters its body (dispatched at
// once by the short cut), a `while` whose condition is true enters its body
// (pushed, then dispatched), and one whose condition is not does nothing.
// A body of the wrong kind is left to the plain steps.
#define CONDITION_DECIDED()                                                                   \
    do {                                                                                      \
        Obj op_ = resolvedOpWord(cmd);                                                        \
        if (op_ != W(OpIf) && op_ != W(OpWhile)) break;                                       \
        Obj body_ = FIELD(cmd, Cmd_firstArg + 1);                                             \
        if (isReporterObj(body_) || sp + 52 > STACK_END) break;                               \
        bool enter_ = result == trueObj && isCommandObj(body_);                               \
        if (op_ == W(OpIf) && result == trueObj && !enter_) break;                            \
        if (op_ == W(OpWhile) || !enter_) S[sp++] = body_;                                    \
        RAISE_HW(sp);                                                                         \
        result = nilObj;                                                                      \
        nextCmd = objClass(cmd) == CommandClass ? FIELD(cmd, Cmd_nextBlock) : nilObj;         \
        if (enter_) ENTER_BLOCK_BODY(op_, body_);                                             \
        goto afterOp;                                                                         \
    } while (0)

Obj run(Obj x) {
    stopFlag = 0;
    errorFlag = 0;
    interruptPending = 0;
    ticks = 0;
    tickLimit = 0;
    if (orWord == 0) findLogicWords();

    Obj *S = nullptr;
    int sp = 0, fp = 0, mp = 0, nargs = 0, hw = 0;
    Obj cmd = nilObj, nextCmd = nilObj, result = nilObj;
    Obj switcher = nilObj;       // the task that asked for the switch being made
    Obj interrupted = nilObj;    // the tasks that the interrupt key stopped in this run (an Array)
    bool reportFields = false;   // a stack-growth stop reports the argument fields
    bool endedInReporter = false;
    seenWrites = structureWrites;
    suspectBelow = 0;

    if (hasClass(x, TaskClass)) {
        currentTask = x;
        goto loadTask;
    }
    {
        Obj task = newInstance(newString("Task"), 0);
        Obj newStack = newArray(InitialStackSize);
        FIELD(newStack, 2) = W(STOP);
        if (isTaskObj(task)) FIELD(task, Task_stack) = newStack;
        currentTask = task;
        if (!isCallSite(x)) {
            currentModule = sessionModule;
            return nilObj;
        }
        S = elements(newStack);
        sp = fp = 3;
        hw = clearMark(sp, STACK_END);
        mp = 0;
        cmd = x;
    }

startCommand:
    if (!isCallSite(cmd)) goto blockEnd;
    fp = sp;
    nargs = objWords(cmd) - CmdFieldCount;
    // `+=` on a small-integer local of the running function, by a literal or
    // a simple read, is done here, with the same room tests passed and the
    // same sum as the argument loop and the operation would make. Its two
    // arguments are dropped at once unless the task stops after it: only then
    // are they written where a reader of the stopped task finds them.
    if (resolvedOpWord(cmd) == W(OpVarIncrease) && nargs == 2 && sp + 53 <= STACK_END && mp) {
        Obj name = FIELD(cmd, Cmd_firstArg), increment = FIELD(cmd, Cmd_firstArg + 1);
        Obj cached = FIELD(cmd, Cmd_cache);
        int local = obj2intRaw(cached) - BindLocal;
        if (isInt(cached) && static_cast<unsigned>(local) < 0x400u && localElement(mp, local) >= 1 &&
            localElement(mp, local) >= argBase(S, mp) && !isReporterObj(name) && leafValue(increment, S, mp, &increment)) {
            Obj *slot = &S[localElement(mp, local)];
            if (isInt(*slot) && isInt(increment)) {
                *slot = *slot + increment - 1;  // the sum, wrapped to 31 bits
                bool isCommand = objClass(cmd) == CommandClass;
                nextCmd = isCommand ? FIELD(cmd, Cmd_nextBlock) : nilObj;
                result = nilObj;
                if (__builtin_expect(profileTick != 0, 0)) takeProfileSample(cmd, STACK, mp);
                if (__builtin_expect(stopFlag != 0, 0)) {
                    S[sp] = name;
                    S[sp + 1] = increment;
                    sp += 2;
                    RAISE_HW(sp);
                    goto stopPath;
                }
                if (nextCmd != nilObj) {
                    cmd = nextCmd;
                    goto startCommand;
                }
                if (isCommand) goto commandEnd;
                goto blockEnd;
            }
        }
    }

evalArgs:
    for (;;) {
        int k = sp - fp;
        if (k >= nargs) goto dispatch;
        if (k > 0) {
            // The and/or short cut: the argument evaluated last decides.
            Obj last = S[sp - 1];
            if (last == trueObj) {
                Obj op = resolvedOpWord(cmd);
                if (op == orWord || (op == 0 && nameIs(cmd, "or"))) goto dispatch;
            } else if (last == falseObj) {
                Obj op = resolvedOpWord(cmd);
                if (op == andWord || (op == 0 && nameIs(cmd, "and"))) goto dispatch;
            }
        }
        GROW_STACK(nargs);
        Obj arg = FIELD(cmd, Cmd_firstArg + k);
        if (!isReporterObj(arg)) {
            S[sp++] = arg;
            continue;
        }
        // The cache is read only when the Reporter was resolved, as only call
        // sites are; one with fewer fields is a literal (below).
        Obj cached;
        if (resolvedOpWord(arg) == W(OpVarRead) && (cached = FIELD(arg, Cmd_cache)) != nilObj) {
            S[sp++] = readCached(obj2intRaw(cached), arg, S, mp);
            continue;
        }
        int argCount = objWords(arg) - CmdFieldCount;
        if (argCount < 0) {
            S[sp++] = arg;
            continue;
        }
        Obj op = resolvedOpWord(arg);
        if (inlineOp(op) && argCount > 0 && fitsInline(sp, argCount, STACK_END) && !stopFlag) {
            Obj *args = &S[sp + ReporterFrameSize];
            // Every argument read here lies below the high-water mark, even
            // one past the deciding argument of and/or, which the plain
            // steps never write: the saved stack's free part must stay nil.
            RAISE_HW(sp + ReporterFrameSize + argCount);
            writeReporterFrame(S, sp, fp, cmd);
            InlineSpot spot;  // filled where inline evaluation ends below this level
            int i = 0;
            Obj value;
            InlineOutcome o = InlineValue;
            for (; i < argCount; i++) {
                Obj a = FIELD(arg, Cmd_firstArg + i);
                if (leafValue(a, S, mp, &args[i])) continue;
                if (isAndOr(op) || !inlineEligible(a, sp + ReporterFrameSize + i, STACK_END)) break;
                o = inlineOperand(a, sp + ReporterFrameSize + i, arg, sp, S, mp, STACK, STACK_END, hw, result, &spot);
                if (o != InlineValue) break;
            }
            if (o == InlineValue) {
                // Every operand at this level was evaluated inline, or the
                // loop ended at one that cannot be.
                o = finishInline(arg, op, argCount, args, i, STACK, mp, &value);
                if (o == InlineValue) {
                    result = value;
                    S[sp++] = value;
                    goto delivered;
                }
                if (o == InlineGaveUp) {
                    // Go on with the plain steps where it ended. The
                    // arguments of and/or are evaluated afresh, with the
                    // short cut.
                    fp = sp + ReporterFrameSize;
                    sp = fp + (isAndOr(op) ? 0 : i);
                    cmd = arg;
                    nargs = argCount;
                    continue;
                }
                result = value;
                spot = {1, arg, nilObj, nilObj, sp, 0, 0, evaluatedCount(op, argCount, args)};
            }
            // A stop, or giving up below this level: the frames down to
            // that level, and the plain steps or the stop path from there.
            FrameSpot f = inlineFrames(S, fp, cmd, spot);
            fp = f.fp;
            sp = f.sp;
            cmd = f.cmd;
            nargs = f.nargs;
            if (o == InlineGaveUp) continue;
            nextCmd = nilObj;
            goto stopPath;
        }
        writeReporterFrame(S, sp, fp, cmd);
        sp += ReporterFrameSize;
        cmd = arg;
        fp = sp;
        nargs = argCount;
    }

delivered:
    if (sp - fp == 1) {
        if (nargs == 2) CONDITION_DECIDED();
        // A `return` whose value has just been delivered leaves the function
        // at once, as its dispatch would.
        if (nargs == 1 && mp != 0 && resolvedOpWord(cmd) == W(OpReturn)) {
            RAISE_HW(sp);
            sp = mp + CallBodyStart;
            goto doReturn;
        }
    }
    // A true value delivered to an `if` dispatches it at once with what has
    // been evaluated, so the later conditions and bodies are never evaluated.
    // Whatever its place: a reporter in a body's place that answers true
    // follows conditions none of which was true, so nothing is selected.
    if (result == trueObj && (nargs & 1) == 0) {
        Obj op = resolvedOpWord(cmd);
        if (op == W(OpIf) || (op == 0 && nameIs(cmd, "if"))) goto dispatch;
    }
    goto evalArgs;

dispatch:
    RAISE_HW(sp);
    {
        Obj op = currentBinding(cmd, nargs, sp - fp, &S[fp]);
        nextCmd = objClass(cmd) == CommandClass ? FIELD(cmd, Cmd_nextBlock) : nilObj;
        if (!(op & 1)) {
            result = primitiveValue(op, nargs, sp - fp, &S[fp]);
            goto afterOp;
        }
        switch (op) {
        case W(OpVarRead):
            result = readVariable(siteBinding(cmd, ARG(0), S, mp), ARG(0), S, mp);
            goto afterOp;
        case W(OpVarAssign):
            assignFast(siteBinding(cmd, ARG(0), S, mp), ARG(0), ARG(1), S, mp);
            result = nilObj;
            goto afterOp;
        case W(OpLocal):
            if (sp - fp >= 2) assignFast(siteBinding(cmd, ARG(0), S, mp), ARG(0), S[sp - 1], S, mp);
            result = nilObj;
            goto afterOp;
        case W(OpVarIncrease): {
            int b = siteBinding(cmd, ARG(0), S, mp);
            int local = b - BindLocal;
            result = nilObj;
            // In place only inside the frame's own elements (see storeLocal).
            if (static_cast<unsigned>(local) < 0x400u && mp && localElement(mp, local) >= 1 &&
                localElement(mp, local) >= argBase(S, mp) && isInt(S[localElement(mp, local)]) && isInt(ARG(1))) {
                S[localElement(mp, local)] += ARG(1) - 1;  // the sum, wrapped to 31 bits
            } else {
                increaseVariable(b, ARG(0), ARG(1), S, mp);
            }
            goto afterOp;
        }
        case W(OpArgCount):
            result = mp ? S[mp + CallPassed] : int2obj(0);
            goto afterOp;
        case W(OpArg):
            result = nilObj;
            if (mp && isInt(ARG(0)) && obj2intRaw(ARG(0)) >= 1 && obj2intRaw(ARG(0)) <= passedCount(S, mp))
                result = S[argElement(S, mp, static_cast<unsigned>(obj2intRaw(ARG(0)) - 1))];
            goto afterOp;
        case W(OpIf): {
            result = nilObj;
            Obj body = selectedBody(cmd, &S[fp], sp - fp, nargs);
            if (body != nilObj) ENTER_BLOCK_BODY(W(OpIf), body);
            goto afterOp;
        }
        case W(OpRepeat): {
            result = nilObj;
            int count = repeatCount(ARG(0));
            Obj body = bodyField(cmd, 1);
            if (isCommandObj(body) && count > 0) {
                S[fp + Repeat_count] = int2obj(count);
                S[fp + Repeat_command] = cmd;
                S[fp + Repeat_action] = W(OpRepeat);
                ENTER_BODY(RepeatFrameSize, body);
            }
            goto afterOp;
        }
        case W(OpWhile): {
            result = nilObj;
            Obj body = bodyField(cmd, 1);
            if (ARG(0) == trueObj && isCommandObj(body)) ENTER_BLOCK_BODY(W(OpWhile), body);
            goto afterOp;
        }
        case W(OpAnimate): {
            result = nilObj;
            Obj body = bodyField(cmd, 0);
            if (isCommandObj(body)) ENTER_BLOCK_BODY(W(OpAnimate), body);
            goto afterOp;
        }
        case W(OpUninterruptedly): {
            result = nilObj;
            Obj body = bodyField(cmd, 0);
            if (isCommandObj(body)) {
                S[fp + Unint_savedLimit] = int2obj(tickLimit);
                S[fp + Unint_command] = cmd;
                S[fp + Unint_action] = W(OpUninterruptedly);
                tickLimit = 0;
                ENTER_BODY(UninterruptedFrameSize, body);
            }
            goto afterOp;
        }
        case W(OpWaitUntil):
            result = nilObj;
            if (ARG(0) == falseObj) {
                setWaitReason("display");
                stopFlag = 1;
                nextCmd = cmd;
            }
            goto afterOp;
        case W(OpFor): {
            result = nilObj;
            LoopStart loop = startFor(cmd, S, fp, sp, mp);
            if (loop.fp == 0) goto afterOp;
            fp = loop.fp;
            sp = loop.sp;
            RAISE_HW(sp);
            nextCmd = loop.body;
            goto afterOp;
        }
        case W(OpReturn):
            result = ARG(0);
            if (mp == 0) goto afterOp;
            sp = mp + CallBodyStart;
            goto doReturn;
        case W(OpGC): {
            // The tasks the interrupt key stopped are kept over the
            // collection with the registers.
            FIELD(vmRoots, Root_interrupted) = interrupted;
            Registers r = collectWithRegisters(REGISTERS(), hw, ARG(0) == trueObj);
            LOAD_REGISTERS(r);
            interrupted = FIELD(vmRoots, Root_interrupted);
            FIELD(vmRoots, Root_interrupted) = nilObj;
            hw = clearMark(sp, STACK_END);
            goto afterOp;
        }
        case W(OpCurrentTask): {
            int savedStop = stopFlag;
            SAVE_REGISTERS(cmd, nextCmd, nilObj);
            stopFlag = savedStop;
            result = currentTask;
            goto afterOp;
        }
        case W(OpResume): {
            result = nilObj;
            Obj t = resumeTarget(ARG(0));
            if (t == nilObj) goto afterOp;
            bool singleStep = ARG(1) == trueObj;
            SAVE_REGISTERS(cmd, nextCmd, nilObj);
            switcher = currentTask;
            currentTask = t;
            if (interrupted != nilObj) forgetInterrupted(interrupted, t);
            debugeeTask = nilObj;
            errorFlag = 0;
            stopFlag = singleStep ? 1 : 0;
            ticks = 0;
            goto loadTask;
        }
        case W(OpLastReceiver):
            result = lastReceiver(S, mp);
            goto afterOp;
        case W(OpIsNil):
            result = bool2obj(ARG(0) == nilObj);
            goto afterOp;
        case W(OpNotNil):
            result = bool2obj(ARG(0) != nilObj);
            goto afterOp;
        case W(OpCallUser): {
            // An and/or short cut may have dispatched before every argument was
            // evaluated: only the evaluated ones are passed.
            int n = sp - fp;
            Obj f = FIELD(cmd, Cmd_cache);
            if (f == nilObj) {
                f = findMethod(FIELD(cmd, Cmd_primName), ARG(0), n > 0, currentModule);
                FIELD(cmd, Cmd_cache) = f;
                FIELD(cmd, Cmd_cachedClassID) = int2obj(n > 0 ? classOfValue(ARG(0)) : 0);
            }
            result = nilObj;
            const FunctionShape *shape = shapeOf(f);
            if (shape == nullptr) goto afterOp;
            if (n == 0 && shape->method) {
                failure("A method call must have at least one argument");
                goto afterOp;
            }
            Obj body = shape->body;
            if (body == nilObj) goto afterOp;
            Obj module = shape->module;
            int fill = (shape->params > n ? shape->params - n : 0) + shape->locals;
            GROW_STACK(fill + CallFrameSize);
            fillNils(&S[sp], fill);
            sp += fill;
            int m = sp - CallArgBase;
            S[m + CallArgBase] = int2obj(fp);
            S[m + CallPassed] = int2obj(n);
            S[m + CallFunction] = f;
            S[m + CallCallerMp] = int2obj(mp);
            S[m + CallCommand] = cmd;
            S[m + CallAction] = objClass(cmd) == ReporterClass ? W(ReturnToReporter) : W(ReturnToCommand);
            mp = m;
            sp = mp + CallBodyStart;
            RAISE_HW(sp);
            currentModule = module != nilObj ? module : topLevelModule;
            cmd = body;
            goto startCommand;
        }
        case W(OpCall):
        case W(OpCallWith): {
            result = nilObj;
            if (op == W(OpCallWith)) {
                int s = callWithSize(S, fp, sp - fp);
                if (s < 0) goto afterOp;
                GROW_STACK(s);
            }
            Redirect r = redirectCall(op, cmd, S, fp, sp - fp);
            if (r.copy == nilObj) goto afterOp;
            cmd = r.copy;
            nargs = r.count;
            sp = fp + r.count;
            goto dispatch;
        }
        case W(OpAdd):
        case W(OpSub):
        case W(OpLess):
            result = applyInline(op, nargs, &S[fp]);
            goto afterOp;
        default:  // noop, and the numbers that are only block-end actions
            result = nilObj;
            goto afterOp;
        }
    }

afterOp:
    if (__builtin_expect(profileTick != 0, 0)) takeProfileSample(cmd, STACK, mp);
    if (__builtin_expect(stopFlag != 0, 0)) goto stopPath;
    sp = fp;

nextOrEnd:
    if (nextCmd != nilObj) {
        cmd = nextCmd;
        goto startCommand;
    }

blockEnd:
    // sp == fp: the top of the stack is where the finished command began.
    if (isReporterObj(cmd)) DELIVER_TO_CALLER(delivered);
commandEnd: {
        Obj action = S[sp - 1];
        // Every blockFrame lies above the bottom pair: an action whose frame
        // would reach below element 3 can only come from a damaged stack
        // (a frame the interpreter pushed since the last write is never one).
        switch (action) {
        case W(STOP):
            goto taskEnd;
        case W(OpIf):
            if (sp - BodyFrameSize < 3) goto vmBug;
            cmd = S[sp - BodyFrameSize + Body_command];
            POP_FRAME_AND_FOLLOW(BodyFrameSize);
        case W(OpRepeat): {
            int f = sp - RepeatFrameSize;
            bool trusted = TRUSTED(f);
            if (!trusted && f < 3) goto vmBug;
            cmd = S[f + Repeat_command];
            int count = obj2intRaw(S[f + Repeat_count]) - 1;
            // The structure may be a Reporter (a repeat whose value is asked
            // for): its body is read the same way.
            Obj body;
            if (trusted)
                body = FIELD(cmd, Cmd_firstArg + 1);  // a Command when the loop started
            else
                body = isCallSite(cmd) && objWords(cmd) > CmdFieldCount + 1 ? FIELD(cmd, Cmd_firstArg + 1) : nilObj;
            if (count > 0 && (trusted || isCommandObj(body))) {
                S[f + Repeat_count] = int2obj(count);
                nextCmd = body;
                TICK_CHECK();
                goto nextOrEnd;
            }
            POP_FRAME_AND_FOLLOW(RepeatFrameSize);
        }
        case W(OpAnimate):
            if (sp - BodyFrameSize < 3) goto vmBug;
            cmd = S[sp - BodyFrameSize + Body_command];
            sp -= BodyFrameSize;
            fp = sp;
            setWaitReason("display");
            stopFlag = 1;
            goto startCommand;
        case W(OpWhile):
            if (sp - BodyFrameSize < 3) goto vmBug;
            cmd = S[sp - BodyFrameSize + Body_command];
            sp -= BodyFrameSize;
            fp = sp;
            nextCmd = cmd;
            TICK_CHECK();
            goto nextOrEnd;
        case W(OpFor): {
            int f = sp - RangeFrameSize;
            bool trusted = TRUSTED(f);
            if (!trusted && f < 3) goto vmBug;
            cmd = S[f + Range_command];
            int current = obj2intRaw(S[f + Range_current]) + 1;
            if (current <= obj2intRaw(S[f + Range_last]) &&
                (trusted || (isCallSite(cmd) && objWords(cmd) >= CmdFieldCount + 3 &&
                             isCommandObj(FIELD(cmd, Cmd_firstArg + 2))))) {
                S[f + Range_current] = int2obj(current);
                assignFast(obj2intRaw(S[f + Range_binding]), FIELD(cmd, Cmd_firstArg), int2obj(current), S, mp);
                nextCmd = FIELD(cmd, Cmd_firstArg + 2);
                TICK_CHECK();
                goto nextOrEnd;
            }
            POP_FRAME_AND_FOLLOW(RangeFrameSize);
        }
        case W(ForListEnd): {
            int f = sp - ItemsFrameSize;
            bool trusted = TRUSTED(f);
            if (!trusted && f < 3) goto vmBug;
            cmd = S[f + Items_command];
            Obj items = S[f + Items_array];
            int index = obj2intRaw(S[f + Items_index]) + 1;
            // A frame that library code may have changed is checked: its
            // index, bounded as unsigned, stays inside the Array.
            if (index < obj2intRaw(S[f + Items_end]) &&
                (trusted || (isArray(items) && static_cast<unsigned>(index) < static_cast<unsigned>(objWords(items)) &&
                                isCallSite(cmd) && objWords(cmd) >= CmdFieldCount + 3 &&
                                isCommandObj(FIELD(cmd, Cmd_firstArg + 2))))) {
                S[f + Items_index] = int2obj(index);
                assignFast(obj2intRaw(S[f + Items_binding]), FIELD(cmd, Cmd_firstArg), FIELD(items, index + 1), S, mp);
                nextCmd = FIELD(cmd, Cmd_firstArg + 2);
                TICK_CHECK();
                goto nextOrEnd;
            }
            POP_FRAME_AND_FOLLOW(ItemsFrameSize);
        }
        case W(OpUninterruptedly): {
            int f = sp - UninterruptedFrameSize;
            if (f < 3) goto vmBug;
            cmd = S[f + Unint_command];
            tickLimit = obj2intRaw(S[f + Unint_savedLimit]);
            POP_FRAME_AND_FOLLOW(UninterruptedFrameSize);
        }
        case W(ReturnToReporter):
        case W(ReturnToCommand):
            if (mp == 0 || sp != mp + CallBodyStart) goto vmBug;
            goto doReturn;
        default:
            goto vmBug;
        }
    }

doReturn: {
    // sp == mp + 5: the top of the running function's call frame. Frames
    // are checked as they become current, so that a stack changed by
    // library code cannot make the interpreter read outside it.
    Obj caller = S[mp + CallCommand];
    Obj action = S[mp + CallAction];
    if (!TRUSTED(mp + CallArgBase) && (!frameIntact(S, mp) || !isCallSite(caller))) goto vmBug;
    sp = fp = argBase(S, mp);
    mp = callerMp(S, mp);
    if (sp < suspectBelow) suspectBelow = sp;
    if (mp == 0) {
        currentModule = consoleModule;
    } else if (TRUSTED(mp + CallArgBase)) {
        Obj module = FIELD(frameFunction(S, mp), Func_module);  // a Function when it was called
        currentModule = module != nilObj ? module : topLevelModule;
    } else {
        if (!frameIntact(S, mp)) goto vmBug;
        currentModule = moduleOf(frameFunction(S, mp));
    }
    cmd = caller;
    if (action == W(ReturnToCommand)) {
        result = nilObj;
        nextCmd = nextBlockOf(caller);
        if (stopFlag) goto stopPath;
        goto nextOrEnd;
    }
    nextCmd = nilObj;
    if (stopFlag) goto stopPath;
    // The value goes into the calling reporter's frame, without the `if`
    // short cut.
    DELIVER_TO_CALLER(evalArgs);
}

growthStop:
    // The pending command is not dispatched; it starts afresh if the task
    // is ever resumed.
    reportFields = true;
    nextCmd = cmd;
    sp = sp > fp ? sp : fp;

stopPath: {
    if (interruptPending) interrupted = recordInterrupt(interrupted);
    Obj resumer = taskToResumeOf(currentTask, interrupted);
    // The report reads the failed operation's arguments, which saveStack is
    // about to clear when they lie above sp (a stop at a return).
    if (resumer == nilObj && errorFlag) printStopReport(cmd, STACK, reportFields ? 0 : fp, sp - fp);
    reportFields = false;
    SAVE_REGISTERS(cmd, nextCmd, result);
    if (resumer != nilObj) {
        switcher = currentTask;
        currentTask = resumer;
        stopFlag = 0;
        errorFlag = 0;
        goto loadTask;
    }
    currentModule = sessionModule;
    return result;
}

taskEnd: {
    SAVE_REGISTERS(nilObj, nilObj, result);
    Obj resumer = taskToResumeOf(currentTask, interrupted);
    if (resumer != nilObj) {
        switcher = currentTask;
        currentTask = resumer;
        endedInReporter = false;
        goto loadTask;
    }
    currentModule = sessionModule;
    return endedInReporter ? result : nilObj;
}

vmBug:
    printf("VM bug: unknown blockEndAction %d sp %d\n", static_cast<int>(S[sp - 1]), static_cast<int>(int2obj(sp)));
    debugeeTask = currentTask;
    currentTask = nilObj;
    currentModule = sessionModule;
    return nilObj;

loadTask: {
    const char *problem = taskLoadProblem(currentTask);
    if (problem) {
        // Neither the refused object nor its stack is touched: the failure
        // is recorded in the task that asked for the switch, if any.
        currentTask = switcher;
        failure(problem);
        currentModule = sessionModule;
        return nilObj;
    }
    Registers r = loadedRegisters(currentTask);
    LOAD_REGISTERS(r);
    suspectBelow = INT_MAX;  // every frame of a loaded stack is checked once
    seenWrites = structureWrites;
    hw = clearMark(sp, STACK_END);
    if (__builtin_expect(interruptPending != 0, 0)) {
        // The interrupt key was pressed while control passed to this task
        // (`resume` clears the flags that the handler set): the task stops
        // at once, where it stands, with the interrupt as its reason.
        stopFlag = 1;
        errorFlag = 1;
        goto stopPath;
    }
    sp = fp;
    goto nextOrEnd;
}
}
