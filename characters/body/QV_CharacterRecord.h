// The character record as the body sees it: the least the body reads of the game's record of a
// character (`TQVCharacter`, in the game data: that library may use this one, not the other way
// round, so the body keeps its own small record). A record is shared by every body
// made from it and counted: the factory raises RefCount when it hands the record to a body, and the
// body that lowers it to 0 frees it (ReleaseCharacter).
//
// Threads: the main thread (bodies are assembled and destroyed there).
#pragma once

#include <array>
#include <cstdint>

#include "core/names/LM_Names.h"

struct TMotileSkill {
    uint16_t SklLvl = 0;          // one technique slot open per 5000 points
    std::array<uint8_t, 6> TecDat{};
};

struct TMotileCharacter {
    int32_t RefCount = 0;
    float Height = 0;             // stance width and size
    CStr Voice{};                 // the voice's name: its sounds are "V" + Voice + "_GroanS" and so on
    float VoicePitch = 1;
    int32_t UndeadVoice = 0;
    // Race in bits 8 to 15 (4 giant claws, 16 halved action delays); 0x1000 a golem; bit 0 female.
    uint32_t Profession = 0;
    float Decomp = 0;             // decomposition 0 to 1
    // The character's nature, 0 to 100, which its brain reads: combat skill, trust in the player,
    // bravery and friendliness.
    int32_t CmbSkill = 0, Trustfulness = 0, Bravery = 0, Friendliness = 0;
    std::array<TMotileSkill, 7> Skill{};
};
using PMotileCharacter = TMotileCharacter*;

enum : uint32_t { PRF_Female = 0x1, PRF_Golem = 0x1000 };

// One more body holds the record.
inline void AcquireCharacter(TMotileCharacter& Record) { ++Record.RefCount; }
// One body fewer; the record is freed with the last (it must have been made with new).
inline void ReleaseCharacter(PMotileCharacter& Record) {
    if (!Record) return;
    if (--Record->RefCount <= 0) delete Record;
    Record = nullptr;
}
