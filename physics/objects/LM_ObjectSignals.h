// Object signals: a lever, a push surface or the player sends a value (0 or 1) to an object named
// by its database UID, and the object's record decides what happens:
//   a door record          the doors below the object unlock on 1 and lock on 0 (the other way
//                          round with DRF_InvertSignal)
//   kind 4                 the push surface below the object is pushed in (1) or let go (0)
//   kind 5                 a switchable effect (fire, electric emitter), switched on the main thread
//   kind 6                 a logic gate that combines its inputs and signals further objects:
//                          pattern, relay, split, sequence and count code (see the functions)
// and the effect an object's record asks for as its level is read (InitDBaseNodeEffect).
//
// A signal is handled at once on the thread that sends it (the simulation thread for levers and
// push surfaces), gates signalling onward from inside. Level data can close a loop (a gate whose
// target leads back to it); every chain of signals started from outside is therefore cut off at
// SignalDepthLimit signals deep or SignalChainLimit signals in all, with one message naming the
// objects, never a stack overflow or a hang.
//
// Threads: signals run on the simulation thread, under the scene's node lock (taken here; it is
// recursive, and the steps that send hold it already). Effects are switched on the main thread
// through DeferredCalls; a request whose scene lost its simulation before it ran is dropped.
#pragma once

#include <cstdint>
#include <span>

#include "scene/nodes/LM_SceneNodes.h"

class TScene;
class TRBDDoor;
class TGeometry;
struct TElecNodeParams;

constexpr int32_t SignalDepthLimit = 32;
constexpr int32_t SignalChainLimit = 4096;

// The dispatcher (any value other than 0 is 1).
void SendObjectSignal(TScene& Scene, uint32_t Target, uint32_t Sender, uint32_t Value);
// The dispatcher for the scene the calling simulation thread is stepping: what the game installs as
// SendObjectSignalProc, the bodies' way out. Nothing outside a pass.
void SendSimSceneSignal(uint32_t Target, uint32_t Sender, uint32_t Value);

// The first direct child of the scene's sectors (in their order) whose FunctionID is UID; null
// for 0 or none.
P3DNode FindNodeByFunctionID(TScene& Scene, uint32_t UID);

// Every door among the children of the object UID: unlocking starts (with the lock's sound).
void RemoteUnlockDoors(TScene& Scene, uint32_t UID);
// Every door among the children of the object UID: a motorised or slam-shut door is driven shut;
// a shut door locks (its root's NodeState bit 0).
void RemoteLockDoors(TScene& Scene, uint32_t UID);
// Every object whose operative record names Gate as its first target (and lacks GF_KeepInput)
// gets 0 from the gate: the push surfaces that fed it come out again.
void ReleaseGateInputs(TScene& Scene, uint32_t Gate);

// -- Node effects ---------------------------------------------------------------------------------
// The effect of the object Node (its record's mode: OM_Fire, OM_Electric) switched on (1) or off
// (0), on the main thread. Where no effect of that kind can be built the request is logged, once
// per object and mode.
void SwitchNodeEffect(TScene& Scene, T3DNode& Node, uint32_t Mode, uint32_t Value);
// Main thread, once per queued request: what a kind-5 signal asks (the fire lit on 1; the
// emitter's on bit written into its record and the emitter switched).
bool ApplyNodeEffectSignal(void* Request);
// Pending effect requests of the scene are dropped (its simulation is going away).
void ForgetSceneSignals(const TScene& Scene);
// Requests queued and not yet run (tests).
int32_t PendingNodeEffects();

// The thread reading a level, for every database object: an electric emitter whose record has
// its on bit starts; a fire object is lit when the scene's daylight is at most 0.1, otherwise its
// glow is turned off.
void InitDBaseNodeEffect(TScene& Scene, T3DNode& Node);
// Node and its direct children that are geometry: the first part's glow off (SOFlags 0x10 and
// emission 0), the geometry's emission scale 0.
void DisableNodeEmission(T3DNode& Node);
// What the operative record of Node's object asks of its electric arc, read through the game's
// record hook (ReadGameBodyRecordProc): the record's payload (after its block header) holds the
// flags word at 2, the state word at 4 (bit 0: on), and the arc's scale, reach and count as words at
// 8, 10 and 12. False when the object has no such record, it is too short, or its arc is off.
bool ReadElecNodeParams(const T3DNode& Node, TElecNodeParams& P);
// The standing arc the record asks for (CreateElecNodeEffect, LM_Tendrils.h) with the materials of
// the node's scene: the emitter's node, or null when the record has no arc or it is off.
TGeometry* CreateElecNodeEffect(T3DNode& Node);
// The first marker node (kind 1) of the subtree, depth first; null when none. An instance's copy of
// a node of another kind (a voxel light's copy is a plain node) is not one.
P3DNode FindMarkerNode(T3DNode& Node);
