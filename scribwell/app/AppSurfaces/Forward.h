#pragma once
// A callback of a window that calls the adapter's field as it is when the
// user acts (the controller sets the fields after construction).
#include <functional>

namespace scribwell::surfaces {

template <class Owner, class Base, class R, class... Args>
auto forward(Owner* owner, std::function<R(Args...)> Base::*field) {
    Base* base = owner;
    return [base, field](Args... args) -> R {
        if (base->*field) return (base->*field)(args...);
        return R();
    };
}

}  // namespace scribwell::surfaces
