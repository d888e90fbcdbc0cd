/*
 * Holds the one metrics record, reset by assigning fresh defaults, and the two scale-change hook
 * lists.
 */
#include "gui/drawing/LM_GUI_Metrics.h"

namespace {
constinit TGUIMetrics GUIMetricsRec;
}
TGUIMetrics& GUIMetrics() { return GUIMetricsRec; }
void ResetGUIMetrics() { GUIMetricsRec = TGUIMetrics{}; }

THookList<void()> ScaleHook;
THookList<void()> IconRebuildHook;
