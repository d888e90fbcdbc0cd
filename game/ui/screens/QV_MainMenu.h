// The game's menus: one form, TMainMenu, draws up to six large words in the title font centred on
// the screen, lights the word under the cursor with a warm glow and ticks when the light moves.
// The same form is the main menu, the arena and practice submenus, the in-game menu Escape opens
// and the in-fight menu the arena sets. Escape (ToggleGameMenu) does what the front-end state
// asks: backs out of a submenu or the class select, or opens and closes the in-game menu with the
// pause counter.
//
// The tables (the items of each mode, what each item does, what Escape does in each state) and the
// hit geometry are plain functions, so tests read them without a window.
//
// Threads: the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/gl/LM_TextureRef.h"
#include "gui/forms/LM_GUI_Main.h"

// Menu modes.
enum : int32_t { MM_Main = 0, MM_Arena = 1, MM_InGame = 2, MM_InFight = 4, MM_Practice = 8 };
inline constexpr uint32_t MIF_Disabled = 0x1;
inline constexpr int32_t MenuItemsMax = 6, MenuItemHeight = 45, MenuItemSpacing = 70;

struct TMainMenuItem {
    int32_t IWdt = 0;     // width in the title font
    uint32_t Flags = 0;   // MIF_Disabled
    std::string Text;
};

// -- The tables (no window) --
// What the items of a mode depend on.
struct TMenuContext {
    bool StorySave = false;    // the story family has a save
    bool ArenaSave = false;
    bool NoviceWon = false;    // the novice practice series was won
    bool Practice = false;     // the game mode is a practice fight
    bool FightOver = false;    // the front-end state has bit 4 (the last fight of a series won)
};
struct TMenuPage {
    float VPos = 0.37f;        // top of the first item, as a fraction of the screen's height
    int32_t Items = 0;
    std::array<TMainMenuItem, MenuItemsMax> Item{};
};
TMenuPage MenuPageFor(int32_t Mode, const TMenuContext& Ctx);

enum class TMenuAction {
    None, NewStory, ContinueStory, ArenaMenu, Manual, Settings, Exit, NewArena, ContinueArena, PracticeMenu,
    MainMenu, Novice, Expert, Resume, PracticeAgain, LeaveGame, Forfeit,
};
TMenuAction MenuItemAction(int32_t Mode, int32_t Item /*0-based*/, bool Practice);

// Where the items lie: the screen, the page and the title font's metrics.
struct TMenuGeometry {
    int32_t W = 0, H = 0;
    float Scale = 1;        // MenuScale()
    int32_t CapHgt = 0;     // the title font's (scaled) capital height
    int32_t YOfs = 0;       // and its vertical offset
};
// The item under (X, Y): its index + 1; -1 for no item while input is blocked, else 0. Disabled
// items are never hit, but take their place.
int32_t MenuHitTest(const TMenuGeometry& G, const TMenuPage& Page, bool Inactive, bool BlockInput, int32_t X, int32_t Y);
// The top of item I's box.
int32_t MenuItemTop(const TMenuGeometry& G, const TMenuPage& Page, int32_t I);
// A highlight tick plays unless one played within the last 200 ms.
bool MenuTickDue(uint32_t Now, uint32_t LastTick);

enum class TEscapeAction { None, CancelClassSelect, CloseLoadout, CancelCreation, BackToMain, BackToArena, OpenGameMenu, CloseGameMenu };
TEscapeAction EscapeActionFor(int32_t FrontEndState, int32_t MenuMode, bool MenuVisible);

// -- The form --
class TMainMenu : public TGUIForm {
public:
    explicit TMainMenu(TGUIForm* ParentForm);
    ~TMainMenu() override;
    void CalcSizes() override;
    int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) override;
    int32_t SetHitCode(int32_t Code) override;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    int32_t CursorDeactivate(TCursor& Cursor, uint32_t Action) override;
    void DrawClient() override;
    bool Close(PGUIControl Sender) override;

    void UpdateSizes();               // the scale and every item's width
    TMenuGeometry Geometry() const;

    float Scale = 1;
    uint32_t SelSndTime = 0;          // the last highlight tick, real clock
    TMenuPage Page;
    int32_t ItmHgt = MenuItemHeight, ItmSpc = MenuItemSpacing;
    int32_t CaptureSel = 0;           // the item pressed, 1-based; 0 none
    int32_t Mode = MM_Main;
    bool ShowTitle = true;
    bool BlockInput = true;           // clicks beside the items are swallowed
    bool inactive = false;            // ignores the cursor (while the manual is open)
    TTextureRef MenuTexture, TitleImage;
};

// -- Operations --
float MenuScale();                    // round(root height / 135) / 8
TMenuContext CurrentMenuContext();
void SetMenuMode(int32_t Mode);       // creates the menu when needed
TMainMenu* MainMenu();                // null until made
void ShowMainMenu(bool ToFront = true);   // ToFront false: shown where it lies (behind the splash)
void HideMainMenu();
void ReactivateMainMenu();
void ResumeGame();
void ToggleGameMenu();                // Escape
void RunMenuAction(TMenuAction Action);
// The menu's backdrop: the menu scene in the game scene. The menu draws over whatever it shows.
void EnterMenuScene();
// Plays a menu sound ("menusel", "menuclick") at Gain, at the listener.
void PlayMenuSound(const char* Name, float Gain);
