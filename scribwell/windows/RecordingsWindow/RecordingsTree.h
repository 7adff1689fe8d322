#pragma once
// The Library section's folder tree: "My files" on top, then "No folder"
// with the recordings that belong to no folder, then the folders nested as
// their paths nest, each holding its sub-folders first and its recordings
// after. Choosing a node tells the window what to show; a folder's context
// menu comes from the window; folders the user opened stay open when the
// tree is built again.
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scribwell/core/Sessions/RecordingFilter.h"
#include "scribwell/core/Sessions/SessionInventory.h"

class QMenu;
class QModelIndex;

namespace scribwell {

class VeskOutlineView;

class RecordingsTree : public QWidget {
    Q_OBJECT
public:
    using Item = SessionInventory::Item;
    static constexpr int rowHeight = 28;
    static constexpr int indentation = 12;

    // What a recording's node shows and opens by: the tree of a large
    // library keeps these few fields, not every recording whole.
    struct Recording {
        std::filesystem::path dir;
        std::string name;
        std::optional<std::string> title;
        std::optional<std::string> project;
        bool waiting = false;  // its transcript is still to be made
        std::optional<Item::Unwritten> unwritten;  // it is not on the disk yet

        Recording() = default;
        explicit Recording(const Item& item);
        // The recording as the window opens it.
        Item item() const;
    };

    struct Node {
        enum class Kind { folder, recording, files, unfiled };
        Kind kind;
        std::string path;  // `folder`
        Recording item;    // `recording`
        std::vector<std::unique_ptr<Node>> children;
        Node* parent = nullptr;
        int row = 0;  // its place among its parent's children

        QString title() const;
        QString symbol() const;
        // The key under which an opened node is remembered; none for the
        // top node and recordings.
        std::optional<std::string> expansionKey() const;
    };
    // The key of "No folder": a NUL, then "unfiled".
    static const std::string& unfiledKey();

    RecordingsTree(QWidget* parent = nullptr);
    ~RecordingsTree() override;

    std::function<void(const RecordingFilter::Scope&)> onFolder;
    std::function<void(const Item&)> onRecording;
    std::function<std::shared_ptr<QMenu>(const std::string& path)> folderMenu;

    // Builds the nodes again, opens what was open, and selects the row of
    // `recording` when given, else the row of `selected`.
    void update(const std::vector<std::string>& folders, const std::vector<Item>& items,
                const std::optional<RecordingFilter::Scope>& selected,
                const std::optional<std::filesystem::path>& recording);
    using QWidget::update;

    const Node& rootNode() const { return *root_; }
    const std::set<std::string>& expanded() const { return expanded_; }
    bool drawing() const { return drawing_; }
    VeskOutlineView* outline() const { return outline_; }

    // The nodes on screen from top to bottom (the collapsed ones' children left out).
    std::vector<const Node*> visibleNodes() const;
    const Node* selectedNode() const;
    bool isExpanded(const Node& node) const;
    // What the user does: open or close a node, choose one, ask for a menu.
    void setExpanded(const Node& node, bool open);
    void choose(const Node& node);
    std::shared_ptr<QMenu> menuFor(const Node& node) const;

private:
    class Model;
    class Delegate;
    class Outline;
    void expandFrom(const Node& node);
    void placeProcessingLines();
    QModelIndex indexOf(const Node& node) const;

    VeskOutlineView* outline_;
    Model* model_;
    std::unique_ptr<Node> root_;
    std::set<std::string> expanded_;
    bool drawing_ = false;
};

}  // namespace scribwell
