/*
 * Holds the service addresses for the current task: a Scope binds an immutable shared copy for as
 * long as it lives, and current() returns a copy of the bound set, or the standard values if none
 * is bound.
 */
#include "scribwell/core/LLM/LLMEndpoints.h"

#include <memory>

#include "platform/dispatch/TaskLocal.h"

namespace scribwell {
namespace {
platform::TaskLocal<std::shared_ptr<const LLMEndpoints>>& scoped() {
    static platform::TaskLocal<std::shared_ptr<const LLMEndpoints>> value;
    return value;
}
}  // namespace

struct LLMEndpoints::Scope::Impl {
    platform::TaskLocal<std::shared_ptr<const LLMEndpoints>>::Binding binding;
};

LLMEndpoints LLMEndpoints::current() {
    if (auto bound = scoped().get()) return *bound;
    return LLMEndpoints{};
}

LLMEndpoints::Scope::Scope(LLMEndpoints endpoints)
    : impl_(new Impl{{scoped(), std::make_shared<const LLMEndpoints>(std::move(endpoints))}}) {}
// Deleting the Impl destroys the Binding it holds.
LLMEndpoints::Scope::~Scope() { delete impl_; }

}  // namespace scribwell
