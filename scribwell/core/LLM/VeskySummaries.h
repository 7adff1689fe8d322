#pragma once
// The bearer token of the free summary server: read from the keys folder,
// or obtained by registering this installation and stored there (0600 in a
// 0700 folder). The program carries no token of its own.
#include <filesystem>
#include <stop_token>
#include <string>

namespace scribwell {

class VeskySummaries {
public:
    static constexpr double registerTimeout = 30;

    // "vesky-summary" in the keys folder.
    static std::filesystem::path tokenFile();
    // The stored token, else a new one from the server (stored before it is returned).
    static std::string token(std::stop_token stop = {});
    // Deletes the stored token; never fails.
    static void forget();
    // The text to report for a failed registration answer.
    static std::string errorMessage(const std::string& body);
};

}  // namespace scribwell
