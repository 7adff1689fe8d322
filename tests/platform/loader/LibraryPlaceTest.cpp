/*
 * Checks which places code may be loaded from: absolute ones that belong to the right user and
 * that neither the group nor others can write, judged after links are followed. A refusal is a
 * text giving the reason and an acceptance is an empty optional, so the tests search the text for
 * its telling words. Real folders and copies of the BLAS library are made with the modes each case
 * needs. The last test goes through BundledLibrary, to show that the same judgement decides what
 * is loaded or found there.
 */
#include "platform/loader/LibraryPlace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "platform/blas/BlasKernels.h"
#include "platform/loader/BundledLibrary.h"
#include "tests/support/ProcessVariable.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using platform::BundledLibrary;
using platform::LibraryPlace;
using platform::blas::BlasKernels;

namespace {

// A folder of the test's own holding `file`, both with the modes given.
struct Place {
    // Members are initialised in this order, each path from the one before it, so the order must
    // stay. The temporary folder is also destroyed last, after the destructor below has reset the
    // modes.
    testsupport::TempDir dir;
    fs::path folder = dir / "libs";
    fs::path file = folder / BlasKernels::libraryFileName;
    Place(fs::perms folderMode = fs::perms(0755), fs::perms fileMode = fs::perms(0755)) {
        fs::create_directories(folder);
        fs::copy_file(BLAS_LIBRARY, file);
        // Set explicitly after the copy, so neither the umask nor the source file's mode matters.
        // The folder comes last, so that a strict mode on it could not hinder the work inside.
        fs::permissions(file, fileMode);
        fs::permissions(folder, folderMode);
    }
    ~Place() { fs::permissions(folder, fs::perms(0700)); }
};

// Takes any standard exception, and gives "(no error)" when the load succeeds, which contains none
// of the reasons looked for.
std::string whyNotLoaded(const std::function<void()>& load) {
    try {
        load();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

TEST(LibraryPlace, OnlyAnAbsolutePlaceNobodyElseCanChangeIsUsed) {
    struct Case {
        const char* name;
        unsigned folderMode, fileMode;
        std::optional<std::string> refusal;  // what the refusal mentions; none when accepted
    };
    // The sticky bit doesn't help a folder: it keeps others from removing files that aren't
    // theirs, but they can still add new ones.
    for (const auto& c : {Case{"private", 0700, 0700, std::nullopt}, Case{"readable by all", 0755, 0755, std::nullopt},
                          Case{"world-writable folder", 0777, 0755, "libs may be written by others (mode 0777)"},
                          Case{"sticky world-writable folder", 01777, 0755, "may be written by others (mode 1777)"},
                          Case{"group-writable folder", 0775, 0755, "may be written by others (mode 0775)"},
                          Case{"world-writable file", 0755, 0757, "may be written by others (mode 0757)"},
                          Case{"group-writable file", 0755, 0775, "may be written by others (mode 0775)"}}) {
        SCOPED_TRACE(c.name);
        Place place{fs::perms(c.folderMode), fs::perms(c.fileMode)};
        const auto folder = LibraryPlace::folderRefusal(place.folder);
        const auto file = LibraryPlace::fileRefusal(place.file);
        if (!c.refusal) {
            EXPECT_EQ(folder, std::nullopt);
            EXPECT_EQ(file, std::nullopt);
            continue;
        }
        // The file is refused in each remaining case, even when its own mode is 0755 and only the
        // folder is open, because whoever can write the folder can replace the file.
        ASSERT_TRUE(file);
        EXPECT_NE(file->find(*c.refusal), std::string::npos) << *file;
        // A folder answers for its own mode alone: 0755 around a file of mode 0757 is accepted,
        // while 0777 is refused.
        EXPECT_EQ(folder.has_value(), c.folderMode != 0755 && c.folderMode != 0700);
    }
    // Relative places are found from wherever the program was started.
    for (const char* relative : {"libs", "./libs/libx.so", "libx.so", ""}) {
        // An acceptance becomes an empty text here, so the search finds nothing and the check
        // fails without reading an empty optional.
        EXPECT_NE(LibraryPlace::folderRefusal(relative).value_or("").find("is no absolute path"), std::string::npos) << relative;
        EXPECT_NE(LibraryPlace::fileRefusal(relative).value_or("").find("is no absolute path"), std::string::npos) << relative;
    }
    // What is not there, or is no file, is nothing to load.
    Place place;
    // Both modes are the default 0755, so these refusals come from what the path is, not from who
    // can write it.
    EXPECT_NE(LibraryPlace::fileRefusal(place.folder / "absent.so").value_or("").find("can't be looked at"), std::string::npos);
    EXPECT_NE(LibraryPlace::fileRefusal(place.folder).value_or("").find("is no regular file"), std::string::npos);
    EXPECT_NE(LibraryPlace::folderRefusal(place.file).value_or("").find("is no folder"), std::string::npos);
}

// A link in a safe folder to a library in one others can write leads to
// code they can change.
TEST(LibraryPlace, ALinkIsJudgedByWhereItLeads) {
    Place safe;
    Place open{fs::perms(0777)};
    fs::create_symlink(open.file, safe.folder / "libother.so");
    EXPECT_NE(LibraryPlace::fileRefusal(safe.folder / "libother.so").value_or("").find("may be written by others"),
              std::string::npos);
    // The other way round is refused as well: the target is in order, but others could replace the
    // link itself in its open folder.
    fs::create_symlink(safe.file, open.folder / "libback.so");
    EXPECT_TRUE(LibraryPlace::fileRefusal(open.folder / "libback.so"));
    // With both ends in order the link is accepted, so being a link is no reason for refusal.
    fs::create_symlink(safe.file, safe.folder / "libsame.so");
    EXPECT_EQ(LibraryPlace::fileRefusal(safe.folder / "libsame.so"), std::nullopt);
}

TEST(LibraryPlace, APlaceOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to give a file away to another user";
    Place place;
    // The file is given away first, while its folder still belongs to this user, so the first
    // refusal can only be about the file's owner.
    ASSERT_EQ(::chown(place.file.c_str(), 65534, 65534), 0);
    EXPECT_NE(LibraryPlace::fileRefusal(place.file).value_or("").find("belongs to another user"), std::string::npos);
    ASSERT_EQ(::chown(place.folder.c_str(), 65534, 65534), 0);
    EXPECT_NE(LibraryPlace::folderRefusal(place.folder).value_or("").find("belongs to another user"), std::string::npos);
}

// The folder the environment names (SCRIBWELL_LIBRARY_FOLDER) is used only
// while nobody else can change it, and a refusal says why.
TEST(LibraryPlace, TheNamedFolderIsRefusedWithItsReason) {
    testsupport::TempDir elsewhere;  // an executable folder without the library
    Place open{fs::perms(0777)};
    const std::string refused = whyNotLoaded([&] {
        BundledLibrary::entry(BlasKernels::libraryFileName, BlasKernels::entryName, "the kernels", elsewhere.path(), open.folder);
    });
    EXPECT_NE(refused.find("Can't load the kernels from " + open.file.string()), std::string::npos) << refused;
    EXPECT_NE(refused.find("may be written by others (mode 0777)"), std::string::npos) << refused;
    // The search for a program gives no reason: a refused candidate simply counts as not found.
    EXPECT_EQ(BundledLibrary::program(BlasKernels::libraryFileName, elsewhere.path(), open.folder), std::nullopt);

    Place writableFile{fs::perms(0755), fs::perms(0777)};
    EXPECT_NE(whyNotLoaded([&] {
                  BundledLibrary::entry(BlasKernels::libraryFileName, BlasKernels::entryName, "the kernels", elsewhere.path(),
                                        writableFile.folder);
              }).find("may be written by others (mode 0777)"),
              std::string::npos);

    // The same calls succeed once the modes are in order, which shows that the refusals above came
    // from the modes and not from an unusable library.
    Place safe;
    EXPECT_NE(BundledLibrary::entry(BlasKernels::libraryFileName, BlasKernels::entryName, "the kernels", elsewhere.path(),
                                    safe.folder),
              nullptr);
    EXPECT_EQ(BundledLibrary::program(BlasKernels::libraryFileName, elsewhere.path(), safe.folder), safe.file);

    // A relative folder is not looked in, and a failure says so.
    testsupport::ProcessVariable relative(BundledLibrary::folderVariable, "libs");
    // A relative value makes namedFolder() answer nothing, so entry() is handed no folder at all,
    // yet its message must still explain why the variable was passed over.
    const std::string notUsed = whyNotLoaded([&] {
        BundledLibrary::entry("libabsent.so", "x", "the absent part", elsewhere.path(), BundledLibrary::namedFolder());
    });
    EXPECT_NE(notUsed.find("SCRIBWELL_LIBRARY_FOLDER is not looked in: \"libs\" is no absolute path"), std::string::npos)
        << notUsed;
}
