// The translation unit that builds the test programs' precompiled header.
#include "support/LM_TestPrecompiled.h"
