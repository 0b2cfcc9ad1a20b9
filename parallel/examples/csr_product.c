/* A plan for the row-compressed product of a 3 x 3 matrix, then two calls through it with new
 * values; the executor gives the sequential kernel's bits whatever the thread count. */
#include <stdio.h>

#include <spkernels/parallel.h>

int main(void) {
  const int32_t m = 3, n = 3;
  const int32_t Aptr[] = {0, 2, 3, 5}, Aind[] = {0, 2, 1, 0, 2};
  double Aval[] = {1, 2, 3, 4, 5}, B[] = {1, 1, 1}, C[3];

  spk_plan* plan;
  char message[512];
  int code = spk_plan_create(&plan, SPK_CSR_VecMult_CAB, SPK_SCHEME_FUSED,
                             m, n, 0,                 /* the kernel's dimensions, in its order */
                             Aind, 5, Aptr, 4,
                             0,                       /* threads: 0 = what OpenMP would use */
                             0, message, sizeof message);
  if (code != SPK_OK) {
    fprintf(stderr, "%s: %s\n", spk_parallel_error_name(code), message);
    return 1;
  }
  printf("%s\n", spk_plan_reason(plan)); /* which path, and why */

  /* as often as needed, with any values, B and C of that structure: */
  for (int call = 0; call < 2; ++call) {
    code = spk_parallel_CSR_VecMult_CAB(plan, m, n, Aval, Aind, Aptr, B, C);
    if (code != SPK_OK) return 1;
    printf("C = [%g, %g, %g]\n", C[0], C[1], C[2]);
    Aval[0] = 10;
  }
  spk_plan_destroy(plan);
  return 0;
}
