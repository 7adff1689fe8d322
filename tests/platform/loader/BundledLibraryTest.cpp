/*
 * Checks how a bundled library or helper program is searched for, loaded, and reported when it
 * can't be used. The search order is compared as plain paths that need not exist, while the
 * loading tests copy the built BLAS library into a temporary prefix and prove the load by
 * multiplying two small matrices through the entry point they get back. Failures are turned into
 * text, because the wording shown to the user is part of what is tested. The last tests also
 * depend on the test program itself: on its environment, its file name and which tables it has
 * already loaded.
 */
#include "platform/loader/BundledLibrary.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/blas/BlasKernels.h"
#include "platform/loader/ExecutablePath.h"
#include "tests/support/ProcessVariable.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using platform::BundledLibrary;
using platform::BundledLibraryError;
using platform::blas::BlasKernels;

namespace {

// A program installed in `prefix`: "<prefix>/bin" is its folder.
fs::path installLibrary(const fs::path& folder) {
    // Makes missing parents too and accepts a folder that already exists, so a caller need not
    // prepare the prefix first.
    fs::create_directories(folder);
    fs::copy_file(BLAS_LIBRARY, folder / BlasKernels::libraryFileName, fs::copy_options::overwrite_existing);
    return folder / BlasKernels::libraryFileName;
}

// Loads the kernels through `entry` and multiplies two 2 x 2 matrices with them.
std::vector<double> productThrough(void* entry) {
    // The entry point arrives as an untyped address, and nothing checks the cast: the type named
    // here must be the one the library was built with.
    auto kernels = reinterpret_cast<platform::blas::BlasKernelsEntry>(entry)(BlasKernels::interfaceVersion);
    EXPECT_NE(kernels, nullptr);
    // EXPECT_NE lets the function go on, so this return keeps a null table from being used. The
    // empty result then differs from the four numbers the caller expects.
    if (!kernels) return {};
    // Both matrices are written row by row: the product starts with 1*5 + 2*7 = 19 and 1*6 + 2*8 =
    // 22, then 3*5 + 4*7 = 43 and 3*6 + 4*8 = 50. Read by columns, the first number would be 1*5 +
    // 3*6 = 23, so the expected values also pin the layout.
    const double a[] = {1, 2, 3, 4}, b[] = {5, 6, 7, 8};
    std::vector<double> c(4, 0.0);
    kernels->dgemm(false, false, 2, 2, 2, 1.0, a, 2, b, 2, 0.0, c.data(), 2);
    return c;
}

// Only a BundledLibraryError becomes text; an exception of another type passes through and fails
// the test. A load that succeeds gives "(no error)", which matches none of the expected messages.
std::string failureOf(const std::function<void()>& load) {
    try {
        load();
    } catch (const BundledLibraryError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(BundledLibrary, LooksBesideTheExecutableThenInThePrefixThenInTheNamedFolderOnly) {
    // The prefix is the parent of the executable's folder: with "lib" as INSTALL_LIBDIR this is
    // /opt/vesk/lib/scribwell/libx.so. INSTALL_LIBDIR has to be relative, since joining an
    // absolute path would drop "/opt/vesk".
    const fs::path prefixed = fs::path("/opt/vesk") / INSTALL_LIBDIR / "scribwell" / "libx.so";
    using Places = std::vector<fs::path>;
    EXPECT_EQ(BundledLibrary::candidates("libx.so", "/opt/vesk/bin", std::nullopt),
              (Places{"/opt/vesk/bin/libx.so", prefixed}));
    EXPECT_EQ(BundledLibrary::candidates("libx.so", "/opt/vesk/bin", fs::path("/src/build/scribwell")),
              (Places{"/opt/vesk/bin/libx.so", prefixed, "/src/build/scribwell/libx.so"}));
    // A named folder that is the executable's own is looked in once; a
    // relative one, which would depend on where the program was started,
    // not at all.
    EXPECT_EQ(BundledLibrary::candidates("libx.so", "/opt/vesk/bin", fs::path("/opt/vesk/bin/")),
              (Places{"/opt/vesk/bin/libx.so", prefixed}));
    EXPECT_EQ(BundledLibrary::candidates("libx.so", "/opt/vesk/bin", fs::path("build/scribwell")),
              (Places{"/opt/vesk/bin/libx.so", prefixed}));
    // An empty executable folder adds no candidate at all, where joining it blindly would give the
    // relative path "libx.so".
    EXPECT_EQ(BundledLibrary::candidates("libx.so", "", std::nullopt).size(), 0u);
}

TEST(BundledLibrary, TheNamedFolderComesFromTheProcessEnvironmentAndMustBeAbsolute) {
    {
        testsupport::ProcessVariable named(BundledLibrary::folderVariable, "/srv/vesk/libs");
        EXPECT_EQ(BundledLibrary::namedFolder(), fs::path("/srv/vesk/libs"));
    }
    // A variable set to nothing counts as no folder, just as a relative one does.
    for (const char* value : {"", "relative/libs"}) {
        testsupport::ProcessVariable named(BundledLibrary::folderVariable, value);
        EXPECT_EQ(BundledLibrary::namedFolder(), std::nullopt) << value;
    }
    testsupport::ProcessVariable unset(BundledLibrary::folderVariable, nullptr);
    EXPECT_EQ(BundledLibrary::namedFolder(), std::nullopt);
}

// A helper program is found where a library would be; a folder or a missing
// file is no program.
TEST(BundledLibrary, AHelperProgramIsTheFirstCandidateThatIsAFile) {
    testsupport::TempDir dir;
    const auto beside = dir.write("bin/scribwell-helper", "#!/bin/sh\n");
    const auto named = dir.write("named/scribwell-helper", "#!/bin/sh\n");
    // A folder bearing the helper's own name: a test for mere existence would take it for the
    // program.
    fs::create_directories(dir / "folder/scribwell-helper");
    EXPECT_EQ(BundledLibrary::program("scribwell-helper", dir / "bin", dir / "named"), beside);
    // "elsewhere" was never made, so the search passes over it and goes on to the named folder.
    EXPECT_EQ(BundledLibrary::program("scribwell-helper", dir / "elsewhere", dir / "named"), named);
    EXPECT_EQ(BundledLibrary::program("scribwell-helper", dir / "elsewhere", dir / "folder"), std::nullopt);
    EXPECT_EQ(BundledLibrary::program("scribwell-helper", std::nullopt, std::nullopt), std::nullopt);
}

TEST(BundledLibrary, AnInstalledLibraryIsFoundRelativeToTheExecutable) {
    const std::vector<double> expected{19, 22, 43, 50};
    {
        testsupport::TempDir prefix;
        // "bin" stays empty, so the library can only come from the prefix's library folder.
        fs::create_directories(prefix / "bin");
        installLibrary(prefix.path() / INSTALL_LIBDIR / "scribwell");
        EXPECT_EQ(productThrough(BundledLibrary::entry(BlasKernels::libraryFileName, BlasKernels::entryName,
                                                       "the kernels", prefix / "bin", std::nullopt)),
                  expected);
    }
    {
        testsupport::TempDir prefix;
        installLibrary(prefix / "bin");
        // The library beside the executable comes first in the order, so a named folder that
        // doesn't exist does no harm.
        EXPECT_EQ(productThrough(BundledLibrary::entry(BlasKernels::libraryFileName, BlasKernels::entryName,
                                                       "the kernels", prefix / "bin", fs::path("/nonexistent"))),
                  expected);
    }
}

TEST(BundledLibrary, FailuresSayWhatIsMissingAndWhere) {
    testsupport::TempDir prefix;
    fs::create_directories(prefix / "bin");
    const fs::path installed = installLibrary(prefix.path() / INSTALL_LIBDIR / "scribwell");
    const fs::path broken = prefix.write("broken/libbroken.so", "not a shared library");
    const fs::path bin = prefix / "bin";

    struct Case {
        std::string name;
        std::function<void()> load;
        // Each of these must occur somewhere in the message; their order is not checked.
        std::vector<std::string> mentions;
    };
    // The second case opens a real library and asks for a symbol it lacks; the third finds a text
    // file under a library's name. The functions hold references to the paths above, so they must
    // run before this test returns.
    const std::vector<Case> cases = {
        {"not installed",
         [&] { BundledLibrary::entry("libabsent.so", "x", "the absent part", bin, fs::path("/build")); },
         {"Can't load the absent part", "libabsent.so is not installed", (bin / "libabsent.so").string(),
          "/build/libabsent.so", "reinstall"}},
        {"no entry point",
         [&] { BundledLibrary::entry(BlasKernels::libraryFileName, "no_such_entry", "the kernels", bin, std::nullopt); },
         {"Can't load the kernels", installed.string(), "no entry point no_such_entry"}},
        {"not a library",
         [&] { BundledLibrary::entry("libbroken.so", "x", "the broken part", std::nullopt, broken.parent_path()); },
         {"Can't load the broken part from " + broken.string()}},
    };
    for (const auto& c : cases) {
        const std::string text = failureOf(c.load);
        for (const auto& mention : c.mentions) EXPECT_NE(text.find(mention), std::string::npos) << c.name << ": " << text;
    }
}

namespace {
// The kernels' table as a later version of the program would ask for it.
struct NewerKernels : BlasKernels {
    // Hides the base's number, while the file name and entry name are inherited: the same library
    // is opened but asked for a version one higher than its own.
    static constexpr int interfaceVersion = BlasKernels::interfaceVersion + 1;
};
}  // namespace

// The test program is told where the program's libraries are
// (SCRIBWELL_LIBRARY_FOLDER): the build left them beside the executable.
TEST(BundledLibrary, ATableIsLoadedOnceAndALibraryOfAnotherVersionIsRefused) {
    int firstUses = 0;
    const auto count = [&](const BlasKernels&) { ++firstUses; };
    // The callback runs on the first use only, so a test that took this table earlier in the same
    // process would leave the count at 0.
    const BlasKernels& kernels = BundledLibrary::table<BlasKernels>("the kernels", count);
    // Compares addresses: the second call must hand out the very same table, not an equal copy.
    EXPECT_EQ(&BundledLibrary::table<BlasKernels>("the kernels", count), &kernels);
    EXPECT_EQ(firstUses, 1);
    const double a[] = {1, 2, 3, 4}, b[] = {5, 6, 7, 8};
    double c[4] = {};
    kernels.dgemm(false, false, 2, 2, 2, 1.0, a, 2, b, 2, 0.0, c, 2);
    EXPECT_EQ(std::vector<double>(c, c + 4), (std::vector<double>{19, 22, 43, 50}));

    // Refused every time it is asked, never kept.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(failureOf([] { BundledLibrary::table<NewerKernels>("the kernels"); }),
                  std::string("Can't load the kernels: ") + BlasKernels::libraryFileName +
                      " belongs to another version of the program; reinstall the program");
}

// The expected file name is that of the test program, so renaming the program means changing it
// here too.
TEST(ExecutablePath, IsThisProgramsOwnFile) {
    const auto executable = platform::executablePath();
    ASSERT_TRUE(executable);
    EXPECT_TRUE(executable->is_absolute());
    EXPECT_EQ(executable->filename(), "platform_loader_tests");
    EXPECT_TRUE(fs::is_regular_file(*executable));
    EXPECT_EQ(BundledLibrary::executableFolder(), executable->parent_path());
}
