// tavix: the application's entry point.
#include <optional>

#include "Tavix_YouTube/app/AppShell.h"
#include "Tavix_YouTube/app/DisplayCheck.h"

int main(int argc, char** argv) {
  // Without a display the start ends with one line and a status, not a core.
  std::optional<DisplayCheck> displayCheck(std::in_place, argc > 0 ? argv[0] : "tavix");
  AppShell shell(argc, argv);
  displayCheck.reset();
  shell.start();
  // The window was closed or a quit signal arrived: the one way out.
  shell.quit(shell.exec());
}
