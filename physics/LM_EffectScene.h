// The effects in a scene: the nodes that carry particle systems (a geometry with one part whose
// render procedure refills the system's quads from its published particles and draws them with the
// depth-biased projection), their built-in materials, and the builders the game and the content
// reader call: the blood sprays of a game scene, the dissolve of a rigid body, and the portal
// (placed by content through chunk 0x3DD0E004).
//
// Threads: the builders run on the main thread (they append content to the scene; the simulation
// takes the new systems in with the sector's append). The render procedure runs on the main thread
// inside the renderer's pass and reads the ring only through the system's published copy.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "physics/LM_Blood.h"
#include "physics/LM_Particles.h"
#include "physics/LM_PhysFx.h"

class TGeometry;
class TLMCReader;
class TMaterialManager3;
class TScene;
class TSubObject;
struct TMaterial;

constexpr uint32_t CID_Portal = 0x3DD0E004;

// The built-in material records (stored format) and their names.
inline constexpr const char* BloodPrtMaterial = "_BloodPrt02";
inline constexpr const char* PortalPrtMaterial = "_PrtlPrt01";
inline constexpr const char* DissolvePrtMaterial = "_DispPrt01";
std::vector<uint8_t> BloodPrtRecord();
std::vector<uint8_t> PortalPrtRecord();
std::vector<uint8_t> DissolvePrtRecord();

// The material manager of a scene: the one its renderer draws with; null when nothing draws it.
TMaterialManager3* SceneMaterials(TScene& Scene);
// Name from the manager with one reference, Record stored in its own library first when the
// library lacks it. Null without a manager.
TMaterial* EffectMaterial(TMaterialManager3* Materials, const char* Name, std::span<const uint8_t> Record);

// A geometry node carrying System: one part with Material (one reference handed over; null = a
// part that is not drawn), the system bound and configured from Desc, the part's render procedure
// the system's quads. The node is not in a scene yet.
std::unique_ptr<TGeometry> NewParticleGeometry(std::unique_ptr<TParticleSystem> System,
                                               const TParticleSysDescriptor& Desc, TMaterial* Material,
                                               const char* Name);
// The system a node made by NewParticleGeometry carries; null for any other node.
TParticleSystem* NodeParticles(const T3DNode* Node);

// The scene's blood sprays: made, appended and remembered on first call, the same system after.
// Emitters start switched off; AddSpray switches one on at a wound.
TBloodSprays* CreateBloodSprays(TScene& Scene, TMaterialManager3* Materials);
// Forgets the scene's blood sprays (the scene is going away; its nodes go with it).
void ForgetBloodSprays(const TScene& Scene);

// Turns Body into a cloud of sparks: a one-shot system over its box (and its linked bodies')
// appended to Scene beside the body, which removes its node once every spark is dead. Returns the
// system, or null when the body has no node in a scene.
TDispDissolve* DissolveRigidBody(TTetraRBD& Body, TScene& Scene, TMaterialManager3* Materials);

// The portal: an arch of sparks about Pos, not yet in a scene (what the content reader puts in a
// node's place), and the same appended to Scene.
std::unique_ptr<TGeometry> MakePortalEffect(const TA3f& Pos, TScene& Scene, TMaterialManager3* Materials);
TPortalEffect* CreatePortalEffect(const TA3f& Pos, TScene& Scene, TMaterialManager3* Materials);

// The reader of chunk 0x3DD0E004 on a node: in a game scene the node is replaced by a portal at
// its place (keeping its handle); elsewhere the chunk is left unread. A payload shorter than its
// 4 bytes refuses the file (the reader names it, the chunk and the offset).
void ReadPortalChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t ChunkEnd);

// Registers the effects' chunk readers, the portal's and the cloth's (the game's module table, after
// the scenes).
void InitialiseEffects();
void FinaliseEffects();
