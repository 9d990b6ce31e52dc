#include "Tavix_YouTube/app/DisplayCheck.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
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

struct CheckState {
  std::string program;
  QtMessageHandler previous = nullptr;
  std::vector<HeldMessage> held;
};

CheckState* g_check = nullptr;

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // The only fatal end of the application's construction is a display
    // platform that could not be started.
    const std::string line = DisplayCheck::noDisplayLine(g_check->program) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(DisplayCheck::kNoDisplayStatus);
  }
  if (context.category && std::string_view(context.category).starts_with("qt.qpa")) {
    g_check->held.push_back({type, context.category, context.file ? context.file : "",
                             context.function ? context.function : "", context.line, text});
    return;
  }
  g_check->previous(type, context, text);
}

}  // namespace

DisplayCheck::DisplayCheck(std::string program) {
  g_check = new CheckState{std::move(program)};
  g_check->previous = qInstallMessageHandler(handleMessage);
}

DisplayCheck::~DisplayCheck() {
  qInstallMessageHandler(g_check->previous);
  // The start worked: the platform's messages are shown as they would have been.
  for (const HeldMessage& message : g_check->held) {
    const QMessageLogContext context(message.file.empty() ? nullptr : message.file.c_str(), message.line,
                                     message.function.empty() ? nullptr : message.function.c_str(),
                                     message.category.c_str());
    g_check->previous(message.type, context, message.text);
  }
  delete g_check;
  g_check = nullptr;
}

std::string DisplayCheck::noDisplayLine(const std::string& program) {
  return program + ": no display could be opened: this program needs a graphical session (X11 or Wayland); "
                   "without one, run it under a virtual display: xvfb-run -a " + program;
}
