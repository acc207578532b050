// Placeholders for media entry points that are not built yet: each reports
// that its primitive is not available. Each group goes when its area lands.
#include "media.h"

static Obj notBuilt() { return primFailed("Primitive not available yet"); }


// ---- vector paths and JPEG ----
Obj primCairoFill(int, Obj[]) { return notBuilt(); }
Obj primCairoStroke(int, Obj[]) { return notBuilt(); }
Obj primJPEGEncode(int, Obj[]) { return notBuilt(); }
Obj primJPEGDecode(int, Obj[]) { return notBuilt(); }
