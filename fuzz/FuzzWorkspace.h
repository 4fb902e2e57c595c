// A private temporary folder that a fuzz target works in, gone when the process ends, and
// quiet standard streams: the code under test logs every message it reads.
#pragma once
#include <string>

namespace fuzzsupport {

// Creates the folder, makes it the current one (and XDG_STATE_HOME's base) and returns its path. Call once, from
// LLVMFuzzerInitialize: corpus folders and files named on the command line are made absolute
// first, so they are still found from the new current folder, and crash inputs are written to
// the folder the fuzzer was started in (unless -artifact_prefix says otherwise).
std::string enterWorkspace(int* argc, char*** argv);
// Writes a file of `size` bytes (relative to the workspace) with a fixed modification time.
void writeFixture(const std::string& path, std::size_t size, long mtimeSeconds);
// std::cout and std::cerr write nowhere from now on; sanitizer reports still reach stderr.
void silenceStreams();

}  // namespace fuzzsupport
