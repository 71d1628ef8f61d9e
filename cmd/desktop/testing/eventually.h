// Waiting for a condition (eventually): the one of every test program of the tree,
// internal/test_util/eventually.h.
#pragma once

#include "test_util/eventually.h"
