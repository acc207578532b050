// Placeholders for media entry points that are not built yet: each reports
// that its primitive is not available. Each group goes when its area lands.
#include "media.h"

static Obj notBuilt() { return primFailed("Primitive not available yet"); }

