// output_file.cpp - the output layer's portable middle (output_file.h): the
// way each output is written, the temporary file's name, the copy of a
// complete content into an output in place, the commit and the discard.
// The platform's mechanism, and every system call, are the part's beside it
// (output_system.h); the pending temporary file is pending_file.h's.
//
//   - the temporary file beside the output
//   - choosing the way of writing: output_open
//   - writing in place: the lock, the room, the copy
//   - the end of the writing: output_commit, output_discard
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_system.h"
#include "pending_file.h"
#include "platform.h"

// --- the temporary file beside the output

// Six random letters and digits.
static void random_letters(char* six) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[6];
  system_random(random, sizeof random);
  for (int i = 0; i < 6; i++) six[i] = letters[random[i] % (sizeof letters - 1)];
}

// "<target>.tmp-XXXXXX", the target's name cut where the whole would pass
// the 255 bytes a file name may have, or the longest path. Created only if
// no file has that name.
static bool make_temporary(OutputFile& out, bool for_existing) {
  static const char suffix[] = ".tmp-XXXXXX";
  constexpr std::size_t suffix_length = sizeof suffix - 1;
  const std::size_t limit =
      system_path_limit < sizeof out.temporary ? system_path_limit : sizeof out.temporary;
  const std::size_t folder = std::size_t(system_base_name(out.target) - out.target);
  if (folder + suffix_length >= limit) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::size_t name = std::strlen(out.target + folder);
  if (name > 255 - suffix_length) name = 255 - suffix_length;
  if (folder + name + suffix_length >= limit) name = limit - 1 - suffix_length - folder;
  std::memcpy(out.temporary, out.target, folder + name);
  std::memcpy(out.temporary + folder + name, suffix, sizeof suffix);
  char* letters = out.temporary + folder + name + suffix_length - 6;
  hold_interrupts();
  for (int attempt = 0; attempt < 100; attempt++) {
    random_letters(letters);
    out.fd = system_create(out.temporary, for_existing);
    if (out.fd >= 0 || errno != EEXIST) break;
  }
  if (out.fd >= 0) pending_set(out.temporary, out.fd);
  release_interrupts();
  return out.fd >= 0;
}

static void remove_temporary(OutputFile& out) {
  hold_interrupts();
  if (out.fd >= 0) output_system.close(out.fd);
  out.fd = -1;
  output_system.unlink(out.temporary);
  pending_clear();
  release_interrupts();
}

// Closes a descriptor that was only read or whose failure is reported
// otherwise, errno kept.
static void close_quietly(int fd) {
  const int error = errno;
  output_system.close(fd);
  errno = error;
}

// --- choosing the way of writing

// The temporary file for an existing output, made to match it. False, with
// nothing left behind, when it cannot be made or cannot match (EPERM): the
// replacement would then give the file away or open it to others.
static bool replace_existing(OutputFile& out, int target_fd) {
  if (!make_temporary(out, true)) return false;
  if (system_match(out, target_fd)) return true;
  remove_temporary(out);
  errno = EPERM;
  return false;
}

// The output is written in place, but only once its whole content is ready:
// the bytes go to a spool, and output_commit copies them into the output,
// which is open already (so that it is refused now if it is ever refused).
static bool open_copy_in(OutputFile& out, int target_fd) {
  out.way = OutputWay::copy_in;
  out.target_fd = target_fd;
  out.fd = system_spool();
  if (out.fd < 0) {
    close_quietly(target_fd);
    out.target_fd = -1;
    return false;
  }
  ignore_broken_pipe();
  return true;
}

// A new output whose folder leaves no room for a temporary name beside it:
// the output itself is made, and its content copied in from a spool once
// complete. Until then it is the pending file, which a failed run removes.
static bool open_new_in_place(OutputFile& out) {
  hold_interrupts();
  const int fd = system_create(out.target, false);
  if (fd >= 0) pending_set(out.target, fd);
  release_interrupts();
  if (fd < 0) return false;
  out.new_target = true;
  if (open_copy_in(out, fd)) return true;
  const int error = errno;
  hold_interrupts();
  output_system.unlink(out.target);
  pending_clear();
  release_interrupts();
  errno = error;
  return false;
}

// The end of a new output written in place: kept once written, else removed.
static void end_new_target(OutputFile& out, bool written) {
  if (!out.new_target) return;
  const int error = errno;
  hold_interrupts();
  if (!written) output_system.unlink(out.target);
  pending_clear();
  release_interrupts();
  out.new_target = false;
  errno = error;
}

bool output_open(OutputFile& out, const char* path) {
  out = OutputFile{};
  int target_fd = -1;
  bool linked = false;
  const Found found = system_find(out, path, target_fd, linked);
  if (found == Found::failed) return false;
  if (found == Found::opened) {
    ignore_broken_pipe();
    return true;
  }
  pending_guard();
  out.way = OutputWay::replace;
  if (found == Found::missing) {
    if (!make_temporary(out, false) && !(errno == ENAMETOOLONG && open_new_in_place(out))) return false;
    ignore_broken_pipe();
    return true;
  }
  // Written in place: a file with hard links, so that every name sees the
  // new content; a file in a folder that takes no new file, or whose name
  // leaves no room for one beside it; a file whose replacement could not
  // keep its owner and access.
  if (!linked && replace_existing(out, target_fd)) {
    output_system.close(target_fd);
    ignore_broken_pipe();
    return true;
  }
  if (!linked && errno != EACCES && errno != EPERM && errno != ENAMETOOLONG) {
    close_quietly(target_fd);
    return false;
  }
  return open_copy_in(out, target_fd);
}

std::FILE* output_stream(OutputFile& out) {
  out.stream = system_stream(out.fd);
  return out.stream;
}

void output_reserve(OutputFile& out, int64_t bytes) {
  if (out.way == OutputWay::direct || bytes <= 0) return;
  system_reserve_ahead(out.fd, bytes);
}

// --- writing in place

// Copies `length` bytes from the start of one file to the start of another.
static bool copy_bytes(int from, int to, int64_t length) {
  static char buffer[1 << 16];
  for (int64_t done = 0; done < length;) {
    std::size_t want = length - done < int64_t(sizeof buffer) ? std::size_t(length - done) : sizeof buffer;
    if (!system_read_at(from, buffer, want, done) || !system_write_at(to, buffer, want, done)) return false;
    done += int64_t(want);
  }
  return true;
}

// The advisory lock, tried every 50 ms while another program holds it (a
// reader may hold a shared lock as long as it likes), for 30 seconds at
// most: once waiting, the run says so; given up, it fails (EAGAIN),
// the output untouched. An interrupt ends the wait as it ends the run.
constexpr int lock_try_ms = 50, lock_wait_ms = 30000;

static bool lock(const char* name, int fd) {
  for (int waited = 0;; waited += lock_try_ms) {
    const Locked locked = system_try_lock(fd);
    if (locked != Locked::held) return locked == Locked::taken;
    if (waited == 0)
      std::fprintf(stderr, "%s: waiting for another program to release its lock (%d seconds at most)\n", name,
                   lock_wait_ms / 1000);
    if (waited >= lock_wait_ms) {
      std::fprintf(stderr, "%s: still locked by another program: nothing written\n", name);
      errno = EAGAIN;  // EWOULDBLOCK on POSIX; Windows names EAGAIN alone ("Resource temporarily unavailable")
      return false;
    }
    output_system.sleep_ms(lock_try_ms);
  }
}

// Copies the old content to `saved`; false, errno set, when that fails. A
// file the user may write but not read (open for writing only: EBADF)
// keeps none: `kept` is false then.
static bool keep_old_content(int target_fd, int saved, int64_t old_length, bool& kept) {
  kept = copy_bytes(target_fd, saved, old_length);
  return kept || errno == EBADF;
}

// Puts the old content back after a failure once the first new byte went
// in; where even that fails, says so, since the file then holds neither.
static void restore(const char* name, int target_fd, int saved, int64_t old_length, bool kept) {
  const int error = errno;
  if (!kept) {
    std::fprintf(
        stderr, "%s: the file holds part of the new content (its old one could not be read to keep)\n", name);
  } else if (!copy_bytes(saved, target_fd, old_length) || !system_cut(target_fd, old_length)) {
    std::fprintf(stderr, "%s: the old content could not be put back (%s); the file holds part of the new\n",
                 name, std::strerror(errno));
  }
  errno = error;
}

// Writes the complete content of `source` over the output in place: under
// an advisory lock, so that two writers never mix their bytes; with the old
// content kept in a spool of its own and the room reserved first (a full
// disk or the file size limit fails there, the old content whole); with
// interrupts held while the bytes go in; cut to the new length at the end.
// Any failure after the first byte puts the old content back.
static bool write_in_place(const char* name, int target_fd, int source) {
  const int64_t length = system_length(source);
  if (length < 0 || !lock(name, target_fd)) return false;
  // The old length is the one under the lock: another writer may have
  // lengthened or cut the file while this run waited.
  const int64_t old_length = system_length(target_fd);
  const int saved = old_length < 0 ? -1 : system_spool();
  bool written = false, kept = false;
  if (saved >= 0 && keep_old_content(target_fd, saved, old_length, kept) &&
      system_reserve(target_fd, length, old_length)) {
    hold_interrupts();
    written =
        copy_bytes(source, target_fd, length) && system_cut(target_fd, length) && system_flush(target_fd);
    if (!written) restore(name, target_fd, saved, old_length, kept);
    release_interrupts();
  } else if (saved >= 0) {
    const int error = errno;
    system_cut(target_fd, old_length);  // what the reservation lengthened
    errno = error;
  }
  if (saved >= 0) close_quietly(saved);
  const int error = errno;
  system_unlock(target_fd);
  errno = error;
  return written;
}

// The new content is in place, but the output's last close failed: the
// failure is reported, and what the file holds is said.
static bool close_written(const char* name, int target_fd) {
  if (output_system.close(target_fd) == 0) return true;
  const int error = errno;
  std::fprintf(stderr, "%s: the file holds the new content, but closing it failed\n", name);
  errno = error;
  return false;
}

// The copy of a complete temporary file into an output whose folder refused
// the rename.
static bool copy_temporary_in(OutputFile& out) {
  int target_fd = system_reopen(out.target, true);
  if (target_fd < 0) return false;
  int source = system_reopen(out.temporary, false);
  bool written = source >= 0 && write_in_place(out.target, target_fd, source);
  if (source >= 0) close_quietly(source);
  if (!written) {
    close_quietly(target_fd);
    return false;
  }
  return close_written(out.target, target_fd);
}

// --- the end of the writing

// Closes the stream, or the descriptor where there is none; false when the
// last bytes could not be written.
static bool close_output(OutputFile& out) {
  bool closed = true;
  if (out.stream) {
    closed = output_system.fclose(out.stream) == 0;
  } else if (out.fd >= 0) {
    closed = output_system.close(out.fd) == 0;
  }
  out.stream = nullptr;
  out.fd = -1;
  pending_closed();
  return closed;
}

static bool commit_replace(OutputFile& out) {
  hold_interrupts();
  const Moved moved = system_move(out);
  if (moved == Moved::done) pending_clear();
  release_interrupts();
  if (moved == Moved::done) return true;
  const bool copied = moved == Moved::refused && copy_temporary_in(out);
  const int error = errno;
  remove_temporary(out);
  errno = error;
  return copied;
}

static bool commit_copy_in(OutputFile& out) {
  bool written = true;
  if (out.stream) written = std::fflush(out.stream) == 0;
  written = written && write_in_place(out.target, out.target_fd, out.fd);
  const int error = errno;
  close_output(out);
  errno = error;
  if (written) {
    written = close_written(out.target, out.target_fd);
  } else {
    close_quietly(out.target_fd);
  }
  out.target_fd = -1;
  end_new_target(out, written);
  return written;
}

bool output_commit(OutputFile& out) {
  if (out.way == OutputWay::copy_in) return commit_copy_in(out);
  if (!close_output(out)) {
    int error = errno;
    output_discard(out);
    errno = error;
    return false;
  }
  return out.way == OutputWay::direct || commit_replace(out);
}

void output_discard(OutputFile& out) {
  close_output(out);
  if (out.target_fd >= 0) output_system.close(out.target_fd);
  out.target_fd = -1;
  end_new_target(out, false);
  if (out.way == OutputWay::replace) remove_temporary(out);
}
