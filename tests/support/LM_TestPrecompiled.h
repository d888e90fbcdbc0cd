// The headers every test program takes precompiled: GoogleTest and the standard library, which
// otherwise took a third of the compile time of a small test file. Nothing of the engine: a test
// file still includes what it uses, and an engine header change rebuilds only the tests that use it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
