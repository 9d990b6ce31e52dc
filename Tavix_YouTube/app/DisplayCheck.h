// DisplayCheck: the start of the Qt application where no display can be
// opened (no X11 or Wayland session, as on a server or over ssh). Qt ends
// such a start with a fatal message, after its platform's own complaints,
// and an abort that dumps core. While a DisplayCheck lives, a fatal message
// instead prints one line to standard error, saying the program needs a
// graphical session and how to run it under a virtual display, and ends the
// process with kNoDisplayStatus (no abort, no core). The display platform's
// messages ("qt.qpa.*") are held meanwhile: dropped with such an end, passed
// on when the check ends after a start that worked.
//
// Made and ended on the main thread, around the construction of the Qt
// application, one at a time; messages from other threads meanwhile are
// handled the same way.
#pragma once

#include <string>

class DisplayCheck {
 public:
  static constexpr int kNoDisplayStatus = 1;

  // `program`: how the program was started (argv[0]), for the hint.
  explicit DisplayCheck(std::string program);
  ~DisplayCheck();
  DisplayCheck(const DisplayCheck&) = delete;
  DisplayCheck& operator=(const DisplayCheck&) = delete;

  // The line printed when no display can be opened.
  static std::string noDisplayLine(const std::string& program);
};
