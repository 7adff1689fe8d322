#pragma once
// The one lookup through which the program reads environment variables.
//
// By default it reads the process environment. A test (or an operation that
// works for another home) installs a replacement for the current task with
// `Environment::Scope`; tasks started inside the scope inherit it.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Environment {
public:
    using Map = std::map<std::string, std::string>;

    // The value of `name`, or nothing when it is unset. An empty value is a value.
    static std::optional<std::string> get(std::string_view name);

    // The variables in force: the scoped map when one is bound, else a copy of
    // the process environment.
    static Map snapshot();

    // Binds a replacement map for the current task and the tasks it starts.
    // An empty map means "no variables at all".
    class Scope {
    public:
        explicit Scope(Map values);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<const Map> previous_;
    };

    // The process environment, ignoring any scope.
    static std::optional<std::string> process(std::string_view name);
};

}  // namespace platform
