// The item pop-ups' value controls with the pictures mkdata writes: the three picture sets cut
// into their atlases (and skipped from a missing one on), the rating dots and the money drawn
// where their rules put them, and the gem sockets: their hits, the drop rules, a gem dragged from
// the bag into a socket and out again through the GUI's drag and drop, written back into the
// item's database entry.
#include "game/ui/items/QV_ItemStatControls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "game/data/world/QV_TimedItems.h"
#include "game/ui/items/QV_ItemIconSets.h"
#include "game/ui/items/QV_ItemStatText.h"
#include "gui/drawing/LM_GUI_Graphics_Render.h"
#include "gui/drawing/LM_GUI_Icons.h"
#include "gui/drawing/LM_GUI_Metrics.h"
#include "game/ui/items/QV_ItemWindowFixture.h"
#include "support/LM_TempDir.h"
#include "tools/LMT_PackageWriter.h"
#include "tools/LMT_SampleItemIcons.h"

namespace {

// A resource package of the control pictures as mkdata writes them, without the entries Skip names.
struct TIconPackage {
    explicit TIconPackage(const std::vector<std::string>& Skip = {}) {
        TPackageWriter W;
        for (TSampleEntry& E : SampleItemControlIcons())
            if (std::find(Skip.begin(), Skip.end(), E.Name) == Skip.end()) W.AddEntry(E.Name, std::move(E.Bytes));
        W.AddEntry("other.bin", std::vector<uint8_t>(4, 0));
        const std::string Path = Temp.File("Resource.lpk");
        Ok = W.Save(Path);
        Library.SetSource(Path);
        Ok = Ok && Library.Update();
    }
    TTempDir Temp{"qv_statcontrols"};
    TPackageLibrary Library;
    bool Ok = false;
};

// The decoded picture Name of the package.
PLMImage Picture(TIconPackage& P, const char* Name) {
    TMemoryBlock B(MB_Heap);
    PLMImage Img;
    if (!P.Library.GetEntryData_N(StrToCStr(Name), B) || !ImageFromMemBlock(Img, B, Name)) return nullptr;
    return Img;
}

uint8_t AlphaAt(const TLMImage& Img, int32_t X, int32_t Y) { return Img.Data[(size_t(Y) * size_t(Img.Size[0]) + size_t(X)) * 4 + 3]; }

// The left edges of the textured quads drawn since the list was cleared (one quad: 6 vertices or 4).
std::vector<float> QuadLefts(size_t PerQuad) {
    std::vector<float> Out;
    if (PerQuad == 0) return Out;
    const TGUIVertexBuffer& V = GUIDraw.Verts();
    for (size_t I = 0; I + PerQuad <= V.size(); I += PerQuad) {
        float L = V[I].x;
        for (size_t K = 1; K < PerQuad; ++K) L = std::min(L, V[I + K].x);
        Out.push_back(L);
    }
    return Out;
}

class ItemStatControls : public TItemWindowTest {
protected:
    void SetUp() override {
        TItemWindowTest::SetUp();
        // The pixel formats and their converters, as the game registers them at its start.
        InitialiseImages();
        ASSERT_TRUE(Package.Ok);
        SetItemControlIconSource(&Package.Library);
        RebuildGUIIcons();
        RegisterItemStatControls();
        ClearTimedItems();
    }
    void TearDown() override {
        EndItemControlIcons();
        SetItemControlIconSource(nullptr);
        ResetControlClasses();
        ClearTimedItems();
        TItemWindowTest::TearDown();
    }
    // Vertices per drawn quad: one dot drawn alone.
    size_t PerQuad() {
        GUIDraw.Clear();
        SmallIcons->DrawIcon(ItemControlIcons().DotFull, 0, 0);
        const size_t N = GUIDraw.Verts().size();
        GUIDraw.Clear();
        return N;
    }
    TIconPackage Package;
};

// A weapon with four socket entries.
void PutSocketed(uint32_t UID, const TItemSockets& S) {
    TCWeapon W{};
    std::memcpy(W.Socket, S.data(), sizeof W.Socket);
    TCItem I{};
    I.ItemSize = 2;
    std::vector<uint8_t> Data;
    size_t At = AddPropBlock(Data, PB_ItemRec, sizeof I);
    std::memcpy(Data.data() + At, &I, sizeof I);
    At = AddPropBlock(Data, PB_WeaponRec, sizeof W);
    std::memcpy(Data.data() + At, &W, sizeof W);
    int32_t H = -1;
    BaseObjectDB().AddEntry(UID, H);
    BaseObjectDB().SetEntryData(H, Data);
    BaseObjectDB().SetObjCls(H, PB_ItemRec | PB_WeaponRec);
}

constexpr uint8_t Ex = SocketExists;

}  // namespace

// -- The pictures ----------------------------------------------------------------------------------

// The pictures mkdata writes hold what their cells are cut for: a whole dot, its left half, a ring
// open in the middle; three coins and six gem pictures with something drawn in each.
TEST_F(ItemStatControls, ThePicturesMkdataWritesAreCutIntoTheirAtlases) {
    PLMImage Dots = Picture(Package, "dotrating.lmi");
    ASSERT_TRUE(Dots);
    ASSERT_EQ(Dots->Size[0], 64);
    ASSERT_EQ(Dots->Size[1], 192);
    PLMImage Full = CutIconCell(*Dots, 0, 128, 64), Half = CutIconCell(*Dots, 0, 64, 64), Ring = CutIconCell(*Dots, 0, 0, 64);
    ASSERT_TRUE(Full && Half && Ring);
    EXPECT_EQ(AlphaAt(*Full, 32, 32), 255);
    EXPECT_EQ(AlphaAt(*Full, 50, 32), 255);
    EXPECT_EQ(AlphaAt(*Half, 14, 32), 255);
    EXPECT_EQ(AlphaAt(*Half, 50, 32), 0) << "a half dot has no right half";
    EXPECT_EQ(AlphaAt(*Ring, 32, 32), 0) << "the socket frame is open";
    EXPECT_EQ(AlphaAt(*Ring, 32, 57), 255);
    EXPECT_EQ(AlphaAt(*Full, 1, 1), 0);
    EXPECT_EQ(CutIconCell(*Dots, 0, 160, 64), nullptr) << "a cell beyond the picture";

    const TItemControlIconSet& Set = ItemControlIcons();
    EXPECT_TRUE(Set.DotFull > 0 && Set.DotHalf > 0 && Set.DotSocket > 0);
    // In the GUI's coverage atlas: the full dot covered in its middle, the socket's frame open.
    const auto Middle = [](int32_t Handle, int32_t Quarter = 2) {
        const TIconManager& M = *SmallIcons;
        const int32_t K = Handle - 1, S = M.IconSize;
        const int32_t X = (K % M.IconsX) * S + S * Quarter / 4, Y = (K / M.IconsX) * S + S / 2;
        return M.Atlas()->Data[size_t(Y) * size_t(M.AtlasWidth()) + size_t(X)];
    };
    ASSERT_EQ(SmallIcons->PixelFormat, PF_ALPHA8);
    EXPECT_GT(Middle(Set.DotFull), 200);
    EXPECT_GT(Middle(Set.DotHalf, 1), 200);
    EXPECT_LT(Middle(Set.DotHalf, 3), 50) << "no right half";
    EXPECT_LT(Middle(Set.DotSocket), 50);
    EXPECT_TRUE(Set.DotFull != Set.DotHalf && Set.DotHalf != Set.DotSocket && Set.DotFull != Set.DotSocket);
    ASSERT_TRUE(CoinIcons() && CrystalIcons());
    EXPECT_EQ(CoinIcons()->IconSize, 4 * GUIMetrics().GUIUnit);
    EXPECT_EQ(CrystalIcons()->IconSize, GUIMetrics().SmallIconSize);
    const int32_t CS = CoinIcons()->IconSize, KS = CrystalIcons()->IconSize;
    EXPECT_TRUE(CoinPicture(1) != CoinPicture(2) && CoinPicture(2) != CoinPicture(3) && CoinPicture(1) != CoinPicture(3));
    for (int32_t K = 1; K <= 3; ++K) {
        ASSERT_GT(CoinPicture(K), 0);
        EXPECT_GT(CoinIcons()->GetIconAlpha(CoinPicture(K), CS / 2, CS / 2), 0.9f) << "coin " << K;
        EXPECT_LT(CoinIcons()->GetIconAlpha(CoinPicture(K), 0, 1), 0.1f) << "coin " << K;
    }
    std::vector<float> Cover;
    for (int32_t K = 1; K <= 6; ++K) {
        ASSERT_GT(CrystalPicture(K), 0);
        for (int32_t J = 1; J < K; ++J) EXPECT_NE(CrystalPicture(J), CrystalPicture(K));
        float Sum = 0;
        for (int32_t Y = 1; Y <= KS; ++Y)
            for (int32_t X = 0; X < KS; ++X) Sum += CrystalIcons()->GetIconAlpha(CrystalPicture(K), X, Y);
        EXPECT_GT(Sum, float(KS * KS) * 0.05f) << "picture " << K;
        EXPECT_LT(Sum, float(KS * KS) * 0.8f) << "picture " << K;
        Cover.push_back(Sum);
    }
    // The crystals cover more than any symbol drawn over them.
    for (size_t K = 2; K < Cover.size(); ++K) EXPECT_GT(std::min(Cover[0], Cover[1]), Cover[K]) << "symbol " << K + 1;

    // A rebuild (a size change) cuts them again at the new sizes, the handles kept.
    const TItemControlIconSet Before = Set;
    RebuildGUIIcons();
    EXPECT_EQ(ItemControlIcons().DotFull, Before.DotFull);
    for (int32_t K = 1; K <= 3; ++K) EXPECT_GT(CoinPicture(K), 0);
    for (int32_t K = 1; K <= 6; ++K) EXPECT_GT(CrystalPicture(K), 0);
}

// From a missing picture on, the sets are skipped and say so; the ones before stay.
TEST_F(ItemStatControls, AMissingPictureSkipsItsSetAndTheOnesAfterIt) {
    TIconPackage NoCoins({"coinicons.lmi"});
    ASSERT_TRUE(NoCoins.Ok);
    SetItemControlIconSource(&NoCoins.Library);
    Caught.clear();
    RebuildGUIIcons();
    EXPECT_GT(ItemControlIcons().DotFull, 0);
    for (int32_t K = 1; K <= 3; ++K) EXPECT_EQ(CoinPicture(K), 0);
    for (int32_t K = 1; K <= 6; ++K) EXPECT_EQ(CrystalPicture(K), 0) << "after the missing one";
    bool Said = false;
    for (const auto& M : Caught) Said = Said || M.Text.find("coinicons.lmi") != std::string::npos;
    EXPECT_TRUE(Said);
    // Drawing money without coins draws the numbers only, and nothing fails.
    GUIDraw.Clear();
    DrawMoney(0x010005, 10, 40);
    SetItemControlIconSource(&Package.Library);
}

// -- Dots and money ----------------------------------------------------------------------------------

// The rating control draws n full dots 3 units apart from its left edge and a half dot after them.
TEST_F(ItemStatControls, RatingDotsAreDrawnThreeUnitsApartWithTheHalfDotLast) {
    const size_t Q = PerQuad();
    ASSERT_GT(Q, 0u);
    const int32_t U = GUIMetrics().GUIUnit;
    struct TCase {
        float V;
        std::vector<int32_t> Steps;   // left edges in units of 3 GUI units from px
        bool Half;
    };
    const TCase Cases[] = {{0.2f, {}, false}, {0.3f, {0}, true}, {0.75f, {0}, false}, {2.8f, {0, 1, 2}, false}, {3.27f, {0, 1, 2, 3}, true}};
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.V);
        TGUIControl R;
        R.px = 40;
        R.py = 10;
        R.hgt = 24;
        R.value.SetF(C.V);
        GUIDraw.Clear();
        RatingControlProc(&R, CM_DrawFront, 0, 0);
        std::vector<float> Want;
        for (int32_t S : C.Steps) Want.push_back(float(40 + 3 * U * S));
        EXPECT_EQ(QuadLefts(Q), Want);
    }
}

TEST_F(ItemStatControls, MoneyShowsEachDenominationThatIsNotZeroInTheOrderCTD) {
    const auto Width = [](const std::string& S) { return int32_t(S.size()) * 7; };
    constexpr int32_t U = 4;
    // 1 C, 0 T, 5 D: the C coin with 1, then the D coin with 5; no T.
    EXPECT_EQ(MoneyLayout(0x010005, 100, U, Width),
              (std::vector<TMoneyPiece>{{1, 100, "1", 116}, {3, 116 + 7 + 8, "5", 116 + 7 + 8 + 16}}));
    EXPECT_EQ(MoneyLayout(0x00C80A, 0, U, Width), (std::vector<TMoneyPiece>{{2, 0, "200", 16}, {3, 16 + 21 + 8, "10", 16 + 21 + 8 + 16}}));
    EXPECT_EQ(MoneyLayout(0x120000, 0, U, Width), (std::vector<TMoneyPiece>{{1, 0, "18", 16}}));
    EXPECT_TRUE(MoneyLayout(0, 0, U, Width).empty());

    // Drawn: the two coins at their starts, their tops a coin cell above the base line.
    const size_t Q = PerQuad();
    ASSERT_GT(Q, 0u);
    GUIDraw.Clear();
    DrawMoney(0x010005, 100, 60);
    const std::vector<float> Lefts = QuadLefts(Q);
    const std::vector<TMoneyPiece> L = MoneyLayout(0x010005, 100, GUIMetrics().GUIUnit, [](const std::string& S) { return TextWidth(S); });
    ASSERT_GE(Lefts.size(), 2u);
    EXPECT_EQ(Lefts[Lefts.size() - 2], float(L[0].CoinX));
    EXPECT_EQ(Lefts.back(), float(L[1].CoinX));
    float Top = 1e9f;
    const TGUIVertexBuffer& V = GUIDraw.Verts();
    for (size_t I = V.size() - Q; I < V.size(); ++I) Top = std::min(Top, V[I].y);
    EXPECT_EQ(Top, float(60 - CoinCellSize()));
}

// -- Sockets -----------------------------------------------------------------------------------------

TEST_F(ItemStatControls, ASocketIsHitOnlyWhereItExists) {
    const TItemSockets S{{{Ex, 0}, {Ex | 1, 0}, {0, 0}, {Ex, 0}}};
    constexpr int32_t U = 4;
    const std::pair<int32_t, int32_t> Cases[] = {{100, 1 << 16}, {119, 1 << 16}, {120, 2 << 16}, {140, HT_Transparent},
                                                 {160, 4 << 16}, {180, HT_Transparent}, {99, HT_Transparent}};
    for (const auto& [X, Code] : Cases) EXPECT_EQ(SocketHitCode(S, X, 100, U), Code) << X;
}

TEST_F(ItemStatControls, GemDropRules) {
    struct TCase {
        const char* Name;
        TItemSockets Before;
        int32_t Index;
        uint32_t Gem, State;
        bool FromHere;
        TItemSockets After;
        int32_t Result;
        uint32_t Returned, ReturnedState;
    };
    const TItemSockets Two{{{Ex | 1, 40}, {Ex, 9}, {0, 0}, {0, 0}}};
    const TCase Cases[] = {
        {"an empty socket takes it", Two, 1, 499, 7u << 16, false, {{{Ex | 1, 40}, {Ex | 17, 7}, {0, 0}, {0, 0}}}, 3, 0, 0},
        {"an occupied one gives its gem back", Two, 0, 452, 0x12u << 16, false, {{{Ex | 4, 0x12}, {Ex, 9}, {0, 0}, {0, 0}}}, 3, 431, 40u << 16},
        {"the socket it came from", Two, 0, 431, 40u << 16, true, Two, 0, 0, 0},
        {"a socket that does not exist", Two, 2, 431, 0, false, Two, 0, 0, 0},
        {"not a gem", Two, 1, 23, 0, false, Two, 0, 0, 0},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TItemSockets S = C.Before;
        const TSocketDrop D = DropGemOnSocket(S, C.Index, C.Gem, C.State, C.FromHere);
        EXPECT_EQ(D.Result, C.Result);
        EXPECT_EQ(D.ReturnedUID, C.Returned);
        EXPECT_EQ(D.ReturnedState, C.ReturnedState);
        EXPECT_EQ(std::memcmp(S.data(), C.After.data(), sizeof S), 0);
    }
}

// A gem dragged from the bag onto a socket of the pop-up's sockets line: the socket takes it, the
// bag gives it up, the item's entry holds it and the item is listed as a recharging place. Then the
// gem is dragged out into the bag: the socket stays, empty, its charge kept; a drag that ends over
// nothing leaves the gem in its socket.
TEST_F(ItemStatControls, GemsDraggedIntoAndOutOfSocketsAreWrittenToTheItem) {
    constexpr uint32_t Sword = 700;
    PutSocketed(Sword, {{{Ex, 0}, {Ex | 1, 30}, {0, 0}, {0, 0}}});
    PutItem({.UID = 499});
    PutItem({.UID = 431});
    TGUIItemContainer* Bag = NewContainer(300, 200);
    ASSERT_TRUE(Bag->AddItem(499, 6u << 16));

    auto* Form = NewForm();
    Form->Px = 400;
    Form->Py = 10;
    Form->Wdt = 200;
    Form->Hgt = 60;
    TGUIControl C;
    C.CntrlClass = IC_Sockets;
    C.MsgProc = SocketsControlProc;
    C.OnChange = WriteItemSockets;
    C.px = 10;
    C.py = 10;
    C.wdt = 80;
    C.hgt = 28;
    C.iDat4.SetD(Sword);
    SetControlSockets(C, GetItemSockets(Sword));
    Form->AssignControls(&C, 0, false);
    PGUIControl Sockets = &Form->Control[0];
    Sockets->Parent = Form;
    const int32_t U = GUIMetrics().GUIUnit;

    // Into socket 0.
    ASSERT_TRUE(StartDrag(*Bag, 0));
    Form->SetHitCode(1 | (1 << 16));
    EXPECT_EQ(SendControlMsg(Sockets, CM_QueryDrop, int32_t(DragID_Item)), 1);
    EXPECT_EQ(SendControlMsg(Sockets, CM_Drop, int32_t(DragID_Item)), 3);
    GUICursor.EndDrag();
    Bag->CursorDeactivate(GUICursor, 1);
    EXPECT_TRUE(UIDs(*Bag).empty()) << "the bag gave the gem up";
    TItemSockets S = GetItemSockets(Sword);
    EXPECT_EQ(S[0].Sckt, Ex | 17);
    EXPECT_EQ(S[0].Charge, 6);
    EXPECT_EQ(S[1].Sckt, Ex | 1);
    EXPECT_EQ(TimedItems(), (std::vector<TTimedItem>{{TL_ItemSocket, Sword}}));

    // Out of socket 1 into the bag.
    Form->SetHitCode(1 | (2 << 16));
    EXPECT_EQ(SocketHitCode(ControlSockets(*Sockets), Sockets->px + 5 * U + 1, Sockets->px, U), 2 << 16);
    GUICursor.HitObj = Form;
    ASSERT_EQ(SendControlMsg(Sockets, CM_CursorAction, CA_Left | CA_DragStart, 0), 0x105);
    GUICursor.DragForm = Form;
    GUICursor.DragCode = 1;
    GUICursor.DragData.Source = Form;
    EXPECT_EQ(SendControlMsg(Sockets, CM_QueryDrop, int32_t(DragID_Item)), 1);
    EXPECT_EQ(SendControlMsg(Sockets, CM_Drop, int32_t(DragID_Item)), 0) << "back onto its own socket: nothing";
    EXPECT_TRUE(Drop(*Bag, {100, 100}));
    EXPECT_EQ(UIDs(*Bag), std::vector<uint32_t>{431});
    S = GetItemSockets(Sword);
    EXPECT_EQ(S[1].Sckt, Ex) << "the socket stays, empty";
    EXPECT_EQ(S[1].Charge, 30);
    EXPECT_EQ(S[0].Sckt, Ex | 17);

    // The recharging gem dragged out and released over nothing: it stays in its socket.
    Form->SetHitCode(1 | (1 << 16));
    ASSERT_EQ(SendControlMsg(Sockets, CM_CursorAction, CA_Left | CA_DragStart, 0), 0x105);
    GUICursor.DragForm = Form;
    GUICursor.DragCode = 1;
    GUICursor.DragData.Source = Form;
    Form->DragDropped(GUICursor.DragData, HC_None);
    GUICursor.EndDrag();
    EXPECT_EQ(GetItemSockets(Sword)[0].Sckt, Ex | 17);
}
