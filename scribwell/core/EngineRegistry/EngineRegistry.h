#pragma once

namespace scribwell {

// Gives the engine resolver the engines that live above it in the tree: the
// transducer engine and the three cloud engines with their reachability
// probe. Called once by every road that transcribes (the application's
// start-up, the `process` command). Safe to call again.
void registerTranscriptionEngines();

}  // namespace scribwell
