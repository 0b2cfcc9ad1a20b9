/* The exact dot product: a sum that ordinary arithmetic loses to cancellation, the same bits on
 * every thread count, and the accumulator summing two parts apart before merging them. */
#include <stdio.h>

#include <spkernels/krylov.h>

int main(void) {
  const double x[] = {1e308, 1.0, -1e308, 0x1p-52}, y[] = {1.0, 1.0, 1.0, 3.0};
  double naive = 0.0, exact, threaded;
  for (int i = 0; i < 4; ++i) naive += x[i] * y[i];
  if (spk_dot(4, x, y, &exact) != SPK_OK ||
      spk_dot_threads(0, 4, x, y, &threaded) != SPK_OK) /* 0: OpenMP's default */
    return 1;
  printf("naive %a, exact %a, threads %s\n", naive, exact,
         threaded == exact ? "the same" : "differ");

  /* Two parts summed apart (on two ranks, say), merged exactly, rounded once. */
  spk_exact_acc first, second;
  spk_exact_acc_clear(&first);
  spk_exact_acc_clear(&second);
  spk_exact_acc_add_dot(&first, 1, 2, x, y);
  spk_exact_acc_add_dot(&second, 1, 2, x + 2, y + 2);
  spk_exact_acc_merge(&first, &second);
  printf("merged %a\n", spk_exact_acc_round(&first));

  double bad;
  const int code = spk_dot(-1, x, y, &bad);
  printf("n = -1: %s, result %f\n", spk_krylov_error_name(code), bad);
  return 0;
}
