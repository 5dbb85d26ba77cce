// The sheets around a run's plan: the summary shown before a run that replaces files or numbers
// outputs, and undoing the last run.
#pragma once

#include "tamsel/batch/plan.h"

class QWidget;

namespace tamsel::gui {

/// Before a run: when the plan replaces files or gives outputs numbered names, a sheet says how
/// many, with the list, and asks to continue. True to run; a plan of new files only asks nothing.
class PlanSummarySheet {
  public:
    static bool Confirm(const RunPlan& plan, QWidget* window);
};

/// Edit ▸ Undo Conversion: asks, undoes the last run from its journal (outputs unchanged since
/// are removed, replaced files come back from the Trash) and tells what was done and what was
/// left alone.
class UndoConversionSheet {
  public:
    static void Run(QWidget* window);
};

}  // namespace tamsel::gui
