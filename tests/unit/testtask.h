// A fresh Task as the interpreter makes one for a run: a stack (200 elements
// unless asked otherwise) with nil and STOP at the bottom, sp and fp at
// element 3, no call frame.
#pragma once

#include "classes.h"
#include "interp.h"

inline Obj newTestTask(int stackSize = InitialStackSize) {
    Obj task = newInstance(newString("Task"), 0);
    Obj stack = newArray(stackSize);
    FIELD(stack, 2) = smallIntWord(STOP);
    FIELD(task, Task_stack) = stack;
    FIELD(task, Task_sp) = int2obj(3);
    FIELD(task, Task_fp) = int2obj(3);
    FIELD(task, Task_mp) = int2obj(0);
    return task;
}
