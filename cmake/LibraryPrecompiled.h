// The standard headers the engine's libraries take precompiled in the checking builds (sanitizers,
// ThreadSanitizer), which CI compiles from a cold cache on two cores: parsing them again in every
// file was a fifth of a library file's compile time. The release build does not use it, so a file
// that forgets an include it needs still fails to build there.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
