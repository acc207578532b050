// Placeholders for media entry points that are not built yet: each reports
// that its primitive is not available. Each group goes when its area lands.
#include "media.h"

static Obj notBuilt() { return primFailed("Primitive not available yet"); }


// ---- lines, sampling and events ----
Obj primDrawLineOnBitmap(int, Obj[]) { return notBuilt(); }
Obj primUnmultiplyAlpha(int, Obj[]) { return notBuilt(); }
Obj primInterpolatedPixel(int, Obj[]) { return notBuilt(); }
Obj primBitmapsTouch(int, Obj[]) { return notBuilt(); }
Obj primNextEvent(int, Obj[]) { return notBuilt(); }

// ---- vector paths and JPEG ----
Obj primCairoFill(int, Obj[]) { return notBuilt(); }
Obj primCairoStroke(int, Obj[]) { return notBuilt(); }
Obj primJPEGEncode(int, Obj[]) { return notBuilt(); }
Obj primJPEGDecode(int, Obj[]) { return notBuilt(); }
