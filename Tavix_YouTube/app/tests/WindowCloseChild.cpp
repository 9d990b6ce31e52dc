// tavix-window-close: the application as main() runs it, whose window is
// closed, as its user closes it, when SIGUSR1 arrives. Tests end the program
// the window's way with it.
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

#include "Tavix_YouTube/app/AppShell.h"

namespace {

int g_closeRequests[2] = {-1, -1};

extern "C" void onCloseSignal(int) {
  const char byte = 1;
  (void)!::write(g_closeRequests[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  AppShell shell(argc, argv);
  if (::pipe2(g_closeRequests, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  QSocketNotifier closeRequests(g_closeRequests[0], QSocketNotifier::Read);
  QObject::connect(&closeRequests, &QSocketNotifier::activated, [&shell] {
    char byte = 0;
    while (::read(g_closeRequests[0], &byte, 1) == 1) {}
    shell.window().close();
  });
  struct sigaction action = {};
  action.sa_handler = onCloseSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &action, nullptr);
  shell.start();
  shell.quit(shell.exec());
}
