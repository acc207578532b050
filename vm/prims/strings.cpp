// String primitives and the UTF-8 letter scanner.
#include "prims.h"

int utf8_next(const char *, int *) { return 0; }
int utf8_skip(const char *, int *) { return 0; }
int countLetters(const char *) { return 0; }

Obj primSubstring(int, Obj[]) { return nilObj; }
Obj primJoinStringArray(int, Obj[]) { return nilObj; }
Obj primLines(int, Obj[]) { return nilObj; }
Obj primWords(int, Obj[]) { return nilObj; }
Obj primLetters(int, Obj[]) { return nilObj; }
Obj primString(int, Obj[]) { return nilObj; }
Obj primParse(int, Obj[]) { return nilObj; }
