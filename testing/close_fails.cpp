// close_fails.cpp - preloaded into a program under test (LD_PRELOAD), makes
// the closing of a file whose name holds ".tmp-" fail with EIO after it is
// closed, as a network file system reports a write that failed late. Every
// other descriptor closes as usual.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool is_temporary_output(int fd) {
  char link[64], name[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, name, sizeof name - 1);
  if (length < 0) return false;
  name[length] = '\0';
  return std::strstr(name, ".tmp-") != nullptr;
}

template <typename Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int close(int fd) {
  static auto real_close = next<int (*)(int)>("close");
  bool fails = is_temporary_output(fd);
  int result = real_close(fd);
  if (!fails || result != 0) return result;
  errno = EIO;
  return -1;
}

extern "C" int fclose(std::FILE* stream) {
  static auto real_fclose = next<int (*)(std::FILE*)>("fclose");
  bool fails = is_temporary_output(fileno(stream));
  int result = real_fclose(stream);
  if (!fails || result != 0) return result;
  errno = EIO;
  return EOF;
}
