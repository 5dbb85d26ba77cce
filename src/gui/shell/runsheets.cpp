// The sheets around a run's plan.
#include "shell/runsheets.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QWidget>

#include "shell/alerts.h"

namespace tamsel::gui {
namespace {

QString FromPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.native());
}

AlertDetail Detail(const std::filesystem::path& file, QString reason) {
    return AlertDetail{FromPath(file.filename()),
                       QDir::toNativeSeparators(FromPath(file.parent_path())), std::move(reason)};
}

}  // namespace

bool PlanSummarySheet::Confirm(const RunPlan& plan, QWidget* window) {
    const PlanCounts counts = plan.Counts();
    // Names and folders from templates are shown before anything is written: where each output
    // goes depends on what the photos say.
    const bool templated =
        !plan.options.nameTemplate.empty() || !plan.options.folderTemplate.empty();
    if (counts.replace == 0 && counts.renamed == 0 && !templated) return true;
    QStringList lines;
    if (templated && counts.create > 0)
        //% "%n output(s) will be created as the templates name them"
        lines << qtTrId("PlanCreateCount", static_cast<int>(counts.create));
    if (counts.replace > 0)
        //% "%n file(s) will be replaced"
        lines << qtTrId("PlanReplaceCount", static_cast<int>(counts.replace));
    if (counts.renamed > 0)
        //% "%n output(s) get numbered names"
        lines << qtTrId("PlanRenameCount", static_cast<int>(counts.renamed));
    QList<AlertDetail> details;
    for (const PlanEntry& entry : plan.entries) {
        if (entry.action == PlanAction::Create && templated) {
            //% "new"
            details << Detail(entry.Output(), qtTrId("PlanCreateReason"));
        } else if (entry.action == PlanAction::Replace) {
            //% "replaces the existing file"
            details << Detail(entry.Output(), qtTrId("PlanReplaceReason"));
        } else if (entry.action == PlanAction::Renamed) {
            NumberedName taken = entry.name;
            taken.number = 0;
            //% "%1 is taken"
            details << Detail(entry.Output(),
                              qtTrId("PlanRenameReason").arg(FromPath(taken.FileName())));
        }
    }
    //% "Some outputs are there already."
    QString title = qtTrId("PlanSummaryTitle");
    //% "The outputs will be named and filed from the photos."
    if (counts.replace == 0 && counts.renamed == 0) title = qtTrId("PlanTemplatesTitle");
    const int answer = RunAlertSheetWithAccessoryView(
        title, lines.join(QStringLiteral("\n")),
        //% "Continue"
        qtTrId("ContinueTitle"), qtTrId("CancelTitle"), {}, window, nullptr, details);
    return answer == kAlertDefault;
}

bool UndoConversionSheet::Confirm(QWidget* window) {
    const int answer = RunAlertSheet(
        //% "Undo the last conversion?"
        qtTrId("UndoConfirmTitle"),
        //% "Its outputs are removed unless they changed since, and the files it replaced come "
        //% "back from the Trash."
        qtTrId("UndoConfirmMsg"),
        //% "Undo"
        qtTrId("UndoButtonTitle"), qtTrId("CancelTitle"), {}, window);
    return answer == kAlertDefault;
}

void UndoConversionSheet::Report(const Result<UndoReport>& undone, QWidget* window) {
    if (!undone) {
        RunAlertSheetWithAccessoryView(
            //% "The conversion cannot be undone."
            qtTrId("UndoFailedTitle"), QString::fromStdString(undone.message()),
            qtTrId("OkButtonString"), {}, {}, window, nullptr, {}, AlertStyle::Critical);
        return;
    }
    QList<AlertDetail> details;
    for (const std::string& line : undone->keptChanged)
        details << AlertDetail{{}, {}, QString::fromStdString(line)};
    for (const std::string& line : undone->problems)
        details << AlertDetail{{}, {}, QString::fromStdString(line)};
    QString title;
    if (undone->problems.empty()) {
        //% "The conversion was undone."
        title = qtTrId("UndoDoneTitle");
    } else {
        // Something left to do: the run stays to be undone again.
        //% "The conversion was partly undone. Undo it again for the rest."
        title = qtTrId("UndoPartlyDoneTitle");
    }
    RunAlertSheetWithAccessoryView(
        title,
        //% "Removed: %1. Put back: %2."
        qtTrId("UndoDoneMsg").arg(undone->removed).arg(undone->restored), qtTrId("OkButtonString"),
        {}, {}, window, nullptr, details,
        details.isEmpty() ? AlertStyle::Informational : AlertStyle::Warning);
}

}  // namespace tamsel::gui
