// The two command-line back-ends: `claude` and `codex`, run through the
// child-process runner with their arguments passed straight to exec. The
// prompt travels on standard input, never on the command line, so it shows
// in no process listing and no shell ever reads it.
#include <regex>
#include <system_error>

#include "platform/fs/AtomicFile.h"
#include "platform/fs/PrivateTemp.h"
#include "scribwell/core/Config/Config.h"
#include "scribwell/core/Config/Home.h"
#include "scribwell/core/LLM/LLMBackend.h"
#include "scribwell/core/LLM/LLMError.h"
#include "scribwell/core/LLM/Subprocess.h"
#include "scribwell/core/LLM/Utf8.h"
#include "scribwell/core/Sessions/Uuid.h"

namespace scribwell {
namespace {

// Bounds each half of the excerpt in run: at most 600 bytes of standard error and 600 of standard
// output, so a failing tool that prints megabytes still gives a short error text.
constexpr size_t excerptBytes = 600;

// The name becomes one part of a dotted key in codexArguments, so a dot, quote or space would
// change which setting is addressed: "a.b" would read as two parts. Such names and the empty one
// are refused, as is every byte from 0x80 up, whatever the locale says about letters.
bool isPlainServerName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) && c < 0x80) && c != '_' && c != '-') return false;
    return true;
}

std::string trimSpacesAndTabs(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// The name pattern in mcpServerNames has three alternatives, double-quoted, single-quoted and
// bare, and only the group of the one that matched is set. The result comes without its quotes.
std::optional<std::string> nameOf(const std::smatch& m) {
    for (int group : {1, 2, 3})
        if (m[group].matched) return m[group].str();
    return std::nullopt;
}

}  // namespace

// The prompt isn't among these arguments: claudeCall hands it to run as the input. Without a model
// the --model switch is left out altogether, so the tool makes its own choice.
std::vector<std::string> LLMBackend::claudeArguments(const std::string& system, const std::optional<std::string>& model) {
    std::vector<std::string> arguments = {"--print",
                                          "--system-prompt",
                                          system,
                                          "--output-format",
                                          "text",
                                          "--tools",
                                          "",
                                          "--setting-sources",
                                          "",
                                          "--mcp-config",
                                          R"({"mcpServers":{}})",
                                          "--strict-mcp-config",
                                          "--disable-slash-commands",
                                          "--no-session-persistence"};
    if (model) {
        arguments.push_back("--model");
        arguments.push_back(*model);
    }
    return arguments;
}

// Keeps the user's MCP servers out of the run in one of two ways. If each name is plain, each
// server is switched off by itself and the rest of the user's configuration still applies:
// {"docs"} adds -c mcp_servers.docs.enabled=false. If the names are unknown (nullopt) or one isn't
// plain, as in {"docs", "a.b"}, the whole user configuration is ignored instead. An empty list
// adds neither.
std::vector<std::string> LLMBackend::codexArguments(const std::filesystem::path& output,
                                                    const std::optional<std::vector<std::string>>& mcpServers) {
    std::vector<std::string> arguments = {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--ephemeral"};
    bool usable = mcpServers.has_value();
    if (usable)
        for (const auto& name : *mcpServers)
            if (!isPlainServerName(name)) usable = false;
    if (!usable) {
        arguments.push_back("--ignore-user-config");
    } else {
        for (const auto& name : *mcpServers) {
            arguments.push_back("-c");
            arguments.push_back("mcp_servers." + name + ".enabled=false");
        }
    }
    arguments.push_back("--output-last-message");
    arguments.push_back(output.string());
    // A lone dash makes codex read its prompt from standard input, where codexCall puts it.
    arguments.push_back("-");
    return arguments;
}

// Collects server names by scanning lines, not by parsing TOML in full, so the result has two
// kinds of "none". An empty list means the text never mentions mcp_servers; nullopt means it does,
// but no name could be read. codexArguments treats the two differently, so they must stay
// distinct.
std::optional<std::vector<std::string>> LLMBackend::mcpServerNames(const std::string& toml) {
    static const std::string name = R"re((?:"([^"]*)"|'([^']*)'|([A-Za-z0-9_-]+)))re";
    // Matches only the first part after mcp_servers, so [mcp_servers.docs] and
    // [mcp_servers.docs.env] both give docs; the repeat is dropped at the end.
    static const std::regex tableHeader(R"(^\s*\[\s*mcp_servers\s*\.\s*)" + name);
    static const std::regex dottedKey(R"(^\s*mcp_servers\s*\.\s*)" + name);
    // For keys under a plain [mcp_servers] header: both docs = {...} and docs.command = "x" give
    // docs.
    static const std::regex insideTable(R"(^\s*)" + name + R"(\s*[=.])");

    std::vector<std::string> names;
    auto add = [&](const std::regex& pattern, const std::string& line) {
        std::smatch m;
        if (std::regex_search(line, m, pattern))
            if (auto found = nameOf(m)) names.push_back(*found);
    };

    // Unset until the first table header. In TOML a key after a header belongs to that table, so a
    // dotted mcp_servers key counts only while this is empty.
    std::optional<std::string> header;
    size_t pos = 0;
    while (pos <= toml.size()) {
        size_t end = toml.find_first_of("\n\r", pos);
        std::string raw = toml.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Either character ends a line, so "\r\n" produces an empty line in between, which is
        // skipped below. After the last line the position goes one past the size, which is what
        // ends the loop.
        pos = end == std::string::npos ? toml.size() + 1 : end + 1;
        if (raw.empty()) continue;
        std::string line = trimSpacesAndTabs(raw);
        if (line.starts_with("#")) continue;
        if (line.starts_with("[")) {
            add(tableHeader, line);
            header = line;
        } else if (!header) {
            add(dottedKey, line);
        } else {
            // Spaces are dropped so that "[ mcp_servers ]" is recognised too. The comparison is
            // exact because under [mcp_servers.docs] the keys are settings such as command, not
            // server names.
            std::string compact;
            for (char c : *header)
                if (c != ' ') compact += c;
            if (compact == "[mcp_servers]") add(insideTable, line);
        }
    }

    std::vector<std::string> unique;
    for (const auto& n : names)
        if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
    // An inline form such as mcp_servers = {docs = {...}} matches none of the patterns. Returning
    // nullopt here makes codexArguments ignore the whole configuration rather than run with
    // servers it couldn't name.
    if (unique.empty() && toml.find("mcp_servers") != std::string::npos) return std::nullopt;
    return unique;
}

// Looks for config.toml in CODEX_HOME if that is set, else in .codex under the home folder. When
// the file gives no text the answer is an empty list, not nullopt, so codexArguments adds no
// switch for it.
std::optional<std::vector<std::string>> LLMBackend::codexMCPServers() {
    Home home = Home::current();
    std::filesystem::path folder;
    if (auto codexHome = home.environmentValue("CODEX_HOME")) {
        // A leading tilde is resolved against the current Home, so "~/work/codex" becomes
        // work/codex below home.url. Other values go through Config::expandedPath.
        if (*codexHome == "~")
            folder = home.url;
        else if (codexHome->starts_with("~/"))
            folder = home.url / codexHome->substr(2);
        else
            folder = Config::expandedPath(*codexHome, true);
    } else {
        folder = home.url / ".codex";
    }
    auto text = platform::readFile(folder / "config.toml");
    if (!text) return std::vector<std::string>{};
    return mcpServerNames(utf8::repaired(*text));
}

// Only status 0 counts as success. Any other status becomes an LLMError of kind exit, and its
// excerpt is all that the classifiers in LLMError later have to judge the failure by.
std::string LLMBackend::run(const std::string& executable, const std::vector<std::string>& arguments,
                            const std::string& input, double timeoutSeconds, std::stop_token stop) {
    auto output = Subprocess::run(executable, arguments, input, timeoutSeconds, stop);
    if (output.status == 0) return utf8::repaired(output.stdoutData);
    const auto& out = output.stdoutData;
    // Takes the start of standard error and the end of standard output: of 5000 output bytes, the
    // last 600 are kept. Repair comes after the cut, because a cut at a byte count can split a
    // UTF-8 character.
    std::string excerpt = utf8::repaired(std::string_view(output.stderrData).substr(0, excerptBytes)) +
                          utf8::repaired(out.size() > excerptBytes ? out.substr(out.size() - excerptBytes) : out);
    throw LLMError::exit(output.status, excerpt);
}

std::string LLMBackend::claudeCall(const std::string& executable, const std::optional<std::string>& model,
                                   const std::string& system, const std::string& prompt, std::stop_token stop) {
    return run(executable, claudeArguments(system, model), prompt, toolTimeLimit, stop);
}

std::string LLMBackend::codexCall(const std::string& executable, const std::string& system, const std::string& prompt,
                                  std::stop_token stop) {
    // The answer file lies in the private scratch folder: it holds meeting text.
    const auto answer = platform::PrivateTemp::directory() / ("scribwell-codex-" + newUuidText() + ".txt");
    // Declared before the tool runs, so the answer file is removed on every way out, including the
    // throws below. The error_code overload matters: an exception leaving a destructor during
    // unwinding would end the program.
    struct Remove {
        std::filesystem::path path;
        ~Remove() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } remove{answer};

    auto arguments = codexArguments(answer, codexMCPServers());
    // codexArguments has no place for a system text, so it goes in front of the prompt. The
    // returned standard output is dropped, since the answer is read from the file; a non-zero exit
    // still throws from here.
    run(executable, arguments, system + "\n\n" + prompt, toolTimeLimit, stop);
    auto text = platform::readFile(answer);
    if (!text) throw LLMError::emptyResponse("codex-cli");
    auto decoded = utf8::repaired(*text);
    // An answer of nothing but whitespace counts as empty. Trimming serves only this test, and the
    // text is returned untrimmed.
    if (utf8::trimmed(decoded).empty()) throw LLMError::emptyResponse("codex-cli");
    return decoded;
}

}  // namespace scribwell
