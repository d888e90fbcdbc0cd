// The class select: the story's start offers up to four classes, each a portrait cut from one
// image with its name and a paragraph of background under the one the cursor is on. "UNKNOWN" is
// always offered; the others as the unlocked-classes mask allows. A click chooses the class and
// fades to the character creation; Escape fades back to the main menu.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/data/LM_StoreSettings.h"
#include "core/gl/LM_TextureRef.h"
#include "core/maths/LM_Vectors.h"
#include "gui/forms/LM_GUI_Main.h"

struct TQVCharacter;

inline constexpr int32_t ClassCount = 4;
const char* ClassName(int32_t Class);          // "UNKNOWN", "KNIGHT", "PROCTOR", "VILLAGER"
const char* ClassBackground(int32_t Class);    // the paragraph shown beside its portrait

// -- Layout (no window) --
std::vector<int32_t> OfferedClasses(uint32_t UnlockedMask);   // 0 first, then each unlocked k
struct TClassSelectGeometry {
    int32_t W = 0, H = 0;
    float S = 1;             // the GUI scale
    int32_t Offered = 1;     // how many portraits
};
int32_t ClassSelectTop(const TClassSelectGeometry& G);   // round((H - 1024 s) / 2)
TRecti PortraitRect(const TClassSelectGeometry& G, int32_t K);   // the K-th offered portrait
// The offered position + 1 under (X, Y), else -1.
int32_t ClassSelectHit(const TClassSelectGeometry& G, int32_t X, int32_t Y);

class TClassSelect : public TGUIForm {
public:
    explicit TClassSelect(TGUIForm* ParentForm);
    ~TClassSelect() override;
    int32_t GetHitCode(int32_t X, int32_t Y, TGUIForm*& Form, int32_t& Graphic) override;
    int32_t SetHitCode(int32_t Code) override;
    int32_t CursorActivate(TCursor& Cursor, uint32_t Action) override;
    void DrawClient() override;
    bool Close(PGUIControl Sender) override;
    TClassSelectGeometry Geometry() const;

    TA4b AbkCol{0, 0, 0, 255};
    std::vector<int32_t> Classes;   // the classes offered, in order
    TTextureRef Portraits;          // "startcharskm.lmi"
    bool Chosen = false;            // a click started the fade: later clicks wait for it
};

// -- The class's character --
// The preset of Class in the actors package ("knight", "proctor", "villager" for 1 to 3; none for 0).
const char* ClassPresetName(int32_t Class);
// Where a story character of Class is kept in the settings file: {$6431BC02 + Class, $6431CC01}.
TChunkIDList StoredClassCharacterPath(int32_t Class);
// The record a story of Class starts from. Class 0: the stored own character, else the default
// character, stripped to the base garment (no hand items, no worn item but item 8, an empty
// inventory). Classes 1 to 3: the class's preset; a stored character of the class keeps its looks
// and takes over the preset's hand sets, worn items and inventory. False, Record unchanged, when
// the preset is missing from the actors package.
bool ClassCharacter(int32_t Class, TQVCharacter& Record);

void ShowClassSelect();              // creates, opens and maximises it; the cursor to its middle
TClassSelect* ClassSelect();         // null while none is open
// The transition's change: the player's record becomes the chosen class's character (kept as it
// was when the class has none), and the character creation opens.
void ClassChosen();
void CancelClassSelect();            // fades back to the main menu
