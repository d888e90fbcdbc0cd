// Skinning: a character (or any object built from separate body-part meshes) drawn as one combined
// mesh, the skin ("_SKIN"), whose vertices follow the moving part nodes, its bones.
//
// Run time (LM_Skinning.cpp): TSkinController2, the skin's geometry controller, keeps the matrix
// palette (bone k -> the world matrix of its node), the bind matrices and the bind positions, and
// blends up to four bone matrices per vertex on the CPU into positions, normals, tangents and
// motion deltas. It writes straight into the mapped vertex buffer, or into a CPU copy that is
// uploaded whole. It also keeps the skin's bounds from its bones and paints blood into the alpha of
// the vertex colours. TSkinningManager2, a scene plug-in, re-skins each moved, visible skin once per
// scene validation.
//
// Skin building (LM_Skinning_Build.cpp): a hierarchy of part meshes (ObjFlag OF_SkinPart) becomes
// one skin. Every part gets a bone; vertices near a part's seams (the top bits of the faces'
// smoothing groups) get the neighbouring part as a second bone, so joints bend smoothly; then the
// parts are merged into the skin and hidden.
//
// Bone numbers are outside data (content files, the character factory): every skin's weights are
// checked against its palette before it is first skinned, and a skin that names a bone its palette
// lacks is refused with a message and never skinned (see CheckSkinWeights).
//
// Ownership: a controller belongs to its skin mesh (GeomCtrl). The palette borrows the bones' world
// matrices: the bone nodes stay owned by the scene, and a skin never outlives its hierarchy (it is a
// child of it). A master's controller and its instances share the bind and scratch matrices.
// The manager belongs to its scene (a plug-in) and only lists controllers.
//
// Threads: everything here runs on the main thread (it writes GL buffers), except
// QueueSkinBlood, which any thread may call: the simulation thread's hits are queued and painted by
// the next scene validation on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scene/content/LM_ContentFormat.h"
#include "scene/meshes/LM_Mesh.h"
#include "scene/world/LM_Scenes.h"

class TSkinningManager2;

// -- Flags ---------------------------------------------------------------------------------------------
// OF_SkinPart (ObjFlag of a mesh that is a part, a bone, of a skin) is a bit of the content format
// (LM_ContentFormat.h): files carry it.
enum : uint32_t {
    OF_SkinPartHidden = 0xC0000,      // ObjFlag bits a collapsed part gets: no longer drawn itself
    OF_SkinMesh = 0x10D030,           // ObjFlag of a new skin: world space, deltas, corner maps, ...
    NF_SkinMesh = 0x4001000,          // NodeFlag bits a new skin gets (built at run time)
    OF_SkinBuilt = 0x8,               // ObjFlag of a root whose skin is built already
    SKW_DatFlg = 0x02A41000,          // DatFlg of a skin-weight stream made by the builder
    SKW_MapFlg = 0x04000001,          // its MapFlg: one entry per position
    // Seam rings in the top bits of a face's smoothing word, and the neighbour weight of each.
    SEAM_Ring1 = 0xC0000000,          // at the cut: 0.5
    SEAM_Ring2 = 0x30000000,          // 0.25
    SEAM_Ring3 = 0x0C000000,          // 0.125
};

// The unit's state in one record: tests reset it with ResetSkinningState(). Main thread.
struct TSkinningState {
    // Buffer usage of skin vertex buffers (GL_STATIC_DRAW at start; settled by each new scene). 0
    // when there are no vertex-buffer objects or "DynamicVBO" is off: skins are then built in client
    // memory, have no CPU copies and are written in place.
    uint32_t SkinVBUsage = 0x88E4;
};
TSkinningState& SkinningState();
void ResetSkinningState();

// A neighbouring part and where it joins, in the part's own frame.
struct TSkinPivot {
    P3DNode node = nullptr;           // borrowed
    TA3f pos{};
};
using TDASkinPivot = std::vector<TSkinPivot>;

// ====================================================================================================
// TSkinController2
// ====================================================================================================
class TSkinController2 : public TGeomController {
public:
    TSkinController2();
    ~TSkinController2() override;     // leaves its manager's list

    // -- Geometry controller operations --
    // A controller for Node (an instance of the skin): bind and scratch matrices shared with this
    // one, the palette filled from Node's parent hierarchy (at most Matrices bones).
    std::unique_ptr<TGeomController> CreateInstance(TGeometry& Node) override;
    std::unique_ptr<TGeomController> CreateCopy(TGeometry& Node) override;
    void ShiftCoords(const TA3f& Shift) override;   // bounds and stored previous positions move

    // -- Entering a scene (the manager calls these in this order) --
    // Bind positions (unless the builder or the master gave them) and, with SkinVBUsage, a CPU copy
    // of each buffer object taken once from what the compile wrote (mapping, colours, tangents).
    void InitVBCopies();
    bool UpdateBV();                  // bounds from the bones; true when a bone moved (State := 2)
    void InitialiseDeltas();          // previous positions := skinned ones: the first deltas are zero

    // -- Skinning --
    // Positions, normals, tangents and deltas into each drawn part: its CPU copy, uploaded whole
    // afterwards, or its store mapped for writing (client memory in place). State - 1; ValidateID := 1.
    void ApplySkinningD();
    void ApplySkinningM();            // stream 0 := the skinned bind positions, in the skin's frame
    // Blood: lowers the alpha of the vertex colours around a hit (Pos, Vel in world space unless
    // the skin is not, Rds the squared radius); never raises it. Paints CPU copies (uploaded by the
    // next skinning, which a resting skin is then given) and client memory; a buffer object without a
    // copy gets none. Main thread; other threads use QueueSkinBlood.
    void ApplyBlood(const TA3f& Pos, const TA3f& Vel, float Rds);

    // -- Bones (skin building) --
    // Bone number of Node (1-based); registers it on first use: palette entry, ObjHandle, bind matrix.
    int32_t AddMatrix(T3DNode& Node);
    // Adds part P and, recursively, its skin-part children, with seam weights (LM_Skinning_Build.cpp).
    void AddSkinnedNode(TMesh& P);
    // True when every vertex of the skin names bones 1..Matrices (first bone always, the rest until
    // a 0) and the weight stream covers every position; else false and Why says what is wrong.
    bool WeightsValid(std::string& Why) const;

    // -- Fields --
    TMesh* Mesh = nullptr;            // the skin (borrowed: it owns us)
    int32_t Matrices = 0;             // bones B
    std::vector<const TA4x3f*> MatrixPal;   // bone k -> its node's WrlMat (borrowed)
    std::shared_ptr<std::vector<TA4x3f>> PoseMat;   // bone k -> bind matrix: skin space into bone space
    std::shared_ptr<std::vector<TA4x3f>> CntMat;    // bone k -> current matrix (scratch)
    std::vector<std::vector<uint8_t>> VBCopy;       // per part, a CPU copy of its vertex store; empty = none
    std::vector<TA3f> VrtxDat;        // the bind positions (stream 0 as built; instances copy it)
    uint32_t State = 0;               // validations that still re-skin
    // Pivots of a part while parts are added (the character factory); unset = the part's hierarchy.
    std::function<void(T3DNode& Node, TDASkinPivot& Pivots)> GetNodeList;
    uint32_t BloodRng = 0x2545F491u;  // state of the blood noise; set it for a repeatable stain
    bool Refused = false;             // bad weights: never skinned (reported once)
    const uint64_t Id;                // for queued blood: never reused while the program runs
    TSkinningManager2* Manager = nullptr;   // the manager that lists us (borrowed)

private:
    void ComputeCntMat(bool InMeshFrame);
    // False when Refused, or when the weights fail their check (reported once). The check runs again
    // only when the weight block or the palette changed since it last passed.
    bool CheckBeforeUse();
    const void* CheckedWeights = nullptr;
    int32_t CheckedEntries = -1, CheckedBones = -1;
};

// ====================================================================================================
// TSkinningManager2: the scene plug-in that re-skins moved, visible skins once per validation.
// ====================================================================================================
class TSkinningManager2 : public TScenePlugin {
public:
    explicit TSkinningManager2(TScene& Scene) : Scene(&Scene) {}
    ~TSkinningManager2() override;    // its controllers forget it

    void AddObject(P3DNode Node);     // a geometry with a skin controller entered the scene
    // Queued blood first, then per controller: bounds; skinned while State != 0 and the skin or
    // its shadow is seen.
    void TransformsModified(TScene& Scene);
    void RemoveNodes(TSector* Sector);   // controllers of skins in Sector are forgotten
    void Forget(TSkinController2* Ctrl);

    int32_t SkinCtrls() const { return int32_t(SkinCtrl.size()); }
    std::vector<TSkinController2*> SkinCtrl;   // borrowed: the controllers belong to their skins
    TScene* Scene = nullptr;          // borrowed: the scene owns us
};

// The scene-creation hook: settles SkinVBUsage and gives the scene its manager.
void SkinningSceneHook(TScene& Scene);
// Joins SkinningSceneHook to SceneCreatedHook; registers the content reader's skin builder (skins of
// files read).
void InitialiseSkinning();
void FinaliseSkinning();              // leaves the scene hook list; unregisters the skin builder

// A skin is seen when its view bit is set, or a light that sees it has a view in common with it.
bool SkinIsSeen(const TGeometry& Skin);

// ====================================================================================================
// Blood from other threads
// ====================================================================================================
struct TSkinBlood {
    uint64_t SkinId = 0;              // TSkinController2::Id
    TA3f Pos{}, Vel{};
    float Rds = 0;                    // squared radius
};
// Any thread. Painted by the next TransformsModified (or RunQueuedSkinBlood) on the main thread; a
// hit on a skin that is gone by then is dropped. The id form needs no live controller: a character
// body can keep its skin's Id and queue hits without touching the skin from its own thread. At most
// 4,096 hits wait at a time; more in one frame are dropped (blood is cosmetic).
void QueueSkinBlood(uint64_t SkinId, const TA3f& Pos, const TA3f& Vel, float Rds);
inline void QueueSkinBlood(const TSkinController2& Skin, const TA3f& Pos, const TA3f& Vel, float Rds) {
    QueueSkinBlood(Skin.Id, Pos, Vel, Rds);
}
// Main thread: paints every queued hit whose skin still exists; returns how many were painted.
int32_t RunQueuedSkinBlood();
size_t QueuedSkinBlood();             // any thread

// ====================================================================================================
// Checks on plain records (the content reader calls these on what it read)
// ====================================================================================================
// Every weight names bones 1..Bones (first bone always, the others until the first 0) with finite
// weights. False with Why set (vertex and bone named) otherwise.
bool CheckSkinWeights(std::span<const TSkinWgt> Weights, int32_t Bones, std::string& Why);

// ====================================================================================================
// Skin building (LM_Skinning_Build.cpp)
// ====================================================================================================
// Neighbour weight of each position of Mesh from the seam bits of the faces that use it (0.5, 0.25,
// 0.125 or 0); one per stream-0 entry.
std::vector<float> SeamWeights(const TMesh& Mesh);
// Merges part P (its master's data, its own parts or its master's) into skin S with face id FaceID.
// False, reported ("Skinning", "Error collapsing skin part: " + name), S unchanged, on bad data.
bool CollapseSkinPart(TMesh& S, TMesh& P, uint32_t FaceID);
// Each part's faces made contiguous (stable), parts in order; VBMode := SkinVBUsage; MatID dropped.
void SortMeshFacesByMaterial(TMesh& S);
void ClearHandles(T3DNode& Root);     // ObjHandle := 0 on the whole hierarchy
// The content reader's builder: the skin of the part hierarchy at Root, made a child of Root, its
// parts collapsed and hidden. Null when Root is already built; null and reported (naming Source, the
// file, when given) when Root is not a skin part or its weights name bones the palette lacks - the
// parts are then left as they were, drawn on their own.
TSkinController2* BuildContentSkin(TMesh& Root, std::string_view Source = {});
// What the content reader calls once a file's nodes are linked: every top-level node in Nodes that is
// a skin part and its own master gets its skin. Returns the number of skins built.
int32_t BuildContentSkins(std::span<const P3DNode> Nodes, std::string_view Source);
// The character factory's builder: bones numbered beforehand in H's ObjHandle; palette from H2's
// nodes when given (pose from H). The caller collapses the parts and sorts the faces. The skin is
// returned to the caller (its controller is Skin->GeomCtrl). Null (reported) when a bone number is
// used twice or is out of range.
std::unique_ptr<TMesh> BuildSkinnedMesh(TMesh& H, TMesh* H2);
