/*
 * Checks where log messages go by redirecting the process's own descriptors and by observing the
 * system log. Console lines appear on standard error from warning upwards, while the observer
 * receives all levels. Descriptors and the observer are shared by the whole process, so each test
 * puts them back before it checks its results.
 */
#include "Brookvoice/Foundation/AppLogger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

using brookvoice::AppLogger;

namespace {

// Captures what is written to file descriptor 2 while it lives.
class StderrCapture {
public:
    // Flushing first keeps earlier text out of the capture. The original descriptor is saved so
    // that finish() can restore it; the capture lasts until that call, which must be made once,
    // because it also closes the saved descriptor and the file.
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    std::string finish() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        std::string text;
        // Descriptor 2 and file_ shared one file offset, which the writes left at the end, so
        // reading must start over.
        std::rewind(file_);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
        std::fclose(file_);
        return text;
    }

private:
    FILE* file_ = nullptr;
    int saved_ = -1;
};

struct SystemEntry {
    AppLogger::SystemLogType type;
    std::string subsystem, category, message;
};

}  // namespace

TEST(AppLogger, ConsoleLinesOnlyForWarningAndWorseAndSystemLogForAll) {
    std::vector<SystemEntry> entries;
    AppLogger::setSystemLogObserver([&](auto type, auto subsystem, auto category, auto message) {
        entries.push_back({type, std::string(subsystem), std::string(category), std::string(message)});
    });
    AppLogger logger("AudioConverter");
    StderrCapture capture;
    logger.debug("d");
    logger.info("i");
    logger.notice("n");
    logger.warning("x");
    logger.error("e");
    logger.fault("f");
    const std::string out = capture.finish();
    // The observer refers to the local entries vector and must be removed before that goes out of
    // scope.
    AppLogger::setSystemLogObserver({});

    // regex_match must consume the whole output, so a stray debug, info or notice line fails the
    // test too.
    const std::regex shape(
        R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[WARN\] \[Brookvoice\.AudioConverter\] x\n)"
        R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[ERROR\] \[Brookvoice\.AudioConverter\] e\n)"
        R"(\[\d\d:\d\d:\d\d\.\d\d\d\] \[FAULT\] \[Brookvoice\.AudioConverter\] f\n)");
    EXPECT_TRUE(std::regex_match(out, shape)) << out;

    using T = AppLogger::SystemLogType;
    ASSERT_EQ(entries.size(), 6u);
    // The system log has fewer kinds than there are levels: notice maps to the default type, and
    // warning shares the error type.
    const T expected[] = {T::debug, T::info, T::defaultType, T::error, T::error, T::fault};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].type, expected[i]) << i;
        EXPECT_EQ(entries[i].subsystem, AppLogger::defaultSubsystem);
        EXPECT_EQ(entries[i].category, "AudioConverter");
    }
    EXPECT_EQ(entries[3].message, "x");
}

TEST(AppLogger, ExplicitSubsystemStillPrintsFixedPrefixAndKeepsMessageUnchanged) {
    AppLogger logger(std::string(AppLogger::speechSynthesisSubsystem), "G2PModel");
    EXPECT_EQ(logger.subsystem(), AppLogger::speechSynthesisSubsystem);
    StderrCapture capture;
    logger.warning("two\nlines");
    const std::string out = capture.finish();
    EXPECT_NE(out.find("] [WARN] [Brookvoice.G2PModel] two\nlines\n"), std::string::npos) << out;
    EXPECT_EQ(out.back(), '\n');
    // The first line break after "lines" is the final character, so exactly one was appended.
    EXPECT_EQ(out.find('\n', out.find("lines")), out.size() - 1);
}

TEST(AppLogger, LevelsFromRawValues) {
    EXPECT_EQ(AppLogger::levelFromRaw(3), AppLogger::Level::warning);
    EXPECT_EQ(AppLogger::levelFromRaw(0), AppLogger::Level::debug);
    EXPECT_FALSE(AppLogger::levelFromRaw(6));
    EXPECT_FALSE(AppLogger::levelFromRaw(-1));
}

TEST(AppLogger, FailingStandardErrorFallsBackToOneStandardOutputLine) {
    std::fflush(stdout);
    // The file is opened while descriptor 2 is still in use; after the close, the lowest free
    // number would be 2 and the file could take it, making the writes succeed.
    FILE* out = std::tmpfile();
    const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
    dup2(fileno(out), STDOUT_FILENO);
    close(STDERR_FILENO);  // writes to fd 2 now fail with EBADF
    AppLogger("ASR").error("lost");
    // The fallback line may still sit in the stdout buffer, so it has to be flushed before
    // descriptor 1 points back to the real output.
    std::fflush(stdout);
    dup2(savedErr, STDERR_FILENO);
    dup2(savedOut, STDOUT_FILENO);
    close(savedErr);
    close(savedOut);
    std::rewind(out);
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, n), "Failed to write to stderr: Bad file descriptor\n");
}
