#pragma once
// Kept for the tests of later stages that build their tables the same way.
#include "tests/cpp/k2/k2_fixture.hpp"
