// A child process that loads the library at run time from a working
// directory that no longer exists, for the test of the load-time check.
// It is not linked to the library, so nothing of it runs before dlopen.
//
//   zeb_loader_probe LIBRARY [--keep-directory]
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 90;
  bool keep = argc > 2 && strcmp(argv[2], "--keep-directory") == 0;
  char directory[] = "/tmp/zeb_loader_XXXXXX";
  if (mkdtemp(directory) == nullptr || chdir(directory) != 0) return 91;
  if (!keep && rmdir(directory) != 0) return 92;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  printf("loaded=%d\n", library != nullptr);
  fflush(stdout);
  if (keep) {
    if (chdir("/") != 0) return 93;
    rmdir(directory);
  }
  return 0;
}
