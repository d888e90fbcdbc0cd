// The class select: the story's start offers up to four classes, each a portrait cut from one
// image with its name and a paragraph of background under the one the cursor is on. "UNKNOWN" is
// always offered; the others as the unlocked-classes mask allows. A click chooses the class and
// fades to the character creation; Escape fades back to the main menu.
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/gl/LM_TextureRef.h"
#include "core/maths/LM_Vectors.h"
#include "gui/forms/LM_GUI_Main.h"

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

void ShowClassSelect();              // creates, opens and maximises it; the cursor to its middle
TClassSelect* ClassSelect();         // null while none is open
void ClassChosen();                  // the transition's change: to the character creation
void CancelClassSelect();            // fades back to the main menu
