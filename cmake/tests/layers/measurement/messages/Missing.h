#pragma once
// Headers made at build time: no file in the tree, checked by their paths.
#include "measurement/base/Made.h"
#include "../features/Made.h"
