/* A plug-in for the registry tests: one category with one primitive that
 * answers the small integer 42, and a row that replaces the core "sqrt". */
#include "qo_plugin.h"

static Obj answer(int nargs, Obj args[]) {
    (void)nargs;
    (void)args;
    return (42u << 1) | 1u;
}

static PrimitiveEntry rows[] = {
    {"-----", 0, "Test Plugin"},
    {"testPluginAnswer", answer, "Answer 42."},
    {"sqrt", answer, "Replaced square root."},
};

PrimitiveEntry *primList(int *rowCount) {
    *rowCount = sizeof rows / sizeof rows[0];
    return rows;
}
