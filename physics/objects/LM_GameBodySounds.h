// The sounds of doors, levers and push surfaces: their sound-set names (a prefix, one letter, "_"
// and a suffix: "doora_slm", "leverb_mov") and one-shot sounds raised from the simulation thread on
// the simulation's audio environment, and the sounds a body keeps going while it moves (a door's
// hinge, a lever's or a push surface's movement, a lever's tick) on a source of its own. A door's
// letters come from its record; an unset or absent letter index is 0 ("a").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/maths/LM_Vectors.h"

class TAudioEnvironment;
struct TSoundSet;
struct TSoundSource;

// Prefix + ('a' + Index) + "_" + Suffix; an index past "z" is taken as 0 (a record's stray byte
// must not make a name of punctuation).
std::string GameBodySoundName(std::string_view Prefix, uint32_t Index, std::string_view Suffix);
// A one-shot sound of Set at Pos; nothing for a null or empty set.
void PlayBodySound(TSoundSet* Set, const TA3f& Pos, float Pitch, float Gain);

// A sound a body keeps going on a source of the simulation's audio environment: taken as the
// sound starts, given back as it stops, so a level full of still doors holds no source. The source
// is only used with the environment that gave it: when the simulation's environment has changed,
// the old one took its sources with it and a new source is taken.
// Used on the thread that steps the body (and by its destructor once nothing steps it).
class TBodySoundSource {
public:
    TBodySoundSource() = default;
    TBodySoundSource(const TBodySoundSource&) = delete;
    TBodySoundSource& operator=(const TBodySoundSource&) = delete;
    ~TBodySoundSource() { Release(); }

    // Keeps a variant of Set sounding at Pos: a new variant when the source has none playing (a
    // creak that ended while the motion goes on), else only its place, pitch and gain follow.
    // Nothing for a null or empty set, or when no source is free.
    void Follow(TSoundSet* Set, const TA3f& Pos, float Pitch, float Gain);
    // Buffer Buf looping from its start at Pos on a fresh source (the one held is given back
    // first). Nothing for buffer 0.
    void Loop(uint32_t Buf, const TA3f& Pos, float Pitch, float Gain);
    // Sets a held sound's gain (a fade steps it down); false when nothing is held.
    bool SetGain(float NewGain);
    // Stops the sound and gives the source back.
    void Release();
    bool Held() const { return Src != nullptr; }
    float Gain = 0, Pitch = 0;

private:
    bool Current(TAudioEnvironment& E);
    // Holds a source of E (a new one when none is held) at At with this pitch and gain; false when
    // no source is free.
    bool Take(TAudioEnvironment& E, const TA3f& At, float NewPitch, float NewGain);
    TSoundSource* Src = nullptr;
    TAudioEnvironment* Env = nullptr;   // borrowed: the environment that gave Src
    TA3f Pos{};
};
