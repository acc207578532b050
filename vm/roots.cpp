// The process-wide roots of the object model. Outside a collection they live
// here; the collector copies them into their slots of vmRoots before it marks
// and back after it compacts, since the objects may have moved.
#include "qo.h"

Obj vmRoots = nilObj;
#define QO_DEFINE_ROOT(name) Obj name = nilObj;
QO_SAVED_ROOTS(QO_DEFINE_ROOT)
#undef QO_DEFINE_ROOT
Obj debugeeTask = nilObj;
int readingLibrary = 0;
