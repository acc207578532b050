// The reader of the archive that the executable carries: after the program's
// own bytes come the marker "QOFS" and a ZIP archive of the library sources
// ("lib/"), module files ("modules/"), "startup.qo" and the embedded project.
// This header declares the search for the marker and the ZIP end record, the
// walk over the central directory, the extraction of one entry as a String or
// BinaryData. The reader never reports: everything that cannot be found or
// read answers nil (or -1, or an empty list). Loading the library sources it
// holds is the loader's work (loader.h).
#pragma once

#include "qo.h"

#include <cstdio>

// File offset of the archive (the byte after the marker): -2 not searched yet,
// -1 the executable carries no archive, otherwise the offset. Searched once.
extern int dataStart;

// The absolute path of the running executable as a new String, or nil.
Obj appPath();
// The running executable opened for reading ("rb"), or null. The caller closes it.
FILE *openAppFile();

// The file offset of the archive that follows the marker, or -1.
int findDataStart(FILE *file);
// The entry count of the archive's end record; stores the central directory's
// offset (from the archive start) in *offset, or -1 and answers 0 when there
// is no usable end record.
int findZipDirectory(FILE *file, int *offset);
// The longest entry name kept; a name buffer holds MaxEntryName + 1 bytes.
constexpr int MaxEntryName = 1023;

// Reads the central directory header at the stream position into nameBuffer
// (at least 1024 bytes; at most 1023 name bytes, NUL-terminated), leaves the
// stream at the next header, and answers the entry's local header offset, or
// -1 (with an empty name) when the signature is wrong.
int readDirEntry(FILE *file, char *nameBuffer);
// The contents of the entry whose local header is at fileOffset of the file,
// as a String or (asBinaryData) a BinaryData; nil when it cannot be read.
Obj extractFileData(int fileOffset, FILE *file, int asBinaryData);
// The first entry named exactly `name`, or nil.
Obj extractEmbeddedFile(FILE *file, const char *name, int asBinaryData);
// An Array of the names of all entries in central-directory order, or nil
// when there is no archive.
Obj embeddedFileList(FILE *file);

// Finds the archive and its end record (setting dataStart), positions the
// stream at the central directory and answers the entry count, or 0 when the
// archive or its directory is missing.
int seekZipDirectory(FILE *file);
// The file offset of an entry's local header, or -1 when it lies beyond what
// an int can address.
int entryFileOffset(int localOffset);
