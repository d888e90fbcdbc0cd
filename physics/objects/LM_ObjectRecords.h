// The little of the game's object database the physics objects need: the layout of the two
// records doors, levers, push surfaces and gates read, and the hooks through which the game hands
// them over (the object database lies below the engine's libraries, so physics reaches it only
// through these cells, set while the game's database module runs).
//
// A record is the payload of an object's first property block of its type (the 8-byte block
// header left off). Unset hooks read nothing and write nothing.
//
// Threads: the hooks are called on the simulation thread (signals, bodies) and on the main thread
// (effects at load); the game's implementations copy out and write in under the database's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Record types.
constexpr uint32_t ORT_Operative = 0x10000;   // levers, push surfaces, gates, effects
constexpr uint32_t ORT_Door = 0x40000;        // doors

// The operative record.
enum : uint32_t {
    OPR_Kind = 0,      // byte: 3 lever, 4 push-surface target, 5 switchable effect, 6 gate, 7 effect set up at load
    OPR_Mode = 1,      // byte: gate type 0..5; 5 fire or 7 electric emitter for effects
    OPR_Flags = 2,     // u16
    OPR_State = 4,     // u16: one bit per gate input; a sender's input index (low 5 bits) and code
    OPR_Timer = 6,     // u16: a lever's return time in 100 ms
    OPR_Target = 8,    // u32 (fire records: u16 size x 100, u16 height x 100)
    OPR_Target2 = 12,  // u32; a pattern or sequence gate's state to match
    OPR_Size = 16,
};
enum : uint8_t { OK_Lever = 3, OK_PushTarget = 4, OK_SwitchedEffect = 5, OK_Gate = 6, OK_LoadEffect = 7 };
enum : uint8_t { OM_Fire = 5, OM_Electric = 7 };
// Gate types (the mode of a kind-6 record).
enum : uint8_t { GT_Pattern = 0, GT_Relay = 1, GT_Split = 2, GT_Sequence = 3, GT_CountCode = 5 };
// Gate flags.
enum : uint16_t { GF_Inverse = 0x1, GF_KeepInput = 0x2, GF_OnlyOnMatch = 0x8, GF_CodeError = 0x100 };
// The state word (OPR_State). A sender's low 5 bits are its input's bit index in a pattern or
// sequence gate, the whole word its code for a counting gate. A counting gate keeps the last code
// in the high byte and the presses in bits 4-7 (0x10 a press, at most 15); a confirm keeps only the
// low 4 bits.
enum : uint32_t {
    OPS_Word = 0xFFFF,               // a state is a word: bits past it are dropped
    OPS_InputIndex = 0x1F,
    OPS_EffectOn = 0x1,              // a switchable effect (electric emitter): on
    CGS_Kept = 0xF,
    CGS_PressShift = 4,
    CGS_MostPresses = 0xF,
    CGS_CodeShift = 8,
    CGS_Code = 0xFF,
    CGS_EightPresses = 0x80,         // the eighth press
};

// The door record: flags at +0 (DRF_ in LM_Dynamics_Game.h, and DRF_InvertSignal), the key at +4.
enum : uint32_t { DRR_Flags = 0, DRR_Key = 4 };
constexpr uint32_t DRF_InvertSignal = 0x80;

// UID scope of the scene's own objects: the top two bits 1 0.
inline bool IsSceneScopeUID(uint32_t UID) { return (UID >> 30) == 2; }

// Writes Payload over the object's record of Type (the same size as what was read; a record of
// another size is refused). False when the object or the record is missing.
extern std::function<bool(uint32_t ObjectUID, uint32_t Type, std::span<const uint8_t> Payload)> WriteObjectRecordProc;

// The record through the game's read hook (ReadGameBodyRecordProc); false when there is none.
bool ReadObjectRecord(uint32_t UID, uint32_t Type, std::vector<uint8_t>& Payload);
bool WriteObjectRecord(uint32_t UID, uint32_t Type, std::span<const uint8_t> Payload);

// Little-endian fields of a record; 0 past its end (a short record reads as zeros).
uint32_t RecordU8(std::span<const uint8_t> R, uint32_t At);
uint32_t RecordU16(std::span<const uint8_t> R, uint32_t At);
uint32_t RecordU32(std::span<const uint8_t> R, uint32_t At);
// Stores into a record, growing nothing: false past its end.
bool SetRecordU16(std::span<uint8_t> R, uint32_t At, uint32_t Value);
