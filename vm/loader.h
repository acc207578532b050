// The loader: runs source text script by script, from a file, a buffer, a
// String or the library sources of the executable's archive. It sits above
// the interpreter and below start-up, so that the reader and the archive
// reader only read.
#pragma once

#include "parser.h"

// Runs every remaining script of a prepared parser in order (each Command or
// Reporter through `run`, in the console module), then reports a void last
// script as a premature end naming `name`. The loop behind every runner here.
void parse_runScripts(Parser *parser, const char *name);
// Reads the file at path (at most 1,000,000 bytes) and runs its scripts.
void parse_runFile(const char *path);
// Runs the scripts of a byte buffer; `name` names it in diagnostics.
void parse_runScriptsInBuffer(const char *name, const char *bytes, int length);

// Parses the String `source` and runs each of its scripts; `name` names the
// source in diagnostics. Does nothing when source is nil.
void loadQOFile(const char *name, Obj source);
// Loads every "lib/" source of the archive in directory order, then
// "startup.qo", each parsed and run script by script.
void importLibrary();
