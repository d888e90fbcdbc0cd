// Bodies in content files: the node sub-chunks of a body's parts, $3DD0B100 (a part) and
// $3DD0B110 (the root), their reader, registered with the content reader while the module runs,
// and their writer.
//
// Payload, little-endian: PCFlags (u32), IMass (f32), the four rest points (12 f32), the four point
// masses (4 f32), Friction (f32), 16 reserved bytes; then sub-chunks (id u32, size u32, data) to
// the chunk's end:
//   $CD00 collision spheres: a reserved u32, a count n, n records of centre (3 f32) and radius
//   $DDB0 links: a count n, n records of flags, local anchor (3 f32), remote anchor (3 f32), Dst,
//         Str, Fric (40 bytes each); anchors are points of the part's and its parent's frames
//   $DDBB balance points, $DDBC ground anchors: a count n, n records of a flag word and a local
//         position (16 bytes each); the flag word of the last point record in the file, of
//         either sub-chunk, becomes the part's PCFlags (below its kind byte, which the chunk's id
//         decides): balance points after the anchors give their word, not the anchors'
// Sub-chunks of other ids are skipped; each is left at its declared end whatever was read of it.
//
// The payload is outside data and checked in full before a part is made: a header cut short, a
// sub-chunk passing the chunk's end, a count whose records do not fit its sub-chunk, more than
// MaxColSpheres spheres, and every value the rigid-body record checks (mass, points, spheres,
// links). A refused chunk is reported ("Data error", naming the node and the file) and the node is
// read without a body; the rest of the file is read as usual.
//
// Threads: the main thread, like the content reader and writer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "characters/body/QV_MotileBody.h"
#include "scene/content/LM_ContentFormat.h"

class TLMCReader;
class TLMCExporter;

enum : uint32_t {
    CID_BodyBalancePoints = 0xDDBB,
    CID_BodyGroundAnchors = 0xDDBC,
};
constexpr uint32_t BodyChunkHeaderSize = 92;

struct TBodyPointRecord {
    uint32_t Flags = 0;
    TA3f Pos{};
};

// A body chunk's payload as read or to be written.
struct TBodyChunkRecord {
    TRigidBodyRecord Body;        // header, spheres (as bytes) and links (no axis)
    std::vector<TBodyPointRecord> BlncPts, BlncAns;
    // The word of the last point record read, in file order (none: the header's word holds).
    std::optional<uint32_t> LastPointFlags;
};

// The record of Payload (the chunk's bytes after its size field). False with Why set when the
// payload is refused; nothing is read outside it.
bool ParseBodyChunk(std::span<const uint8_t> Payload, TBodyChunkRecord& R, std::string& Why);
// The payload of a record (what ParseBodyChunk reads back).
std::vector<uint8_t> BodyChunkBytes(const TBodyChunkRecord& R);

// The part a record describes, bound to Node: Root makes a TMotileDynamics, otherwise Existing
// (when given) or a new TMotilePart is filled. Null with Why set when the record is refused.
PMotilePart PartFromRecord(const TBodyChunkRecord& R, T3DNode& Node, bool Root, std::string& Why);
// The record of a part as authored (links, points and anchors as points of the frames); a part
// already set up in a simulation has its working links turned back.
TBodyChunkRecord RecordFromPart(const TMotilePart& Part, const T3DNode& Node);

// The registered readers of $3DD0B100 and $3DD0B110.
void ReadBodyPartChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t ChunkEnd);
void ReadBodyRootChunk(std::unique_ptr<T3DNode>& Node, TLMCReader& Reader, uint32_t ChunkEnd);
// The chunk of a node whose controller is a body part; nothing for other nodes.
void WriteBodyChunk(TLMCExporter& Writer, T3DNode& Node);

// -- Module start and end (the game's module table) --------------------------------------------------
// Registers the two readers, and the writer of body parts' chunks with the content writer's
// physics chunk writers (RegisterPhysicsChunkWriter), which asks it before the physics module's
// writer: body parts are written as body chunks, the rest as before. The end takes both out and
// lets go of the shared sound sets.
void InitialiseMotileBodies();
void FinaliseMotileBodies();
