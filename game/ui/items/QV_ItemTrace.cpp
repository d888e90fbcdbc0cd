// The item windows' trace for the development start.
#include "game/ui/items/QV_ItemTrace.h"

#include <cstdio>
#include <vector>

#include "core/base/LM_HookOrder.h"
#include "core/base/LM_MessageSink.h"
#include "core/state/LM_ProgramState.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemPictures.h"
#include "game/ui/items/QV_ItemWindows.h"
#include "game/ui/world/QV_PlayModes.h"
#include "gui/forms/LM_GUI_Main.h"

namespace {

struct TItemTrace {
    bool On = false;
    std::string Last;
    // The steady container paints counted when Last was written, and whether the windows it
    // describes were since drawn steady (and so presented: this runs a frame after the drawing).
    uint64_t PaintsAtLast = 0;
    bool Shown = true;
};
TItemTrace ItemTrace;

std::string TraceRect(const TGUIForm& F) {
    int32_t X = F.Px, Y = F.Py;
    if (F.Parent) F.Parent->ClientToView(X, Y);
    char B[64];
    std::snprintf(B, sizeof B, "(%d, %d, %d, %d)", X, Y, F.Wdt, F.Hgt);
    return B;
}

void TracePanels(const TGUIForm& F, std::string& Out) {
    for (int32_t I = 0; I < F.Children(); ++I) {
        const TGUIForm* C = F.ChildAt(I);
        if (!C->FVisible || C->WantsFree) continue;
        if (const auto* P = dynamic_cast<const TGUIItemContainer*>(C)) {
            Out += " panel " + TraceRect(*P) + " items";
            for (int32_t K = 0; K < P->Items(); ++K) {
                const TContainerItem& It = P->Item[size_t(K)];
                if (It.IState & CIS_Hidden) continue;
                TA2i At = P->ItemCentre(K);
                P->ClientToView(At[0], At[1]);
                const TA2i Half = ItemPictures().Extent(It.IHandle);
                char B[96];
                std::snprintf(B, sizeof B, " %u at (%d, %d) half (%d, %d)", ItemPictures().ItemUID(It.IHandle), At[0], At[1], Half[0],
                              Half[1]);
                Out += B;
            }
            Out += ";";
        }
        TracePanels(*C, Out);
    }
}

bool TraceItemWindowsFrame() {
    if (!ItemTrace.On || DevStartScene().empty()) return true;
    const std::string Now = DescribeItemWindows();
    if (Now != ItemTrace.Last) {
        ItemTrace.Last = Now;
        ItemTrace.PaintsAtLast = SteadyContainerPaints();
        ItemTrace.Shown = Now.empty();
        ReportMessage(MK_LogOnly, "Item windows", Now.empty() ? "none open." : Now.substr(1));
    } else if (!ItemTrace.Shown && SteadyContainerPaints() > ItemTrace.PaintsAtLast) {
        // A driver reading the screen waits for this line: the frame that logged the windows may
        // not be drawn yet, and a window fading in shows its items faint.
        ItemTrace.Shown = true;
        ReportMessage(MK_LogOnly, "Item windows on screen", "the windows above are drawn, none fading.");
    }
    return true;
}

}  // namespace

std::string DescribeItemWindows() {
    std::string Out;
    // The windows of the root task (the inventory, the loot) and of every task (the pop-ups join
    // the active one).
    std::vector<const TGUITask*> Tasks;
    if (GUIState().GUIRootTask) Tasks.push_back(GUIState().GUIRootTask);
    for (const TGUITask* T : GUIState().TaskList)
        if (T && T != GUIState().GUIRootTask) Tasks.push_back(T);
    for (const TGUITask* Task : Tasks)
        for (int32_t I = 0; I < Task->Children(); ++I) {
            const TGUIForm* F = Task->ChildAt(I);
            if (F->IsTask() || !F->FVisible || F->WantsFree || (F->FormClassID & ItemFormBits) != ItemFormBits) continue;
            char Id[16];
            std::snprintf(Id, sizeof Id, "%08X", F->FormClassID);
            Out += std::string(" window ") + Id + " \"" + F->Caption + "\" " + TraceRect(*F) + (F->AniState == 2 ? " closing" : "") + ";";
            TracePanels(*F, Out);
        }
    return Out;
}

void StartItemWindowTrace() {
    if (ItemTrace.On) return;
    ItemTrace = {true, {}};
    ApplicationHandler.Add(TraceItemWindowsFrame, HookOrder::AppGameActions + 2);
}

void StopItemWindowTrace() {
    if (!ItemTrace.On) return;
    ApplicationHandler.Remove(TraceItemWindowsFrame);
    ItemTrace = {};
}
