// Quality grades of instanced apparel: the grade table per apparel type, the random draw of a grade
// from a quality byte, the modifiers that rewrite an instance's apparel record from its template's,
// and the adjective in the item's name and description.
//
// Every modifier result is a byte held to 0..255 (never wrapped), and every modifier works from the
// template's values only, so applying a grade again (saved instances are refreshed on loading)
// gives the same record.
//
// Threads: main thread (draws use the program-wide generator).
#pragma once

#include <cstdint>
#include <string>

#include "game/data/QV_ItemRecords.h"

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
