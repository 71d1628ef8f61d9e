// The tests' fresh folder (TempDir, fsPath, utf8Path): the one of every test program of the
// tree, internal/test_util/temp_dir.h.
#pragma once

#include "test_util/temp_dir.h"
