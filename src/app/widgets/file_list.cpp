/*
 * Holds file paths as byte strings in a list model and draws each row as one line of text. The
 * view gets each path decoded by QFile's name rules, for display and tooltip alike.
 */
#include "app/widgets/file_list.h"

#include <QFile>
#include <QPainter>

#include "merge/intake.h"

namespace tessaro::app {

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(paths_.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    return QFile::decodeName(QByteArray::fromStdString(paths_[static_cast<size_t>(index.row())]));
}

void FileListModel::addSorted(std::vector<std::string> batch) {
    if (batch.empty())
        return;
    // Resets the whole model because MergeIntoFileList decides where the batch lands in paths_. An
    // empty batch returns before this and sends no reset.
    beginResetModel();
    merge::MergeIntoFileList(paths_, std::move(batch));
    endResetModel();
}

void FileListModel::removeAt(int row) {
    // An out-of-range row removes nothing.
    if (row < 0 || row >= rowCount())
        return;
    beginRemoveRows({}, row, row);
    paths_.erase(paths_.begin() + row);
    endRemoveRows();
}

void FileListModel::clear() {
    beginResetModel();
    paths_.clear();
    endResetModel();
}

void FileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    painter->save();
    painter->fillRect(option.rect, pal.color(selected ? QPalette::Highlight : QPalette::Base));
    painter->setFont(option.font);
    painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // The fill covers the whole row, while the text starts 2 pixels in from the left edge.
    const QRect text = option.rect.adjusted(2, 0, 0, 0);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      index.data(Qt::DisplayRole).toString());
    painter->restore();
}

QSize FileListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Every row is kRowHeight high whatever its text, and its width follows the option rect.
    return {option.rect.width(), kRowHeight};
}

}  // namespace tessaro::app
