#include "measurement/script/Runner.h"
#include "testing/Helper.h"
