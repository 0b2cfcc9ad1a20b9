// Where a refusal is written: the caller's message buffer. Inline, so that the layers built on
// the solvers (the MPI layer) write their messages the same way.
#ifndef SPKERNELS_KRYLOV_REPORT_HPP
#define SPKERNELS_KRYLOV_REPORT_HPP

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

namespace spk::krylov {

struct Report {
  char* message;
  size_t size;

  // Writes the message and returns code.
  __attribute__((format(printf, 3, 4))) int fail(int code, const char* format, ...) {
    if (message && size > 0) {
      va_list args;
      va_start(args, format);
      std::vsnprintf(message, size, format, args);
      va_end(args);
    }
    return code;
  }

  // Puts "what: " before the message already written.
  void prefix(const char* what) {
    if (!message || size == 0) return;
    const std::string text = std::string(what) + ": " + message;
    std::snprintf(message, size, "%s", text.c_str());
  }
};

}  // namespace spk::krylov

#endif  // SPKERNELS_KRYLOV_REPORT_HPP
