// File primitives (stubs until the real code lands).
#include "prims.h"

Obj primReadFile(int, Obj[]) { return nilObj; }
Obj primWriteFile(int, Obj[]) { return nilObj; }
Obj primDeleteFile(int, Obj[]) { return nilObj; }
Obj primRenameFile(int, Obj[]) { return nilObj; }
Obj primSetFileMode(int, Obj[]) { return nilObj; }
Obj primListFiles(int, Obj[]) { return nilObj; }
Obj primListDirectories(int, Obj[]) { return nilObj; }
Obj primMakeDirectory(int, Obj[]) { return nilObj; }
Obj primAbsolutePath(int, Obj[]) { return nilObj; }
Obj primAppPath(int, Obj[]) { return nilObj; }
Obj primListEmbeddedFiles(int, Obj[]) { return nilObj; }
Obj primReadEmbeddedFile(int, Obj[]) { return nilObj; }
