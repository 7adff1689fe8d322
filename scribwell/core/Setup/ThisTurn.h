#pragma once
// Remembers the answer of a system query until the main queue's next turn:
// a window refreshing many rows asks the system once, and the next turn sees
// a changed state. Off the main thread nothing is remembered.
#include <any>
#include <functional>
#include <map>
#include <string>

#include "platform/mainloop/MainQueue.h"

namespace scribwell {

class ThisTurn {
public:
    template <class T>
    static T answer(const std::string& key, const std::function<T()>& compute) {
        if (!platform::MainQueue::isMainThread()) return compute();
        auto& stored = answers();
        if (auto it = stored.find(key); it != stored.end())
            if (const T* value = std::any_cast<T>(&it->second)) return *value;
        T value = compute();
        stored[key] = value;
        scheduleForgetting();
        return value;
    }

    // Empties the memo at once (the queued clearing stays queued).
    static void forget();
    // For tests: how many clearings are queued now (0 or 1).
    static bool forgettingQueued();

private:
    static std::map<std::string, std::any>& answers();
    static void scheduleForgetting();
};

}  // namespace scribwell
