// The NPC AI's fighting state. These bodies do nothing yet: they let the AI build until the
// fighting steps are written.
#include "characters/QV_MotileAI.h"

void TMotileAI::BF_Combat5() {}
void TMotileAI::GetOpponentPos() {}
void TMotileAI::ProcessIdle() {}
