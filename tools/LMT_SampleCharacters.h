// The sample data of the character factory, made from the sample humanoid with the engine's content
// writer:
//   humanbase.lmc   race 0's base body: the humanoid's 18 part meshes in one tree (the pelvis the
//                   root), every part carrying its body chunk with the tetrahedron as authored (the
//                   factory makes it a quarter larger), sub-objects in the material "skin_human";
//                   no skin-part bits (the factory marks the parts it skins itself)
//   humanmorph.lmc  race 0's morph set: one mesh, the base body's parts joined in the bind, carrying a
//                   morph block of eleven targets (0..3 the male physiques, 4 age, 5 the female
//                   base shape, 6..9 the female physiques, 10 height)
//   garment models  for Characters.lpk: a plain top node named after the model, its pieces meshes
//                   named "PPCC..." (body part, coverage digits, free text), each the part's own
//                   shape pushed out along its normals, nested as the body parts are
//   hair models     for CharExt.lpk: a cap of hair over the head in the head's frame (the third
//                   style cloth, pinned at the crown)
//   apparel         for Apparel.lpk: the garments' layer masks and item maps in the character's
//                   texture atlas (LMT_SampleApparel.h) and the layers' detail textures; the
//                   garments' placeholder materials for the material library
// The base body's parts and the garments' pieces are mapped into that atlas, each part its cell.
//
// Threads: any (the nodes built here belong to the caller).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/LMT_SampleScenes.h"

// humanbase.lmc; empty when the writer refused.
std::vector<uint8_t> HumanBaseContent();
// humanmorph.lmc; empty when the writer refused.
std::vector<uint8_t> HumanMorphContent();
// How far target T moves a base vertex at P with normal N of body part Part (the sample set's
// shapes, which the factory's tests measure against).
TA3f HumanMorphDelta(int32_t T, int32_t Part, const TA3f& P, const TA3f& N);
// The garment models by entry name (the items' ModelName lower-cased).
std::vector<TSampleLibObject> SampleGarmentModels();
// The hair models, in the order of their entry names (style n is the n-th entry).
std::vector<TSampleLibObject> SampleHairModels();
// The "Apparel" package's images (entry names with ".lmi"): for each sample garment (SampleApparel)
// its item maps (map name + "d", "n") and layer masks ("m1", "m2") in the character's texture
// atlas, and the detail textures of the layer variants it uses with the shared wear and dirt maps.
// Tiny: maps 64 x 64 and details 32 x 32 (256 and 128 otherwise).
std::vector<TSampleLibObject> SampleApparelTextures(bool Tiny);
// The material library's records of the garments' placeholder materials, by name.
std::vector<TSampleLibObject> SampleApparelMaterials();
