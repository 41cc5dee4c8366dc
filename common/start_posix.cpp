// start_posix.cpp - the start of every program on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "start.h"

static bool is_closed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Lowest first, so that open gives exactly the number that was missing.
static void fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (!is_closed(fd)) continue;
    int null = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (null >= 0 && null != fd) close(null);  // /dev/null missing or odd: nothing more to do
  }
}

void start_program() {
  fill_closed_standard_descriptors();
  std::signal(SIGXFSZ, SIG_IGN);
}
