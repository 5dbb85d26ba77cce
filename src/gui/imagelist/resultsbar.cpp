// What a run did, below the list, and the way back to the files that failed.
#include "imagelist/resultsbar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "imagelist/dragdrop.h"
#include "imagelist/imagelistmodel.h"
#include "tamsel/util/units.h"

namespace tamsel::gui {

// Shows the totals of the last run, filters the table down to its failed rows and offers to
// convert them again. The bar keeps no copy of the results: signals of the model and the check box
// lead to one update, which reads the model afresh and sets the label, the buttons and the hidden
// rows together. The run note is the one text kept here, and it is dropped once the model has no
// results.
ResultsBar::ResultsBar(ImageTableView& table, ImageListModel& model, QWidget* parent)
    : QWidget(parent), table_(table), model_(model) {
    setObjectName(QStringLiteral("resultsBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("runBytesLabel"));
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary_->setFocusPolicy(Qt::NoFocus);  // selectable text, not a stop of the Tab order
    summary_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // never widens the list
    //% "Failed only"
    failedOnly_ = new QCheckBox(qtTrId("FailedOnlyCheckBoxTitle"), this);
    failedOnly_->setObjectName(QStringLiteral("failedOnlyCheckBox"));
    //% "Convert Failed Again"
    again_ = new QPushButton(qtTrId("ConvertFailedAgainTitle"), this);
    again_->setObjectName(QStringLiteral("convertFailedAgainButton"));
    layout->addWidget(summary_, 1);
    layout->addWidget(failedOnly_);
    layout->addWidget(again_);
    connect(failedOnly_, &QCheckBox::toggled, this, &ResultsBar::Update);
    // The failed rows are read at the click, so the row numbers sent out match the list as it is
    // then.
    connect(again_, &QPushButton::clicked, this, [this] {
        std::vector<int> rows = model_.FailedRows();
        if (!rows.empty()) emit convertFailedAgain(std::move(rows));
    });
    // Results come and go with runs, rows and settings.
    connect(&model_, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                // The range has to cover the result column: a change of columns 0 to 2 updates the
                // bar, while one of column 0 alone, where the path is, does not.
                if (topLeft.column() <= ImageListModel::kResultColumn &&
                    bottomRight.column() >= ImageListModel::kResultColumn)
                    Update();
            });
    // A failed row may have another number after a layout change, so the filter has to be applied
    // again.
    connect(&model_, &QAbstractItemModel::layoutChanged, this, &ResultsBar::Update);
    connect(&model_, &QAbstractItemModel::modelReset, this, &ResultsBar::Update);
    connect(&model_, &QAbstractItemModel::rowsInserted, this, &ResultsBar::Update);
    connect(&model_, &QAbstractItemModel::rowsRemoved, this, &ResultsBar::Update);
    Update();
}

void ResultsBar::SetFailedOnly(bool on) {
    failedOnly_->setChecked(on);
}

// The results must be in the model first: without any, the update clears the note at once.
void ResultsBar::SetRunNote(const QString& note) {
    note_ = note;
    Update();
}

void ResultsBar::Update() {
    const bool results = model_.hasResults();
    if (!results) note_.clear();
    const std::vector<int> failed = model_.FailedRows();
    setVisible(results);
    // A filter left on would hide the rows of a list without results. The signal is blocked
    // because toggling the box would run this method again from within itself.
    if (!results && failedOnly_->isChecked()) {
        const QSignalBlocker block(failedOnly_);
        failedOnly_->setChecked(false);
    }
    uint64_t before = 0, after = 0;
    int converted = 0;
    for (int row = 0; row < model_.rowCount(); ++row) {
        const FileResult* result = model_.ResultAt(row);
        if (!result || result->state != FileResult::State::Converted) continue;
        before += result->bytesBefore;
        after += result->bytesAfter;
        ++converted;
    }
    QStringList parts;
    if (!note_.isEmpty()) parts << note_;
    if (converted > 0) {
        //% "Converted: %1"
        parts
            << qtTrId("RunBytesSummary").arg(QString::fromStdString(ByteChangeText(before, after)));
    }
    summary_->setText(parts.join(QStringLiteral(" · ")));
    // A checked box stays enabled even when no failure is left, so that the filter can still be
    // turned off.
    failedOnly_->setEnabled(!failed.empty() || failedOnly_->isChecked());
    again_->setEnabled(!failed.empty());
    const bool filter = failedOnly_->isChecked();
    // One pass is enough because the failed rows are ascending: with rows 1 and 3 failed, the
    // index moves on at row 1 and again at row 3.
    size_t next = 0;
    for (int row = 0; row < model_.rowCount(); ++row) {
        const bool isFailed = next < failed.size() && failed[next] == row;
        if (isFailed) ++next;
        table_.setRowHidden(row, filter && !isFailed);
    }
    // Comes after the loop, when the hidden state of the rows is up to date.
    if (filter) table_.DeselectHiddenRows();
}

}  // namespace tamsel::gui
