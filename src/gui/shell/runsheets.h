// The sheets around a run's plan: the summary shown before a run that replaces files or numbers
// outputs, and undoing the last run.
#pragma once

#include "tamsel/batch/journal.h"
#include "tamsel/batch/plan.h"

class QWidget;

namespace tamsel::gui {

/// Before a run: when the plan replaces files or gives outputs numbered names, a sheet says how
/// many, with the list, and asks to continue. True to run; a plan of new files only asks nothing.
class PlanSummarySheet {
  public:
    static bool Confirm(const RunPlan& plan, QWidget* window);
};

/// Edit ▸ Undo Conversion, before and after the undo (which runs on a worker): asks whether to
/// undo the last run, and tells what was done (outputs unchanged since removed, replaced files
/// back from the Trash) and what was left alone.
class UndoConversionSheet {
  public:
    /// True to undo.
    static bool Confirm(QWidget* window);
    static void Report(const Result<UndoReport>& undone, QWidget* window);
};

}  // namespace tamsel::gui
