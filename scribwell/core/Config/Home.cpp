/*
 * Decides which home the running code sees: a Scope binds one, current() returns it, and without a
 * binding the process's own home answers. Variables and key files are then looked up through that
 * Home value.
 */
#include "scribwell/core/Config/Home.h"

#include "platform/dispatch/TaskLocal.h"
#include "platform/env/Environment.h"
#include "platform/env/UserAccount.h"

namespace scribwell {
namespace {
platform::TaskLocal<std::shared_ptr<const Home>>& scoped() {
    static platform::TaskLocal<std::shared_ptr<const Home>> value;
    return value;
}

std::filesystem::path userHome() {
    if (auto home = platform::Environment::process("HOME"); home && !home->empty()) return *home;
    if (auto account = platform::currentUserAccount(); account && !account->home.empty()) return account->home;
    return "/";
}
}  // namespace

struct Home::Scope::Impl {
    // Owned by the Scope through impl_, so the binding is released when the Scope is destroyed.
    platform::TaskLocal<std::shared_ptr<const Home>>::Binding binding;
};

Home::Scope::Scope(Home home) : impl_(new Impl{{scoped(), std::make_shared<const Home>(std::move(home))}}) {}
Home::Scope::~Scope() = default;

const Home& Home::process() {
    // The folder is fixed at the first call, so a later change of HOME goes unnoticed, while other
    // variables are still read live.
    static const Home home{userHome(), std::nullopt, true, nullptr, std::nullopt};
    return home;
}

Home Home::current() {
    if (auto bound = scoped().get()) return *bound;
    return process();
}

std::optional<std::string> Home::environmentValue(const std::string& name) const {
    if (environment) {
        auto it = environment->find(name);
        // A home with its own map never falls back to the process environment.
        if (it == environment->end()) return std::nullopt;
        return it->second;
    }
    return platform::Environment::get(name);
}

std::array<std::filesystem::path, 2> Home::sharedKeyFiles(const std::string& service) const {
    auto dir = url / ".config" / service;
    return {dir / "token", dir / "api_key"};
}

std::string Home::abbreviating(const std::string& path) const {
    std::string h = url.string();
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    // The "/" test keeps "/home/annex" whole when the home is "/home/ann"; "/home/ann/x" becomes
    // "~/x".
    if (path == h || (path.size() > h.size() && path.compare(0, h.size(), h) == 0 && path[h.size()] == '/'))
        return "~" + path.substr(h.size());
    return path;
}

}  // namespace scribwell
