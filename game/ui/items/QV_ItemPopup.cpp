// The item description pop-up: building it from the item's records, its fades and its input.
#include "game/ui/items/QV_ItemPopup.h"

#include <algorithm>
#include <string>

#include "core/program/LM_Main.h"
#include "game/data/items/QV_ItemQuality.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemIconSets.h"
#include "game/ui/items/QV_ItemIcons.h"
#include "game/ui/items/QV_ItemStatControls.h"
#include "game/ui/items/QV_ItemStatText.h"
#include "game/ui/items/QV_ItemTrace.h"
#include "game/ui/items/QV_ItemWindows.h"
#include "game/ui/world/QV_PlayModes.h"
#include "gui/controls/LM_GUI_Text_Edit.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_Text.h"
#include "gui/forms/LM_GUI_Cursor.h"

namespace {

// The designer size a pop-up starts at, and its styles.
constexpr int32_t PopUpDesignSize = 260;
constexpr uint32_t PopUpFormStyle = 0x310F0, PopUpStyleBits = 0x3080, PopUpBareFormStyle = 0x830020;
constexpr uint32_t ContainerPopUpFormStyle = 0x830023;
// Where the description box sits under the stat lines, and its designer size.
constexpr int32_t DescTopUnits = 44, DescDesignHeight = 160;
constexpr uint32_t DescBoxFormStyle = 0x10000, DescBoxStyle = 0x2;
// TCItem.ItemFlags: the pop-up shows the tightly framed picture.
constexpr uint32_t IF_CloseFramedPicture = 0x1000;
// TCOperative.OpKind of a special item (nothing to use).
constexpr uint8_t OperativeSpecialItem = 8;

uint32_t PopUpNow() { return MainState().FrameTime; }

// The fade's opacity at T ms of the 256 left (fading in: rising; out: falling), squared so the
// window comes and goes softly.
float FadeOpacity(int64_t Left, bool In) {
    const double F = std::clamp(double(Left) / double(FadeTime), 0.0, 1.0);
    const double V = In ? 1.0 - F : F;
    return float(V * V);
}

}  // namespace

void (*ClassUnlockProc)(uint32_t Bit) = nullptr;

// -- The form -----------------------------------------------------------------------------------------

TPopUpDesc::TPopUpDesc() : TGUIForm(GUIState().GUIRootTask) {
    // Never the task's main form: closing a pop-up must not close the task it sits in.
    if (Task && Task->TaskMainForm == this) Task->TaskMainForm = nullptr;
    if (Parent && Parent->IsTask() && static_cast<TGUITask*>(Parent)->TaskMainForm == this)
        static_cast<TGUITask*>(Parent)->TaskMainForm = nullptr;
    FormClassID = PopUpDescClassID;
    GUISkin = &GameWindowSkin();
    Wdt = Hgt = PopUpDesignSize;
    SetStyles(Style | PopUpStyleBits, PopUpFormStyle);
    Border = 6;
    FVisible = false;
}

TPopUpDesc::~TPopUpDesc() {
    if (ItmHnd) DereferenceGUIItem(ItmHnd);
}

bool TPopUpDesc::Close(PGUIControl Sender) {
    if (ItmHnd) DereferenceGUIItem(ItmHnd);
    // The container that asked for us stops pointing here.
    if (auto* C = dynamic_cast<TGUIItemContainer*>(Owner); C && C->LastPopUpDesc == this) C->LastPopUpDesc = nullptr;
    return TGUIForm::Close(Sender);
}

int32_t TPopUpDesc::GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) {
    if (!InputActive) {
        Form = nullptr;
        return 0;
    }
    return TGUIForm::GetHitCode(X, Y, Form, Graphic);
}

int32_t TPopUpDesc::SetHitCode(int32_t Code) {
    // Dragging the body moves the pop-up like its caption.
    if (Code == HC_Body) Code = HC_Caption;
    if (Code == 0 && FVisible && !Pinned() && AniState != 2) {
        AniState = 2;
        AniTime = PopUpNow() + FadeTime;
        RequestRedraw();
    }
    return TGUIForm::SetHitCode(Code);
}

int32_t TPopUpDesc::CursorActivate(TCursor& Cursor, uint32_t Action) {
    const int32_t R = TGUIForm::CursorActivate(Cursor, Action);
    if (!(Action & BST_Press)) return R;
    const uint32_t Buttons = Action & BST_Buttons;
    if (Buttons == CA_Left && !Pinned()) {
        SetStyles(Style, FormStyle | FF_CloseBtn);
        CalcSizes();
        RequestRedraw();
    } else if (Buttons == CA_Right) {
        FadeOut();
    }
    return R;
}

void TPopUpDesc::DrawClient() {
    if (ItmHnd) {
        const int32_t U = GUIMetrics().GUIUnit, Icon = ItemIconSize();
        if (ShowStats) {
            // Centred 13 units from the left, beside the stat column.
            DrawGUIItem(ItmHnd, float(13 * U - Icon / 2), float(U));
        } else {
            const int32_t CW = ClientRgt - Border;
            DrawGUIItem(ItmHnd, float((CW - Icon) / 2), float(2 * U + (IconHgt - Icon) / 2));
        }
    }
    TGUIForm::DrawClient();
}

bool TPopUpDesc::FadeEffect() {
    const uint32_t T = PopUpNow();
    if (AniState == 1) {
        if (!InputActive && int32_t(T - ActiveTime) >= 0) {
            InputActive = true;
            GUICursor.Invalidated = true;
        }
        if (int32_t(T - AniTime) >= 0) {
            AniState = 0;
            if (!InputActive) GUICursor.Invalidated = true;
            InputActive = true;
            return true;
        }
        const float O = FadeOpacity(int64_t(int32_t(AniTime - T)), true);
        SetGUIOpacity(O, O);
        if (this->Task) this->Task->Invalidate(35);
        RequestRedraw();
        return true;
    }
    if (AniState == 2) {
        if (int32_t(T - AniTime) >= 0) {
            AniState = 0;
            Close(nullptr);
            return false;
        }
        const float O = FadeOpacity(int64_t(int32_t(AniTime - T)), false);
        SetGUIOpacity(O, O);
        if (this->Task) this->Task->Invalidate(35);
        RequestRedraw();
    }
    return true;
}

void TPopUpDesc::FadeOut() {
    if (AniState == 2) return;
    const uint32_t T = PopUpNow();
    // Turning back mid fade-in: as far from the end as the fade-in has come from its start.
    AniTime = AniState == 1 ? 2 * T - AniTime + FadeTime : T + FadeTime;
    AniState = 2;
    RequestRedraw();
}

// -- The container pop-up --------------------------------------------------------------------------------

TPopUpContainer::TPopUpContainer() {
    FormClassID = PopUpContainerClassID;
    SetStyles(Style & ~uint32_t(FS_InnerSunken), ContainerPopUpFormStyle);
    Border = 2;
    ContForm = new TGUIItemContainer(this);
    ContForm->Px = 4;
    ContForm->Border = 2;
}

bool TPopUpContainer::Close(PGUIControl Sender) {
    if (ContForm && !WantsFree) ContForm->SaveDBData(true);
    return TPopUpDesc::Close(Sender);
}

int32_t TPopUpContainer::CursorActivate(TCursor& Cursor, uint32_t Action) {
    if ((Action & BST_Buttons) == CA_Right) {
        // A right click closes at once; the other right-button states do nothing (a press left
        // unhandled is what lets its release come back as a click).
        if (!(Action & BST_Click)) return 0;
        Close(nullptr);
        return GR_Handled;
    }
    return TPopUpDesc::CursorActivate(Cursor, Action);
}

// -- Opening --------------------------------------------------------------------------------------------

namespace {

// The open pop-up of class Id for UID (the root task holds them).
TPopUpDesc* FindPopUp(uint32_t Id, uint32_t UID) {
    TGUITask* Task = GUIState().GUIRootTask;
    if (!Task) return nullptr;
    for (int32_t I = 0; I < Task->Children(); ++I) {
        auto* P = dynamic_cast<TPopUpDesc*>(Task->ChildAt(I));
        if (P && P->FormClassID == Id && P->ItmUID == UID && !P->WantsFree) return P;
    }
    return nullptr;
}

// Above the cursor, inside the screen; shown, fading in, taking input.
void PlaceAndShow(TPopUpDesc& P) {
    const int32_t U = GUIMetrics().GUIUnit;
    const TGUITask* Root = GUIState().GUIRootTask;
    const int32_t RootW = Root ? Root->Wdt : P.Wdt;
    const int32_t CX = GUICursor.X == HC_None ? RootW / 2 : GUICursor.X, CY = GUICursor.Y == HC_None ? P.Hgt : GUICursor.Y;
    P.Px = std::max(0, std::min(CX - P.Wdt / 2, RootW - P.Wdt));
    P.Py = std::max(U, CY + 8 * U - P.Hgt);
    P.Show();
    P.AniTime = PopUpNow() + FadeTime;
    P.InputActive = true;
    P.ActiveTime = PopUpNow() + PopUpInputDelay;
}

}  // namespace

TPopUpDesc* FindItemPopUp(uint32_t UID) { return FindPopUp(PopUpDescClassID, UID); }

TPopUpContainer* OpenItemContainer(uint32_t UID) {
    if (UID == 0) return nullptr;
    if (TPopUpDesc* Open = FindPopUp(PopUpContainerClassID, UID)) {
        Open->Activate(0);
        return nullptr;
    }
    if (!GUIState().GUIRootTask) return nullptr;
    EnsureItemGUI();
    TContents Contents;
    if (!ObjHasProp(UID, PB_Contents) || !GetObjContents(UID, Contents)) return nullptr;
    auto* P = new TPopUpContainer();   // the root task owns it
    P->Open();
    P->ItmUID = UID;
    P->ItmHnd = AddGUIItem(UID, 0);
    const int32_t U = GUIMetrics().GUIUnit;
    P->IconHgt = std::min(2 * GUIItemExtent(P->ItmHnd)[1], ItemIconSize());
    TGUIItemContainer& Panel = *P->ContForm;
    Panel.Px = U;
    Panel.Py = 4 * U + P->IconHgt;
    Panel.SetSize(Contents.Head.GridW * U + 2 * Panel.Border, Contents.Head.GridH * U + 2 * Panel.Border);
    Panel.ReadDBData(UID);
    Panel.CalcSizes();
    Panel.FixItemPositions();
    P->SetSize(Panel.Wdt + 2 * P->Border + 2 * U,
               P->Border + GUIMetrics().CaptionHgt + Panel.Py + Panel.Hgt + U);
    std::string Name;
    GetItemName(UID, Name);
    P->Caption = Name;
    P->BuildClientQuads();
    PlaceAndShow(*P);
    return P;
}

TPopUpDesc* ShowItemPopUp(uint32_t UID, uint32_t State) {
    if (UID == 0 || ObjHasProp(UID, PB_Contents)) return nullptr;
    if (TPopUpDesc* Old = FindItemPopUp(UID)) Old->Close(nullptr);
    if (!GUIState().GUIRootTask) return nullptr;   // nowhere to show it
    EnsureItemGUI();
    RegisterItemStatControls();
    TCItem Item;
    if (!GetObjRecord(UID, PB_ItemRec, Item)) return nullptr;
    std::string Name, Desc;
    if (!GetItemName(UID, Name) || Name.empty()) return nullptr;
    GetItemDescription(UID, Desc);
    if (TCApparel A; ObjHasProp(UID, PB_ApparelRec) && GetObjRecord(UID, PB_ApparelRec, A)) GetQualityItemName(A, Name, Desc);

    if (TCOperative Op; UID == ClassUnlockItem && ClassUnlockProc && ObjHasProp(UID, PB_OperativeRec) &&
                        GetObjRecord(UID, PB_OperativeRec, Op) && Op.OpKind == OperativeSpecialItem)
        ClassUnlockProc(ClassUnlockBit);

    const TStatExtras Extras{UID, PopUpPrice(Item.Value, State), StatSwitches()};
    TStatSheet Sheet;
    const bool Stats = ItemStatSheet(UID, Extras, Sheet);

    auto* P = new TPopUpDesc();   // the root task owns it
    P->Caption = Name;
    P->ItmUID = UID;
    P->ShowStats = Stats;
    P->HgtOffset = Sheet.HgtOffset;
    const uint32_t PictureState = (Item.ItemFlags & IF_CloseFramedPicture) ? State | ItemStateCloseFramed : State & 0x0FFFFFFF;
    P->ItmHnd = AddGUIItem(UID, PictureState);
    const int32_t Icon = ItemIconSize();
    P->IconHgt = Stats ? Icon : std::min(2 * GUIItemExtent(P->ItmHnd)[1], Icon);
    if (Stats && !Sheet.Controls.empty())
        P->AssignControls(Sheet.Controls.data(), int32_t(Sheet.Controls.size()) - 1, false);

    if (!Desc.empty()) Desc = DescriptionForCondition(Desc, ItemConditionPercent(State));
    TTextBox* Box = nullptr;
    if (!Desc.empty()) {
        Box = new TTextBox(P);
        Box->SetStyles(DescBoxStyle, DescBoxFormStyle);
        Box->FormStyleEx = TBX_SmallFont;
        Box->Border = 0;
        Box->Px = 4;
        Box->Py = P->HgtOffset + DescTopUnits * 4;
        Box->Wdt = P->Wdt - 16;
        Box->Hgt = DescDesignHeight;
        Box->SetText(Desc);
        P->DescText = Box;
    } else if (!Stats) {
        P->SetStyles(P->Style & ~uint32_t(FS_InnerSunken), PopUpBareFormStyle);
    }
    P->Open();

    // From here on pixels at the current GUI unit.
    const int32_t U = GUIMetrics().GUIUnit;
    if (Box) {
        if (!Stats) Box->Py = 4 * U + P->IconHgt;
        if (Desc.size() > PopUpLongDescription) {
            P->SetSize(PopUpWideUnits * U, P->Hgt);
            Box->SetSize((PopUpWideUnits - 4) * U, Box->Hgt);
        }
        Box->EvalContents(true);
        const int32_t Leading = std::max<int32_t>(1, Box->TxtFont ? Box->TxtFont->Leading : 1);
        Box->SetSize(Box->Wdt, Box->NumLines * Leading + U);
    }
    const int32_t Bottom = Box ? Box->Py + Box->Hgt : Stats ? DescTopUnits * U + P->HgtOffset * U / 4 : P->IconHgt;
    P->SetSize(P->Wdt, Bottom + GUIMetrics().CaptionHgt + P->Border + 2 * U);
    PlaceAndShow(*P);
    return P;
}

// -- The containers' hooks --------------------------------------------------------------------------------

void InstallItemPopUpHooks() {
    RegisterItemStatControls();
    TItemContainerHooks& H = ItemContainerHooks();
    H.ShowItemPopUp = [](uint32_t UID, uint32_t State, TGUIItemContainer& Owner) -> TGUIForm* {
        TPopUpDesc* P = ShowItemPopUp(UID, State);
        if (!P) return nullptr;
        P->Owner = &Owner;
        // Delayed for a possible double click: no input until the second click could have come.
        if (int32_t(Owner.PopUpActivate - PopUpNow()) > 0) {
            P->InputActive = false;
            P->ActiveTime = Owner.PopUpActivate;
        }
        return P;
    };
    H.OpenItemContainer = [](uint32_t UID) { OpenItemContainer(UID); };
    // Only a development start (its level named on the command line before the modules start)
    // writes the item windows to the log.
    if (!DevStartScene().empty()) StartItemWindowTrace();
}

void RemoveItemPopUpHooks() {
    TItemContainerHooks& H = ItemContainerHooks();
    H.ShowItemPopUp = nullptr;
    H.OpenItemContainer = nullptr;
    StopItemWindowTrace();
    EndItemControlIcons();   // the value controls' pictures joined with the hooks
}
