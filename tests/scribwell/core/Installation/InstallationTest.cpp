/*
 * Exercises how the program finds its own installation, copies it elsewhere, links its command and
 * sets up its login entry, working in temporary folders. makeInstallation builds a small tree that
 * Runtime::bundleOf recognises, and the tests take the executable or bundle they need from it.
 * Relocation is checked on finished copies and, with SyscallGate failing chosen renames, on moves
 * that stop halfway. The login item tests bind a temporary Home and depend on the Qt main queue,
 * because a status once asked for is remembered until that queue turns.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <fstream>
#include <string_view>

#include "scribwell/core/Config/Home.h"
#include "scribwell/core/Installation/AgentCLI.h"
#include "scribwell/core/Installation/ApplicationRelocation.h"
#include "scribwell/core/Installation/LoginItem.h"
#include "scribwell/core/Installation/Runtime.h"
#include "tests/support/SyscallGate.h"
#include "tests/support/TempDir.h"

namespace {
namespace fs = std::filesystem;
using namespace scribwell;

// Lays out a prefix with a command in `bin` and a desktop entry, which bundleOf needs to find
// together, and returns the command's path. The command is a plain text file without execute
// permission, so tests can inspect or link it but not run it.
fs::path makeInstallation(const fs::path& prefix) {
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/applications");
    std::ofstream(prefix / "bin/scribwell") << "#!/bin/sh\n";
    std::ofstream(prefix / "share/applications/scribwell.desktop") << "[Desktop Entry]\n";
    return prefix / "bin/scribwell";
}

TEST(Runtime, findsTheInstallationThroughLinks) {
    testsupport::TempDir dir;
    auto executable = makeInstallation(dir / "prefix");
    fs::create_directories(dir / "terminal");
    fs::create_symlink(executable, dir / "terminal/scribwell");

    auto bundle = Runtime::bundleOf(dir / "terminal/scribwell");
    ASSERT_TRUE(bundle);
    // bundleOf follows the link to the real folder. The expected paths are made canonical as well,
    // since the temporary folder may itself be reached through a link.
    EXPECT_EQ(bundle->folder, fs::canonical(dir / "prefix"));
    EXPECT_EQ(bundle->executable, fs::canonical(executable));

    // A bare executable: no desktop entry beside it, or not in a "bin" folder.
    std::ofstream(dir / "build-scribwell") << "";
    EXPECT_FALSE(Runtime::bundleOf(dir / "build-scribwell"));
    // The executable still lies in `bin`, so the missing desktop entry alone decides the next
    // result.
    fs::remove(dir / "prefix/share/applications/scribwell.desktop");
    EXPECT_FALSE(Runtime::bundleOf(executable));
    // The test executable itself sits in a build folder.
    EXPECT_FALSE(Runtime::appBundle());
    EXPECT_FALSE(Runtime::supportsPersistentFeatures());
}

TEST(ApplicationRelocation, installReplacesAnOlderCopyAndLeavesNoStaging) {
    testsupport::TempDir dir;
    makeInstallation(dir / "image/vesk");
    // Each copy holds a file that the other lacks. If install merged the folders instead of
    // replacing the older one, old-file would survive.
    std::ofstream(dir / "image/vesk/bin/new-file") << "new";
    fs::create_directories(dir / "Applications/vesk");
    std::ofstream(dir / "Applications/vesk/old-file") << "old";

    auto installed = ApplicationRelocation::install(dir / "image/vesk", dir / "Applications");
    EXPECT_EQ(installed, dir / "Applications/vesk");
    EXPECT_TRUE(fs::exists(installed / "bin/new-file"));
    EXPECT_FALSE(fs::exists(installed / "old-file"));
    std::vector<std::string> names;
    // Listing the whole folder catches leftovers under whatever name they were given, both staged
    // copies and older ones set aside.
    for (const auto& entry : fs::directory_iterator(dir / "Applications")) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"vesk"});

    // A copy that cannot be made throws and leaves nothing behind.
    EXPECT_THROW(ApplicationRelocation::install(dir / "missing", dir / "Applications"), fs::filesystem_error);
    names.clear();
    for (const auto& entry : fs::directory_iterator(dir / "Applications")) names.push_back(entry.path().filename());
    // The copy from the first install is still in place, so a single entry means that it survived
    // the failure and nothing was added beside it.
    EXPECT_EQ(names, std::vector<std::string>{"vesk"});

    // A home without an "Applications" folder gets one.
    installed = ApplicationRelocation::install(dir / "image/vesk", dir / "home/Applications");
    EXPECT_TRUE(fs::exists(installed / "bin/new-file"));
}

TEST(ApplicationRelocation, aFailedMoveNeverLosesTheOlderCopy) {
    if (!testsupport::SyscallGate::available()) GTEST_SKIP() << testsupport::SyscallGate::reason();
    // The renames the move makes, each failed or let through by what it moves and where to.
    auto renames = [](std::function<bool(std::string_view from, std::string_view to)> fails) {
        // `fails` is captured by value because the returned handler runs after this call has
        // ended; a reference to the parameter would dangle.
        return [fails](const testsupport::SyscallGate::Call& call) {
            // rename takes the two paths as its first arguments, whereas renameat and renameat2
            // put a folder descriptor before each path, which moves the paths to positions 1 and
            // 3.
            const bool at = call.number != __NR_rename;
            // The argument is an address read in place as a C string, so the handler has to run in
            // the process that makes the call.
            auto text = [](uint64_t arg) { return std::string_view(reinterpret_cast<const char*>(arg)); };
            // EACCES makes the rename fail, and 0 lets it through.
            return testsupport::SyscallGate::Answer{fails(text(call.args[at ? 1 : 0]), text(call.args[at ? 3 : 1])) ? EACCES : 0, {}};
        };
    };
    // The C library may carry out a rename through one or another of these calls, so all three are
    // watched.
    const std::vector<long> calls = {__NR_rename, __NR_renameat, __NR_renameat2};
    auto entries = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
        // A directory iterator promises no order, so the names are sorted to make the lists
        // comparable.
        std::sort(names.begin(), names.end());
        return names;
    };

    testsupport::TempDir dir;
    makeInstallation(dir / "image/vesk");
    makeInstallation(dir / "Applications/vesk");
    std::ofstream(dir / "Applications/vesk/old-file") << "old";
    // Compared as text with the target of a rename below, so it has to be spelled from the same
    // folder path that install is given.
    const auto destination = (dir / "Applications/vesk").string();

    // The new copy can't be moved in: the older one is put back.
    EXPECT_THROW(testsupport::SyscallGate::run(
                     calls, [&] { ApplicationRelocation::install(dir / "image/vesk", dir / "Applications"); },
                     renames([](std::string_view from, std::string_view) {
                         // Matches only the staged copy on its way in. Setting the older copy
                         // aside and putting it back start from other names and go through.
                         return from.find(".installing-") != std::string_view::npos;
                     })),
                 fs::filesystem_error);
    EXPECT_EQ(entries(dir / "Applications"), std::vector<std::string>{"vesk"});
    EXPECT_TRUE(fs::exists(dir / "Applications/vesk/old-file"));

    // Nor can the older one be put back: it is kept aside, never deleted, and the error says where.
    std::string said;
    try {
        // Failing by destination stops both renames that end at the installed path: the new copy
        // going in and the older one coming back. Moving the older copy aside only starts there,
        // so it still succeeds.
        testsupport::SyscallGate::run(calls, [&] { ApplicationRelocation::install(dir / "image/vesk", dir / "Applications"); },
                                      renames([&](std::string_view, std::string_view to) { return to == destination; }));
        // ADD_FAILURE doesn't leave the test, so the state of the folder is still checked below.
        ADD_FAILURE() << "the move was reported done";
    } catch (const fs::filesystem_error& e) {
        // Copied because the exception and its text are gone once the handler ends.
        said = e.what();
    }
    const auto kept = entries(dir / "Applications");
    // Stops the test before kept[0] is read from an empty list. A single entry also means that the
    // staged copy was cleared away.
    ASSERT_EQ(kept.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix; what follows it is left open.
    EXPECT_EQ(kept[0].rfind(".vesk.replaced-", 0), 0u) << kept[0];
    EXPECT_TRUE(fs::exists(dir / "Applications" / kept[0] / "old-file"));
    // The folder's name comes from the listing above, so the message has to give the place where
    // the older copy really is.
    EXPECT_NE(said.find("The new copy couldn't be put in place, and the older copy couldn't be put back. The older "
                        "copy is kept at " + (dir / "Applications" / kept[0]).string() + "; move it back to " +
                        destination + " to use it."),
              std::string::npos)
        << said;
}

TEST(ApplicationRelocation, offersTheMoveOnlyFromAReadOnlyVolume) {
    testsupport::TempDir dir;
    makeInstallation(dir / "vesk");
    auto bundle = Runtime::bundleOf(dir / "vesk/bin/scribwell");
    ASSERT_TRUE(bundle);
    bool asked = false;
    // The callback notes that it was asked and also agrees, so a question put by mistake shows up
    // in `asked`. The temporary folder is writable and gives no reason to ask.
    EXPECT_FALSE(ApplicationRelocation::offerMoveIfNeeded(bundle, [&] { return asked = true; }));
    EXPECT_FALSE(ApplicationRelocation::offerMoveIfNeeded(std::nullopt, [&] { return asked = true; }));
    EXPECT_FALSE(asked);
    // Whether the volume is read-only is passed in here instead of being looked up, which lets one
    // writable bundle stand for both cases.
    EXPECT_TRUE(ApplicationRelocation::supportsPersistentFeatures(bundle, false));
    EXPECT_FALSE(ApplicationRelocation::supportsPersistentFeatures(bundle, true));
    EXPECT_FALSE(ApplicationRelocation::supportsPersistentFeatures(std::nullopt, false));
}

TEST(ApplicationRelocation, offersTheMoveOnlyForAReadOnlyPrefixThatIsNotTheSystems) {
    testsupport::TempDir dir;
    // A prefix of its own that a package manager's command resolves to.
    auto packaged = makeInstallation(dir / "packaged");
    fs::create_symlink(packaged, dir / "managed-scribwell");
    // The absent path comes first to show that a command that isn't installed is passed over and
    // doesn't end the search.
    const std::vector<fs::path> managed{dir / "absent", dir / "managed-scribwell"};
    struct Case {
        fs::path prefix;
        bool readOnly;
        bool offered;
    };
    // A move is offered when the prefix is read-only and is neither /usr, /usr/local nor the
    // prefix that a managed command resolves to. The whole prefix has to match: /usr/share lies
    // under /usr and still gets the offer, while the slash at the end of /usr/local/ makes no
    // difference.
    const Case cases[] = {
        {"/usr", true, false},
        {"/usr/local", true, false},
        {"/usr/local/", true, false},
        {dir / "packaged", true, false},
        {"/usr", false, false},
        {"/media/someone/Vesk/vesk", true, true},
        {"/opt/vesk", true, true},
        {"/usr/share", true, true},
        {dir / "elsewhere", true, true},
        {"/media/someone/Vesk/vesk", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplicationRelocation::offersMove(c.prefix, c.readOnly, managed), c.offered)
            << c.prefix << (c.readOnly ? " read-only" : " writable");
        // Put together by hand because bundleOf needs the files on disk, and prefixes such as
        // /opt/vesk needn't exist here.
        AppBundle bundle{c.prefix, c.prefix / "bin/scribwell", c.prefix / "share/applications/scribwell.desktop"};
        // Persistent features are expected exactly where no move is offered. A read-only /usr has
        // them, a read-only /opt/vesk does not, and a writable prefix has them wherever it lies.
        EXPECT_EQ(ApplicationRelocation::supportsPersistentFeatures(bundle, c.readOnly, managed), !c.offered)
            << c.prefix << (c.readOnly ? " read-only" : " writable");
    }
}

TEST(AgentCLI, linksRepointsAndMovesAFileAside) {
    testsupport::TempDir dir;
    const auto at = dir / "home/.local/bin/scribwell";
    // The time is fixed because the name of a file moved aside carries the date, which lets the
    // checks below spell out scribwell.legacy-20251213.
    const auto now = std::chrono::system_clock::from_time_t(1765630800);  // 2025-12-13 13:00:00 UTC

    // The result says whether something was changed: true for a link created, re-pointed or put in
    // place of a file, false when it already names this target. The target doesn't have to exist.
    EXPECT_TRUE(AgentCLI::link(at, "/opt/vesk/bin/scribwell", now));  // parents created
    EXPECT_EQ(fs::read_symlink(at), "/opt/vesk/bin/scribwell");
    EXPECT_FALSE(AgentCLI::link(at, "/opt/vesk/bin/scribwell", now));  // already right
    EXPECT_TRUE(AgentCLI::link(at, "/elsewhere/scribwell", now));      // stale link re-pointed
    EXPECT_EQ(fs::read_symlink(at), "/elsewhere/scribwell");

    // The link has to go first. Opening it for writing would follow it to its target instead of
    // creating a plain file here.
    fs::remove(at);
    std::ofstream(at) << "an old script";
    EXPECT_TRUE(AgentCLI::link(at, "/opt/vesk/bin/scribwell", now));
    EXPECT_TRUE(fs::is_symlink(at));
    EXPECT_EQ(testsupport::readText(at.parent_path() / "scribwell.legacy-20251213"), "an old script");

    // Later copies moved aside the same day never replace the first ones.
    for (const char* next : {"scribwell.legacy-20251213-2", "scribwell.legacy-20251213-3"}) {
        fs::remove(at);
        // Each file contains the name it is expected to get, so reading it back shows which copy
        // landed where. The undated number is taken by the first script, hence the start at -2.
        std::ofstream(at) << next;
        EXPECT_TRUE(AgentCLI::link(at, "/opt/vesk/bin/scribwell", now));
        EXPECT_EQ(testsupport::readText(at.parent_path() / next), next);
    }
    EXPECT_EQ(testsupport::readText(at.parent_path() / "scribwell.legacy-20251213"), "an old script");

    // A dangling link is replaced, not moved aside.
    fs::remove(at);
    // fs::exists follows links and reports this one as absent, so a check by that alone would take
    // the place for free and then fail to create the new link.
    fs::create_symlink(dir / "gone", at);
    EXPECT_TRUE(AgentCLI::link(at, "/opt/vesk/bin/scribwell", now));
    EXPECT_FALSE(fs::exists(at.parent_path() / "scribwell.legacy-20251213-4"));
}

TEST(AgentCLI, leavesAnExecutableInstalledAtTheLinkLocationAlone) {
    testsupport::TempDir dir;
    const auto now = std::chrono::system_clock::from_time_t(1765630800);
    // Installed into "~/.local": the link location is the executable itself,
    // reached directly or through a linked folder.
    const auto executable = makeInstallation(dir / "home/.local");
    fs::create_symlink(dir / "home", dir / "linked-home");
    // The second path differs as text but reaches the same file, so comparing spellings isn't
    // enough. Going ahead would move the program aside and leave a link that points to itself.
    for (const auto& at : {executable, dir / "linked-home/.local/bin/scribwell"}) {
        EXPECT_FALSE(AgentCLI::link(at, fs::canonical(executable), now)) << at;
        EXPECT_FALSE(fs::is_symlink(executable));
        EXPECT_EQ(testsupport::readText(executable), "#!/bin/sh\n");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(executable.parent_path()))
            names.push_back(entry.path().filename());
        // A second entry would be a copy moved aside, so the folder must still hold the executable
        // alone.
        EXPECT_EQ(names, std::vector<std::string>{"scribwell"});
    }
}

TEST(AgentCLI, seesAPackageManagerCommandThatIsThisExecutable) {
    testsupport::TempDir dir;
    auto executable = makeInstallation(dir / "prefix");
    fs::create_symlink(executable, dir / "managed");
    // The command counts because it resolves to this executable, although its name is different,
    // and the absent entry before it is skipped.
    EXPECT_TRUE(AgentCLI::providedByPackageManager(executable, {dir / "absent", dir / "managed"}));
    EXPECT_FALSE(AgentCLI::providedByPackageManager(executable, {dir / "absent"}));
}

TEST(LoginItem, isUnavailableWithoutAnInstallation) {
    testsupport::TempDir home;
    // While the scope lives, the login entry's path lies inside the temporary folder. It is
    // declared after `home` and therefore ends before that folder goes away.
    Home::Scope scope(Home{home.path(), std::nullopt, true, nullptr});
    EXPECT_EQ(LoginItem::entryPath(), home / ".config/autostart/scribwell.desktop");
    EXPECT_EQ(LoginItem::registerItem(std::nullopt, true), LoginItem::State::unavailable);
    EXPECT_EQ(LoginItem::unregisterItem(false), LoginItem::State::unavailable);
    // Checked after both calls, so neither registering nor unregistering without an installation
    // may have written the entry.
    EXPECT_FALSE(fs::exists(LoginItem::entryPath()));
}

TEST(LoginItem, aChangeIsSeenInTheSameTurnDespiteTheMemo) {
    testsupport::TempDir home;
    Home::Scope scope(Home{home.path(), std::nullopt, true, nullptr});
    auto bundle = Runtime::bundleOf(makeInstallation(home / "prefix"));
    ASSERT_TRUE(bundle);
    // This answer goes into the memo. The queue has to turn before the next question, which could
    // otherwise be given the same answer although its argument differs.
    EXPECT_EQ(LoginItem::status(false), LoginItem::State::unavailable);
    QCoreApplication::processEvents();  // the memo lives until the main queue turns
    EXPECT_EQ(LoginItem::status(true), LoginItem::State::notRegistered);
    EXPECT_EQ(LoginItem::registerItem(bundle, true), LoginItem::State::enabled);
    // No events are processed between the change and this question, so the new state shows only if
    // registering refreshes or drops the memo.
    EXPECT_EQ(LoginItem::status(true), LoginItem::State::enabled);
    EXPECT_EQ(LoginItem::unregisterItem(true), LoginItem::State::notRegistered);
    // Lets the memo go, so that a later test doesn't start from the state remembered here.
    QCoreApplication::processEvents();
}

}  // namespace
