#pragma once
#include <measurement/features/Feature.h>
