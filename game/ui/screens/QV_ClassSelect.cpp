// The class select (see the header).
#include "game/ui/screens/QV_ClassSelect.h"

#include <cmath>
#include <string>

#include "core/data/LM_StoreSettings.h"
#include "core/gl/LM_Textures.h"
#include "core/program/LM_Main.h"
#include "core/window/LM_OS_Functions.h"
#include "game/data/characters/QV_Character.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/world/QV_CharacterFiles.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/screens/QV_GameModes.h"
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/screens/QV_MainMenu.h"
#include "game/ui/screens/QV_MenuQuads.h"
#include "game/ui/screens/QV_TransitionScreen.h"
#include "game/ui/story/QV_CreationRules.h"
#include "gui/drawing/LM_GUI_Graphics.h"
#include "gui/drawing/LM_Text.h"
#include "gui/forms/LM_GUI_Cursor.h"

namespace {

// Offers the unlocked classes as a row of portraits and turns the one clicked into the player's
// starting record. The layout functions need no window, and drawing and hit testing both use them,
// so what is seen and what is clicked agree. A click stores ChosenClass and starts a transition to
// ClassChosen, which closes the form, builds the record through ClassCharacter and opens the
// character screen. This pointer tracks the one open form and must be cleared whenever that form
// goes.
TClassSelect* TheClassSelect = nullptr;   // owned by the root task

// The class number indexes this table and the next one, and also picks the portrait's slice of the
// image, so all three must keep the same order.
constexpr const char* ClassNames[ClassCount] = {"UNKNOWN", "KNIGHT", "PROCTOR", "VILLAGER"};
constexpr const char* ClassTexts[ClassCount] = {
    "You wake without a name or a past. Whoever you were is gone, but something in you stirs: a strength "
    "that has not yet found its shape.",
    "A young knight of your lord's household, sent with little more than your oath to learn why people "
    "vanish from two villages by the forest road.",
    "A sworn officer of the king's law, sent after a string of abductions in the same villages. The proctor "
    "who went before you has not been heard from since.",
    "A cobbler from one of the villages, set upon on the road to market with a pack of boots and shoes, and "
    "carried off into the dark.",
};

// Rounds to the nearest whole number, with halves going to the even one in the default rounding
// mode: 0.5 gives 0 and 1.5 gives 2.
int32_t ClassRound(double V) { return int32_t(std::nearbyint(V)); }

void ClassLog(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

void CloseClassSelect() {
    if (TheClassSelect) TheClassSelect->Close(nullptr);
    ReturnToMainMenu();
}

}  // namespace

// A class out of range gives an empty text rather than null, so the result can go straight into a
// std::string.
const char* ClassName(int32_t Class) { return Class >= 0 && Class < ClassCount ? ClassNames[Class] : ""; }
const char* ClassBackground(int32_t Class) { return Class >= 0 && Class < ClassCount ? ClassTexts[Class] : ""; }

// Class K is unlocked by bit K - 1, as class 0 needs no bit. A mask of 5 gives 0, 1 and 3.
std::vector<int32_t> OfferedClasses(uint32_t Mask) {
    std::vector<int32_t> Out{0};
    for (int32_t K = 1; K < ClassCount; ++K)
        if (Mask & (1u << (K - 1))) Out.push_back(K);
    return Out;
}

// Centres a layout 1024 units high. At scale 1 a height of 1080 gives 28, and one of 768 gives
// -128, which cuts off the top and bottom equally.
int32_t ClassSelectTop(const TClassSelectGeometry& G) { return ClassRound((double(G.H) - 1024.0 * G.S) / 2.0); }

TRecti PortraitRect(const TClassSelectGeometry& G, int32_t K) {
    // Portraits are 256 wide and start 288 apart, leaving gaps of 32. With a width of 1920, scale
    // 1 and four offered, the first spans 384 to 640 and the last 1248 to 1504.
    const int32_t L = ClassRound(double(G.W) / 2.0 + 288.0 * G.S * (double(K) - double(G.Offered) / 2.0));
    const int32_t T = ClassSelectTop(G) + ClassRound(140.0 * G.S);
    return {L, T, L + ClassRound(256.0 * G.S), T + ClassRound(512.0 * G.S)};
}

int32_t ClassSelectHit(const TClassSelectGeometry& G, int32_t X, int32_t Y) {
    for (int32_t K = 0; K < G.Offered; ++K) {
        const TRecti R = PortraitRect(G, K);
        // The left edge is outside and the top edge inside. The code is the position in the row
        // plus one, not the class: with classes 0, 1 and 3 offered, code 2 means class 1.
        if (X > R.l && X < R.r && Y >= R.t && Y < R.b) return K + 1;
    }
    return -1;
}

// -- The form --------------------------------------------------------------------------------------

TClassSelect::TClassSelect(TGUIForm* ParentForm) : TGUIForm(ParentForm) {}

TClassSelect::~TClassSelect() {
    // Covers a form destroyed without Close. The comparison keeps an old form's end from clearing
    // the pointer to a newer one.
    if (TheClassSelect == this) TheClassSelect = nullptr;
}

bool TClassSelect::Close(PGUIControl Sender) {
    if (TheClassSelect == this) TheClassSelect = nullptr;
    return TGUIForm::Close(Sender);
}

// Worked out afresh at each call, so a change of size or scale moves the drawing and the hit areas
// together.
TClassSelectGeometry TClassSelect::Geometry() const { return {Wdt, Hgt, MenuScale(), int32_t(Classes.size())}; }

int32_t TClassSelect::GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) {
    Form = this;
    const int32_t Hit = ClassSelectHit(Geometry(), X - Px, Y - Py);
    Graphic = Hit > 0 ? 0 : -1;
    return Hit;
}

int32_t TClassSelect::SetHitCode(int32_t Code) {
    const int32_t Old = HitCode;
    HitCode = Code;
    // An unchanged code returns early, so the sound plays once on entering a portrait and not at
    // every cursor move.
    if (Code == Old) return 0;
    if (Code > 0) PlayMenuSound("menusel", 0.03f);
    RequestRedraw();
    return GR_Redraw;
}

int32_t TClassSelect::CursorActivate(TCursor&, uint32_t Action) {
    if (HitCode <= 0 || !(Action & 1) || Chosen || HitCode > int32_t(Classes.size())) return 0;
    const int32_t Class = Classes[size_t(HitCode - 1)];
    // Must be stored before the transition starts, since ClassChosen takes no argument and reads
    // it from here.
    FrontEnd().ChosenClass = Class;
    PlayMenuSound("menuclick", 0.05f);
    // Takes the transition's answer: if it did not start, Chosen stays false and another click can
    // try again.
    Chosen = StartTransition(ClassChosen, false);
    ClassLog(std::string("Class select: ") + ClassName(Class) + " chosen.");
    return GR_Handled;
}

void TClassSelect::DrawClient() {
    TGUIForm::DrawClient();
    const TClassSelectGeometry G = Geometry();
    const int32_t Top = ClassSelectTop(G);
    if (Portraits) {
        for (int32_t K = 0; K < G.Offered; ++K) {
            const TRecti R = PortraitRect(G, K);
            // Each class owns a quarter of the image, picked by class and not by position: class 2
            // takes 0.5 to 0.75 even when it is drawn second. The vertical coordinate runs from 1
            // at the top to 0 at the bottom.
            const float U = float(Classes[size_t(K)]) / float(ClassCount);
            const TMenuQuad Q{U, 1, U + 1.0f / float(ClassCount), 0, float(R.l), float(R.t), float(R.r), float(R.b)};
            const bool Hover = HitCode == K + 1;
            DrawMenuQuads(Portraits.Get(), {Q}, Hover ? TA4f{0.8f, 0.7f, 0.6f, 1} : TA4f{0.35f, 0.35f, 0.35f, 0.6f},
                          TMenuLook::Plain);
        }
    }
    if (HitCode <= 0 || HitCode > int32_t(Classes.size())) return;
    const int32_t Class = Classes[size_t(HitCode - 1)];
    if (TitleFont.Texture) {
        std::vector<TMenuQuad> Name;
        const int32_t W = TitleTextWidth(ClassName(Class));
        TitleTextQuads(TitleFont, ClassName(Class), float(ClassRound((G.W - W) / 2.0)),
                       float(Top + ClassRound(740.0 * G.S)), Name);
        DrawMenuQuads(TitleFont.Texture.Get(), Name, {1, 1, 1, 1}, TMenuLook::Coverage);
    }
    if (LMFont* Font = GUIMetrics().NormalFont) {
        SelectFont(Font);
        SetGUIColour(GUIGraphicsState().SkinText ? GUIGraphicsState().SkinText[6] : TA4b{255, 255, 255, 255});
        // The box is measured in GUI units: with a unit of 4 it is 660 by 240 pixels, and in a
        // width of 1920 it starts at 630.
        const int32_t Unit = GUIMetrics().GUIUnit, BoxW = 165 * Unit, BoxH = 60 * Unit;
        const std::string Text = ClassBackground(Class);
        // The wrapped text's first line stands on its y: the box's top is a line higher.
        DrawTextWrapped(Text, int32_t(Text.size()), (G.W - BoxW) / 2, Top + ClassRound(750.0 * G.S) + Font->y_size, BoxW,
                        BoxH, 0, true);
    }
}

// -- Operations ------------------------------------------------------------------------------------

TClassSelect* ClassSelect() { return TheClassSelect; }

void ShowClassSelect() {
    TGUITask* Root = FrontEndRoot();
    if (!Root) return;
    if (TheClassSelect) TheClassSelect->Close(nullptr);
    auto* S = new TClassSelect(Root);   // owned by the root task
    S->Style = 0;
    S->Border = 0;
    S->FormStyle = 0x1020;
    // Both background colours point at the form's own member, which lives as long as the form
    // does.
    S->BkCol0 = &S->AbkCol;
    S->BkCol1 = &S->AbkCol;
    // Filled before the form opens, because Geometry takes the number of portraits from this list.
    S->Classes = OfferedClasses(FrontEnd().UnlockedClasses);
    S->Portraits = TryLoadResourceTexture(StrToCStr("startcharskm.lmi"), nullptr, 0x133);
    S->Open();
    S->Maximise();
    TheClassSelect = S;
    SetGUIFocus(S, 0);   // Escape reaches the root task's shortcut through the focused form
    if (TTransitionScreen* T = TransitionScreen()) T->RaiseTopLevel();
    // The cursor to the middle of the portraits.
    const float Sc = MenuScale();
    // With an odd number of portraits this lands on the middle one. With an even number it falls
    // exactly on the left edge of the one right of centre, which the hit test leaves out, so no
    // portrait is lit at first.
    SetCursorClientPos(Root->Wdt / 2, ClassRound((double(Root->Hgt) - 1024.0 * Sc) / 2.0 + 370.0 * Sc));
    ClassLog("Class select: open with " + std::to_string(S->Classes.size()) + " classes.");
}

const char* ClassPresetName(int32_t Class) {
    switch (Class) {
        case 1: return "knight";
        case 2: return "proctor";
        case 3: return "villager";
        default: return nullptr;
    }
}

TChunkIDList StoredClassCharacterPath(int32_t Class) { return {uint32_t(0x6431BC02 + Class), 0x6431CC01u}; }

bool ClassCharacter(int32_t Class, TQVCharacter& Record) {
    // A damaged stored character is reported naming the settings file; the class starts without it.
    TQVCharacter Stored;
    // Read for class 0 as well, where the stored character replaces the default one as the
    // starting point.
    const bool HasStored = ReadStoredCreationCharacter(StoredClassCharacterPath(Class), Stored);
    const char* Preset = ClassPresetName(Class);
    if (!Preset) {
        TQVCharacter C;
        if (HasStored)
            C = std::move(Stored);
        else
            InitDefaultCharacter(C);
        C.HandEq = {};
        C.HandEq2 = {};
        C.Equip.clear();
        C.Equip.push_back({BaseGarmentUID, 0});
        C.Inventory.CItem.clear();
        // Record is replaced as a whole below, so its ExtItems are carried over first; the preset
        // branch does the same.
        C.ExtItems = Record.ExtItems;
        Record = std::move(C);
        return true;
    }
    TQVCharacter P;
    // The preset is loaded into a separate record, so a failure leaves the caller's Record
    // untouched.
    if (!LoadPresetCharacter(Preset, P)) {
        ClassLog(std::string("Class select: the actors package has no preset \"") + Preset + "\"; the record stays.");
        return false;
    }
    if (HasStored) {
        // The stored character's looks in the preset's kit.
        Stored.HandEq = P.HandEq;
        Stored.HandEq2 = P.HandEq2;
        Stored.Equip = P.Equip;
        Stored.Inventory = P.Inventory;
        P = std::move(Stored);
    }
    P.ExtItems = Record.ExtItems;
    Record = std::move(P);
    return true;
}

void ClassChosen() {
    // Runs as the transition's change. Closing the form also clears TheClassSelect.
    if (TheClassSelect) TheClassSelect->Close(nullptr);
    TQVCharacter& Player = CurrentPlayer().Character;
    if (ClassCharacter(FrontEnd().ChosenClass, Player))
        ClassLog(std::string("Class select: the player starts as ") + ClassName(FrontEnd().ChosenClass) + ".");
    // Opens whether or not the record was replaced; without a preset the player goes on with the
    // record already held.
    OpenCharacterScreen();
}

void CancelClassSelect() { StartTransition(CloseClassSelect, false); }
