// Pointing into a 3D view: a pixel of the view turned into a ray, where that ray meets a plane, the
// nearest scene mesh it hits, and where the camera must stand to frame a node. The camera's click
// mode, the player's aiming and target choice, the cursor and the screens that show one object use
// these; the viewport form's own methods only pass its view on.
//
// Pixels are client pixels of the view: x to the right, y downwards, 0 <= x < ViewSize x and
// 0 <= y < ViewSize y.
//
// Threads: main thread (reads the view's camera and the scene's sectors as the frame left them).
#pragma once

#include <cstdint>

#include "core/maths/LM_Vectors.h"

class T3DNode;
class T3DView;

// NodeFlag bit of a node the pointer passes through (hidden from picking even when nearest).
inline constexpr uint32_t NF_PickHidden = 0x4000000;
// NodeFlag bits a node needs to be picked: a mesh (geometry with mesh data).
inline constexpr uint32_t NF_PickableKind = 0x89;

// What a pick found.
struct TViewportPick {
    T3DNode* HitNode = nullptr;        // the node hit, null when none (borrowed)
    TA3f HitPoint{};                   // the hit, or where the ray crosses the ground y = 0
    TA3f RayDir{};                     // unit direction of the ray, camera-sector space
    TA3f RayOrigin{};                  // the ray's start on the near clip distance
    float HitDist = 0;                 // RayOrigin to HitPoint along RayDir
    int32_t HitFace = 0;               // the face the node's ray query reported; 0 without a hit
};

// A ray in camera space: Origin on the near clip distance, Dir reaching to the view's depth limit
// (not normalised: its length is the depth range).
struct TViewRay {
    TA3f Origin{};
    TA3f Dir{};
};

// The ray through pixel (X, Y), in camera space.
void ViewportPointToRay(const T3DView& View, TViewRay& Ray, float X, float Y);

// Where the ray through pixel (X, Y) meets the plane {p : p . (Plane xyz) = Plane w}, with the
// camera's world matrix (or Mat, for a plane given in another frame) taking the ray out of camera
// space. The ray parameter counts in depth ranges, so a point behind the eye is answered too. False,
// Hit untouched, when the ray runs parallel to the plane (or so nearly that the point would not be
// finite).
bool ViewportRayPlaneHit(const T3DView& View, int32_t X, int32_t Y, const TA4f& Plane, TA3f& Hit);
bool ViewportRayPlaneHitM(const T3DView& View, int32_t X, int32_t Y, const TA4f& Plane, const TA4x3f& Mat, TA3f& Hit);

// The nearest mesh of the view's scene under pixel (X, Y) that the view sees (a sector and a node
// sharing a bit with the view's VisMask, not NF_PickHidden). Each mesh is asked through its own ray
// query (its kd-tree when it has one), only when its bounding sphere touches the ray up to the
// nearest hit so far. Without a hit the pick holds the ray's crossing of the ground plane y = 0
// (HitDist negative when that lies behind the eye; 0, at the ray's origin, for a ray parallel to
// the ground). A pixel outside the view returns false and leaves Pick as it was. True when a node
// was hit.
bool PickViewportNode(const T3DView& View, TViewportPick& Pick, float X, float Y);

// Moves the view's camera target onto Node's bounding centre and the camera, keeping its direction
// of view, to where the node's bounding sphere (radius at least 20), enlarged by Factor, fills the
// vertical field of view. Both are left for the next viewer update to rebuild. Nothing for a null
// node or a camera without a target.
void FrameSceneInView(T3DView& View, T3DNode* Node, float Factor);
