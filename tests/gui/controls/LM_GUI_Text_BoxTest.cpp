// The mark-up text box without GL, in a font of fixed advance (6 pixels, lines 12 apart): tags and
// the colour stack (extra and stray colour tags), wrapping, the caret and the editing keys, page
// keys, alignment, boxes that follow their text's height, input tags, the read-only viewer and the
// inline image cache's hold on its textures.
#include "support/LM_GUIFixture.h"
#include "gui/support/LM_FakeClipboard.h"
#include "gui/controls/LM_GUI_Text_Edit.h"
#include "gui/controls/LM_GUI_Text_Edit.h"
#include "core/gl/LM_Textures.h"
#include "platform/LP_Window.h"

#include <string>
#include <vector>

namespace {

class TextBoxTest : public TGUITest {
protected:
    void SetUp() override {
        TGUITest::SetUp();
        NormalFont.emplace(*GUIMetrics().NormalFont);
        GUIMetrics().NormalFont->CharSpc.fill(6);
        GUIMetrics().NormalFont->Leading = 12;
        GUIMetrics().NormalFont->CapHgt = 9;
        GUIMetrics().NormalFont->Kerning = 6;
        FieldClipboardSet = FakeClipboard::Set;
        FieldClipboardGet = FakeClipboard::Get;
        FakeClipboard::Text = "untouched";
        Resized = 0;
        ImageProc.emplace(MarkupImageProc);
    }
    void TearDown() override {
        NormalFont.reset();
        FieldClipboardSet = SetClipboardText;
        FieldClipboardGet = GetClipboardText;
        InputKeyNameProc = nullptr;
        ImageProc.reset();
        TGUITest::TearDown();
    }
    // A box whose layout width is Chars characters and whose client area shows Rows lines.
    TTextBox* Box(int32_t Chars, int32_t Rows, const std::string& Text) {
        auto* B = new TTextBox(GUIState().ActiveTask);
        B->Wdt = 100;
        B->Hgt = 100;
        B->Open();
        B->CalcSizes();
        B->Wdt += Chars * 6 - B->LayoutWidth();
        B->Hgt += Rows * 12 - (B->ClientBtm - B->ClientTop);
        B->CalcSizes();
        B->SetText(Text);
        return B;
    }
    static void Type(TTextBox* B, const std::string& S) {
        for (char C : S) B->MsgKeyDown(uint8_t(C), int32_t(KeyDownCharFlag));
    }
    static std::vector<std::string> LineTexts(TTextBox* B) {
        std::vector<std::string> Out;
        for (const TWrappedLine& L : B->WrappedLines()) Out.push_back(B->Text.substr(size_t(L.Start), size_t(L.End - L.Start)));
        return Out;
    }

    std::optional<TScopedOverride<LMFont>> NormalFont;   // the GUI's font record, given back before the GUI ends
    std::optional<TScopedOverride<bool (*)(std::string_view, TMarkupImage&)>> ImageProc;
    static inline int32_t Resized = 0;
};

TEST_F(TextBoxTest, TagsAreRecognisedOnlyWhenWellFormed) {
    struct Case {
        const char* Text;
        EMarkupTag Kind;
        int32_t Length;
    };
    const Case Cases[] = {
        {"[tcol=FF8000]x", EMarkupTag::Colour, 13}, {"[/tcol]", EMarkupTag::EndColour, 7},
        {"[algn=2]", EMarkupTag::Align, 8},         {"[rimg=map]", EMarkupTag::Image, 10},
        {"[tcol=FF80]", EMarkupTag::None, 0},       {"[tcol=GG8000]", EMarkupTag::None, 0},
        {"[algn=x]", EMarkupTag::None, 0},          {"[rimg=]", EMarkupTag::None, 0},
        {"[tcol=FF8000", EMarkupTag::None, 0},      {"[note]", EMarkupTag::None, 0},
        {"[", EMarkupTag::None, 0},
    };
    for (const Case& C : Cases) {
        const TMarkupTag T = ParseMarkupTag(C.Text, 0);
        EXPECT_EQ(T.Kind, C.Kind) << C.Text;
        EXPECT_EQ(T.Length, C.Length) << C.Text;
    }
    EXPECT_EQ(ParseMarkupTag("[tcol=FF8000]", 0).Colour, 0xFF0080FFu);
    EXPECT_EQ(ParseMarkupTag("[algn=2]", 0).Align, 2);
    EXPECT_EQ(ParseMarkupTag("[rimg=map]", 0).Name, "map");
}

TEST_F(TextBoxTest, ExtraAndStrayColourTagsNeverRunPastTheStack) {
    TColourStack S;
    const TA4b Base{1, 2, 3, 255};
    S.Reset(Base);
    S.Pop();   // stray: nothing pushed
    EXPECT_EQ(S.Depth(), 0);
    EXPECT_EQ(S.Current(), Base);
    for (uint8_t I = 1; I <= 10; ++I) S.Push({I, 0, 0, 255});
    EXPECT_EQ(S.Depth(), 7);
    EXPECT_EQ(S.Current()[0], 7);
    S.Pop();   // the pops of the three ignored pushes are ignored too
    S.Pop();
    S.Pop();
    EXPECT_EQ(S.Current()[0], 7);
    S.Pop();
    EXPECT_EQ(S.Current()[0], 6);
    for (int32_t I = 0; I < 20; ++I) S.Pop();
    EXPECT_EQ(S.Current(), Base);
    // A box full of them draws.
    std::string T;
    for (int32_t I = 0; I < 12; ++I) T += "[tcol=102030]a";
    for (int32_t I = 0; I < 15; ++I) T += "[/tcol]b";
    TTextBox* B = Box(20, 5, T);
    B->DrawClient();
    EXPECT_GT(B->NumLines, 1);
}

TEST_F(TextBoxTest, LinesWrapAfterSpacesAndSplitLongWords) {
    TTextBox* B = Box(10, 5, "one two three\r\nabcdefghijklmn\r\n");
    // Tags take no width: "[tcol=...]" inside a word changes nothing.
    EXPECT_EQ(LineTexts(B), (std::vector<std::string>{"one two ", "three", "abcdefghijk", "lmn", ""}));
    B->SetText("ab[tcol=FF0000]cdefghij[/tcol]kl");
    EXPECT_EQ(LineTexts(B).size(), 2u);
    EXPECT_EQ(CountWrappedLines("a\nb\r\nc", 100, GUIMetrics().NormalFont), 3);
}

TEST_F(TextBoxTest, BackspaceAndArrowsTreatALineBreakAsOne) {
    TTextBox* B = Box(20, 5, "");
    Type(B, "ab");
    B->MsgKeyDown(VK_RETURN, 0);
    Type(B, "c");
    EXPECT_EQ(B->Text, "ab\r\nc");
    B->MsgKeyDown(VK_LEFT, 0);
    B->MsgKeyDown(VK_LEFT, 0);
    EXPECT_EQ(B->Sel[1], 2);   // never between CR and LF
    B->MsgKeyDown(VK_RIGHT, 0);
    EXPECT_EQ(B->Sel[1], 4);
    B->MsgKeyDown(VK_BACK, 0);
    EXPECT_EQ(B->Text, "abc");
    EXPECT_EQ(B->Sel[1], 2);
    B->SetText("x\r\ny");
    B->Sel = {1, 1};
    B->MsgKeyDown(VK_DELETE, 0);
    EXPECT_EQ(B->Text, "xy");
}

TEST_F(TextBoxTest, SelectionClipboardAndReadOnly) {
    TTextBox* B = Box(20, 5, "hello world");
    B->MsgKeyDown('C', MOD_Control);   // nothing selected: the clipboard stays
    EXPECT_EQ(FakeClipboard::Text, "untouched");
    B->Sel = {0, 0};
    for (int32_t I = 0; I < 5; ++I) B->MsgKeyDown(VK_RIGHT, MOD_Shift);
    B->MsgKeyDown('X', MOD_Control);
    EXPECT_EQ(FakeClipboard::Text, "hello");
    EXPECT_EQ(B->Text, " world");
    B->MsgKeyDown(VK_END, MOD_Control);
    B->MsgKeyDown('V', MOD_Control);
    EXPECT_EQ(B->Text, " worldhello");
    EXPECT_EQ(B->Sel[0], 11);
    EXPECT_EQ(B->Sel[1], 11);
    B->FormStyleEx |= TBX_ReadOnly;
    Type(B, "zz");
    B->MsgKeyDown(VK_BACK, 0);
    EXPECT_EQ(B->Text, " worldhello");
    EXPECT_EQ(B->PressAt(10, 2, false), GR_TakeFocus);
}

TEST_F(TextBoxTest, PageDownMovesByVisibleLinesLessTwoAndTheCaretFollowsTheColumn) {
    std::string T;
    for (int32_t I = 0; I < 30; ++I) T += "line " + std::to_string(I) + "\r\n";
    TTextBox* B = Box(20, 10, T);
    EXPECT_EQ(B->VisibleLines(), 10);
    B->Sel = {2, 2};
    B->MsgKeyDown(VK_NEXT, 0);
    const auto& Lines = B->WrappedLines();
    EXPECT_EQ(B->Sel[1], Lines[8].Start + 2);
    B->MsgKeyDown(VK_DOWN, 0);
    EXPECT_EQ(B->Sel[1], Lines[9].Start + 2);
    EXPECT_GT(B->VS_Pos, 0.0f);   // the view followed
    B->MsgKeyDown(VK_UP, MOD_Shift);
    EXPECT_EQ(B->Sel[1], Lines[8].Start + 2);
    EXPECT_EQ(B->Sel[0], Lines[9].Start + 2);
}

TEST_F(TextBoxTest, AnAlignTagCentresFromItsOwnLineOn) {
    TTextBox* B = Box(20, 5, "[algn=2]ab\r\n[algn=0]cd\r\nef");
    const auto& L = B->WrappedLines();
    ASSERT_EQ(L.size(), 3u);
    EXPECT_EQ(L[0].Align, 2);
    EXPECT_EQ(L[1].Align, 0);
    EXPECT_EQ(L[2].Align, 0);
    // The caret on the centred line lands where its characters are drawn.
    const int32_t Left = GUIMetrics().GUIUnit + B->Margin + (B->LayoutWidth() - 12) / 2;
    EXPECT_EQ(B->CaretFromPoint(Left + 7, 3), 9);   // after "a"
    EXPECT_EQ(B->CaretFromPoint(GUIMetrics().GUIUnit + 7, 15), B->WrappedLines()[1].Start + 9);
    EXPECT_EQ(B->CaretFromPoint(0, 1000), int32_t(B->Text.size()));
    EXPECT_EQ(B->CaretFromPoint(0, -5), 0);
}

TEST_F(TextBoxTest, AnAutoHeightBoxGrowsWithItsText) {
    TTextBox* B = Box(20, 2, "one\r\ntwo");   // exactly full
    B->FormStyle |= TBF_AutoHeight;
    B->OnSizeChange = [](TGUIForm*) { ++Resized; };
    const int32_t H0 = B->Hgt;
    B->MsgKeyDown(VK_END, MOD_Control);
    B->MsgKeyDown(VK_RETURN, 0);
    EXPECT_EQ(B->Hgt, H0 + 12);
    EXPECT_EQ(Resized, 1);
    Type(B, "x");   // same number of lines: no change
    EXPECT_EQ(Resized, 1);
    B->MsgKeyDown(VK_RETURN, 0);
    EXPECT_EQ(B->Hgt, H0 + 24);
    EXPECT_EQ(Resized, 2);
    EXPECT_EQ(B->VisibleLines(), 4);
}

TEST_F(TextBoxTest, InputTagsBecomeKeyNamesAndTabNeedsAHandler) {
    InputKeyNameProc = [](int32_t A) { return A == 12 ? std::string("LEFT CTRL") : std::string("space"); };
    TTextBox* B = Box(30, 3, "Press [inpt12] or [inpt3], not [inptx].");
    EXPECT_EQ(B->Text, "Press Left Ctrl or Space, not [inptx].");
    const std::string Before = B->Text;
    B->MsgKeyDown(VK_TAB, 0);
    EXPECT_EQ(B->Text, Before);
    static int32_t Tabs = 0;
    B->OnTabPress = [](TGUIForm*) { ++Tabs; };
    B->MsgKeyDown(VK_TAB, 0);
    EXPECT_EQ(Tabs, 1);
}

TEST_F(TextBoxTest, InlineImagesTakeTheirScaledHeight) {
    MarkupImageProc = [](std::string_view Name, TMarkupImage& I) {
        if (Name != "map") return false;
        I.W = 60;
        I.H = 60;
        return true;
    };
    TTextBox* B = Box(20, 5, "a[rimg=map]\r\nb[rimg=none]\r\nc");
    const auto& L = B->WrappedLines();
    ASSERT_EQ(L.size(), 3u);
    EXPECT_EQ(L[1].Y - L[0].Y, 12 + 60 * GUIMetrics().GUIUnit / 6 - 12);
    EXPECT_EQ(L[2].Y - L[1].Y, 12);
    B->DrawClient();
}

// The default image procedure keeps each image's texture by name, and the module end lets go of
// them all: a held texture would stay registered, and its picture in memory, after the GUI is gone.
TEST_F(TextBoxTest, TheInlineImageCacheLetsGoOfItsTexturesAtTheModuleEnd) {
    InitialiseTextures();
    TMarkupImage First, Again;
    ASSERT_TRUE(MarkupImageProc("emblem", First));   // no such entry: the placeholder, as a texture
    ASSERT_TRUE(MarkupImageProc("emblem", Again));
    EXPECT_EQ(Again.Texture, First.Texture) << "loaded once, then taken from the cache";
    EXPECT_EQ(First.Texture->RefCount.load(), 1u) << "held by the cache alone";
    EXPECT_EQ(TextureManager->Count(), 1);
    FreeMarkupImages();
    EXPECT_EQ(TextureManager->Count(), 0) << "the texture went with the cache's reference";
    TTextureRef Gone;
    EXPECT_FALSE(TextureManager->GetTexture(StrToCStr("emblem.lmi"), Gone));
    FinaliseTextures();
}

}   // namespace
