// scribwell-whisper-check: whether whisper.cpp loads a model file. The
// program asks it in a process of its own before it first uses a model the
// user supplied, so a file that is not a model costs a failed check, never
// the program itself, and the health report asks without linking the
// library.
//
//   scribwell-whisper-check <model file>
//
// Exit status 0: it loads. 1: it does not; standard output holds the reason
// in one line. 2: wrong arguments.
#include <whisper.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fs/FileStatus.h"
#include "platform/process/AddressSpace.h"

namespace {

// The library's first error: the most telling reason it gives (the later
// ones only say that loading failed).
std::string firstError;

void keepErrors(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR || !text || !firstError.empty()) return;
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    firstError = line;
}

// A file whose header asks for more memory than a model of its size can
// need fails its allocation here instead of taking the computer's memory.
void limitMemory(std::uint64_t fileBytes) { platform::limitAddressSpace(2ULL * 1024 * 1024 * 1024 + 3 * fileBytes); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scribwell-whisper-check <model file>\n");
        return 2;
    }
    const char* path = argv[1];
    const char* slash = std::strrchr(path, '/');
    const std::string name = slash ? slash + 1 : path;
    const auto status = platform::statusOf(path);
    if (!status.isRegularFile()) {
        std::printf("%s is not a readable file\n", name.c_str());
        return 1;
    }
    limitMemory(status.size);
    whisper_log_set(keepErrors, nullptr);
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(path, params);
    if (!context) {
        std::string reason = "whisper.cpp could not load " + name;
        if (!firstError.empty()) reason += " (" + firstError + ")";
        std::printf("%s\n", reason.c_str());
        return 1;
    }
    whisper_free(context);
    return 0;
}
