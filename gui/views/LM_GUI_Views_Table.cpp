// The table view: columns and rows, hit codes below the header, the cursor (selection, opening,
// sorting by a title, dragging rows), drops and drawing.
#include "gui/views/LM_GUI_Views.h"

#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_Text.h"

#include <algorithm>

namespace {

// A row's field in a column; rows filled in by hand may be short, and their missing fields are empty.
const TGUITableItemField& FieldOf(const TGUITableItem& Row, int32_t C) {
    // One shared empty field lets the function return a reference in every case; a reference to a
    // local would dangle. C of -1 lands here too.
    static const TGUITableItemField Empty;
    return C >= 0 && size_t(C) < Row.Fields.size() ? Row.Fields[size_t(C)] : Empty;
}

// StartRowDrag installs this as the drag's DrawGraphic. Without a TViewDrag payload or a font it
// draws nothing.
void DrawRowDrag(TDragData* Drag) {
    const TViewDrag* P = Drag ? Drag->Data.Get<TViewDrag>() : nullptr;
    if (!P || !GUIMetrics().NormalFont) return;
    SelectFont(GUIMetrics().NormalFont);
    // Taking the grab offset off the cursor keeps the panel at the place where the row was
    // gripped.
    const int32_t U = GUIMetrics().GUIUnit, X = GUICursor.X - P->GrabX, Y = GUICursor.Y - P->GrabY, H = 6 * U;
    DrawGradientPanel(GUIGraphicsState().SkinAccent[0], GUIGraphicsState().SkinAccent[1], float(X), float(Y), float(X + TextWidth(P->Name) + 2 * U),
                      float(Y + H), 0.5f);
    SetGUIColour(GUIGraphicsState().SkinText[7]);
    DrawTextLine(P->Name, float(X + U), float(Y + (H + GUIMetrics().NormalFont->CapHgt + 1) / 2));
}

}  // namespace

// Null when the source is null or is some other kind of form.
TGUITableView* TableViewDragSource(const TDragData& Drag) { return dynamic_cast<TGUITableView*>(Drag.Source); }

TGUITableView::TGUITableView(TGUIForm* ParentForm) : TGUIForm(ParentForm) {
    Style |= FS_InnerSunken | FS_FocusOnPress;
    FormStyle |= FF_Panel | FF_Stepped;
    ItemHgt = 6 * GUIMetrics().GUIUnit;
}

// -- Contents ---------------------------------------------------------------------------------------------------

void TGUITableView::AddColumn(const std::string& Title, int32_t Width, TTableFieldDraw Draw, TTableFieldLess Less) {
    Column.push_back({Title, Width, Draw, Less});
    // Runs after the column is added, so existing rows gain an empty field for it and keep
    // matching Column.
    for (TGUITableItem& R : Item) R.Fields.resize(Column.size());
    RequestRedraw();
}

int32_t TGUITableView::AddRow(std::vector<TGUITableItemField> Fields) {
    // Surplus fields are cut and missing ones are added empty. The count returned below is also
    // the new row's number, as rows count from 1.
    Fields.resize(Column.size());
    Item.push_back({std::move(Fields)});
    CalcSizes();
    RequestRedraw();
    return Items();
}

void TGUITableView::SetHighlighted(int32_t Row) {
    // 0 means no row, so an empty table clamps every request to 0. The handler runs last and only
    // on a real change, so it already reads the new Highlighted.
    Row = std::clamp(Row, 0, Items());
    if (Row == Highlighted) return;
    Highlighted = Row;
    RequestRedraw();
    if (OnSelectItem) OnSelectItem(this);
}

bool TGUITableView::SortByColumn(int32_t C, bool Descending) {
    // Takes the -1 of ColumnAt as well as columns without an order; nothing has changed at this
    // point.
    if (C < 0 || C >= Columns() || !Column[size_t(C)].Less) return false;
    const TTableFieldLess Less = Column[size_t(C)].Less;
    std::vector<std::pair<TGUITableItem, int32_t>> Tagged;
    // Each row travels with its old number, so the selection can be found again after sorting.
    for (size_t I = 0; I < Item.size(); ++I) Tagged.emplace_back(std::move(Item[I]), int32_t(I) + 1);
    std::stable_sort(Tagged.begin(), Tagged.end(), [&](const auto& A, const auto& B) {
        const TGUITableItemField &FA = FieldOf(A.first, C), &FB = FieldOf(B.first, C);
        // Swapping the operands, not negating the result, keeps this a strict ordering, as
        // stable_sort requires; equal rows keep their order in both directions.
        return Descending ? Less(FB, FA) : Less(FA, FB);
    });
    // The loop overwrites Highlighted, so it must compare with a copy. Rows B, A, C with row 1
    // selected become A, B, C with row 2 selected. OnSelectItem is not called, as the selected row
    // is the same.
    const int32_t Old = Highlighted;
    for (size_t I = 0; I < Tagged.size(); ++I) {
        Item[I] = std::move(Tagged[I].first);
        if (Tagged[I].second == Old) Highlighted = int32_t(I) + 1;   // the same row, not the same place
    }
    SortColumn = C;
    SortDescending = Descending;
    RequestRedraw();
    return true;
}

int32_t TGUITableView::ColumnAt(int32_t X) const {
    int32_t L = 0;
    for (int32_t C = 0; C < Columns(); ++C) {
        const bool Last = C == Columns() - 1;
        // The last column stretches to the right edge, as in DrawClient. With widths 100 and 50
        // and an edge at 200, X = 100 and X = 170 both give column 1, and X = 200 gives -1.
        const int32_t R = Last ? std::max(L + Column[size_t(C)].Width, ClientRgt - Border) : L + Column[size_t(C)].Width;
        if (X >= L && X < R) return C;
        L = R;
    }
    return -1;
}

// -- Sizes and hit codes ----------------------------------------------------------------------------------------

void TGUITableView::CalcSizes() {
    ItemHgt = 6 * GUIMetrics().GUIUnit;
    ClientSpcY = (Items() + 1) * ItemHgt + GUIMetrics().GUIUnit;   // the header and every row
    TGUIForm::CalcSizes();
    // Done after the base call, so a short table still fills the visible height and its inner
    // shadow reaches the bottom.
    ClientSpcY = std::max(ClientSpcY, ClientBtm - ClientTop);
    if (FormStyle & FF_VScroll) CalcVScrolln();
}

void TGUITableView::OnScaleUI(int32_t OldUnit) {
    if (OldUnit <= 0) return;
    // Dividing first keeps widths at whole units: 50 at unit 4 becomes 12 * 6 = 72 at unit 6.
    for (TGUITableColumn& C : Column) C.Width = C.Width / OldUnit * GUIMetrics().GUIUnit;
    CalcSizes();
}

int32_t TGUITableView::GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) {
    const int32_t Code = TGUIForm::GetHitCode(X, Y, Form, Graphic);
    // Only a hit on this form's own body is refined to a row number; all other codes pass through
    // unchanged.
    if (Code != HC_Body || Form != this || ItemHgt <= 0) return Code;
    int32_t CX = X, CY = Y;
    PageToClient(CX, CY);
    if (CY < 5 * GUIMetrics().GUIUnit) return Code;
    // With rows 24 high, CY = 50 gives row 2, which spans 48 to 71.
    const int32_t Row = CY / ItemHgt;   // row 0 is the header: never a hit
    return Row >= 1 && Row <= Items() ? Row : Code;
}

// -- Cursor ------------------------------------------------------------------------------------------------------

void TGUITableView::StartRowDrag(TCursor& Cursor, int32_t Row) {
    auto D = std::make_unique<TViewDrag>();
    // Rows count from 1 in hit codes, but the payload holds the index into Item.
    D->Item = Row - 1;
    const TGUITableItem& R = Item[size_t(Row - 1)];
    if (!R.Fields.empty()) D->Name = R.Fields[0].St;
    int32_t PX = Cursor.CapX, PY = Cursor.CapY;
    ViewToPage(PX, PY);
    PageToClient(PX, PY);
    D->GrabX = PX - GUIMetrics().GUIUnit;
    // Half a row's height centres the panel vertically on the cursor.
    D->GrabY = ItemHgt / 2;
    // QueryDragDrop compares this with the target's own ItemType, so tables of the same type can
    // exchange rows.
    Cursor.DragData.DragID = ItemType;
    Cursor.DragData.Flags |= DF_HideCursor;
    // D is moved away here, so its fields must be filled before.
    Cursor.DragData.Data.Set(std::move(D));
    Cursor.DragData.DrawGraphic = DrawRowDrag;
}

int32_t TGUITableView::CursorActivate(TCursor& Cursor, uint32_t Action) {
    if (HitCode < HC_Body) return TGUIForm::CursorActivate(Cursor, Action);
    // 0 stands for the header and the space below the last row.
    const int32_t Row = HitCode >= 1 && HitCode <= Items() ? HitCode : 0;
    if (Action & BST_DragStart) {
        if (Row && ItemType) {
            StartRowDrag(Cursor, Row);
            return GR_DragOrTip | GR_Capture;
        }
        return GR_TakeFocus;
    }
    // Tested before the selecting click below: a double click opens only a row that is already
    // highlighted.
    if (Row && Row == Highlighted) {
        if (Action & BST_DoubleClick) {
            if (OnOpenItem) OnOpenItem(this, Row);
            return GR_NotHandled | GR_Handled;
        }
        return GR_TakeFocus;
    }
    if (Row && (Action & BST_Click)) {
        SetHighlighted(Row);
        return (Style & FS_FocusOnPress) ? GR_TakeFocus | GR_Handled : GR_Handled;
    }
    if (!Row && (Action & BST_Click)) {
        // A click on a title sorts by its column, the second on the same title the other way.
        int32_t PX = Cursor.X, PY = Cursor.Y;
        ViewToPage(PX, PY);
        PageToClient(PX, PY);
        // Row is 0 below the last row too; the height test keeps such clicks from sorting.
        if (PY >= 0 && PY < 6 * GUIMetrics().GUIUnit) {
            const int32_t C = ColumnAt(PX);
            // Descending is asked for only when this column is already sorted ascending, so
            // repeated clicks alternate.
            if (SortByColumn(C, C == SortColumn && !SortDescending)) return GR_Redraw | GR_TakeFocus;
        }
    }
    return GR_TakeFocus;
}

// -- Drag and drop -----------------------------------------------------------------------------------------------

int32_t TGUITableView::QueryDragDrop(uint32_t DragID, int32_t Hit) {
    // An ItemType of 0 takes no drops, just as it starts no drags.
    if (ItemType == 0 || DragID != ItemType || (Style & FS_RefuseDrops)) return 0;
    if (OnQueryDrop && !OnQueryDrop(this, DragID, Hit)) return 0;
    return GR_Handled;
}

int32_t TGUITableView::DoDragDrop(TDragData& Drag, int32_t Hit) {
    if (Hit == HC_None) return TGUIForm::DoDragDrop(Drag, Hit);   // cancelled: only the source hears
    return OnDropItem ? OnDropItem(this, Drag, Hit) : 0;
}

// -- Drawing -----------------------------------------------------------------------------------------------------

void TGUITableView::DrawClient() {
    if (!GUIMetrics().NormalFont) return;
    SelectFont(GUIMetrics().NormalFont);
    const int32_t U = GUIMetrics().GUIUnit, W = ClientRgt - Border, Head = 6 * U;
    // Column edges: the last column reaches the client area's right edge.
    std::vector<int32_t> Edge(size_t(Columns()) + 1, 0);
    for (int32_t C = 0; C < Columns(); ++C) Edge[size_t(C) + 1] = Edge[size_t(C)] + Column[size_t(C)].Width;
    // Widths 100 and 50 with W = 200 give edges 0, 100, 200.
    if (Columns() > 0) Edge.back() = std::max(Edge.back(), W);

    // Drawn first, so that the row's texts land on top of the highlight.
    if (Highlighted >= 1) {
        const int32_t T = Head * Highlighted;
        DrawGradientPanel(GUIGraphicsState().SkinAccent[0], GUIGraphicsState().SkinAccent[1], 0, float(T), float(W), float(T + ItemHgt - 2), 0.5f);
        DrawSelectionBox(0, T, W, ItemHgt - 2);
    }
    std::string S;
    for (int32_t C = 0; C < Columns(); ++C) {
        const int32_t L = Edge[size_t(C)], R = Edge[size_t(C) + 1];
        DrawEtchedRect(GUIGraphicsState().SkinFrameBk[6], GUIGraphicsState().SkinFrameBk[0], float(L), 0, float(R), float(Head));
        DrawHLinePair(GUIGraphicsState().SkinFrameBk[0], GUIGraphicsState().SkinFrameBk[4], {float(L + 1), float(Head - 2), float(R - 1), float(Head)});
        // Texts stop short of the next column: a long one ends in an ellipsis instead of running on.
        const int32_t Room = R - L - 2 * U;
        TruncateText(Column[size_t(C)].Title, Room, S);
        SetGUIColour(GUIGraphicsState().SkinText[7]);
        DrawTextLine(S, float(L + U), float(5 * U));
        if (C == SortColumn) {
            if (SortDescending)
                DrawDownChevron(float(R - 3 * U), float(2 * U), U, 0);
            else
                DrawUpChevron(float(R - 3 * U), float(2 * U), U, 0);
        }
        // Cells with their own Draw wait for the second pass, after every header and plain text.
        if (Column[size_t(C)].Draw) continue;
        for (int32_t Row = 1; Row <= Items(); ++Row) {
            TruncateText(FieldOf(Item[size_t(Row - 1)], C).St, Room, S);
            SetGUIColour(Row == Highlighted ? GUIGraphicsState().SkinText[7] : GUIGraphicsState().SkinText[6]);
            // Puts the text 5 units into its row, like the title in the header: at unit 4, row 1
            // starts at 24 and its text is at 44.
            DrawTextLine(S, float(L + U), float(11 * U + Head * (Row - 1)));
        }
    }
    for (int32_t C = 0; C < Columns(); ++C) {
        const TTableFieldDraw Draw = Column[size_t(C)].Draw;
        if (!Draw) continue;
        // Draw gets the column's set Width, not the stretched width of the last column.
        const int32_t L = C == 0 ? U : Edge[size_t(C)];
        for (int32_t Row = 1; Row <= Items(); ++Row)
            Draw(FieldOf(Item[size_t(Row - 1)], C), L, 11 * U + Head * (Row - 1), Column[size_t(C)].Width);
    }
    DrawInnerShadow(0, Head, W, std::max(0, ClientSpcY - Head));
}
