// Item and table views: two list forms for game screens (help topics, hair styles, arena rosters).
// TGUIItemView shows named items with icons in one of three layouts (columns of names, one
// full-width list, a grid of tiles), with one highlighted item, opening, renaming in place,
// keyboard navigation, tool tips and drag and drop. TGUITableView shows rows of fields under
// titled columns (text, or a column's own drawing), with one highlighted row, opening, sorting by
// a column's title and drag and drop of rows.
//
// Drags of both views carry a typed payload (TViewDrag) owned by the cursor's drag; the view a
// drag came from is the drag's Source, which the cursor clears when that form goes, so a drop
// target never reaches a freed view. Ownership: a view owns its items and rows, and the icon
// atlas only when it made it (OwnIconAtlas). Main thread only.
#pragma once

#include "gui/forms/LM_GUI_Main.h"
#include "gui/controls/LM_GUI_Text_Edit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TIconManager;
class TGUIItemView;
class TGUITableView;

// -- Drag payload ---------------------------------------------------------------------------------------
// What a drag out of a view carries (GUICursor.DragData.Data, read with Get<TViewDrag>()). The kind
// of the drag is the source view's ItemType.
struct TViewDrag {
    int32_t Item = 0;             // 0-based index of the item or row in its view
    int32_t GrabX = 0, GrabY = 0; // where the drag graphic is held, relative to its top-left corner
    int32_t Icon = 0;             // the item's icon in the source's atlas (item views)
    std::string Name;             // the item's name, or a row's first field
};
// The view a drag came from, when it is still there and is a view of that kind; else nullptr.
TGUIItemView* ItemViewDragSource(const TDragData& Drag);
TGUITableView* TableViewDragSource(const TDragData& Drag);

// Form Style bit of both views: no drops are taken.
inline constexpr uint32_t FS_RefuseDrops = 0x100000;

// -- Item view --------------------------------------------------------------------------------------------
struct TListItem {
    std::string Name;             // Windows-1252
    int32_t Icon = 0;             // handle in the view's icon atlas; 0 none
    uint32_t HObject = 0;         // the application's reference
};
using TListItemArray = std::vector<TListItem>;

// FormStyleEx bits of an item view.
inline constexpr uint32_t IV_Rename = 0x20,        // items may be renamed
                          IV_NoIcons = 0x100000,   // names start 2u from the cell's left
                          IV_Square = 0x200000,    // grid: square cells without names
                          IV_WholeCell = 0x1000000,   // columns: the whole cell is hit and highlighted
                          IV_List = 0x8000000,     // one full-width column, vertical scrolling
                          IV_Grid = 0x10000000,    // tiles left to right, then down, vertical scrolling
                          IV_FixedIcons = 0x20000000,   // the icon size stays when the GUI is rescaled
                          IV_IconOnly = 0x40000000,     // no names; the hovered name is the tool tip
                          IV_DropOnSelf = 0x80000000;   // items may be dropped on their own view

using TViewEvent = void (*)(TGUIForm* Sender);
using TItemOpenEvent = void (*)(TGUIForm* Sender, int32_t Item, int32_t Flags);   // Item 1-based
using TItemRemoveEvent = void (*)(TListItem& Item);
using TViewDropEvent = int32_t (*)(TGUIForm* Sender, TDragData& Drag, int32_t Hit);
using TItemCustomDrag = int32_t (*)(TGUIItemView* Sender, TCursor& Cursor, uint32_t State);
using TItemLess = bool (*)(const TListItem& A, const TListItem& B);

class TGUIItemView : public TGUIForm {
public:
    // IconSize 20, ItemHgt 22, the icons tinted with the skin's icon colour a quarter more opaque;
    // sunken inner frame, focus on press; panel, inner shadow, stepped scrolling.
    explicit TGUIItemView(TGUIForm* ParentForm);
    ~TGUIItemView() override;

    // -- Contents --
    // Ends a rename; clears an owned atlas; un-highlights (OnSelectItem); OnRemoveItem for every
    // item; no items; both scroll positions 0.
    void Clear();
    int32_t AddItem(const std::string& Name, int32_t Icon, uint32_t HObject);   // 1-based index; call ContentsChanged after
    // After items were added or removed: Highlighted clamped, cell size, CalcSizes, redraw.
    void ContentsChanged();
    // Stable sort (by name, case-insensitive, without Less); the highlighted item stays highlighted.
    void SortItems(TItemLess Less = nullptr);
    // An atlas of IconSize pixels that the view owns (and clears and frees); IconMngr points at it.
    TIconManager* OwnIconAtlas();

    // -- Selection and scrolling --
    void SetHighlighted(int32_t Item);   // clamped to 0 .. Itemsn; OnSelectItem when it changed
    void ScrollToSelected();

    // -- Renaming --
    void DoRename();          // only with IV_Rename: the highlighted item's name, all selected
    void ConfirmRename();     // OnRenameItem when the name changed
    void CancelRename();      // the old name back, no OnRenameItem
    // Left end and base line of a name in client coordinates, and the width of its field.
    void GetEditTextPos(int32_t Item, int32_t& X, int32_t& Y) const;
    int32_t EditFieldWidth() const;

    // -- Layout --
    bool IsGrid() const { return (FormStyleEx & IV_Grid) != 0; }
    bool IsList() const { return !IsGrid() && (FormStyleEx & IV_List) != 0; }
    // Top-left corner of an item's cell (0-based) in client coordinates.
    void CellOrigin(int32_t Index, int32_t& X, int32_t& Y) const;

    // -- Form operations --
    void CalcSizes() override;
    void OnScaleUI(int32_t OldUnit) override;
    int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) override;
    int32_t SetHitCode(int32_t Code) override;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    int32_t CursorMove(TCursor& Cursor, int32_t X, int32_t Y) override;
    int32_t QueryDragDrop(uint32_t DragID, int32_t Hit) override;
    int32_t DoDragDrop(TDragData& Drag, int32_t Hit) override;
    void MsgKeyDown(int32_t Key, int32_t Flags) override;
    void DrawClient() override;

    // -- Fields --
    std::string OrgName;              // the name before renaming began
    int32_t Itemsn = 0;
    TListItemArray Item;
    int32_t IconSize = 20;
    int32_t ItemHgt = 22, ItemWdt = 0;
    int32_t ItmPerCol = 1;            // per column (list, columns) or per row (grid)
    TIconManager* IconMngr = nullptr; // borrowed, or OwnedIcons
    int32_t Highlighted = 0;          // 1-based; 0 none
    TViewEvent OnSelectItem = nullptr;
    TViewEvent OnRenameItem = nullptr;
    TItemOpenEvent OnOpenItem = nullptr;
    TItemRemoveEvent OnRemoveItem = nullptr;
    TViewDropEvent OnDropItem = nullptr;
    uint32_t ItemType = 0;            // drag kind of the items; 0: they cannot be dragged
    TTextInfo TextEdtInfo;
    bool Renaming = false;
    TA4b IconCol{};
    TItemCustomDrag CustomDrag = nullptr;
    TViewEvent OnUIScale = nullptr;   // called first when the GUI is rescaled

private:
    int32_t NameLeft(int32_t Index) const;   // client x where the item's name starts
    int32_t CaretAt(int32_t X) const;        // caret position for a client x while renaming
    int32_t ItemAtNav(int32_t Key) const;    // the item a navigation key goes to, or -1
    void ScrollToHighlighted();
    void StartItemDrag(TCursor& Cursor, int32_t Index);
    void DrawGrid();
    void DrawRows();
    void DrawEditedName(int32_t Index, int32_t X, int32_t Y);
    std::unique_ptr<TIconManager> OwnedIcons;
};

// -- Table view -------------------------------------------------------------------------------------------
// One cell: text for the built-in drawing, and a number and a pointer for a column's own drawing.
struct TGUITableItemField {
    std::string St;
    uint32_t Dw = 0;
    const void* Dt = nullptr;         // borrowed
};
using TTableFieldDraw = void (*)(const TGUITableItemField& Field, int32_t X, int32_t Y, int32_t Width);
using TTableFieldLess = bool (*)(const TGUITableItemField& A, const TGUITableItemField& B);

struct TGUITableColumn {
    std::string Title;
    int32_t Width = 0;                // pixels
    TTableFieldDraw Draw = nullptr;   // nullptr: the field's text
    // Order of the column's fields; a click on the title sorts the rows by it. nullptr: the title
    // does not sort.
    TTableFieldLess Less = nullptr;
};
struct TGUITableItem {
    std::vector<TGUITableItemField> Fields;   // one per column
};

using TTableOpenEvent = void (*)(TGUIForm* Sender, int32_t Row);   // Row 1-based
using TTableQueryDrop = bool (*)(TGUIForm* Sender, uint32_t DragID, int32_t Hit);

class TGUITableView : public TGUIForm {
public:
    explicit TGUITableView(TGUIForm* ParentForm);

    // -- Contents --
    void AddColumn(const std::string& Title, int32_t Width, TTableFieldDraw Draw = nullptr, TTableFieldLess Less = nullptr);
    // A row with one field per column (missing ones empty, extra ones dropped); its 1-based index.
    int32_t AddRow(std::vector<TGUITableItemField> Fields);
    // Stable sort by a column (0-based); the highlighted row stays highlighted. False when the
    // column has no order.
    bool SortByColumn(int32_t Column, bool Descending);
    void SetHighlighted(int32_t Row);   // clamped to 0 .. Items; OnSelectItem when it changed
    int32_t Columns() const { return int32_t(Column.size()); }
    int32_t Items() const { return int32_t(Item.size()); }
    // The column under a client x (0-based), or -1.
    int32_t ColumnAt(int32_t X) const;

    // -- Form operations --
    void CalcSizes() override;
    void OnScaleUI(int32_t OldUnit) override;
    int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) override;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    int32_t QueryDragDrop(uint32_t DragID, int32_t Hit) override;
    int32_t DoDragDrop(TDragData& Drag, int32_t Hit) override;
    void DrawClient() override;

    // -- Fields --
    std::vector<TGUITableColumn> Column;
    std::vector<TGUITableItem> Item;
    int32_t ItemHgt = 24;             // 6u, set by CalcSizes
    uint32_t ItemType = 0;            // drag kind of the rows; 0: they cannot be dragged
    int32_t Highlighted = 0;          // 1-based; 0 none
    int32_t SortColumn = -1;          // the column the rows were last sorted by
    bool SortDescending = false;
    TViewEvent OnSelectItem = nullptr;
    TViewDropEvent OnDropItem = nullptr;
    TTableOpenEvent OnOpenItem = nullptr;
    TTableQueryDrop OnQueryDrop = nullptr;

private:
    void StartRowDrag(TCursor& Cursor, int32_t Row);
};
