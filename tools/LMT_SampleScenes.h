// The sample content of mkdata, made as scene nodes and written by the engine's content writer:
//   t_scene.lmc   a test room: a floor slab, four walls, a box on the floor, one point light
//   library objects "crate" and "lantern" (each a content file of its own), for the object package
// Boxes are made here as meshes: 24 vertices (each face its own four corners, so flat normals and a
// texture square per face), 12 faces, one sub-object with the given material name.
//
// Threads: any (the nodes built here belong to the caller).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/maths/LM_Vectors.h"
#include "scene/meshes/LM_Mesh.h"

class TLightSource;
class TMesh;
class TScene;
class TSector;
struct TMaterial;

// A vertex stream of Count items of Size bytes each, read through the position map; and the same
// from a vector.
TVertexData PositionMappedStream(uint32_t DatFlg, const void* Items, int32_t Count, size_t Size);
template <class T>
TVertexData PositionMappedStream(uint32_t DatFlg, const std::vector<T>& Items) {
    return PositionMappedStream(DatFlg, Items.data(), int32_t(Items.size()), sizeof(T));
}

// A box of the given half extents around the origin, translated by At in its local matrix, with
// its sub-object using Material (borrowed; may be null). Faces are counter-clockwise seen from outside.
std::unique_ptr<TMesh> MakeBoxMesh(const char* Name, TA3f HalfExtents, TA3f At, TMaterial* Material);
// One part drawing every face and compact vertex of M (its Faces and CmpVrts set) in Material
// (borrowed; may be null; the part takes its own reference).
void AddWholeMeshPart(TMesh& M, TMaterial* Material);

// A point light (no spot) at At with the given colour and reach.
std::unique_ptr<TLightSource> MakePointLight(const char* Name, TA3f At, TA3f Colour, float Range);
// The scene's top-level children appended and written by the content writer; empty when it refused.
std::vector<uint8_t> WriteSampleScene(TScene& Scene);

// The materials the sample meshes use, by name; they live as long as the holder.
struct TSampleMaterials {
    TSampleMaterials();
    ~TSampleMaterials();
    TMaterial* Get(const char* Name);
    std::vector<std::unique_ptr<TMaterial>> Mat;
};

// The content files, written by TLMCExporter. Empty when the writer refused (it reports why).
std::vector<uint8_t> SampleRoomContent();
struct TSampleLibObject {
    std::string Name;
    std::vector<uint8_t> Bytes;
};
std::vector<TSampleLibObject> SampleLibraryObjects();

// Item models for the object package: boxes of each item's rough size, the grip at the origin and
// +y towards the tip, each a content file named by its model entry.
std::vector<TSampleLibObject> SampleItemModels();
