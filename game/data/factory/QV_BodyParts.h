// The 18 body parts every body, garment and armour slot is numbered by: the part table (what must be
// covered for the naked part to vanish, the direction from the parent part, the child parts), the
// walk that finds the parts in a node tree by those directions, and the body part a garment piece's
// name gives.
//
// Threads: any (the nodes belong to the caller).
#pragma once

#include <array>
#include <cstdint>

#include "core/maths/LM_Vectors.h"
#include "core/names/LM_Names.h"

class T3DNode;
using P3DNode = T3DNode*;

constexpr int32_t BodyParts = 18;
constexpr int32_t BodyPartHead = 10;      // hair sits on it
constexpr int32_t BodyPartShoulder = 11;  // the body's shoulder coverage is taken from it
constexpr int32_t ItemPlainNode = 19;     // the handle of an item node that names no body part
// ObjFlag of a mesh that takes part in skinning (the body's parts, the garments' pieces).
constexpr uint32_t OF_FactorySkinPart = 0x2000000;

struct TBodyPartDesc {
    int32_t PartID;                 // its own number, 1..18
    int32_t CovBits;                // coverage bits that must all be covered for the naked part to go
    TA3f Dir;                       // from the parent part to this one in the base body
    int32_t Links;                  // child parts, 0..3
    std::array<int32_t, 3> LinkID;  // their numbers
};
// Row p - 1 for part p.
extern const std::array<TBodyPartDesc, BodyParts> BodyPartTable;
inline const TBodyPartDesc& BodyPart(int32_t P) { return BodyPartTable[size_t(P - 1)]; }

// Slot p - 1: the node of part p (borrowed); null where none was found.
using TBodyPartNodes = std::array<P3DNode, BodyParts>;

// Finds the parts in the tree at Root: ObjHandle := 0 over the whole tree, then from the root (part
// 1) each child part is the child node (Exclude skipped) whose local translation, normalised, has
// the greatest positive dot product with the part's direction (ties keep the first; a part without a
// positive candidate is skipped with its subtree). Each found node gets ObjHandle := its part, a mesh
// also OF_FactorySkinPart. With Parts, slot p - 1 := part p's node (others null). Returns how many
// parts were found.
int32_t AssignParts(T3DNode& Root, TBodyPartNodes* Parts, P3DNode Exclude = nullptr);

// The body part a garment piece's name names: its first two characters as decimal digits 01..18,
// followed by two more decimal digits (the coverage digits). Anything else (a letter where a digit
// belongs, a part number outside 1..18, a name too short) names no part: 0.
int32_t PiecePart(const CStr& Name);
// The coverage digits of a piece (0..99): the regions other items must cover for it to be chosen.
// 0 for a name that is not a piece.
int32_t PieceCoverage(const CStr& Name);
