// The item description pop-up on the sample object database mkdata writes, in the headless GUI
// (pictures from a stand-in maker): what it shows for a weapon, apparel and a potion, that a second
// pop-up of the same item replaces the first, that items without a name or with contents get none,
// the long description's width, the price in a shop, the fades and the cursor.
#include "support/LM_GUIFixture.h"
#include "support/LM_ScopedOverride.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemIcons.h"
#include "game/ui/items/QV_ItemPopup.h"
#include "game/ui/items/QV_ItemStatText.h"
#include "game/ui/items/QV_ItemTrace.h"
#include "game/ui/items/QV_ItemWindows.h"
#include "core/data/LM_DataManager.h"
#include "core/data/LM_MemoryBlock.h"
#include "core/images/LM_Images.h"
#include "core/images/LMP_PixelFormats.h"
#include "gui/controls/LM_GUI_Text_Edit.h"
#include "tools/LMT_SaveTools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A picture of half the icon's edge, opaque in the middle.
class TStandInPictures : public TItemPictureMaker {
public:
    void SetIconSize(int32_t S) override { Size = S; }
    bool MakePicture(uint32_t, uint32_t, TItemPicture& Out) override {
        Out.Image = CreateImage(Size, Size, 0, PF_RGBA8);
        std::memset(Out.Image->Data, 0, size_t(Size) * size_t(Size) * 4);
        for (int32_t Y = Size / 4; Y < 3 * Size / 4; ++Y)
            std::memset(Out.Image->Data + (size_t(Y) * size_t(Size) + size_t(Size / 4)) * 4, 255, size_t(Size / 2) * 4);
        Out.Extent = {float(Size / 2), float(Size / 2)};
        return true;
    }
    int32_t Size = 160;
};

constexpr uint32_t Sword = 23, Mail = 602, Potion = 604, Letter = 268;

class ItemPopUp : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        InitialiseImages();
        InitialisePixelFormats();
        Sample = SampleObjectDatabase();
        ASSERT_TRUE(BaseObjectDB().LoadMem(Sample.Image, "the sample object database"));
        ASSERT_TRUE(Strings.LoadMem(TMemoryBlock::View(Sample.Strings.data(), uint32_t(Sample.Strings.size()))));
        BaseObjectDB().StringLib = &Strings;
        SetItemPictureMaker(std::make_unique<TStandInPictures>());
        StatSwitches() = {};
        GUICursor.X = 400;
        GUICursor.Y = 500;
    }
    void TearDown() override {
        FreeOpenForms();
        FinaliseItemGUI();
        StatSwitches() = {};
        BaseObjectDB().Clear();
        BaseObjectDB().StringLib = nullptr;
        GUICursor.X = GUICursor.Y = HC_None;
        TGUITest::TearDown();
    }
    static void FreeOpenForms() { FreeClosedForms(); }
    // An object of the test's own: a link and an item block with the given texts (0: none).
    void AddItem(uint32_t UID, uint32_t NameStr, uint32_t DescStr, bool Contents = false, int OpKind = -1) {
        TCItem I{};
        I.ModelName = StrToCStr("itm_key01");
        I.NameStr = NameStr;
        I.DescStr = DescStr;
        I.ItemSize = 1;
        std::vector<uint8_t> Data;
        auto Put = [&](uint32_t Type, const void* P, size_t N) {
            const size_t At = AddPropBlock(Data, Type, uint32_t(N));
            std::memcpy(Data.data() + At, P, N);
        };
        const TCLink L{};
        Put(PB_Link, &L, sizeof L);
        Put(PB_ItemRec, &I, sizeof I);
        uint32_t Cls = PB_Link | PB_ItemRec;
        if (Contents) {
            TContents C;
            C.Head.GridW = 8;
            C.Head.GridH = 6;
            const std::vector<uint8_t> P = ContentsPayload(C);
            Put(PB_Contents, P.data(), P.size());
            Cls |= PB_Contents;
        }
        if (OpKind >= 0) {
            TCOperative Op{};
            Op.OpKind = uint8_t(OpKind);
            Put(PB_OperativeRec, &Op, sizeof Op);
            Cls |= PB_OperativeRec;
        }
        int32_t H = -1;
        BaseObjectDB().AddEntry(UID, H);
        BaseObjectDB().SetEntryData(H, Data);
        BaseObjectDB().SetObjCls(H, Cls);
    }
    uint32_t Text(const std::string& T) {
        const int32_t H = Strings.AddEntry();
        Strings.SetEntryData(H, T);
        return uint32_t(H);
    }
    static std::vector<std::string> Labels(const TPopUpDesc& P) {
        std::vector<std::string> Out;
        for (int32_t I = 0; I <= P.Controls; ++I)
            if (P.Control[I].CntrlClass == CC_Label && P.Control[I].Style == StatLabelStyle) Out.push_back(P.Control[I].FCaption);
        return Out;
    }
    static int32_t OpenPopUps() {
        int32_t N = 0;
        TGUITask* T = GUIState().GUIRootTask;
        for (int32_t I = 0; T && I < T->Children(); ++I)
            if (auto* P = dynamic_cast<TPopUpDesc*>(T->ChildAt(I)); P && !P->WantsFree) ++N;
        return N;
    }

    TSampleObjectDB Sample;
    TStringLibrary Strings;
};

TEST_F(ItemPopUp, AWeaponShowsItsNameStatsAndDescriptionAboveTheCursor) {
    TPopUpDesc* P = ShowItemPopUp(Sword, 0);
    ASSERT_NE(P, nullptr) << Caught.size();
    EXPECT_EQ(P->Caption, "Short sword");
    EXPECT_EQ(P->ItmUID, Sword);
    EXPECT_TRUE(P->ShowStats);
    EXPECT_EQ(Labels(*P), (std::vector<std::string>{"Weight", "Impact", "Balance", "Slash", "Crush", "Thrust"}));
    ASSERT_NE(P->DescText, nullptr);
    EXPECT_EQ(P->DescText->Text, "A plain one-handed sword.");
    // The stat column above the description, the description below 44 units.
    const int32_t U = GUIMetrics().GUIUnit;
    EXPECT_EQ(P->DescText->Py, 44 * U);
    EXPECT_GE(P->DescText->NumLines, 1);
    EXPECT_EQ(P->Hgt, P->DescText->Py + P->DescText->Hgt + GUIMetrics().CaptionHgt + P->Border + 2 * U);
    // Centred on the cursor's x, its bottom 8 units below the cursor, inside the root.
    EXPECT_EQ(P->Px, 400 - P->Wdt / 2);
    EXPECT_EQ(P->Py, std::max(U, 500 + 8 * U - P->Hgt));
    // One picture reference; fading in; input on, the delay's end 240 ms ahead.
    ASSERT_NE(P->ItmHnd, 0u);
    EXPECT_EQ(GUIItemRefCount(P->ItmHnd), 1u);
    EXPECT_EQ(P->AniState, 1);
    EXPECT_EQ(P->AniTime, MainState().FrameTime + FadeTime);
    EXPECT_TRUE(P->InputActive);
    EXPECT_EQ(P->ActiveTime, MainState().FrameTime + 240);
    EXPECT_EQ(P->FormClassID, PopUpDescClassID);
}

TEST_F(ItemPopUp, TheDevelopmentStartsTraceNamesTheOpenWindowsAndTheirRectangles) {
    EXPECT_EQ(DescribeItemWindows(), "");
    TPopUpDesc* P = ShowItemPopUp(Sword, 0);
    ASSERT_NE(P, nullptr);
    char Want[128];
    std::snprintf(Want, sizeof Want, " window CE1C2012 \"Short sword\" (%d, %d, %d, %d);", P->Px, P->Py, P->Wdt, P->Hgt);
    EXPECT_EQ(DescribeItemWindows(), Want);
    P->FadeOut();
    EXPECT_NE(DescribeItemWindows().find(") closing;"), std::string::npos) << "a pop-up on its way out says so";
}

TEST_F(ItemPopUp, AReplacedGameClosesThePopUpsBeforeThePicturesAreForgotten) {
    TPopUpDesc* P = ShowItemPopUp(Sword, 0);
    ASSERT_NE(P, nullptr);
    ASSERT_NE(P->ItmHnd, 0u);
    // A new picture after the reset may take the old handle's place: the closed pop-up must not
    // give that one back when it is freed.
    ResetItemWindows();
    EXPECT_TRUE(P->WantsFree);
    EXPECT_EQ(P->ItmHnd, 0u);
    const uint32_t Fresh = AddGUIItem(Mail, 0);
    ASSERT_NE(Fresh, 0u);
    FreeOpenForms();
    EXPECT_EQ(GUIItemRefCount(Fresh), 1u) << "the freed pop-up left the new picture alone";
    uint32_t H = Fresh;
    DereferenceGUIItem(H);
}

TEST_F(ItemPopUp, ASecondPopUpOfTheSameItemReplacesTheFirst) {
    TPopUpDesc* First = ShowItemPopUp(Sword, 0);
    ASSERT_NE(First, nullptr);
    const uint32_t Picture = First->ItmHnd;
    TPopUpDesc* Second = ShowItemPopUp(Sword, 0);
    ASSERT_NE(Second, nullptr);
    EXPECT_NE(First, Second);
    EXPECT_EQ(OpenPopUps(), 1) << "the first one closed";
    EXPECT_EQ(FindItemPopUp(Sword), Second);
    EXPECT_EQ(Second->ItmHnd, Picture) << "the same picture, shared";
    EXPECT_EQ(GUIItemRefCount(Picture), 1u) << "the closed pop-up let go of its reference";
    // Another item stacks beside it.
    ASSERT_NE(ShowItemPopUp(Mail, 0), nullptr);
    EXPECT_EQ(OpenPopUps(), 2);
    FreeOpenForms();
}

TEST_F(ItemPopUp, NoPopUpForNoItemNoNameOrAContainer) {
    AddItem(700, 0, Text("Nameless."));
    AddItem(701, Text("Chest"), Text("A chest."), true);
    AddItem(702, Text(""), 0);
    for (uint32_t UID : {0u, 700u, 701u, 702u, 9999u}) {
        EXPECT_EQ(ShowItemPopUp(UID, 0), nullptr) << UID;
        EXPECT_EQ(OpenPopUps(), 0) << "no window is left behind for " << UID;
    }
}

TEST_F(ItemPopUp, ApparelAndAPotionWithoutStats) {
    TPopUpDesc* P = ShowItemPopUp(Mail, 0);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->Caption, "Breastplate");
    EXPECT_EQ(Labels(*P), (std::vector<std::string>{"Coverage", "Impact", "Slash", "Crush", "Pierce", "Encumbrance", "Sockets"}));
    EXPECT_EQ(P->HgtOffset, 24) << "the sockets line";
    EXPECT_EQ(P->DescText->Py, 44 * GUIMetrics().GUIUnit + 24 * GUIMetrics().GUIUnit / 4);

    // The potion has no stat block: a picture band and the variant of its condition.
    const struct {
        uint32_t Depletion;
        const char* Shown;
    } Cases[] = {{0, "A stoppered flask of red healing draught."}, {128, "A stoppered flask of red healing draught."},
                 {129, "An empty flask that smells of herbs."}, {255, "An empty flask that smells of herbs."}};
    for (const auto& C : Cases) {
        TPopUpDesc* Q = ShowItemPopUp(Potion, C.Depletion << 16);
        ASSERT_NE(Q, nullptr);
        EXPECT_FALSE(Q->ShowStats);
        EXPECT_EQ(Q->Controls, -1) << "no stat lines";
        ASSERT_NE(Q->DescText, nullptr);
        EXPECT_EQ(Q->DescText->Text, C.Shown) << C.Depletion;
        const int32_t Extent = GUIItemExtent(Q->ItmHnd)[1];
        EXPECT_EQ(Q->IconHgt, std::min(2 * Extent, ItemIconSize()));
        EXPECT_EQ(Q->DescText->Py, 4 * GUIMetrics().GUIUnit + Q->IconHgt) << "under the picture";
    }
}

TEST_F(ItemPopUp, ALongDescriptionWidensThePopUp) {
    std::string Words;
    while (Words.size() < 250) Words += "word ";
    AddItem(710, Text("Tome"), Text(Words));
    TPopUpDesc* P = ShowItemPopUp(710, 0);
    ASSERT_NE(P, nullptr);
    const int32_t U = GUIMetrics().GUIUnit;
    EXPECT_EQ(P->Wdt, 100 * U);
    EXPECT_EQ(P->DescText->Wdt, 96 * U);
    AddItem(711, Text("Note"), Text("Short."));
    TPopUpDesc* Q = ShowItemPopUp(711, 0);
    ASSERT_NE(Q, nullptr);
    EXPECT_LT(Q->Wdt, 100 * U);
    // Without a description or stats: no text box, the bare frame.
    AddItem(712, Text("Pebble"), 0);
    TPopUpDesc* R = ShowItemPopUp(712, 0);
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->DescText, nullptr);
    EXPECT_EQ(R->FormStyle & 0x830020u, 0x830020u);
    EXPECT_EQ(R->Hgt, R->IconHgt + GUIMetrics().CaptionHgt + R->Border + 2 * U);
}

TEST_F(ItemPopUp, AShopQuotesFullPriceForItsItemsAndAQuarterForThePlayers) {
    StatSwitches().ShowItemPrice = true;
    auto PriceOf = [](TPopUpDesc* P) -> uint32_t {
        for (int32_t I = 0; P && I <= P->Controls; ++I)
            if (P->Control[I].CntrlClass == IC_Money) return P->Control[I].value.D();
        return 0xFFFFFFFF;
    };
    // The sword is worth 5 x 12 = 60: the shop's 5 T, the player's 15 = 1 T 3 D.
    EXPECT_EQ(PriceOf(ShowItemPopUp(Sword, ItemStateShopOwned)), 0x0500u);
    EXPECT_EQ(PriceOf(ShowItemPopUp(Sword, 0)), 0x0103u);
    StatSwitches().ShowItemPrice = false;
    EXPECT_EQ(PriceOf(ShowItemPopUp(Sword, 0)), 0xFFFFFFFFu) << "no price line outside a shop";
}

TEST_F(ItemPopUp, ReadingTheSpecialItemUnlocksItsClass) {
    static std::vector<uint32_t> Unlocked;
    Unlocked.clear();
    TScopedOverride<void (*)(uint32_t)> Proc{ClassUnlockProc, [](uint32_t Bit) { Unlocked.push_back(Bit); }};
    AddItem(ClassUnlockItem, Text("Old charter"), Text("It names you."), false, 8);
    AddItem(589, Text("Other charter"), 0, false, 8);
    AddItem(590, Text("Healing herb"), 0, false, 1);
    ASSERT_NE(ShowItemPopUp(589, 0), nullptr);
    ASSERT_NE(ShowItemPopUp(590, 0), nullptr);
    EXPECT_TRUE(Unlocked.empty()) << "only the one special item unlocks";
    ASSERT_NE(ShowItemPopUp(ClassUnlockItem, 0), nullptr);
    EXPECT_EQ(Unlocked, std::vector<uint32_t>{ClassUnlockBit});
}

TEST_F(ItemPopUp, AChestOpensAsAContainerPopUpAndWritesItsContentsBackOnClosing) {
    // A chest of the scene database holding the sword and the ring.
    TContents C;
    C.Head.GridW = 30;
    C.Head.GridH = 20;
    C.Items = {{Sword, 0, {80, 80}}, {603, 0, {800, 400}}};
    const std::vector<uint8_t> Payload = ContentsPayload(C);
    std::vector<uint8_t> Data;
    const TCLink L{};
    TCItem I{};
    I.NameStr = Text("Oak chest");
    auto Put = [&](uint32_t Type, const void* P, size_t N) {
        const size_t At = AddPropBlock(Data, Type, uint32_t(N));
        std::memcpy(Data.data() + At, P, N);
    };
    Put(PB_Link, &L, sizeof L);
    Put(PB_ItemRec, &I, sizeof I);
    Put(PB_Contents, Payload.data(), Payload.size());
    int32_t H = -1;
    ASSERT_TRUE(SceneObjectDB().AddEntry(5, H));
    SceneObjectDB().SetEntryData(H, Data);
    SceneObjectDB().SetObjCls(H, PB_Link | PB_ItemRec | PB_Contents);
    constexpr uint32_t Chest = 0x80000005;

    EXPECT_EQ(ShowItemPopUp(Chest, 0), nullptr) << "a container has no description pop-up";
    TPopUpContainer* P = OpenItemContainer(Chest);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->Caption, "Oak chest");
    EXPECT_EQ(P->FormClassID, PopUpContainerClassID);
    ASSERT_NE(P->ContForm, nullptr);
    const int32_t U = GUIMetrics().GUIUnit;
    TGUIItemContainer& Panel = *P->ContForm;
    EXPECT_EQ(Panel.Wdt, 30 * U + 2 * Panel.Border);
    EXPECT_EQ(Panel.Hgt, 20 * U + 2 * Panel.Border);
    EXPECT_EQ(Panel.Py, 4 * U + P->IconHgt);
    EXPECT_EQ(P->Wdt, Panel.Wdt + 2 * P->Border + 2 * U);
    ASSERT_EQ(Panel.Items(), 2);
    EXPECT_EQ(Panel.ContainerUID, Chest);
    // Opening it again brings the open one forward and makes none.
    EXPECT_EQ(OpenItemContainer(Chest), nullptr);
    EXPECT_EQ(OpenPopUps(), 1);
    // The ring moved in the panel; a right click closes the pop-up, which writes the contents back.
    Panel.Item[1].Pos = {2 * U, 3 * U};
    EXPECT_EQ(P->CursorActivate(GUICursor, BST_Press | CA_Right), 0) << "a right press is left to become a click";
    EXPECT_FALSE(P->WantsFree);
    P->CursorActivate(GUICursor, BST_Click | CA_Right);
    EXPECT_TRUE(P->WantsFree);
    TContents Back;
    ASSERT_TRUE(GetObjContents(Chest, Back));
    ASSERT_EQ(Back.Items.size(), 2u);
    EXPECT_EQ(Back.Items[1].ItmUID, 603u);
    EXPECT_EQ(Back.Items[1].ItmPos[0], 2 * 80);
    EXPECT_EQ(Back.Items[1].ItmPos[1], 3 * 80);
    EXPECT_EQ(Panel.Items(), 0) << "its pictures let go";
    FreeOpenForms();
    SceneObjectDB().Clear();
}

TEST_F(ItemPopUp, FadesInputAndPinning) {
    TPopUpDesc* P = ShowItemPopUp(Letter, 0);
    ASSERT_NE(P, nullptr);
    const uint32_t T0 = MainState().FrameTime;
    // Input off: transparent to the cursor.
    TGUIForm* Hit = nullptr;
    int32_t Graphic = 0;
    P->InputActive = false;
    EXPECT_EQ(P->GetHitCode(P->Wdt / 2, P->Hgt / 2, Hit, Graphic), 0);
    EXPECT_EQ(Hit, nullptr);
    P->InputActive = true;
    EXPECT_NE(P->GetHitCode(P->Wdt / 2, P->Hgt / 2, Hit, Graphic), 0);
    // Input comes on once the clock reaches ActiveTime, during the fade-in.
    P->InputActive = false;
    P->ActiveTime = T0 + 100;
    MainState().FrameTime = T0 + 99;
    EXPECT_TRUE(P->FadeEffect());
    EXPECT_FALSE(P->InputActive);
    MainState().FrameTime = T0 + 100;
    EXPECT_TRUE(P->FadeEffect());
    EXPECT_TRUE(P->InputActive);
    // A fade-out while fading in turns back from where it is: 100 ms in, 100 ms to go out.
    P->FadeOut();
    EXPECT_EQ(P->AniState, 2);
    EXPECT_EQ(P->AniTime, T0 + 200);
    P->FadeOut();
    EXPECT_EQ(P->AniTime, T0 + 200) << "nothing while fading out already";
    MainState().FrameTime = T0 + 200;
    EXPECT_FALSE(P->FadeEffect()) << "faded out: closed";
    EXPECT_EQ(OpenPopUps(), 0);
    EXPECT_EQ(P->ItmHnd, 0u) << "its picture let go";
    FreeOpenForms();

    // The cursor leaving a shown pop-up fades it out; the body drags like a caption; a left press
    // pins it, and a pinned one stays when the cursor leaves; a right press fades it out.
    P = ShowItemPopUp(Letter, 0);
    ASSERT_NE(P, nullptr);
    P->AniState = 0;
    P->SetHitCode(HC_Body);
    EXPECT_EQ(P->HitCode, HC_Caption);
    P->SetHitCode(0);
    EXPECT_EQ(P->AniState, 2);
    P = ShowItemPopUp(Letter, 0);
    ASSERT_NE(P, nullptr);
    P->AniState = 0;
    P->CursorActivate(GUICursor, BST_Press | CA_Left);
    EXPECT_TRUE(P->Pinned());
    P->SetHitCode(0);
    EXPECT_EQ(P->AniState, 0) << "pinned";
    P->CursorActivate(GUICursor, BST_Press | CA_Right);
    EXPECT_EQ(P->AniState, 2);
    EXPECT_EQ(P->AniTime, MainState().FrameTime + FadeTime);
}

}  // namespace
