// The game's modules in their start order (they end in reverse). Which unit calls which through
// the hook lists is set by the priorities in core/base/LM_HookOrder.h, not by this order.
#pragma once

#include "core/program/LM_Main.h"

#include <span>

std::span<const TModule> KelmoraModules();
