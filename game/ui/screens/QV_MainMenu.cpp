// The game's menus and Escape (see the header).
#include "game/ui/screens/QV_MainMenu.h"

#include <algorithm>
#include <cmath>

#include "audio/LMA_Main.h"
#include "core/gl/LM_Textures.h"
#include "core/program/LM_Main.h"
#include "game/data/world/QV_SaveGames.h"
#include "game/ui/screens/QV_ArenaPlay.h"
#include "game/ui/screens/QV_ClassSelect.h"
#include "game/ui/screens/QV_GameModes.h"
#include "game/ui/screens/QV_GameStart.h"
#include "game/ui/screens/QV_MenuQuads.h"
#include "game/ui/screens/QV_TransitionScreen.h"
#include "game/ui/world/QV_GameScene.h"
#include "game/ui/world/QV_GameSceneView.h"
#include "gui/drawing/LM_Text.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "gui/settings/LM_HW_Config.h"

namespace {

// Not owning: the destructor and Close both clear it, and it stays null while there is no GUI
// root, so each use tests it first.
TMainMenu* TheMainMenu = nullptr;   // owned by the root task

void MenuLog(const std::string& Text) { ReportMessage(MK_LogOnly, MainState().AppTitle, Text); }

// Items stand in display order, and their positions must match ActionRows, since a click is looked
// up there by index alone. Slots left out are null pointers, which end the list.
struct TModeRow {
    int32_t Mode;
    float VPos;
    std::array<const char*, MenuItemsMax> Items;
};
constexpr TModeRow ModeRows[] = {
    {MM_Main, 0.38f, {"NEW GAME", "CONTINUE", "ARENA", "MANUAL", "SETTINGS", "EXIT"}},
    {MM_Arena, 0.45f, {"NEW GAME", "CONTINUE", "PRACTICE", "BACK"}},
    {MM_InGame, 0.39f, {"CONTINUE", "MANUAL", "SETTINGS", "EXIT"}},
    {MM_InFight, 0.39f, {"CONTINUE", "SETTINGS", "FORFEIT"}},
    {MM_Practice, 0.45f, {"NOVICE", "EXPERT", "BACK"}},
};

// Slots left out are zero and so TMenuAction::None, the first enumerator; an index past a mode's
// last item therefore does nothing.
struct TActionRow {
    int32_t Mode;
    std::array<TMenuAction, MenuItemsMax> Actions;
};
constexpr TActionRow ActionRows[] = {
    {MM_Main, {TMenuAction::NewStory, TMenuAction::ContinueStory, TMenuAction::ArenaMenu, TMenuAction::Manual,
               TMenuAction::Settings, TMenuAction::Exit}},
    {MM_Arena, {TMenuAction::NewArena, TMenuAction::ContinueArena, TMenuAction::PracticeMenu, TMenuAction::MainMenu}},
    {MM_InGame, {TMenuAction::Resume, TMenuAction::Manual, TMenuAction::Settings, TMenuAction::LeaveGame}},
    {MM_InFight, {TMenuAction::Resume, TMenuAction::Settings, TMenuAction::Forfeit}},
    {MM_Practice, {TMenuAction::Novice, TMenuAction::Expert, TMenuAction::ArenaMenu}},
};

// nearbyint follows the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5 gives
// 4. Drawing and hit testing both round through here, so the words and their boxes agree.
int32_t RoundHalfEven(double V) { return int32_t(std::nearbyint(V)); }

TGUITask* MenuRoot() { return FrontEndRoot(); }

// Transitions out of the menus: the menus and the change they lead to.
void ToClassSelect() { OpenClassSelectScreen(); }

}  // namespace

// -- Tables ----------------------------------------------------------------------------------------

TMenuPage MenuPageFor(int32_t Mode, const TMenuContext& Ctx) {
    TMenuPage P;
    for (const TModeRow& R : ModeRows) {
        if (R.Mode != Mode) continue;
        P.VPos = R.VPos;
        for (const char* Text : R.Items) {
            if (!Text) break;
            P.Item[size_t(P.Items++)].Text = Text;
        }
    }
    // The indices below are positions in ModeRows, so reordering a row means changing them too.
    // Index 1 is CONTINUE in the main and arena menus and EXPERT in the practice menu.
    auto Disable = [&](int32_t I) { P.Item[size_t(I)].Flags |= MIF_Disabled; };
    if (Mode == MM_Main && !Ctx.StorySave) Disable(1);
    if (Mode == MM_Arena && !Ctx.ArenaSave) Disable(1);
    if (Mode == MM_Practice && !Ctx.NoviceWon) Disable(1);
    // Only the word changes here; MenuItemAction makes the matching switch from Resume to
    // PracticeAgain, so the two conditions must stay in step.
    if (Mode == MM_InGame && Ctx.Practice) P.Item[0].Text = "NEW GAME";
    if (Mode == MM_InFight && Ctx.FightOver) P.Item[2].Text = "EXIT";
    return P;
}

// Item is 0-based, while hit codes are 1-based. For example, the main menu's second word has hit
// code 2, arrives as 1 and gives ContinueStory. An index out of range or an unknown mode gives
// None.
TMenuAction MenuItemAction(int32_t Mode, int32_t Item, bool Practice) {
    if (Item < 0 || Item >= MenuItemsMax) return TMenuAction::None;
    for (const TActionRow& R : ActionRows) {
        if (R.Mode != Mode) continue;
        const TMenuAction A = R.Actions[size_t(Item)];
        return Mode == MM_InGame && A == TMenuAction::Resume && Practice ? TMenuAction::PracticeAgain : A;
    }
    return TMenuAction::None;
}

// The start and the spacing are rounded separately, so the gaps are all equal. With H 1080, VPos
// 0.38 and Scale 1, the first top is 410 and item 2 lies at 410 + 2 * 70 = 550.
int32_t MenuItemTop(const TMenuGeometry& G, const TMenuPage& Page, int32_t I) {
    return RoundHalfEven(double(G.H) * double(Page.VPos)) + I * RoundHalfEven(double(MenuItemSpacing) * G.Scale);
}

int32_t MenuHitTest(const TMenuGeometry& G, const TMenuPage& Page, bool Inactive, bool BlockInput, int32_t X, int32_t Y) {
    // An inactive menu gives 0 even when BlockInput is set, so it does not claim the cursor with
    // -1.
    if (Inactive) return 0;
    for (int32_t I = 0; I < Page.Items; ++I) {
        const TMainMenuItem& It = Page.Item[size_t(I)];
        if (It.Flags & MIF_Disabled) continue;
        // The box is centred by the item's own width, and its edges do not count as inside. With W
        // 1920 and IWdt 400, L is 760 and X from 761 to 1159 hits. An item whose width was never
        // measured has IWdt 0 and cannot be hit.
        const int32_t L = RoundHalfEven(double(G.W - It.IWdt) * 0.5), T = MenuItemTop(G, Page, I);
        if (X > L && X < L + It.IWdt && Y > T && Y < T + G.CapHgt - G.YOfs) return I + 1;
    }
    return BlockInput ? -1 : 0;
}

// The unsigned difference stays right when the clock wraps: a last tick at 0xFFFFFFF0 and Now at
// 0x100 are 272 ms apart, so a tick is due.
bool MenuTickDue(uint32_t Now, uint32_t LastTick) { return Now - LastTick >= 200; }

// Compares the whole state, not single bits. States without a case, such as a fade, ignore Escape,
// and so does the main menu's top page, which has nothing to back out to.
TEscapeAction EscapeActionFor(int32_t State, int32_t MenuMode, bool MenuVisible) {
    switch (State) {
        case FE_ClassSelect: return TEscapeAction::CancelClassSelect;
        case FE_Loadout: return TEscapeAction::CloseLoadout;
        case FE_CharacterScreens: return TEscapeAction::CancelCreation;
        case FE_MainMenu:
            if (MenuMode == MM_Arena) return TEscapeAction::BackToMain;
            if (MenuMode == MM_Practice) return TEscapeAction::BackToArena;
            return TEscapeAction::None;
        case FE_Playing:
        case FE_SeriesWon:
        case FE_Defeated:
        case FE_FightWon: return MenuVisible ? TEscapeAction::CloseGameMenu : TEscapeAction::OpenGameMenu;
        default: return TEscapeAction::None;
    }
}

// -- The form --------------------------------------------------------------------------------------

float MenuScale() { return MenuRoot() ? GUIScaleForHeight(MenuRoot()->Hgt) : 1.0f; }

// Takes a snapshot; the page built from it does not follow later changes. SetMenuMode takes a new
// one on each call, which is how a new save enables CONTINUE.
TMenuContext CurrentMenuContext() {
    const TFrontEnd& F = FrontEnd();
    TMenuContext C;
    C.StorySave = StorySaves().SaveGameAvailable();
    C.ArenaSave = ArenaSaves().SaveGameAvailable();
    C.NoviceWon = F.PracticeProgress > 0;
    C.Practice = IsPracticeMode(F.GameMode);
    C.FightOver = (F.State & FE_SeriesWon) != 0;
    return C;
}

TMainMenu::TMainMenu(TGUIForm* ParentForm) : TGUIForm(ParentForm) {
    Page.VPos = 0.37f;
    MenuTexture = TryLoadResourceTexture(StrToCStr("mmenutxt01.lmi"), nullptr, 0x70133);
    TitleImage = TryLoadResourceTexture(StrToCStr("maintitle01.lmi"), nullptr, 0x133);
}

TMainMenu::~TMainMenu() {
    if (TheMainMenu == this) TheMainMenu = nullptr;
}

bool TMainMenu::Close(PGUIControl Sender) {
    // Cleared before the base class closes the form, so MainMenu() no longer hands out a form that
    // is going away. The comparison keeps one form from clearing the pointer to another.
    if (TheMainMenu == this) TheMainMenu = nullptr;
    return TGUIForm::Close(Sender);
}

// Must run whenever Page is replaced or the size changes, because both centring and hit testing
// use the stored widths. SetMenuMode and CalcSizes see to that.
void TMainMenu::UpdateSizes() {
    Scale = MenuScale();
    for (int32_t I = 0; I < Page.Items; ++I) Page.Item[size_t(I)].IWdt = TitleTextWidth(Page.Item[size_t(I)].Text);
}

void TMainMenu::CalcSizes() {
    TGUIForm::CalcSizes();
    UpdateSizes();
}

TMenuGeometry TMainMenu::Geometry() const { return {Wdt, Hgt, Scale, TitleFont.CapHgt, TitleFont.Y_Ofs}; }

int32_t TMainMenu::GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) {
    Form = this;
    Graphic = 0;
    // The cursor comes in the root's coordinates and the page is laid out in the form's own, hence
    // the subtraction of Px and Py.
    const int32_t Hit = MenuHitTest(Geometry(), Page, inactive, BlockInput, X - Px, Y - Py);
    if (Hit <= 0) Graphic = -1;
    return Hit;
}

int32_t TMainMenu::SetHitCode(int32_t Code) {
    const int32_t Old = HitCode;
    HitCode = Code;
    // Only a move onto another item may tick, not a move off the items. SelSndTime changes only
    // when a sound plays, so a quick sweep down the menu still ticks at most once every 200 ms.
    if (Code > 0 && Code != Old) {
        const uint32_t Now = FrontEndClock();
        if (MenuTickDue(Now, SelSndTime)) {
            SelSndTime = Now;
            PlayMenuSound("menusel", 0.03f);
        }
    }
    if (Code != Old) RequestRedraw();
    return Code != Old ? GR_Redraw : 0;
}

// A press only marks the item; its action runs on release, in CursorDeactivate. Until then
// CaptureSel makes DrawClient sink the word while it is hovered.
int32_t TMainMenu::CursorActivate(TCursor&, uint32_t Action) {
    if (HitCode <= 0 || !(Action & 1)) return 0;
    CaptureCode = HitCode;
    CaptureSel = HitCode;
    PlayMenuSound("menuclick", 0.05f);
    RequestRedraw();
    return GR_Capture;
}

int32_t TMainMenu::CursorDeactivate(TCursor&, uint32_t Action) {
    // Kept in a local because the capture is cleared first, on a cancelled release as well. The
    // item acted on is the one pressed, taken from CaptureSel and not from the current hit code.
    const int32_t Sel = CaptureSel;
    CaptureCode = 0;
    CaptureSel = 0;
    RequestRedraw();
    if (Sel <= 0 || (Action & BST_Cancel)) return GR_Handled;
    const TMenuAction A = MenuItemAction(Mode, Sel - 1, IsPracticeMode(FrontEnd().GameMode));
    // Logged before the action runs, since an action such as ArenaMenu replaces Page, and Sel
    // would then name a word of the new page.
    MenuLog("Menu: " + Page.Item[size_t(Sel - 1)].Text + " chosen.");
    RunMenuAction(A);
    return GR_Handled;
}

void TMainMenu::DrawClient() {
    if (ShowTitle && TitleImage) {
        const TMenuQuad Q = CentredImageQuad(TitleImage->Image.Size[0], TitleImage->Image.Size[1], Scale, Wdt,
                                             RoundHalfEven(10.0 * Scale));
        DrawMenuQuads(TitleImage.Get(), {Q}, {0.9f, 0.9f, 0.9f, 0.6f}, TMenuLook::Plain);
    }
    if (!TitleFont.Texture) return;
    // One DrawMenuQuads call has a single colour and look, so the words are sorted into three
    // batches. An empty batch draws nothing.
    std::vector<TMenuQuad> Enabled, Disabled, Hovered;
    const int32_t Spacing = RoundHalfEven(double(ItmSpc) * Scale);
    // Y is the bottom of the glyph cells, as TitleTextQuads expects, so it starts one capital
    // height below MenuItemTop. The hit boxes use the constant MenuItemSpacing, so ItmSpc must
    // stay equal to it or words and boxes drift apart.
    float Y = float(TitleFont.CapHgt + RoundHalfEven(double(Hgt) * Page.VPos));
    for (int32_t I = 0; I < Page.Items; ++I, Y += float(Spacing)) {
        const TMainMenuItem& It = Page.Item[size_t(I)];
        const float X = float(RoundHalfEven(double(Wdt - It.IWdt) * 0.5));
        const bool Hover = I + 1 == HitCode && !inactive;
        // A pressed word sinks by a third of the GUI's unit.
        const float Sink = Hover && CaptureSel == I + 1 ? float(GUIMetrics().GUIUnit) / 3.0f : 0.0f;
        TitleTextQuads(TitleFont, It.Text, X, Y + Sink, Hover ? Hovered : (It.Flags & MIF_Disabled) ? Disabled : Enabled);
    }
    DrawMenuQuads(TitleFont.Texture.Get(), Disabled, {0.5f, 0.5f, 0.5f, 0.5f}, TMenuLook::Coverage);
    DrawMenuQuads(TitleFont.Texture.Get(), Enabled, {1, 1, 1, 1}, TMenuLook::Coverage);
    DrawMenuQuads(TitleFont.Texture.Get(), Hovered, {1, 1, 1, 1}, TMenuLook::Glow);
}

// -- Operations ------------------------------------------------------------------------------------

TMainMenu* MainMenu() { return TheMainMenu; }

void SetMenuMode(int32_t Mode) {
    TFrontEnd& F = FrontEnd();
    // Recorded before the root is looked for, so the mode is kept even when no form can be made;
    // ShowMainMenu later builds the form from it.
    F.MenuMode = Mode;
    if (!TheMainMenu) {
        TGUITask* R = MenuRoot();
        if (!R) return;
        auto* M = new TMainMenu(R);   // owned by the root task
        M->Style = 0;
        M->Border = 0;
        M->FormStyle = 0x1000;
        M->FreeOnClose = true;
        M->Open();
        M->Maximise();
        // The form is created hidden; ShowMainMenu decides when it appears and whether it comes to
        // the front.
        M->SetVisiblen(false);
        TheMainMenu = M;
    }
    TMainMenu& M = *TheMainMenu;
    M.Mode = Mode;
    // Forgets a pressed item of the old page, so that releasing the button cannot choose whatever
    // stands at that index on the new one.
    M.CaptureSel = 0;
    M.Page = MenuPageFor(Mode, CurrentMenuContext());
    M.UpdateSizes();
    RequestRedraw();
    std::string Items;
    for (int32_t I = 0; I < M.Page.Items; ++I)
        Items += (I ? ", " : "") + M.Page.Item[size_t(I)].Text + (M.Page.Item[size_t(I)].Flags & MIF_Disabled ? " (off)" : "");
    MenuLog("Menu: mode " + std::to_string(Mode) + ": " + Items + ".");
}

void ShowMainMenu(bool ToFront) {
    // The flag is the front end's: without a GUI (headless) the menu's state still follows it.
    FrontEnd().MainMenuVisible = true;
    // Creates the form on first use, in the mode last recorded. Without a GUI root it is still
    // null afterwards, hence the second test.
    if (!TheMainMenu) SetMenuMode(FrontEnd().MenuMode);
    if (!TheMainMenu) return;
    if (ToFront) {
        TheMainMenu->SetVisiblen(true);
        TheMainMenu->RaiseTopLevel();
    } else {
        // Showing through SetVisiblen activates the form, which brings it to the front: the
        // splash (and a message box raised meanwhile) must stay above it.
        TheMainMenu->FVisible = true;
    }
    RequestRedraw();
}

void HideMainMenu() {
    if (TheMainMenu) TheMainMenu->SetVisiblen(false);
    FrontEnd().MainMenuVisible = false;
    RequestRedraw();
}

void ReactivateMainMenu() {
    if (TheMainMenu) TheMainMenu->inactive = false;
}

void PlayMenuSound(const char* Name, float Gain) {
    TSoundBufferRef Sound = HoldSoundBuffer(Name);
    // SS_ListenerRel makes the zero position mean the listener itself, so the sound plays at Gain
    // wherever the scene's camera is. Without a buffer nothing plays.
    if (Sound) AudioEnvState().MainAudioEnv.load()->PlaySound(Sound, {0, 0, 0}, Gain, 1.0f, SS_ListenerRel | SS_NoAttenuation);
}

void EnterMenuScene() {
    // The game scene loads the menu's backdrop and places the menu's camera; the view shows the
    // program's version under the menu.
    LoadMenuScene();
    ShowGameViewVersion(true);
    FrontEnd().MenuScene = true;
}

void ResumeGame() {
    TFrontEnd& F = FrontEnd();
    // Undoes the increment made by OpenGameMenu. The test keeps the counter from going below zero
    // when the menu was shown without a pause.
    if (MainState().PauseCount > 0) --MainState().PauseCount;
    HideMainMenu();
    if ((F.State & FE_SeriesWon) || F.State == FE_FightWon) NotBuiltYet("The next-fight menu");
    CloseSettingsDlg();
    MenuLog("Menu: game resumed.");
}

// Carries out a chosen item. Submenus swap the page of the same form at once, while game screens
// are passed to StartTransition as functions to call. Items that start or continue a game set the
// game mode first.
void RunMenuAction(TMenuAction Action) {
    TFrontEnd& F = FrontEnd();
    switch (Action) {
        case TMenuAction::NewStory:
            SetGameMode(GM_Story);
            StartTransition(ToClassSelect, false);
            break;
        case TMenuAction::ContinueStory:
            SetGameMode(GM_Story);
            StartTransition(OpenSlotListScreen, false);
            break;
        case TMenuAction::ArenaMenu: SetMenuMode(MM_Arena); break;
        case TMenuAction::PracticeMenu: SetMenuMode(MM_Practice); break;
        case TMenuAction::MainMenu: SetMenuMode(MM_Main); break;
        case TMenuAction::Manual:
            // The manual would make the menu inactive until it closes; without it the menu stays live.
            NotBuiltYet("The manual");
            break;
        case TMenuAction::Settings: ShowSettingsDlg(); break;
        case TMenuAction::Exit:
            MenuLog("Menu: exit asked for.");
            // Only raises a flag; nothing is shut down inside the click handler.
            QuitRequested = true;
            break;
        case TMenuAction::NewArena:
            SetGameMode(GM_Arena);
            StartTransition(OpenCharacterScreen, false);
            break;
        case TMenuAction::ContinueArena:
            SetGameMode(GM_Arena);
            StartTransition(OpenSlotListScreen, false);
            break;
        case TMenuAction::Novice:
        case TMenuAction::Expert:
            SetGameMode(Action == TMenuAction::Novice ? GM_NovicePractice : GM_ExpertPractice);
            StartTransition(OpenCharacterScreen, false);
            break;
        case TMenuAction::Resume: ResumeGame(); break;
        // Unlike Novice and Expert, this leaves the game mode alone, so the new fight is of the
        // same practice kind as the last.
        case TMenuAction::PracticeAgain:
            NotBuiltYet("Hiding the game tips");
            NotBuiltYet("The global experience progress");
            StartTransition(OpenCharacterScreen, true);
            break;
        case TMenuAction::LeaveGame:
            EndSession();
            // FE_Fading has no case in EscapeActionFor, so Escape cannot open the in-game menu
            // again while the state holds.
            F.State = FE_Fading;
            StartTransition(ReturnToMainMenu, true);
            break;
        case TMenuAction::Forfeit:
            // The same bit makes MenuPageFor show this item as EXIT, so after a won series the
            // word leads onward instead of forfeiting.
            if (F.State & FE_SeriesWon)
                ContinueAfterFight();
            else
                F.State = FE_Forfeit;
            break;
        case TMenuAction::None: break;
    }
}

namespace {

void OpenGameMenu() {
    TFrontEnd& F = FrontEnd();
    // Each opening adds one pause, which CloseGameMenu or ResumeGame takes back.
    ++MainState().PauseCount;
    if ((F.State & FE_SeriesWon) || F.State == FE_FightWon) NotBuiltYet("The next-fight menu");
    // Out of the main menu's modes, the in-game menu is the one Escape opens; the arena sets the
    // in-fight one itself.
    if (F.MenuMode != MM_InGame && F.MenuMode != MM_InFight) SetMenuMode(MM_InGame);
    else SetMenuMode(F.MenuMode);
    if (TMainMenu* M = MainMenu()) M->ShowTitle = false;
    ShowMainMenu();
    if (TMainMenu* M = MainMenu()) SetGUIFocus(M, 0);
    // Only the story is saved on opening the menu. This comes last, so if saving throws, the menu
    // is already up and the pause counted, and ToggleGameMenu reports the error.
    if (F.GameMode == GM_Story) {
        NotBuiltYet("Storing the open forms' state");
        SaveCurrentGame("In-game menu");
    }
    MenuLog("Menu: in-game menu open.");
}

// Escape's counterpart to the menu's CONTINUE item, which goes through ResumeGame; both must
// release the pause and close the settings dialog along with the menu.
void CloseGameMenu() {
    TFrontEnd& F = FrontEnd();
    if (MainState().PauseCount > 0) --MainState().PauseCount;
    HideMainMenu();
    if ((F.State & FE_SeriesWon) || F.State == FE_FightWon) NotBuiltYet("The next-fight menu");
    CloseSettingsDlg();
    MenuLog("Menu: in-game menu closed.");
}

void RunEscape() {
    TFrontEnd& F = FrontEnd();
    // Visibility is read from the front end's flag and not from the form, so Escape also toggles
    // correctly when there is no form.
    switch (EscapeActionFor(F.State, F.MenuMode, F.MainMenuVisible)) {
        case TEscapeAction::CancelClassSelect: CancelClassSelect(); break;
        case TEscapeAction::CloseLoadout: NotBuiltYet("Closing the loadout screen"); break;
        case TEscapeAction::CancelCreation: StartTransition(CancelToMainMenu, true); break;
        case TEscapeAction::BackToMain:
            PlayMenuSound("menuclick", 0.05f);
            SetMenuMode(MM_Main);
            break;
        case TEscapeAction::BackToArena:
            PlayMenuSound("menuclick", 0.05f);
            SetMenuMode(MM_Arena);
            break;
        case TEscapeAction::OpenGameMenu: OpenGameMenu(); break;
        case TEscapeAction::CloseGameMenu: CloseGameMenu(); break;
        case TEscapeAction::None: break;
    }
}

}  // namespace

void ToggleGameMenu() {
    MenuLog("Escape: front-end state " + std::to_string(FrontEnd().State) + ", menu mode " + std::to_string(FrontEnd().MenuMode) + ".");
    // BST_Cancel is the bit on which CursorDeactivate drops a pressed item without running it, so
    // a press in progress must end this way before Escape changes the menu under it.
    GUICursor.DeactivateStaten(BST_Cancel);
    try {
        RunEscape();
    } catch (...) {   // the menus run other modules' code (saves, settings, screens)
        ReportMessage(MK_Error, "Error", "Error invoking menus.");
    }
    // Runs after a failure too: the forms under a resting cursor may have changed, and the
    // highlight should match them without waiting for the mouse to move.
    GUICursor.Update(true);
}
