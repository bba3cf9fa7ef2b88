/* Opens every codeset named on the command line and converts a short text
 * of it to UTF-8 and back, with the tables the library finds by itself (run
 * with ZELDIR unset, from an empty directory).  Prints one line per failure
 * and exits 1 when there was any. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <zel.h>

int main(int argc, char **argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    errno = 0;
    cs_t *cs = zel_cs_new(argv[i]);
    if (cs == NULL) {
      printf("%s: does not open (%s)\n", argv[i], strerror(errno));
      ++failures;
      continue;
    }
    char native[16], utf8[64];
    const ptrdiff_t n = zel_from_utf8(cs, "A1?", -1, native, sizeof native);
    const ptrdiff_t m = zel_to_utf8(cs, native, n - 1, utf8, sizeof utf8 - 1);
    utf8[m < 0 ? 0 : m] = '\0';
    if (strcmp(utf8, "A1?") != 0) {
      printf("%s: converts \"A1?\" to \"%s\"\n", argv[i], utf8);
      ++failures;
    }
    zel_cs_free(cs);
  }
  printf("%d of %d codesets open and convert\n", argc - 1 - failures, argc - 1);
  return failures ? 1 : 0;
}
