// The character view: a small 3D viewport with a scene of its own that shows one character standing
// before a backdrop (the inventory's body panel shows the player). The character is a real body,
// built from its record by the character factory and stepped by the simulation thread; it turns its
// head and shoulders toward the camera. A click on the body shows the description of the item under
// the pointer, a drag takes a worn or held item off; items dropped on the body are put on or taken
// into a hand (QV_EquipJobs.h). A view that mirrors a body in the world (ExtMotile, the player's)
// repeats every change on that body.
//
// Picking: the body's skin is skinned on the CPU and the ray tested against it (each face names the
// worn item it came from, 0 for bare skin); then every other mesh of the scene that is not a limb
// of the body, nearer than that hit: a held item, whose hand is told.
//
// Replacing the body: the old body is queued for removal and freed once the simulation has let go of
// it (the scene's removal queue and the simulation's release of its nodes), never after a guessed
// wait.
//
// Threads: the main thread; the body's behaviour (TCharViewBehaviour) runs on the simulation thread
// and reads only LookPos and LookVOffset, which the main thread writes atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "characters/body/QV_MotileBody.h"
#include "game/ui/items/QV_Inventory.h"
#include "render/views/LM_GUI_3DViewport.h"

class TMesh;
class TMaterialManager3;
class TGUIItemContainer;
struct TQVCharacter;
struct TItemDragData;

// The shown body's behaviour: the head and shoulders turned slowly toward the camera, never more
// than 1.05 radians from the body's heading.
class TCharViewBehaviour : public TMotileBehaviour {
public:
    explicit TCharViewBehaviour(TMotileDynamics* Body) : TMotileBehaviour(Body) {}
    void Process() override;
    float LookYaw = 0;
    std::atomic<float> LookVOffset{0.15f};
    std::atomic<float> LookX{-200}, LookY{160}, LookZ{360};   // the point looked at (the camera)
};

// What a pick found on the shown body.
struct TBodyItemPick {
    uint32_t UID = 0;      // 0: nothing
    uint32_t State = 0;
    int32_t Hand = 0;      // 1 or 2: the hand holding it; 0: worn (or nothing)
    float Dist = 0;
};
// The pick along a world ray (Dir normalised, at most Length long) against Body's skin Skin and the
// other meshes of Scene; the state from Record (the hand set for a held item, the worn list else).
TBodyItemPick PickBodyItem(TScene& Scene, TMesh* Skin, const TMotileDynamics& Body, const TQVCharacter* Record, const TA3f& Origin,
                           const TA3f& Dir, float Length);
// The body's skinned mesh: depth first, the first node with NodeFlag bit $4000000.
TMesh* FindSkinMesh(T3DNode& Root);
// The hand (1 or 2) whose item's node is Node or holds it; 0 when none.
int32_t FindHandOfNode(const TMotileDynamics& Body, const T3DNode* Node);

// The simulation the views' scenes get: the program's thread (AddSceneSimulation) unless a test
// sets its own.
extern std::function<void(TScene& Scene)> CharacterViewSimulation;

class TCharacterView : public T3DViewport {
public:
    explicit TCharacterView(TGUIForm* ParentForm);
    ~TCharacterView() override;

    // Shows Record's character (borrowed: it must outlive the view or the next load); false when
    // the factory could not build it (the view is then empty).
    bool LoadCharacter(TQVCharacter& Record);
    // The body was rebuilt in place: its skin is found again.
    void CharChanged();
    // The scene (with the body) handed to the deferred release, the view left empty; false when it
    // had none. Close and the program's end do it.
    bool ReleaseScene();
    // The item under the press point (0 when none) and its state; DragHand follows.
    uint32_t GetItemSelection(uint32_t& State);
    // The pick along a ray through client pixel (X, Y).
    TBodyItemPick PickAt(float X, float Y);
    // The hand a dropped weapon asks for: 1 with the dual-wielding technique and the cursor in the
    // right half of the view, else 0.
    int32_t GetTargetHand() const;
    // Whether the body takes the item: apparel, a shield, or a weapon it can wield.
    bool AcceptsItem(uint32_t UID) const;

    // -- Form --
    bool Close(PGUIControl Sender) override;
    int32_t QueryDragDrop(uint32_t DragID, int32_t Hit) override;
    int32_t DoDragDrop(TDragData& Drag, int32_t Hit) override;
    int32_t DragDropped(TDragData& Drag, int32_t Hit) override;

    // -- Fields --
    TQVCharacter* CharData = nullptr;     // borrowed: the shown record
    TMesh* CharSkin = nullptr;            // borrowed: the body's skin
    TMotileDynamics* Motile = nullptr;    // borrowed: the shown body
    T3DNode* CharNode = nullptr;          // borrowed: its root
    TMotileDynamics* ExtMotile = nullptr; // borrowed: the world body this view mirrors
    TCharViewBehaviour* Behaviour = nullptr;   // borrowed: the body's
    int32_t DragHand = 0;
    float CamZoom = 410, ViewPitch = 0.15f;
    TA3f CamPos{-200, 160, 360}, CamTgtPos{0, 90, 0};
    TA4x3f ICharTrn = IdentityMat4x3;
    int32_t UpdateLock = 0;
    bool PreviewMode = false;
    TGUIItemContainer* RemCont = nullptr;      // borrowed: the owner's bag
    TGUIItemContainer* LinkedCont = nullptr;   // borrowed
    SharedItemRemHandler ItemRemHandler;
    std::function<void(uint32_t UID, uint32_t State)> OnRemItem;
    std::function<void()> OnChangeApparel, OnItemsChanged;
    std::function<void(TItemDragData& Drag)> OnDropNewItem;
    std::function<bool(uint32_t DragID)> OnQueryDrop;
    std::function<bool()> AllowObjectGrab;
    std::function<void(TItemDragData& Drag, int32_t Hit)> OnItemDragDropped;

private:
    std::unique_ptr<TMaterialManager3> Materials;   // the scene's; handed on as the scene goes
    void PlaceCamera();
    void Redraw();
    bool DropOnBody(TDragData& Drag, TItemDragData& D);
    void FinishBodyDrop(TDragData& Drag, TItemDragData& D, TGUIItemContainer* Bag);
};

// Whether V is a character view still open (follow-ups of hand jobs may outlive their view).
bool CharacterViewOpen(const TCharacterView* V);
// Cursor actions of the view (left click: the item's description; left drag: take it off).
inline constexpr uint32_t CA_Inspect = 0x2001, CA_Drag = 0x4001;
