#pragma once
#include "../base/Beside.h"
