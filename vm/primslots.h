// The table of primitive function slots: every registered primitive function
// has a slot in one process-wide table, and a call site's resolvedOp and the
// primitive dictionary hold the slot as the non-zero even word 2 * slot
// (opcodes are odd small-integer words). The registry fills the table at
// start-up; the interpreter calls through it. Slot 0 is never used, so the
// word 0 always means "unresolved".
#pragma once

#include "qo.h"

extern PrimitiveFunction *primFunctions;
extern int primFunctionCount;

inline PrimitiveFunction primFunctionOfWord(Obj word) { return primFunctions[word >> 1]; }

// The word of f's slot, giving f a new slot when it has none yet.
Obj primSlotWord(PrimitiveFunction f);
// The word of f's slot, or 0 when f has none.
inline Obj findPrimSlotWord(PrimitiveFunction f) {
    for (int i = 1; i < primFunctionCount; i++) {
        if (primFunctions[i] == f) return static_cast<Obj>(2 * i);
    }
    return 0;
}
