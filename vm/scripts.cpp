// Scripts, files and console entries: the reader's outer layer. It prepares a
// `Parser` over a byte buffer, hands out its top-level scripts one at a time,
// and runs the scripts of a source file or buffer in order, each parsed only
// after the one before it has run, so that a script sees every function,
// class and variable that the earlier scripts defined. Source files are read
// whole into one process-wide buffer of 1,000,000 bytes; the read is a loop
// that stops one byte past the limit, so pipes and /dev/stdin work as well as
// regular files.
#include <sys/stat.h>

#include <cstdio>

#include "interp.h"
#include "parser.h"

namespace {

constexpr int FileBufferSize = 1000000;
char fileBuffer[FileBufferSize];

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

void parse_runScripts(Parser *parser, const char *name) {
    do {
        Obj script = parse_nextScript(parser, 0);
        if (hasClass(script, CommandClass) || hasClass(script, ReporterClass)) {
            currentModule = consoleModule;
            run(script);
        }
    } while (parser->pos < parser->end);
    if (!parser->ok) printf("Premature end of file; missing '}'? %s\n", name);
}

void parse_runFile(const char *path) {
    FILE *file = fopen(path, "rb");
    if (!file) {
        printf("File not found: %s\n", path);
        return;
    }
    // Read in a loop rather than trusting a size taken by seeking, which a
    // pipe cannot give; one byte beyond the buffer tells that there is more.
    size_t count = 0;
    bool readError = false;
    while (count < FileBufferSize) {
        size_t got = fread(fileBuffer + count, 1, FileBufferSize - count, file);
        if (got == 0) {
            readError = ferror(file) != 0;
            break;
        }
        count += got;
    }
    if (readError) {
        printf("File read error: %s\n", path);
        fclose(file);
        return;
    }
    if (count == FileBufferSize && fgetc(file) != EOF) {
        // A regular file's real size is known; of a stream only that it is larger.
        struct stat info;
        long size = FileBufferSize + 1;
        if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) size = static_cast<long>(info.st_size);
        printf("File too large for buffer: %s (%ld bytes)\n", path, size);
        fclose(file);
        return;
    }
    fclose(file);
    if (count == 0) return;
    Parser parser;
    parse_setSourceString(&parser, path, fileBuffer, static_cast<int>(count));
    parse_runScripts(&parser, path);
}

void parse_runScriptsInBuffer(const char *name, const char *bytes, int length) {
    if (length <= 0) return;
    Parser parser;
    parse_setSourceString(&parser, name, bytes, length);
    parse_runScripts(&parser, name);
}

Obj parse_scriptFromPrompt(Parser *parser, const char *bytes, int length) {
    parse_setSourceString(parser, "<prompt>", bytes, length);
    skipWhiteSpace(parser);
    if (parse_atEnd(parser)) return promptIncomplete;
    Obj script = parse_nextScript(parser, 1);
    return parser->ok ? script : promptIncomplete;
}
