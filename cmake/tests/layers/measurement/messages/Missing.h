#pragma once
// Headers made at build time: no file in the tree, checked by their paths.
#include "../features/Made.h"
#include "measurement/base/Made.h"
