// Rigid bodies in content files: the physics module's reader of the rigid-body node chunk
// ($3DD0B001, registered with the content reader while the module runs) and its writer (the content
// writer's WritePhysicsChunkProc), between a TTetraRBD and the plain record the content format
// keeps (TRigidBodyRecord, scene/content/LM_ContentFormat.h).
//
// A record is outside data: it is checked in full before a body is made - finite positive mass,
// finite points that are not flat, finite point masses and friction, at most MaxColSpheres
// collision spheres each with a finite centre and a positive radius, finite link values. A refused
// record is reported with the node and the file named, and the node is left without a body; the
// rest of the file is read as usual.
//
// Links are stored as authored (points of the node's and the parent's frames); a body whose links
// were turned into working links (PS_Initialised) has them turned back into points as it is written.
// The links read are authored ones: the sector turns them into working links (InitBodyLinks) when it
// sets the body up.
//
// Threads: the main thread, like the content reader and writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "physics/bodies/LM_Dynamics.h"
#include "scene/content/LM_ContentFormat.h"

class TLMCReader;
class TLMCExporter;
struct TManagedMaterial;

// -- Module start and end (the game's module table) ----------------------------------------------
// Registers the rigid-body chunk reader and sets the content writer's physics hook.
void InitialisePhysics();
void FinalisePhysics();               // takes both out again

// -- Records -----------------------------------------------------------------------------------------
// The body a record describes, not yet bound to a node (collision spheres are set by
// ReadRigidBodyChunk once it is); null with Why set when the record is refused.
// With Into, that body (of a class derived from TTetraRBD, say) is filled and returned instead of a
// new TTetraRBD.
std::unique_ptr<TTetraRBD> BodyFromRecord(const TRigidBodyRecord& R, std::vector<TSphere>& Spheres, std::string& Why,
                                          std::unique_ptr<TTetraRBD> Into = nullptr);
// What a body of Node stores in a file; working links are turned back into authored points.
TRigidBodyRecord RecordFromBody(const TTetraRBD& Body, const T3DNode& Node);

// -- The body's material ----------------------------------------------------------------------------
// The renderer's material the body's node is drawn with (its first part's); null when the node has
// no part, or its part's material is not a renderer's.
const TManagedMaterial* BodyMaterial(const TTetraRBD& Body);
// The body's mass and impact sound from that material: InitBodyMaterial with its density and its
// collision sound set (RMass follows the new mass). A body without an authored volume (made in
// code rather than read from content) keeps its mass and takes only the sound; without such a
// material the body stays as it is. False, reported, when the material's density is refused
// (the body keeps its mass). The sector runs it as it sets a body up.
bool InitNodeBodyMaterial(TTetraRBD& Body);

// -- The chunk reader and writer ---------------------------------------------------------------------
// Reads the chunk's record at the reader's position and gives Node its body (Volume and IMass from
// the record's mass). The body of a node whose parent has no physics object is made by the
// reader's GetRBDClass when it is set (a hook that makes no TTetraRBD gives a plain body). With
// the reader's NoNodeChunks the chunk is skipped.
void ReadRigidBodyChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t ChunkEnd);
// Chunk $3DD0B001 for a node whose physics object is a TTetraRBD; nothing for other objects.
void WriteRigidBodyChunk(TLMCExporter& Writer, T3DNode& Node);
