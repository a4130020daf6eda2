// The shared scratch folder under the name app tests written before it used; new tests use
// test_support::ScratchDir directly.
#pragma once

#include "test_support/scratch_dir.h"

namespace qlmr::testing {

using TempDir = test_support::ScratchDir;

}  // namespace qlmr::testing
