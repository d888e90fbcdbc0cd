// The character record's stream: the writer of the current layout and the checked readers of all.
#include "game/data/characters/QV_Character.h"

#include <cmath>
#include <cstring>

#include "core/base/LM_MessageSink.h"
#include "game/data/characters/QV_CharacterEquip.h"

namespace {

// Least significant byte first by shifting, so the stream is the same on every host; TCursor::U32
// puts the bytes together in the same order.
void Put32(std::vector<uint8_t>& O, uint32_t V) { for (int I = 0; I < 4; ++I) O.push_back(uint8_t(V >> (8 * I))); }
void Put16(std::vector<uint8_t>& O, uint16_t V) { O.push_back(uint8_t(V)); O.push_back(uint8_t(V >> 8)); }
void PutF(std::vector<uint8_t>& O, float F) { uint32_t V; std::memcpy(&V, &F, 4); Put32(O, V); }
// Writes the whole fixed buffer without a length; TCursor::Name takes exactly 16 bytes back, so
// the two depend on CStr being that size.
void PutName(std::vector<uint8_t>& O, const CStr& N) { O.insert(O.end(), N.begin(), N.end()); }
void PutRefs(std::vector<uint8_t>& O, const THandEquipSet& H) { for (const auto& R : H) { Put32(O, R.iUID); Put32(O, R.IState); } }
// Fills in a size or count written earlier as 0. At is an index, not a pointer, because O may move
// its storage as it grows, and the four bytes must already be there.
void Patch32(std::vector<uint8_t>& O, size_t At, uint32_t V) { for (int I = 0; I < 4; ++I) O[At + I] = uint8_t(V >> (8 * I)); }

// Reads within [Pos, End); the first shortfall or refusal sticks, and every later read gives 0.
class TCursor {
public:
    TCursor(std::span<const uint8_t> B, size_t Pos) : B(B), Pos(Pos), End(B.size()) {}
    std::span<const uint8_t> B;
    // Pos must not pass End, since End - Pos is unsigned. ReadCurrent lowers End to the record's
    // or a chunk's end and raises it again.
    size_t Pos, End;
    std::string Problem;

    bool Ok() const { return Problem.empty(); }
    size_t Left() const { return Ok() ? End - Pos : 0; }
    bool Refuse(const std::string& P) {
        if (Ok()) Problem = P;
        return false;
    }
    // Compares with the bytes left and does not add N to Pos, so a huge N cannot wrap round and
    // pass.
    bool Need(size_t N, const char* Field) {
        if (!Ok()) return false;
        if (End - Pos < N) return Refuse(std::string(Field) + " runs past the end of the record");
        return true;
    }
    uint32_t U32(const char* F) {
        if (!Need(4, F)) return 0;
        const uint8_t* P = B.data() + Pos;
        Pos += 4;
        return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
    }
    uint16_t U16(const char* F) {
        if (!Need(2, F)) return 0;
        const uint8_t* P = B.data() + Pos;
        Pos += 2;
        return uint16_t(P[0] | P[1] << 8);
    }
    uint8_t U8(const char* F) { return Need(1, F) ? B[Pos++] : 0; }
    float F32(const char* F) { uint32_t V = U32(F); float R; std::memcpy(&R, &V, 4); return R; }
    void Name(CStr& N, const char* F) {
        if (!Need(16, F)) return;
        std::memcpy(N.data(), B.data() + Pos, 16);
        Pos += 16;
    }
    void Refs(THandEquipSet& H, const char* F) { for (auto& R : H) { R.iUID = U32(F); R.IState = U32(F); } }
    // A count of items of Each bytes that the rest of the record must hold.
    uint32_t Count(size_t Each, const char* F) {
        const uint32_t N = U32(F);
        // The product is taken in 64 bits: 0x20000000 items of 8 bytes make 2^32, which is 0 in 32
        // bits and would pass. Callers size their vectors by the result, so this test also bounds
        // what they allocate.
        if (Ok() && uint64_t(N) * Each > Left()) {
            Refuse(std::string(F) + " " + std::to_string(N) + " needs " + std::to_string(uint64_t(N) * Each) + " bytes, " +
                   std::to_string(Left()) + " are left");
            return 0;
        }
        return N;
    }
};

// Undoes PersonalityByte: byte 0 is -100, 100 is 0 and 255 is 155.
float Personality(uint8_t B) { return float(int(B) - 100); }

// The look fields every layout shares: Physique, the five look dwords.
void ReadLooks(TCursor& C, TQVCharacter& Ch) {
    Ch.Physique[0] = C.F32("Physique");
    Ch.Physique[1] = C.F32("Physique");
    Ch.Height = C.F32("Height");
    Ch.Age = C.F32("Age");
    Ch.SkinCol[0] = C.U16("SkinCol");
    Ch.SkinCol[1] = C.U16("SkinCol");
    Ch.HairStl = C.U32("HairStl");
    for (uint8_t& H : Ch.HairCol) H = C.U8("HairCol");
}

void ReadTail(TCursor& C, TQVCharacter& Ch) {   // items 16 to 20
    Ch.Decomp = C.F32("Decomp");
    Ch.Health[0] = C.U16("Health");
    Ch.Health[1] = C.U16("Health");
    Ch.CmbSkill = C.F32("CmbSkill");
    Ch.UndeadVoice = int32_t(C.U32("UndeadVoice"));
    Ch.Trustfulness = Personality(C.U8("Trustfulness"));
    Ch.Bravery = Personality(C.U8("Bravery"));
    Ch.Friendliness = Personality(C.U8("Friendliness"));
    Ch.Neuroticism = Personality(C.U8("Neuroticism"));
    Ch.RNGSeed = C.U32("RNGSeed");
    Ch.Experience = C.U32("Experience");
    C.U32("reserved dword");
}

// Skill entries: with a count byte (layouts 4 and 2) or ceil(SklLvl / 5000) bytes (layout 1).
void ReadSkills(TCursor& C, TQVCharacter& Ch, bool CountByte) {
    // 4 is the smallest entry, index and level with no technique bytes; larger entries are still
    // checked field by field below.
    const uint32_t N = C.Count(4, "skill count");
    // Ch starts as a copy of the character being read into, so skills the record does not list
    // have to be cleared.
    Ch.Skill = {};
    for (uint32_t I = 0; I < N && C.Ok(); ++I) {
        const uint16_t Index = C.U16("skill index");
        const uint16_t Level = C.U16("SklLvl");
        if (C.Ok() && Index >= CharSkills) {
            C.Refuse("skill index " + std::to_string(Index) + " names no skill (0 to 6)");
            return;
        }
        // Layouts without a count byte store one technique per started band: with the 5000 named
        // above, level 5000 gives 1, 5001 gives 2 and 0 gives none.
        const uint32_t Techs = CountByte ? C.U8("technique count") : (uint32_t(Level) + CharSkillBand - 1) / CharSkillBand;
        if (C.Ok() && Techs > (CountByte ? 5u : 6u)) {
            C.Refuse("skill " + std::to_string(Index) + " lists " + std::to_string(Techs) + " techniques, " +
                     (CountByte ? "5" : "6") + " fit");
            return;
        }
        if (!C.Need(Techs, "technique bytes")) return;
        TSkillDat& S = Ch.Skill[Index];
        S = {};
        S.SklLvl = Level;
        for (uint32_t T = 0; T < Techs; ++T) S.TecDat[T] = C.B[C.Pos++];
    }
}

void ReadInventory(TCursor& C, TQVCharacter& Ch) {
    const uint32_t N = C.Count(12, "inventory count");
    Ch.Inventory.CItem.assign(N, {});
    for (TCharItem& I : Ch.Inventory.CItem) {
        I.ItmUID = C.U32("inventory item");
        I.ItmState = C.U32("inventory item");
        I.ItmPos[0] = int16_t(C.U16("inventory item"));
        I.ItmPos[1] = int16_t(C.U16("inventory item"));
    }
}

void ReadWorn(TCursor& C, std::vector<TGameItemRef>& Equip, const char* Field) {
    const uint32_t N = C.Count(8, Field);
    Equip.assign(N, {});
    for (TGameItemRef& R : Equip) {
        R.iUID = C.U32(Field);
        R.IState = C.U32(Field);
    }
}

void ReadCurrent(TCursor& C, TQVCharacter& Ch) {
    C.U32("tag");
    const uint32_t R = C.U32("record size");
    if (C.Ok() && R > C.Left()) {
        C.Refuse("record size " + std::to_string(R) + " runs past the end of the data (" + std::to_string(C.Left()) + " bytes)");
        return;
    }
    const size_t RecordEnd = C.Pos + R;
    C.End = RecordEnd;
    C.Name(Ch.Name, "Name");
    C.Name(Ch.SurName, "SurName");
    ReadLooks(C, Ch);
    Ch.FaceStyle0 = C.U16("FaceStyle0");
    Ch.FaceStyle1 = C.U16("FaceStyle1");
    C.Name(Ch.Voice, "Voice");
    Ch.VoicePitch = C.F32("VoicePitch");
    Ch.Profession = C.U32("Profession");
    Ch.Faction = C.U32("Faction");
    C.Refs(Ch.HandEq, "HandEq");
    C.Refs(Ch.HandEq2, "HandEq2");
    ReadWorn(C, Ch.Equip, "Equips");
    ReadTail(C, Ch);
    ReadSkills(C, Ch, true);
    ReadInventory(C, Ch);
    Ch.Loadout.clear();
    // A record may end right after its inventory. Each turn consumes at least the 8 header bytes
    // or refuses, so the loop ends; 1 to 7 spare bytes count as a broken chunk header.
    while (C.Ok() && C.Pos < RecordEnd) {
        const uint32_t Id = C.U32("chunk id");
        const uint32_t Size = C.U32("chunk size");
        if (C.Ok() && Size > C.Left()) {
            C.Refuse("chunk " + std::to_string(Id) + " of " + std::to_string(Size) + " bytes runs past the record's end");
            return;
        }
        const size_t ChunkEnd = C.Pos + Size;
        if (Id == CharLoadoutChunk) {
            // Count and the reads below measure against End, so it is narrowed to the chunk and
            // restored afterwards; the size test above keeps ChunkEnd within the record.
            const size_t Outer = C.End;
            C.End = ChunkEnd;
            // The smallest loadout: Flags 4, two hand sets of two 8-byte refs 32, and an Equips
            // count 4. A second chunk of this kind replaces the first one's loadouts.
            const uint32_t N = C.Count(40, "Loadouts");
            Ch.Loadout.assign(N, {});
            for (TCharacterLoadout& L : Ch.Loadout) {
                L.Flags = C.U32("loadout Flags");
                C.Refs(L.HandEq, "loadout HandEq");
                C.Refs(L.HandEq2, "loadout HandEq2");
                ReadWorn(C, L.Equip, "loadout Equips");
            }
            C.End = Outer;
        }
        if (C.Ok()) C.Pos = ChunkEnd;   // every chunk, known or not, is skipped to its end
    }
    // Without a problem Pos now equals RecordEnd, which is where ReadData lets the caller go on.
    C.End = C.B.size();
}

// Layouts 0 to 2 carry no record size, so only the end of the data bounds the reads and the fields
// themselves decide where the record stops. What these layouts lack is reset, because Ch arrives
// holding the target's old values.
void ReadOld(TCursor& C, TQVCharacter& Ch, int Layout) {
    if (Layout > 0) C.U32("tag");
    C.Name(Ch.Name, "Name");
    Ch.SurName = {};
    Ch.FaceStyle0 = Ch.FaceStyle1 = 0;
    ReadLooks(C, Ch);
    C.Name(Ch.Voice, "Voice");
    Ch.VoicePitch = C.F32("VoicePitch");
    Ch.Profession = C.U32("Profession");
    Ch.Faction = C.U32("Faction");
    if (Layout > 0) {
        C.Refs(Ch.HandEq, "HandEq");
        C.Refs(Ch.HandEq2, "HandEq2");
        ReadWorn(C, Ch.Equip, "Equips");
    } else {
        Ch.HandEq = {};
        Ch.HandEq2 = {};
        Ch.HandEq[0].iUID = C.U32("HandEq");
        Ch.HandEq[1].iUID = C.U32("HandEq");
        const uint32_t N = C.Count(4, "Equips");
        Ch.Equip.assign(N, {});
        for (TGameItemRef& R : Ch.Equip) R.iUID = C.U32("Equips");
    }
    ReadTail(C, Ch);
    ReadSkills(C, Ch, Layout == 2);
    ReadInventory(C, Ch);
    Ch.Loadout.clear();
}

}  // namespace

// Rounds, shifts by 100 and clamps: -100 gives 0, 12.3 gives 112, and from 155 up 255. Values
// outside -100 to 155 do not survive a round trip.
uint8_t PersonalityByte(float Value) {
    const float B = std::nearbyint(Value) + 100.0f;
    if (!(B > 0.0f)) return 0;   // NaN too
    return B >= 255.0f ? 255 : uint8_t(B);
}

void InitDefaultCharacter(TQVCharacter& C) {
    C.Profession = 0;
    C.Physique[0] = C.Physique[1] = 0.5f;
    C.SkinCol[0] = C.SkinCol[1] = 0x8000;
    C.HairStl = 0;
    C.HairCol[0] = 0x40; C.HairCol[1] = 0x80; C.HairCol[2] = 0x40; C.HairCol[3] = 0;
    C.Voice = StrToCStr("HM01");
    C.VoicePitch = 1.0f;
    C.Health[0] = C.Health[1] = 0xFFFF;
    C.Equip.push_back({8, 0});
}

void TQVCharacter::WriteData(std::vector<uint8_t>& O) const {
    Put32(O, CharTag);
    // The size is known only at the end, so a 0 holds its place. Positions are taken from
    // O.size(), which lets O already contain other data.
    const size_t RAt = O.size();
    Put32(O, 0);
    PutName(O, Name);
    PutName(O, SurName);
    PutF(O, Physique[0]);
    PutF(O, Physique[1]);
    PutF(O, Height);
    PutF(O, Age);
    Put16(O, SkinCol[0]);
    Put16(O, SkinCol[1]);
    Put32(O, HairStl);
    O.insert(O.end(), HairCol, HairCol + 4);
    Put16(O, FaceStyle0);
    Put16(O, FaceStyle1);
    PutName(O, Voice);
    PutF(O, VoicePitch);
    Put32(O, Profession);
    Put32(O, Faction);
    PutRefs(O, HandEq);
    PutRefs(O, HandEq2);
    Put32(O, uint32_t(Equip.size()));
    for (const auto& R : Equip) { Put32(O, R.iUID); Put32(O, R.IState); }
    PutF(O, Decomp);
    Put16(O, Health[0]);
    Put16(O, Health[1]);
    PutF(O, CmbSkill);
    Put32(O, uint32_t(UndeadVoice));
    for (float P : {Trustfulness, Bravery, Friendliness, Neuroticism}) O.push_back(PersonalityByte(P));
    Put32(O, RNGSeed);
    Put32(O, Experience);
    Put32(O, 0);
    const size_t SAt = O.size();
    Put32(O, 0);
    uint32_t S = 0;
    for (int I = 0; I < CharSkills; ++I) {
        const TSkillDat& K = Skill[I];
        if (K.TecDat[0] == 0) continue;   // points without a chosen technique are not stored
        // Stops at the first 0, so techniques 3, 0, 5 are stored as the single 3.
        uint8_t N = 0;
        while (N < 5 && K.TecDat[N] != 0) ++N;
        Put16(O, uint16_t(I));
        Put16(O, K.SklLvl);
        O.push_back(N);
        O.insert(O.end(), K.TecDat.begin(), K.TecDat.begin() + N);
        ++S;
    }
    Patch32(O, SAt, S);
    Put32(O, uint32_t(Inventory.CItem.size()));
    for (const TCharItem& I : Inventory.CItem) {
        Put32(O, I.ItmUID);
        Put32(O, I.ItmState);
        Put16(O, uint16_t(I.ItmPos[0]));
        Put16(O, uint16_t(I.ItmPos[1]));
    }
    if (!Loadout.empty()) {
        Put32(O, CharLoadoutChunk);
        const size_t SizeAt = O.size();
        Put32(O, 0);
        Put32(O, uint32_t(Loadout.size()));
        for (const TCharacterLoadout& L : Loadout) {
            Put32(O, L.Flags);
            PutRefs(O, L.HandEq);
            PutRefs(O, L.HandEq2);
            Put32(O, uint32_t(L.Equip.size()));
            for (const auto& R : L.Equip) { Put32(O, R.iUID); Put32(O, R.IState); }
        }
        // Counts what follows the size field: one loadout without worn items gives 4 + 40 = 44.
        Patch32(O, SizeAt, uint32_t(O.size() - SizeAt - 4));
    }
    Patch32(O, RAt, uint32_t(O.size() - RAt - 4));
}

// Returns -1 both for fewer than four bytes and for a foreign tag; ReadData tells the two apart.
// Pos is compared first because the subtraction would wrap.
int TQVCharacter::Layout(std::span<const uint8_t> Bytes, size_t Pos) {
    if (Bytes.size() < Pos || Bytes.size() - Pos < 4) return -1;
    const uint32_t Tag = uint32_t(Bytes[Pos]) | uint32_t(Bytes[Pos + 1]) << 8 | uint32_t(Bytes[Pos + 2]) << 16 | uint32_t(Bytes[Pos + 3]) << 24;
    if (Tag < CharTagFirst || Tag > CharTagLast) return -1;
    if (Tag >= 0xCDAC03) return 4;
    if (Tag == 0xCDAC02) return 2;
    if (Tag == 0xCDAC01) return 1;
    return 0;   // $CDAC00: read as layout 0 from the tag's own position
}

// All reading goes into a copy that replaces *this only once the whole record has been accepted,
// so a failed read leaves the character as it was and Pos at most clamped to the end of the data.
// A foreign tag is no failure: defaults are set, four bytes skipped and true returned.
bool TQVCharacter::ReadData(std::span<const uint8_t> Bytes, size_t& Pos, const std::string& Origin) {
    if (Pos > Bytes.size()) Pos = Bytes.size();
    const int L = Layout(Bytes, Pos);
    TQVCharacter Read = *this;
    TCursor C(Bytes, Pos);
    if (L < 0) {
        if (!C.Need(4, "tag")) {
            ReportMessage(MK_Error, "Character record", Origin + ": " + C.Problem + ".");
            return false;
        }
        InitDefaultCharacter(*this);
        Pos += 4;
        return true;
    }
    if (L == 4) ReadCurrent(C, Read);
    else ReadOld(C, Read, L);
    if (!C.Ok()) {
        ReportMessage(MK_Error, "Character record", Origin + ": " + C.Problem + ".");
        return false;
    }
    // Pos still points at the tag, whose lowest byte comes first, so this compares versions within
    // layout 4. Both repairs work on the copy, before it is taken over.
    if (L == 4 && Bytes[Pos] < uint8_t(CharTag)) {
        // Records of tag $CDAC03 kept stale hand bits in their inventory states.
        NormaliseItemStates(Read);
        SyncHandItems(Read);
    }
    *this = std::move(Read);
    Pos = C.Pos;
    return true;
}

// Goes through the stream, so Target gets what the stream can hold: personality values as whole
// numbers, and no skill without a first technique. Fields the stream does not carry keep Target's
// own values.
void TQVCharacter::CopyTo(TQVCharacter& Target) const {
    std::vector<uint8_t> Scratch;
    WriteData(Scratch);
    size_t Pos = 0;
    Target.ReadData(Scratch, Pos, "a copied character");
}
