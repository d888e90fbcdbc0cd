// The character view (see the header).
#include "game/ui/items/QV_CharacterView.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <chrono>
#include <set>
#include <thread>

#include "characters/body/QV_FrontEnd.h"
#include "core/maths/LM_Matrices.h"
#include "game/data/characters/QV_CharacterEquip.h"
#include "game/data/factory/QV_CharacterFactory.h"
#include "game/data/factory/QV_CharacterSpawn.h"
#include "game/data/items/QV_ItemRecords.h"
#include "game/data/objects/QV_ObjectDB2.h"
#include "game/data/world/QV_Instances.h"
#include "game/ui/items/QV_EquipJobs.h"
#include "game/ui/items/QV_ItemContainer.h"
#include "game/ui/items/QV_ItemDrag.h"
#include "game/ui/items/QV_ItemPictures.h"
#include "game/ui/items/QV_ItemWindows.h"
#include "game/ui/world/QV_PlayerLight.h"
#include "gui/forms/LM_GUI_Cursor.h"
#include "physics/bodies/LM_Dynamics.h"
#include "physics/simulation/LM_Dynamics_Sim.h"
#include "physics/simulation/LM_Dynamics_Thread.h"
#include "render/views/LM_Picking.h"
#include "render/materials/LM_Materials.h"
#include "render/renderer/LM_Renderer.h"
#include "render/views/LM_SceneEditor.h"
#include "core/base/LM_HookOrder.h"
#include "core/state/LM_ProgramState.h"
#include "scene/world/LM_SceneContent.h"
#include "scene/animation/LM_Skinning.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Lights.h"
#include "scene/world/LM_Scenes.h"
#include "world/env/LM_SceneEnvironment.h"

// Shows one character's body in a scene of its own and lets the player pick, take off and put on
// its items with the cursor. The constructor builds the scene, its materials and the camera, and
// LoadCharacter spawns the body into it. Redraw passes the camera's place to the behaviour, whose
// Process turns the look and the facing towards it. A pick leaves its hand in DragHand, which
// DragDropped later reads to tell a worn item from a held one. ReleaseScene must run before the
// view goes, because the simulation may still hold the scene; the material managers then wait on a
// shared list.
std::function<void(TScene& Scene)> CharacterViewSimulation;

namespace {

constexpr uint32_t NF_SkinNode = 0x4000000;
constexpr uint32_t NF_MeshKind = 0x89;
// PCFlags of a controlled limb and the state bit of a previewed shop item.
constexpr uint32_t PCF_ControlledLimb = 0x12000000, StatePreview = 0x80000000u;
constexpr int32_t DualWieldTechnique = 8, TechniqueBand = 5000;
constexpr float Pi = 3.14159265f;

// Every constructed view that is neither closed nor destroyed. The shutdown handler walks it and
// CharacterViewOpen looks addresses up in it.
std::set<const TCharacterView*>& OpenViews() {
    static std::set<const TCharacterView*> Views;
    return Views;
}

// The material managers of views' scenes that wait for the simulation to let go: a scene's
// materials must outlive it. Freed once no scene waits any more.
// Each manager is moved off its scene's lists onto lists of its own first (as the item pictures'
// renderer does): the scene frees itself without reaching into the manager, and the manager frees
// its materials last.
struct TRetiredMaterials {
    // Declared before Manager so that implicit destruction, which runs in reverse order, also
    // frees the manager before the lists it is attached to.
    std::unique_ptr<TSceneMaterials> Parked;
    std::unique_ptr<TMaterialManager3> Manager;
};
std::vector<TRetiredMaterials>& RetiredMaterials() {
    static std::vector<TRetiredMaterials> M;
    return M;
}
void FreeRetiredMaterials() {
    // Runs first so that scenes which can go now no longer count below. While one still waits, all
    // the managers stay, since the list doesn't record which scene uses which.
    SceneNodeFreeHandler();
    if (DeferredScenes() != 0) return;
    for (TRetiredMaterials& R : RetiredMaterials()) {
        R.Manager.reset();
        R.Parked.reset();
    }
    RetiredMaterials().clear();
}

// The views' scenes hold the factory's materials: they go before the factory lets go of them (and
// the game view of its own), the simulation's release waited for (bounded) as the game view waits;
// a simulation thread that has ended already lets go of its scenes at once.
constexpr int32_t ShutdownCharacterViews = HookOrder::ShutdownCharacterFactory - 5;
void CharacterViewsContextShutdown() {
    // Scenes that were already waiting are not this handler's to wait for: with 2 before and 3
    // views released, the loop ends once the count is back to 2.
    const int32_t Before = DeferredScenes();
    for (const TCharacterView* V : std::vector<const TCharacterView*>(OpenViews().begin(), OpenViews().end()))
        const_cast<TCharacterView*>(V)->ReleaseScene();
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SimulationPauseTimeoutMs);
    for (;;) {
        SceneNodeFreeHandler();
        if (DeferredScenes() <= Before) break;
        TSimThread* Thread = SimulationThread();
        if (Thread && !Thread->Running()) {
            // Ended (the program is closing): nothing steps the scenes any more.
            Thread->LetGoOfAll();
            SceneNodeFreeHandler();
            break;
        }
        // Without a simulation thread more waiting would change nothing, and past the deadline the
        // shutdown goes on. FreeRetiredMaterials then keeps the managers if scenes are still
        // deferred.
        if (!Thread || std::chrono::steady_clock::now() >= Deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FreeRetiredMaterials();
}

// Brings an angle into -Pi .. Pi by whole turns, so a difference of two headings takes the short
// way round: 3.5 becomes about -2.78.
float Wrapped(float A) {
    while (A > Pi) A -= 2 * Pi;
    while (A < -Pi) A += 2 * Pi;
    return A;
}

// The horizontal part of V at unit length. A vertical or zero V gives +Z, so callers get a usable
// direction without a division by zero.
TA3f Flat(TA3f V) {
    V[1] = 0;
    const float L = LengthVec3(V);
    return L > 0 ? TA3f{V[0] / L, 0, V[2] / L} : TA3f{0, 0, 1};
}

// Möller-Trumbore on both sides of the face (a garment is seen from inside through an open sleeve
// or collar). t of the hit, or a negative number.
float RayTriangle(const TA3f& O, const TA3f& D, const TA3f& A, const TA3f& B, const TA3f& C) {
    TA3f E1, E2, P, T, Q;
    SubVec3To(E1, B, A);
    SubVec3To(E2, C, A);
    CrossVec3To(P, D, E2);
    const float Det = DotVec3(E1, P);
    // A determinant near zero means the ray runs along the face's plane or the face has no area.
    // Testing its absolute value lets both windings through.
    if (std::fabs(Det) < 1e-12f) return -1;
    const float Inv = 1 / Det;
    SubVec3To(T, O, A);
    const float U = DotVec3(T, P) * Inv;
    if (U < 0 || U > 1) return -1;
    CrossVec3To(Q, T, E1);
    const float V = DotVec3(D, Q) * Inv;
    if (V < 0 || U + V > 1) return -1;
    // Negative too when the face lies behind the origin, so the caller must test the sign.
    return DotVec3(E2, Q) * Inv;
}

// The nearest face of Mesh along the world ray within Best (the mesh's own positions, stream 0);
// Best shortened to it. -1 when none.
int32_t NearestFace(TMesh& Mesh, const TA3f& Origin, const TA3f& Dir, float& Best) {
    // Faces and VrtDats hold the last index, not a count, so a negative value means there are
    // none.
    if (Mesh.Faces < 0 || Mesh.VrtDats < 0 || !Mesh.VrtDat[0].Data) return -1;
    TA4x3f Inv;
    InvertAffine4x3(Inv, Mesh.WrlMat);
    TA3f O, D;
    TransformVec3(O, Origin, Inv);
    RotateVec3(D, Dir, Inv);
    // The length a world unit has in the mesh's space. For a mesh scaled by 2 it is 0.5: a Best of
    // 10 becomes a Near of 5, and a hit at 3 gives a Best of 6. The comparison also turns away
    // NaN.
    const float Scale = LengthVec3(D);
    if (!(Scale > 0)) return -1;
    ScaleVec3(D, 1 / Scale);
    const TVertexData& P = Mesh.VrtDat[0];
    const TA3f* Pos = P.As<const TA3f>();
    int32_t Hit = -1;
    float Near = Best * Scale;
    for (int32_t F = 0; F <= Mesh.Faces; ++F) {
        const int32_t I0 = Mesh.CornerPosition(F, 0), I1 = Mesh.CornerPosition(F, 1), I2 = Mesh.CornerPosition(F, 2);
        // A face with a corner outside the position stream is passed over, so the reads below stay
        // inside the data.
        if (I0 < 0 || I1 < 0 || I2 < 0 || I0 >= P.Entries || I1 >= P.Entries || I2 >= P.Entries) continue;
        const float T = RayTriangle(O, D, Pos[I0], Pos[I1], Pos[I2]);
        // The strict comparison keeps the earlier face on a tie, and across calls sharing Best the
        // earlier mesh.
        if (T > 0 && T < Near) {
            Near = T;
            Hit = F;
        }
    }
    if (Hit >= 0) Best = Near / Scale;
    return Hit;
}

// Both bits of the mask must be set, and the part must have a controller of 1 or more.
bool IsControlledLimb(const T3DNode& N) {
    const auto* P = dynamic_cast<const TMotilePart*>(N.PhysObj.get());
    return P && (P->PCFlags & PCF_ControlledLimb) == PCF_ControlledLimb && P->ControllerID >= 1;
}

// Walks the whole tree, going into the children of nodes it leaves out. Skin nodes are not
// collected, because PickBodyItem tests the skin by itself and reads its items per face.
void CollectMeshes(T3DNode& N, std::vector<TMesh*>& Out) {
    if (auto* M = dynamic_cast<TMesh*>(&N); M && (N.NodeFlag & NF_MeshKind) == NF_MeshKind && !(N.NodeFlag & NF_SkinNode)) Out.push_back(M);
    for (const auto& C : N.ChildList()) CollectMeshes(*C, Out);
}


// The state of the item: a hand set's for a held one, the worn list's else.
uint32_t StateOf(const TQVCharacter* R, uint32_t UID, int32_t Hand) {
    if (!R || UID == 0) return 0;
    // Hand is 1-based, as FindHandOfNode returns it: 1 reads set 0 and 2 reads set 1. The mask
    // keeps the index to those two.
    if (Hand > 0) return R->HandEq[size_t(Hand - 1) & 1].IState;
    for (const TGameItemRef& E : R->Equip)
        if (E.iUID == UID) return E.IState;
    return 0;
}

void InspectAction(void* Obj, TCursor&, int32_t&, TCursorUpdateProc&) {
    auto* V = static_cast<TCharacterView*>(Obj);
    uint32_t State = 0;
    const uint32_t UID = V->GetItemSelection(State);
    if (UID && V->RemCont && ItemContainerHooks().ShowItemPopUp) ItemContainerHooks().ShowItemPopUp(UID, State, *V->RemCont);
}

void DragAction(void* Obj, TCursor&, int32_t& Result, TCursorUpdateProc&) {
    auto* V = static_cast<TCharacterView*>(Obj);
    // Set before the tests, so each early return leaves this result; only a started drag replaces
    // it.
    Result = 1;
    if (!V->CharSkin || (V->AllowObjectGrab && !V->AllowObjectGrab())) return;
    uint32_t State = 0;
    const uint32_t UID = V->GetItemSelection(State);
    if (UID == 0 || !StartItemDrag(V, UID, State)) return;
    // A previewed shop item can be tried on but not carried away: no panel accepts its drag.
    if (V->PreviewMode && (State & StatePreview)) GUICursor.DragData.DragID = 0xFFFFFFFFu;
    Result = 0x105;
}

}  // namespace

// -- The behaviour -------------------------------------------------------------------------------------

void TCharViewBehaviour::Process() {
    TMotileDynamics& B = *Owner;
    const TA3f Look{LookX.load(), LookY.load(), LookZ.load()};
    TA3f V;
    SubVec3To(V, Look, B.CharPos);
    V = Flat(V);
    // The look takes 0.7 of the camera's heading from +Z and stops at 1.5 radians. A camera square
    // to the side (1.571) gives about 1.10; one right behind (3.14) would give 2.2 and is held to
    // 1.5.
    const float A = std::clamp(0.7f * std::atan2(V[0], V[2]), -1.5f, 1.5f);
    const float D = std::clamp(Wrapped(A - LookYaw), -1.0f, 1.0f);
    // With D held to 1, the yaw changes by at most 0.05 radians a step, and by less as it nears
    // the goal.
    LookYaw += 0.05f * D;
    TA3f L{std::sin(LookYaw), LookVOffset.load(), std::cos(LookYaw)};
    NormaliseVec3(L);
    B.LookDir = L;
    const TA3f& T = B.Motor.TgtDir;
    // The wanted facing lies 40% of the way from the motor's target direction to the look, so the
    // body turns less than the look does.
    const TA3f Want = Flat({T[0] + 0.4f * (L[0] - T[0]), 0, T[2] + 0.4f * (L[2] - T[2])});
    TA3f& F = B.Motor.FaceDir;
    F = {F[0] + 0.05f * (Want[0] - F[0]), 0, F[2] + 0.05f * (Want[2] - F[2])};
    // Blending two unit vectors shortens the result, so the facing is brought back to unit length
    // each step.
    F = Flat(F);
}

// -- Picking ---------------------------------------------------------------------------------------------

TMesh* FindSkinMesh(T3DNode& Root) {
    if (Root.NodeFlag & NF_SkinNode)
        if (auto* M = dynamic_cast<TMesh*>(&Root)) return M;
    for (const auto& C : Root.ChildList())
        if (TMesh* M = FindSkinMesh(*C)) return M;
    return nullptr;
}

// Climbs from the node to its ancestors, so any mesh inside a held item leads to its hand. Returns
// 1 or 2, and 0 when neither hand holds it.
int32_t FindHandOfNode(const TMotileDynamics& B, const T3DNode* N) {
    for (; N; N = N->Parent)
        for (int32_t H = 0; H < 2; ++H)
            if (B.HandEqp[size_t(H)] && B.HandEqp[size_t(H)]->CObj == N) return H + 1;
    return 0;
}

// Finds the nearest item along a world ray; Dir must be of unit length for Length to be a
// distance. The skin and the separate meshes share Best, so a later mesh counts only when nearer:
// after a skin hit at 4, a mesh at 3 replaces it and one at 5 is ignored.
TBodyItemPick PickBodyItem(TScene& Scene, TMesh* Skin, const TMotileDynamics& Body, const TQVCharacter* Record, const TA3f& Origin,
                           const TA3f& Dir, float Length) {
    TBodyItemPick Pick;
    float Best = Length;
    if (Skin) {
        // Skinning is applied before the test, because NearestFace reads the positions stored in
        // the mesh.
        if (auto* Ctrl = dynamic_cast<TSkinController2*>(Skin->GeomCtrl.get())) Ctrl->ApplySkinningM();
        const int32_t F = NearestFace(*Skin, Origin, Dir, Best);
        if (F >= 0) {
            // The skin carries an item per face. A face beyond the table counts as no item, yet
            // still hides what lies behind it.
            Pick.UID = size_t(F) < Skin->FaceID.size() ? Skin->FaceID[size_t(F)] : 0;
            Pick.Dist = Best;
        }
    }
    std::vector<TMesh*> Meshes;
    CollectMeshes(Scene, Meshes);
    for (TMesh* M : Meshes) {
        // Skipped before the ray test, so these limbs neither get picked nor shorten Best and hide
        // an item behind them.
        if (IsControlledLimb(*M)) continue;
        if (NearestFace(*M, Origin, Dir, Best) < 0) continue;
        // Taken even when it is 0: a nearer mesh without an item covers the item found before it.
        Pick.UID = M->FunctionID;
        Pick.Hand = FindHandOfNode(Body, M);
        Pick.Dist = Best;
    }
    if (Pick.UID == 0) Pick.Hand = 0;
    Pick.State = StateOf(Record, Pick.UID, Pick.Hand);
    return Pick;
}

// -- The view ----------------------------------------------------------------------------------------

TCharacterView::TCharacterView(TGUIForm* ParentForm) : T3DViewport(ParentForm) {
    Style &= ~0x8u;
    // Opening a view is also the moment to free what earlier views left waiting.
    FreeRetiredMaterials();
    auto* S = new TScene(true);
    S->Name = StrToCStr("_Inventory");
    // The scene's own materials (the body's generated ones among them), drawn by its renderer.
    Materials = std::make_unique<TMaterialManager3>();
    Materials->AttachScene(S->Mat);
    // The renderer gets a plain pointer while the view owns the manager, which is why the manager
    // has to outlive the scene.
    if (!S->Renderer.empty())
        if (auto* R = dynamic_cast<TRenderer*>(S->Renderer[0].get())) R->Materials = Materials.get();
    SetScene(S);
    // The hook, when set, replaces the default way of giving the scene a simulation.
    if (CharacterViewSimulation) CharacterViewSimulation(*S);
    else AddSceneSimulation(*S);
    // A bright even room: the ambient light and a sun that always shines (it turns with the camera).
    if (auto* E = dynamic_cast<TSceneEnvironment*>(S->Environment)) {
        E->SetAmbientLight({0.64f, 0.65f, 0.66f});
        E->SetAmbientTint({0.75f, 0.75f, 0.75f, 1});
        E->SetSunlightMode(SLM_On);
    }
    PlaceCamera();
    AddCursorAction(CA_Drag, {DragAction, this});
    AddCursorAction(CA_Inspect, {InspectAction, this});
    OnRedraw = [this] { Redraw(); };
    OpenViews().insert(this);
    // One handler serves all views, so it is added only when not yet there.
    if (!OnContextShutdown.Contains(CharacterViewsContextShutdown)) OnContextShutdown.Add(CharacterViewsContextShutdown, ShutdownCharacterViews);
}

// May be called repeatedly: Close, the destructor and the shutdown handler all do, and once the
// scene is gone a call returns false. The pointers into the scene are cleared before it is handed
// over.
bool TCharacterView::ReleaseScene() {
    if (Motile) ForgetHandJobs(*Motile);
    Motile = nullptr;
    CharNode = nullptr;
    CharSkin = nullptr;
    Behaviour = nullptr;
    if (!Scene) return false;
    std::unique_ptr<TScene> S = std::move(Scene);
    View->SetScene(nullptr);
    if (Materials) {
        TRetiredMaterials R{std::make_unique<TSceneMaterials>(), std::move(Materials)};
        // Must come before FreeSceneDeferred takes the scene, as the manager has to be off the
        // scene's material lists by then.
        R.Manager->AttachScene(*R.Parked);
        RetiredMaterials().push_back(std::move(R));
    }
    FreeSceneDeferred(std::move(S));
    return true;
}

TCharacterView::~TCharacterView() {
    // The scene goes with its materials' manager handed on (the viewport would free the scene after
    // this class's members).
    ReleaseScene();
    OpenViews().erase(this);
}

// Compares the address without reading through it, so it can be asked about a view that is already
// destroyed.
bool CharacterViewOpen(const TCharacterView* V) { return V && OpenViews().count(V) != 0; }

void TCharacterView::PlaceCamera() {
    if (!View || !View->Camera) return;
    TCamera& Cam = *View->Camera;
    Cam.FoV = 30;
    TA3f Dir;
    SubVec3To(Dir, CamPos, CamTgtPos);
    NormaliseVec3(Dir);
    TA3f At;
    // CamPos gives only the direction; the distance is CamZoom. With the target at (0, 1, 0),
    // CamPos (0, 1, 5) and a zoom of 3, the camera stands at (0, 1, 3).
    MAddVec3To(At, CamTgtPos, Dir, CamZoom);
    Cam.LclMat[3] = At;
    if (Cam.Target) {
        Cam.Target->LclMat[3] = CamTgtPos;
        // The target's matrices are brought up to date before the camera turns to it.
        Cam.Target->Updatematrices();
    }
    Cam.Updatematrices();
    Cam.LookAtTarget();
}

void TCharacterView::Redraw() {
    DoRender = true;
    // The world position is passed, not CamPos, so the character follows the camera wherever it
    // has been moved.
    if (Behaviour && View && View->Camera) {
        const TA3f& P = View->Camera->WrlMat[3];
        Behaviour->LookX = P[0];
        Behaviour->LookY = P[1];
        Behaviour->LookZ = P[2];
    }
    if (Scene) Scene->SceneTime = uint32_t(MainState().FrameTime);
    // The light comes from over the camera's right shoulder whichever way the camera looks.
    auto* E = Scene ? dynamic_cast<TSceneEnvironment*>(Scene->Environment) : nullptr;
    if (E && E->Sunlight && View && View->Camera) {
        TA3f From;
        RotateVec3(From, TA3f{0.5f, 0.7f, 0.5f}, View->Camera->WrlMat);
        NormaliseVec3(From);
        TA3x3f B;
        BasisFromDir(B, From);
        for (size_t R = 0; R < 3; ++R) E->Sunlight->LclMat[R] = B[R];
        E->Sunlight->Updatematrices();
    }
    // Counts down one per redraw and stops at 0.
    UpdateLock = std::max(0, UpdateLock - 1);
    // The body moves: the view is drawn again next frame; its scene follows the simulation.
    RequestRedraw();
    ValidateViewportScene(*this);
}

// Replaces the body with one spawned from Record, which is borrowed and must stay alive while the
// view uses it. CharData is set even when the load fails; after a failed spawn the view has no
// body.
bool TCharacterView::LoadCharacter(TQVCharacter& Record) {
    CharData = &Record;
    if (!Scene) return false;
    if (CharNode) {
        // The old body leaves; the simulation lets go of it before it is freed (the scene frees a
        // removed node only once its simulation no longer holds it).
        if (Motile) {
            // Pending hand jobs and the spawn are dropped while Motile still points to the body,
            // before the node leaves the scene.
            ForgetHandJobs(*Motile);
            ForgetSpawn(*Motile);
        }
        Scene->RemoveNode(CharNode, RM_DeleteWhenFree);
        CharNode = nullptr;
        Motile = nullptr;
        CharSkin = nullptr;
        Behaviour = nullptr;
        bool Done = true;
        Scene->Validate(Done);
    }
    OwnedNode Root = SpawnCharacter(*Scene, Record, ICharTrn);
    if (!Root) return false;
    Root->Updatematrices();
    auto* B = dynamic_cast<TMotileDynamics*>(Root->PhysObj.get());
    if (!B) return false;
    B->GroundHgt = B->GroundHgtL = ICharTrn[3][1];
    auto Look = std::make_unique<TCharViewBehaviour>(B);
    // Starts from the configured camera place, so the behaviour has something to look at before
    // the first Redraw.
    Look->LookX = CamPos[0];
    Look->LookY = CamPos[1];
    Look->LookZ = CamPos[2];
    // The body owns the behaviour and this is a borrowed pointer, so it must be cleared whenever
    // the body goes.
    Behaviour = Look.get();
    B->Behaviour = std::move(Look);
    // Set only after the last check that can fail, and before Root is moved into the scene.
    CharSkin = FindSkinMesh(*Root);
    T3DNode* Node = Scene->AddChild(std::move(Root));
    const P3DNode List[] = {Node};
    Scene->AppendContent(List);
    CharNode = Node;
    Motile = B;
    PlaceCamera();
    return true;
}

// Has to follow each rebuild of Motile, since the skin mesh found earlier may have been replaced.
// Without a skin, GetItemSelection finds nothing.
void TCharacterView::CharChanged() { CharSkin = CharNode ? FindSkinMesh(*CharNode) : nullptr; }

TBodyItemPick TCharacterView::PickAt(float X, float Y) {
    if (!Scene || !Motile || !View) return {};
    TViewRay Ray;
    ViewportPointToRay(*View, Ray, X, Y);
    // The ray's length is the range of the pick. Dividing the direction by it gives a unit vector,
    // so hit distances come out in world units.
    const float Range = LengthVec3(Ray.Dir);
    if (!(Range > 0)) return {};
    TA3f O, D;
    // The ray arrives in the camera's space; the camera's world matrix takes it to the world,
    // where the meshes are tested.
    TransformVec3(O, Ray.Origin, View->Camera->WrlMat);
    RotateVec3(D, Ray.Dir, View->Camera->WrlMat);
    ScaleVec3(D, 1 / Range);
    return PickBodyItem(*Scene, CharSkin, *Motile, CharData, O, D, Range);
}

uint32_t TCharacterView::GetItemSelection(uint32_t& State) {
    State = 0;
    // Cleared first, so a failed pick leaves no hand from an earlier one. A drag started from this
    // pick relies on the value until DragDropped.
    DragHand = 0;
    if (!CharSkin || CharSkin->FaceID.empty()) return 0;
    int32_t X = GUICursor.CapX, Y = GUICursor.CapY;
    ViewToPage(X, Y);
    PageToClient(X, Y);
    const TBodyItemPick P = PickAt(float(X), float(Y));
    DragHand = P.Hand;
    State = P.State;
    return P.UID;
}

int32_t TCharacterView::GetTargetHand() const {
    if (!CharData) return 0;
    const TSkillDat& S = CharData->Skill[0];
    // One technique entry is open per full 5000 levels, up to the table's size: at level 12000
    // only the first two are searched.
    const size_t Bands = std::min<size_t>(S.SklLvl / TechniqueBand, S.TecDat.size());
    const bool Dual = std::find(S.TecDat.begin(), S.TecDat.begin() + ptrdiff_t(Bands), DualWieldTechnique) != S.TecDat.begin() + ptrdiff_t(Bands);
    if (!Dual) return 0;
    int32_t X = GUICursor.X, Y = GUICursor.Y;
    ViewToPage(X, Y);
    PageToClient(X, Y);
    // The right half of the view means hand 1 and the left half hand 0. This index is 0-based,
    // unlike the hand in a pick.
    return X > ClientRgt / 2 ? 1 : 0;
}

bool TCharacterView::AcceptsItem(uint32_t UID) const {
    switch (EquipKindOf(UID)) {
    case TEquipKind::Apparel:
    case TEquipKind::Shield:
        return true;
    case TEquipKind::Weapon:
        // Without a body a weapon is accepted here, but DropOnBody still refuses the drop.
        return !Motile || BodyCanWield(*Motile, UID);
    default:
        return false;
    }
}

int32_t TCharacterView::QueryDragDrop(uint32_t DragID, int32_t) {
    if (DragID != DragID_Item) return 0;
    if (OnQueryDrop && !OnQueryDrop(DragID)) return 0;
    const TItemDragData* D = CurrentItemDrag();
    return D && AcceptsItem(ItemPictures().ItemUID(D->IHandle)) ? 1 : 0;
}

void TCharacterView::FinishBodyDrop(TDragData& Drag, TItemDragData& D, TGUIItemContainer* Bag) {
    // Set before the source is told, so its handler can already see which view took the item.
    D.DropView = this;
    if (PreviewMode && (D.IState & StatePreview)) {
        // A previewed item's source is told that nothing took it, though the body now shows it.
        if (Drag.Source) Drag.Source->DragDropped(Drag, HC_None);
        return;
    }
    // A bag that was the source only hides its entry, since a held item stays in it as a hidden
    // one. Garments come here with no Bag, so their source gets the ordinary drop on the body.
    if (Bag && Drag.Source == Bag) Bag->HideDropped();
    else if (Drag.Source) Drag.Source->DragDropped(Drag, HC_Body);
}

bool TCharacterView::DropOnBody(TDragData& Drag, TItemDragData& D) {
    if (!CharData || !Motile) return false;
    if (OnDropNewItem) OnDropNewItem(D);
    const uint32_t Dragged = ItemPictures().ItemUID(D.IHandle);
    const uint32_t UID = Dragged ? MakeInstance(Dragged) : 0;
    if (UID == 0 || !ObjHasProp(UID, PB_ItemRec)) return false;
    const bool FromBag = LinkedCont && Drag.Source == LinkedCont;
    switch (EquipKindOf(UID)) {
    case TEquipKind::Apparel: {
        TCApparel A{};
        if (!GetObjRecord(UID, PB_ApparelRec, A)) return false;
        TApparelRemoval Removed = [this](uint32_t U, uint32_t S) {
            if (OnRemItem) OnRemItem(U, S);
        };
        // Conflicts are settled before the garment joins the worn list. Any result but ApparelFits
        // refuses the drop.
        if (CheckApparelConflict(*CharData, A, Removed) != ApparelFits) return false;
        AddWornItem(*CharData, UID, D.IState);
        // Both bodies are built from the same record, so this has to follow AddWornItem.
        if (ExtMotile) RegenMotileCharacterE(*ExtMotile, *CharData);
        RegenMotileCharacterE(*Motile, *CharData);
        CharChanged();
        FinishBodyDrop(Drag, D, nullptr);
        // The bag's total includes worn garments. One of size 3 from elsewhere takes a total of 40
        // to 43; one from the bag was counted already.
        if (LinkedCont && !FromBag) LinkedCont->TotalSize += GetItemSize(UID);
        if (TMotileDynamics* P = PlayerBody()) UpdatePlayerLight(BodySceneOf(*P));
        if (OnChangeApparel) OnChangeApparel();
        if (OnItemsChanged) OnItemsChanged();
        return true;
    }
    case TEquipKind::Weapon:
    case TEquipKind::Shield: {
        const bool Shield = EquipKindOf(UID) == TEquipKind::Shield;
        const int32_t Hand = Shield ? 1 : GetTargetHand();
        const bool Queued = Shield ? EquipShieldItem(*Motile, CharData, UID, D.IState, this)
                                   : EquipHandItem(*Motile, CharData, UID, D.IState, this, Hand);
        // A refused hand change leaves the bag, the other body and the drag's source as they were.
        if (!Queued) return false;
        // A held item keeps a hidden entry in the bag. One that came from elsewhere gets it here,
        // and DragDropped removes it again.
        if (LinkedCont && !FromBag && LinkedCont->AddItem(UID, D.IState | CIS_Hidden)) LinkedCont->SmartPos(LinkedCont->Items() - 1);
        if (ExtMotile) {
            if (Shield) EquipShieldItem(*ExtMotile, CharData, UID, D.IState, nullptr);
            else EquipHandItem(*ExtMotile, CharData, UID, D.IState, nullptr, Hand);
        }
        FinishBodyDrop(Drag, D, LinkedCont);
        if (TMotileDynamics* P = PlayerBody()) UpdatePlayerLight(BodySceneOf(*P));
        return true;
    }
    default:
        return false;
    }
}

int32_t TCharacterView::DoDragDrop(TDragData& Drag, int32_t Hit) {
    TItemDragData* D = Drag.Data.Get<TItemDragData>();
    // An item dropped back on the view it came from is ignored, so it stays on. The return is 0 in
    // every case; the source learns the outcome from FinishBodyDrop.
    if (Hit == HC_None || !D || D->Source == this) return 0;
    DropOnBody(Drag, *D);
    return 0;
}

int32_t TCharacterView::DragDropped(TDragData& Drag, int32_t Hit) {
    TItemDragData* D = Drag.Data.Get<TItemDragData>();
    if (!D || !CharData || !Motile) return 0;
    if (PreviewMode && (D->IState & StatePreview)) Hit = -1;   // a tried-on item comes off even when the drag is cancelled
    if (Hit == HC_None || Hit == HC_None) return 0;
    const uint32_t UID = ItemPictures().ItemUID(D->IHandle);
    // No hand means the picked item was worn: it leaves the record first, then the bodies are
    // rebuilt from it.
    if (DragHand == 0) {
        if (!RemWornItem(*CharData, UID)) return 0;
        // Comes before the rebuild, so the new body already includes what this adds to the record.
        if (((CharData->Profession & ProfRaceBits) >> 8) == 0) EnsureBaseApparel(*CharData);
        RegenMotileCharacterE(*Motile, *CharData);
        if (ExtMotile) {
            RegenMotileCharacterE(*ExtMotile, *CharData);
            UpdatePlayerLight(BodySceneOf(*ExtMotile));
        }
        CharChanged();
        // The bag counts what the character wears: the garment stays counted when it went into the
        // bag, and leaves the count when it went anywhere else.
        if (LinkedCont && GUICursor.DropForm != LinkedCont) LinkedCont->TotalSize -= GetItemSize(UID);
        if (OnItemDragDropped) OnItemDragDropped(*D, Hit);
        if (OnChangeApparel) OnChangeApparel();
        if (OnItemsChanged) OnItemsChanged();
        return 0;
    }
    // DragHand counts from 1 and the hand sets from 0, hence the subtraction.
    UnequipHand(*Motile, CharData, DragHand - 1, this);
    if (ExtMotile) {
        UnequipHand(*ExtMotile, CharData, DragHand - 1, nullptr);
        UpdatePlayerLight(BodySceneOf(*ExtMotile));
    }
    if (LinkedCont && Drag.Source != LinkedCont) LinkedCont->RemoveHiddenItem(D->IHandle, D->IState);
    if (OnItemDragDropped) OnItemDragDropped(*D, Hit);
    return 0;
}

bool TCharacterView::Close(PGUIControl Sender) {
    // Done before the base class closes the form. The destructor repeats both steps, which then
    // find nothing to do.
    ReleaseScene();
    OpenViews().erase(this);
    return T3DViewport::Close(Sender);
}
