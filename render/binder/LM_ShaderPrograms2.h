// The program builder: the one object through which the renderer, the shader manager and the
// terrain, sky, rain and grass drawing make and feed GPU programs. It is put together from parts
// with one job each, which share the selecting words and light slots (LM_PrgState.h):
//   - the assembler (LM_PrgAssembler.h): operands, operations, registers, text and upload;
//   - the generators (LM_PrgGenerator.h): the vertex and fragment programs of a permutation;
//   - the shadow filter (LM_ShadowFilter.h): the sample count and pattern of shadow lookups;
//   - the binder (LM_PrgBinder.h): per frame, sector, shader and object, the words and the
//     program parameters.
//
// There is one builder in the process (ShadePrgBuilder), created when the GL context is ready and
// used on the main thread only.
#pragma once

#include "render/assembler/LM_PrgAssembler.h"
#include "render/binder/LM_PrgBinder.h"
#include "render/generator/LM_PrgGenerator.h"
#include "render/assembler/LM_PrgState.h"
#include "render/binder/LM_ShadowFilter.h"

#include <memory>

class TShadePrgBuilder final : public TPrgGenerator, public TPrgBinder {};

// The process's builder: made when the GL context is ready, gone at shutdown. Null before.
extern std::unique_ptr<TShadePrgBuilder> ShadePrgBuilder;
// Creates the builder (with the driver's capabilities) when there is none.
void InitialiseShadePrgBuilder();
void FinaliseShadePrgBuilder();
// Joins the two to the context-ready and context-shutdown lists (once); start-up calls it.
void InstallShadePrgBuilderHooks();
