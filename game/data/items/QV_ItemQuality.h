// Quality grades of instanced apparel: the grade table per apparel type, the random draw of a grade
// from a quality byte, the modifiers that rewrite an instance's apparel record from its template's,
// and the adjective in the item's name and description. Outfit colour schemes: one roll of matching
// colours, then each material slot of the outfit's pieces coloured from it.
//
// Every modifier result is a byte held to 0..255 (never wrapped), and every modifier works from the
// template's values only, so applying a grade again (saved instances are refreshed on loading)
// gives the same record.
//
// Threads: main thread (draws use the program-wide generator; instances are written to the scene
// database).
#pragma once

#include <cstdint>
#include <string>

#include "game/data/items/QV_ItemRecords.h"

struct TQualityGrade {
    const char* Adjective;   // the plain grade's is six spaces, never shown
    int8_t Level;
    uint8_t Weight;
    uint8_t Modifier;        // 1..21
};
// The grades of an apparel type (1..8); Count 0 for type 0 or past 8.
struct TQualityRow {
    int8_t MinLevel, MaxLevel;
    const TQualityGrade* Grade;
    int Count;
};
TQualityRow QualityRow(int AprlType);

// A grade for the quality byte: bit 7 clear, the byte is the grade; set, a level is drawn around its
// centre (bits 0..2 magnitude, bit 3 sign) within its spread (bits 4..6) and the row's range, each
// level weighing 100 shr its distance, then a grade of that level by weight; 0 for type 0.
uint8_t RollApparelQuality(uint8_t Quality, int AprlType);
// Stores Grade in Instance.Quality and rewrites Instance from Template by the grade's modifier (a
// grade with bit 7 set, or one the row lacks, only copies the template's base values).
void ApplyQualityGrade(TCApparel& Instance, const TCApparel& Template, uint8_t Grade);
// The caption and description of a graded piece: the adjective before the caption, and in the
// description in place of character 16 or after the article "A " / "An " put in front.
void GetQualityItemName(const TCApparel& Apparel, std::string& Caption, std::string& Description);

// Applies Grade to the scene instance ScopedUID: each of its apparel blocks gets the grade and the
// values its template's modifier gives from the template's record, and the object is stored. False
// for an object outside the scene database, without a template or without apparel. A block too
// short for its record is reported (kind 4, "Error", naming the object) and the object left as it was.
bool ApplyQualityToInstance(uint32_t ScopedUID, uint8_t Grade);

// -- Outfit colour schemes ------------------------------------------------------------------------

// The values one scheme roll holds for the material rolls of an outfit's pieces.
struct TOutfitScheme {
    uint8_t Cloth1 = 0, Cloth2 = 0;        // two cloth colours (hue x 8 + shade)
    uint8_t LeatherShade = 0;              // 3 or 4: the colour most main metal slots take
    uint8_t Fitting = 0, FittingPair = 0;  // the colour trims take, and a second value for them (0 none)
    uint8_t Metal = 0, MetalPair = 0;      // the fittings' colour and second value (0 none)
    uint8_t PairUsed = 0;                  // set once a fittings slot took the metal pair
    uint8_t TrimsUsePair = 0;              // trims then take the metal pair too
};
// Cloth hues of the palette, and the special metal pairs {colour, second value}.
// A scheme colour byte: hue x 8 + shade (0..7).
constexpr uint8_t ColourHueBits = 0xF8, ColourShadeBits = 0x07;
constexpr uint8_t OutfitClothHues[7] = {0, 4, 8, 14, 19, 25, 28};
constexpr uint8_t OutfitMetalPairs[7][2] = {{7, 16}, {36, 24}, {108, 64}, {155, 24}, {204, 32}, {228, 24}, {252, 32}};

// A new scheme; AllowSpecial lets one roll in five take a special metal pair.
TOutfitScheme RandomiseItemColourScheme(bool AllowSpecial);
// Colours one material slot (16 bytes: kind, variant, colour, second value, -, role, ...) from the
// scheme by its kind and role; the new colour code, also written into the slot. A slot of another
// kind than cloth, leather or metal keeps its colour.
uint8_t RandomiseMatColour(uint8_t* Slot, TOutfitScheme& Scheme);
// The four material slots of a piece coloured from the scheme, in slot order.
void RecolourApparel(TCApparel& Apparel, TOutfitScheme& Scheme);
