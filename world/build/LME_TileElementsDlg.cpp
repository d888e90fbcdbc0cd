// The "Tiling elements" dialog.
#include "world/build/LME_TileElementsDlg.h"

#include <string>
#include <vector>

#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "gui/controls/LM_GUI_Taskbar.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "render/views/LM_SceneEditor.h"
#include "scene/meshes/LM_Mesh.h"

namespace {
// Lets the user tile a mesh's border elements by typed sizes. OpenTileElementsDlg brings forward
// the dialog of the active scene task or makes a new one, which records itself in OpenTileDlg
// until it is destroyed. Initialise binds the selected mesh to a TTileElements, and Apply hands
// that object the values read from the controls by id.
TTileElementsDlg* OpenTileDlg = nullptr;   // the one dialog (main thread)

constexpr uint32_t TileFieldStyle = 0x430D;


// The fields share column, width and style, so only id, row, start value and limits differ.
TGUIControl TileDlgNumber(uint16_t Id, int32_t Row, float Value, float Min, float Max) {
    TGUIControl C = ControlRecord(CC_NumericField, Id, 80, Row, 96, "");
    C.Style = TileFieldStyle;
    C.value.SetF(Value);
    C.iDat0.SetF(Min);
    C.iDat1.SetF(Max);
    C.iDat2.SetF(1);
    return C;
}

// A parent that is missing or of another class makes the cast null, and the click does nothing.
void TileDlgApplyClick(PGUIControl C) {
    if (auto* D = dynamic_cast<TTileElementsDlg*>(C->Parent)) D->Apply();
}
void TileDlgCancelClick(PGUIControl C) {
    if (C->Parent) C->Parent->Close(C);
}

// Apply finds its three fields by these ids. Width and depth start at 500 and go no lower than 1,
// while the overlap may be 0.
std::vector<TGUIControl> TileDlgControls() {
    return {ControlRecord(CC_Label, TED_WidthLabel, 8, 3, 64, "Width: "),
            TileDlgNumber(TED_Width, 3, 500, 1, 99999.9f),
            ControlRecord(CC_Label, TED_DepthLabel, 8, 10, 64, "Depth: "),
            TileDlgNumber(TED_Depth, 10, 500, 1, 99999.9f),
            ControlRecord(CC_Label, TED_OverlapLabel, 8, 17, 64, "Overlap: "),
            TileDlgNumber(TED_Overlap, 17, 20, 0, 99999),
            ControlRecord(CC_CheckBox, TED_TileX, 8, 26, 96, "Tile X"),
            ControlRecord(CC_CheckBox, TED_TileZ, 8, 32, 96, "Tile Z"),
            ControlRecord(CC_PushButton, TED_Apply, 8, 62, 96, "Apply", TileDlgApplyClick),
            ControlRecord(CC_PushButton, TED_Cancel, 112, 62, 96, "Cancel", TileDlgCancelClick)};
}

// A control that isn't found reads as 0.
float TileDlgValue(TGUIForm& D, uint16_t Id) {
    const PGUIControl C = D.ControlByID(Id);
    return C ? C->value.F() : 0.0f;
}
}  // namespace

TTileElementsDlg::TTileElementsDlg(TGUIForm* ParentForm, TSceneTaskInt* OfTask) : TGUIForm(ParentForm), Task(OfTask) {
    Px = 8;
    Py = 10 * GUIMetrics().GUIUnit;
    Wdt = 224;
    Hgt = 332;
    Caption = "Tiling elements";
    Scene = Task ? Task->Scene : nullptr;
    const std::vector<TGUIControl> C = TileDlgControls();
    // The count is passed as a high index: ten controls give 9.
    AssignControls(C.data(), int32_t(C.size()) - 1, false);
    OpenTileDlg = this;
}

TTileElementsDlg::~TTileElementsDlg() {
    // A newer dialog may have taken the pointer over, so only the one still recorded clears it.
    if (OpenTileDlg == this) OpenTileDlg = nullptr;
}

void TTileElementsDlg::Initialise() {
    auto* M = Task ? dynamic_cast<TMesh*>(Task->SelNode) : nullptr;
    // The class alone isn't enough: the node's kind must be mesh too. Otherwise Tiles stays as it
    // was.
    if (!M || (M->NodeFlag & NK_KindMask) != NK_Mesh) return;
    Tiles = std::make_unique<TTileElements>(*M);
    if (Task->Task) Task->Task->Invalidate(7);
}

void TTileElementsDlg::Apply() {
    // Tries again when no mesh was selected at opening. Once Tiles is set, later changes of
    // selection don't alter which mesh is tiled.
    if (!Tiles) Initialise();
    if (!Tiles) return;
    Tiles->Apply(TileDlgValue(*this, TED_Width), TileDlgValue(*this, TED_Depth), TileDlgValue(*this, TED_Overlap));
}

TTileElementsDlg* OpenTileElementsDialog() { return OpenTileDlg; }

void OpenTileElementsDlg() {
    auto* Task = dynamic_cast<TSceneTaskInt*>(TaskbarState().ActiveTaskIntrfc);
    if (!Task || !Task->Task) return;
    // A dialog that belongs to another task doesn't count; a new one is made and takes its place
    // in OpenTileDlg.
    if (OpenTileDlg && OpenTileDlg->Task == Task) {
        OpenTileDlg->Activate(-1);
        return;
    }
    if (TaskbarState().ActiveAppTask != Task->Task) SelectAppTask(Task->Task);
    auto* D = new TTileElementsDlg(Task->Task, Task);   // owned by the task's form tree
    // Before Open, so the mesh selected at this moment is the one bound.
    D->Initialise();
    D->Open();
}
