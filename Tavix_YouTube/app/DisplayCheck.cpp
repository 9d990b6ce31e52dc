#include "Tavix_YouTube/app/DisplayCheck.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

// A message held with copies of what its context points to.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  std::string file;
  std::string function;
  int line;
  QString text;
};

// Messages may come from any thread: the state is guarded, and it is never
// destroyed (a message may still be on its way when a check ends).
struct CheckState {
  std::mutex mutex;
  bool active = false;
  std::string program;
  QtMessageHandler previous = nullptr;
  std::vector<HeldMessage> held;
};

CheckState& checkState() {
  static CheckState* const state = new CheckState;
  return *state;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  CheckState& check = checkState();
  std::unique_lock lock(check.mutex);
  if (check.active && type == QtFatalMsg) {
    // The only fatal end of the application's construction is a display
    // platform that could not be started.
    const std::string line = DisplayCheck::noDisplayLine(check.program) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(DisplayCheck::kNoDisplayStatus);
  }
  if (check.active && context.category && std::string_view(context.category).starts_with("qt.qpa")) {
    check.held.push_back({type, context.category, context.file ? context.file : "",
                          context.function ? context.function : "", context.line, text});
    return;
  }
  const QtMessageHandler previous = check.previous;
  lock.unlock();
  previous(type, context, text);
}

}  // namespace

DisplayCheck::DisplayCheck(std::string program) {
  CheckState& check = checkState();
  std::lock_guard lock(check.mutex);
  check.active = true;
  check.program = std::move(program);
  check.previous = qInstallMessageHandler(handleMessage);
}

DisplayCheck::~DisplayCheck() {
  CheckState& check = checkState();
  std::vector<HeldMessage> held;
  QtMessageHandler previous = nullptr;
  {
    std::lock_guard lock(check.mutex);
    check.active = false;
    qInstallMessageHandler(check.previous);
    previous = check.previous;
    held.swap(check.held);
  }
  // The start worked: the platform's messages are shown as they would have been.
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(message.file.empty() ? nullptr : message.file.c_str(), message.line,
                                     message.function.empty() ? nullptr : message.function.c_str(),
                                     message.category.c_str());
    previous(message.type, context, message.text);
  }
}

std::string DisplayCheck::noDisplayLine(const std::string& program) {
  return program +
         ": no display could be opened: this program needs a graphical session (X11 or Wayland); "
         "without one, run it under a virtual display: xvfb-run -a " +
         program;
}
