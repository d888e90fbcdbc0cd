// The "Tiling elements" dialog: its ten controls in order with their captions and values, and its
// "Apply" copying the selected mesh's border elements by the sizes in its fields.
#include "world/build/LME_TileElementsDlg.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/gl/LM_Shaders.h"
#include "gui/controls/LM_GUI_Controls_Ex.h"
#include "render/views/LM_SceneEditor.h"
#include "scene/meshes/LM_Mesh.h"
#include "support/LM_GUIFixture.h"
#include "tools/LMT_SampleScenes.h"

namespace {
// One small triangle in the minus-x border band of a tile 500 wide, one in the middle.
std::unique_ptr<TMesh> TwoStones() {
    const std::vector<TA3f> Pos = {{-242, 0, -2}, {-240, 0, 2}, {-238, 0, -2}, {-2, 0, -2}, {0, 0, 2}, {2, 0, -2}};
    auto M = std::make_unique<TMesh>();
    M->VrtMap.Assign({{VM_PositionMap, {0, 1, 2, 3, 4, 5}}});
    M->VrtMaps = 0;
    M->VrtDat.Assign({PositionMappedStream(VD_FormF3 | VD_Positions, Pos)});
    M->VrtDats = 0;
    M->CmpVrts = 6;
    M->FcInd.Assign({{0, 1, 2}, {3, 4, 5}});
    M->Faces = 1;
    M->ObjFlag &= ~uint32_t(OF_CornerMaps);
    AddWholeMeshPart(*M, nullptr);
    return M;
}

class TileElementsDlg : public TGUITest {};
}  // namespace

TEST_F(TileElementsDlg, ApplyCopiesBorderElementsBySizesInItsFields) {
    auto Mesh = TwoStones();
    TSceneTaskInt Task;
    Task.SelNode = Mesh.get();
    auto* D = new TTileElementsDlg(GUIState().ActiveTask, &Task);   // the task owns it
    D->Initialise();
    D->Open();
    EXPECT_EQ(OpenTileElementsDialog(), D);
    EXPECT_EQ(D->Caption, "Tiling elements");
    EXPECT_EQ(D->Wdt, 224);
    EXPECT_EQ(D->Hgt, 332);
    struct TWant {
        uint16_t Class;
        const char* Caption;
    } const Want[] = {{CC_Label, "Width: "},   {CC_NumericField, nullptr}, {CC_Label, "Depth: "},
                      {CC_NumericField, nullptr}, {CC_Label, "Overlap: "}, {CC_NumericField, nullptr},
                      {CC_CheckBox, "Tile X"},  {CC_CheckBox, "Tile Z"},   {CC_PushButton, "Apply"},
                      {CC_PushButton, "Cancel"}};
    for (uint16_t Id = 1; Id <= 10; ++Id) {
        const PGUIControl C = D->ControlByID(Id);
        ASSERT_NE(C, nullptr) << Id;
        EXPECT_EQ(C->CntrlClass, Want[Id - 1].Class) << Id;
        if (Want[Id - 1].Caption) EXPECT_EQ(C->FCaption, Want[Id - 1].Caption) << Id;
    }
    EXPECT_FLOAT_EQ(D->ControlByID(TED_Width)->value.F(), 500);
    EXPECT_FLOAT_EQ(D->ControlByID(TED_Overlap)->value.F(), 20);

    // The stone at x = -240 lies in the band of a 500 tile: one copy, 500 along x.
    PGUIControl Apply = D->ControlByID(TED_Apply);
    Apply->OnChange(Apply);
    EXPECT_EQ(Mesh->Faces, 2);
    // A 600 tile's band (overlap 20) starts at -280: the stone is inside, the copy goes.
    D->ControlByID(TED_Width)->value.SetF(600);
    Apply->OnChange(Apply);
    EXPECT_EQ(Mesh->Faces, 1);
    PGUIControl Cancel = D->ControlByID(TED_Cancel);
    Cancel->OnChange(Cancel);
    FreeClosedForms();
    EXPECT_EQ(OpenTileElementsDialog(), nullptr) << "closed and freed; the last copies stay";
    EXPECT_EQ(Mesh->Faces, 1);
}
