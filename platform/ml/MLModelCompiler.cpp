/*
 * Loads a model package once as a check, then copies its description and program into a new
 * temporary folder and returns the path. Because the load comes first, a package that fails it
 * leaves no folder behind.
 */
#include "platform/ml/MLModelCompiler.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ml/MLError.h"
#include "platform/ml/MLModel.h"

namespace platform::ml {

namespace fs = std::filesystem;

fs::path MLModelCompiler::compileModel(const fs::path& package) {
    std::error_code ec;
    if (!fs::is_directory(package, ec))
        throw MLError(MLErrorCode::io, "No model package at " + package.string() + ".");
    // Loading checks the description against the program; a package that
    // fails here would fail every later load as well.
    MLModel checked(package);

    std::string pattern = (fs::temp_directory_path(ec) / "brookvoice-compiled-XXXXXX").string();
    if (ec) pattern = "/tmp/brookvoice-compiled-XXXXXX";
    // mkdtemp replaces the X characters in place, so `pattern` names the real folder from here on.
    if (!::mkdtemp(pattern.data()))
        throw MLError(MLErrorCode::io, std::string("Cannot create a folder for the compiled model: ") + std::strerror(errno));
    fs::path stem = package.filename();
    stem.replace_extension(".mlmodelc");
    const fs::path compiled = fs::path(pattern) / stem;
    fs::create_directory(compiled, ec);
    for (const char* name : {MLModel::descriptionFileName, MLModel::programFileName}) {
        // A copy that succeeds clears `ec`, so after a failure the remaining copies are skipped to
        // keep the error for the check below.
        if (!ec) fs::copy_file(package / name, compiled / name, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) {
        fs::remove_all(pattern, ec);
        throw MLError(MLErrorCode::io, "Cannot write the compiled model for " + package.string() + ".");
    }
    return compiled;
}

}  // namespace platform::ml
