/*
 * Stamps a body's voice request with its simulation's time and hands it to VoiceEffect, gain
 * before pitch.
 */
#include "characters/body/QV_MotileVoice.h"

#include "characters/body/QV_MotileBody.h"
#include "characters/body/QV_MotileSounds.h"
#include "physics/simulation/LM_Dynamics_Sim.h"

bool BodyVoice(TMotileDynamics& B, int32_t Kind, float Pitch, float Gain) {
    const uint32_t Now = B.ParentSim ? B.ParentSim->SimTime.load() : 0;
    return VoiceEffect(B, Kind, Gain, Pitch, Now);
}
