// The table of primitive function slots (see primslots.h). It grows by
// doubling from 512 slots and is never shrunk; a function keeps its slot for
// the life of the process, so the words stored in call sites stay valid.
#include "primslots.h"

#include <cstdio>
#include <cstdlib>

PrimitiveFunction *primFunctions = nullptr;
int primFunctionCount = 0;
static int primFunctionCapacity = 0;

Obj primSlotWord(PrimitiveFunction f) {
    Obj found = findPrimSlotWord(f);
    if (found) return found;
    if (primFunctionCount >= primFunctionCapacity) {
        int capacity = primFunctionCapacity ? 2 * primFunctionCapacity : 512;
        auto *grown = static_cast<PrimitiveFunction *>(realloc(primFunctions, capacity * sizeof(PrimitiveFunction)));
        if (!grown) {
            printf("Out of memory!\n");
            exit(1);
        }
        primFunctions = grown;
        primFunctionCapacity = capacity;
    }
    if (primFunctionCount == 0) primFunctions[primFunctionCount++] = nullptr;
    primFunctions[primFunctionCount] = f;
    return static_cast<Obj>(2 * primFunctionCount++);
}
