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
#include "interp.h"

#include <climits>
#include <cstdio>

#include "classes.h"
#include "dict.h"
#include "gc.h"
#include "methodcache.h"
#include "primslots.h"
#include "prims.h"

int ticks = 0;
int tickLimit = 0;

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

HOT bool isCallSite(Obj o) {
    if (!isObj(o)) return false;
    int c = objClass(o);
    return (c == CommandClass || c == ReporterClass) && objWords(o) >= CmdFieldCount;
}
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
void findLogicWords() {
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
    if (op == mulWord) return newFloat(x * y);
    if (op == W(OpAdd)) return newFloat(x + y);
    if (op == W(OpSub)) return newFloat(x - y);
    if (op == W(OpLess)) return bool2obj(x < y);
    if (op == lessEqualWord) return bool2obj(a == b || x <= y);
    if (op == divWord) return y != 0.0 ? newFloat(x / y) : 0;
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

int bindingIn(Obj name, Obj *S, int mp) {
    if (!isString(name)) return BindBadName;
    if (mp == 0) {
        int i = indexOfString(name, moduleField(currentModule, Module_variableNames));
        return i >= 0 ? BindModule + i : BindUnknown;
    }
    Obj f = S[mp + 1];
    if (!isFunctionObj(f)) return BindUnknown;
    int i = indexOfString(name, FIELD(f, Func_argNames));
    if (i >= 0) return BindArg + i;
    i = indexOfString(name, FIELD(f, Func_localNames));
    if (i >= 0) return BindLocal + i;
    Obj ci = FIELD(f, Func_classIndex);
    if (isInt(ci) && obj2intRaw(ci) >= 1) {
        Obj cls = classFromIndex(obj2intRaw(ci));
        if (isClassObj(cls)) {
            i = indexOfString(name, FIELD(cls, Class_fieldNames));
            if (i >= 0) return BindField + i;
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
// yields an index outside its kind's range.
enum BindingKind { BoundArg, BoundLocal, BoundField, BoundModule, BoundUnknown, BoundBad };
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
    return {b == BindUnknown ? BoundUnknown : BoundBad, 0};
}
HOT bool isFailedBinding(int b) { return decodeBinding(b).kind >= BoundUnknown; }

void bindingFailure(int b, Obj name) {
    if (b == BindUnknown) {
        char message[200];
        snprintf(message, sizeof message, "Unknown variable: %s", nameText(name));
        failure(message);
    } else {
        failure("The variable name must be a string.");
    }
}

// The module whose variables a module binding names: inside a function its
// module, at top level the current module.
Obj variableModule(Obj *S, int mp) { return mp ? moduleOf(S[mp + 1]) : currentModule; }

// Argument k of the running function is element argument base + k. Frames
// are checked as they become current, but the base lies in the stack, where
// the running function itself can rewrite it (getField (currentTask)
// 'stack', then atPut below its Function): so every use checks the element
// against the frame, with one unsigned compare: above the bottom pair and
// below the frame (mp is at least 4 in every frame).
HOT unsigned argElementOf(const Obj *S, int mp, unsigned k) {
    return static_cast<unsigned>(obj2intRaw(S[mp - 1])) + k;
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
    if (mp == 0 || !isInt(S[mp]) || obj2intRaw(S[mp]) < 1) return nilObj;
    Obj rcv = S[argElement(S, mp, 0)];
    if (isObj(rcv) && isPointerObj(rcv) && k < static_cast<unsigned>(objWords(rcv))) return rcv;
    return nilObj;
}

// The element of argument k of the running function when it has one (passed,
// or a parameter that was not passed, whose nil the call pushed), else 0. k
// is unsigned, so that no binding can name an element below the first
// argument.
unsigned argumentElement(Obj *S, int mp, unsigned k) {
    if (mp == 0 || k >= 0x400u) return 0;
    int i = static_cast<int>(k);
    if (i >= obj2intRaw(S[mp])) {
        Obj f = S[mp + 1];
        if (!isFunctionObj(f) || i >= arraySize(FIELD(f, Func_argNames))) return 0;
    }
    unsigned e = argElement(S, mp, k);
    return e == NoArgElement ? 0 : e;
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
    case BoundLocal:
        return (mp && mp - 2 - static_cast<int>(d.k) >= 1) ? S[mp - 2 - d.k] : nilObj;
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
        if (i >= arraySize(values)) {
            // A values list shorter than the names: pad it to match first.
            values = isArray(values) ? copyObj(values, arraySize(names), 1) : newArray(arraySize(names));
            FIELD(module, Module_variables) = values;
        }
        FIELD(values, i + 1) = value;
        return;
    }
    case BoundField: {
        Obj rcv = receiverWithField(S, mp, d.k);
        if (rcv != nilObj) FIELD(rcv, d.k + 1) = value;
        return;
    }
    case BoundLocal:
        if (mp && mp - 2 - static_cast<int>(d.k) >= 1) S[mp - 2 - d.k] = value;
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
    if (k < 0x400u && mp - 2 - static_cast<int>(k) >= 1) {
        *out = S[mp - 2 - k];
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
    if (k < 0x400u && mp && mp - 2 - static_cast<int>(k) >= 1) return S[mp - 2 - k];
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
    if (k < 0x400u && mp && mp - 2 - static_cast<int>(k) >= 1) {
        S[mp - 2 - k] = value;
        return;
    }
    k = static_cast<unsigned>(b - BindField);
    if (k < 0x1000u) {
        Obj rcv = receiverWithField(S, mp, k);
        if (rcv != nilObj) FIELD(rcv, k + 1) = value;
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
Obj grownStack(Obj stack, int sp, int request) {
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

// The Function that resolveCallSite has just found for the call site it bound
// to opcode 127, which dispatch then calls at once; nil otherwise. The call
// takes it instead of asking findMethod a second time for the same name,
// receiver class and module, a lookup that would certainly hit the method
// cache: it counts that hit itself.
Obj resolvedFunction = nilObj;

// The task that a stopping or ending task hands control to: its
// taskToResume, unless that is the task itself or a task that has already
// ended (its currentBlock is nil). Either would be loaded only to end again
// at once, with no operation run and so no stop check: the run would spin
// for ever, deaf even to the interrupt key. Nor is it the task that the
// interrupt key stopped in this run (`interrupted`), which two tasks naming
// each other would otherwise load again, so that no interrupt could end
// their run; only `resume` goes back to that one. Without one the run ends.
[[gnu::noinline]] Obj taskToResumeOf(Obj task, Obj interrupted) {
    if (!isTaskObj(task)) return nilObj;
    Obj next = FIELD(task, Task_taskToResume);
    if (next == task || (next == interrupted && next != nilObj) ||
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
// (found again by opcode 127), a primitive or interpreter operation, or the
// no-op after a failure. Out of line, to keep the loop's registers free.
[[gnu::noinline]] Obj resolveCallSite(Obj cmd, Obj first, bool hasArgs) {
    Obj name = FIELD(cmd, Cmd_primName);
    Obj op;
    resolvedFunction = nilObj;
    if (!isString(name)) {
        failure("Non-string primitive name");
        printlnObj(name);
        op = W(OpNoop);
    } else if ((resolvedFunction = methodCacheRecent(name, int2obj(hasArgs ? classOfValue(first) : 0))) != nilObj) {
        // The answer findMethod would give from the cache's first probe.
        methodCacheHits++;
        op = W(OpCallUser);
    } else if ((resolvedFunction = findMethod(name, first, hasArgs, currentModule)) != nilObj) {
        op = W(OpCallUser);
    } else if ((op = registryWord(dictAt(primitiveDictionary, name))) == 0) {
        char message[1000];
        snprintf(message, sizeof message, "Undefined function: %s", nameText(name));
        failure(message);
        op = W(OpNoop);
    }
    resolvedOpWord(cmd) = op;
    FIELD(cmd, Cmd_cache) = nilObj;
    FIELD(cmd, Cmd_cachedClassID) = int2obj(hasArgs ? classOfValue(first) : 0);
    return op;
}

}  // namespace

int variableBinding(Obj name, int mp) {
    Obj stack = isTaskObj(currentTask) ? FIELD(currentTask, Task_stack) : nilObj;
    if (mp != 0 && (!isArray(stack) || mp + 1 > objWords(stack))) return BindUnknown;
    return bindingIn(name, mp ? elements(stack) : nullptr, mp);
}

Obj run(Obj x) {
    stopFlag = 0;
    errorFlag = 0;
    interruptPending = 0;
    ticks = 0;
    tickLimit = 0;
    if (orWord == 0) findLogicWords();

    Obj stack = nilObj;
    Obj *S = nullptr;
    int stackEnd = 0, sp = 0, fp = 0, mp = 0, nargs = 0, hw = 0;
    Obj cmd = nilObj, nextCmd = nilObj, result = nilObj;
    Obj switcher = nilObj;       // the task that asked for the switch being made
    Obj interrupted = nilObj;    // the task that the interrupt key stopped last in this run
    bool reportFields = false;   // a stack-growth stop reports the argument fields
    bool endedInReporter = false;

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
        stack = newStack;
        S = elements(stack);
        stackEnd = InitialStackSize + 1;
        sp = fp = 3;
        hw = clearMark(sp, stackEnd);
        mp = 0;
        cmd = x;
    }

startCommand:
    if (!isCallSite(cmd)) goto blockEnd;
    fp = sp;
    nargs = objWords(cmd) - CmdFieldCount;
    // `+=` on a small-integer local of the running function, by a literal or
    // a simple read, is done here: the same two arguments on the stack, the
    // same room tests passed, the same sum as the argument loop and the
    // operation below would make.
    if (resolvedOpWord(cmd) == W(OpVarIncrease) && nargs == 2 && sp + 53 <= stackEnd && mp) {
        Obj name = FIELD(cmd, Cmd_firstArg), increment = FIELD(cmd, Cmd_firstArg + 1);
        Obj cached = FIELD(cmd, Cmd_cache);
        unsigned local = static_cast<unsigned>(obj2intRaw(cached) - BindLocal);
        if (isInt(cached) && local < 0x400u && mp - 2 - static_cast<int>(local) >= 1 && !isReporterObj(name) &&
            (!isReporterObj(increment) || simpleRead(increment, S, mp, &increment))) {
            Obj *slot = &S[mp - 2 - local];
            if (isInt(*slot) && isInt(increment)) {
                S[sp] = name;
                S[sp + 1] = increment;
                sp += 2;
                if (sp > hw) hw = sp;
                *slot = *slot + increment - 1;  // the sum, wrapped to 31 bits
                nextCmd = objClass(cmd) == CommandClass ? FIELD(cmd, Cmd_nextBlock) : nilObj;
                result = nilObj;
                goto afterOp;
            }
        }
    }

evalArgs:
    for (;;) {
        int k = sp - fp;
        if (k >= nargs) goto dispatch;
        if (k > 0) {
            Obj last = S[sp - 1];
            if (last == trueObj) {
                Obj op = resolvedOpWord(cmd);
                if (op == orWord || (op == 0 && nameIs(cmd, "or"))) goto dispatch;
            } else if (last == falseObj) {
                Obj op = resolvedOpWord(cmd);
                if (op == andWord || (op == 0 && nameIs(cmd, "and"))) goto dispatch;
            }
        }
        if (sp + nargs + 50 > stackEnd) {
            { Obj grown = grownStack(stack, sp, nargs); if (grown == nilObj) goto growthStop; stack = grown; S = elements(stack); stackEnd = objWords(stack) + 1; }
        }
        Obj arg = FIELD(cmd, Cmd_firstArg + k);
        if (isReporterObj(arg)) {
            // The cache is read only when the Reporter was resolved, as only
            // call sites are; one with fewer fields is a literal (below).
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
            // A resolved primitive or fast +, - or < whose arguments are all
            // literals, reads of the running function's arguments, locals
            // and receiver fields, or (one level down) such operations
            // themselves, is run here without the round trip through its
            // reporterFrame. Every evaluated argument and every frame lies
            // exactly where the plain steps would put it, so a stop after an
            // operation finds the stack as they leave it, and an operation that cannot
            // be run here leaves the reporter's frame in the state that
            // evaluating its arguments one by one would have reached. The
            // room tests pass for each of those arguments, so the stack
            // would not have grown on the way. The arguments of and/or are
            // only read here, since they stop at the deciding argument.
            if (inlineOp(op) && argCount > 0 && sp + 2 * argCount + 51 <= stackEnd && !stopFlag) {
                Obj *args = &S[sp + 2];
                // Every argument read here lies below the high-water mark,
                // even one past the deciding argument of and/or, which the
                // plain steps never write: the saved stack's free part must
                // stay nil.
                if (sp + 2 + argCount > hw) hw = sp + 2 + argCount;
                // The reporterFrame is written as the plain steps write it, so
                // that the running stack reads the same while the operation
                // runs (a script may read its own stack).
                S[sp] = int2obj(fp);
                S[sp + 1] = cmd;
                int i = 0;
                for (; i < argCount; i++) {
                    Obj a = FIELD(arg, Cmd_firstArg + i);
                    if (!isReporterObj(a)) {
                        args[i] = a;
                        continue;
                    }
                    if (simpleRead(a, S, mp, &args[i])) continue;
                    if (op == orWord || op == andWord) break;
                    if (__builtin_expect(!inlineOp(resolvedOpWord(a)), 1)) break;
                    Obj innerOp = resolvedOpWord(a);
                    int innerCount = objWords(a) - CmdFieldCount;
                    // The arguments of and/or stop at the deciding one: one
                    // level down they are left to its own frame.
                    if (innerCount <= 0 || innerOp == orWord || innerOp == andWord || sp + 2 + i + 2 * innerCount + 51 > stackEnd || stopFlag)
                        break;
                    Obj *innerArgs = &args[i + 2];
                    if (sp + 4 + i + innerCount > hw) hw = sp + 4 + i + innerCount;
                    args[i] = int2obj(sp + 2);
                    args[i + 1] = arg;
                    int j = 0;
                    for (; j < innerCount; j++) {
                        Obj b = FIELD(a, Cmd_firstArg + j);
                        if (!isReporterObj(b)) {
                            innerArgs[j] = b;
                            continue;
                        }
                        if (simpleRead(b, S, mp, &innerArgs[j])) continue;
                        // Two levels down: an inline operation on literals
                        // and simple reads.
                        Obj deepOp = resolvedOpWord(b);
                        int deepCount = objWords(b) - CmdFieldCount;
                        if (!inlineOp(deepOp) || deepCount <= 0 ||
                            sp + 4 + i + j + 2 * deepCount + 51 > stackEnd || stopFlag)
                            break;
                        Obj *deepArgs = &innerArgs[j + 2];
                        if (sp + 6 + i + j + deepCount > hw) hw = sp + 6 + i + j + deepCount;
                        innerArgs[j] = int2obj(sp + 4 + i);
                        innerArgs[j + 1] = a;
                        int d = 0;
                        for (; d < deepCount; d++) {
                            Obj c = FIELD(b, Cmd_firstArg + d);
                            if (!isReporterObj(c)) {
                                deepArgs[d] = c;
                                continue;
                            }
                            if (!simpleRead(c, S, mp, &deepArgs[d])) break;
                        }
                        if (d < deepCount || FIELD(b, Cmd_cachedClassID) != int2obj(classOfValue(deepArgs[0]))) break;
                        Obj value = applyInline(deepOp, deepCount, deepArgs);
                        if (profileTick) takeProfileSample(b, stack, mp);
                        if (stopFlag) {
                            result = value;
                            S[sp] = int2obj(fp);
                            S[sp + 1] = cmd;
                            args[i] = int2obj(sp + 2);
                            args[i + 1] = arg;
                            innerArgs[j] = int2obj(sp + 4 + i);
                            innerArgs[j + 1] = a;
                            fp = sp + 6 + i + j;
                            sp = fp + evaluatedCount(deepOp, deepCount, deepArgs);
                            cmd = b;
                            nargs = deepCount;
                            nextCmd = nilObj;
                            goto stopPath;
                        }
                        result = innerArgs[j] = value;
                    }
                    if (j < innerCount || FIELD(a, Cmd_cachedClassID) != int2obj(classOfValue(innerArgs[0]))) {
                        // The first j arguments of the operation one level
                        // down are evaluated: go on from there in its frame.
                        S[sp] = int2obj(fp);
                        S[sp + 1] = cmd;
                        args[i] = int2obj(sp + 2);
                        args[i + 1] = arg;
                        fp = sp + 4 + i;
                        sp = fp + j;
                        cmd = a;
                        nargs = innerCount;
                        goto evalArgs;
                    }
                    Obj value = applyInline(innerOp, innerCount, innerArgs);
                    if (profileTick) takeProfileSample(a, stack, mp);
                    if (stopFlag) {
                        result = value;
                        S[sp] = int2obj(fp);
                        S[sp + 1] = cmd;
                        args[i] = int2obj(sp + 2);
                        args[i + 1] = arg;
                        fp = sp + 4 + i;
                        sp = fp + innerCount;
                        cmd = a;
                        nargs = innerCount;
                        nextCmd = nilObj;
                        goto stopPath;
                    }
                    // The value of the operation dispatched last, as a
                    // stop before the outer operation runs saves it.
                    result = args[i] = value;
                }
                if (i == argCount && FIELD(arg, Cmd_cachedClassID) == int2obj(classOfValue(args[0]))) {
                    Obj value = applyInline(op, argCount, args);
                    result = value;
                    if (profileTick) takeProfileSample(arg, stack, mp);
                    if (stopFlag) {
                        S[sp] = int2obj(fp);
                        S[sp + 1] = cmd;
                        fp = sp + 2;
                        sp = fp + evaluatedCount(op, argCount, args);
                        cmd = arg;
                        nargs = argCount;
                        nextCmd = nilObj;
                        goto stopPath;
                    }
                    S[sp++] = value;
                    goto delivered;
                }
                if (i > 0 && op != orWord && op != andWord) {
                    // The first i arguments are evaluated: go on from there.
                    S[sp] = int2obj(fp);
                    S[sp + 1] = cmd;
                    fp = sp + 2;
                    sp = fp + i;
                    cmd = arg;
                    nargs = argCount;
                    continue;
                }
            }
            S[sp] = int2obj(fp);
            S[sp + 1] = cmd;
            sp += 2;
            cmd = arg;
            fp = sp;
            nargs = argCount;
            continue;
        }
        S[sp++] = arg;
    }

delivered:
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
    if (sp > hw) hw = sp;
    {
        Obj op = resolvedOpWord(cmd);
        bool resolve = op == 0;
        if (!resolve && nargs > 0 && (op < W(OpVarRead) || op > W(OpNotNil) || !(op & 1)))
            resolve = FIELD(cmd, Cmd_cachedClassID) != int2obj(classOfValue(S[fp]));
        if (resolve) {
            // A user call whose receiver class changed is bound again from the
            // method cache's recent hits when they hold the new class: the
            // same two hits (resolution, then the call) and the same fields
            // as resolveCallSite followed by the call's own lookup.
            Obj fn = nilObj, name = FIELD(cmd, Cmd_primName);
            Obj classKey = sp > fp ? int2obj(classOfValue(S[fp])) : 0;
            if (op == W(OpCallUser) && classKey && isString(name) &&
                (fn = methodCacheRecent(name, classKey)) != nilObj) {
                methodCacheHits += 2;
                FIELD(cmd, Cmd_cache) = fn;
                FIELD(cmd, Cmd_cachedClassID) = classKey;
            } else {
                op = resolveCallSite(cmd, sp > fp ? S[fp] : nilObj, sp > fp);
            }
        }
        nextCmd = objClass(cmd) == CommandClass ? FIELD(cmd, Cmd_nextBlock) : nilObj;
        if (!(op & 1)) {
            if (nargs != 2 || sp - fp != 2 || (result = floatBinary(op, S[fp], S[fp + 1])) == 0)
                result = primFunctionOfWord(op)(nargs, &S[fp]);
            goto afterOp;
        }
        switch (op) {
        case W(OpVarRead): {
            Obj name = sp > fp ? S[fp] : nilObj;
            result = readVariable(siteBinding(cmd, name, S, mp), name, S, mp);
            goto afterOp;
        }
        case W(OpVarAssign): {
            Obj name = sp > fp ? S[fp] : nilObj;
            int b = siteBinding(cmd, name, S, mp);
            assignFast(b, name, sp - fp > 1 ? S[fp + 1] : nilObj, S, mp);
            result = nilObj;
            goto afterOp;
        }
        case W(OpLocal): {
            if (sp - fp >= 2) {
                Obj name = S[fp];
                int b = siteBinding(cmd, name, S, mp);
                assignFast(b, name, S[sp - 1], S, mp);
            }
            result = nilObj;
            goto afterOp;
        }
        case W(OpVarIncrease): {
            Obj name = sp > fp ? S[fp] : nilObj;
            Obj increment = sp - fp > 1 ? S[fp + 1] : nilObj;
            int b = siteBinding(cmd, name, S, mp);
            result = nilObj;
            if (isFailedBinding(b)) {
                bindingFailure(b, name);
                goto afterOp;
            }
            unsigned local = static_cast<unsigned>(b - BindLocal);
            Obj value;
            if (local < 0x400u && mp && mp - 2 - static_cast<int>(local) >= 1) {
                Obj *slot = &S[mp - 2 - local];
                if (isInt(*slot) && isInt(increment)) {
                    *slot = *slot + increment - 1;  // the sum, wrapped to 31 bits
                    goto afterOp;
                }
                value = *slot;
            } else {
                value = readVariable(b, name, S, mp);
            }
            if (value == nilObj) value = int2obj(0);
            if (isInt(value) && isInt(increment)) {
                value = value + increment - 1;  // the sum, wrapped to 31 bits
            } else {
                double a = numberValue(value);
                double d = numberValue(increment);
                if (errorFlag) goto afterOp;
                value = newFloat(a + d);
            }
            assignFast(b, name, value, S, mp);
            goto afterOp;
        }
        case W(OpArgCount):
            result = mp ? S[mp] : int2obj(0);
            goto afterOp;
        case W(OpArg): {
            result = nilObj;
            if (mp && sp > fp && isInt(S[fp])) {
                int n = obj2intRaw(S[fp]);
                if (n >= 1 && n <= obj2intRaw(S[mp])) result = S[argElement(S, mp, n - 1)];
            }
            goto afterOp;
        }
        case W(OpIf): {
            result = nilObj;
            int evaluated = sp - fp;
            for (int i = 0; i + 1 < nargs && i < evaluated; i += 2) {
                if (S[fp + i] != trueObj) continue;
                Obj body = FIELD(cmd, Cmd_firstArg + i + 1);
                if (isCommandObj(body)) {
                    S[fp] = cmd;
                    S[fp + 1] = W(OpIf);
                    fp = sp = fp + 2;
                    if (sp > hw) hw = sp;
                    nextCmd = body;
                } else if (body != nilObj) {
                    failure("Bad command list in 'if'");
                }
                break;
            }
            goto afterOp;
        }
        case W(OpRepeat): {
            result = nilObj;
            Obj countArg = sp > fp ? S[fp] : nilObj;
            int count;
            if (isInt(countArg)) {
                count = obj2intRaw(countArg);
            } else if (isFloat(countArg)) {
                count = truncatedCount(evalFloat(countArg));
            } else {
                failure("First argument of 'repeat' must be an integer or float");
                goto afterOp;
            }
            Obj body = sp - fp > 1 ? S[fp + 1] : nilObj;
            if (isCommandObj(body) && count > 0) {
                S[fp] = int2obj(count);
                S[fp + 1] = cmd;
                S[fp + 2] = W(OpRepeat);
                fp = sp = fp + 3;
                if (sp > hw) hw = sp;
                nextCmd = body;
            }
            goto afterOp;
        }
        case W(OpAnimate):
        case W(OpWhile):
        case W(OpUninterruptedly): {
            result = nilObj;
            Obj body;
            if (op == W(OpWhile)) {
                if (sp - fp < 2 || S[fp] != trueObj) goto afterOp;
                body = S[fp + 1];
            } else {
                body = sp > fp ? S[fp] : nilObj;
            }
            if (!isCommandObj(body)) goto afterOp;
            if (op == W(OpUninterruptedly)) {
                S[fp++] = int2obj(tickLimit);
                tickLimit = 0;
            }
            S[fp] = cmd;
            S[fp + 1] = op;
            fp = sp = fp + 2;
            if (sp > hw) hw = sp;
            nextCmd = body;
            goto afterOp;
        }
        case W(OpWaitUntil):
            result = nilObj;
            if (sp > fp && S[fp] == falseObj) {
                setWaitReason("display");
                stopFlag = 1;
                nextCmd = cmd;
            }
            goto afterOp;
        case W(OpFor): {
            result = nilObj;
            Obj name = sp > fp ? S[fp] : nilObj;
            if (!isString(name)) {
                failure("First argument of 'for' must be a variable name");
                goto afterOp;
            }
            if (sp - fp < 3 || !isCommandObj(S[fp + 2])) goto afterOp;
            Obj range = S[fp + 1];
            Obj body = S[fp + 2];
            Obj given = range;
            int b = BindBadName;
            if (isFloat(range)) range = int2obj(truncatedCount(evalFloat(range)));
            if (isInt(range)) {
                int n = obj2intRaw(range);
                if (n <= 0) goto afterOp;
                b = bindingIn(name, S, mp);
                assignFast(b, name, int2obj(1), S, mp);
                S[fp] = int2obj(b);
                S[fp + 1] = range;
                S[fp + 2] = int2obj(1);
                S[fp + 3] = cmd;
                S[fp + 4] = W(OpFor);
                fp = sp = fp + 5;
            } else if (isArray(range) || hasClass(range, ListClass)) {
                Obj items = range;
                int index = 0, end = arraySize(range);
                if (!isArray(range)) {
                    // A List is read through its window first..last of its
                    // contents; only an Array with integer bounds counts, and
                    // the window is clamped to that Array.
                    if (objWords(range) < List_contents) goto afterOp;
                    items = FIELD(range, List_contents);
                    Obj first = FIELD(range, List_first), last = FIELD(range, List_last);
                    if (!isArray(items) || !isInt(first) || !isInt(last)) goto afterOp;
                    index = obj2intRaw(first) - 1;
                    end = obj2intRaw(last);
                    if (index < 0) index = 0;
                    if (end > objWords(items)) end = objWords(items);
                }
                if (index >= end) goto afterOp;
                b = bindingIn(name, S, mp);
                assignFast(b, name, FIELD(items, index + 1), S, mp);
                S[fp] = items;
                S[fp + 1] = int2obj(b);
                S[fp + 2] = int2obj(end);
                S[fp + 3] = int2obj(index);
                S[fp + 4] = cmd;
                S[fp + 5] = W(ForListEnd);
                fp = sp = fp + 6;
            } else {
                failure("Second argument of 'for' must be an integer, float, or array");
                goto afterOp;
            }
            if (b & BindBadName) {
                // The task stops after this operation with the frame in
                // place; its arguments go above the frame, where a reader of
                // the stopped task (and the stop report) finds them.
                S[sp] = name;
                S[sp + 1] = given;
                S[sp + 2] = body;
                sp += 3;
            }
            if (sp > hw) hw = sp;
            nextCmd = body;
            goto afterOp;
        }
        case W(OpReturn):
            result = sp > fp ? S[fp] : nilObj;
            if (mp == 0) goto afterOp;
            sp = mp + 5;
            goto doReturn;
        case W(OpGC): {
            FIELD(vmRoots, 1) = int2obj(sp);
            FIELD(vmRoots, 2) = int2obj(fp);
            FIELD(vmRoots, 3) = int2obj(mp);
            FIELD(vmRoots, 4) = int2obj(stackEnd);
            FIELD(vmRoots, 5) = cmd;
            FIELD(vmRoots, 6) = nextCmd;
            // The running stack as well: it is reachable through currentTask
            // only while library code has not replaced the task's field.
            FIELD(vmRoots, 7) = stack;
            FIELD(vmRoots, Root_interrupted) = interrupted;
            for (int i = sp; i < hw && i < stackEnd; i++) S[i] = nilObj;
            hw = clearMark(sp, stackEnd);
            debugeeTask = nilObj;
            int freed = collectGarbage(sp > fp && S[fp] == trueObj);
            sp = obj2intRaw(FIELD(vmRoots, 1));
            fp = obj2intRaw(FIELD(vmRoots, 2));
            mp = obj2intRaw(FIELD(vmRoots, 3));
            stackEnd = obj2intRaw(FIELD(vmRoots, 4));
            cmd = FIELD(vmRoots, 5);
            nextCmd = FIELD(vmRoots, 6);
            stack = FIELD(vmRoots, 7);
            interrupted = FIELD(vmRoots, Root_interrupted);
            FIELD(vmRoots, 5) = nilObj;
            FIELD(vmRoots, 6) = nilObj;
            FIELD(vmRoots, 7) = nilObj;
            FIELD(vmRoots, Root_interrupted) = nilObj;
            S = elements(stack);
            result = int2obj(freed);
            goto afterOp;
        }
        case W(OpCurrentTask): {
            int savedStop = stopFlag;
            stackHighWater = hw;
            saveStack(cmd, nextCmd, nilObj, sp, fp, mp);
            stackHighWater = INT_MAX;
            hw = clearMark(sp, stackEnd);
            stopFlag = savedStop;
            result = currentTask;
            goto afterOp;
        }
        case W(OpResume): {
            Obj t = sp > fp ? S[fp] : nilObj;
            result = nilObj;
            if (!isTaskObj(t)) {
                failure("First argument of resume must be a Task");
                goto afterOp;
            }
            if (FIELD(t, Task_mp) == nilObj) goto afterOp;
            bool singleStep = sp - fp > 1 && S[fp + 1] == trueObj;
            stackHighWater = hw;
            saveStack(cmd, nextCmd, nilObj, sp, fp, mp);
            stackHighWater = INT_MAX;
            switcher = currentTask;
            currentTask = t;
            if (t == interrupted) interrupted = nilObj;  // resumed on purpose (a debugger's proceed)
            debugeeTask = nilObj;
            errorFlag = 0;
            stopFlag = singleStep ? 1 : 0;
            ticks = 0;
            goto loadTask;
        }
        case W(OpLastReceiver): {
            result = nilObj;
            int m = mp;
            while (m > 0 && frameIntact(S, m)) {
                Obj f = S[m + 1];
                if (isFunctionObj(f) && isMethod(f)) {
                    result = S[obj2intRaw(S[m - 1])];
                    break;
                }
                int caller = obj2intRaw(S[m + 2]);
                if (caller >= m) break;
                m = caller;
            }
            goto afterOp;
        }
        case W(OpIsNil):
            result = bool2obj(sp == fp || S[fp] == nilObj);
            goto afterOp;
        case W(OpNotNil):
            result = bool2obj(sp > fp && S[fp] != nilObj);
            goto afterOp;
        case W(OpCallUser): {
            // An and/or short cut may have dispatched before every argument was
            // evaluated: only the evaluated ones are passed.
            int n = sp - fp;
            Obj f = FIELD(cmd, Cmd_cache);
            if (f == nilObj) {
                if (resolvedFunction != nilObj) {
                    f = resolvedFunction;
                    resolvedFunction = nilObj;
                    methodCacheHits++;
                } else {
                    f = findMethod(FIELD(cmd, Cmd_primName), n > 0 ? S[fp] : nilObj, n > 0, currentModule);
                }
                FIELD(cmd, Cmd_cache) = f;
                FIELD(cmd, Cmd_cachedClassID) = int2obj(n > 0 ? classOfValue(S[fp]) : 0);
            }
            result = nilObj;
            if (!isFunctionObj(f)) goto afterOp;
            if (n == 0 && isMethod(f)) {
                failure("A method call must have at least one argument");
                goto afterOp;
            }
            Obj body = FIELD(f, Func_cmdList);
            if (!isCommandObj(body)) goto afterOp;
            int params = arraySize(FIELD(f, Func_argNames));
            int locals = arraySize(FIELD(f, Func_localNames));
            int fill = (params > n ? params - n : 0) + locals;
            if (sp + fill + 6 + 50 > stackEnd) {
                { Obj grown = grownStack(stack, sp, fill + 6); if (grown == nilObj) goto growthStop; stack = grown; S = elements(stack); stackEnd = objWords(stack) + 1; }
            }
            if (fill > 0) {
                for (int i = 0; i < fill; i++) S[sp + i] = nilObj;
                sp += fill;
            }
            S[sp] = int2obj(fp);
            S[sp + 1] = int2obj(n);
            S[sp + 2] = f;
            S[sp + 3] = int2obj(mp);
            S[sp + 4] = cmd;
            S[sp + 5] = objClass(cmd) == ReporterClass ? W(ReturnToReporter) : W(ReturnToCommand);
            mp = sp + 1;
            sp = mp + 5;
            if (sp > hw) hw = sp;
            currentModule = FIELD(f, Func_module) != nilObj ? FIELD(f, Func_module) : topLevelModule;
            cmd = body;
            goto startCommand;
        }
        case W(OpCall):
        case W(OpCallWith): {
            int n = sp - fp;
            result = nilObj;
            Obj first = n > 0 ? S[fp] : nilObj;
            if (op == W(OpCall)) {
                if (n == 0) goto afterOp;
                if (!isString(first) && !isFunctionObj(first)) {
                    failure("First argument of 'call' must be a String or Function");
                    goto afterOp;
                }
                memmove(&S[fp], &S[fp + 1], static_cast<size_t>(n - 1) * sizeof(Obj));
                n--;
                sp--;
            } else {
                if (n < 2) goto afterOp;
                if (!isString(first) && !isFunctionObj(first)) {
                    failure("First argument of 'callWith' must be a String or Function");
                    goto afterOp;
                }
                Obj items = S[fp + 1];
                if (!isArray(items)) {
                    failure("Second argument of 'callWith' must be an Array");
                    goto afterOp;
                }
                int s = objWords(items);
                if (sp + s + 50 > stackEnd) {
                    { Obj grown = grownStack(stack, sp, s); if (grown == nilObj) goto growthStop; stack = grown; S = elements(stack); stackEnd = objWords(stack) + 1; }
                }
                memmove(&S[fp], objBody(items), static_cast<size_t>(s) * sizeof(Obj));
                n = s;
                sp = fp + s;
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
            cmd = copy;
            nargs = n;
            goto dispatch;
        }
        case W(OpAdd):
            if (nargs == 2 && isInt(S[fp]) && isInt(S[fp + 1])) {
                result = S[fp] + S[fp + 1] - 1;  // 2a+1 + 2b+1 - 1 = 2(a+b)+1, wrapping
            } else if (nargs != 2 || (result = floatBinary(op, S[fp], S[fp + 1])) == 0) {
                result = primAdd(nargs, &S[fp]);
            }
            goto afterOp;
        case W(OpSub):
            if (nargs == 2 && isInt(S[fp]) && isInt(S[fp + 1])) {
                result = S[fp] - S[fp + 1] + 1;
            } else if (nargs != 2 || (result = floatBinary(op, S[fp], S[fp + 1])) == 0) {
                result = primSub(nargs, &S[fp]);
            }
            goto afterOp;
        case W(OpLess):
            if (nargs == 2 && isInt(S[fp]) && isInt(S[fp + 1])) {
                result = bool2obj(static_cast<int32_t>(S[fp]) < static_cast<int32_t>(S[fp + 1]));
            } else if (nargs != 2 || (result = floatBinary(op, S[fp], S[fp + 1])) == 0) {
                result = primLess(nargs, &S[fp]);
            }
            goto afterOp;
        default:  // noop, and the numbers that are only block-end actions
            result = nilObj;
            goto afterOp;
        }
    }

afterOp:
    if (profileTick) takeProfileSample(cmd, stack, mp);
    if (stopFlag) goto stopPath;
    sp = fp;

nextOrEnd:
    if (nextCmd != nilObj) {
        cmd = nextCmd;
        goto startCommand;
    }

blockEnd:
    // sp == fp: the top of the stack is where the finished command began.
    if (isReporterObj(cmd)) {
        Obj caller = S[fp - 1];
        if (caller == W(STOP)) {
            endedInReporter = true;
            goto taskEnd;
        }
        Obj savedFp = S[fp - 2];
        if (!isInt(savedFp) || obj2intRaw(savedFp) < 3 || obj2intRaw(savedFp) > fp - 2 || !isCallSite(caller))
            goto vmBug;
        S[fp - 2] = result;
        sp = fp - 1;
        fp = obj2intRaw(savedFp);
        cmd = caller;
        nargs = objWords(caller) - CmdFieldCount;
        goto delivered;
    }
    {
        Obj action = S[sp - 1];
        // Every blockFrame lies above the bottom pair: an action whose frame
        // would reach below element 3 can only come from a damaged stack.
        int frameSize = action == W(ForListEnd) ? 6
                        : action == W(OpFor)      ? 5
                        : (action == W(OpRepeat) || action == W(OpUninterruptedly)) ? 3
                                                                                    : 2;
        if (action != W(STOP) && sp - frameSize < 3) goto vmBug;
        switch (action) {
        case W(STOP):
            goto taskEnd;
        case W(OpIf): {
            cmd = S[sp - 2];
            sp -= 2;
            fp = sp;
            nextCmd = nextBlockOf(cmd);
            goto nextOrEnd;
        }
        case W(OpRepeat): {
            Obj repeatCmd = S[sp - 2];
            int count = obj2intRaw(S[sp - 3]) - 1;
            // The structure may be a Reporter (a repeat whose value is asked
            // for): its body is read the same way.
            Obj body = isCallSite(repeatCmd) && objWords(repeatCmd) > CmdFieldCount + 1
                           ? FIELD(repeatCmd, Cmd_firstArg + 1)
                           : nilObj;
            cmd = repeatCmd;
            if (count > 0 && isCommandObj(body)) {
                S[sp - 3] = int2obj(count);
                nextCmd = body;
                if (tickLimit && ticks++ > tickLimit) goto stopPath;
                goto nextOrEnd;
            }
            sp -= 3;
            fp = sp;
            nextCmd = nextBlockOf(cmd);
            goto nextOrEnd;
        }
        case W(OpAnimate): {
            cmd = S[sp - 2];
            sp -= 2;
            fp = sp;
            setWaitReason("display");
            stopFlag = 1;
            goto startCommand;
        }
        case W(OpWhile): {
            cmd = S[sp - 2];
            sp -= 2;
            fp = sp;
            nextCmd = cmd;
            if (tickLimit && ticks++ > tickLimit) goto stopPath;
            goto nextOrEnd;
        }
        case W(OpFor): {
            Obj forCmd = S[sp - 2];
            int current = obj2intRaw(S[sp - 3]) + 1;
            cmd = forCmd;
            if (current <= obj2intRaw(S[sp - 4]) && isCallSite(forCmd) && objWords(forCmd) >= CmdFieldCount + 3 &&
                isCommandObj(FIELD(forCmd, Cmd_firstArg + 2))) {
                S[sp - 3] = int2obj(current);
                assignFast(obj2intRaw(S[sp - 5]), FIELD(forCmd, Cmd_firstArg), int2obj(current), S, mp);
                nextCmd = FIELD(forCmd, Cmd_firstArg + 2);
                if (tickLimit && ticks++ > tickLimit) goto stopPath;
                goto nextOrEnd;
            }
            sp -= 5;
            fp = sp;
            nextCmd = nextBlockOf(cmd);
            goto nextOrEnd;
        }
        case W(ForListEnd): {
            Obj forCmd = S[sp - 2];
            Obj items = S[sp - 6];
            int index = obj2intRaw(S[sp - 3]) + 1;
            cmd = forCmd;
            // The index is read back from the frame, where library code may
            // have changed it: bounded as unsigned, it stays inside the Array.
            if (index < obj2intRaw(S[sp - 4]) && isArray(items) &&
                static_cast<unsigned>(index) < static_cast<unsigned>(objWords(items)) &&
                isCallSite(forCmd) && objWords(forCmd) >= CmdFieldCount + 3 &&
                isCommandObj(FIELD(forCmd, Cmd_firstArg + 2))) {
                S[sp - 3] = int2obj(index);
                assignFast(obj2intRaw(S[sp - 5]), FIELD(forCmd, Cmd_firstArg), FIELD(items, index + 1), S, mp);
                nextCmd = FIELD(forCmd, Cmd_firstArg + 2);
                if (tickLimit && ticks++ > tickLimit) goto stopPath;
                goto nextOrEnd;
            }
            sp -= 6;
            fp = sp;
            nextCmd = nextBlockOf(cmd);
            goto nextOrEnd;
        }
        case W(OpUninterruptedly): {
            cmd = S[sp - 2];
            tickLimit = obj2intRaw(S[sp - 3]);
            sp -= 3;
            fp = sp;
            nextCmd = nextBlockOf(cmd);
            goto nextOrEnd;
        }
        case W(ReturnToReporter):
        case W(ReturnToCommand):
            if (mp == 0 || sp != mp + 5) goto vmBug;
            goto doReturn;
        default:
            goto vmBug;
        }
    }

doReturn: {
    // sp == mp + 5: the top of the running function's call frame. Frames
    // are checked as they become current, so that a stack changed by
    // library code cannot make the interpreter read outside it.
    Obj caller = S[mp + 3];
    Obj action = S[mp + 4];
    if (!frameIntact(S, mp) || !isCallSite(caller)) goto vmBug;
    sp = fp = obj2intRaw(S[mp - 1]);
    mp = obj2intRaw(S[mp + 2]);
    if (mp && !frameIntact(S, mp)) goto vmBug;
    currentModule = mp ? moduleOf(S[mp + 1]) : consoleModule;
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
    Obj frameCaller = S[fp - 1];
    if (frameCaller == W(STOP)) {
        endedInReporter = true;
        goto taskEnd;
    }
    Obj savedFp = S[fp - 2];
    if (!isInt(savedFp) || obj2intRaw(savedFp) < 3 || obj2intRaw(savedFp) > fp - 2 || !isCallSite(frameCaller))
        goto vmBug;
    S[fp - 2] = result;
    sp = fp - 1;
    fp = obj2intRaw(savedFp);
    cmd = frameCaller;
    nargs = objWords(frameCaller) - CmdFieldCount;
    goto evalArgs;
}

growthStop:
    // The pending command is not dispatched; it starts afresh if the task
    // is ever resumed.
    reportFields = true;
    nextCmd = cmd;
    sp = sp > fp ? sp : fp;

stopPath: {
    if (interruptPending) {
        interruptPending = 0;
        if (isTaskObj(currentTask)) {
            Obj reason = newString(interruptMessage);
            FIELD(currentTask, Task_errorReason) = reason;
        }
        interrupted = currentTask;
    }
    Obj resumer = taskToResumeOf(currentTask, interrupted);
    // The report reads the failed operation's arguments, which saveStack is
    // about to clear when they lie above sp (a stop at a return).
    if (resumer == nilObj && errorFlag) printStopReport(cmd, stack, reportFields ? 0 : fp, sp - fp);
    reportFields = false;
    stackHighWater = hw;
    saveStack(cmd, nextCmd, result, sp, fp, mp);
    stackHighWater = INT_MAX;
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
    stackHighWater = hw;
    saveStack(nilObj, nilObj, result, sp, fp, mp);
    stackHighWater = INT_MAX;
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
    Obj task = currentTask;
    const char *problem = taskLoadProblem(task);
    if (problem) {
        // Neither the refused object nor its stack is touched: the failure
        // is recorded in the task that asked for the switch, if any.
        currentTask = switcher;
        failure(problem);
        currentModule = sessionModule;
        return nilObj;
    }
    stack = FIELD(task, Task_stack);
    S = elements(stack);
    stackEnd = objWords(stack) + 1;
    S[2] = W(STOP);
    sp = obj2intRaw(FIELD(task, Task_sp));
    fp = obj2intRaw(FIELD(task, Task_fp));
    mp = obj2intRaw(FIELD(task, Task_mp));
    hw = clearMark(sp, stackEnd);
    if (mp) currentModule = moduleOf(S[mp + 1]);
    cmd = FIELD(task, Task_currentBlock);
    nextCmd = FIELD(task, Task_nextBlock);
    result = FIELD(task, Task_result);
    Obj limit = FIELD(task, Task_tickLimit);
    tickLimit = isInt(limit) ? obj2intRaw(limit) : 0;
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
