// The embedded archive reader and the library loader (see archive.h).
#include "archive.h"

int dataStart = -2;

Obj appPath() { return nilObj; }
FILE *openAppFile() { return nullptr; }
int findDataStart(FILE *) { return -1; }
int findZipDirectory(FILE *, int *offset) {
    *offset = -1;
    return 0;
}
int readDirEntry(FILE *, char *nameBuffer) {
    nameBuffer[0] = 0;
    return -1;
}
Obj extractFileData(int, FILE *, int) { return nilObj; }
Obj extractEmbeddedFile(FILE *, const char *, int) { return nilObj; }
Obj embeddedFileList(FILE *) { return nilObj; }
void importLibrary() {}
void loadQOFile(const char *, Obj) {}
