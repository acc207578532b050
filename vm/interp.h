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

constexpr int BindArg = 0x400;
constexpr int BindLocal = 0x800;
constexpr int BindField = 0x1000;
constexpr int BindModule = 0x2000;
constexpr int BindBadName = 0x4000;
constexpr int BindUnknown = 0x4001;

// ---- Interpreter state ----

extern int ticks;      // counted loop ends since `run` started or the last `resume`
extern int tickLimit;  // 0: no time slicing
extern volatile sig_atomic_t profileTick;  // raised by the SIGPROF handler
extern std::atomic<bool> timerActive;      // the profiling timer thread runs while set

constexpr int InitialStackSize = 200;

// The only entry into the interpreter: resumes a Task, or runs a Command list
// or a single Reporter in a fresh Task; nil makes a fresh Task and answers nil.
Obj run(Obj x);

// Writes the registers into currentTask (stack indices are 1-based element
// numbers, 0 for none), sets the free part of the stack to nil, marks an
// error stop and clears stopFlag.
void saveStack(Obj currentBlock, Obj nextBlock, Obj result, int sp, int fp, int mp);

// The binding of a variable name for the running code: mp is the element
// number of the current call frame in currentTask's stack, 0 at top level.
int variableBinding(Obj name, int mp);

// ---- Shared by the interpreter's files (interp.cpp, tasks.cpp) ----

// Elements of the running stack at or above this number are known to be nil,
// so saveStack clears only below it. Outside run it is "unknown" (INT32_MAX).
extern int stackHighWater;

// The word of a small integer n, usable in constant expressions (switch cases).
constexpr Obj smallIntWord(int n) { return static_cast<Obj>(2 * n + 1); }

// Whether the callFrame at element m of a stack (S[i] is element i) holds
// positions that lie inside it: its argument base above the bottom pair and
// below the frame, as many arguments as fit between, and a caller's mp of 0
// or below the argument base.
[[gnu::always_inline]] inline bool frameIntact(const Obj *S, int m) {
    Obj base = S[m - 1], passed = S[m], caller = S[m + 2];
    if (!(base & passed & caller & 1)) return false;  // all three small integers
    int b = obj2intRaw(base), n = obj2intRaw(passed), c = obj2intRaw(caller);
    return b >= 3 && b < m && static_cast<unsigned>(n) <= static_cast<unsigned>(m - 1 - b) &&
           static_cast<unsigned>(c) < static_cast<unsigned>(b);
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
