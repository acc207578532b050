// The reader of QO source text. A `Parser` is the state of one parse over a
// caller's byte buffer; the reader turns the text into code trees of
// `Command` nodes (statements) and `Reporter` nodes (parenthesised
// expressions), literal values and command lists linked through `nextBlock`,
// and prints its own "%s:%d %s" diagnostics without ever ending the process.
// parser.cpp holds the tokens and trees; scripts.cpp the outer layer that
// hands out top-level scripts one at a time and parses console entries. The
// reader only reads: running what it reads is the loader's (loader.h).
#pragma once

#include "qo.h"

// The state of one parse. A plain record owned by its caller (usually a local
// of the calling routine), never an object of the object memory. `bytes` and
// `sourceName` belong to the caller and must stay valid while it is used.
// `fileNameString` and `vString` may be moved by a collection between two
// scripts, so parse_nextScript fetches both again for every script.
struct Parser {
    int ok;                  // 1 while the current top-level script is well formed
    int inString;            // 1 inside a string literal (still 1 after a script: input ended in one)
    int end;                 // number of source bytes
    int pos;                 // index of the next unread byte, 0 <= pos <= end
    const char *bytes;       // the source bytes: not owned, not NUL-terminated
    const char *sourceName;  // name used in diagnostics: not owned
    int lineNumber;          // current line, from 1
    Obj fileNameString;      // sourceName as a String, stored into every node
    Obj vString;             // the interned "v", operation of every variable read
    int depth;               // nesting of parentheses and braces being read
    int tooDeep;             // 1 once the current script has passed the nesting bound
};

// Parentheses and braces nested deeper than this void the script with one
// diagnostic instead of exhausting the machine stack.
constexpr int MaxParseDepth = 4000;

// What parse_scriptFromPrompt answers for a blank or incomplete console entry:
// a word that is never a valid object, integer or constant.
constexpr Obj promptIncomplete = static_cast<Obj>(-2);

// ---- Tokens and code trees (parser.cpp) ----

void skipWhiteSpace(Parser *parser);
int parse_firstChar(Parser *parser);
int parse_atEnd(Parser *parser);
Obj readNum(Parser *parser);
Obj readCmd(Parser *parser, int inParens);
Obj readCmdList(Parser *parser);

// The String of a name, interned in sharedStrings when at most 30 bytes long.
Obj internedString(const char *bytes, int length);

// ---- Scripts and prompts (scripts.cpp) ----

void parse_setSourceString(Parser *parser, const char *name, const char *bytes, int length);
Obj parse_nextScript(Parser *parser, int fromPrompt);
Obj parse_scriptFromPrompt(Parser *parser, const char *bytes, int length);
