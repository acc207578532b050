// Placeholders for media entry points that are not built yet: each reports
// that its primitive is not available. Each group goes when its area lands.
#include "media.h"

static Obj notBuilt() { return primFailed("Primitive not available yet"); }


// ---- vector paths and JPEG ----
Obj primCairoFill(int, Obj[]) { return notBuilt(); }
Obj primCairoStroke(int, Obj[]) { return notBuilt(); }
Obj primJPEGEncode(int, Obj[]) { return notBuilt(); }
Obj primJPEGDecode(int, Obj[]) { return notBuilt(); }

// ---- text and fonts ----
void emptyFontCache() {}
Obj primDrawString(int, Obj[]) { return notBuilt(); }
Obj primStringWidth(int, Obj[]) { return notBuilt(); }
Obj primFontNames(int, Obj[]) { return notBuilt(); }
Obj primSetFont(int, Obj[]) { return notBuilt(); }
Obj primFontAscent(int, Obj[]) { return notBuilt(); }
Obj primFontDescent(int, Obj[]) { return notBuilt(); }
