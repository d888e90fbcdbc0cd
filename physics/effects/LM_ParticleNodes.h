// Particle nodes: the geometry node that carries a particle system (one part whose render procedure
// refills the system's quads from its published particles and draws them with the depth-biased
// projection), and the materials the effects draw with (a scene's material manager, a built-in
// material stored on first use). Every effect made of particles is built on these: blood, the
// dissolve, the portal, fires.
//
// Threads: nodes and materials are made on the main thread (the builders make content; the
// simulation takes the new systems in with the sector's append). The render procedure runs on the
// main thread inside the renderer's pass and reads the ring only through the system's published copy.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "physics/soft/LM_Particles.h"

class TGeometry;
class TMaterialManager3;
class TScene;
class T3DNode;
struct TMaterial;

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
