// The sounds of doors, levers and push surfaces: their sound-set names (a prefix, one letter, "_"
// and a suffix: "doora_slm", "leverb_mov") and one-shot sounds raised from the simulation thread on
// the simulation's audio environment. A door's letters come from its record; an unset or absent
// letter index is 0 ("a").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/maths/LM_Vectors.h"

class TRBDDoor;
struct TSoundSet;

// Prefix + ('a' + Index) + "_" + Suffix; an index past "z" is taken as 0 (a record's stray byte
// must not make a name of punctuation).
std::string GameBodySoundName(std::string_view Prefix, uint32_t Index, std::string_view Suffix);
// A one-shot sound of Set at Pos; nothing for a null or empty set.
void PlayBodySound(TSoundSet* Set, const TA3f& Pos, float Pitch, float Gain);
// The door's lock-open set, and a one-shot sound of Set at the door's lock.
TSoundSet* DoorLockOpenSound(const TRBDDoor& Door);
void PlayDoorSound(const TRBDDoor& Door, TSoundSet* Set, float Pitch, float Gain);
