// Quality grades: the table, the draw, the modifiers and the names.
#include "game/data/items/QV_ItemQuality.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/maths/LM_Random.h"
#include "core/base/LM_MessageSink.h"
#include "game/data/objects/QV_ObjectDB2.h"

namespace {

// Stands at index 0 of each row; GetQualityItemName starts at grade 1, so these blanks never reach
// a caption.
constexpr const char* Plain = "      ";

// Each entry is adjective, level, draw weight and the Modify case. The index within the row is the
// grade stored in an item's Quality, so reordering a row would change what stored grades mean.
const TQualityGrade Row1[] = {{Plain, 0, 3, 1}, {"Worn", -1, 1, 16}, {"Light", 0, 1, 18}, {"Heavy", 0, 1, 19}, {"Thick", 1, 1, 3}};
const TQualityGrade Row2[] = {{Plain, 0, 3, 1}, {"Worn", -1, 1, 16}, {"Light", 0, 1, 18}, {"Thick", 0, 1, 3}, {"Heavy", 1, 1, 4}};
const TQualityGrade Row3[] = {{Plain, 0, 2, 1}, {"Worn", -2, 1, 16},   {"Crude", -1, 1, 5},      {"Light", 0, 1, 6},
                              {"Heavy", 0, 1, 7}, {"Superior", 1, 1, 8}, {"Exceptional", 2, 1, 9}};
const TQualityGrade Row4[] = {{Plain, 0, 2, 1}, {"Worn", -1, 2, 16}, {"Fine", 0, 1, 2}, {"Tough", 1, 1, 10}, {"Thick", 1, 1, 11}};
const TQualityGrade Row5[] = {{Plain, 0, 2, 1}, {"Worn", -1, 2, 16}, {"Crude", -1, 1, 17}, {"Fine", 0, 1, 2},
                              {"Tough", 1, 1, 10}, {"Thick", 1, 1, 11}, {"Superior", 2, 1, 13}};
const TQualityGrade Row6[] = {{Plain, 0, 2, 1},  {"Worn", -2, 1, 16},      {"Crude", -1, 1, 5},     {"Fine", 0, 1, 2},
                              {"Heavy", 0, 1, 11}, {"Reinforced", 1, 1, 12}, {"Superior", 1, 1, 13}, {"Exceptional", 2, 1, 14}};
const TQualityGrade Row7[] = {{Plain, 0, 2, 1},  {"Rusted", -2, 1, 15}, {"Damaged", -2, 1, 16},  {"Crude", -1, 1, 17},
                              {"Light", 0, 1, 18}, {"Heavy", 0, 1, 19},  {"Superior", 1, 1, 20}, {"Exceptional", 2, 1, 21}};

uint8_t Held(double V) {
    // Written as a negated test so that NaN gives 0 as well as zero and negative values;
    // converting those to uint8_t directly would be undefined or wrong.
    if (!(V > 0)) return 0;
    return V >= 255 ? 255 : uint8_t(V);
}
// In the default rounding mode halves go to the even number: 10 x 1.25 = 12.5 gives 12. A product
// such as 200 x 1.3 = 260 is held at 255.
uint8_t Rnd(uint8_t T, double F) { return Held(std::nearbyint(T * F)); }
// The sum is formed as an int, so 5 - 10 ends at 0 and 250 + 10 at 255 instead of wrapping.
uint8_t Add(uint8_t T, int D) { return Held(double(int(T) + D)); }

bool MetalOrLeather(const uint8_t* Slot) { return Slot[0] == 1 || Slot[0] == 2; }

// Puts the graded values back to the template's, so that a second grade does not build on the
// first. Of the material slots only byte 3 is reset; the instance keeps its own colour in byte 2.
void Base(TCApparel& I, const TCApparel& T) {
    I.Impact = T.Impact; I.Slash = T.Slash; I.Crush = T.Crush; I.Pierce = T.Pierce;
    I.Cover = T.Cover; I.Encumb = T.Encumb;
    I.ProcMats.Wear = 80;
    for (int S = 0; S < 4; ++S) I.ProcMats.Mats[S][3] = T.ProcMats.Mats[S][3];
}

// Scales the template's values, not the instance's, so applying the same grade twice gives the
// same numbers.
void Protections(TCApparel& I, const TCApparel& T, double F) {
    I.Impact = Rnd(T.Impact, F); I.Slash = Rnd(T.Slash, F); I.Crush = Rnd(T.Crush, F); I.Pierce = Rnd(T.Pierce, F);
}
void Offsets(TCApparel& I, const TCApparel& T, int Im, int Sl, int Cr, int Pi) {
    I.Impact = Add(T.Impact, Im); I.Slash = Add(T.Slash, Sl); I.Crush = Add(T.Crush, Cr); I.Pierce = Add(T.Pierce, Pi);
}
// Byte 3 (shine) of the metal and leather slots, from the template's.
template <class F>
void Shine(TCApparel& I, const TCApparel& T, F Of, bool AllSlots = false) {
    // The template's slot decides whether a slot counts, and its byte 3 is the input, so repeated
    // calls do not compound.
    for (int S = 0; S < 4; ++S)
        if (AllSlots || MetalOrLeather(T.ProcMats.Mats[S])) I.ProcMats.Mats[S][3] = Of(T.ProcMats.Mats[S][3]);
}

void Modify(TCApparel& I, const TCApparel& T, int M) {
    auto Times = [](double F) { return [F](uint8_t V) { return Rnd(V, F); }; };
    // Divides before multiplying, so the remainder is lost first: 100 gives 75, but 7 gives 3.
    // TwoThirds works alike: 100 gives 66.
    auto ThreeQuarters = [](uint8_t V) { return uint8_t(V / 4 * 3); };
    auto TwoThirds = [](uint8_t V) { return uint8_t(V / 3 * 2); };
    // Cases 15 and 16 write the protections, Cover, Wear and byte 3 of all four slots themselves.
    // The other cases change only part of these and rely on Base for the rest.
    if (M != 15 && M != 16) Base(I, T);
    switch (M) {
    case 1: break;
    case 2:
        I.ProcMats.Wear = 40;
        // One shade lighter than the template's, so a refresh does not lighten it again.
        for (int S = 0; S < 4; ++S)
            if (MetalOrLeather(T.ProcMats.Mats[S]))
                I.ProcMats.Mats[S][2] = uint8_t((I.ProcMats.Mats[S][2] & ColourHueBits) | std::min(7, (T.ProcMats.Mats[S][2] & ColourShadeBits) + 1));
        Shine(I, T, Times(1.15));
        break;
    // Slash alone is raised; the other protections keep what Base copied.
    case 3: I.Slash = Add(T.Slash, 10); break;
    case 4: I.Impact = Add(T.Impact, 10); I.Slash = Add(T.Slash, 20); I.Pierce = Add(T.Pierce, 5); break;
    case 5:
        Offsets(I, T, -5, -10, -5, -10);
        I.Cover = Rnd(T.Cover, 0.9);
        I.ProcMats.Wear = 100;
        Shine(I, T, ThreeQuarters);
        break;
    case 6: Offsets(I, T, -10, -10, -10, -10); I.Encumb = Rnd(T.Encumb, 0.8); break;
    case 7: I.Impact = Add(T.Impact, 5); I.Slash = Add(T.Slash, 10); I.Pierce = Add(T.Pierce, 10); I.Encumb = Rnd(T.Encumb, 1.25); break;
    case 8: Offsets(I, T, 5, 10, 5, 10); I.ProcMats.Wear = 32; Shine(I, T, Times(1.15)); break;
    case 9: Offsets(I, T, 10, 20, 10, 20); I.Encumb = Rnd(T.Encumb, 0.9); I.ProcMats.Wear = 16; Shine(I, T, Times(1.3)); break;
    case 10: I.Slash = Add(T.Slash, 10); I.Pierce = Add(T.Pierce, 10); break;
    case 11: Offsets(I, T, 10, 10, 4, 10); I.Encumb = Rnd(T.Encumb, 1.2); break;
    case 12: I.Impact = Add(T.Impact, 20); I.Slash = Add(T.Slash, 10); I.Crush = Add(T.Crush, 10); I.Encumb = Rnd(T.Encumb, 1.1); break;
    case 13: Offsets(I, T, 10, 10, 10, 10); I.ProcMats.Wear = 32; Shine(I, T, Times(1.15)); break;
    case 14: Offsets(I, T, 20, 20, 10, 15); I.Encumb = Rnd(T.Encumb, 0.9); I.ProcMats.Wear = 16; Shine(I, T, Times(1.3)); break;
    case 15:
        Protections(I, T, 0.7);
        I.Cover = Rnd(T.Cover, 0.9);
        I.ProcMats.Wear = 255;
        for (int S = 0; S < 4; ++S) {
            uint8_t* Slot = I.ProcMats.Mats[S];
            const uint8_t* From = T.ProcMats.Mats[S];
            // Slots of kind 2 get hue 1 with the template's shade, and half its byte 3: a template
            // colour of 45 (hue 5, shade 5) becomes 13. The other kinds keep their colour and go
            // to two thirds of byte 3.
            if (From[0] == 2) {
                Slot[2] = uint8_t(1 << 3 | (From[2] & 7));
                Slot[3] = uint8_t(From[3] >> 1);
            } else {
                Slot[3] = TwoThirds(From[3]);
            }
        }
        break;
    case 16:
        Protections(I, T, 0.8);
        I.Cover = Rnd(T.Cover, 0.9);
        I.ProcMats.Wear = 160;
        Shine(I, T, TwoThirds, true);
        break;
    case 17: Protections(I, T, 0.85); I.Cover = Rnd(T.Cover, 0.9); I.ProcMats.Wear = 120; Shine(I, T, ThreeQuarters, true); break;
    case 18: Protections(I, T, 0.8); I.Encumb = Rnd(T.Encumb, 0.8); break;
    case 19: Protections(I, T, 1.2); I.Encumb = Rnd(T.Encumb, 1.2); break;
    case 20: Protections(I, T, 1.15); I.Encumb = Rnd(T.Encumb, 0.9); I.ProcMats.Wear = 32; Shine(I, T, Times(1.08)); break;
    case 21:
        Protections(I, T, 1.3);
        I.Cover = Rnd(T.Cover, 1.1);
        I.Encumb = Rnd(T.Encumb, 0.8);
        I.ProcMats.Wear = 16;
        // The test for a shade below 7 keeps the + 1 from carrying into the hue bits: 31 (hue 3,
        // shade 7) would become 32 (hue 4, shade 0).
        for (int S = 0; S < 4; ++S)
            if (MetalOrLeather(T.ProcMats.Mats[S]) && (T.ProcMats.Mats[S][2] & 7) < 7) I.ProcMats.Mats[S][2] = uint8_t(T.ProcMats.Mats[S][2] + 1);
        Shine(I, T, Times(1.15));
        break;
    default: break;
    }
}

}  // namespace

// The last number must equal the length of the row's array, since it bounds every loop and index
// over the grades. A Count of 0 marks a type without grades, and its null table is then never
// read.
TQualityRow QualityRow(int AprlType) {
    switch (AprlType) {
    case 1: return {-1, 1, Row1, 5};
    case 2: return {-1, 1, Row2, 5};
    case 3: return {-2, 2, Row3, 7};
    case 4: return {-1, 1, Row4, 5};
    case 5: return {-1, 1, Row5, 7};
    case 6: return {-2, 2, Row6, 8};
    case 7:
    case 8: return {-2, 2, Row7, 8};
    default: return {0, 0, nullptr, 0};
    }
}

// Turns a request for a random quality into a grade index in two draws: first a level near the
// requested centre, then a grade of that level by weight. A Quality without the random bit is
// already a grade and comes back unchanged.
uint8_t RollApparelQuality(uint8_t Quality, int AprlType) {
    const TQualityRow Row = QualityRow(AprlType);
    if (Row.Count == 0) return 0;
    if (!(Quality & QualityRandomBit)) return Quality;
    // Bits 0..2 are the size of the centre level, bit 3 its sign, and bits 4..6 the spread: low
    // bits 0x19 mean centre -1, spread 1.
    const int C = (Quality & 8) ? -(Quality & 7) : (Quality & 7);
    const int Spread = (Quality >> 4) & 7;
    const int Lo = std::max(C - Spread, int(Row.MinLevel)), Hi = std::min(C + Spread, int(Row.MaxLevel));
    int Level = C;
    // When the spread does not reach the row's levels the range is empty and Level stays at the
    // centre. Type 5 with centre 2 and spread 0 gets its level 2 grade this way, although its
    // row's range ends at 1.
    if (Lo <= Hi) {
        int Total = 0;
        // The chance halves with each step from the centre. Centre 1 and spread 1 on type 3 cover
        // levels 0..2 with weights 50, 100 and 50.
        for (int V = Lo; V <= Hi; ++V) Total += 100 >> std::abs(V - C);
        int R = RandomI(Total);
        for (int V = Lo; V <= Hi; ++V) {
            // The level whose weight takes R below zero wins: with 50, 100, 50 and R = 120, R
            // falls to 70, then to -30, which picks the middle level.
            R -= 100 >> std::abs(V - C);
            if (R < 0) { Level = V; break; }
        }
    }
    int Weights = 0;
    for (int G = 0; G < Row.Count; ++G)
        if (Row.Grade[G].Level == Level) Weights += Row.Grade[G].Weight;
    // No grade has this level, for instance with a centre far outside the row, so the plain grade
    // is returned.
    if (Weights == 0) return 0;
    int R = RandomI(Weights);
    // The level test comes first, so only grades of the drawn level use up R. Type 3 at level 0
    // has weights 2, 1 and 1 for grades 0, 3 and 4; R = 2 falls to 0, then -1, and gives grade 3.
    for (int G = 0; G < Row.Count; ++G)
        if (Row.Grade[G].Level == Level && (R -= Row.Grade[G].Weight) < 0) return uint8_t(G);
    return 0;
}

// Rewrites the instance's graded values from the template, taking the row from the template's type
// rather than the instance's.
void ApplyQualityGrade(TCApparel& Instance, const TCApparel& Template, uint8_t Grade) {
    Instance.Quality = Grade;
    const TQualityRow Row = QualityRow(Template.AprlType);
    // An undrawn random quality or a grade beyond the row gets the base values, though Quality
    // keeps the number passed in. For a type without grades Count is 0, so this catches every
    // grade before the null table is indexed.
    if ((Grade & QualityRandomBit) || Grade >= Row.Count) {
        Base(Instance, Template);
        return;
    }
    Modify(Instance, Template, Row.Grade[Grade].Modifier);
}

void GetQualityItemName(const TCApparel& Apparel, std::string& Caption, std::string& Description) {
    const TQualityRow Row = QualityRow(Apparel.AprlType);
    if (Row.Count == 0) return;
    std::string Word;
    if (Apparel.Quality >= 1 && Apparel.Quality <= 127 && Apparel.Quality < Row.Count) {
        const std::string Adjective = Row.Grade[Apparel.Quality].Adjective;
        Caption = Adjective + " " + Caption;
        Word = Adjective + " ";
        // The caption has the capitalised adjective; the description takes the word in lower case,
        // as it follows an article or stands inside a sentence.
        if (Word[0] >= 'A' && Word[0] <= 'Z') Word[0] = char(Word[0] - 'A' + 'a');
    }
    if (Description.size() <= 1) return;
    // The byte 0x10 in a description marks the place of the adjective. A text with this mark gets
    // no article added.
    const size_t Code = Description.find('\x10');
    if (Code != std::string::npos) {
        if (!Word.empty()) Description.replace(Code, 1, Word);
        else Description.erase(Code, 2);
        return;
    }
    // The article fits whichever word follows it: "exceptional " gives "An exceptional ...", "worn
    // " gives "A worn ...".
    const char First = Word.empty() ? Description[0] : Word[0];
    const bool Vowel = First == 'a' || First == 'e' || First == 'i' || First == 'o' || First == 'u';
    Description = (Vowel ? "An " : "A ") + Word + Description;
}

// Works on a copy of the object's data: it finds the template through the link block, checks the
// whole block chain, regrades each apparel block and stores the data in one call. Every failure
// before that call leaves the database unchanged. Some return false silently, such as a UID
// outside the scene or a missing link; malformed data is also reported.
bool ApplyQualityToInstance(uint32_t ScopedUID, uint8_t Grade) {
    if (!(ScopedUID & ScopeScene)) return false;
    auto Fail = [ScopedUID](const std::string& Why) {
        char UID[16];
        std::snprintf(UID, sizeof UID, "$%08X", ScopedUID);
        ReportMessage(MK_Error, "Error", std::string("Error applying apparel quality: object ") + UID + ": " + Why + ".");
        return false;
    };
    TCLink Link;
    if (!GetObjRecord(ScopedUID, PB_Link, Link) || Link.TemplateUID == 0) return false;
    // Templates are base objects; a link into the scene or world (itself, say) would have the grade
    // rewrite its own template.
    if (Link.TemplateUID & UIDScopeBits) {
        char Template[16];
        std::snprintf(Template, sizeof Template, "$%08X", Link.TemplateUID);
        return Fail(std::string("its TemplateUID ") + Template + " is no base object");
    }
    std::vector<uint8_t> TemplatePayload;
    if (!GetObjProp(Link.TemplateUID, PB_ApparelRec, TemplatePayload)) return false;
    TCApparel Template;
    if (!ReadRecord(TemplatePayload, Template))
        return Fail("its template's TCApparel block holds " + std::to_string(TemplatePayload.size()) + " bytes, the record needs 508");

    uint32_t EntryUID;
    TObjectDB& DB = ObjectDBOf(ScopedUID, EntryUID);
    const int32_t H = DB.GetEntryUID(EntryUID);
    std::vector<uint8_t> Data;
    if (H < 0 || !DB.CopyEntryData(H, Data)) return false;
    // Every apparel block is checked before any is written, so a damaged one changes nothing.
    std::vector<size_t> Blocks;
    // Walks the chain from head to head; a tail shorter than a head ends the walk.
    for (size_t At = 0; At + PropBlockHead <= Data.size();) {
        uint32_t Type, Size;
        std::memcpy(&Type, Data.data() + At, 4);
        std::memcpy(&Size, Data.data() + At + 4, 4);
        // A size below the head is refused because a size of 0 would never advance the walk. The
        // limit is tested by subtraction from the remaining bytes, which cannot wrap as the loop
        // condition keeps At within the data.
        if (Size < PropBlockHead || Size > Data.size() - At) return Fail("its block chain is damaged");
        if (Type == PB_ApparelRec) {
            // The subtraction is unsigned and relies on the size check above.
            if (Size - PropBlockHead < sizeof(TCApparel))
                return Fail("TCApparel block holds " + std::to_string(Size - PropBlockHead) + " bytes, the record needs 508");
            Blocks.push_back(At + PropBlockHead);
        }
        At += Size;
    }
    if (Blocks.empty()) return false;
    for (const size_t At : Blocks) {
        TCApparel Instance;
        // Copied out and back because a block's bytes need not be aligned for the record. Starting
        // from the stored record keeps the fields a grade does not touch.
        std::memcpy(&Instance, Data.data() + At, sizeof Instance);
        ApplyQualityGrade(Instance, Template, Grade);
        std::memcpy(Data.data() + At, &Instance, sizeof Instance);
    }
    return DB.SetEntryData(H, Data);
}

namespace {

// 7 - Round(r x r x 7): light shades more likely than dark ones.
uint8_t LeaningLight() {
    // Squaring favours small results and so high shade numbers: R = 0.5 gives 1.75, rounded to 2,
    // and shade 5.
    const float R = RandomF();
    return uint8_t(7 - int(std::nearbyint(R * R * 7.0f)));
}
uint8_t AnyClothColour() {
    // Drawn in its own statement ahead of the shade; C++ does not fix the order of two calls
    // within one sum, and the order decides which random number each gets.
    const int Hue = RandomI(32);
    return uint8_t(Hue * 8 + LeaningLight());
}
uint8_t SchemeClothColour() {
    const int Hue = RandomI(2) == 0 ? OutfitClothHues[RandomI(7)] : RandomI(32);
    return uint8_t(Hue * 8 + LeaningLight());
}
// A scheme colour one step towards the light half of its shades (3..7).
uint8_t Lightened(uint8_t Colour) { return uint8_t((Colour & ColourHueBits) | ((((Colour & ColourShadeBits) + 1) >> 1) + 3)); }

}  // namespace

TOutfitScheme RandomiseItemColourScheme(bool AllowSpecial) {
    TOutfitScheme S;
    S.Cloth1 = SchemeClothColour();
    S.Cloth2 = SchemeClothColour();
    S.LeatherShade = uint8_t(RandomI(2) + 3);
    S.PairUsed = 0;
    // Without AllowSpecial no number is drawn here. One index reads both columns, so the metal and
    // its pair value stay matched.
    if (AllowSpecial && RandomI(5) == 0) {
        const int I = RandomI(7);
        S.Metal = OutfitMetalPairs[I][0];
        S.MetalPair = OutfitMetalPairs[I][1];
    } else {
        S.Metal = uint8_t(RandomI(2) + 3);
        S.MetalPair = 0;
    }
    S.TrimsUsePair = RandomI(2) == 0 ? 1 : 0;
    S.FittingPair = 0;
    // One time in three the fitting is 3 or 4, otherwise 83..85, which is hue 10 with shades 3..5.
    S.Fitting = RandomI(3) == 2 ? uint8_t(RandomI(2) + 3) : uint8_t(RandomI(3) + 83);
    return S;
}

// Draws a new colour for one slot from its kind, variant and role (bytes 0, 1 and 5), writes it to
// byte 2 and returns it. Kinds other than 0..2 leave the slot as it is. The scheme is also written
// to, so the order in which slots are passed matters.
uint8_t RandomiseMatColour(uint8_t* Slot, TOutfitScheme& S) {
    const uint8_t Kind = Slot[0], Variant = Slot[1], Role = Slot[5];
    const bool LightVariant = Variant == 1 || Variant == 2;
    uint8_t Colour = Slot[2];
    switch (Kind) {
    case 0: {
        // Two of the six outcomes go to each scheme cloth and two to a free colour.
        const int C = RandomI(6);
        if (LightVariant) {
            if (C < 2) Colour = Lightened(S.Cloth1);
            else if (C < 4) Colour = Lightened(S.Cloth2);
            else {
                const int Hue = RandomI(32);
                Colour = uint8_t(Hue * 8 + RandomI(4) + 4);
            }
        } else {
            Colour = C < 2 ? S.Cloth1 : C < 4 ? S.Cloth2 : AnyClothColour();
        }
        break;
    }
    case 1:
        // Role 2 never takes a cloth colour and draws no number for the test. The usual branch
        // gives hues 5..11 with shades 3..7, or 0..4 for variant 2.
        if (Role != 2 && RandomI(5) == 0) {
            const int C = RandomI(6);
            Colour = C < 2 ? S.Cloth1 : C < 4 ? S.Cloth2 : AnyClothColour();
        } else {
            const int Hue = RandomI(7) + 5;
            Colour = uint8_t(Hue * 8 + RandomI(5) + (Variant == 2 ? 0 : 3));
        }
        break;
    case 2:
        if (Role == 3) {
            Colour = S.Metal;
            if (S.MetalPair != 0) {
                Slot[3] = S.MetalPair;
                // Tells later role 2 slots that the pair is in use; those handled before this
                // point take the fitting colour instead.
                S.PairUsed = 1;
            }
        } else if (Role == 2) {
            if (S.PairUsed && S.TrimsUsePair) {
                Colour = S.Metal;
                Slot[3] = S.MetalPair;
            } else {
                Colour = S.Fitting;
                // A pair value of 0 means none, and the slot's byte 3 is kept.
                if (S.FittingPair != 0) Slot[3] = S.FittingPair;
            }
        } else if (LightVariant) {
            Colour = uint8_t(RandomI(2) + 2);
        } else if (Role == 0) {
            Colour = RandomI(4) < 3 ? S.LeatherShade : uint8_t(RandomI(2) + 3);
        } else {
            // 67 is hue 8, shade 3, so the second choice covers shades 3..7 of hue 8 and the first
            // the same shades of hue 0.
            Colour = RandomI(2) > 0 ? uint8_t(RandomI(5) + 3) : uint8_t(RandomI(5) + 67);
        }
        break;
    default: return Colour;
    }
    Slot[2] = Colour;
    return Colour;
}

void RecolourApparel(TCApparel& Apparel, TOutfitScheme& Scheme) {
    // One scheme serves all slots, and PairUsed carries over to the next apparel recoloured with
    // the same scheme.
    for (auto& Slot : Apparel.ProcMats.Mats) RandomiseMatColour(Slot, Scheme);
}
