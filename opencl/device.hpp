// The OpenCL side of the layer: devices, their programs, buffers and launches. Every OpenCL
// call goes through one of the functions here, which turn a failure into spk::cl::Failure (an
// SPK_ERR_CL_* code and a message naming the call), so that the C interface can report it and
// copy nothing out.
#ifndef SPK_OPENCL_DEVICE_HPP
#define SPK_OPENCL_DEVICE_HPP

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "spkernels/opencl.h"

namespace spk::cl {

// A refused call: the code to return and its message.
struct Failure {
  int code;
  std::string message;
};

[[noreturn]] void fail(int code, std::string message);
// Throws SPK_ERR_CL_DEVICE naming the OpenCL call `what` and its status, unless status is
// CL_SUCCESS.
void check(cl_int status, const char* what);
const char* status_name(cl_int status);

// A device buffer, released with its owner.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(cl_mem mem, std::size_t bytes) : mem_(mem), bytes_(bytes) {}
  Buffer(Buffer&& other) noexcept : mem_(std::exchange(other.mem_, nullptr)), bytes_(other.bytes_) {}
  Buffer& operator=(Buffer&& other) noexcept {
    std::swap(mem_, other.mem_);
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~Buffer() {
    if (mem_) clReleaseMemObject(mem_);
  }
  cl_mem get() const { return mem_; }
  std::size_t bytes() const { return bytes_; }

 private:
  cl_mem mem_ = nullptr;
  std::size_t bytes_ = 0;
};

// The kernels of the OpenCL program (kernels.cl), by their names there.
enum class Entry {
  csr_rows,
  csr_rows_add,
  csr_rows_cmplx,
  gather,
  gather_add,
  gather_cmplx,
  gather_mat,
  csr_solve,
  csc_solve,
  probe,
  count
};

// One scheme's program, built and tried on its device.
struct Program {
  cl_program program = nullptr;
  cl_kernel kernels[int(Entry::count)] = {};
  ~Program();
};

// A kernel argument: a buffer, or a scalar of the kernel's type.
struct Arg {
  const void* value;
  std::size_t size;
  cl_mem mem;  // kept here so that &mem outlives the call
  Arg(const Buffer& b) : value(nullptr), size(sizeof(cl_mem)), mem(b.get()) {}
  Arg(const cl_int& v) : value(&v), size(sizeof v), mem(nullptr) {}
  Arg(const cl_double& v) : value(&v), size(sizeof v), mem(nullptr) {}
};

}  // namespace spk::cl

struct spk_cl_device {
  cl_platform_id platform = nullptr;
  cl_device_id id = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  spk_cl_device_desc desc{};
  std::unique_ptr<spk::cl::Program> programs[2];
  std::recursive_mutex lock;  // one call at a time on the queue and the programs

  ~spk_cl_device();
  // The program of a scheme, built and tried at the first use.
  spk::cl::Program& program(spk_cl_scheme scheme);
  // A buffer of `bytes` (at least one element is allocated: OpenCL has no empty buffers),
  // filled from `data` when it is given.
  spk::cl::Buffer buffer(std::size_t bytes, const void* data, const char* what);
  void write(const spk::cl::Buffer& b, const void* data, std::size_t bytes, const char* what);
  void read(const spk::cl::Buffer& b, void* data, std::size_t bytes, const char* what);
  // Runs kernel `entry` of the program over `global` work-items (one or two dimensions), with
  // the arguments in order; nothing runs for an empty range.
  void launch(spk::cl::Program& p, spk::cl::Entry entry, std::size_t global0,
              std::size_t global1, std::initializer_list<spk::cl::Arg> args);
  // Waits for everything queued: a failure of any of it is reported here.
  void finish();
};

namespace spk::cl {

// The devices of every platform, in platform order.
std::vector<std::pair<cl_platform_id, cl_device_id>> all_devices();
// What the kernels need of a device's double precision, or "" when it has it.
std::string missing_fp64(cl_device_id id);
spk_cl_device_desc describe(cl_platform_id platform, cl_device_id id);
std::unique_ptr<spk_cl_device> open_device(int32_t index);

// The test hook: the `count`-th OpenCL call from now fails as if out of resources (0: none).
void fail_after(long count);

}  // namespace spk::cl

#endif  // SPK_OPENCL_DEVICE_HPP
