/*
 * Turns a flat list of folder paths and recordings into a tree of nodes and shows it in an
 * outline, whose model reads those nodes directly. Each update() builds all nodes anew, then
 * restores from expanded_ which branches are open, and from its arguments which row is selected.
 * While it works, drawing_ silences the outline's signals, so that only changes from outside
 * update() are remembered or reported. Selections go out through onFolder and onRecording after
 * the signal has finished, because the receiver may call update() and so destroy the nodes.
 */
#include "scribwell/windows/RecordingsWindow/RecordingsTree.h"

#include <QAbstractItemModel>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <map>

#include "scribwell/core/PostProcessing/ProcessingProgress.h"
#include "scribwell/core/Sessions/Projects.h"
#include "scribwell/core/Support/InterfaceLanguage.h"
#include "scribwell/windows/Controls/Brand.h"
#include "scribwell/windows/Controls/BrandAppearance.h"
#include "scribwell/windows/Controls/Fonts.h"
#include "scribwell/windows/Controls/Symbols.h"
#include "scribwell/windows/Controls/TruncatingLabel.h"
#include "scribwell/windows/Controls/VeskOutlineView.h"
#include "scribwell/windows/Controls/VeskScrollStyle.h"
#include "scribwell/windows/ProcessingViews/ProcessingViews.h"
#include "scribwell/windows/RecordingsWindow/RecordingLines.h"
#include "scribwell/windows/RecordingsWindow/RecordingRowView.h"
#include "scribwell/windows/RecordingsWindow/ViewKit.h"

namespace scribwell {
using Node = RecordingsTree::Node;
using NodeKind = RecordingsTree::Node::Kind;

namespace {
// The index carries a bare pointer to a node owned by the tree, so it must not be used after the
// next update(). An invalid index gives null.
const Node* nodeOf(const QModelIndex& index) { return static_cast<const Node*>(index.internalPointer()); }

// Waiting shows only while some other recording is being transcribed: with nothing in progress no
// row says so, even if its transcript is pending. An unwritten recording is left out, as it has a
// note of its own.
bool waiting(const Node& node) {
    return node.kind == NodeKind::recording && !node.item.unwritten && RecordingLines::transcribing &&
           *RecordingLines::transcribing != node.item.name &&
           node.item.waiting;
}

bool transcribingNow(const Node& node) {
    return node.kind == NodeKind::recording && RecordingLines::transcribing && *RecordingLines::transcribing == node.item.name;
}

QString waitingText() { return localised("waiting", "в очереди"); }

// Beside a recording that is not on the disk yet.
QString unwrittenText(const RecordingsTree::Item::Unwritten& unwritten) {
    // Only the read-only cause has its own words; any other cause reads as a full disk.
    if (unwritten.cause == RecordingsTree::Item::Unwritten::Cause::readOnly) return localised("read-only disk", "не сохранена");
    return localised("disk full", "диск заполнен");
}
}  // namespace

// The key shares the set expanded_ with folder paths, and the leading zero byte keeps it apart
// from a folder that is itself called "unfiled". That byte is built separately because a C string
// literal starting with it would be read as empty.
const std::string& RecordingsTree::unfiledKey() {
    static const std::string key = std::string(1, '\0') + "unfiled";
    return key;
}

QString Node::title() const {
    switch (kind) {
    case NodeKind::folder: return QString::fromStdString(Projects::leaf(path));
    // A recording without a title is shown by its name.
    case NodeKind::recording: return QString::fromStdString(item.title.value_or(item.name));
    case NodeKind::files: return localised("My files", "Мои файлы");
    case NodeKind::unfiled: return localised("No folder", "Без папки");
    }
    return {};
}

QString Node::symbol() const {
    switch (kind) {
    case NodeKind::folder:
    case NodeKind::files: return QStringLiteral("folder");
    case NodeKind::recording: return QStringLiteral("mic");
    case NodeKind::unfiled: return QStringLiteral("tray");
    }
    return {};
}

// The key outlives the nodes, which is how an open branch is found again after a rebuild.
// Recordings have nothing to open, and the root needs no key because update() opens it each time.
std::optional<std::string> Node::expansionKey() const {
    if (kind == NodeKind::folder) return path;
    if (kind == NodeKind::unfiled) return unfiledKey();
    return std::nullopt;
}

// ----- The outline's data ---------------------------------------------------

class RecordingsTree::Model : public QAbstractItemModel {
public:
    explicit Model(RecordingsTree* tree) : QAbstractItemModel(tree), tree_(tree) {}

    // The nodes must be exchanged between the two calls: the outline then drops its old indexes,
    // which point into nodes about to be freed. It also forgets its open branches and selection,
    // which update() has to restore.
    void reset(const std::function<void()>& change) {
        beginResetModel();
        change();
        endResetModel();
    }

    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        if (column != 0 || row < 0) return {};
        // The outline's invisible root has one child, the "My files" node; everything else hangs
        // below it.
        if (!parent.isValid()) return row == 0 && tree_->root_ ? createIndex(0, 0, tree_->root_.get()) : QModelIndex();
        const Node* node = nodeOf(parent);
        if (row >= static_cast<int>(node->children.size())) return {};
        return createIndex(row, 0, node->children[row].get());
    }
    QModelIndex parent(const QModelIndex& child) const override {
        if (!child.isValid()) return {};
        const Node* parent = nodeOf(child)->parent;
        if (!parent) return {};
        // Uses the row stored in the node, so the numbering in update() must be right before the
        // outline asks. A wrong number would give an index that differs from the one index() makes
        // for the same node.
        return createIndex(parent->row, 0, const_cast<Node*>(parent));
    }
    int rowCount(const QModelIndex& parent) const override {
        if (!parent.isValid()) return tree_->root_ ? 1 : 0;
        return static_cast<int>(nodeOf(parent)->children.size());
    }
    int columnCount(const QModelIndex&) const override { return 1; }
    // Offers only the title as text; the symbol and the notes are drawn by the delegate straight
    // from the node.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return nodeOf(index)->title();
        return {};
    }

private:
    RecordingsTree* tree_;
};

// ----- The cells --------------------------------------------------------------

class RecordingsTree::Delegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const Node* node = nodeOf(index);
        // The cell of the recording being transcribed is a view of its own.
        if (!node || transcribingNow(*node)) return;
        const QWidget* look = option.widget;
        QRect cell = VeskOutlineView::cellFrame(option.rect);
        painter->save();
        QImage picture = Symbols::tinted(Symbols::image(node->symbol(), 16, painter->device()->devicePixelRatioF()),
                                         Brand::sub.on(look));
        // Centres the 16-point symbol: in a cell 28 high it starts 6 below the top.
        painter->drawImage(QPointF(cell.left(), cell.top() + (cell.height() - 16) / 2.0), picture);
        qreal x = cell.left() + 16 + 6;
        qreal right = cell.right() - 4;
        QString note;
        QFont noteFont = Fonts::system(11);
        const bool unwritten = node->kind == NodeKind::recording && node->item.unwritten;
        if (unwritten)
            note = unwrittenText(*node->item.unwritten);
        else if (waiting(*node))
            note = waitingText();
        // The note's width and a gap come off the title's room first, so a long title is cut and
        // the note stays whole. With the cell from 0 to 200 and a note 40 wide, `right` goes from
        // 196 to 150; the title starts at 22 and gets at most 128.
        if (!note.isEmpty()) right -= QFontMetricsF(noteFont).horizontalAdvance(note) + 6;
        QFont font = Fonts::system(13);
        painter->setFont(font);
        painter->setPen(Brand::ink.on(look));
        QFontMetricsF metrics(font);
        // In a very narrow cell `right` can fall left of `x`; the width is then taken as 0 rather
        // than negative.
        QString title = metrics.elidedText(node->title(), Qt::ElideRight, std::max<qreal>(0, right - x));
        painter->drawText(QRectF(x, cell.top(), std::max<qreal>(0, right - x), cell.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, title);
        if (!note.isEmpty()) {
            painter->setFont(noteFont);
            painter->setPen((unwritten ? Brand::warning : Brand::faint).on(look));
            // The note follows the title as drawn, after cutting, and is not set against the right
            // edge. In the example above it starts at 156 at the latest and ends at 196.
            qreal start = x + metrics.horizontalAdvance(title) + 6;
            painter->drawText(QRectF(start, cell.top(), cell.right() - start, cell.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              note);
        }
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {120, rowHeight}; }
};

// The outline draws its selection as the recording rows do.
class RecordingsTree::Outline : public VeskOutlineView {
public:
    Outline() {
        setItemDelegate(new Delegate(this));
        // The outline may measure one row and use its height for all, which holds because the
        // delegate's size hint is the same for each.
        setUniformRowHeights(true);
        setIndentation(RecordingsTree::indentation);
        setAnimated(false);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Makes a right click arrive as customContextMenuRequested, which the tree's constructor
        // connects to menuFor.
        setContextMenuPolicy(Qt::CustomContextMenu);
        VeskScrollStyle::apply(this);
        QPalette p = palette();
        // The style's own highlight is replaced by the rounded one.
        p.setColor(QPalette::Highlight, Qt::transparent);
        p.setColor(QPalette::Base, Qt::transparent);
        p.setColor(QPalette::AlternateBase, Qt::transparent);
        setPalette(p);
    }

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Painted before the row's contents so that it lies beneath them, and across the whole
        // viewport whatever the row's depth.
        if (selectionModel() && selectionModel()->isSelected(index))
            RecordingRowView::paintSelection(*painter, QRect(0, option.rect.top(), viewport()->width(), option.rect.height()), 0,
                                             this);
        QStyleOptionViewItem plain = option;
        // Without these two flags the style draws no focus frame or hover shade over the rounded
        // selection.
        plain.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
        VeskOutlineView::drawRow(painter, plain, index);
    }
};

// ----- The tree -----------------------------------------------------------------

RecordingsTree::RecordingsTree(QWidget* parent) : QWidget(parent), root_(std::make_unique<Node>(Node{NodeKind::files, {}, {}, {}, nullptr, 0})) {
    setObjectName(QStringLiteral("library.tree"));
    outline_ = new Outline;
    outline_->setObjectName(QStringLiteral("library.outline"));
    // root_ already exists here, so the outline shows the "My files" row even before the first
    // update().
    model_ = new Model(this);
    outline_->setModel(model_);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 8, 0, 0);
    stack->addWidget(outline_);

    // Records openings made by the user or through setExpanded, for the next rebuild. Those
    // update() makes itself come from expanded_ already and are skipped.
    connect(outline_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (drawing_ || !index.isValid()) return;
        if (auto key = nodeOf(index)->expansionKey()) expanded_.insert(*key);
    });
    connect(outline_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (drawing_ || !index.isValid()) return;
        if (auto key = nodeOf(index)->expansionKey()) expanded_.erase(*key);
    });
    // Connected after setModel, because the outline gets its selection model together with the
    // model; one fetched earlier would be the wrong one.
    connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (drawing_) return;
        const Node* node = selectedNode();
        if (!node) return;
        // The answer rebuilds the tree: not while the selection is still
        // telling of its change.
        std::function<void()> call;
        if (node->kind == NodeKind::recording) {
            // A copy, not the node: by the time the queued call runs, an update() may have freed
            // the node. The folder branch copies its scope for the same reason.
            Item item = node->item.item();
            call = [this, item] {
                if (onRecording) onRecording(item);
            };
        } else {
            RecordingFilter::Scope scope = node->kind == NodeKind::files     ? RecordingFilter::Scope::all()
                                           : node->kind == NodeKind::unfiled ? RecordingFilter::Scope::unfiled()
                                                                         : RecordingFilter::Scope::project(node->path);
            call = [this, scope] {
                if (onFolder) onFolder(scope);
            };
        }
        // Queued on this object, so the call runs once control is back in the event loop and is
        // dropped if the tree is destroyed before then.
        QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
    });
    connect(outline_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QModelIndex index = outline_->indexAt(at);
        if (!index.isValid()) return;
        // exec() runs an event loop of its own, in which the tree may be rebuilt; the node is read
        // only before it. The shared pointer keeps the menu alive until it closes.
        if (auto menu = menuFor(*nodeOf(index))) menu->exec(outline_->viewport()->mapToGlobal(at));
    });
}

RecordingsTree::~RecordingsTree() = default;

// Walks up to the root, then makes the indexes on the way back down. For the third recording in
// the folder at row 1 that is row 0, then row 1, then row 2. The node must belong to the present
// tree and be numbered.
QModelIndex RecordingsTree::indexOf(const Node& node) const {
    if (!node.parent) return model_->index(0, 0, {});
    return model_->index(node.row, 0, indexOf(*node.parent));
}

// Keeps only the part of an item that the rows and the callbacks use; of the transcript's state,
// only whether it is pending.
RecordingsTree::Recording::Recording(const Item& item)
    : dir(item.dir), name(item.name), title(item.title), project(item.project),
      waiting(item.transcript.kind == SessionInventory::Step::Kind::pending), unwritten(item.unwritten) {}

// The way back is not complete: a transcript step other than pending comes out as done, and fields
// not kept in the node have their default values. A receiver that needs more must look the
// recording up by its directory or name.
RecordingsTree::Item RecordingsTree::Recording::item() const {
    Item made;
    made.dir = dir;
    made.name = name;
    made.title = title;
    made.project = project;
    made.transcript.kind = waiting ? SessionInventory::Step::Kind::pending : SessionInventory::Step::Kind::done;
    made.unwritten = unwritten;
    return made;
}

// The steps depend on each other: nodes first, then the open branches, then the selection, which
// is sought among the rows those branches show, and last the cell for the recording in progress.
void RecordingsTree::update(const std::vector<std::string>& folders, const std::vector<Item>& items,
                            const std::optional<RecordingFilter::Scope>& selected,
                            const std::optional<std::filesystem::path>& recording) {
    // Held until the end, so that the selection and openings made below are neither reported as
    // the user's choice nor written back to expanded_.
    drawing_ = true;
    model_->reset([&] {
        root_ = std::make_unique<Node>(Node{NodeKind::files, {}, {}, {}, nullptr, 0});
        // Groups the recordings by folder path, pointing into `items`, which outlasts this step. A
        // recording whose folder is not reached through `folders` gets no row.
        std::map<std::string, std::vector<const Item*>> filed;
        auto unfiled = std::make_unique<Node>(Node{NodeKind::unfiled, {}, {}, {}, root_.get(), 0});
        for (const auto& item : items) {
            if (item.project)
                filed[*item.project].push_back(&item);
            else
                unfiled->children.push_back(std::make_unique<Node>(Node{NodeKind::recording, {}, Recording(item), {}, unfiled.get(), 0}));
        }
        std::function<void(Node&, const std::optional<std::string>&)> addFolders = [&](Node& into,
                                                                                       const std::optional<std::string>& parent) {
            for (const auto& path : Projects::children(parent, folders)) {
                auto folder = std::make_unique<Node>(Node{NodeKind::folder, path, {}, {}, &into, 0});
                // Subfolders are added before the folder's own recordings, so they stand above
                // them. Children keep a bare pointer to their parent; it stays right when the
                // folder is moved into the list, since only the owning pointer moves.
                addFolders(*folder, path);
                if (auto it = filed.find(path); it != filed.end())
                    for (const Item* item : it->second)
                        folder->children.push_back(std::make_unique<Node>(Node{NodeKind::recording, {}, Recording(*item), {}, folder.get(), 0}));
                into.children.push_back(std::move(folder));
            }
        };
        // Added first, so "No folder" is at row 0 of the root, and it is there even when it holds
        // nothing.
        root_->children.push_back(std::move(unfiled));
        addFolders(*root_, std::nullopt);
        // Numbers the nodes once their order is final, and still inside the reset, because
        // indexOf() and the model's parent() read these rows as soon as the outline asks.
        std::function<void(Node&)> number = [&](Node& node) {
            for (size_t i = 0; i < node.children.size(); ++i) {
                node.children[i]->row = static_cast<int>(i);
                number(*node.children[i]);
            }
        };
        number(*root_);
    });
    outline_->expand(indexOf(*root_));

    // Opens the way to the selected folder. The keys go into expanded_, so these branches stay
    // open in later updates until they are closed.
    if (selected) {
        if (selected->kind == RecordingFilter::Scope::Kind::unfiled) expanded_.insert(unfiledKey());
        if (selected->kind == RecordingFilter::Scope::Kind::project)
            for (const auto& p : Projects::trail(selected->path)) expanded_.insert(p);
    }
    if (recording) {
        // Found by its directory. If it is not among the items, nothing more is opened for it.
        auto it = std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.dir == *recording; });
        if (it != items.end()) {
            if (it->project)
                for (const auto& p : Projects::trail(*it->project)) expanded_.insert(p);
            else
                expanded_.insert(unfiledKey());
        }
    }
    expandFrom(*root_);

    const Node* match = nullptr;
    for (const Node* node : visibleNodes()) {
        bool matches = false;
        // A given recording takes precedence over the scope: if it has no row, nothing is
        // selected, and the folder is not taken in its place.
        if (recording) {
            matches = node->kind == NodeKind::recording && node->item.dir == *recording;
        } else if (selected) {
            switch (selected->kind) {
            case RecordingFilter::Scope::Kind::all: matches = node->kind == NodeKind::files; break;
            case RecordingFilter::Scope::Kind::unfiled: matches = node->kind == NodeKind::unfiled; break;
            case RecordingFilter::Scope::Kind::project: matches = node->kind == NodeKind::folder && node->path == selected->path; break;
            }
        }
        if (matches) {
            match = node;
            break;
        }
    }
    if (match) {
        QModelIndex index = indexOf(*match);
        outline_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        outline_->scrollTo(index);
    } else {
        outline_->selectionModel()->clearSelection();
    }
    placeProcessingLines();
    drawing_ = false;
}

// Goes down only through open branches. If a folder is closed, an open one inside it is not opened
// now, but its key stays in expanded_ and counts again at an update() that finds the outer one
// open.
void RecordingsTree::expandFrom(const Node& node) {
    for (const auto& child : node.children) {
        auto key = child->expansionKey();
        if (!key || !expanded_.count(*key)) continue;
        outline_->expand(indexOf(*child));
        expandFrom(*child);
    }
}

// Puts a live cell over the row of the recording in progress, which the delegate leaves unpainted.
// The reset in update() removes such cells, so they are made anew each time. Closed branches are
// visited too, so that the cell is there when one is opened.
void RecordingsTree::placeProcessingLines() {
    if (!RecordingLines::transcribing) return;
    std::function<void(const Node&)> visit = [&](const Node& node) {
        for (const auto& child : node.children) {
            if (transcribingNow(*child)) {
                auto* cell = new QWidget;
                auto* row = new QHBoxLayout(cell);
                row->setContentsMargins(VeskOutlineView::inset, 0, 4, 0);
                row->setSpacing(6);
                row->addWidget(view_kit::symbol(child->symbol(), 16, Brand::sub));
                auto* title = view_kit::cutLabel(child->title(), 13, QFont::Normal, Brand::ink);
                title->setObjectName(QStringLiteral("meeting-words"));
                row->addWidget(title, 1);
                row->addWidget(new ProcessingLine(child->item.name, ProcessingLine::Style::percent, ProcessingReport::shared()));
                // Clicks pass through the cell to the outline, so this row can be selected like
                // the others.
                cell->setAttribute(Qt::WA_TransparentForMouseEvents);
                // The outline takes ownership of the cell.
                outline_->setIndexWidget(indexOf(*child), cell);
            }
            visit(*child);
        }
    };
    visit(*root_);
}

// Lists the nodes from top to bottom as the open branches show them, including rows scrolled out
// of sight. A closed node is listed, its children are not.
std::vector<const Node*> RecordingsTree::visibleNodes() const {
    std::vector<const Node*> out;
    std::function<void(const Node&)> walk = [&](const Node& node) {
        out.push_back(&node);
        if (!outline_->isExpanded(indexOf(node))) return;
        for (const auto& child : node.children) walk(*child);
    };
    walk(*root_);
    return out;
}

// Null when nothing is selected. The pointer is good only until the next update().
const Node* RecordingsTree::selectedNode() const {
    auto rows = outline_->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? nullptr : nodeOf(rows.first());
}

bool RecordingsTree::isExpanded(const Node& node) const { return outline_->isExpanded(indexOf(node)); }

// Has the same effect as a click on the branch: the outline's signal records the change in
// expanded_, except for the root, which has no key.
void RecordingsTree::setExpanded(const Node& node, bool open) { outline_->setExpanded(indexOf(node), open); }

// Reports a node as if it had been selected, but at once and without moving the selection. Each
// callback gets a value made from the node, which is not read afterwards, so the receiver may
// rebuild the tree.
void RecordingsTree::choose(const Node& node) {
    if (drawing_) return;
    switch (node.kind) {
    case NodeKind::files:
        if (onFolder) onFolder(RecordingFilter::Scope::all());
        break;
    case NodeKind::unfiled:
        if (onFolder) onFolder(RecordingFilter::Scope::unfiled());
        break;
    case NodeKind::folder:
        if (onFolder) onFolder(RecordingFilter::Scope::project(node.path));
        break;
    case NodeKind::recording:
        if (onRecording) onRecording(node.item.item());
        break;
    }
}

// Only real folders have a menu: the root, "No folder" and recordings give null, as does a folder
// while no folderMenu is set.
std::shared_ptr<QMenu> RecordingsTree::menuFor(const Node& node) const {
    if (node.kind != NodeKind::folder || !folderMenu) return nullptr;
    return folderMenu(node.path);
}

}  // namespace scribwell
