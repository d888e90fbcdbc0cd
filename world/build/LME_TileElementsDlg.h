// The "Tiling elements" dialog of the scene editor: the tile's width and depth and the overlap of
// its border band, and an "Apply" that copies the selected mesh's border elements across the tile
// (TTileElements, LME_MeshElements). It works on the mesh selected when it opened, or on the one
// selected at the first apply. The scene tool "Tile elements" opens it.
//
// Ownership: the scene task's form tree owns the dialog. Threads: main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "gui/forms/LM_GUI_Main.h"
#include "world/build/LME_MeshElements.h"

class TScene;
class TSceneTaskInt;

// Control ids, in template order.
enum : uint16_t {
    TED_WidthLabel = 1, TED_Width, TED_DepthLabel, TED_Depth, TED_OverlapLabel, TED_Overlap, TED_TileX, TED_TileZ,
    TED_Apply, TED_Cancel,
};

class TTileElementsDlg : public TGUIForm {
public:
    // The dialog with its ten controls (position, size and caption included), not yet open.
    TTileElementsDlg(TGUIForm* ParentForm, TSceneTaskInt* Task);
    ~TTileElementsDlg() override;      // the tool forgets it, however the tree goes
    // Takes the task's selected mesh (its instance master) and its counts; nothing when the
    // selection is not a mesh.
    void Initialise();
    // The "Apply" button: the controls' width, depth and overlap applied to the mesh. "Tile X" and
    // "Tile Z" are shown and not read: every border element is copied along both axes.
    void Apply();

    TSceneTaskInt* Task = nullptr;     // borrowed: the task owns this dialog's tree
    TScene* Scene = nullptr;
    std::unique_ptr<TTileElements> Tiles;   // the mesh being tiled, once one was selected
};

// The scene tool's action: brings the current scene task's dialog forward, or opens a new one.
void OpenTileElementsDlg();
// The open dialog, or null.
TTileElementsDlg* OpenTileElementsDialog();
