// Placeholder until the sizing-job mode and the Explorer verb land.
#include <windows.h>

#include "front_end.h"

namespace pictrim {

void RunSizingJobMode() {}

void ToggleContextMenuVerb() {}

}  // namespace pictrim
