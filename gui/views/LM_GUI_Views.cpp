// The item view: layouts and their sizes, hit codes, the cursor (selection, opening, renaming,
// dragging), keyboard navigation, drops and drawing.
#include "gui/views/LM_GUI_Views.h"

#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "gui/drawing/LM_Text.h"
#include "core/names/LM_TextSearch.h"
#include "core/window/LM_OS_Functions.h"
#include "platform/LP_Window.h"

#include <algorithm>
#include <cmath>

namespace {

// Function key codes are consecutive, so F2 follows from F1.
constexpr int32_t VK_F2 = VK_F1 + 1;
// MsgKeyDown tests both answers of ItemAtNav before it clamps: ConsumedKey swallows the key
// without moving the highlight, NotNavigation hands it to TGUIForm.
constexpr int32_t ConsumedKey = -2, NotNavigation = -1;

// Advance per character, used to estimate widths without measuring text. The fallback of 6 covers
// a missing font as well as a zero or negative advance, so CaretAt and DrawGrid can divide by the
// result.
int32_t FontKerning() { return GUIMetrics().NormalFont && GUIMetrics().NormalFont->Kerning > 0 ? GUIMetrics().NormalFont->Kerning : 6; }

// The drag graphic of both views: the item's icon and, unless the source shows icons only, its
// name on a highlight panel, held at the grab point.
void DrawViewDrag(TDragData* Drag) {
    // A drag without a TViewDrag payload draws nothing.
    const TViewDrag* P = Drag ? Drag->Data.Get<TViewDrag>() : nullptr;
    if (!P) return;
    const int32_t X = GUICursor.X - P->GrabX, Y = GUICursor.Y - P->GrabY;
    // These defaults hold when the source is gone or is no item view: the name still shows, on a
    // panel 6 units high. The icon needs the source, because its handle means something only in
    // that view's atlas.
    int32_t TextX = X + GUIMetrics().GUIUnit;
    int32_t Hgt = 6 * GUIMetrics().GUIUnit;
    bool NameShown = true;
    if (TGUIItemView* V = ItemViewDragSource(*Drag)) {
        Hgt = V->ItemHgt;
        NameShown = !(V->FormStyleEx & IV_IconOnly);
        if (V->IconMngr && P->Icon > 0 && !(V->FormStyleEx & IV_NoIcons)) {
            SetGUIColour(V->IconCol);
            V->IconMngr->DrawIcon(P->Icon, float(X), float(Y));
            TextX = X + V->IconSize + 2 * GUIMetrics().GUIUnit;
        }
    }
    if (!NameShown || !GUIMetrics().NormalFont) return;
    SelectFont(GUIMetrics().NormalFont);
    const int32_t W = TextWidth(P->Name);
    DrawGradientPanel(GUIGraphicsState().SkinAccent[0], GUIGraphicsState().SkinAccent[1], float(TextX - GUIMetrics().GUIUnit), float(Y), float(TextX + W + GUIMetrics().GUIUnit),
                      float(Y + Hgt), 0.5f);
    SetGUIColour(GUIGraphicsState().SkinText[7]);
    DrawTextLine(P->Name, float(TextX), float(Y + (Hgt + GUIMetrics().NormalFont->CapHgt + 1) / 2));
}

}  // namespace

// The cast gives nullptr both for a cleared Source and for a form of another kind, so callers need
// a single test.
TGUIItemView* ItemViewDragSource(const TDragData& Drag) { return dynamic_cast<TGUIItemView*>(Drag.Source); }

// -- Life cycle ---------------------------------------------------------------------------------------------

TGUIItemView::TGUIItemView(TGUIForm* ParentForm) : TGUIForm(ParentForm) {
    // Without a loaded skin palette the tint falls back to opaque white.
    IconCol = GUIGraphicsState().SkinText ? GUIGraphicsState().SkinText[6] : TA4b{255, 255, 255, 255};
    // The sum is formed as int and capped before narrowing: an alpha of 200 becomes 250, while 240
    // would give 300 and stops at 255 instead of wrapping to 44.
    IconCol[3] = uint8_t(std::min(255, IconCol[3] + IconCol[3] / 4));
    Style |= FS_InnerSunken | FS_FocusOnPress;
    FormStyle |= FF_Panel | FF_InnerShadow | FF_Stepped;
}

// Clear runs while the members still exist, so OnSelectItem and OnRemoveItem can still be called
// during destruction, and their handlers must be ready for that.
TGUIItemView::~TGUIItemView() { Clear(); }

TIconManager* TGUIItemView::OwnIconAtlas() {
    // The atlas is made on the first call and takes the IconSize of that moment; later calls
    // return the same one. They also point IconMngr back at it if a borrowed atlas was set in
    // between.
    if (!OwnedIcons) {
        OwnedIcons = std::make_unique<TIconManager>();
        OwnedIcons->IconSize = IconSize;
        OwnedIcons->Owner = this;
    }
    IconMngr = OwnedIcons.get();
    return IconMngr;
}

void TGUIItemView::Clear() {
    // The items are about to go, so the rename just stops: OrgName is not put back and
    // OnRenameItem is not called.
    if (Renaming) {
        Renaming = false;
        Style &= ~CS_CaretBlink;
    }
    // Only the view's own atlas: a borrowed one is not even read, as it may already be gone when
    // the view is destroyed.
    if (OwnedIcons && IconMngr == OwnedIcons.get()) OwnedIcons->Clear();
    // The highlight is zero before the handler runs, so the handler sees no selection although the
    // items are still there.
    if (Highlighted != 0) {
        Highlighted = 0;
        if (OnSelectItem) OnSelectItem(this);
    }
    // The callback may look at the view: the items stay in place until every one was announced.
    if (OnRemoveItem)
        for (TListItem& I : Item) OnRemoveItem(I);
    Item.clear();
    Itemsn = 0;
    // The positions go back to zero before the scroll bars are worked out again below.
    HS_Pos = VS_Pos = 0;
    if (FormStyle & FF_HScroll) CalcHScroll();
    if (FormStyle & FF_VScroll) CalcVScrolln();
    RequestRedraw();
}

// The new count doubles as the 1-based index of the item just appended. Cell sizes and the scroll
// range stay as they were until ContentsChanged, so many items can be added at the cost of one
// layout.
int32_t TGUIItemView::AddItem(const std::string& Name, int32_t Icon, uint32_t HObject) {
    Item.push_back({Name, Icon, HObject});
    Itemsn = int32_t(Item.size());
    return Itemsn;
}

void TGUIItemView::ContentsChanged() {
    Itemsn = int32_t(Item.size());
    if (Highlighted > Itemsn) {
        // Must run before Highlighted is clamped. While the index is past the end, CancelRename
        // finds no item and writes nothing; after the clamp it would write OrgName over the name
        // of the last item.
        if (Renaming) CancelRename();   // the edited item is gone
        Highlighted = Itemsn;
        if (OnSelectItem) OnSelectItem(this);
    }
    const int32_t U = GUIMetrics().GUIUnit;
    // With a unit of 4 and icons of 20 pixels a tile is 36 wide; a square one is 36 high, a named
    // one 44 plus the font's leading. The other two layouts leave ItemHgt alone, so their row
    // height comes from the constructor default, OnScaleUI or the owner.
    if (IsGrid()) {
        ItemWdt = 4 * U + IconSize;
        ItemHgt = (FormStyleEx & IV_Square) ? 4 * U + IconSize : 6 * U + IconSize + (GUIMetrics().NormalFont ? GUIMetrics().NormalFont->Leading : 0);
    } else if (IsList()) {
        ItemWdt = ClientRgt - Border - 2 * U;
    } else {
        size_t Longest = 0;
        // The longest name is judged by its character count, not its pixels. Ten characters at 6
        // pixels with a 20 pixel icon and a unit of 4 give 60 + 20 + 8 = 88. DrawRows cuts names
        // that turn out wider.
        for (const TListItem& I : Item) Longest = std::max(Longest, I.Name.size());
        ItemWdt = int32_t(Longest) * FontKerning() + IconSize + 2 * U;
    }
    CalcSizes();
    RequestRedraw();
}

void TGUIItemView::SortItems(TItemLess Less) {
    // A rename is tied to the item at Highlighted, so it has to end before the items change
    // places.
    if (Renaming) ConfirmRename();
    // Tag each item with its old place so the highlighted one is found again whatever its name.
    std::vector<std::pair<TListItem, int32_t>> Tagged;
    // The items are moved out, but Item keeps its length, so the sorted ones can be put back by
    // index below.
    for (size_t I = 0; I < Item.size(); ++I) Tagged.emplace_back(std::move(Item[I]), int32_t(I) + 1);
    std::stable_sort(Tagged.begin(), Tagged.end(), [Less](const auto& A, const auto& B) {
        return Less ? Less(A.first, B.first) : CompareAnsiNoCase(A.first.Name, B.first.Name) < 0;
    });
    // The old index is kept apart because Highlighted changes inside the loop. Compared with the
    // live value, a later item whose old place equals the new index would match as well.
    // OnSelectItem is not called, since the same item stays selected.
    const int32_t Old = Highlighted;
    for (size_t I = 0; I < Tagged.size(); ++I) {
        Item[I] = std::move(Tagged[I].first);
        if (Tagged[I].second == Old) Highlighted = int32_t(I) + 1;
    }
    RequestRedraw();
}

// -- Sizes ----------------------------------------------------------------------------------------------------

void TGUIItemView::CalcSizes() {
    const int32_t U = GUIMetrics().GUIUnit;
    Itemsn = int32_t(Item.size());
    // The row counts below divide by the height.
    if (ItemHgt < 1) ItemHgt = 1;
    if (IsGrid()) {
        TGUIForm::CalcSizes();
        const int32_t Vis = ClientBtm - ClientTop;
        // Here ItmPerCol counts tiles per row. With 200 pixels of width, a unit of 4 and tiles of
        // 36 it is 194 / 36 = 5. A view narrower than one tile gives 0, which is why users of this
        // count guard their divisions.
        ItmPerCol = ItemWdt > 0 ? std::max(0, (ClientRgt - Border - 2 * U + 2) / ItemWdt) : 0;
        // This is the number of full rows plus one: 11 items at 5 per row give 16 / 5 = 3.
        const int32_t Rows = ItmPerCol > 0 ? (ItmPerCol + Itemsn) / ItmPerCol : 0;
        // The content is one view height longer than the rows before the last, so the last row can
        // be scrolled up to the top edge. The scroll range is then (Rows - 1) * ItemHgt, and a
        // step of 1 / (Rows - 1) moves by exactly one row.
        ClientSpcY = std::max(Vis, (Rows - 1) * ItemHgt + Vis);
        if (FormStyle & FF_VScroll) CalcVScrolln();
        VS_Stp = Rows >= 2 ? 1.0f / float(Rows - 1) : 0.0f;
        return;
    }
    if (IsList()) {
        TGUIForm::CalcSizes();
        const int32_t Vis = ClientBtm - ClientTop;
        // A view shorter than one row still shows one: the counts below divide by it.
        ItmPerCol = std::max(1, (Vis - 2 * U) / ItemHgt);
        // As in the grid, the last item can reach the top edge: ten items of 22 pixels give a
        // range of 198, and each of the nine steps moves one row.
        ClientSpcY = std::max(Vis, (Itemsn - 1) * ItemHgt + Vis);
        if (FormStyle & FF_VScroll) CalcVScrolln();
        // One item has nothing to scroll: no step (1 / 0 would be infinite).
        VS_Stp = Itemsn >= 2 ? 1.0f / float(Itemsn - 1) : 0.0f;
        // ContentsChanged set this width from the client area before the form's sizes were worked
        // out; now it follows the final one.
        ItemWdt = ClientRgt - Border - 2 * U;
        return;
    }
    // Columns: the content width is wanted before the form's sizes (for the scroll bar) and after
    // them (the client width may have changed).
    auto ColumnCount = [&] {
        const int32_t Vis = ClientBtm - ClientTop;
        ItmPerCol = std::max(1, (Vis - 2 * U) / ItemHgt);
        // With 8 rows per column, 20 items give 28 / 8 = 3 columns. The content width lets the
        // last column scroll to the left edge, so the range is (Cols - 1) * ItemWdt.
        const int32_t Cols = (ItmPerCol + Itemsn) / ItmPerCol;
        ClientSpcX = (Cols - 1) * ItemWdt + ClientRgt - Border;
        return Cols;
    };
    ColumnCount();
    TGUIForm::CalcSizes();
    const int32_t Cols = ColumnCount();
    if (FormStyle & FF_HScroll) CalcHScroll();
    // Taken from the second count, so a step matches the final layout and moves one column; a
    // single column has no step.
    HS_Stp = Cols >= 2 ? 1.0f / float(Cols - 1) : 0.0f;
}

void TGUIItemView::OnScaleUI(int32_t OldUnit) {
    (void)OldUnit;
    // The handler runs before the sizes are set. Values it gives IconSize survive only with
    // IV_FixedIcons, because they are otherwise overwritten below.
    if (OnUIScale) OnUIScale(this);
    if (!(FormStyleEx & IV_FixedIcons)) {
        // A unit of 4 gives icons of 20 and rows of 22, the same as the field defaults.
        IconSize = 4 * GUIMetrics().GUIUnit + 4;
        if (IsGrid())
            ItemWdt = 4 * GUIMetrics().GUIUnit + IconSize;
        else
            ItemHgt = IconSize + 2;
    }
    ContentsChanged();
}

void TGUIItemView::CellOrigin(int32_t Index, int32_t& X, int32_t& Y) const {
    // ItmPerCol can be 0 in a grid narrower than a tile. Otherwise, with 5 tiles per row, index 7
    // lies in column 2 of row 1; with 8 rows per column, index 10 lies in column 1, row 2.
    // GetHitCode inverts this mapping, so the two must change together.
    const int32_t Per = std::max(1, ItmPerCol);
    if (IsGrid()) {
        X = (Index % Per) * ItemWdt;
        Y = (Index / Per) * ItemHgt;
    } else if (IsList()) {
        X = GUIMetrics().GUIUnit;
        Y = GUIMetrics().GUIUnit + Index * ItemHgt;
    } else {
        X = GUIMetrics().GUIUnit + (Index / Per) * ItemWdt;
        Y = GUIMetrics().GUIUnit + (Index % Per) * ItemHgt;
    }
}

int32_t TGUIItemView::NameLeft(int32_t Index) const {
    int32_t X, Y;
    CellOrigin(Index, X, Y);
    if (IsGrid()) return X + 3 * GUIMetrics().GUIUnit;   // names start at the icon's left
    return X + ((FormStyleEx & IV_NoIcons) ? 2 * GUIMetrics().GUIUnit : 2 * GUIMetrics().GUIUnit + IconSize);
}

// Y is a base line, not a top edge. In rows the capitals are centred: a height of 22 and capitals
// of 9 put it 16 below the cell's top. Plain and edited names both use this point, so a name does
// not jump when its renaming starts.
void TGUIItemView::GetEditTextPos(int32_t Index, int32_t& X, int32_t& Y) const {
    int32_t CX, CY;
    CellOrigin(Index, CX, CY);
    X = NameLeft(Index);
    const int32_t Cap = GUIMetrics().NormalFont ? GUIMetrics().NormalFont->CapHgt : 10;
    if (IsGrid())
        Y = CY + 4 * GUIMetrics().GUIUnit + IconSize + (GUIMetrics().NormalFont ? GUIMetrics().NormalFont->Leading : 0);
    else
        Y = CY + (ItemHgt + Cap + 1) / 2;
}

int32_t TGUIItemView::EditFieldWidth() const {
    // The floor of 1 keeps the field width positive in cells smaller than their margins and icon.
    if (IsGrid()) return std::max(1, ItemWdt - 2 * GUIMetrics().GUIUnit);
    const int32_t W = ItemWdt - 2 * GUIMetrics().GUIUnit - ((FormStyleEx & IV_NoIcons) ? 0 : IconSize);
    return std::max(1, W);
}

// -- Hit codes -------------------------------------------------------------------------------------------------

int32_t TGUIItemView::GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) {
    const int32_t Code = TGUIForm::GetHitCode(X, Y, Form, Graphic);
    // The form decides first and only hits on this view's own body are refined into items,
    // numbered from 1. The size tests also protect the divisions below.
    if (Code != HC_Body || Form != this || Itemsn == 0 || ItemHgt <= 0 || ItemWdt <= 0) return Code;
    int32_t CX = X, CY = Y;
    PageToClient(CX, CY);
    const int32_t U = GUIMetrics().GUIUnit;
    if (IsGrid()) {
        // Integer division rounds toward zero, so a point slightly left of or above the tiles
        // would otherwise count as the first column or row.
        if (CX < 0 || CY < 0) return Code;
        const int32_t Col = CX / ItemWdt;
        // Without this the space right of the last tile would hit the next row: at 5 per row,
        // column 5 of row 0 would be index 5.
        if (Col >= ItmPerCol) return Code;
        const int32_t Index = Col + ItmPerCol * (CY / ItemHgt);
        return Index < Itemsn ? Index + 1 : Code;
    }
    if (IsList()) {
        const int32_t Row = (CY - U) / ItemHgt + 1;
        return Row >= 1 && Row <= Itemsn ? Row : Code;
    }
    const int32_t Row = (CY - U) / ItemHgt;
    // Space below the last full row would otherwise belong to the next column: with 8 rows, row 8
    // of column 0 would be index 8, the top item of column 1.
    if (Row < 0 || Row >= ItmPerCol || CX < 0) return Code;
    const int32_t Col = (CX - U) / ItemWdt;
    const int32_t Index = Row + Col * ItmPerCol;
    if (Index < 0 || Index >= Itemsn) return Code;
    if (FormStyleEx & IV_WholeCell) return Index + 1;
    // Only the icon and the name are the item; the rest of the cell is the body.
    const int32_t End = Col * ItemWdt + IconSize + int32_t(Item[size_t(Index)].Name.size()) * FontKerning();
    return CX - 2 * U < End ? Index + 1 : Code;
}

int32_t TGUIItemView::SetHitCode(int32_t Code) {
    if (HideToolTipProc) HideToolTipProc();
    if (Code < 1) {
        // Read before the base call, which may change HitCode. Leaving an item needs a redraw to
        // remove its hover look.
        const bool WasItem = HitCode > 0;
        const int32_t R = TGUIForm::SetHitCode(Code);
        return WasItem ? (R | GR_Redraw) : R;
    }
    // Item codes are stored here and do not reach TGUIForm::SetHitCode.
    HitCode = Code;
    // A code past the end would index outside Item, so it gets no tool tip.
    if ((FormStyleEx & IV_IconOnly) && Code <= Itemsn) {
        ToolTipState().ToolTipText = Item[size_t(Code - 1)].Name;
        return GR_Redraw | GR_DragOrTip | GR_TipFullDelay;
    }
    return GR_Redraw;
}

// -- Cursor ---------------------------------------------------------------------------------------------------

int32_t TGUIItemView::CaretAt(int32_t X) const {
    if (Highlighted < 1 || Highlighted > Itemsn) return 0;
    const std::string& Name = Item[size_t(Highlighted - 1)].Name;
    // The division rounds to the nearest gap between characters, and Fst adds those scrolled out
    // on the left. A point 20 pixels into the name at 6 pixels each gives 3; with Fst at 2 the
    // caret goes to 5.
    const int32_t Pos =
        int32_t(std::lround(double(X - NameLeft(Highlighted - 1)) / double(FontKerning()))) + TextEdtInfo.Fst;
    // Points beside the name land on its nearest end.
    return std::clamp(Pos, 0, std::min<int32_t>(int32_t(Name.size()), FieldTextLimit));
}

void TGUIItemView::StartItemDrag(TCursor& Cursor, int32_t Index) {
    auto D = std::make_unique<TViewDrag>();
    D->Item = Index;
    // Icon and name are copied, so DrawViewDrag does not depend on the item staying in the list.
    D->Icon = Item[size_t(Index)].Icon;
    D->Name = Item[size_t(Index)].Name;
    if (FormStyleEx & IV_IconOnly) {
        D->GrabX = D->GrabY = IconSize / 2;
    } else {
        // The point is converted to client coordinates because CellOrigin works in them; the
        // difference is the grab offset inside the cell.
        int32_t PX = Cursor.CapX, PY = Cursor.CapY;
        ViewToPage(PX, PY);
        PageToClient(PX, PY);
        int32_t CX, CY;
        CellOrigin(Index, CX, CY);
        D->GrabX = PX - CX;
        // Vertically the graphic is held at its middle wherever the row was grabbed.
        D->GrabY = ItemHgt / 2;
    }
    Cursor.DragData.DragID = ItemType;
    // The payload belongs to the drag from here on and D is empty.
    Cursor.DragData.Data.Set(std::move(D));
    Cursor.DragData.DrawGraphic = DrawViewDrag;
}

int32_t TGUIItemView::CursorActivate(TCursor& Cursor, uint32_t Action) {
    if (HitCode < HC_Body) return TGUIForm::CursorActivate(Cursor, Action);
    // Zero stands for the empty body and also for a stale code beyond the current items.
    const int32_t Index = HitCode >= 1 && HitCode <= Itemsn ? HitCode : 0;
    if ((Action & BST_DragStart) && Index && ItemType) {
        // A custom drag replaces StartItemDrag entirely, so the handler has to fill in
        // Cursor.DragData itself.
        if (CustomDrag) return CustomDrag(this, Cursor, Action);
        StartItemDrag(Cursor, Index - 1);
        return GR_DragOrTip | GR_Capture;
    }
    if (Index && Index == Highlighted) {
        if (Action & BST_DoubleClick) {
            if (OnOpenItem) OnOpenItem(this, Index, int32_t(Action));
            return GR_NotHandled | GR_Handled;
        }
        if (Renaming && (Action & BST_Press)) {
            int32_t PX = Cursor.X, PY = Cursor.Y;
            ViewToPage(PX, PY);
            PageToClient(PX, PY);
            // Both ends of the selection go to the same place, which leaves a caret and no
            // selected text.
            TextEdtInfo.Sel[1] = uint8_t(CaretAt(PX));
            TextEdtInfo.Sel[0] = TextEdtInfo.Sel[1];
            ResetCaret();
            RequestRedraw();
            return GR_Capture;
        }
        if (Action & BST_Click) {
            DoRename();
            return GR_TakeFocus;
        }
        return 0;
    }
    if (Index && (Action & BST_Click)) {
        // Confirm first: ConfirmRename reads the item at Highlighted, which the next call changes.
        // Its handler may remove items, and SetHighlighted clamps against the count left
        // afterwards.
        if (Renaming) ConfirmRename();
        SetHighlighted(Index);
        return (Style & FS_FocusOnPress) ? GR_TakeFocus | GR_Handled : GR_Handled;
    }
    return 0;
}

int32_t TGUIItemView::CursorMove(TCursor& Cursor, int32_t X, int32_t Y) {
    if (!Renaming) return TGUIForm::CursorMove(Cursor, X, Y);
    int32_t PX = X, PY = Y;
    ViewToPage(PX, PY);
    PageToClient(PX, PY);
    TextEdtInfo.Sel[1] = uint8_t(CaretAt(PX));
    TextEdtInfo.Sel[0] = TextEdtInfo.Sel[1];
    // Keeps the caret in view when the name is longer than its field.
    if (Highlighted >= 1) ScrollFieldToCaret(TextEdtInfo, Item[size_t(Highlighted - 1)].Name, EditFieldWidth());
    return GR_Redraw;
}

// -- Selection, renaming and keys ------------------------------------------------------------------------------

void TGUIItemView::SetHighlighted(int32_t Index) {
    Index = std::clamp(Index, 0, Itemsn);
    // An unchanged index raises no event, so a handler may set the same index again without
    // recursion. A running rename is not ended here; CursorActivate does that before it calls.
    if (Index == Highlighted) return;
    Highlighted = Index;
    RequestRedraw();
    if (OnSelectItem) OnSelectItem(this);
}

void TGUIItemView::ScrollToSelected() {
    if (Highlighted < 1 || ItemHgt <= 0) return;
    // The distance the content can move; offsets in pixels divided by it become scroll positions
    // from 0 to 1.
    const int32_t Range = ClientSpcY - (ClientBtm - ClientTop);
    if (Range <= 0) return;
    const int32_t Row = IsGrid() && ItmPerCol > 0 ? (Highlighted - 1) / ItmPerCol : Highlighted - 1;
    // In a list the view moves only as far as needed. With ten rows of 22, a range of 198 and 5
    // rows shown from the top, item 8 gives (7 - 5 + 1) * 22 / 198 = 1/3: item 4 is then first and
    // item 8 last.
    const int32_t First = ScrollY() / ItemHgt, Shown = std::max(1, ItmPerCol);
    if (Row < First)
        SetVScroll(float(Row * ItemHgt) / float(Range));
    else if (Row > First + Shown - 1)
        SetVScroll(float((Row - Shown + 1) * ItemHgt) / float(Range));
}

void TGUIItemView::ScrollToHighlighted() {
    // The count is a divisor below, and a grid can have 0 of it.
    if (Highlighted < 1 || ItmPerCol < 1) {
        if (IsList()) ScrollToSelected();
        return;
    }
    // Grid and columns bring the highlighted row or column to the leading edge. With 3 columns of
    // 8, item 10 is in column 1 and the step is 0.5, so the view scrolls by one column.
    if (IsList())
        ScrollToSelected();
    else if (IsGrid())
        SetVScroll(float((Highlighted - 1) / ItmPerCol) * VS_Stp);
    else
        SetHScroll(float((Highlighted - 1) / ItmPerCol) * HS_Stp);
}

void TGUIItemView::DoRename() {
    if (!(FormStyleEx & IV_Rename) || Highlighted < 1 || Highlighted > Itemsn) return;
    Renaming = true;
    Style |= CS_CaretBlink | CS_TabStop;
    // Typing changes the item's own name, so this copy is what CancelRename puts back and what
    // ConfirmRename compares with.
    OrgName = Item[size_t(Highlighted - 1)].Name;
    // A fresh record drops the caret and scroll offset left by an earlier rename.
    TextEdtInfo = TTextInfo{};
    TextEdtInfo.Sel[0] = 0;
    TextEdtInfo.Sel[1] = uint8_t(std::min<size_t>(OrgName.size(), FieldTextLimit));
    ScrollFieldToCaret(TextEdtInfo, OrgName, EditFieldWidth());
    Activate(0);
    ResetCaret();
    RequestRedraw();
}

void TGUIItemView::ConfirmRename() {
    if (!Renaming) return;
    // Ended before the call, so that a handler that clears or sorts the view finds no rename.
    Renaming = false;
    Style &= ~CS_CaretBlink;
    RequestRedraw();
    // The new name is already in the item; OrgName still holds the old one while the handler runs.
    if (Highlighted >= 1 && Highlighted <= Itemsn && CompareAnsi(Item[size_t(Highlighted - 1)].Name, OrgName) != 0 &&
        OnRenameItem)
        OnRenameItem(this);
}

void TGUIItemView::CancelRename() {
    if (!Renaming) return;
    Renaming = false;
    Style &= ~CS_CaretBlink;
    // The range test matters when the item was removed meanwhile; ContentsChanged relies on it.
    if (Highlighted >= 1 && Highlighted <= Itemsn) Item[size_t(Highlighted - 1)].Name = OrgName;
    RequestRedraw();
}

int32_t TGUIItemView::ItemAtNav(int32_t Key) const {
    // Targets are 1-based and not limited here; MsgKeyDown clamps them. In columns, Right from
    // item 7 with 8 per column gives 15, which becomes 10 in a view of ten items.
    const int32_t H = Highlighted, Per = ItmPerCol;
    switch (Key) {
        case VK_HOME: return 1;
        case VK_END: return Itemsn;
        default: break;
    }
    if (IsList()) {
        switch (Key) {
            case VK_UP: return H - 1;
            case VK_DOWN: return H + 1;
            // Sideways keys mean nothing in a single column, but they are swallowed so that
            // TGUIForm does not get them.
            case VK_LEFT: case VK_RIGHT: return ConsumedKey;
            default: return NotNavigation;
        }
    }
    if (IsGrid()) {
        switch (Key) {
            case VK_LEFT: return H - 1;
            case VK_RIGHT: return H + 1;
            case VK_UP: return H - Per;
            case VK_DOWN: return H + Per;
            default: return NotNavigation;
        }
    }
    switch (Key) {
        case VK_UP: return H - 1;
        case VK_DOWN: return H + 1;
        case VK_RIGHT: return H + Per;
        // Without the test, Left on item 3 with 8 per column would give -5, which the caller would
        // clamp into a jump to item 1.
        case VK_LEFT: return H > Per ? H - Per : ConsumedKey;   // nothing left of the first column
        default: return NotNavigation;
    }
}

void TGUIItemView::MsgKeyDown(int32_t Key, int32_t Flags) {
    GUIState().CurrentTask = Task;
    // Character codes and key codes share numbers: 0x71 is F2 as a key and the letter q as a
    // character. The flag has to be tested before Key is compared with a VK code.
    const bool Char = (Flags & int32_t(KeyDownCharFlag)) != 0;
    if (Renaming) {
        if (!Char && Key == VK_RETURN) {
            ConfirmRename();
            return;
        }
        if (!Char && Key == VK_ESCAPE) {
            CancelRename();
            return;
        }
        if (Highlighted < 1 || Highlighted > Itemsn) return;
        // While renaming, all other keys end here, even those the field ignores, so the arrow keys
        // cannot move the highlight away from the edited item.
        if (EditFieldKey(Item[size_t(Highlighted - 1)].Name, TextEdtInfo, Key, Flags, EditFieldWidth(), FieldTextLimit) !=
            FK_Ignored) {
            ResetCaret();
            RequestRedraw();
        }
        return;
    }
    if (Char) return;
    switch (Key) {
        case VK_RETURN:
            if (Highlighted >= 1 && OnOpenItem) OnOpenItem(this, Highlighted, Flags);
            return;
        case VK_ESCAPE:
            // Escape is left to the parent, and without one it has no effect.
            if (Parent) Parent->MsgKeyDown(Key, Flags);
            return;
        case VK_F2: DoRename(); return;
        default: break;
    }
    const int32_t Next = ItemAtNav(Key);
    if (Next == NotNavigation) {
        TGUIForm::MsgKeyDown(Key, Flags);
        return;
    }
    // The empty view must return before the clamp, since std::clamp with a lower bound of 1 and an
    // upper bound of 0 is undefined.
    if (Next == ConsumedKey || Itemsn == 0) return;
    SetHighlighted(std::clamp(Next, 1, Itemsn));
    ScrollToHighlighted();
}

// -- Drag and drop -------------------------------------------------------------------------------------------

int32_t TGUIItemView::QueryDragDrop(uint32_t DragID, int32_t Hit) {
    (void)Hit;
    // An ItemType of 0 means no kind, so it must not match a drag whose ID is also 0.
    if (ItemType == 0 || DragID != ItemType || (Style & FS_RefuseDrops)) return 0;
    if (!(FormStyleEx & IV_DropOnSelf)) return GUICursor.DragData.Source != this ? GR_Handled : 0;
    // Dropping on its own view: the item under the pointer is hovered while dragging.
    return (FormStyleEx & IV_IconOnly) ? GR_Handled | GR_DragOrTip | GR_TipFullDelay : GR_Handled | GR_TipFullDelay;
}

int32_t TGUIItemView::DoDragDrop(TDragData& Drag, int32_t Hit) {
    // A cancelled drop is no drop: only the source hears of it.
    if (Hit == HC_None) return TGUIForm::DoDragDrop(Drag, Hit);
    // Without a handler the drop is answered with 0.
    return OnDropItem ? OnDropItem(this, Drag, Hit) : 0;
}

// -- Drawing -------------------------------------------------------------------------------------------------

void TGUIItemView::DrawEditedName(int32_t Index, int32_t X, int32_t Y) {
    // The name drawn as an edit field would draw it: a stand-in record placed so that its text
    // starts at (X, Y).
    TGUIControl Field;
    Field.FCaption = Item[size_t(Index)].Name;
    // Half a unit, rounded up, makes up for the field's inner margin: 2 pixels with a unit of 4.
    Field.px = int16_t(X - (GUIMetrics().GUIUnit + 1) / 2);
    Field.py = int16_t(Y - (GUIMetrics().GUIUnit + 1) / 2);
    Field.wdt = int16_t(EditFieldWidth());
    Field.State = CST_Focused;
    Field.Parent = this;
    SetTextInfo(&Field, TextEdtInfo);
    DrawFieldText(&Field, EditFieldWidth());
}

void TGUIItemView::DrawClient() {
    if (!GUIMetrics().NormalFont) return;
    // The font is selected before either layout is drawn, because both measure names with
    // TextWidth as they go.
    SelectFont(GUIMetrics().NormalFont);
    if (IsGrid())
        DrawGrid();
    else
        DrawRows();
}

void TGUIItemView::DrawGrid() {
    const int32_t U = GUIMetrics().GUIUnit, K = FontKerning();
    const int32_t Top = ScrollY(), Bottom = Top + ClientBtm - ClientTop;
    const bool Names = !(FormStyleEx & (IV_Square | IV_IconOnly));
    // One character less than fits over the icon's width, leaving room for the ellipsis: 20 / 6 -
    // 1 = 2. It can be negative for tiny icons, hence the max where the name is cut.
    const int32_t MaxChars = IconSize / K - 1;
    std::string S;
    for (int32_t I = 0; I < Itemsn; ++I) {
        int32_t X, Y;
        CellOrigin(I, X, Y);
        // Tiles wholly outside the visible band are skipped; partly visible ones are drawn whole.
        if (Y + ItemHgt < Top || Y > Bottom) continue;
        const bool Hot = HitCode == I + 1, Hi = Highlighted == I + 1;
        if (Hi) {
            DrawEtchedRect(GUIGraphicsState().SkinFrameBk[0], GUIGraphicsState().SkinFrameBk[4], float(X + 2 * U), float(Y + 2 * U),
                           float(X + ItemWdt - U), float(Y + ItemHgt));
            DrawGradientPanel(GUIGraphicsState().SkinAccent[0], GUIGraphicsState().SkinAccent[1], float(X + 2 * U + 1), float(Y + 2 * U + 1),
                              float(X + ItemWdt - U - 1), float(Y + ItemHgt - 1), 0.25f);
            DrawSelectionBox(X + 2 * U, Y + 2 * U, ItemWdt - 3 * U, ItemHgt - 2 * U);
        }
        const TListItem& It = Item[size_t(I)];
        if (IconMngr && It.Icon > 0 && !(FormStyleEx & IV_NoIcons)) {
            if (Hot) {
                IconMngr->DrawHighlightIcon(It.Icon, X + 3 * U, Y + 3 * U, 1.0f);
            } else {
                SetGUIColour(IconCol);
                IconMngr->DrawIcon(It.Icon, float(X + 3 * U), float(Y + 3 * U));
            }
        }
        if (!Names) continue;
        int32_t NX, NY;
        GetEditTextPos(I, NX, NY);
        if (Hi && Renaming) {
            DrawEditedName(I, NX, NY);
            continue;
        }
        if (int32_t(It.Name.size()) > MaxChars) {
            S.assign(It.Name, 0, size_t(std::max(0, MaxChars)));
            S.push_back(char(EllipsisChar));
            // The count is an estimate from the average advance: wide letters would still run
            // into the next tile, so the measured width has the last word.
            if (TextWidth(S) > ItemWdt - U) TruncateText(It.Name, ItemWdt - U, S);
        } else {
            S = It.Name;
            // NameLeft gave the icon's left edge, so this centres the name under the icon: 12
            // pixels under 20 shift it right by 4, and 26 shift it left by 3. Shortened names stay
            // at the left edge.
            NX += (IconSize - TextWidth(S)) / 2;
        }
        if (Hot) {
            DrawGlowText(float(NX), float(NY), S);
        } else {
            SetGUIColour(Hi ? GUIGraphicsState().SkinText[7] : GUIGraphicsState().SkinText[6]);
            DrawTextLine(S, float(NX), float(NY));
        }
    }
}

void TGUIItemView::DrawRows() {
    const int32_t U = GUIMetrics().GUIUnit;
    const int32_t Left = ScrollX(), Right = Left + ClientRgt - Border;
    const int32_t Top = ScrollY(), Bottom = Top + ClientBtm - ClientTop;
    const bool Icons = !(FormStyleEx & IV_NoIcons), Names = !(FormStyleEx & IV_IconOnly);
    // Must equal the offset NameLeft adds, or the highlight width and the cut below would not fit
    // where the name is drawn.
    const int32_t NameOfs = Icons ? 2 * U + IconSize : 2 * U;
    std::string S;
    for (int32_t I = 0; I < Itemsn; ++I) {
        int32_t X, Y;
        CellOrigin(I, X, Y);
        // Both axes are tested because columns run sideways and a list runs down.
        if (Y + ItemHgt < Top || Y > Bottom || X + ItemWdt < Left || X > Right) continue;
        const bool Hot = HitCode == I + 1, Hi = Highlighted == I + 1, Edited = Hi && Renaming;
        const TListItem& It = Item[size_t(I)];
        if (Hi) {
            // The box hugs the name unless whole cells are wanted: 28 + 40 + 4 = 72 in a cell of
            // 88. The cap keeps a long name's box out of the next column.
            const int32_t W = (FormStyleEx & IV_WholeCell) ? ItemWdt
                                                           : std::min(ItemWdt, NameOfs + TextWidth(It.Name) + U);
            DrawEtchedRect(GUIGraphicsState().SkinFrameBk[0], GUIGraphicsState().SkinFrameBk[4], float(X), float(Y), float(X + W), float(Y + ItemHgt));
            if (Edited)
                DrawGradientPanel(GUIGraphicsState().SkinFrameBk[2], GUIGraphicsState().SkinFrameBk[3], float(X + 1), float(Y + 1), float(X + W - 1),
                                  float(Y + ItemHgt - 1), 0.5f);
            else
                DrawGradientPanel(GUIGraphicsState().SkinAccent[0], GUIGraphicsState().SkinAccent[1], float(X + 1), float(Y + 1), float(X + W - 1),
                                  float(Y + ItemHgt - 1), 0.25f);
            DrawSelectionBox(X, Y, W, ItemHgt);
        }
        if (Icons && IconMngr && It.Icon > 0) {
            if (Hot || Edited) {
                IconMngr->DrawHighlightIcon(It.Icon, X, Y, 1.0f);
            } else {
                SetGUIColour(IconCol);
                IconMngr->DrawIcon(It.Icon, float(X), float(Y));
            }
        }
        if (!Names) continue;
        int32_t NX, NY;
        GetEditTextPos(I, NX, NY);
        if (Edited) {
            DrawEditedName(I, NX, NY);
            continue;
        }
        // The name gets what is left of the cell plus half a unit: 88 + 2 - 28 = 62 pixels with a
        // unit of 4.
        TruncateText(It.Name, ItemWdt + U / 2 - NameOfs, S);
        if (Hot) {
            DrawGlowText(float(NX), float(NY), S);
        } else {
            SetGUIColour(Hi ? GUIGraphicsState().SkinText[7] : GUIGraphicsState().SkinText[6]);
            DrawTextLine(S, float(NX), float(NY));
        }
    }
}
