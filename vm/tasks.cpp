// Tasks as the interpreter reads and writes them: saving the registers into
// the running Task (saveStack), the checks made before a Task is loaded, the
// report printed when a failure ends a run, and the profile samples taken
// between operations. The control flow of stops, switches, `resume` and
// `currentTask` lives in run (interp.cpp), whose registers these helpers are
// given; a Task's fields are written only here, so while a task runs they
// stay out of date, as library code expects.
#include <climits>
#include <cstdio>

#include "interp.h"
#include "prims.h"

void saveStack(Obj currentBlock, Obj nextBlock, Obj result, int sp, int fp, int mp, int clearTo) {
    Obj task = currentTask;
    if (!isTaskObj(task)) return;
    Obj stack = FIELD(task, Task_stack);
    if (isArray(stack) && sp >= 1) {
        // Only the part that was ever used can hold values: everything at or
        // above the high-water mark is nil already, however large the stack.
        int last = objWords(stack);
        if (clearTo - 1 < last) last = clearTo - 1;
        for (int i = sp; i <= last; i++) FIELD(stack, i) = nilObj;
    }
    FIELD(task, Task_sp) = int2obj(sp);
    FIELD(task, Task_fp) = int2obj(fp);
    FIELD(task, Task_mp) = int2obj(mp);
    FIELD(task, Task_currentBlock) = currentBlock;
    FIELD(task, Task_nextBlock) = nextBlock;
    FIELD(task, Task_result) = result;
    if (errorFlag) {
        Obj reason = newString("error");
        FIELD(task, Task_waitReason) = reason;
        debugeeTask = task;
    }
    stopFlag = 0;
}

const char *taskLoadProblem(Obj task) {
    if (!isTaskObj(task)) return "Bad task in resume";
    Obj stack = FIELD(task, Task_stack);
    if (!isArray(stack) || objWords(stack) <= 4) return "Task has bad stack in resume";
    Obj spWord = FIELD(task, Task_sp), fpWord = FIELD(task, Task_fp), mpWord = FIELD(task, Task_mp);
    if (!isInt(spWord) || !isInt(fpWord) || !isInt(mpWord)) return "Task has bad stack in resume";
    int size = objWords(stack);
    int sp = obj2intRaw(spWord), fp = obj2intRaw(fpWord), mp = obj2intRaw(mpWord);
    // Evaluation goes on at fp, above the bottom pair; the frame at mp (its
    // elements mp-1 to mp+4) lies wholly below fp.
    if (fp < 3 || fp > sp || sp > size + 1) return "Task has bad stack in resume";
    if (mp != 0 && (mp < 2 || mp + CallBodyStart > fp || !frameIntact(objPtr(stack) + HeaderWords - 1, mp)))
        return "Task has bad stack in resume";
    return nullptr;
}

void setWaitReason(const char *reason) {
    if (!isTaskObj(currentTask)) return;
    Obj s = newString(reason);
    FIELD(currentTask, Task_waitReason) = s;
}

void printStopReport(Obj cmd, Obj stack, int base, int count) {
    bool isCall = isCallSite(cmd);
    if (isCall && FIELD(cmd, Cmd_fileName) != nilObj) {
        // printObj prints a String raw and anything else by its kind, so a
        // name that is not a String cannot be read as bytes.
        printf("Stopped at (");
        printObj(FIELD(cmd, Cmd_fileName));
        printf(":");
        printObj(FIELD(cmd, Cmd_lineno));
        printf(")\n    ");
        printObj(FIELD(cmd, Cmd_primName));
    }
    if (base > 0) {
        int size = isArray(stack) ? objWords(stack) : 0;
        for (int i = 0; i < count && base + i <= size; i++) {
            printf(" ");
            printObj(FIELD(stack, base + i));
        }
    } else if (isCall) {
        for (int i = Cmd_firstArg; i <= objWords(cmd); i++) {
            printf(" ");
            printObj(FIELD(cmd, i));
        }
    }
    printf("\nTo debug, type: db = (debug)\n");
}

void takeProfileSample(Obj cmd, Obj stack, int mp) {
    int tick = profileTick;
    structureWrites++;  // the profile array may be any Array, the running stack too
    Obj task = currentTask;
    if (isTaskObj(task)) {
        Obj samples = FIELD(task, Task_profileArray);
        Obj index = FIELD(task, Task_profileIndex);
        if (isArray(samples) && isInt(index)) {
            int size = objWords(samples);
            int i = obj2intRaw(index);
            if (i > 0 && i < size) {
                FIELD(samples, i) = cmd;
                FIELD(samples, i + 1) = int2obj(tick);
                int limit = size < i + 101 ? size : i + 101;
                int j = i + 1;
                int stackSize = objWords(stack);
                int m = mp;
                while (m > 0 && m + CallCallerMp <= stackSize && j < limit) {
                    j++;
                    FIELD(samples, j) = FIELD(stack, m + CallFunction);
                    Obj caller = FIELD(stack, m + CallCallerMp);
                    // Callers lie below their callees; anything else ends the walk.
                    if (!isInt(caller) || obj2intRaw(caller) >= m) break;
                    m = obj2intRaw(caller);
                }
                FIELD(task, Task_profileIndex) = int2obj(j + 1);
            }
        }
    }
    profileTick = 0;
}
