#pragma once
// The desktop clipboard through Qt, for the paste: snapshots of every format
// it holds, restores, and writes of a dictated text marked so that
// clipboard-history tools leave it out.
#include <QObject>

#include "scribwell/core/Dictation/PasteInserter.h"

namespace scribwell {

class SystemDictationClipboard : public QObject, public DictationClipboard {
public:
    // The marker types every item this program writes carries, with empty
    // data (or "secret" for the desktop's password-manager hint).
    static constexpr const char* transient = "org.nspasteboard.TransientType";
    static constexpr const char* passwordManagerHint = "x-kde-passwordManagerHint";

    SystemDictationClipboard();
    int64_t changeCount() const override { return changes_; }
    Snapshot snapshot() const override;
    void restore(const std::vector<Item>& items) override;
    void write(const std::string& text) override;

private:
    int64_t changes_ = 0;
};

}  // namespace scribwell
