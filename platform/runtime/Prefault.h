// Makes the pages under a range of fresh memory present before it is written
// in full (a picture about to be drawn or read in): the kernel provides them
// in one call instead of one fault per page, which costs several times more
// where page faults are dear (virtual machines). Only a hint: memory that
// is already present, a kernel without the call, or a failure change nothing
// but the speed.
#pragma once

#include <cstddef>

namespace platform {

void prefaultForWriting(void* data, size_t bytes);

}  // namespace platform
