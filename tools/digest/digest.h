/* The digest line of a solution vector, for programs written in C: the line that spk_host
 * solve and the other solver programs print, from the same code (sha256.cpp). */
#ifndef SPK_TOOLS_DIGEST_DIGEST_H
#define SPK_TOOLS_DIGEST_DIGEST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room for the line of any n: 7 + 64 + 8 + 20 digits + 23 characters and the terminator. */
#define SPK_DIGEST_LINE_SIZE 128

/* Writes "sha256 <64 hex digits> of x's <n> doubles, little-endian" (no newline), the SHA-256
 * of x[0 .. n-1] with each element's 8 IEEE bytes least significant first, into line[0 ..
 * size-1], cut short and terminated where it does not fit, as snprintf does. Returns the length
 * of the whole line. */
size_t spk_digest_line(const double* x, size_t n, char* line, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* SPK_TOOLS_DIGEST_DIGEST_H */
