// The object records the physics objects read (see the header).
#include "physics/objects/LM_ObjectRecords.h"

#include "physics/objects/LM_Dynamics_Game.h"

// Guards the game's record hooks and decodes little-endian fields from the byte copies they fill.
// A change is made in the caller's copy and reaches the database only when the whole copy goes
// through WriteObjectRecord.
std::function<bool(uint32_t, uint32_t, std::span<const uint8_t>)> WriteObjectRecordProc;

bool ReadObjectRecord(uint32_t UID, uint32_t Type, std::vector<uint8_t>& Payload) {
    Payload.clear();
    if (UID == 0 || !ReadGameBodyRecordProc) return false;
    if (ReadGameBodyRecordProc(UID, Type, Payload)) return true;
    // Drops bytes a failed hook may have left: SenderState ignores the result and counts on an
    // empty payload reading as 0.
    Payload.clear();
    return false;
}

bool WriteObjectRecord(uint32_t UID, uint32_t Type, std::span<const uint8_t> Payload) {
    return UID != 0 && WriteObjectRecordProc && WriteObjectRecordProc(UID, Type, Payload);
}

uint32_t RecordU8(std::span<const uint8_t> R, uint32_t At) { return At < R.size() ? R[At] : 0u; }

uint32_t RecordU16(std::span<const uint8_t> R, uint32_t At) {
    // Bytes 34 12 (hex) give 0x1234; a field cut off by the end reads as 0, not as its first byte.
    return size_t(At) + 2 <= R.size() ? uint32_t(R[At] | R[At + 1] << 8) : 0u;
}

uint32_t RecordU32(std::span<const uint8_t> R, uint32_t At) {
    // The top byte is widened to unsigned first, as a byte of 0x80 or more shifted by 24 would
    // reach an int's sign bit.
    return size_t(At) + 4 <= R.size() ? uint32_t(R[At] | R[At + 1] << 8 | R[At + 2] << 16 | uint32_t(R[At + 3]) << 24) : 0u;
}

bool SetRecordU16(std::span<uint8_t> R, uint32_t At, uint32_t Value) {
    if (size_t(At) + 2 > R.size()) return false;
    // Bits above 15 are dropped: 0x12345 is stored as 45 23.
    R[At] = uint8_t(Value);
    R[At + 1] = uint8_t(Value >> 8);
    return true;
}
