// The three modes of the Windows program.
#pragma once

namespace pictrim {

// Sizing-job mode: settings, image folder, the argument, the size prompt, the job.
void RunSizingJobMode();

// Context-menu mode: adds the Explorer verb, or removes it when present.
void ToggleContextMenuVerb();

}  // namespace pictrim
