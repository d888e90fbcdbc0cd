/*
 * Starts the NPC AI on its wandering step and default character evaluator, both held as member
 * pointers; the other bodies here do nothing yet.
 */
#include "characters/QV_MotileAI.h"

TMotileAI::TMotileAI(PMotileDynamics NewOwner) : TCombatant(NewOwner) {
    // Current and idle behaviour start on the same step, so neither pointer is unset before a
    // selection is made.
    BehaveFW = IdleBehave = &TMotileAI::BF_WanderingGrid;
    EvalChar = &TMotileAI::EvalCharacter;
}
TMotileAI::~TMotileAI() = default;
void TMotileAI::Initialise() {}
void TMotileAI::Process() {}
void TMotileAI::SetTransform() {}
void TMotileAI::OnDie() {}
void TMotileAI::RestoreBodyPlacement() {}
bool TMotileAI::LookAt(const TA3f&) { return false; }
void TMotileAI::ProcessTurn(float, float) {}
void TMotileAI::ProcessProne() {}
bool TMotileAI::IsGolem() const { return false; }
void TMotileAI::BF_Idle_Start() {}
void TMotileAI::BF_WanderingGrid() {}
void TMotileAI::BF_HangOut() {}
void TMotileAI::BF_Golem_Idle() {}
void TMotileAI::BF_ObserveCharacter() {}
void TMotileAI::BF_ExpectOpponent() {}
void TMotileAI::BA_Idle2_Start() {}
void TMotileAI::BA_Idle2() {}
