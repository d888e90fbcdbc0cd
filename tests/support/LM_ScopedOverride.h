// A global or a record field set for a scope: the value it had is given back when the scope ends,
// however the test ends (an assertion that returns early, an exception). A test holds one as a
// local; a fixture holds one as a member (set from the fixture's construction to its destruction,
// around SetUp and TearDown), or in a std::optional it emplaces in SetUp when the value to set is
// only known there. Overrides of the same target end in the reverse order they were made, as
// locals and members do, so the first value comes back last.
#pragma once

#include <optional>   // fixtures that set a value only known in SetUp hold the override in one
#include <type_traits>
#include <utility>

template <class T>
class TScopedOverride {
public:
    // The target keeps its value for now and gets it back at the end: the test changes it freely.
    explicit TScopedOverride(T& Target) : Place(Target), Saved(Target) {}
    // The target takes Value until the end.
    TScopedOverride(T& Target, std::type_identity_t<T> Value) : Place(Target), Saved(std::exchange(Target, std::move(Value))) {}
    ~TScopedOverride() { Place = std::move(Saved); }
    TScopedOverride(const TScopedOverride&) = delete;
    TScopedOverride& operator=(const TScopedOverride&) = delete;

    const T& Before() const { return Saved; }   // the value the target gets back

private:
    T& Place;
    T Saved;
};
