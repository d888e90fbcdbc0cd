/*
 * Drains a dying body's control balance step by step, staggering it along its drift, until the
 * threshold hands it to MakeDead.
 */
#include "characters/QV_MotileDeath.h"

#include <cmath>

#include "characters/QV_MotileRoot.h"

bool ProcessDying(TMotileDynamics& B) {
    B.CharPos = RootPosition(B);
    B.CBalance -= DyingDrain;
    bool Died = false;
    // From a control balance of 1 this takes 63 steps: 0.75 / 0.012 = 62.5.
    if (B.CBalance <= DeadBalance) {
        B.AnimActive = false;
        // Set before MakeDead, whose PassMotionDown copies it to the other parts.
        B.CBalance = 0.01f;
        MakeDead(B);
        Died = true;
    }
    B.Balance = B.CBalance * B.TgtBalance;
    B.UpBalance -= 0.0025f;
    if (B.UpBalance < 0) B.UpBalance = 0.01f;
    if (Died || B.Stepping) return Died;
    // A stagger step the way the balance centre drifts, shorter as the control goes.
    B.StepSize = B.BaseStepSize;
    B.MoveTgt = B.BalanceCnt;
    const float V = LengthVec3(B.BlncVelS);
    // Dividing by V keeps only the direction; at CBalance 0.5 the reach is a quarter of the full
    // one.
    if (V > 1e-8f) MAddVec3(B.MoveTgt, B.BlncVelS, B.CBalance * B.CBalance * B.StepSize * std::sqrt(B.Scale) / V);
    B.Stepping = true;
    B.StepCounter = 0;
    B.DashState = 0;
    return false;
}

void MakeDead(TMotileDynamics& B) {
    B.MStatus = MS_Dead;
    B.CrdOffset = {0, 0, 0};
    B.Stamina = 0;
    B.TgtBalance = 1;
    B.Motion = {0, 0, 0};
    PassMotionDown(B);
    B.IdleState = 0;
    B.SolverIters = 10;
}
