// The randomiser's fixed data.
#include "game/data/arena/QV_RandomiserTables.h"

// A named namespace: the short table names stay clear of the rest of the library in unity builds.
namespace RandomiserData {
constexpr const char* FemaleNames[] = {
    "Aera", "Adia", "Amby", "Amira", "Anicia", "Adira", "Anora", "Arana", "Arelia", "Bullia",
    "Buna", "Blawen", "Cabil", "Caia", "Calina", "Ciluna", "Cyra", "Darielle", "Datia", "Dena",
    "Della", "Dida", "Dollian", "Duia", "Elara", "Elga", "Emery", "Enestra", "Enemta", "Eselin",
    "Fainre", "Felisa", "Fencas", "Finola", "Fiandra", "Gania", "Gless", "Gerla", "Hesper",
    "Helani", "Hollian", "Ispiana", "Ilia", "Jacine", "Jansy", "Jura", "Jule", "Kalia", "Kellen",
    "Kestra", "Ketiana", "Lacinda", "Landra", "Lirra", "Lena", "Lucidia", "Ludien", "Luvicia",
    "Marlia", "Magley", "Masana", "Marien", "Marsa", "Matrea", "Merise", "Metila", "Mirille",
    "Minala", "Monise", "Meredith", "Nassia", "Nereid", "Nilla", "Nioca", "Nupizia", "Onora",
    "Odine", "Omita", "Prisia", "Sabra", "Satila", "Salena", "Serendi", "Scilla", "Sedena", "Sidra",
    "Sirana", "Sumia", "Tarsy", "Tarisia", "Tessa", "Temery", "Tiandra", "Thalia", "Thima", "Tresh",
    "Tullia", "Verena", "Viada", "Yalga",
};
constexpr const char* MaleNames[] = {
    "Adris", "Almer", "Amis", "Aris", "Ahkan", "Balt", "Bencly", "Bith", "Bran", "Brennis",
    "Bruner", "Bravid", "Callir", "Calterin", "Celung", "Coll", "Cradis", "Creyn", "Daelon",
    "Dassim", "Dalis", "Delnit", "Deren", "Dessin", "Devin", "Drayen", "Drenn", "Domin", "Dorrick",
    "Evor", "Esthin", "Eshen", "Ethra", "Elidan", "Ellion", "Erlin", "Euden", "Esrin", "Evrin",
    "Fato", "Ferrand", "Finnian", "Gadin", "Galdus", "Gallis", "Garrath", "Gervas", "Gillin",
    "Gomeric", "Gylbard", "Hammon", "Halast", "Harlo", "Herem", "Honvend", "Huard", "Huidelon",
    "Huiek", "Huthriam", "Icanis", "Ilkas", "Irias", "Irlis", "Inito", "Iokam", "Johun", "Kade",
    "Kaladen", "Karium", "Faren", "Fensin", "Federin", "Fenn", "Gerrin", "Gomeric", "Gredan",
    "Grem", "Grenil", "Lando", "Lafele", "Leden", "Lergen", "Leric", "Linus", "Loden", "Lugis",
    "Lorenis", "Mavith", "Mirgalle", "Mardis", "Nerrik", "Noran", "Nevin", "Olan", "Orfo",
    "Ortunel", "Pevin", "Pepin", "Ponnis", "Ponter", "Petrin", "Pulander", "Querin", "Quillin",
    "Quaon", "Rauve", "Ranier", "Radol", "Raolin", "Rechimund", "Rittish", "Roup", "Robun",
    "Sadren", "Salin", "Sebil", "Slane", "Stace", "Serin", "Taine", "Telost", "Teppin", "Temen",
    "Thaleon", "Thorpe", "Thorden", "Thasaric", "Tomin", "Tonnin", "Tomrick", "Torem", "Torris",
    "Torvas", "Trey", "Ulgrias", "Uloth", "Utopen", "Vadin", "Valis", "Velen", "Vuter", "Vespin",
    "Westin", "Weren", "Xartan", "Yeden", "Yuren", "Zerian", "Zoan",
};
// The header's comments repeat both counts, so a changed list needs both places updated. Gomeric
// stands in MaleNames twice: 149 entries, 148 different names.
static_assert(std::size(FemaleNames) == 100 && std::size(MaleNames) == 149);

// One row per skill, one column per technique. The rows sum to 61, 0, 18 and 6, so the second
// skill cannot come out of a weighted draw, and a draw within that row alone meets a total of 0.
constexpr TTechniqueWeights WeightsA{{{20, 12, 16, 12, 0, 0, 0, 1},
                                      {0, 0, 0, 0, 0, 0, 0, 0},
                                      {6, 4, 2, 4, 2, 0, 0, 0},
                                      {1, 1, 1, 1, 1, 1, 0, 0}}};
// Against set A the weight moves to the last skill: the rows sum to 53, 0, 9 and 56. The third row
// is exactly half of A's, so its inner proportions stay the same.
constexpr TTechniqueWeights WeightsB{{{20, 12, 16, 4, 0, 0, 0, 1},
                                      {0, 0, 0, 0, 0, 0, 0, 0},
                                      {3, 2, 1, 2, 1, 0, 0, 0},
                                      {20, 12, 8, 8, 4, 4, 0, 0}}};

// The index is the body slot, 0 to 19. A std::array accepts a shorter list and fills up with 0, so
// a dropped value would compile and shift the slots after it.
constexpr TSlotValues BaseArmour{1.5f, 2, 4, 3, 2, 4, 3, 1, 1, 1, 8, 8, 4, 8, 8, 4, 4, 4, 1, 1};
// Differs from BaseArmour in eight slots: 2, 3, 5 and 6 start lower, while 12, 15, 16 and 17 start
// at 8 instead of 4.
constexpr TSlotValues BaseArmourShield{1.5f, 2, 1, 2, 2, 1, 2, 1, 1, 1, 8, 8, 8, 8, 8, 8, 8, 8, 1, 1};

// Any meets every non-zero request. Item is 0 and meets none; it marks a row whose mask is to be
// filled from its object before the row is tested.
constexpr uint16_t Any = GarmentAnyMask, Item = GarmentMaskFromItem;
using G = TGarmentRowDef;
// The mask decides which weights count. LightCategories (16 + 4 + 2) admits all four rows, 70 in
// total; HeavyCategories (64 + 4) admits the first and last, 60 in total, of which UID 402 holds
// 10.
constexpr G G1[] = {{0, 50, Any, false}, {126, 5, 2, false}, {408, 5, 2, false}, {402, 10, 4, false}};
// Mask 4 is in both LightCategories and HeavyCategories, so UIDs 280 and 149 are offered for
// either.
constexpr G G2[] = {{0, 5, Item, false}, {247, 50, Item, false}, {248, 2, Item, false}, {280, 10, 4, false}, {149, 5, 4, false}};
constexpr G G3[] = {{249, 50, Item, false}, {78, 5, Item, false}, {285, 10, Item, false}, {251, 5, Item, false}};
constexpr G G4[] = {{0, 40, Any, false},   {244, 20, Item, false}, {243, 10, Item, false}, {53, 5, Item, false},
                    {245, 2, Item, false}, {319, 5, Item, false},  {320, 5, Item, false},  {335, 5, Item, false},
                    {351, 5, Item, false}, {381, 5, Item, false},  {412, 5, Item, false},  {413, 5, Item, false},
                    {414, 5, Item, false}};
constexpr G G5[] = {{0, 50, Any, false}, {279, 5, Item, false}};
// Mask 8 is in neither category set, so a request for one of those leaves only the row for
// nothing.
constexpr G G6[] = {{0, 50, Any, false}, {10, 10, 8, false}, {160, 10, 8, false}, {216, 10, 8, false}};
constexpr G G7[] = {{0, 50, Any, false}, {35, 10, Item, false}};
constexpr G G8[] = {{0, 10, Any, false}, {57, 10, Item, false}};
// Nothing holds 150 of 250, the twenty garments 5 each; a garment added here lowers the share of
// nothing.
constexpr G L1[] = {{0, 150, Any, false},  {158, 5, Item, false}, {392, 5, Item, false}, {394, 5, Item, false},
                    {522, 5, Item, false}, {523, 5, Item, false}, {6, 5, Item, false},   {3, 5, Item, false},
                    {389, 5, Item, false}, {390, 5, Item, false}, {521, 5, Item, false}, {524, 5, Item, false},
                    {391, 5, Item, false}, {393, 5, Item, false}, {81, 5, Item, false},  {151, 5, Item, false},
                    {510, 5, Item, false}, {511, 5, Item, false}, {512, 5, Item, false}, {513, 5, Item, false},
                    {514, 5, Item, false}};
// Without the FemaleOnly row the total drops from 240 to 230, and the 120 for nothing weighs more.
constexpr G L2[] = {{0, 120, Any, false},   {89, 10, Item, false},  {40, 10, Item, true},   {410, 5, Item, false},
                    {536, 10, Item, false}, {148, 5, Item, false},  {1, 10, Item, false},   {411, 10, Item, false},
                    {426, 10, Item, false}, {525, 10, Item, false}, {529, 10, Item, false}, {530, 10, Item, false},
                    {543, 10, Item, false}, {545, 10, Item, false}};
constexpr G L3[] = {{0, 120, Any, false}, {119, 5, Item, false}, {118, 5, Item, false}, {173, 5, Item, false},
                    {333, 5, Item, false}, {336, 5, Item, false}, {539, 5, Item, false}};
constexpr G L4[] = {{0, 100, Any, false},   {111, 10, Item, false}, {43, 10, Item, false},  {129, 10, Item, false},
                    {93, 10, Item, false},  {321, 10, Item, false}, {427, 10, Item, false}, {541, 10, Item, false}};
constexpr G L5[] = {{0, 100, Any, false}, {334, 10, Item, false}, {428, 10, Item, false}, {540, 10, Item, false}};
constexpr G L6[] = {{0, 100, Any, false}, {242, 10, Item, false}, {241, 5, Item, false},  {152, 5, Item, false},
                    {332, 10, Item, false}, {415, 5, Item, false}, {535, 10, Item, false}};
constexpr G L7[] = {{0, 50, Any, false}, {283, 10, Item, false}, {55, 5, Item, false}};
constexpr G C1[] = {{38, 50, Item, false},  {253, 20, Item, false}, {343, 10, Item, false}, {581, 10, Item, false},
                    {586, 10, Item, false}, {590, 10, Item, false}, {591, 10, Item, false}, {592, 10, Item, false},
                    {4, 50, Item, false},   {54, 40, Item, false},  {20, 10, Item, true},   {572, 40, Item, false},
                    {573, 40, Item, false}};
constexpr G C2[] = {{0, 120, Any, false},  {203, 10, Item, false}, {281, 5, Item, false}, {430, 5, Item, false},
                    {574, 5, Item, false}, {575, 5, Item, false},  {577, 5, Item, false}, {582, 5, Item, false},
                    {583, 5, Item, false}};
// Bit 256 is outside every value GarmentTypeMask returns (64 at most) and outside both category
// sets, so the P rows answer only a request that carries this bit.
constexpr uint16_t Plain = 256;
constexpr G P1[] = {{81, 50, Plain, false},  {151, 10, Plain, false}, {391, 10, Plain, false},
                    {393, 10, Plain, false}, {510, 10, Plain, false}, {511, 10, Plain, false},
                    {512, 10, Plain, false}, {513, 10, Plain, false}, {514, 10, Plain, false}};
constexpr G P2[] = {{86, 10, Plain, false}, {153, 10, Plain, false}, {398, 10, Plain, false}, {516, 10, Plain, false}};
constexpr G P3[] = {{85, 10, Plain, false}, {154, 10, Plain, false}, {399, 10, Plain, false}, {517, 10, Plain, false}};
constexpr G P4[] = {{69, 10, Plain, false}, {147, 10, Plain, false}, {400, 10, Plain, false}};
constexpr G P5[] = {{67, 10, Plain, false}, {155, 10, Plain, false}, {401, 10, Plain, false}};
constexpr G P6[] = {{518, 10, Plain, false}};
constexpr uint32_t PlainUIDs[] = {439, 436, 85, 435};
constexpr uint32_t MasterUIDs[] = {402, 149, 251};

struct TGarmentTableEntry {
    const char* Name;
    std::span<const TGarmentRowDef> Rows;
};
// GarmentTable and GarmentTableName index this list with the enum value, so its order has to match
// TGarmentTableId. The fixed size rejects an extra entry, but a swapped pair compiles and hands
// out the wrong rows.
constexpr TGarmentTableEntry GarmentTableList[GarmentTables] = {
    {"G1", G1}, {"G2", G2}, {"G3", G3}, {"G4", G4}, {"G5", G5}, {"G6", G6}, {"G7", G7}, {"G8", G8},
    {"L1", L1}, {"L2", L2}, {"L3", L3}, {"L4", L4}, {"L5", L5}, {"L6", L6}, {"L7", L7},
    {"C1", C1}, {"C2", C2},
    {"P1", P1}, {"P2", P2}, {"P3", P3}, {"P4", P4}, {"P5", P5}, {"P6", P6}};

using W = TWeaponRowDef;
constexpr W Shields[] = {{80, 10, 1, 4}, {36, 10, 2, 6},  {15, 10, 3, 6},  {59, 10, 3, 7},  {186, 5, 3, 7},
                         {150, 10, 3, 6}, {576, 10, 3, 6}, {578, 10, 3, 7}, {579, 5, 3, 7}, {580, 10, 3, 6}};
// Weight 0 counts as 10, so UID 14 with its 5 is half as likely as each of the others, 5 of 65.
constexpr W Masters[] = {{14, 5, 5, 0}, {22, 0, 5, 0}, {12, 0, 5, 0}, {30, 0, 5, 0}, {419, 0, 5, 0}, {13, 0, 5, 0}, {497, 0, 5, 0}};
// Rank and points are 0 in every row and so come from the item. The total weight is 19 * 10 + 3 *
// 3 + 5 = 204. A weight of 0 does not switch a row off; taking one out means deleting it.
constexpr W Mains[] = {{23, 0, 0, 0},  {222, 0, 0, 0}, {127, 3, 0, 0}, {224, 0, 0, 0}, {262, 0, 0, 0}, {383, 3, 0, 0},
                       {79, 0, 0, 0},  {206, 0, 0, 0}, {395, 0, 0, 0}, {225, 0, 0, 0}, {83, 0, 0, 0},  {388, 3, 0, 0},
                       {13, 0, 0, 0},  {19, 0, 0, 0},  {26, 0, 0, 0},  {30, 0, 0, 0},  {419, 0, 0, 0}, {14, 5, 0, 0},
                       {64, 0, 0, 0},  {22, 0, 0, 0},  {497, 0, 0, 0}, {63, 0, 0, 0},  {12, 0, 0, 0}};
constexpr W Seconds[] = {{227, 0, 0, 0}, {396, 0, 0, 0}, {232, 0, 0, 0}, {32, 0, 0, 0},  {25, 0, 0, 0},
                         {37, 0, 0, 0},  {60, 3, 0, 0},  {21, 0, 0, 0},  {423, 0, 0, 0}, {424, 0, 0, 0},
                         {24, 0, 0, 0},  {47, 5, 0, 0},  {82, 0, 0, 0}};
constexpr W Thirds[] = {{237, 0, 0, 0}, {406, 0, 0, 0}, {407, 3, 0, 0}, {46, 0, 0, 0},  {39, 0, 0, 0},  {41, 0, 0, 0},
                        {421, 0, 0, 0}, {422, 0, 0, 0}, {159, 0, 0, 0}, {33, 0, 0, 0},  {34, 0, 0, 0},  {61, 0, 0, 0}};
// These counts cover eight tables; a row lost from another one, such as G2 or Shields, is not
// noticed at build time.
static_assert(std::size(L1) == 21 && std::size(L2) == 14 && std::size(C1) == 13 && std::size(C2) == 9 &&
              std::size(G4) == 13 && std::size(Mains) == 23 && std::size(Seconds) == 13 && std::size(Thirds) == 12);
}  // namespace RandomiserData

std::span<const char* const> FemaleFirstNames() { return RandomiserData::FemaleNames; }
std::span<const char* const> MaleFirstNames() { return RandomiserData::MaleNames; }

const TTechniqueWeights& TechniqueWeightsA() { return RandomiserData::WeightsA; }
const TTechniqueWeights& TechniqueWeightsB() { return RandomiserData::WeightsB; }

const TSlotValues& SlotBaseArmour() { return RandomiserData::BaseArmour; }
const TSlotValues& SlotBaseArmourShield() { return RandomiserData::BaseArmourShield; }

// The result decides which category request an item-masked row answers. Types 4, 5 and 6 (masks 2,
// 2 and 16) fall in LightCategories, 8 (64) in HeavyCategories and 3 (4) in both; types 1, 2 and 7
// (1, 1 and 8) are in neither.
uint16_t GarmentTypeMask(uint8_t AprlType) {
    switch (AprlType) {
    case 1: case 2: return 1;
    case 3: return 4;
    case 4: case 5: return 2;
    case 6: return 16;
    case 7: return 8;
    case 8: return 64;
    // Zero shares a bit with no request, so a row that ends up with this mask is never offered.
    default: return 0;
    }
}

// The enum's underlying type is int32_t, so a cast can bring in any value; both ends of the range
// are tested before the list is indexed. GarmentTables itself, one past the last table, gives an
// empty span.
std::span<const TGarmentRowDef> GarmentTable(TGarmentTableId Id) {
    return Id >= 0 && Id < GarmentTables ? RandomiserData::GarmentTableList[Id].Rows : std::span<const TGarmentRowDef>();
}
const char* GarmentTableName(TGarmentTableId Id) { return Id >= 0 && Id < GarmentTables ? RandomiserData::GarmentTableList[Id].Name : ""; }
std::span<const uint32_t> PlainOutfit() { return RandomiserData::PlainUIDs; }
std::span<const uint32_t> MasterOutfit() { return RandomiserData::MasterUIDs; }

// Chosen by name and not by position, so reordering TWeaponTableId does no harm here, but a new id
// needs its own case or it gets the empty span.
std::span<const TWeaponRowDef> WeaponTable(TWeaponTableId Id) {
    switch (Id) {
    case WT_Shields: return RandomiserData::Shields;
    case WT_Master: return RandomiserData::Masters;
    case WT_Main: return RandomiserData::Mains;
    case WT_Second: return RandomiserData::Seconds;
    case WT_Third: return RandomiserData::Thirds;
    default: return {};
    }
}
