// Item and table views driven the way the game drives them, without a window: the pointer is a
// fake desktop's, buttons and keys go through the platform's message queue into the window
// procedure, and each frame runs the cursor's frame update. Layout maths and keyboard
// navigation, selection and opening, clearing, renaming, sorting, drag and drop between views,
// and drawing read back from the draw list (names that must not run into their neighbours).
#include "support/LM_GUIFixture.h"
#include "gui/support/LM_PointerDesk.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "gui/forms/LM_GUI_ToolTips.h"
#include "gui/views/LM_GUI_Views.h"
#include "core/gl/LM_FrameBuffer.h"
#include "core/program/LM_Main.h"
#include "platform/LP_Messages.h"
#include "platform/LP_Window.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// What the views told the application.
struct TEvents {
    // Tests compare these totals across several actions, so they run on through a whole test;
    // SetUp starts them from zero again.
    int32_t Selects = 0, Renames = 0;
    std::vector<int32_t> Opened;          // item or row, 1-based
    std::vector<std::string> Removed;
    // Holds the hit code handed to the drop handler: the 1-based item or row under the pointer. It
    // grows on each drop, whereas Dropped grows only when the payload is a TViewDrag.
    std::vector<int32_t> DropHits;
    std::vector<TViewDrag> Dropped;       // copies of the payloads
    std::vector<TGUIForm*> DropSources;
    std::vector<uint32_t> EscapesAtParent;
};
// Global because the recorders below are plain functions and can carry no state of their own.
// ViewsTest::SetUp replaces it whole, so no test sees what another recorded.
TEvents Ev;

void CountSelect(TGUIForm*) { ++Ev.Selects; }
void CountRename(TGUIForm*) { ++Ev.Renames; }
void RecordOpen(TGUIForm*, int32_t Item, int32_t) { Ev.Opened.push_back(Item); }
void RecordRowOpen(TGUIForm*, int32_t Row) { Ev.Opened.push_back(Row); }
void RecordRemove(TListItem& I) { Ev.Removed.push_back(I.Name); }
// Copies the payload out, since the drag's data is emptied once the drop is done and a kept
// pointer would dangle. Hit and source are stored even if the payload is of some other type.
int32_t RecordDrop(TGUIForm*, TDragData& Drag, int32_t Hit) {
    Ev.DropHits.push_back(Hit);
    if (const TViewDrag* P = Drag.Data.Get<TViewDrag>()) Ev.Dropped.push_back(*P);
    Ev.DropSources.push_back(Drag.Source);
    return 1;
}

// The form holding the views; it records the keys its children hand up.
class THost : public TGUIForm {
public:
    using TGUIForm::TGUIForm;
    void MsgKeyDown(int32_t Key, int32_t Flags) override {
        // Records first and then hands the key on, so the base form still handles it as usual.
        if (Key == VK_ESCAPE) Ev.EscapesAtParent.push_back(uint32_t(Key));
        TGUIForm::MsgKeyDown(Key, Flags);
    }
};

// Function keys have consecutive virtual key codes, so F2 follows F1.
constexpr int32_t VK_F2 = VK_F1 + 1;

// Pads to two digits, so names up to 99 are equally long and sort as text in number order: 3 gives
// "Item 03" and 12 gives "Item 12".
std::string Name(int32_t I) { return (I < 10 ? "Item 0" : "Item ") + std::to_string(I); }

class ViewsTest : public TDeskGUITest {
protected:
    void SetUp() override {
        TDeskGUITest::SetUp();
        Ev = TEvents{};
        // This member hides the global function Host() inside the fixture, which is why Frame has
        // to write ::Host().
        Host = new THost(GUIState().GUIRootTask);
        Host->Px = 20;
        Host->Py = 20;
        Host->Wdt = 760;
        Host->Hgt = 560;
        Host->Open();
    }

    // An item view of Count items in Host at (X, Y), W x H, with the layout and other bits in Ex.
    TGUIItemView* ItemView(int32_t Count, uint32_t Ex, int32_t X, int32_t Y, int32_t W, int32_t H,
                           uint32_t Scroll = 0) {
        // Host is the parent and keeps the view; tests never delete it themselves, and removing it
        // from Host frees it.
        auto* V = new TGUIItemView(Host);
        V->FormStyle = FF_Panel | FF_InnerShadow | FF_Stepped | Scroll;
        V->FormStyleEx = Ex;
        V->Px = X;
        V->Py = Y;
        V->Wdt = W;
        V->Hgt = H;
        V->OnSelectItem = CountSelect;
        V->OnRenameItem = CountRename;
        V->OnOpenItem = RecordOpen;
        V->OnRemoveItem = RecordRemove;
        V->OnDropItem = RecordDrop;
        V->Open();
        // Counts from 1 to match highlights and hit codes, so Name(I) sits at V->Item[I - 1].
        for (int32_t I = 1; I <= Count; ++I) V->AddItem(Name(I), 0, uint32_t(100 + I));
        // One call after the whole batch brings the layout up to date. A test that changes Item
        // directly has to call it again if the layout or highlight should follow.
        V->ContentsChanged();
        return V;
    }
    // A view's height for Rows rows of the default 22 pixels (no caption, no scroll bars).
    static int32_t HeightForRows(int32_t Rows) { return 2 + 2 * GUIMetrics().GUIUnit + Rows * 22 + 10; }

    // Screen point on an item (1-based): on its name, or in a grid on its icon.
    static TA2i OnItem(const TGUIItemView* V, int32_t Item) {
        int32_t X, Y;
        // CellOrigin takes a 0-based index while items are numbered from 1. The result is in
        // client coordinates until ClientToView below turns it into a pointer position.
        V->CellOrigin(Item - 1, X, Y);
        if (V->IsGrid()) {
            X += 3 * GUIMetrics().GUIUnit + 2;
            Y += 3 * GUIMetrics().GUIUnit + 2;
        } else {
            // Receives the text's base line, which is not used: the point takes the middle of the
            // row for its height and only X from the text.
            int32_t BY;
            V->GetEditTextPos(Item - 1, X, BY);
            // Two pixels into the name, because outside whole-cell views only the name itself
            // counts as a hit.
            X += 2;
            Y += V->ItemHgt / 2;
        }
        V->ClientToView(X, Y);
        return {X, Y};
    }

    static void Frame() {
        ::Host().CursorUpdate(0);
    }
    // Posts no mouse message: the frame update reads the fake desktop's pointer, and hovering and
    // dragging follow from that.
    void MoveTo(TA2i P) {
        Desk.Pointer = P;
        Frame();
    }
    void Post(uint32_t Msg, uintptr_t W, intptr_t L) {
        // The message is queued and dispatched at once, so its effects are there when the next
        // line of a test runs.
        PlatPostMessage(Msg, W, L);
        Dispatch();
    }
    void Press() { Post(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(Desk.Pointer[0], Desk.Pointer[1])); }
    void Release() { Post(WM_LBUTTONUP, 0, MakeLParam(Desk.Pointer[0], Desk.Pointer[1])); }
    // A click well apart in time from the one before (never half of a double click).
    void Click(TA2i P) {
        // Moves the clock far enough that this press cannot pair with the last one. Two Clicks on
        // the same item are therefore two single clicks, which the rename tests rely on.
        MainState().FrameTime += 1000;
        MoveTo(P);
        Press();
        Release();
    }
    void DoubleClick(TA2i P) {
        Click(P);
        // Only 100 after the first click and with the pointer unmoved, so the second press
        // completes a double click. The first one has already selected the item by then.
        MainState().FrameTime += 100;
        Press();
        Release();
    }
    void Key(int32_t Vk) {
        Post(WM_KEYDOWN, uintptr_t(Vk), 0);
        Post(WM_KEYUP, uintptr_t(Vk), 0);
    }
    void Type(const std::string& Text) {
        // The cast to uint8_t keeps a char above 127 from being sign-extended into a huge key
        // value.
        for (char C : Text) Post(WM_CHAR, uint8_t(C), 0);
    }
    // Presses on From, moves to To (past the drag threshold on the way) and releases there.
    void Drag(TA2i From, TA2i To, bool ReleaseThere = true) {
        MainState().FrameTime += 1000;
        MoveTo(From);
        Press();
        // Six pixels sideways first, so the drag begins while the pointer is still by the item it
        // was pressed on.
        MoveTo({From[0] + 6, From[1]});
        MoveTo(To);
        // One pixel further gives the drag a second frame over the target before anything is
        // released or checked.
        MoveTo({To[0] + 1, To[1]});
        // With false the button stays down and the drag stays alive for inspection; the caller
        // must then call Release itself.
        if (ReleaseThere) Release();
    }

    THost* Host = nullptr;
};

// -- Layout maths and keys ------------------------------------------------------------------------------------

TEST_F(ViewsTest, ColumnLayoutCountsColumnsAndMovesByColumn) {
    TGUIItemView* V = ItemView(25, 0, 10, 10, 200, HeightForRows(10));
    ASSERT_EQ(V->ItmPerCol, 10);
    // The step is one over the columns that can be scrolled past: 1 / (3 - 1) = 0.5.
    EXPECT_FLOAT_EQ(V->HS_Stp, 0.5f) << "25 items in columns of 10: 3 columns";
    // Two column widths more than the visible width, so even the third and last column can be
    // scrolled to the left edge.
    EXPECT_EQ(V->ClientSpcX, 2 * V->ItemWdt + V->ClientRgt - V->Border);

    Click(OnItem(V, 3));
    ASSERT_EQ(V->Highlighted, 3);
    ASSERT_EQ(GUIState().FocusForm, V) << "a click on an item focuses the view";
    Key(VK_RIGHT);
    // One column is ten items: 3 + 10 = 13. That is the second column, and one step of 0.5 brings
    // it to the left.
    EXPECT_EQ(V->Highlighted, 13);
    EXPECT_FLOAT_EQ(V->HS_Pos, 0.5f) << "its column scrolled to the left";
    Key(VK_DOWN);
    EXPECT_EQ(V->Highlighted, 14);
    Key(VK_RIGHT);
    Key(VK_RIGHT);
    // From 14 the first press gives 24; the second would give 34 and stops at 25.
    EXPECT_EQ(V->Highlighted, 25) << "past the last item: clamped";
    Key(VK_HOME);
    EXPECT_EQ(V->Highlighted, 1);
    EXPECT_FLOAT_EQ(V->HS_Pos, 0.0f);
    Click(OnItem(V, 5));
    // Taken here because the moves above have announced selections too; only the change made by
    // the next key matters.
    const int32_t Selects = Ev.Selects;
    Key(VK_LEFT);
    // 5 - 10 would fall before the first item. Unlike the move to the right, this one is dropped
    // and not clamped, so nothing is announced either.
    EXPECT_EQ(V->Highlighted, 5) << "nothing left of the first column";
    EXPECT_EQ(Ev.Selects, Selects);
    Key(VK_END);
    EXPECT_EQ(V->Highlighted, 25);
    EXPECT_FLOAT_EQ(V->HS_Pos, 1.0f);
}

TEST_F(ViewsTest, GridLayoutCountsRowsAndMovesByRow) {
    // Three tiles per row: (client width - 2u + 2) div (4u + 20).
    const int32_t U = GUIMetrics().GUIUnit, Tile = 4 * U + 20;
    // Just wide enough for three tiles. With a unit of 4 a tile is 36 and the view 116 wide, 114
    // of it client: (114 - 8 + 2) div 36 = 3, and one pixel less would give two.
    TGUIItemView* V = ItemView(7, IV_Grid, 10, 10, 3 * Tile + 2 * U - 2 + 2, 200);
    ASSERT_EQ(V->ItmPerCol, 3);
    EXPECT_FLOAT_EQ(V->VS_Stp, 0.5f) << "7 tiles, 3 per row: 3 rows";
    Click(OnItem(V, 2));
    ASSERT_EQ(V->Highlighted, 2);
    Key(VK_DOWN);
    EXPECT_EQ(V->Highlighted, 5);
    EXPECT_FLOAT_EQ(V->VS_Pos, 0.5f) << "its row scrolled to the top";
    Key(VK_RIGHT);
    Key(VK_RIGHT);
    Key(VK_RIGHT);
    // 5, 6, 7 and then 8, which does not exist.
    EXPECT_EQ(V->Highlighted, 7) << "clamped to the last tile";
    Key(VK_UP);
    // Up goes back one row of three: 7 - 3 = 4.
    EXPECT_EQ(V->Highlighted, 4);

    // Hit codes: tiles by column and row; right of the last column and past the last tile is the body.
    struct TCase {
        const char* Name;
        int32_t X, Y, Code;
    } Cases[] = {
        {"first tile", 2, 2, 1},
        {"second row, second column", Tile + 2, V->ItemHgt + 2, 5},
        {"third row, past the last tile", Tile + 2, 2 * V->ItemHgt + 2, HC_Body},
    };
    // The keys above scrolled the view, while the cases assume the first row at the top. Column 2
    // of row 2 is then 1 * 3 + 2 = 5, and the same column of row 3 would be tile 8 of 7.
    V->SetVScroll(0);
    for (const TCase& K : Cases) {
        // Copies, because ClientToPage changes its arguments in place; GetHitCode wants page
        // coordinates.
        int32_t X = K.X, Y = K.Y;
        V->ClientToPage(X, Y);
        TGUIForm* F = nullptr;
        int32_t Shape = 0;
        EXPECT_EQ(V->GetHitCode(X, Y, F, Shape), K.Code) << K.Name;
    }
}

TEST_F(ViewsTest, ListLayoutScrollsTheHighlightedItemIntoView) {
    TGUIItemView* V = ItemView(20, IV_List, 10, 10, 200, HeightForRows(5), FF_VScroll);
    ASSERT_EQ(V->ItmPerCol, 5);
    // A list scrolls by items: 20 of them make 19 steps, however many rows are visible.
    EXPECT_FLOAT_EQ(V->VS_Stp, 1.0f / 19);
    Click(OnItem(V, 1));
    Key(VK_LEFT);
    Key(VK_RIGHT);
    EXPECT_EQ(V->Highlighted, 1) << "left and right do nothing in a list";
    for (int32_t I = 0; I < 5; ++I) Key(VK_DOWN);
    EXPECT_EQ(V->Highlighted, 6);
    // Items 2 to 6 now fill the five rows, so the view scrolled by the least that shows item 6.
    EXPECT_EQ(V->ScrollY(), 1 * V->ItemHgt) << "item 6 became the last visible one";
    Key(VK_END);
    // The last five items fill the view, which leaves 20 - 5 = 15 rows above it.
    EXPECT_EQ(V->ScrollY(), 15 * V->ItemHgt);
    Key(VK_UP);
    EXPECT_EQ(V->ScrollY(), 15 * V->ItemHgt) << "still visible: no scrolling";
    Key(VK_HOME);
    EXPECT_EQ(V->ScrollY(), 0);

    // One item has nothing to scroll, and a view too short for a row still counts one.
    TGUIItemView* One = ItemView(1, IV_List, 220, 10, 200, 100, FF_VScroll);
    // The usual formula would divide by 1 - 1 here, so a single item needs a step of zero.
    EXPECT_EQ(One->VS_Stp, 0.0f);
    // 12 pixels hold no row of 22. A count of zero rows per column would then be a divisor in the
    // column count, which the finite step below rules out.
    TGUIItemView* Flat = ItemView(3, 0, 220, 120, 200, 12);
    EXPECT_EQ(Flat->ItmPerCol, 1);
    EXPECT_TRUE(std::isfinite(Flat->HS_Stp));
}

TEST_F(ViewsTest, ColumnHitsCoverTheNameUnlessTheWholeCellIsAsked) {
    for (uint32_t Ex : {0u, IV_WholeCell}) {
        TGUIItemView* V = ItemView(3, Ex, 10, 10, 300, HeightForRows(4));
        // ContentsChanged is left out on purpose: measuring again could shrink the cell to the
        // short name, and no empty part would remain to test.
        V->Item[0].Name = "A";   // a short name in a cell made for "Item 03"
        int32_t X, Y;
        V->CellOrigin(0, X, Y);
        // Three pixels inside the cell's right edge, well past the single letter.
        X += V->ItemWdt - 3;
        Y += 5;
        V->ClientToPage(X, Y);
        TGUIForm* F = nullptr;
        int32_t Shape = 0;
        EXPECT_EQ(V->GetHitCode(X, Y, F, Shape), Ex ? 1 : HC_Body) << "far right in the cell, bits " << Ex;
        // Closed so that the view of the next pass, at the same place, has no older one beside it.
        V->Close(nullptr);
    }
}

// -- Selection, opening and clearing ------------------------------------------------------------------------

TEST_F(ViewsTest, ClicksSelectDoubleClicksAndEnterOpen) {
    TGUIItemView* V = ItemView(6, IV_List, 10, 10, 200, HeightForRows(6));
    Click(OnItem(V, 4));
    EXPECT_EQ(V->Highlighted, 4);
    EXPECT_EQ(Ev.Selects, 1);
    Click(OnItem(V, 4));   // the highlighted one again: no renaming without the bit, no select
    EXPECT_FALSE(V->Renaming);
    EXPECT_EQ(Ev.Selects, 1);
    int32_t X, Y;
    V->CellOrigin(5, X, Y);
    Click(Client(V, X + 4, Y + V->ItemHgt + 30));   // below the last item: nothing
    EXPECT_EQ(V->Highlighted, 4);
    DoubleClick(OnItem(V, 2));
    EXPECT_EQ(V->Highlighted, 2);
    // One entry only: of the two presses the first merely selects.
    EXPECT_EQ(Ev.Opened, (std::vector<int32_t>{2}));
    Key(VK_RETURN);
    EXPECT_EQ(Ev.Opened, (std::vector<int32_t>{2, 2}));
    Key(VK_ESCAPE);
    EXPECT_EQ(Ev.EscapesAtParent.size(), 1u) << "Escape goes to the parent form";
    Type("x");
    EXPECT_EQ(V->Item[1].Name, Name(2)) << "typed characters are ignored outside a rename";
}

TEST_F(ViewsTest, ClearingAnnouncesEveryItemAndTheLostHighlightOnce) {
    TGUIItemView* V = ItemView(4, IV_List, 10, 10, 200, HeightForRows(2), FF_VScroll);
    Click(OnItem(V, 3));
    // Scrolled to the end so that the check for a zero position after Clear has something to
    // prove.
    V->SetVScroll(1);
    ASSERT_EQ(Ev.Selects, 1);
    V->Clear();
    // One from the click and one because Clear took the highlight away. The four removals add no
    // selections.
    EXPECT_EQ(Ev.Selects, 2);
    EXPECT_EQ(Ev.Removed, (std::vector<std::string>{Name(1), Name(2), Name(3), Name(4)}));
    EXPECT_EQ(V->Itemsn, 0);
    EXPECT_EQ(V->Highlighted, 0);
    EXPECT_EQ(V->VS_Pos, 0.0f);
    V->Clear();
    EXPECT_EQ(Ev.Selects, 2) << "nothing highlighted: no second announcement";

    // Only an atlas the view owns is cleared with it.
    TIconManager Shared;
    const PLMImage Img = CreateImage(20, 20, 0x20000000, PF_RGBA8);
    ASSERT_TRUE(Img);
    ASSERT_GT(Shared.AddIcon(*Img, 1), 0);
    V->IconMngr = &Shared;
    V->Clear();
    EXPECT_EQ(Shared.CellCount(), 1) << "borrowed atlas kept";
    TIconManager* Own = V->OwnIconAtlas();
    ASSERT_GT(Own->AddIcon(*Img, 1), 0);
    V->Clear();
    EXPECT_EQ(Own->CellCount(), 0) << "own atlas cleared";
}

TEST_F(ViewsTest, ShrinkingTheContentsClampsTheHighlight) {
    TGUIItemView* V = ItemView(5, IV_List, 10, 10, 200, HeightForRows(5));
    Click(OnItem(V, 5));
    // Cuts the items behind the view's back, leaving Highlighted at 5 of 3 until ContentsChanged
    // puts it right.
    V->Item.resize(3);
    V->ContentsChanged();
    EXPECT_EQ(V->Highlighted, 3);
    // The clamp from 5 to 3 changes the selection, so it is announced like a click.
    EXPECT_EQ(Ev.Selects, 2);
}

TEST_F(ViewsTest, SortingKeepsTheHighlightedItem) {
    TGUIItemView* V = ItemView(0, IV_List, 10, 10, 200, HeightForRows(4));
    for (const char* N : {"delta", "Alpha", "charlie", "bravo"}) V->AddItem(N, 0, 0);
    V->ContentsChanged();
    Click(OnItem(V, 1));   // "delta"
    V->SortItems();
    std::vector<std::string> Names;
    for (const TListItem& I : V->Item) Names.push_back(I.Name);
    EXPECT_EQ(Names, (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}));
    EXPECT_EQ(V->Highlighted, 4);
    // Longest first. Only "charlie" has seven letters and the other three tie at five, so their
    // order is not fixed and the highlight is checked by name, not by position.
    V->SortItems([](const TListItem& A, const TListItem& B) { return A.Name.size() > B.Name.size(); });
    EXPECT_EQ(V->Item[0].Name, "charlie");
    EXPECT_EQ(V->Item[size_t(V->Highlighted - 1)].Name, "delta");
}

TEST_F(ViewsTest, IconOnlyViewsShowTheHoveredNameAsTheTip) {
    TGUIItemView* V = ItemView(3, IV_Grid | IV_IconOnly, 10, 10, 200, 200);
    ASSERT_GT(V->ItmPerCol, 0);
    int32_t X, Y;
    V->CellOrigin(1, X, Y);
    X += 3 * GUIMetrics().GUIUnit + 2;
    Y += 3 * GUIMetrics().GUIUnit + 2;
    V->ClientToPage(X, Y);
    TGUIForm* F = nullptr;
    int32_t Shape = 0;
    const int32_t Code = V->GetHitCode(X, Y, F, Shape);
    // Hit code 2 stands for the cell at index 1. SetHitCode is given this code next and sets the
    // tip from it.
    ASSERT_EQ(Code, 2);
    EXPECT_EQ(V->SetHitCode(Code), 0x303);
    EXPECT_EQ(ToolTipState().ToolTipText, Name(2));
}

TEST_F(ViewsTest, RescalingResizesTheIconsUnlessTheyAreFixed) {
    // Static so that the lambda without captures can count in it, and set to zero again because a
    // static outlives one run of the test.
    static int32_t Told = 0;
    Told = 0;
    TGUIItemView* L = ItemView(3, IV_List, 10, 10, 200, 200);
    TGUIItemView* G = ItemView(3, IV_Grid, 220, 10, 200, 200);
    TGUIItemView* F = ItemView(3, IV_List | IV_FixedIcons, 430, 10, 200, 200);
    L->OnUIScale = [](TGUIForm*) { ++Told; };
    SetGUIScale(3);   // unit 4 to 6
    EXPECT_EQ(Told, 1);
    // The icon goes from 20 to 28, not to 1.5 times its size, and the row from 22 to 30.
    EXPECT_EQ(L->IconSize, 28);
    EXPECT_EQ(L->ItemHgt, 30) << "a list row is the icon and two pixels";
    // Four units and the icon: 24 + 28 = 52, where the old scale gave 16 + 20 = 36.
    EXPECT_EQ(G->ItemWdt, 4 * 6 + 28);
    EXPECT_EQ(F->IconSize, 20);
    EXPECT_EQ(F->ItemHgt, 22);
    EXPECT_EQ(L->ItemWdt, L->ClientRgt - L->Border - 2 * 6) << "the contents were measured again";
}

// -- Renaming ------------------------------------------------------------------------------------------------

TEST_F(ViewsTest, RenamingInPlaceEndsWithEnterOrEscape) {
    TGUIItemView* V = ItemView(3, IV_List | IV_Rename, 10, 10, 300, HeightForRows(3));
    Click(OnItem(V, 2));
    Click(OnItem(V, 2));   // a click on the highlighted item starts a rename
    ASSERT_TRUE(V->Renaming);
    EXPECT_EQ(V->TextEdtInfo.Sel[0], 0);
    EXPECT_EQ(V->TextEdtInfo.Sel[1], Name(2).size()) << "the whole name is selected";
    Type("Sword");
    // Typing replaces the selected name, and each character goes straight into the item. Escape
    // therefore has to put the old name back.
    EXPECT_EQ(V->Item[1].Name, "Sword");
    Key(VK_LEFT);   // an editing key, not a move to another item
    EXPECT_EQ(V->Highlighted, 2);
    Key(VK_ESCAPE);
    EXPECT_FALSE(V->Renaming);
    EXPECT_EQ(V->Item[1].Name, Name(2)) << "Escape restores the old name";
    EXPECT_EQ(Ev.Renames, 0);
    EXPECT_TRUE(Ev.EscapesAtParent.empty()) << "the rename's Escape stays with the view";

    Key(VK_F2);
    ASSERT_TRUE(V->Renaming);
    Key(VK_RETURN);
    EXPECT_EQ(Ev.Renames, 0) << "an unchanged name is no rename";
    EXPECT_TRUE(Ev.Opened.empty()) << "Enter confirmed the rename and opened nothing";

    Key(VK_F2);
    // Moves the caret to the end and drops the selection; without it the "x" would replace the
    // whole name.
    Key(VK_END);
    Type("x");
    Key(VK_RETURN);
    EXPECT_EQ(V->Item[1].Name, Name(2) + "x");
    EXPECT_EQ(Ev.Renames, 1);

    // A click on another item confirms the rename in progress.
    Key(VK_F2);
    Type("Shield");
    // Ends the rename before the selection moves, so "Shield" stays with item 2 and the event is
    // counted although Enter was never pressed.
    Click(OnItem(V, 3));
    EXPECT_FALSE(V->Renaming);
    EXPECT_EQ(V->Item[1].Name, "Shield");
    EXPECT_EQ(Ev.Renames, 2);
    EXPECT_EQ(V->Highlighted, 3);
}

TEST_F(ViewsTest, APressInTheEditedNameMovesTheCaret) {
    TGUIItemView* V = ItemView(2, IV_List | IV_Rename, 10, 10, 300, HeightForRows(2));
    Click(OnItem(V, 1));
    Key(VK_F2);
    ASSERT_TRUE(V->Renaming);
    int32_t X, Y;
    V->GetEditTextPos(0, X, Y);
    // Taken as the width of one character here, so 3 * K past the text's start is caret position
    // 3.
    const int32_t K = GUIMetrics().NormalFont->Kerning;
    MainState().FrameTime += 1000;
    // Y is the base line of the text; two pixels up lies within the letters.
    MoveTo(Client(V, X + 3 * K, Y - 2));
    Press();
    EXPECT_EQ(V->TextEdtInfo.Sel[1], 3);
    // Both ends at 3: the press leaves an empty selection in place of the whole name that F2
    // selected.
    EXPECT_EQ(V->TextEdtInfo.Sel[0], 3);
    MoveTo(Client(V, X + 5 * K, Y - 2));   // dragging moves the caret with the pointer
    EXPECT_EQ(V->TextEdtInfo.Sel[1], 5);
    Release();
    EXPECT_TRUE(V->Renaming);
    EXPECT_EQ(GUICursor.DragData.DragID, 0u) << "a press in the edited name starts no drag";
}

TEST_F(ViewsTest, ClearingDuringARenameEndsItWithoutARenameEvent) {
    TGUIItemView* V = ItemView(2, IV_List | IV_Rename, 10, 10, 300, HeightForRows(2));
    Click(OnItem(V, 1));
    Key(VK_F2);
    // Changes the name first, so there is an unconfirmed edit for Clear to throw away.
    Type("z");
    V->Clear();
    EXPECT_FALSE(V->Renaming);
    EXPECT_EQ(Ev.Renames, 0);
    Key(VK_RETURN);   // nothing left to confirm
    EXPECT_EQ(Ev.Renames, 0);
}

// -- Drag and drop -------------------------------------------------------------------------------------------

class ViewsDragTest : public ViewsTest {
protected:
    void SetUp() override {
        ViewsTest::SetUp();
        A = ItemView(4, IV_List, 10, 10, 200, HeightForRows(4));
        B = ItemView(2, IV_List, 300, 10, 200, HeightForRows(4));
        // A drop needs the same kind on both sides, and kind 0 means items cannot be dragged at
        // all. The tests below vary these values.
        A->ItemType = B->ItemType = 0x51;
    }
    TGUIItemView *A = nullptr, *B = nullptr;
};

TEST_F(ViewsDragTest, AnItemDroppedOnAnotherViewArrivesWithATypedPayload) {
    // Item numbers differ by role: the payload carries the 0-based index 2 for item 3, while the
    // drop reports the 1-based hit 2.
    Drag(OnItem(A, 3), OnItem(B, 2));
    ASSERT_EQ(Ev.Dropped.size(), 1u);
    EXPECT_EQ(Ev.Dropped[0].Item, 2) << "0-based index of the dragged item";
    EXPECT_EQ(Ev.Dropped[0].Name, Name(3));
    EXPECT_EQ(Ev.DropHits, (std::vector<int32_t>{2})) << "dropped on B's second item";
    EXPECT_EQ(Ev.DropSources, (std::vector<TGUIForm*>{A}));
    EXPECT_EQ(GUICursor.DragData.DragID, 0u);
    EXPECT_TRUE(GUICursor.DragData.Data.Empty()) << "the payload went with the drag";
    EXPECT_EQ(A->Highlighted, 0) << "a drag is no click";
}

TEST_F(ViewsDragTest, OwnItemsAreRefusedUnlessTheViewTakesThem) {
    Drag(OnItem(A, 1), OnItem(A, 4), false);
    EXPECT_EQ(GUICursor.DropForm, nullptr);
    EXPECT_EQ(GUICursor.FGraphic, CUR_No);
    Release();
    EXPECT_TRUE(Ev.Dropped.empty());

    // The bit alone changes the outcome; the same drag was refused just above.
    A->FormStyleEx |= IV_DropOnSelf;
    Drag(OnItem(A, 1), OnItem(A, 4), false);
    EXPECT_EQ(GUICursor.DropForm, A);
    EXPECT_EQ(A->HitCode, 4) << "the item under the pointer is hovered while dragging";
    Release();
    ASSERT_EQ(Ev.Dropped.size(), 1u);
    EXPECT_EQ(Ev.DropHits, (std::vector<int32_t>{4}));
}

TEST_F(ViewsDragTest, OtherKindsRefusingViewsAndUndraggableItems) {
    B->ItemType = 0x52;
    Drag(OnItem(A, 1), OnItem(B, 1));
    EXPECT_TRUE(Ev.Dropped.empty()) << "another kind";
    // Put back to the matching kind, so that only the style bit can refuse the next drop.
    B->ItemType = 0x51;
    B->Style |= FS_RefuseDrops;
    Drag(OnItem(A, 1), OnItem(B, 1));
    EXPECT_TRUE(Ev.Dropped.empty()) << "a view that takes no drops";
    B->Style &= ~FS_RefuseDrops;
    A->ItemType = 0;
    Drag(OnItem(A, 1), OnItem(B, 1), false);
    EXPECT_EQ(GUICursor.DragData.DragID, 0u) << "items without a kind are not dragged";
    Release();
    EXPECT_TRUE(Ev.Dropped.empty());
}

TEST_F(ViewsDragTest, ACancelledDropIsNoDropAndAVanishedSourceIsForgotten) {
    Drag(OnItem(A, 2), OnItem(B, 1), false);
    ASSERT_EQ(GUICursor.DropForm, B);
    // The flags name both buttons, since the left one is still held from the drag.
    Post(WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, MakeLParam(Desk.Pointer[0], Desk.Pointer[1]));
    EXPECT_TRUE(Ev.Dropped.empty()) << "the second button cancels the drop";
    // The right button goes up first with the left still down, then Release ends the press, so the
    // next drag starts with no button held.
    Post(WM_RBUTTONUP, MK_LBUTTON, 0);
    Release();

    Drag(OnItem(A, 2), OnItem(B, 1), false);
    ASSERT_NE(GUICursor.DragData.Data.Get<TViewDrag>(), nullptr);
    ASSERT_EQ(ItemViewDragSource(GUICursor.DragData), A);
    // A dangles from here on, so the test must not touch it again. The drag keeps running and must
    // notice that its source is gone.
    Host->RemoveChild(A);   // freed mid-drag
    EXPECT_EQ(ItemViewDragSource(GUICursor.DragData), nullptr);
    DrawGUI();              // the drag graphic still draws, without the source
    Release();
    // One drop in all, which also shows that letting go after the cancelled drag dropped nothing.
    ASSERT_EQ(Ev.Dropped.size(), 1u);
    EXPECT_EQ(Ev.DropSources, (std::vector<TGUIForm*>{nullptr}));
    // The name comes from the payload, as the view it was taken from no longer exists.
    EXPECT_EQ(Ev.Dropped[0].Name, Name(2));
}

TEST_F(ViewsDragTest, IconOnlyDragsHoldTheIconsCentreAndACustomDragDecidesAlone) {
    A->FormStyleEx |= IV_IconOnly;
    Drag(OnItem(A, 1), OnItem(B, 1), false);
    // Points into the running drag's data, so it may be read only before Release empties that.
    const TViewDrag* P = GUICursor.DragData.Data.Get<TViewDrag>();
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->GrabX, A->IconSize / 2);
    EXPECT_EQ(P->GrabY, A->IconSize / 2);
    Release();

    static int32_t Asked = 0;
    Asked = 0;
    A->CustomDrag = [](TGUIItemView*, TCursor&, uint32_t) {
        ++Asked;
        return 0;   // declines: no drag at all
    };
    Drag(OnItem(A, 2), OnItem(B, 1));
    // Asked once for the whole drag, although the pointer moved over several frames.
    EXPECT_EQ(Asked, 1);
    EXPECT_EQ(Ev.Dropped.size(), 1u) << "only the first, built-in drag was dropped";
}

// -- Table view ---------------------------------------------------------------------------------------------

bool TextLess(const TGUITableItemField& A, const TGUITableItemField& B) { return A.St < B.St; }
// Compares the number and not its text: 3, 7, 12 is the right order, while as text "12" would come
// first.
bool NumberLess(const TGUITableItemField& A, const TGUITableItemField& B) { return A.Dw < B.Dw; }

class TableTest : public ViewsTest {
protected:
    TGUITableView* Table(int32_t X, int32_t Y) {
        auto* T = new TGUITableView(Host);
        T->FormStyle = FF_Panel | FF_Stepped;
        T->Px = X;
        T->Py = Y;
        T->Wdt = 300;
        T->Hgt = 200;
        T->OnSelectItem = CountSelect;
        T->OnOpenItem = RecordRowOpen;
        T->OnDropItem = RecordDrop;
        T->Open();
        T->AddColumn("Fighter", 120, nullptr, TextLess);
        T->AddColumn("Wins", 60, nullptr, NumberLess);
        // Has no comparison, so a click on its title can sort nothing.
        T->AddColumn("Notes", 60);
        const struct {
            const char* Name;
            uint32_t Wins;
        } Rows[] = {{"Orsk", 7}, {"Brenna", 12}, {"Kael", 3}};
        // The wins are stored twice, as text to show and as a number to sort by.
        for (const auto& R : Rows) T->AddRow({{R.Name}, {std::to_string(R.Wins), R.Wins}, {""}});
        return T;
    }
    static std::vector<std::string> FirstColumn(const TGUITableView* T) {
        std::vector<std::string> Out;
        for (const TGUITableItem& R : T->Item) Out.push_back(R.Fields[0].St);
        return Out;
    }
    // Screen point in a row (0: the header) and column.
    static TA2i Cell(const TGUITableView* T, int32_t Row, int32_t Col) {
        // Starts a few pixels inside the first column and adds the widths of the columns before
        // the wanted one.
        int32_t X = 4;
        for (int32_t C = 0; C < Col; ++C) X += T->Column[size_t(C)].Width;
        return Client(T, X, Row * T->ItemHgt + T->ItemHgt / 2);
    }
};

TEST_F(TableTest, TheHeaderIsNeverAHitAndRowsCountFromOne) {
    TGUITableView* T = Table(10, 10);
    ASSERT_EQ(T->ItemHgt, 6 * GUIMetrics().GUIUnit);
    struct TCase {
        const char* Name;
        int32_t Y, Code;
    } Cases[] = {
        {"top of the header", 1, HC_Body},
        {"bottom of the header", 6 * GUIMetrics().GUIUnit - 1, HC_Body},
        {"first row", 6 * GUIMetrics().GUIUnit, 1},
        {"third row", 3 * 6 * GUIMetrics().GUIUnit + 2, 3},
        {"below the rows", 4 * 6 * GUIMetrics().GUIUnit + 2, HC_Body},
    };
    // The code is Y divided by the row height, with the header as row 0. For rows of 24, 23 is
    // still header, 24 is row 1, 74 is row 3 and 98 lies below the last row.
    for (const TCase& K : Cases) {
        int32_t X = 20, Y = K.Y;
        T->ClientToPage(X, Y);
        TGUIForm* F = nullptr;
        int32_t Shape = 0;
        EXPECT_EQ(T->GetHitCode(X, Y, F, Shape), K.Code) << K.Name;
    }
}

TEST_F(TableTest, ClicksSelectRowsDoubleClicksOpenAndTitlesSort) {
    TGUITableView* T = Table(10, 10);
    Click(Cell(T, 2, 0));
    EXPECT_EQ(T->Highlighted, 2);
    EXPECT_EQ(Ev.Selects, 1);
    DoubleClick(Cell(T, 2, 1));
    EXPECT_EQ(Ev.Opened, (std::vector<int32_t>{2}));
    // "Brenna" is highlighted; a click on a title selects no row, and the highlight follows her
    // row through every sort.
    Click(Cell(T, 0, 0));
    EXPECT_EQ(FirstColumn(T), (std::vector<std::string>{"Brenna", "Kael", "Orsk"})) << "the first title sorts up";
    EXPECT_EQ(T->Highlighted, 1);
    Click(Cell(T, 0, 0));
    EXPECT_EQ(FirstColumn(T), (std::vector<std::string>{"Orsk", "Kael", "Brenna"})) << "again: down";
    EXPECT_EQ(T->Highlighted, 3);
    Click(Cell(T, 0, 1));
    EXPECT_EQ(FirstColumn(T), (std::vector<std::string>{"Kael", "Orsk", "Brenna"})) << "wins, as numbers";
    // Neither the order nor SortColumn changes; that is a 0-based index and stays on the wins.
    Click(Cell(T, 0, 2));
    EXPECT_EQ(FirstColumn(T), (std::vector<std::string>{"Kael", "Orsk", "Brenna"})) << "a column without an order";
    EXPECT_EQ(T->SortColumn, 1);
    EXPECT_EQ(Ev.Selects, 1) << "sorting moves the highlight with its row, no new selection";
}

TEST_F(TableTest, RowsDragToATableThatAgrees) {
    TGUITableView* Src = Table(10, 10);
    TGUITableView* Dst = Table(350, 10);
    // Equal kinds, so a refusal can come only from OnQueryDrop.
    Src->ItemType = Dst->ItemType = 0x77;
    // Static so that the lambda without captures sees the change between the two drags.
    static bool Agree = false;
    Dst->OnQueryDrop = [](TGUIForm*, uint32_t, int32_t) { return Agree; };
    Drag(Cell(Src, 3, 0), Cell(Dst, 1, 0), false);
    EXPECT_EQ(GUICursor.DragData.Flags & DF_HideCursor, DF_HideCursor);
    EXPECT_EQ(GUICursor.DropForm, nullptr) << "the target refuses";
    Release();
    EXPECT_TRUE(Ev.Dropped.empty());
    Agree = true;
    Drag(Cell(Src, 3, 0), Cell(Dst, 1, 0));
    ASSERT_EQ(Ev.Dropped.size(), 1u);
    EXPECT_EQ(Ev.Dropped[0].Item, 2);
    EXPECT_EQ(Ev.Dropped[0].Name, "Kael");
    EXPECT_EQ(Ev.DropHits, (std::vector<int32_t>{1}));
    EXPECT_EQ(TableViewDragSource(GUICursor.DragData), nullptr) << "the drag ended";
}

TEST_F(TableTest, RescalingScalesTheColumns) {
    TGUITableView* T = Table(10, 10);
    SetGUIScale(3);   // unit 4 to 6
    // Widths grow with the unit: 120 * 6 / 4 = 180, and 60 becomes 90.
    EXPECT_EQ(T->Column[0].Width, 180);
    EXPECT_EQ(T->Column[1].Width, 90);
    EXPECT_EQ(T->ItemHgt, 6 * GUIMetrics().GUIUnit);
}

// -- Drawing -------------------------------------------------------------------------------------------------

// The characters the draw list holds on one base line: headless, a glyph is a quad of the font's
// cell size whose texture coordinates name the character's cell.
struct TGlyph {
    uint8_t Ch;
    float L;
};
std::vector<TGlyph> GlyphsOn(float BaseLine) {
    std::vector<TGlyph> Out;
    const LMFont& F = *GUIMetrics().NormalFont;
    const TGUIVertexBuffer& V = GUIDraw.Verts();
    // Takes four vertices as one quad; the bound stops before an incomplete one at the end.
    for (size_t Q = 0; Q + 3 < V.size(); Q += 4) {
        float L = V[Q].x, R = V[Q].x, T = V[Q].y, B = V[Q].y;
        for (size_t I = Q; I < Q + 4; ++I) {
            L = std::min(L, V[I].x);
            R = std::max(R, V[I].x);
            T = std::min(T, V[I].y);
            B = std::max(B, V[I].y);
        }
        // Keeps quads of exactly one character cell whose bottom is on the base line, which leaves
        // out icons, panels and other lines of text. The exact comparison needs text placed on
        // whole pixels.
        if (R - L != float(F.x_size) || B - T != float(F.y_size) || B != BaseLine) continue;
        // The font is a grid of 16 by 16 cells, so column plus 16 times row is the character: u =
        // 1/16 and v = 4/16 give 1 + 64 = 65, an "A". Rounding absorbs small float errors.
        const int32_t Ch = int32_t(std::lround(V[Q].u * 16)) + 16 * int32_t(std::lround(V[Q].v * 16));
        if (Ch > 0) Out.push_back({uint8_t(Ch), L});
    }
    return Out;
}
float RightEnd(const std::vector<TGlyph>& G) {
    float R = 0;
    // Adds the letter's own width, since each quad is as wide as a full cell and would overstate
    // the end.
    for (const TGlyph& C : G) R = std::max(R, C.L + float(GUIMetrics().NormalFont->CharSpc[C.Ch]));
    return R;
}
void DrawClientOnly(TGUIForm* F) {
    // Old quads must go or GlyphsOn would find them too. With the matrices reset the form draws
    // from the origin, so vertices compare directly with client coordinates.
    GUIDraw.Clear();
    ResetMatrixStack();
    F->DrawClient();
}

TEST_F(ViewsTest, GridNamesOfWideLettersStayInsideTheirTile) {
    TGUIItemView* V = ItemView(0, IV_Grid, 10, 10, 300, 200);
    V->IconSize = 48;   // room for five average letters
    V->AddItem("WWWWWWWWWW", 0, 0);
    V->AddItem("Axe", 0, 0);
    V->ContentsChanged();
    DrawClientOnly(V);
    int32_t X, Y;
    V->GetEditTextPos(0, X, Y);
    // Both names share this base line, so the list also holds the letters of "Axe" and has to be
    // cut at the next tile.
    const std::vector<TGlyph> G = GlyphsOn(float(Y));
    ASSERT_FALSE(G.empty());
    std::vector<TGlyph> First;
    for (const TGlyph& C : G)
        if (C.L < float(X + V->ItemWdt)) First.push_back(C);   // the next tile's name starts further right
    ASSERT_FALSE(First.empty());
    EXPECT_EQ(First.back().Ch, EllipsisChar) << "a cut name ends in an ellipsis";
    EXPECT_EQ(First.front().L, float(X)) << "a cut name starts at the icon's left";
    EXPECT_LE(RightEnd(First), float(X + V->ItemWdt - GUIMetrics().GUIUnit)) << "and ends before the next tile's name";
}

TEST_F(ViewsTest, TheEditedNameIsDrawnInPlaceWithItsCaretAndItsIconLit) {
    TGUIItemView* V = ItemView(3, IV_List | IV_Rename, 10, 10, 300, HeightForRows(3));
    TIconManager* Icons = V->OwnIconAtlas();
    // Exactly the view's icon size, since IconQuadsAt below knows icons by their width and height.
    const PLMImage Img = CreateImage(V->IconSize, V->IconSize, 0x20000000, PF_RGBA8);
    for (TListItem& I : V->Item) I.Icon = Icons->AddIcon(*Img, 0);
    Click(OnItem(V, 2));
    Key(VK_F2);
    Type("Helm");
    DrawClientOnly(V);
    int32_t X, Y;
    V->GetEditTextPos(1, X, Y);
    const std::vector<TGlyph> G = GlyphsOn(float(Y));
    std::string Drawn;
    // Stays at -1 if no caret is drawn, so the comparison below fails.
    float Caret = -1, Width = 0;
    for (const TGlyph& C : G) {
        // This character is the caret. It is kept out of the text and the width, or both
        // comparisons would be off by it.
        if (C.Ch == 144) {
            Caret = C.L;
            continue;
        }
        Drawn += char(C.Ch);
        Width += float(GUIMetrics().NormalFont->CharSpc[C.Ch]);
    }
    EXPECT_EQ(Drawn, "Helm") << "the edited name once, not the stored name under it";
    ASSERT_FALSE(G.empty());
    EXPECT_EQ(G.front().L, float(X));
    EXPECT_EQ(Caret, float(X) + Width - float(GUIMetrics().NormalFont->Kerning / 2)) << "the caret after the last letter";

    // Icons: the edited item's lit (itself and four glowing copies), the others plain.
    auto IconQuadsAt = [&](int32_t Item) {
        int32_t CX, CY;
        V->CellOrigin(Item, CX, CY);
        int32_t N = 0;
        const TGUIVertexBuffer& Vt = GUIDraw.Verts();
        for (size_t Q = 0; Q + 3 < Vt.size(); Q += 4) {
            float L = Vt[Q].x, T = Vt[Q].y, R = L, B = T;
            for (size_t I = Q; I < Q + 4; ++I) {
                L = std::min(L, Vt[I].x);
                T = std::min(T, Vt[I].y);
                R = std::max(R, Vt[I].x);
                B = std::max(B, Vt[I].y);
            }
            // A pixel of play on each axis, so that the glowing copies set slightly off the icon
            // are counted with it.
            if (R - L == float(V->IconSize) && B - T == float(V->IconSize) && std::abs(L - float(CX)) <= 1 &&
                std::abs(T - float(CY)) <= 1)
                ++N;
        }
        return N;
    };
    EXPECT_EQ(IconQuadsAt(0), 1);
    EXPECT_EQ(IconQuadsAt(1), 5);
}

TEST_F(TableTest, LongFieldsEndInAnEllipsisBeforeTheNextColumn) {
    TGUITableView* T = Table(10, 10);
    T->Item[0].Fields[0].St = "Orsk the Unbroken of the Western Marches";
    // The notes are empty already, so with this field cleared all the letters on the row's base
    // line belong to the long name.
    T->Item[0].Fields[1].St.clear();
    DrawClientOnly(T);
    // Rows are six units high with the base line five units down: 5 for the header and 6 + 5 = 11
    // for the first row.
    const std::vector<TGlyph> G = GlyphsOn(float(11 * GUIMetrics().GUIUnit));
    ASSERT_FALSE(G.empty());
    EXPECT_EQ(G.back().Ch, EllipsisChar);
    // A unit of space stays free before the next column: with a unit of 4 the name ends by 120 - 4
    // = 116.
    EXPECT_LE(RightEnd(G), float(T->Column[0].Width - GUIMetrics().GUIUnit));
    const std::vector<TGlyph> Titles = GlyphsOn(float(5 * GUIMetrics().GUIUnit));
    // 7 + 4 + 5 = 16 letters; a title cut short would change the count.
    EXPECT_EQ(Titles.size(), std::string("FighterWinsNotes").size()) << "the titles fit whole";
}

}  // namespace
