// Paths, rooms and fleeing of the NPC AI. These bodies do nothing yet: they let the AI build and
// run standing where it is until the path steps are written.
#include "characters/QV_MotileAI.h"

bool TMotileAI::GetMovePath(bool, TPathProc) { return false; }
int32_t TMotileAI::FollowPath(bool) { return 0; }
void TMotileAI::UpdatePath2() {}
void TMotileAI::Path_CheckNextRoom() {}
void TMotileAI::Path_EnterNextRoom() {}
void TMotileAI::Path_ChaseOpp() {}
void TMotileAI::Path_FleeFromRoom() {}
bool TMotileAI::GetEscapeRoute(const TA3f&, int32_t) { return false; }
void TMotileAI::AddIgnoreRoom(int32_t) {}
void TMotileAI::BA_Chase() {}
void TMotileAI::BF_OpponentFlee_Start(PMotileDynamics) {}
void TMotileAI::BF_OpponentFlee() {}
void TMotileAI::ElapseTime() {}
void TMotileAI::ElapseSimMotiles(TSimulation&) {}
