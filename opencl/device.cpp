// Devices, programs, buffers and launches (device.hpp).
#include "device.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "opencl_source.hpp"
#include "spkernels/arith.hpp"

namespace spk::cl {

namespace {

// Number of OpenCL calls still to pass before the test hook fails one. Zero means the hook is off.
std::atomic<long> countdown{0};

// Whether the test hook makes this OpenCL call fail.
bool injected() {
  // A compare-exchange loop lets concurrent callers each take one step off the count. Only the
  // call that moves it from 1 to 0 is failed. Example: after fail_after(3), calls one and two pass
  // (3→2, 2→1), call three fails, and later calls see 0 and pass.
  long left = countdown.load();
  while (left > 0)
    if (countdown.compare_exchange_weak(left, left - 1)) return left == 1;
  return false;
}

// Runs an OpenCL call that returns its status, unless the test hook fails it first.
template <class F>
cl_int call(F f) {
  // On an injected failure f is never run, so no OpenCL object is created. The CL_OUT_OF_RESOURCES
  // status makes check report it as out of memory.
  return injected() ? CL_OUT_OF_RESOURCES : f();
}

// Indexed by Entry, so the order must match the enumeration. The static_assert below checks only
// the count, not the order.
constexpr const char* kEntryNames[] = {"csr_rows",   "csr_rows_add", "csr_rows_cmplx",
                                       "gather",     "gather_add",   "gather_cmplx",
                                       "gather_mat", "csr_solve",    "csc_solve",
                                       "probe"};
static_assert(std::size(kEntryNames) == std::size_t(Entry::count));

// Work-items per group: the same for every launch, so that a compiler that specialises a kernel
// for its group size (PoCL) does so once.
constexpr std::size_t kGroup = 64;

// Two-call query: the first call gets the size and the second gets the text. The size includes the
// terminating NUL, so the string is cut at the first NUL. Any failed query gives an empty string.
std::string device_string(cl_device_id id, cl_device_info what) {
  std::size_t size = 0;
  if (clGetDeviceInfo(id, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return "";
  std::string text(size, '\0');
  if (clGetDeviceInfo(id, what, size, text.data(), nullptr) != CL_SUCCESS) return "";
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Truncates to 127 characters plus the terminator.
void copy_text(char (&out)[128], const std::string& text) {
  std::snprintf(out, sizeof out, "%s", text.c_str());
}

}  // namespace

// A negative count is treated as zero, which turns the hook off.
void fail_after(long count) { countdown.store(count > 0 ? count : 0); }

[[noreturn]] void fail(int code, std::string message) { throw Failure{code, std::move(message)}; }

const char* status_name(cl_int status) {
  switch (status) {
#define SPK_STATUS(name) \
  case name: return #name;
    SPK_STATUS(CL_DEVICE_NOT_FOUND)
    SPK_STATUS(CL_DEVICE_NOT_AVAILABLE)
    SPK_STATUS(CL_COMPILER_NOT_AVAILABLE)
    SPK_STATUS(CL_MEM_OBJECT_ALLOCATION_FAILURE)
    SPK_STATUS(CL_OUT_OF_RESOURCES)
    SPK_STATUS(CL_OUT_OF_HOST_MEMORY)
    SPK_STATUS(CL_BUILD_PROGRAM_FAILURE)
    SPK_STATUS(CL_INVALID_VALUE)
    SPK_STATUS(CL_INVALID_BUFFER_SIZE)
    SPK_STATUS(CL_INVALID_KERNEL_ARGS)
    SPK_STATUS(CL_INVALID_WORK_GROUP_SIZE)
    SPK_STATUS(CL_INVALID_WORK_ITEM_SIZE)
    SPK_STATUS(CL_INVALID_GLOBAL_WORK_SIZE)
    SPK_STATUS(CL_INVALID_BUILD_OPTIONS)
    SPK_STATUS(CL_INVALID_PROGRAM_EXECUTABLE)
    SPK_STATUS(CL_INVALID_COMMAND_QUEUE)
    SPK_STATUS(CL_INVALID_CONTEXT)
    SPK_STATUS(CL_INVALID_MEM_OBJECT)
    SPK_STATUS(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST)
#undef SPK_STATUS
    default: return "an OpenCL error";
  }
}

// Turns any non-success status into a Failure with SPK_ERR_CL_DEVICE. Memory and buffer-size
// statuses get a hint appended. The message is truncated to 255 characters.
void check(cl_int status, const char* what) {
  if (status == CL_SUCCESS) return;
  char text[256];
  std::snprintf(text, sizeof text, "OpenCL: %s failed with %s (%d)%s", what, status_name(status),
                int(status),
                status == CL_MEM_OBJECT_ALLOCATION_FAILURE || status == CL_OUT_OF_RESOURCES ||
                        status == CL_OUT_OF_HOST_MEMORY
                    ? ": out of memory on the device or the host"
                : status == CL_INVALID_BUFFER_SIZE
                    ? ": larger than the device allows in one buffer"
                    : "");
  fail(SPK_ERR_CL_DEVICE, text);
}

// Lists pairs in platform order, then device order. The device indices in open_device refer to
// this order. A platform whose device query fails is skipped, not treated as fatal.
std::vector<std::pair<cl_platform_id, cl_device_id>> all_devices() {
  std::vector<std::pair<cl_platform_id, cl_device_id>> found;
  cl_uint platforms = 0;
  if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0) return found;
  std::vector<cl_platform_id> ids(platforms);
  if (clGetPlatformIDs(platforms, ids.data(), nullptr) != CL_SUCCESS) return found;
  for (cl_platform_id p : ids) {
    cl_uint count = 0;
    if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS) continue;
    std::vector<cl_device_id> devices(count);
    if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, count, devices.data(), nullptr) != CL_SUCCESS)
      continue;
    for (cl_device_id d : devices) found.emplace_back(p, d);
  }
  return found;
}

// Returns why the device cannot run the kernels, or an empty string if it can. Checks run in this
// order: the extension name (a substring search), a nonzero double config, the four capability
// bits, then the compiler. Only the first missing item is reported.
std::string missing_fp64(cl_device_id id) {
  cl_device_fp_config config = 0;
  const std::string extensions = device_string(id, CL_DEVICE_EXTENSIONS);
  if (extensions.find("cl_khr_fp64") == std::string::npos ||
      clGetDeviceInfo(id, CL_DEVICE_DOUBLE_FP_CONFIG, sizeof config, &config, nullptr) !=
          CL_SUCCESS ||
      config == 0)
    return "it has no double precision (cl_khr_fp64)";
  const std::pair<cl_device_fp_config, const char*> needed[] = {
      {CL_FP_FMA, "a fused multiply-add"},
      {CL_FP_ROUND_TO_NEAREST, "rounding to nearest"},
      {CL_FP_INF_NAN, "infinities and NaN"},
      {CL_FP_DENORM, "subnormal numbers"}};
  for (const auto& [bit, name] : needed)
    if (!(config & bit)) return std::string("its double precision lacks ") + name;
  cl_bool compiler = CL_FALSE;
  if (clGetDeviceInfo(id, CL_DEVICE_COMPILER_AVAILABLE, sizeof compiler, &compiler, nullptr) !=
          CL_SUCCESS ||
      !compiler)
    return "it has no OpenCL C compiler";
  return "";
}

// A failed query leaves its field zero or empty rather than failing. The usable flag repeats the
// missing_fp64 test.
spk_cl_device_desc describe(cl_platform_id platform, cl_device_id id) {
  spk_cl_device_desc d{};
  std::size_t size = 0;
  std::string platform_name;
  if (clGetPlatformInfo(platform, CL_PLATFORM_NAME, 0, nullptr, &size) == CL_SUCCESS && size) {
    platform_name.assign(size, '\0');
    clGetPlatformInfo(platform, CL_PLATFORM_NAME, size, platform_name.data(), nullptr);
    platform_name.resize(std::strlen(platform_name.c_str()));
  }
  copy_text(d.platform, platform_name);
  copy_text(d.name, device_string(id, CL_DEVICE_NAME));
  copy_text(d.version, device_string(id, CL_DEVICE_VERSION) + ", driver " +
                           device_string(id, CL_DRIVER_VERSION));
  cl_device_type type = 0;
  clGetDeviceInfo(id, CL_DEVICE_TYPE, sizeof type, &type, nullptr);
  d.is_gpu = (type & CL_DEVICE_TYPE_GPU) ? 1 : 0;
  d.usable = missing_fp64(id).empty() ? 1 : 0;
  cl_uint units = 0;
  clGetDeviceInfo(id, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
  d.compute_units = int32_t(units);
  cl_ulong memory = 0;
  clGetDeviceInfo(id, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof memory, &memory, nullptr);
  d.memory = memory;
  return d;
}

// Index -1 picks the first device that passes missing_fp64. An explicit index is rejected if out
// of range or if it fails that test. The context is created before the queue. If either throws,
// the unique_ptr's destructor releases whatever was already created.
std::unique_ptr<spk_cl_device> open_device(int32_t index) {
  const auto devices = all_devices();
  if (devices.empty())
    fail(SPK_ERR_CL_NO_DEVICE,
         "OpenCL: no platform is installed (on Debian, apt-get install pocl-opencl-icd runs the "
         "kernels on the CPU; a GPU needs its vendor's OpenCL driver)");
  if (index < -1 || index >= int32_t(devices.size()))
    fail(SPK_ERR_CL_NO_DEVICE, "OpenCL: there is no device " + std::to_string(index) + "; " +
                                   std::to_string(devices.size()) +
                                   " are installed, numbered from 0");
  if (index == -1) {
    // The index == -1 condition stops the loop at the first usable device.
    for (std::size_t i = 0; i < devices.size() && index == -1; ++i)
      if (missing_fp64(devices[i].second).empty()) index = int32_t(i);
    if (index == -1)
      fail(SPK_ERR_CL_NO_DEVICE, "OpenCL: none of the " + std::to_string(devices.size()) +
                                     " devices has the double precision the kernels need "
                                     "(cl_khr_fp64 with fma, subnormals, infinities and NaN)");
  }
  auto [platform, id] = devices[std::size_t(index)];
  auto device = std::make_unique<spk_cl_device>();
  device->platform = platform;
  device->id = id;
  device->desc = describe(platform, id);
  const std::string missing = missing_fp64(id);
  if (!missing.empty())
    fail(SPK_ERR_CL_NO_DEVICE, "OpenCL: device " + std::to_string(index) + " (" +
                                   device->desc.name + ") cannot run the kernels: " + missing);
  cl_int status = CL_SUCCESS;
  // Zero-terminated property list that ties the context to the chosen device's platform.
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                              cl_context_properties(platform), 0};
  status = call([&] {
    cl_int s = CL_SUCCESS;
    device->context = clCreateContext(properties, 1, &id, nullptr, nullptr, &s);
    return s;
  });
  check(status, "clCreateContext");
  status = call([&] {
    cl_int s = CL_SUCCESS;
    // Properties 0 make an in-order queue, so reads and writes run after every launch enqueued
    // before them.
    device->queue = clCreateCommandQueue(device->context, id, 0, &s);
    return s;
  });
  check(status, "clCreateCommandQueue");
  return device;
}

// Releases only the kernels actually created. A Program abandoned halfway through
// spk_cl_device::program is therefore released correctly.
Program::~Program() {
  for (cl_kernel k : kernels)
    if (k) clReleaseKernel(k);
  if (program) clReleaseProgram(program);
}

namespace {

// A build log with anything in it but an empty line is a diagnostic: a warning may be a pragma
// the compiler ignored (contraction left on).
bool log_is_clean(const std::string& log) {
  // Case-insensitive search: any occurrence of "warning" or "error" counts as a diagnostic, even
  // inside a longer word.
  std::string lower;
  for (char ch : log) lower.push_back(char(std::tolower(static_cast<unsigned char>(ch))));
  return lower.find("warning") == std::string::npos && lower.find("error") == std::string::npos;
}

// Same two-call pattern as device_string. The returned text is cut at the first NUL.
std::string build_log(cl_program program, cl_device_id id) {
  std::size_t size = 0;
  if (clGetProgramBuildInfo(program, id, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size) !=
          CL_SUCCESS ||
      size == 0)
    return "";
  std::string log(size, '\0');
  clGetProgramBuildInfo(program, id, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
  log.resize(std::strlen(log.c_str()));
  return log;
}

// Inputs on which the two schemes, a contracted build or a device that flushes subnormals give
// other bits: a product whose rounding a fused addition sees, exact cancellations (the sign of
// zero), subnormal operands and results, infinities, and full mantissas.
std::vector<double> probe_inputs() {
  // The values are read in triples (a, b, c). There are seven hand-picked triples, then 48
  // pseudo-random values (16 triples), making 69 values and 23 triples. The fixed seed gives the
  // same inputs on every build.
  const double tiny = std::ldexp(1.0, -1070);
  std::vector<double> in = {1.0 + std::ldexp(1.0, -30), 1.0 - std::ldexp(1.0, -30), -1.0,
                            3.0, 5.0, 15.0,
                            0.1, 10.0, -1.0,
                            tiny, 0.75, std::ldexp(1.0, -1074),
                            -tiny, tiny, 0.0,
                            INFINITY, 2.0, -INFINITY,
                            std::ldexp(1.0, 1000), 2.0, std::ldexp(1.0, 1000)};
  uint64_t state = 0x9e3779b97f4a7c15ull;
  for (int t = 0; t < 3 * 16; ++t) {
    // Linear congruential step. Each random value takes its mantissa from the top 53 bits, an
    // exponent from -4 to 4 from state % 9, and its sign from bit 7.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double unit = double(state >> 11) * std::ldexp(1.0, -53);
    in.push_back(std::ldexp(1.0 + unit, int(state % 9) - 4) * ((state >> 7) & 1 ? -1 : 1));
  }
  return in;
}

template <class Arith>
std::vector<double> probe_expected(const std::vector<double>& in) {
  std::vector<double> out;
  // Yields four results per triple, so 23 triples give 92 values. got is compared index by index
  // with these, so this order is the order the probe entry's output must follow.
  for (std::size_t t = 0; t + 2 < in.size(); t += 3) {
    const double a = in[t], b = in[t + 1], c = in[t + 2];
    out.push_back(Arith::madd(a, b, c));
    out.push_back(Arith::msub(a, b, c));
    out.push_back(Arith::nmsub(a, b, c));
    out.push_back(spk::term_re<Arith>(a, c, b, a) + c / b);
  }
  return out;
}

// Compares bit patterns, so +0 and -0 differ. Any two NaNs count as equal, whatever their payload.
bool same_bits(double x, double y) {
  return (std::isnan(x) && std::isnan(y)) || std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y);
}

const char* scheme_name(spk_cl_scheme scheme) {
  return scheme == SPK_CL_FUSED ? "fused" : "separate";
}

}  // namespace

}  // namespace spk::cl

using namespace spk::cl;

// Programs and their kernels are released before the queue and the context they were made in.
spk_cl_device::~spk_cl_device() {
  for (auto& p : programs) p.reset();
  if (queue) clReleaseCommandQueue(queue);
  if (context) clReleaseContext(context);
}

// Builds each scheme's program at most once and caches it: slot 1 for fused, slot 0 for separate.
// Steps: create from source, build with SPK_FUSED set, reject a failed or noisy build log, create
// every entry's kernel, then run the probe. Any failure throws before the slot is set, so the next
// call tries again from scratch.
Program& spk_cl_device::program(spk_cl_scheme scheme) {
  std::unique_ptr<Program>& slot = programs[scheme == SPK_CL_FUSED ? 1 : 0];
  if (slot) return *slot;
  auto p = std::make_unique<Program>();
  const char* source = kProgramSource;
  cl_int status = call([&] {
    cl_int s = CL_SUCCESS;
    p->program = clCreateProgramWithSource(context, 1, &source, nullptr, &s);
    return s;
  });
  check(status, "clCreateProgramWithSource");
  // Contraction is switched off in the source; no option here may relax the arithmetic.
  const char* options = scheme == SPK_CL_FUSED ? "-cl-std=CL1.2 -DSPK_FUSED=1"
                                               : "-cl-std=CL1.2 -DSPK_FUSED=0";
  status = call([&] { return clBuildProgram(p->program, 1, &id, options, nullptr, nullptr); });
  // The log is read before the status is checked so that a failed build can report it.
  const std::string log = p->program ? build_log(p->program, id) : "";
  const std::string where = std::string(" (") + scheme_name(scheme) + " scheme, on " + desc.name + ")";
  if (status != CL_SUCCESS)
    fail(SPK_ERR_CL_BUILD, std::string("OpenCL: building the kernels failed with ") +
                               status_name(status) + where +
                               (log.empty() ? std::string("; no build log") : "; build log:\n" + log));
  if (!log_is_clean(log))
    fail(SPK_ERR_CL_BUILD, "OpenCL: the kernels built with diagnostics" + where +
                               ", which may mean the arithmetic is not as written; build log:\n" +
                               log);
  // A kernel failure throws; the Program destructor releases the kernels created so far.
  for (int e = 0; e < int(Entry::count); ++e) {
    status = call([&] {
      cl_int s = CL_SUCCESS;
      p->kernels[e] = clCreateKernel(p->program, kEntryNames[e], &s);
      return s;
    });
    check(status, "clCreateKernel");
  }
  // The device's arithmetic, tried on inputs where a wrong rounding shows.
  const std::vector<double> in = probe_inputs();
  const std::vector<double> want = scheme == SPK_CL_FUSED ? probe_expected<spk::Fused>(in)
                                                          : probe_expected<spk::Separate>(in);
  std::vector<double> got(want.size());
  // Number of triples, 69 / 3 = 23. The probe runs one work-item per triple.
  const cl_int count = cl_int(in.size() / 3);
  Buffer input = buffer(in.size() * sizeof(double), in.data(), "the probe's inputs");
  Buffer output = buffer(got.size() * sizeof(double), nullptr, "the probe's outputs");
  // Launches 23 work-items, rounded up to whole groups. The in-order queue makes the blocking read
  // below see the finished results.
  launch(*p, Entry::probe, std::size_t(count), 0, {count, input, output});
  read(output, got.data(), got.size() * sizeof(double), "the probe's outputs");
  // The first probe whose bits differ from the host's fails the build for this scheme. Its index
  // and both values are printed in hex-float form.
  for (std::size_t t = 0; t < want.size(); ++t)
    if (!same_bits(got[t], want[t])) {
      char text[320];
      std::snprintf(text, sizeof text,
                    "OpenCL: the device's arithmetic is not the host's%s: probe %zu gave %a, "
                    "the host %a (contraction or fast-math in the device compiler, or subnormals "
                    "flushed)",
                    where.c_str(), t, got[t], want[t]);
      fail(SPK_ERR_CL_BUILD, text);
    }
  // The program is cached only after the probe passes.
  slot = std::move(p);
  return *slot;
}

// OpenCL rejects zero-size buffers, so at least one double is allocated. Example: a request for 0
// bytes gets 8. The Buffer records the rounded size. Initial data is written only when it is given
// and bytes is nonzero.
Buffer spk_cl_device::buffer(std::size_t bytes, const void* data, const char* what) {
  const std::size_t size = std::max<std::size_t>(bytes, sizeof(double));
  cl_mem mem = nullptr;
  const cl_int status = call([&] {
    cl_int s = CL_SUCCESS;
    mem = clCreateBuffer(context, CL_MEM_READ_WRITE, size, nullptr, &s);
    return s;
  });
  if (status != CL_SUCCESS) {
    // A handle returned alongside a failing status is released before check throws.
    if (mem) clReleaseMemObject(mem);
    check(status, (std::string("clCreateBuffer for ") + what).c_str());
  }
  Buffer b(mem, size);
  if (data && bytes) write(b, data, bytes, what);
  return b;
}

// The write is blocking, so the caller may reuse or free data as soon as this returns. Zero bytes
// enqueue nothing.
void spk_cl_device::write(const Buffer& b, const void* data, std::size_t bytes, const char* what) {
  if (bytes == 0) return;
  check(call([&] {
          return clEnqueueWriteBuffer(queue, b.get(), CL_TRUE, 0, bytes, data, 0, nullptr,
                                      nullptr);
        }),
        (std::string("clEnqueueWriteBuffer of ") + what).c_str());
}

// Blocking read: data holds the results on return. On the in-order queue, that includes everything
// launched before.
void spk_cl_device::read(const Buffer& b, void* data, std::size_t bytes, const char* what) {
  if (bytes == 0) return;
  check(call([&] {
          return clEnqueueReadBuffer(queue, b.get(), CL_TRUE, 0, bytes, data, 0, nullptr,
                                     nullptr);
        }),
        (std::string("clEnqueueReadBuffer of ") + what).c_str());
}

// An empty range returns without setting arguments or enqueuing. global1 = 0 counts as empty only
// for gather_mat, the one two-dimensional entry. The launch is not blocking; finish or a read
// waits for it.
void spk_cl_device::launch(Program& p, Entry entry, std::size_t global0, std::size_t global1,
                           std::initializer_list<Arg> args) {
  if (global0 == 0 || (global1 == 0 && entry == Entry::gather_mat)) return;
  cl_kernel kernel = p.kernels[int(entry)];
  cl_uint index = 0;
  for (const Arg& arg : args) {
    // An Arg with no value pointer passes its memory handle instead.
    const void* value = arg.value ? arg.value : &arg.mem;
    // clSetKernelArg does not go through call, so the test hook never fails it.
    check(clSetKernelArg(kernel, index++, arg.size, value), "clSetKernelArg");
  }
  // The group is 64 unless the kernel allows fewer work-items per group, in which case it is that
  // limit.
  std::size_t group = kGroup;
  std::size_t most = 0;
  if (clGetKernelWorkGroupInfo(kernel, id, CL_KERNEL_WORK_GROUP_SIZE, sizeof most, &most,
                               nullptr) == CL_SUCCESS &&
      most > 0)
    group = std::min(group, most);
  // OpenCL 1.2 needs the global size to be a multiple of the local size, so the first dimension is
  // rounded up. Example: global0 = 100 with a group of 64 gives 128 work-items.
  const std::size_t global[2] = {(global0 + group - 1) / group * group,
                                 global1 > 0 ? global1 : 1};
  const std::size_t local[2] = {group, 1};
  // With one dimension, the second entries of global and local are ignored.
  const cl_uint dims = entry == Entry::gather_mat ? 2 : 1;
  check(call([&] {
          return clEnqueueNDRangeKernel(queue, kernel, dims, nullptr, global, local, 0, nullptr,
                                        nullptr);
        }),
        (std::string("clEnqueueNDRangeKernel of ") + kEntryNames[int(entry)]).c_str());
}

// Blocks until every command enqueued on the queue has finished, and reports any failure through
// check.
void spk_cl_device::finish() { check(call([&] { return clFinish(queue); }), "clFinish"); }
