#pragma once
// The one-column list of the home page and the folder page: rows of their
// own heights, each opening at a click; the list keeps no selection.
#include "scribwell/windows/RecordingsWindow/RowTable.h"

namespace scribwell {

class RecordingsListView : public RowTable {
public:
    using Row = RowTable::Row;
    // `identifier`: "home.list" or "library.list".
    explicit RecordingsListView(const QString& identifier, QWidget* parent = nullptr) : RowTable(parent) {
        setObjectName(identifier);
        keepsSelection = false;
    }
};

}  // namespace scribwell
