// The path of each thread's last executor call.
#include "runtime.hpp"

namespace spk::parallel {

namespace {
thread_local spk_path g_last_path = SPK_PATH_SEQUENTIAL;
}  // namespace

void note_path(spk_path path) { g_last_path = path; }
spk_path last_path() { return g_last_path; }

}  // namespace spk::parallel
