#pragma once
// Values bound for one task and inherited by the tasks it starts.
//
// A task here is a unit of work run by `spawn`, `runAsync` or a
// `SerialExecutor`: each captures the task-local bindings of the code that
// started it (`TaskContext::capture`) and runs under them, so a binding made
// around an operation follows the work into other threads and nothing else
// sees it.
#include <memory>
#include <unordered_map>
#include <utility>

namespace platform {

namespace detail {
using TaskSlots = std::unordered_map<const void*, std::shared_ptr<const void>>;
TaskSlots& taskSlots();
}  // namespace detail

// T must be copyable; `get` gives T{} where nothing is bound.
template <class T>
class TaskLocal {
public:
    TaskLocal() = default;
    TaskLocal(const TaskLocal&) = delete;
    TaskLocal& operator=(const TaskLocal&) = delete;

    T get() const {
        auto& table = detail::taskSlots();
        auto it = table.find(this);
        if (it == table.end() || !it->second) return T{};
        return *static_cast<const T*>(it->second.get());
    }
    bool isBound() const { return detail::taskSlots().count(this) != 0; }
    void set(T value) { detail::taskSlots()[this] = std::make_shared<const T>(std::move(value)); }
    void unbind() { detail::taskSlots().erase(this); }

    // Binds `value` for the lifetime of the object, then restores what was there.
    class Binding {
    public:
        Binding(TaskLocal& local, T value) : local_(local) {
            auto& table = detail::taskSlots();
            auto it = table.find(&local_);
            if (it != table.end()) {
                hadPrevious_ = true;
                previous_ = it->second;
            }
            local_.set(std::move(value));
        }
        ~Binding() {
            if (hadPrevious_)
                detail::taskSlots()[&local_] = previous_;
            else
                local_.unbind();
        }
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;

    private:
        TaskLocal& local_;
        bool hadPrevious_ = false;
        std::shared_ptr<const void> previous_;
    };
};

// A snapshot of every task-local binding of the current task.
class TaskContext {
public:
    static TaskContext capture() { return TaskContext(detail::taskSlots()); }

    // Runs code under a captured context and restores the thread's own after.
    class Scope {
    public:
        explicit Scope(const TaskContext& context) : saved_(std::move(detail::taskSlots())) {
            detail::taskSlots() = context.table_;
        }
        ~Scope() { detail::taskSlots() = std::move(saved_); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        detail::TaskSlots saved_;
    };

private:
    explicit TaskContext(detail::TaskSlots table) : table_(std::move(table)) {}
    detail::TaskSlots table_;
};

}  // namespace platform
