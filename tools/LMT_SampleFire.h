// The sample data's fires: the torch's flame, a child at the head of its mesh that the content
// reader turns into a small fire in a game scene (and the mesh's own glow over to the fire's light).
#pragma once

#include <cstdint>
#include <vector>

class T3DNode;
class TScene;

// The flame's size: a small fire.
constexpr float TorchFlameSize = 0.3f;

// Adds the flame child to Torch at Head (Torch's frame).
void AddTorchFlame(T3DNode& Torch, float HeadY);
// The scene's content with every fire written as its fire chunk; empty when the writer refused.
std::vector<uint8_t> WriteSceneWithFires(TScene& Scene);
