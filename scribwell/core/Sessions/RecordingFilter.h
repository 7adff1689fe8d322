#pragma once
// Which inventory items the recordings window lists: all sessions, those in
// no project, or those of one project, narrowed by a search query looked up
// in each session's title, project, folder name, summary and transcript.
#include <string>
#include <vector>

#include "scribwell/core/Sessions/SessionInventory.h"

namespace scribwell {

struct RecordingFilter {
    struct Scope {
        enum class Kind { all, unfiled, project };
        Kind kind = Kind::all;
        std::string path;  // `project` only

        static Scope all() { return {Kind::all, {}}; }
        static Scope unfiled() { return {Kind::unfiled, {}}; }
        static Scope project(std::string path) { return {Kind::project, std::move(path)}; }
        bool operator==(const Scope& other) const {
            return kind == other.kind && (kind != Kind::project || path == other.path);
        }
    };

    Scope scope;
    std::string query;

    bool operator==(const RecordingFilter&) const = default;

    // The items that pass, in their order.
    std::vector<SessionInventory::Item> apply(const std::vector<SessionInventory::Item>& items) const;

private:
    static bool mentions(const std::vector<std::string>& words, const SessionInventory::Item& item);
};

}  // namespace scribwell
