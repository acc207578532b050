// Scripts, files and console entries of QO source text (stubs until the
// reader lands).
#include "parser.h"

void parse_setSourceString(Parser *parser, const char *name, const char *bytes, int length) {
    *parser = Parser{};
    parser->bytes = bytes;
    parser->end = length < 0 ? 0 : length;
    parser->sourceName = name;
    parser->lineNumber = 1;
}
Obj parse_nextScript(Parser *, int) { return nilObj; }
void parse_runFile(const char *) {}
void parse_runScriptsInBuffer(const char *, const char *, int) {}
Obj parse_scriptFromPrompt(Parser *, const char *, int) { return promptIncomplete; }
void parse_runScripts(Parser *, const char *) {}
