/* A C program using zel: Shift_JIS to UTF-8 in one call, and back again
 * with the restartable interface, one input byte at a time as a slow
 * stream would deliver it.  The tables come from ZELDIR (for an
 * installation: <prefix>/share/zel). */
#include <stdio.h>
#include <string.h>
#include <zel.h>

int main(void) {
  static const char sjis[] = "\x93\xfa\x96\x7b\x8c\xea text"; /* "日本語 text" */
  char utf8[64], back[64];

  cs_t *cs = zel_cs_new("Shift_JIS");
  if (cs == NULL) {
    fprintf(stderr, "consumer_c: no table for Shift_JIS (is ZELDIR set?)\n");
    return 1;
  }
  ptrdiff_t n = zel_to_utf8(cs, sjis, -1, utf8, sizeof utf8); /* counts the terminator */
  printf("%s: %s\n", zel_get_cs_name(cs), utf8);

  size_t total = (size_t)n - 1, arrived = 0, consumed = 0;
  char *out = back;
  size_t outleft = sizeof back - 1;
  while (arrived < total) {
    arrived++; /* one more byte is here */
    const char *p = utf8 + consumed;
    size_t left = arrived - consumed;
    /* CONV_PARTIAL leaves a started character unconsumed until it is whole */
    zel_from_utf8_r(cs, &p, &left, &out, &outleft);
    consumed = (size_t)(p - utf8);
  }
  const char *none = NULL;
  size_t zero = 0;
  zel_from_utf8_r(cs, &none, &zero, &out, &outleft); /* the ending call */
  *out = '\0';

  int same = strcmp(back, sjis) == 0;
  printf("round trip: %s\n", same ? "identical" : "different");
  zel_cs_free(cs);
  return same ? 0 : 1;
}
