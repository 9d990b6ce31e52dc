// guarded-task-child FOLDER: a program that starts a guarded task and is then
// killed (TaskTest). From a thread that ends right after the launch, it
// starts a shell that ends with this process; the shell starts a sleeping
// child of its own and writes "<shell pid> <sleep pid>" to FOLDER/pids.
// Once that thread has ended the program creates FOLDER/launched, then
// waits to be killed.
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "platform/process/Task.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  platform::Task task;
  task.setExecutablePath("/bin/sh");
  task.setArguments(
      {"-c", "sleep 1000 & echo \"$$ $!\" >\"$1/pids.tmp\" && mv \"$1/pids.tmp\" \"$1/pids\"; wait", "sh", folder});
  task.setStandardOutput(platform::Task::Output::discard);
  task.setEndsWithThisProcess(true);
  std::optional<platform::Error> error;
  std::thread([&] { error = task.launch(); }).join();
  if (error) return 1;
  const int marker = ::open((folder + "/launched").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (marker < 0) return 1;
  ::close(marker);
  while (true) ::pause();
}
