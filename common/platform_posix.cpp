// platform_posix.cpp - files and memory on POSIX systems.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pending_file.h"
#include "platform.h"

// --- file access by descriptor

// The most that one read or write call is asked for.
constexpr std::size_t max_call_bytes = std::size_t(1) << 30;

static std::size_t one_call(std::size_t count) { return count < max_call_bytes ? count : max_call_bytes; }

int file_open_read(const char* path) { return open(path, O_RDONLY); }

int64_t file_seek(int fd, int64_t offset, int whence) { return lseek(fd, off_t(offset), whence); }

long file_read(int fd, void* buffer, std::size_t count) {
  ssize_t got;
  do got = read(fd, buffer, one_call(count));
  while (got < 0 && errno == EINTR);
  return long(got);
}

long file_write(int fd, const void* buffer, std::size_t count) {
  ssize_t put;
  do put = write(fd, buffer, one_call(count));
  while (put < 0 && errno == EINTR);
  return long(put);
}

int file_close(int fd) { return close(fd); }

bool stream_seek(std::FILE* stream, int64_t offset) { return fseeko(stream, off_t(offset), SEEK_SET) == 0; }

bool stream_is_folder(std::FILE* stream) {
  struct stat info;
  return fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode);
}

int open_error(const char*, int error) { return error; }

bool same_file(const char* a, const char* b) {
  struct stat first, second;
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

void set_binary_mode(std::FILE*) {}

bool write_pieces(std::FILE* stream, const Piece* pieces, std::size_t count) {
  const int fd = fileno(stream);
  if (fd < 0) {  // a stream without a file (open_memstream): through the stream
    for (std::size_t k = 0; k < count; k++)
      if (std::fwrite(pieces[k].bytes, 1, pieces[k].size, stream) != pieces[k].size) return false;
    return !std::ferror(stream);
  }
  constexpr std::size_t most = 1024;  // IOV_MAX on Linux
  iovec vectors[most];
  for (std::size_t done = 0; done < count;) {
    std::size_t n = count - done < most ? count - done : most;
    for (std::size_t k = 0; k < n; k++) vectors[k] = {const_cast<void*>(pieces[done + k].bytes), pieces[done + k].size};
    iovec* next = vectors;
    std::size_t left = n;
    for (;;) {
      for (; left > 0 && next->iov_len == 0; next++) left--;  // empty pieces: nothing to write
      if (left == 0) break;
      ssize_t written = writev(fd, next, int(left));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        if (written == 0) errno = EIO;
        return false;
      }
      for (; left > 0 && std::size_t(written) >= next->iov_len; next++, left--) written -= ssize_t(next->iov_len);
      if (left > 0) {
        next->iov_base = static_cast<unsigned char*>(next->iov_base) + written;
        next->iov_len -= std::size_t(written);
      }
    }
    done += n;
  }
  return true;
}

// The message of a lost mapping, kept where the handler can reach it.
static const char* lost_mapping_message;
static int lost_mapping_status;

// The run ends as a short file ends it: the message, no temporary output
// file left behind, the status.
static void on_bus_error(int) {
  const char* message = lost_mapping_message;
  if (write(STDOUT_FILENO, message, std::strlen(message)) < 0 || write(STDOUT_FILENO, "\n", 1) < 0) {
    // nothing more to be done: the status still tells
  }
  pending_remove();
  _exit(lost_mapping_status);
}

void exit_on_lost_mapping(const char* message, int status) {
  lost_mapping_message = message;
  lost_mapping_status = status;
  std::signal(SIGBUS, on_bus_error);
}

void ignore_broken_pipe() { std::signal(SIGPIPE, SIG_IGN); }

// --- memory

#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr std::size_t huge_page_bytes = std::size_t(2) << 20;

// The system's page: 4 KiB on x86, 4, 16 or 64 KiB on arm64 as its kernel was
// built. munmap takes only addresses on a page boundary.
static std::size_t small_page_bytes() {
  static const std::size_t bytes = std::size_t(sysconf(_SC_PAGESIZE));
  return bytes;
}

static std::size_t mapped_length(std::size_t bytes) {
  return (bytes + small_page_bytes() - 1) & ~(small_page_bytes() - 1);
}

// A block of at least one huge page is mapped on a 2 MiB boundary and asks
// for huge pages, a page fault per 2 MiB where small pages take one each.
// Measured by W6 and BM_ReadIntoFreshStore (bench/findings.md);
// CoordEntryList.EntriesFillManyBlocksIntact fills such blocks. The mapping
// ends at the block's last small page: a partial huge page at the end stays
// in small pages rather than adding up to 2 MiB.
void* allocate_large(std::size_t bytes) {
  if (bytes < huge_page_bytes) return std::malloc(bytes);
  const std::size_t length = mapped_length(bytes);
  void* p = mmap(nullptr, length + huge_page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = uintptr_t(p);
  const uintptr_t aligned = (start + huge_page_bytes - 1) & ~uintptr_t(huge_page_bytes - 1);
  if (aligned != start) munmap(p, aligned - start);
  const uintptr_t end = aligned + length;
  if (end != start + length + huge_page_bytes) munmap(reinterpret_cast<void*>(end), start + length + huge_page_bytes - end);
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);  // advice: ordinary pages if refused
  return reinterpret_cast<void*>(aligned);
}

void release_large(void* block, std::size_t bytes) {
  if (bytes < huge_page_bytes) {
    std::free(block);
  } else if (block) {
    munmap(block, mapped_length(bytes));
  }
}
#else
void* allocate_large(std::size_t bytes) { return std::malloc(bytes); }
void release_large(void* block, std::size_t) { std::free(block); }
#endif

#if defined(__linux__) && defined(MADV_POPULATE_READ)
// Whether the file's pages are in the page cache, judged by a few of them.
static bool pages_cached(uint8_t* mapping, std::size_t bytes) {
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  const std::size_t last = (bytes - 1) / page;
  constexpr std::size_t samples = 16;
  for (std::size_t i = 0; i < samples; i++) {
    unsigned char resident = 0;
    if (mincore(mapping + last * i / (samples - 1) * page, 1, &resident) != 0 || !(resident & 1)) return false;
  }
  return true;
}

// A file in the page cache is mapped whole at once: one call, where the first
// touch of each 64 KiB would cost a page fault. One still to be read from disk
// is left to the faults, which read ahead while the pages before are used.
// Measured by W1 (bench/findings.md); palcount's CountValues rows map files.
static void map_ahead(uint8_t* mapping, std::size_t bytes) {
  if (pages_cached(mapping, bytes)) madvise(mapping, bytes, MADV_POPULATE_READ);  // advice: faults if refused
}
#else
static void map_ahead(uint8_t*, std::size_t) {}
#endif

const uint8_t* map_file(int fd, std::size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return nullptr;
  map_ahead(static_cast<uint8_t*>(p), bytes);
  return static_cast<const uint8_t*>(p);
}

void unmap_file(const uint8_t* mapping, std::size_t bytes) {
  munmap(const_cast<uint8_t*>(mapping), bytes);
}
