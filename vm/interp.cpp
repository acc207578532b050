// The interpreter loop (stub until the evaluator lands).
#include "interp.h"

int ticks = 0;
int tickLimit = 0;

Obj run(Obj) { return nilObj; }
void saveStack(Obj, Obj, Obj, int, int, int) {}
int variableBinding(Obj, int) { return BindUnknown; }
