#pragma once
#include <vector>
#include "Beside.h"
#include "measurement/messages/Upward.h"
