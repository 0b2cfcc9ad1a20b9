/* y = A x with the installed library, for A = [1 2; 0 3] held by rows. */
#include <stdio.h>
#include <spkernels/spkernels.h>

int main(void) {
  const int32_t Aptr[] = {0, 2, 3}, Aind[] = {0, 1, 1};
  const double Aval[] = {1, 2, 3}, x[] = {1, 1};
  double y[2];
  CSR_VecMult_CAB_double(2, 2, Aval, Aind, Aptr, x, y);
  printf("%s: y = [%g, %g]\n", mexVersion(), y[0], y[1]);
  return 0;
}
