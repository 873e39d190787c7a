// The file list: full paths kept in list order, and the way a row is drawn.
#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <string>
#include <vector>

namespace tessaro::app {

// Paths are kept as the bytes the file system uses (UTF-8 here), so the
// merge opens exactly the file that was listed.
class FileListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<std::string>& paths() const { return paths_; }
    // Sorts `batch` into the list with one model reset.
    void addSorted(std::vector<std::string> batch);
    void removeAt(int row);
    void clear();

  private:
    std::vector<std::string> paths_;
};

// Rows of a fixed height, one line each, 2 px in from the left, vertically
// centred; '&' is text, not a mnemonic marker.
class FileListDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    static constexpr int kRowHeight = 20;
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace tessaro::app
