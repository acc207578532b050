/* The primitive plug-in interface of QO.
 *
 * A plug-in is a shared library placed in the folder "plugins/" of the
 * working directory. It exports one C function, primList, that stores the
 * row count of its primitive table through its argument and answers the
 * table's first row. A row names a primitive, gives its function and a help
 * text; a row named "-----" with a null function opens a category whose title
 * is its help text. Every row has a help text (possibly empty, never null).
 *
 * A primitive receives the number of arguments and a pointer to the first
 * evaluated argument, and answers one value word. Values are 32-bit words:
 * small integer n is the word 2n+1, nil is 0, true 2, false 4; other words
 * are object addresses owned by the VM's object memory.
 */
#ifndef QO_PLUGIN_H
#define QO_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t Obj;
typedef Obj (*PrimitiveFunction)(int nargs, Obj args[]);

typedef struct PrimitiveEntry {
    const char *name;           /* as scripts call it; "-----" opens a category */
    PrimitiveFunction function; /* null in a category row */
    const char *help;           /* help text, or the category's title */
} PrimitiveEntry;

/* The one function a plug-in exports. */
typedef PrimitiveEntry *(*PrimListFunction)(int *rowCount);
PrimitiveEntry *primList(int *rowCount);

#ifdef __cplusplus
}
#endif

#endif
