// Fires: particle systems and a light, built at a place in one of four size classes. A fire is a
// main system of flames, for the larger classes a system of glow just below it, and a warm
// shadow-casting light whose strength follows the flames (the particle system drives it). There is
// no class of fire: everything here is construction and data. Level content places fires through
// the fire chunk (0x3DD0E002, the fire's size); a burning fire node re-creates itself when its node
// is instanced (a torch carried out of a library).
//
// Threads: the builders and the chunk reader run on the main thread (they make content; the
// simulation takes the systems in with the sector's append). The systems then run as every particle
// system does.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "physics/soft/LM_Particles.h"

class TGeometry;
class TLMCExporter;
class TLMCReader;
class TMaterialManager3;
class TScene;
class T3DNode;

constexpr uint32_t CID_Fire = 0x3DD0E002;
// NodeFlag of the nodes a fire adds (its glow and its light) and of the fire an object lights: made
// at run time and left out when the node is instanced (the instance builds its own).
constexpr uint32_t FireChildFlags = NF_RunTime | NF_NotInstanced;

// The built-in material records of the flames (stored format) and their names: the small fire
// draws with the second.
inline constexpr const char* FirePrtMaterial1 = "_FirePrt01";
inline constexpr const char* FirePrtMaterial2 = "_FirePrt02";
std::vector<uint8_t> FirePrtRecord(int32_t Which);   // 1 or 2

// -- Size classes ----------------------------------------------------------------------------------

// Large: a burst (each system emits one ring, then the node goes). Medium, M and small burn as long
// as their nodes live.
enum class TFireKind { Large, Medium, M, Small };

struct TFireClass {
    TFireKind Kind = TFireKind::Small;
    float S = 0;                  // the scale the class's descriptors are scaled by
};
// Size above 1: large, s = Size / 2; 0.5 to 1: medium; up to 0.35: small; between: M (s = Size).
TFireClass FireClass(float Size);

// The built-in descriptors, unscaled: a class's main system, or its glow (Base; the small fire
// has none: its main descriptor is returned).
TParticleSysDescriptor FireDescriptor(TFireKind Kind, bool Base);
// A copy of D scaled to a fire of scale S: sizes grow with S, speeds and spreads with S^2, the
// spawn rates with 0.9 S^2 + 0.1 S, the light's strength and range with sqrt(S). S = 1 changes
// nothing.
TParticleSysDescriptor ScaleFireDesc(TParticleSysDescriptor D, float S);

// The colour cycle of a class's main system or glow (what FireDescriptor's ColCycle points to).
PColourCycle FireColours(TFireKind Kind, bool Base);
// Without linear-RGB drawing the cycles are made sRGB, a little desaturated and darker: once per
// run, by the first fire built (CreateFire calls it).
void ConvertFireColoursOnce(bool LinearRGB);

// -- Builders --------------------------------------------------------------------------------------

// The fire's main node at Pos (a geometry carrying the flames, with its glow and its light as
// children), not in a scene yet: the caller appends it. The flame material comes from Scene's
// renderer's material manager (none: parts that are not drawn).
std::unique_ptr<TGeometry> CreateFire(const TA3f& Pos, TScene& Scene, float Size);
// The same with the material manager given (null: parts that are not drawn).
std::unique_ptr<TGeometry> CreateFire(const TA3f& Pos, TMaterialManager3* Materials, float Size);
// CreateFire appended to Scene (under Parent when given), matrices placed; returns the main node.
TGeometry* AddFire(const TA3f& Pos, TScene& Scene, float Size, T3DNode* Parent = nullptr);
// The size a fire node was built with (the SystemScale of its main system, as the content writer
// stores it; a large fire's system is at twice its scale); 0 for a node that is not a fire.
float FireNodeSize(const T3DNode* Node);

// The instancing hook of medium, M and small fires: a new fire at the node's local origin, built at
// the size of the node's system, with the node's instance-copied NodeFlag bits.
std::unique_ptr<T3DNode> FireCustomInstancing(TGeometry& Node);

// -- Content ---------------------------------------------------------------------------------------

// The reader of chunk 0x3DD0E002 on a node. Under a geometry parent the parent stops glowing by
// itself (the fire's light takes that over). In a game scene the node is replaced by a fire at its
// place (keeping its handle); elsewhere the payload is left unread. A payload shorter than its 4
// bytes refuses the file (the reader names it, the chunk and the offset); a size that is not a
// finite positive number, or is above MaxFireChunkSize, is refused the same way.
constexpr float MaxFireChunkSize = 100;
void ReadFireChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t ChunkEnd);
// The writer's side: the fire chunk of a node that carries a fire's main system; nothing for any
// other node (usable as TLMCExporter::WritePhysicsChunk).
void WriteFireChunk(TLMCExporter& Writer, T3DNode& Node);

// Registers the fire chunk's reader (the effects' module start, InitialiseEffects, calls it) and
// takes it out again.
void InitialiseFire();
void FinaliseFire();
