/*
 * Judging of other characters, neutral for now: both evaluators answer EV_Ignore and leave their
 * float references unwritten, so callers must initialise those.
 */
#include "characters/QV_MotileAI.h"

// Built on the first call and shared by every caller.
TMotileAIServices& MotileAIServices() {
    static TMotileAIServices S;
    return S;
}
void ResetMotileAIServices() {}
// The qualified call bypasses virtual dispatch, so it cannot come back here.
void TMotileAI::OnReceiveBlow(PMotileDynamics Who, int32_t Kind) { TMotileBehaviour::OnReceiveBlow(Who, Kind); }
void TMotileAI::EvalLocalChars() {}
void TMotileAI::RemoteCharEval() {}
int32_t TMotileAI::EvalCharacter(TMotileDynamics&, float&, float&) { return EV_Ignore; }
int32_t TMotileAI::EvalCharacter_Golem(TMotileDynamics&, float&, float&) { return EV_Ignore; }
void TMotileAI::SelectIdle_Wander(PMotileDynamics, float, float) {}
void TMotileAI::SelectIdle_Golem(PMotileDynamics, float, float) {}
void TMotileAI::EngageCharacter(PMotileDynamics) {}
float TMotileAI::EstimateAttackTarget(const TMotileDynamics&) const { return 1; }
int32_t TMotileAI::FocusIndex(const TMotileDynamics*) const { return -1; }
