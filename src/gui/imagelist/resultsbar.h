// The bar below the list after a run: what the run saved, a filter for the rows that failed, and
// a button that converts those rows again.
#pragma once

#include <QWidget>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tamsel::gui {

class ImageListModel;
class ImageTableView;

/// Shown while the list holds results of a run. GUI thread.
class ResultsBar : public QWidget {
    Q_OBJECT
  public:
    ResultsBar(ImageTableView& table, ImageListModel& model, QWidget* parent = nullptr);

    /// Shows the failed rows only (or every row again).
    void SetFailedOnly(bool on);
    /// What the bar says before the totals, such as how far a cancelled run got; it goes with the
    /// results.
    void SetRunNote(const QString& note);

  signals:
    /// The user asks to convert the rows that failed.
    void convertFailedAgain(std::vector<int> rows);

  private:
    void Update();

    ImageTableView& table_;
    ImageListModel& model_;
    QLabel* summary_ = nullptr;
    QCheckBox* failedOnly_ = nullptr;
    QPushButton* again_ = nullptr;
    QString note_;
};

}  // namespace tamsel::gui
