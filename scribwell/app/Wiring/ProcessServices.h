#pragma once

namespace scribwell {

// Connects, once per process, what the libraries can't reach themselves
// because it sits above them: the transducer and cloud engines for the
// engine resolver, the pipeline's hooks for the post-processor, and the
// recording layer's answers for the health report and the commands.
void installProcessServices();

}  // namespace scribwell
