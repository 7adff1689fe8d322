/*
 * Answers environment lookups from a map bound to the current task when there is one, and
 * otherwise from the process's own variables. A scope remembers the map bound before it, binds its
 * own, and puts the earlier one back when it ends, so nested scopes must end in reverse order.
 */
#include "platform/env/Environment.h"

#include <cstdlib>

#include "platform/dispatch/TaskLocal.h"

extern char** environ;

namespace platform {
namespace {
TaskLocal<std::shared_ptr<const Environment::Map>>& scoped() {
    static TaskLocal<std::shared_ptr<const Environment::Map>> value;
    return value;
}
}  // namespace

std::optional<std::string> Environment::process(std::string_view name) {
    std::string key(name);
    if (const char* v = std::getenv(key.c_str())) return std::string(v);
    return std::nullopt;
}

std::optional<std::string> Environment::get(std::string_view name) {
    if (auto map = scoped().get()) {
        auto it = map->find(std::string(name));
        // A name missing from the bound map is unset; the process's value must not show through.
        if (it == map->end()) return std::nullopt;
        return it->second;
    }
    return process(name);
}

Environment::Map Environment::snapshot() {
    if (auto map = scoped().get()) return *map;
    Map out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        // The split is at the first '=', so "A=b=c" gives A and "b=c". A repeated name keeps its
        // first entry.
        out.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return out;
}

Environment::Scope::Scope(Map values) : previous_(scoped().get()) {
    scoped().set(std::make_shared<const Map>(std::move(values)));
}

Environment::Scope::~Scope() { scoped().set(previous_); }

}  // namespace platform
