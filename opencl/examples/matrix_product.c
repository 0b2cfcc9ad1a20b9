/* A 3 x 3 matrix kept on an OpenCL device: two products, the second after new values, each with
 * the bits of CSR_VecMult_CAB_double under the fused scheme. Exits with 77 where no device can
 * run the kernels. */
#include <stdio.h>

#include <spkernels/opencl.h>

int main(void) {
  const int32_t m = 3, n = 3;
  const int32_t Aptr[] = {0, 2, 3, 5}, Aind[] = {0, 2, 1, 0, 2};
  double Aval[] = {1, 2, 3, 4, 5}, B[] = {1, 1, 1}, C[3];
  char message[1024];

  spk_cl_device* device;
  int code = spk_cl_device_open(&device, -1, message, sizeof message); /* the first usable one */
  if (code != SPK_OK) {
    fprintf(stderr, "%s: %s\n", spk_cl_error_name(code), message);
    return code == SPK_ERR_CL_NO_DEVICE ? 77 : 1;
  }
  spk_cl_matrix* A;
  code = spk_cl_matrix_create(&A, device, SPK_CL_FUSED, Aval, 5, NULL, 0, Aind, 5, Aptr, 4,
                              message, sizeof message);
  for (int call = 0; call < 2 && code == SPK_OK; ++call) {
    /* the kernel, its dimensions (m, n), the scale (unused here), then B and C with lengths */
    code = spk_cl_matrix_run(A, SPK_CSR_VecMult_CAB, m, n, 0, 0.0, B, 3, NULL, 0, C, 3, NULL, 0,
                             0, message, sizeof message);
    if (code == SPK_OK) printf("C = [%g, %g, %g]\n", C[0], C[1], C[2]);
    Aval[0] = 10;
    if (code == SPK_OK)
      code = spk_cl_matrix_set_values(A, Aval, 5, NULL, 0, message, sizeof message);
  }
  if (code != SPK_OK) fprintf(stderr, "%s: %s\n", spk_cl_error_name(code), message);
  spk_cl_matrix_destroy(A);
  spk_cl_device_close(device);
  return code == SPK_OK ? 0 : 1;
}
