// Scripts and console entries: the reader's outer layer. It prepares a
// `Parser` over a byte buffer and hands out its top-level scripts one at a
// time, or parses one console entry; running them is the loader's work
// (loader.cpp), so the reader never calls the interpreter.
#include <cstdio>

#include "parser.h"

namespace {

// The name String stored into every node: interned when short, else a fresh
// String (so every script of a long-named source gets its own copy).
Obj fileNameStringFor(const char *name) {
    return internedString(name, static_cast<int>(strlen(name)));
}

}  // namespace

void parse_setSourceString(Parser *parser, const char *name, const char *bytes, int length) {
    if (!name) name = "";
    parser->ok = 1;
    parser->inString = 0;
    parser->bytes = bytes;
    parser->end = length < 0 ? 0 : length;
    parser->pos = 0;
    parser->sourceName = name;
    parser->lineNumber = 1;
    parser->fileNameString = fileNameStringFor(name);
    parser->vString = internedString("v", 1);
    parser->depth = 0;
    parser->tooDeep = 0;
}

Obj parse_nextScript(Parser *parser, int fromPrompt) {
    // A script run since the last call may have collected garbage and moved
    // both Strings, so they are fetched again.
    parser->fileNameString = fileNameStringFor(parser->sourceName);
    parser->vString = internedString("v", 1);
    parser->ok = 1;
    parser->inString = 0;
    parser->depth = 0;
    parser->tooDeep = 0;
    skipWhiteSpace(parser);
    if (parse_atEnd(parser)) return nilObj;
    Obj script = readCmdList(parser);
    if (!fromPrompt && parser->inString)
        printf("%s:%d %s\n", parser->sourceName, parser->lineNumber, "Missing closing string quote?");
    return parser->ok ? script : nilObj;
}

Obj parse_scriptFromPrompt(Parser *parser, const char *bytes, int length) {
    parse_setSourceString(parser, "<prompt>", bytes, length);
    skipWhiteSpace(parser);
    if (parse_atEnd(parser)) return promptIncomplete;
    Obj script = parse_nextScript(parser, 1);
    return parser->ok ? script : promptIncomplete;
}
