// The interpreter: `run` evaluates code trees as tasks on an explicit value
// stack (an Array in the Task's `stack` field), never recursing on the machine
// stack for calls made by scripts. This header names the entry points, the
// process-wide interpreter state, the opcodes (shared with the block-end
// actions of frames) and the variable-binding codes that the rest of the VM
// and the unit tests see.
#pragma once

#include <atomic>

#include "qo.h"

// ---- Opcodes and block-end actions (small integers on the stack) ----

enum Opcode : int {
    STOP = 100,
    OpVarRead = 101,
    OpVarAssign = 102,
    OpLocal = 103,
    OpVarIncrease = 104,
    OpArgCount = 105,
    OpArg = 106,
    OpIf = 110,
    OpRepeat = 111,
    OpAnimate = 112,
    OpWhile = 113,
    OpWaitUntil = 114,
    OpFor = 115,
    ForListEnd = 116,  // block-end action of `for` over a List or Array
    OpReturn = 117,
    ReturnToReporter = 118,  // block-end action of a call frame under a Reporter
    ReturnToCommand = 119,   // ... under a Command
    OpGC = 120,
    OpCurrentTask = 121,
    OpResume = 122,
    OpUninterruptedly = 123,
    OpLastReceiver = 124,
    OpIsNil = 125,
    OpNotNil = 126,
    OpCallUser = 127,
    OpCall = 128,
    OpCallWith = 129,
    OpAdd = 130,
    OpSub = 131,
    OpLess = 132,
    OpNoop = 133,
};

// ---- Variable bindings (cached in a call site's `cache` as small integers) ----

// Index k of a kind is its base + k while k is below the base (each range
// is as long as its base).
constexpr int BindArg = 0x400;
constexpr int BindLocal = 0x800;
constexpr int BindField = 0x1000;
constexpr int BindModule = 0x2000;
constexpr int BindBadName = 0x4000;
constexpr int BindUnknown = 0x4001;
constexpr int BindTooMany = 0x4002;  // the index lies past even the wide range
// A larger index has a wide binding: the kind's wide base + the index, for
// an index below WideBindSpan. The wide ranges follow each other above all
// of the above, in the order argument, local, field, module: a wide
// binding's kind is its value shifted right by WideBindShift, less one.
constexpr int WideBindShift = 24;
constexpr int WideBindSpan = 1 << WideBindShift;
constexpr int WideBindArg = 1 * WideBindSpan;
constexpr int WideBindLocal = 2 * WideBindSpan;
constexpr int WideBindField = 3 * WideBindSpan;
constexpr int WideBindModule = 4 * WideBindSpan;
constexpr int WideBindEnd = 5 * WideBindSpan;
static_assert(WideBindEnd <= MaxSmallInt);

// ---- Interpreter state ----

extern int ticks;      // counted loop ends since `run` started or the last `resume`
extern int tickLimit;  // 0: no time slicing
extern volatile sig_atomic_t profileTick;  // raised by the SIGPROF handler
extern std::atomic<bool> timerActive;      // the profiling timer thread runs while set

constexpr int InitialStackSize = 200;

// Counts the steps that may have written into a code tree or into the
// running stack: every primitive except those that write no object that
// existed before the call, an assignment to a module variable or to a field
// of a built-in object, a local stored below its own frame, a profile
// sample, the loading of a task. The interpreter trusts the frames, loop
// commands and Function shapes that it pushed or checked itself only while
// this count has not moved since, and checks them again when it has.
extern unsigned structureWrites;

// The only entry into the interpreter: resumes a Task, or runs a Command list
// or a single Reporter in a fresh Task; nil makes a fresh Task and answers nil.
Obj run(Obj x);

// Writes the registers into currentTask (stack indices are 1-based element
// numbers, 0 for none), sets the free part of the stack to nil, marks an
// error stop and clears stopFlag. Elements at or above clearTo are known to
// be nil already and are not cleared (INT_MAX: clear the whole free part).
void saveStack(Obj currentBlock, Obj nextBlock, Obj result, int sp, int fp, int mp, int clearTo);

// The binding of a variable name for the running code: mp is the element
// number of the current call frame in currentTask's stack, 0 at top level.
int variableBinding(Obj name, int mp);

// ---- Shared by the interpreter's files (interp.cpp, tasks.cpp) ----

// The word of a small integer n, usable in constant expressions (switch cases).
constexpr Obj smallIntWord(int n) { return static_cast<Obj>(2 * n + 1); }

// ---- Frame layouts on the value stack ----
//
// A callFrame is named by mp, the element holding the number of arguments
// passed; its other elements lie at these offsets from mp. Below it, from
// the argument base up: the arguments passed, a nil for each parameter not
// passed, then the locals, local k at element mp - 2 - k.
enum CallFrameSlot : int {
    CallArgBase = -1,   // stackIndex of the first argument
    CallPassed = 0,     // number of arguments passed
    CallFunction = 1,   // the Function running
    CallCallerMp = 2,   // the caller's mp, 0 at top level
    CallCommand = 3,    // the calling command
    CallAction = 4,     // ReturnToReporter or ReturnToCommand
};
constexpr int CallFrameSize = 6;
constexpr int CallBodyStart = 5;  // sp = mp + 5 when the body starts
constexpr int localElement(int mp, int k) { return mp - 2 - k; }

// A reporterFrame: at p the caller's fp, at p + 1 the caller; the
// reporter's own arguments begin at p + 2.
enum ReporterFrameSlot : int { ReporterSavedFp = 0, ReporterCaller = 1 };
constexpr int ReporterFrameSize = 2;

// The blockFrames of the control structures, lowest element first; the
// block-end action is always on top.
enum BodyFrameSlot : int { Body_command, Body_action, BodyFrameSize };  // if, while, animate
enum RepeatFrameSlot : int { Repeat_count, Repeat_command, Repeat_action, RepeatFrameSize };
enum RangeFrameSlot : int { Range_binding, Range_last, Range_current, Range_command, Range_action, RangeFrameSize };
enum ItemsFrameSlot : int {
    Items_array, Items_binding, Items_end, Items_index, Items_command, Items_action, ItemsFrameSize
};
enum UninterruptedFrameSlot : int { Unint_savedLimit, Unint_command, Unint_action, UninterruptedFrameSize };

// Whether the callFrame at element m of a stack (S[i] is element i) holds
// positions that lie inside it: its argument base above the bottom pair and
// below the frame, as many arguments as fit between, and a caller's mp of 0
// or below the argument base.
[[gnu::always_inline]] inline bool frameIntact(const Obj *S, int m) {
    Obj base = S[m + CallArgBase], passed = S[m + CallPassed], caller = S[m + CallCallerMp];
    if (!(base & passed & caller & 1)) return false;  // all three small integers
    int b = obj2intRaw(base), n = obj2intRaw(passed), c = obj2intRaw(caller);
    return b >= 3 && b < m && static_cast<unsigned>(n) <= static_cast<unsigned>(m - 1 - b) &&
           static_cast<unsigned>(c) < static_cast<unsigned>(b);
}

// A call site: a Command or Reporter with at least the six fields before
// its arguments.
[[gnu::always_inline]] inline bool isCallSite(Obj o) {
    if (!isObj(o)) return false;
    int c = objClass(o);
    return (c == CommandClass || c == ReporterClass) && objWords(o) >= CmdFieldCount;
}

// Why a task cannot be loaded: nullptr when it can. A task is refused unless
// it is a Task whose stack is an Array of more than 4 elements and whose sp,
// fp and mp are small integers that lie inside that stack.
const char *taskLoadProblem(Obj task);
// The stop report printed when a failure ends a run: the command's place and
// name, then `count` arguments from element `base` of the stack (or, when
// base is 0, the command's argument fields as stored), then the debug hint.
void printStopReport(Obj cmd, Obj stack, int base, int count);
// Writes one profile sample into currentTask's profileArray and resets
// profileTick; mp is the innermost call frame in stack (0 at top level).
void takeProfileSample(Obj cmd, Obj stack, int mp);
// Sets currentTask's waitReason to a new String.
void setWaitReason(const char *reason);

// ---- Profiling clock (profile.cpp) ----

void handleProfileTick(int signalNumber);
void timerLoop();
Obj primStartProfileClock(int nargs, Obj args[]);
Obj primStopProfileClock(int nargs, Obj args[]);
