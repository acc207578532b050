// Tokens and code trees of QO source text (stubs until the reader lands).
#include "parser.h"

void skipWhiteSpace(Parser *) {}
int parse_firstChar(Parser *) { return -1; }
int parse_atEnd(Parser *parser) { return parser->pos >= parser->end ? 1 : 0; }
Obj readNum(Parser *) { return nilObj; }
Obj readCmd(Parser *, int) { return nilObj; }
Obj readCmdList(Parser *) { return nilObj; }
Obj internedString(const char *bytes, int length) {
    Obj s = allocateString(length);
    memcpy(objBytes(s), bytes, static_cast<size_t>(length));
    return s;
}
