// pending_file_posix.cpp - the pending temporary file and the signals that
// would leave it behind, on POSIX systems.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "pending_file.h"

// Kept where the exit and signal handlers can read it with nothing but
// async-signal-safe calls.
static char pending_path[4096];
static volatile sig_atomic_t has_pending = 0;

void pending_remove() {
  if (has_pending) unlink(pending_path);
}

static void remove_at_exit() { pending_remove(); }

void pending_set(const char* path, int) {
  std::strncpy(pending_path, path, sizeof pending_path - 1);
  has_pending = 1;
}

void pending_closed() {}

void pending_clear() { has_pending = 0; }

static void on_ending_signal(int signal_number) {
  pending_remove();
  std::signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered with the default action once this handler returns
}

// The signals sent from outside whose default action ends the process (the
// real-time ones are added to them), held while the files change; SIGPIPE is
// not among them, since an output ignores it.
static const int interrupts[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// The faults that end the process: handled too, but never held.
static const int faults[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

static sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : interrupts) sigaddset(&set, signal_number);
#ifdef SIGRTMIN
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; signal_number++)
    sigaddset(&set, signal_number);
#endif
  return set;
}

// Takes the signal over while it has its default action: a signal that the
// run was started to ignore (nohup) stays ignored, and one that has a
// handler already (a sanitizer's) keeps it.
static void handle_if_default(int signal_number, const sigset_t& mask) {
  struct sigaction previous {};
  if (sigaction(signal_number, nullptr, &previous) != 0) return;
  if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  action.sa_mask = mask;
  sigaction(signal_number, &action, nullptr);
}

void pending_guard() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(remove_at_exit);
  sigset_t mask = interrupt_set();
  for (int signal_number : faults) sigaddset(&mask, signal_number);
  for (int signal_number = 1; signal_number < NSIG; signal_number++)
    if (sigismember(&mask, signal_number) == 1) handle_if_default(signal_number, mask);
}

static sigset_t saved_mask;
static int holds = 0;

void hold_interrupts() {
  if (holds++ > 0) return;
  sigset_t held = interrupt_set();
  sigprocmask(SIG_BLOCK, &held, &saved_mask);
}

void release_interrupts() {
  if (--holds == 0) sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
}
