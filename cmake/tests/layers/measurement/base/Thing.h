#pragma once
#include <made/elsewhere.h>
#include <vector>
#include "Beside.h"
#include "measurement/messages/Upward.h"
#include "thing.pb.h"
