// The registration of the media and device primitive sets, kept apart from
// media.h so that start-up and the tests can register the sets without the
// media libraries' headers.
#pragma once

// Adds the media and device sets to the registry in their fixed order (after
// the core set, before any plug-in) and empties the font cache.
void addMediaPrimitiveSets();
