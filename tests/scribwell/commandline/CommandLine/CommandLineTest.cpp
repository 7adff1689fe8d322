// The root command as a user meets it: the real executable, its output and
// its exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "Child.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace {
namespace fs = std::filesystem;
using apptest::Outcome;

TEST(RootCommand, helpListsTheNineSubcommandsInOrder) {
    testsupport::TempDir home;
    auto outcome = apptest::run({"--help"}, apptest::environmentFor(home.path()));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("Local meeting recorder + transcriber. Records mic and system audio as two tracks, "
                               "then transcribes on-device."),
              std::string::npos);
    size_t last = 0;
    for (const char* line : {"run                         Run the tray application (default).",
                             "setup ", "doctor ", "install ", "sessions ", "format-transcripts ", "process ",
                             "record ", "mcp                         Serve the recordings to an MCP client over "
                             "stdio, read-only."}) {
        auto at = outcome.out.find(std::string("  ") + line, last);
        ASSERT_NE(at, std::string::npos) << line << "\n" << outcome.out;
        last = at;
    }
}

TEST(RootCommand, endsWithTheStatusOfEachOutcome) {
    struct Case {
        QStringList arguments;
        int status;
        std::string stdoutHas;
        std::string stderrHas;
    };
    const Case cases[] = {
        // `doctor` has no options and the root command no version flag.
        {{"doctor", "--out", "/tmp"}, 64, "", "--out"},
        {{"--version"}, 64, "", "--version"},
        {{"no-such-command"}, 64, "", "no-such-command"},
        {{"run", "--out"}, 64, "", "--out"},
        {{"install"}, 64, "", "specify exactly one of --launch-at-login or --uninstall\n"},
        {{"install", "--launch-at-login", "--uninstall"}, 64, "", "specify exactly one of --launch-at-login or --uninstall\n"},
        // A bare build executable cannot keep a login item: a clean exit, nothing written.
        {{"install", "--launch-at-login"}, 0, "this copy cannot stay at its current path", ""},
        {{"install", "--help"}, 0, "Register Vesk to start at login.", ""},
        // Unknown options and values are usage errors.
        {{"sessions", "--json"}, 64, "", "--json"},
        {{"record", "pause"}, 64, "", "pause"},
        {{"mcp", "--json"}, 64, "", "--json"},
    };
    for (const auto& c : cases) {
        testsupport::TempDir home;
        auto outcome = apptest::run(c.arguments, apptest::environmentFor(home.path()));
        auto label = c.arguments.join(' ').toStdString();
        EXPECT_EQ(outcome.status, c.status) << label << "\n" << outcome.err;
        EXPECT_NE(outcome.out.find(c.stdoutHas), std::string::npos) << label << "\n" << outcome.out;
        EXPECT_NE(outcome.err.find(c.stderrHas), std::string::npos) << label << "\n" << outcome.err;
        EXPECT_FALSE(fs::exists(home / ".config/autostart/scribwell.desktop")) << label;
    }
}

// An installed copy: "<prefix>/bin/scribwell" beside its desktop entry.
fs::path installCopy(const fs::path& prefix) {
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/applications");
    fs::copy_file(apptest::executable(), prefix / "bin/scribwell");
    fs::permissions(prefix / "bin/scribwell", fs::perms::owner_all, fs::perm_options::add);
    std::ofstream(prefix / "share/applications/scribwell.desktop") << "[Desktop Entry]\nType=Application\n";
    return prefix / "bin/scribwell";
}

TEST(RootCommand, runWithoutADisplaySaysSo) {
    testsupport::TempDir home;
    auto environment = apptest::environmentFor(home.path());
    environment.remove("QT_QPA_PLATFORM");
    auto outcome = apptest::run({}, environment);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Error: no display to run the tray application on (set DISPLAY, or start it under xvfb-run)\n");
    EXPECT_FALSE(fs::exists(home / "Recordings"));
}

TEST(InstallCommand, writesAndRemovesTheAutostartEntryOfAnInstalledCopy) {
    testsupport::TempDir home;
    auto program = installCopy(home / "My Apps/vesk");
    auto environment = apptest::environmentFor(home.path());
    auto entry = home / ".config/autostart/scribwell.desktop";

    auto on = apptest::run({"install", "--launch-at-login"}, environment, program);
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_EQ(on.out, "✓ Vesk will start at login\n");
    auto text = testsupport::readText(entry);
    EXPECT_NE(text.find("\nExec=\"" + fs::canonical(program).string() + "\"\n"), std::string::npos) << text;

    // Unregistering works whatever the state before, twice included.
    for (int i = 0; i < 2; ++i) {
        auto off = apptest::run({"install", "--uninstall"}, environment, program);
        ASSERT_EQ(off.status, 0) << off.err;
        EXPECT_EQ(off.out, "✓ Vesk will no longer start at login\n");
        EXPECT_FALSE(fs::exists(entry));
    }
}

TEST(InstallCommand, reportsAnEntryThatCannotBeWritten) {
    testsupport::TempDir home;
    auto program = installCopy(home / "vesk");
    // A file where the autostart folder should be.
    fs::create_directories(home / ".config");
    std::ofstream(home / ".config/autostart") << "not a folder";
    auto outcome = apptest::run({"install", "--launch-at-login"}, apptest::environmentFor(home.path()), program);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind("Error: ", 0), 0u) << outcome.err;
}

}  // namespace

// The help and the listing start without loading the windows' toolkit, the
// sound server's client, libcurl, libcrypto, libsndfile, torch, FFmpeg,
// OpenBLAS or any of the program's own libraries; `doctor` loads its own
// library but no part of the toolkit, nor torch, FFmpeg, OpenBLAS or the
// media layer's sound files (libsndfile comes only as the sound server
// client's own), and libcurl (with libcrypto) only when a check has a
// server to ask (on a fresh home the only one it asks, the local Ollama, is
// not running); `record` loads its own small one. Each of those
// is loaded by its own layer, or with the application, on first use.
TEST(RootCommand, startsWithoutWhatTheCommandDoesNotUse) {
    const std::vector<const char*> never{"libtorch", "libc10", "libavcodec", "libavformat", "libavutil",
                                         "libswresample", "libopenblas", "libQt6Widgets", "libQt6Gui",
                                         "libscribwell-app", "libscribwell-sndfile"};
    // Where the local Ollama would answer: nothing listens there, or a
    // server that lists no models.
    testsupport::LoopbackServer ollama;
    ollama.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"models":[]})", "application/json");
    });
    ollama.start();
    const std::string silent = "http://127.0.0.1:" + std::to_string(testsupport::LoopbackServer::unusedPort());
    struct Case {
        QStringList arguments;
        std::vector<const char*> alsoNot;
        std::string ollamaAt;
        std::vector<const char*> loaded;
    };
    const Case cases[] = {
        {{"--help"}, {"libscribwell-", "libQt6Core", "libcurl", "libcrypto", "libpulse", "libsndfile"}},
        {{"sessions"}, {"libscribwell-", "libQt6Core", "libcurl", "libcrypto", "libpulse", "libsndfile"}},
        {{"doctor"}, {"libQt6Core", "libcurl", "libcrypto", "libscribwell-crypto"}, silent, {"libscribwell-doctor", "libpulse"}},
        {{"doctor"}, {"libQt6Core"}, ollama.baseUrl(), {"libcurl"}},
        // Only the session bus's client: the copy that runs does the work.
        {{"record", "start"}, {"libscribwell-doctor", "libcurl", "libcrypto", "libpulse", "libsndfile"}},
    };
    for (const auto& c : cases) {
        testsupport::TempDir home;
        if (!c.ollamaAt.empty())
            home.write(".config/vesk-scribwell/config.json", R"({"summary": {"ollama_base_url": ")" + c.ollamaAt + R"("}})");
        auto environment = apptest::environmentFor(home.path());
        environment.insert("LD_DEBUG", "libs");
        auto outcome = apptest::run(c.arguments, environment);
        const auto label = c.arguments.join(' ').toStdString() + " " + c.ollamaAt;
        // (`doctor` ends with 1 when a check fails, as without a microphone.)
        ASSERT_LE(outcome.status, 1) << label << "\n" << outcome.err;
        ASSERT_NE(outcome.err.find("calling init:"), std::string::npos) << label << ": the loader reported nothing";
        auto libraries = never;
        libraries.insert(libraries.end(), c.alsoNot.begin(), c.alsoNot.end());
        for (const char* library : libraries)
            EXPECT_EQ(outcome.err.find(library), std::string::npos) << label << " loaded " << library;
        for (const char* library : c.loaded)
            EXPECT_NE(outcome.err.find(library), std::string::npos) << label << " did not load " << library;
    }
}
