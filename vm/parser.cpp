// Tokens and code trees: the one reader of QO source text. It works on raw
// bytes in a single pass without backtracking. A statement's items are
// collected in a temporary Array, then turned into a `Command` (a statement)
// or a `Reporter` (a parenthesised expression) of exactly 6 + n fields; bare
// words in argument positions become variable reads unless the operation or
// the position exempts them; three items with an operator in the middle are
// read in infix form. While a statement is read, a quoted string is held as
// BinaryData so that it can never be taken for a bare word (a String); it
// becomes a String when it is placed into a node or answered. Short words are
// interned in `sharedStrings`, so equal short names share one String object.
// Every diagnostic is printed as "source:line message" and reading goes on;
// allocation never collects, so the objects held while a script is read stay
// in place.
#include "parser.h"

#include <cstdio>
#include <cstdlib>

#include "dict.h"

namespace {

// Words and numbers longer than this are cut; the rest begins the next item.
constexpr int MaxTokenBytes = 1000;
// Names up to this length are interned.
constexpr int MaxInternedBytes = 30;

void report(Parser *p, const char *message) {
    printf("%s:%d %s\n", p->sourceName, p->lineNumber, message);
}

inline int peek(Parser *p) {
    return p->pos < p->end ? static_cast<unsigned char>(p->bytes[p->pos]) : -1;
}
inline int peekAt(Parser *p, int offset) {
    int i = p->pos + offset;
    return (i >= 0 && i < p->end) ? static_cast<unsigned char>(p->bytes[i]) : -1;
}
inline void advance(Parser *p, int n) {
    int pos = p->pos + n;
    p->pos = pos < 0 ? 0 : (pos > p->end ? p->end : pos);
}
inline bool isDigit(int c) { return c >= '0' && c <= '9'; }
inline bool isLineEnd(int c) { return c == '\n' || c == '\r'; }

// Consumes the line end at pos (CR LF and LF CR count as one) and counts it.
void consumeLineEnd(Parser *p) {
    int c = peek(p);
    advance(p, 1);
    int d = peek(p);
    if ((c == '\r' && d == '\n') || (c == '\n' && d == '\r')) advance(p, 1);
    p->lineNumber++;
}

void skipToLineEnd(Parser *p) {
    while (p->pos < p->end && !isLineEnd(peek(p))) advance(p, 1);
}

// Inside a statement outside parentheses line ends end the statement, so only
// blanks, control bytes and a trailing comment are skipped here.
void skipLineWhiteSpace(Parser *p) {
    while (p->pos < p->end) {
        int c = peek(p);
        if (c == '/' && peekAt(p, 1) == '/') {
            skipToLineEnd(p);
            return;
        }
        if (c > 0x20 || isLineEnd(c)) return;
        advance(p, 1);
    }
}

bool isBareWord(Obj item) { return isString(item); }
bool isQuoted(Obj item) { return isBinaryData(item); }

// A quoted string held as BinaryData becomes a String in place; its size
// already leaves at least one NUL byte after the text.
Obj quotedToString(Obj item) {
    if (isQuoted(item)) header0(item) = StringClass;
    return item;
}

inline bool sameName(const char *a, const char *b) { return a[0] == b[0] && strcmp(a, b) == 0; }

// The 20 infix operators: = += + - * / % < <= == != >= > === & | ^ << >> >>>.
// Matched by hand because every argument word is tested.
bool isOperatorText(const char *s) {
    switch (s[0]) {
    case '=': return s[1] == 0 || (s[1] == '=' && (s[2] == 0 || (s[2] == '=' && s[3] == 0)));
    case '+': return s[1] == 0 || (s[1] == '=' && s[2] == 0);
    case '-': case '*': case '/': case '%': case '&': case '|': case '^': return s[1] == 0;
    case '<': return s[1] == 0 || ((s[1] == '=' || s[1] == '<') && s[2] == 0);
    case '>':
        return s[1] == 0 || (s[1] == '=' && s[2] == 0) ||
               (s[1] == '>' && (s[2] == 0 || (s[2] == '>' && s[3] == 0)));
    case '!': return s[1] == '=' && s[2] == 0;
    default: return false;
    }
}

bool isOperatorWord(Obj word) {
    return isBareWord(word) && isOperatorText(reinterpret_cast<const char *>(objBytes(word)));
}

bool wordIs(Obj word, const char *name) {
    return isBareWord(word) && textIs(word, name);
}

// The process-wide buffer in which string literals are collected. It only
// grows (fourfold whenever it is full) and is reused by every literal.
char *literalBuffer = nullptr;
int literalCapacity = 0;

void growLiteralBuffer() {
    int capacity = literalCapacity == 0 ? 19 : 4 * literalCapacity;
    char *grown = static_cast<char *>(realloc(literalBuffer, static_cast<size_t>(capacity)));
    if (!grown) {
        printf("Out of memory while reading a string literal\n");
        exit(1);
    }
    literalBuffer = grown;
    literalCapacity = capacity;
}

inline void literalAdd(int &length, int c) {
    if (length >= literalCapacity) growLiteralBuffer();
    literalBuffer[length++] = static_cast<char>(c);
}

Obj readQuoted(Parser *p) {
    advance(p, 1);
    p->inString = 1;
    int length = 0;
    for (;;) {
        int c = peek(p);
        if (c < 0) {
            p->ok = 0;  // inString stays 1: the caller reports the unclosed quote
            break;
        }
        if (c == '\'') {
            if (peekAt(p, 1) == '\'') {
                literalAdd(length, '\'');
                advance(p, 2);
                continue;
            }
            advance(p, 1);
            p->inString = 0;
            break;
        }
        literalAdd(length, c);
        advance(p, 1);
        if (isLineEnd(c)) {
            int d = peek(p);
            if ((c == '\r' && d == '\n') || (c == '\n' && d == '\r')) {
                literalAdd(length, d);
                advance(p, 1);
            }
            p->lineNumber++;
        }
    }
    Obj result = newBinaryObj(BinaryDataClass, length / 4 + 1);
    if (length > 0) memcpy(objBytes(result), literalBuffer, static_cast<size_t>(length));
    return result;
}

Obj readWord(Parser *p) {
    int start = p->pos;
    int length = 0;
    while (length < MaxTokenBytes) {
        int c = peek(p);
        if (c <= 0x20 || c == ')' || c == ';' || c == '}') break;  // -1 (end) included
        advance(p, 1);
        length++;
    }
    const char *word = p->bytes + start;
    if (length == 4 && memcmp(word, "true", 4) == 0) return trueObj;
    if (length == 5 && memcmp(word, "false", 5) == 0) return falseObj;
    if (length == 3 && memcmp(word, "nil", 3) == 0) return nilObj;
    if (length == 4 && memcmp(word, "else", 4) == 0) return trueObj;
    return internedString(word, length);
}

// Past the nesting bound the rest of the bracketed group at pos is skipped
// without building anything (and without recursing), keeping the line count,
// so that reading can go on after it. Quoted strings and comments are passed
// over so that brackets inside them do not count.
void skipNestedGroup(Parser *p) {
    int level = 0;
    while (p->pos < p->end) {
        int c = peek(p);
        if (isLineEnd(c)) {
            consumeLineEnd(p);
            continue;
        }
        if (c == '\'') {
            readQuoted(p);  // the literal is garbage; only its extent matters here
            continue;
        }
        if (c == '/' && peekAt(p, 1) == '/') {
            int before = peekAt(p, -1);
            if (before <= 0x20 || before == '(' || before == ')' || before == '{' ||
                before == '}' || before == ';') {
                skipToLineEnd(p);
                continue;
            }
        }
        advance(p, 1);
        if (c == '(' || c == '{') {
            level++;
        } else if (c == ')' || c == '}') {
            if (--level <= 0) return;
        }
    }
    p->ok = 0;  // the input ended inside the group
}

Obj readCmdIn(Parser *p, int inParens, bool asItem);

// One item at pos (which is not at a terminator).
Obj readItem(Parser *p) {
    int c = peek(p);
    int next = peekAt(p, 1);
    if (isDigit(c) || ((c == '-' || c == '.') && isDigit(next))) return readNum(p);
    if (c == '{' || c == '(') {
        if (p->depth >= MaxParseDepth) {
            if (!p->tooDeep) report(p, "Too many nested parentheses or braces");
            p->tooDeep = 1;
            p->ok = 0;
            skipNestedGroup(p);
            return nilObj;
        }
        p->depth++;
        Obj item = (c == '{') ? readCmdList(p) : readCmdIn(p, 1, true);
        p->depth--;
        return item;
    }
    if (c == '\'') return readQuoted(p);
    return readWord(p);
}

Obj newVariableRead(Parser *p, Obj word, Obj lineno) {
    Obj reporter = newObj(ReporterClass, CmdFieldCount + 1, nilObj);
    FIELD(reporter, Cmd_primName) = p->vString;
    FIELD(reporter, Cmd_lineno) = lineno;
    FIELD(reporter, Cmd_fileName) = p->fileNameString;
    FIELD(reporter, Cmd_firstArg) = word;
    return reporter;
}

// Which argument words an operation keeps as Strings instead of reading them
// as variables (besides the operators, which every operation keeps).
enum WordRule { ReadWords, KeepAllWords, KeepAllButLast, KeepFirstWord };

WordRule wordRuleOf(Obj op) {
    const char *name = reinterpret_cast<const char *>(objBytes(op));
    if (sameName(name, "to") || sameName(name, "defineClass") || sameName(name, "method"))
        return KeepAllWords;
    if (sameName(name, "function")) return KeepAllButLast;
    static const char *const firstArgNames[] = {"v",   "=",    "+=",          "local",
                                                "for", "help", "classComment"};
    for (const char *s : firstArgNames)
        if (sameName(name, s)) return KeepFirstWord;
    return ReadWords;
}

// Whether the bare word at argument position e (1..n) stays a String.
bool keepsWord(WordRule rule, int e, int n, Obj word) {
    switch (rule) {
    case KeepAllWords: return true;
    case KeepAllButLast:
        if (e < n) return true;
        break;
    case KeepFirstWord:
        if (e == 1) return true;
        break;
    case ReadWords: break;
    }
    return isOperatorWord(word);
}

// readCmd with one refinement: a parenthesised lone quoted string read as an
// item of an enclosing statement stays marked as quoted, so that ('abc')
// passes the text 'abc' instead of reading a variable named abc.
Obj readCmdIn(Parser *p, int inParens, bool asItem) {
    int startLine = p->lineNumber;
    if (inParens) advance(p, 1);
    Obj items = newArray(10);
    int count = 0;
    int c;
    for (;;) {
        if (inParens) skipWhiteSpace(p);
        else skipLineWhiteSpace(p);
        c = peek(p);
        if (c < 0 || isLineEnd(c) || c == ')' || c == ';' || c == '}') break;
        Obj item = readItem(p);
        if (count == objWords(items)) items = copyObj(items, 4 * count, 1);
        FIELD(items, ++count) = item;
    }
    if (inParens) {
        if (c == ')') {
            advance(p, 1);
        } else if (c < 0) {
            p->ok = 0;
            return nilObj;
        } else {
            p->ok = 0;
            report(p, "Missing ')'");
            skipToLineEnd(p);
            return nilObj;
        }
    } else if (c == ')') {
        report(p, "Unexpected ')' encountered");
        advance(p, 1);
    }
    if (count == 0) {
        report(p, "Empty command or reporter");
        return nilObj;
    }
    if (count == 3 && isOperatorWord(FIELD(items, 2)) && !wordIs(FIELD(items, 1), "call") &&
        !wordIs(FIELD(items, 1), "callWith")) {
        Obj first = FIELD(items, 1);
        FIELD(items, 1) = FIELD(items, 2);
        FIELD(items, 2) = first;
    }
    Obj op = FIELD(items, 1);
    if (count == 1 && !isBareWord(op)) return asItem ? op : quotedToString(op);
    op = quotedToString(op);
    if (!isString(op)) {
        report(p, "Operator must be a string; missing parentheses around a subexpression?");
        return nilObj;
    }
    int n = count - 1;
    Obj node = newObj(inParens ? ReporterClass : CommandClass, CmdFieldCount + n, nilObj);
    Obj lineno = int2obj(startLine);
    FIELD(node, Cmd_primName) = op;
    FIELD(node, Cmd_lineno) = lineno;
    FIELD(node, Cmd_fileName) = p->fileNameString;
    WordRule rule = n > 0 ? wordRuleOf(op) : ReadWords;
    for (int e = 1; e <= n; e++) {
        Obj item = FIELD(items, e + 1);
        if (isQuoted(item)) {
            item = quotedToString(item);
        } else if (isBareWord(item) && !keepsWord(rule, e, n, item)) {
            item = newVariableRead(p, item, lineno);
        }
        FIELD(node, Cmd_firstArg + e - 1) = item;
    }
    return node;
}

// A statement written as one parenthesised expression runs as a command.
Obj asCommand(Obj stmt) {
    if (hasClass(stmt, ReporterClass))
        header0(stmt) = (header0(stmt) & ~ClassIndexMask) | CommandClass;
    return stmt;
}

}  // namespace

Obj internedString(const char *bytes, int length) {
    if (length < 0) length = 0;
    Obj s = allocateString(length);
    memcpy(objBytes(s), bytes, static_cast<size_t>(length));
    if (length > MaxInternedBytes) return s;
    Obj shared = dictAt(sharedStrings, s);
    if (isString(shared)) return shared;
    dictAtPut(sharedStrings, s, s);
    return s;
}

void skipWhiteSpace(Parser *p) {
    while (p->pos < p->end) {
        int c = peek(p);
        if (isLineEnd(c)) {
            consumeLineEnd(p);
        } else if (c == '/' && peekAt(p, 1) == '/') {
            skipToLineEnd(p);
            if (p->pos < p->end) consumeLineEnd(p);
            else p->lineNumber++;
        } else if (c < 0x21) {
            advance(p, 1);
        } else {
            return;
        }
    }
}

int parse_firstChar(Parser *p) {
    skipWhiteSpace(p);
    return peek(p);
}

int parse_atEnd(Parser *p) { return p->pos >= p->end ? 1 : 0; }

Obj readNum(Parser *p) {
    // Static, not on the machine stack: readNum is a leaf of the reader's
    // recursion and must not widen the frames of nested groups if inlined.
    static char token[MaxTokenBytes + 2];
    int length = 0;
    bool isFloatToken = false;
    while (length < MaxTokenBytes) {
        int c = peek(p);
        if (isDigit(c) || c == '-') {
            token[length++] = static_cast<char>(c);
            advance(p, 1);
        } else if (c == '.') {
            isFloatToken = true;
            token[length++] = '.';
            advance(p, 1);
        } else if (c == 'e' || c == 'E') {
            isFloatToken = true;
            token[length++] = static_cast<char>(c);
            advance(p, 1);
            int sign = peek(p);
            if (sign == '+' || sign == '-') {
                token[length++] = static_cast<char>(sign);
                advance(p, 1);
            }
        } else {
            break;
        }
    }
    token[length] = 0;
    if (isFloatToken) {
        // strtod takes the longest leading part that is a decimal number; the
        // token holds no letters other than e and E, so no other form can match.
        return newFloat(strtod(token, nullptr));
    }
    int i = 0;
    bool negative = token[0] == '-';
    if (negative) i++;
    int64_t value = 0;
    bool inRange = true;
    for (; isDigit(token[i]); i++) {
        value = 10 * value + (token[i] - '0');
        if (value > static_cast<int64_t>(MaxSmallInt) + 1) {
            inRange = false;
            break;
        }
    }
    if (negative) value = -value;
    if (!inRange || value < MinSmallInt || value > MaxSmallInt) {
        report(p, "Integer out of range");
        return nilObj;
    }
    return int2obj(static_cast<int>(value));
}

Obj readCmd(Parser *p, int inParens) { return readCmdIn(p, inParens, false); }

Obj readCmdList(Parser *p) {
    if (peek(p) == '{') {
        advance(p, 1);
        skipWhiteSpace(p);
        Obj first = nilObj, last = nilObj;
        for (;;) {
            int c = peek(p);
            if (c == '}') {
                advance(p, 1);
                break;
            }
            if (c < 0) {
                p->ok = 0;
                break;
            }
            Obj stmt = asCommand(readCmd(p, 0));
            if (peek(p) == ';') advance(p, 1);
            skipWhiteSpace(p);
            if (!hasClass(stmt, CommandClass)) continue;
            if (first == nilObj) first = stmt;
            else FIELD(last, Cmd_nextBlock) = stmt;
            last = stmt;
        }
        return first;
    }

    // A top-level script: one line, continued only after a semicolon.
    Obj first = nilObj, last = nilObj;
    for (;;) {
        if (peek(p) == '}') {
            report(p, "Unexpected '}' encountered");
            advance(p, 1);
            return first;
        }
        Obj stmt = asCommand(readCmd(p, 0));
        if (hasClass(stmt, CommandClass)) {
            if (first == nilObj) first = stmt;
            else FIELD(last, Cmd_nextBlock) = stmt;
            last = stmt;
        } else if (first == nilObj) {
            if (peek(p) == ';') advance(p, 1);
            return stmt;
        }
        if (peek(p) != ';') return first;
        advance(p, 1);
        skipWhiteSpace(p);
        if (p->pos >= p->end) return first;
    }
}
