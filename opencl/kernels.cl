// The thirteen kernels as OpenCL C, one work-item per output element (or per row of a solve's
// level). Built twice: with SPK_FUSED=1 (multiply-add pairs rounded once) and SPK_FUSED=0 (every
// operation rounded on its own). Every element takes the terms of the sequential kernel in its
// order and grouping, through the helpers below, which mirror include/spkernels/arith.hpp.
//
// The compiler must not fuse anything by itself: contraction is off for the whole program, and
// the host never passes a fast-math option. OpenCL's double +, -, *, / and fma are correctly
// rounded, to nearest even, with subnormals, so these are the host's bits on any device.
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#pragma OPENCL FP_CONTRACT OFF

#if SPK_FUSED
// (a * b) + c rounded once.
double madd(double a, double b, double c) { return fma(a, b, c); }
// (a * b) - c rounded once: negating c is exact.
double msub(double a, double b, double c) { return fma(a, b, -c); }
// -((a * b) - c): rounded once, then the sign bit flipped, so an exact cancellation gives -0.0.
double nmsub(double a, double b, double c) {
  return as_double(as_ulong(fma(a, b, -c)) ^ 0x8000000000000000UL);
}
#else
double madd(double a, double b, double c) { return a * b + c; }
double msub(double a, double b, double c) { return a * b - c; }
// c - (a * b): an exact cancellation gives +0.0.
double nmsub(double a, double b, double c) { return c - a * b; }
#endif

// The parts of the complex term (x + iy)(a + ib): the product with y rounded alone, the one
// with x through msub or madd.
double term_re(double x, double y, double a, double b) {
  const double yb = y * b;
  return msub(x, a, yb);
}
double term_im(double x, double y, double a, double b) {
  const double ya = y * a;
  return madd(x, b, ya);
}

// ---- Row-compressed products: each row's sum in storage order --------------------------------
// The checker has made Aptr[0] == 0, so the value cursor is the position.

// C[i] = row_sum + 0.0 (the literal loop adds the sum to the cleared element).
__kernel void csr_rows(int n, __global const double* Aval, __global const int* Aind,
                       __global const int* Aptr, __global const double* B,
                       __global double* C) {
  const int i = get_global_id(0);
  if (i >= n) return;
  double row_sum = 0.0;
  for (int q = Aptr[i]; q < Aptr[i + 1]; ++q) row_sum = madd(B[Aind[q]], Aval[q], row_sum);
  C[i] = row_sum + 0.0;
}

// C[i] = row_sum + C[i], each term (a * B[col]) * Aval[q].
__kernel void csr_rows_add(int n, double a, __global const double* Aval,
                           __global const int* Aind, __global const int* Aptr,
                           __global const double* B, __global double* C) {
  const int i = get_global_id(0);
  if (i >= n) return;
  double row_sum = 0.0;
  for (int q = Aptr[i]; q < Aptr[i + 1]; ++q) {
    const double aB = a * B[Aind[q]];
    row_sum = madd(aB, Aval[q], row_sum);
  }
  C[i] = row_sum + C[i];
}

__kernel void csr_rows_cmplx(int n, __global const double* Aval, __global const double* AvalIm,
                             __global const int* Aind, __global const int* Aptr,
                             __global const double* B, __global const double* BIm,
                             __global double* C, __global double* CIm) {
  const int i = get_global_id(0);
  if (i >= n) return;
  double sum_re = 0.0, sum_im = 0.0;
  for (int q = Aptr[i]; q < Aptr[i + 1]; ++q) {
    const int col = Aind[q];
    sum_re = sum_re + term_re(B[col], BIm[col], Aval[q], AvalIm[q]);
    sum_im = sum_im + term_im(B[col], BIm[col], Aval[q], AvalIm[q]);
  }
  C[i] = sum_re + 0.0;
  CIm[i] = sum_im + 0.0;
}

// ---- Gathered products: the column-compressed and symmetric ones ------------------------------
// Output element r takes the terms (pos[e], src[e]), e = ptr[r] .. ptr[r + 1] - 1, in the order
// the sequential scatter applies them: the value at pos times the input element src.

// C[r] from +0.0.
__kernel void gather(int rows, __global const int* ptr, __global const int* pos,
                     __global const int* src, __global const double* Aval,
                     __global const double* B, __global double* C) {
  const int r = get_global_id(0);
  if (r >= rows) return;
  double c = 0.0;
  for (int e = ptr[r]; e < ptr[r + 1]; ++e) c = madd(B[src[e]], Aval[pos[e]], c);
  C[r] = c;
}

// C[r] from its own value, each term (a * B[src]) * Aval[pos].
__kernel void gather_add(int rows, double a, __global const int* ptr, __global const int* pos,
                         __global const int* src, __global const double* Aval,
                         __global const double* B, __global double* C) {
  const int r = get_global_id(0);
  if (r >= rows) return;
  double c = C[r];
  for (int e = ptr[r]; e < ptr[r + 1]; ++e) {
    const double aB = a * B[src[e]];
    c = madd(aB, Aval[pos[e]], c);
  }
  C[r] = c;
}

__kernel void gather_cmplx(int rows, __global const int* ptr, __global const int* pos,
                           __global const int* src, __global const double* Aval,
                           __global const double* AvalIm, __global const double* B,
                           __global const double* BIm, __global double* C,
                           __global double* CIm) {
  const int r = get_global_id(0);
  if (r >= rows) return;
  double c_re = 0.0, c_im = 0.0;
  for (int e = ptr[r]; e < ptr[r + 1]; ++e) {
    const int s = src[e], p = pos[e];
    c_re = term_re(B[s], BIm[s], Aval[p], AvalIm[p]) + c_re;
    c_im = term_im(B[s], BIm[s], Aval[p], AvalIm[p]) + c_im;
  }
  C[r] = c_re;
  CIm[r] = c_im;
}

// Element (r, col) of C = A * B, B and C column-major with the stride m.
__kernel void gather_mat(int m, int n, __global const int* ptr, __global const int* pos,
                         __global const int* src, __global const double* Aval,
                         __global const double* B, __global double* C) {
  const int r = get_global_id(0), col = get_global_id(1);
  if (r >= m || col >= n) return;
  const long base = (long)col * m;
  double c = 0.0;
  for (int e = ptr[r]; e < ptr[r + 1]; ++e) c = madd(B[base + src[e]], Aval[pos[e]], c);
  C[base + r] = c;
}

// ---- Solves, one launch per group of levels --------------------------------------------------
// The rows rows[first .. first + count - 1] depend only on rows of earlier launches. With serial
// set, one work-item solves them in that order (each may depend on the ones before it).

// Row i of the row-compressed solves: the sum of its other entries in storage order, then
// (B[i] - row_sum) / divisor. Lower: the divisor is the entry whose index is i (the last one, as
// in the sequential loop); upper: the first stored entry.
double csr_solve_row(int i, int lower, __global const double* Aval, __global const int* Aind,
                     __global const int* Aptr, __global const double* B, __global double* C) {
  const int row_first = Aptr[i], row_end = Aptr[i + 1];
  double row_sum = 0.0, divisor = 0.0;
  if (lower) {
    for (int p = row_first; p < row_end; ++p) {
      if (Aind[p] == i)
        divisor = Aval[p];
      else
        row_sum = madd(C[Aind[p]], Aval[p], row_sum);
    }
  } else {
    for (int p = row_first + 1; p < row_end; ++p) row_sum = madd(C[Aind[p]], Aval[p], row_sum);
    divisor = row_first < row_end ? Aval[row_first] : 0.0;
  }
  return (B[i] - row_sum) / divisor;
}

__kernel void csr_solve(__global const int* rows, int first, int count, int serial, int lower,
                        __global const double* Aval, __global const int* Aind,
                        __global const int* Aptr, __global const double* B,
                        __global double* C) {
  const int t = get_global_id(0);
  if (serial) {
    if (t != 0) return;
    for (int s = first; s < first + count; ++s) {
      const int i = rows[s];
      C[i] = csr_solve_row(i, lower, Aval, Aind, Aptr, B, C);
    }
    return;
  }
  if (t >= count) return;
  const int i = rows[first + t];
  C[i] = csr_solve_row(i, lower, Aval, Aind, Aptr, B, C);
}

// Row r of the column-compressed solves, gathered: from B[r], the updates C[r] - x * Aval[pos]
// of the columns src that reach it, in the order of the sequential sweep (x = C[src], solved
// before), then the division by the column's divisor at divisor[r] (+0.0 where it has none).
double csc_solve_row(int r, __global const int* ptr, __global const int* pos,
                     __global const int* src, __global const int* divisor,
                     __global const double* Aval, __global const double* B,
                     __global const double* C) {
  double c = B[r];
  for (int e = ptr[r]; e < ptr[r + 1]; ++e) c = nmsub(C[src[e]], Aval[pos[e]], c);
  const int d = divisor[r];
  return c / (d >= 0 ? Aval[d] : 0.0);
}

__kernel void csc_solve(__global const int* rows, int first, int count, int serial,
                        __global const int* ptr, __global const int* pos,
                        __global const int* src, __global const int* divisor,
                        __global const double* Aval, __global const double* B,
                        __global double* C) {
  const int t = get_global_id(0);
  if (serial) {
    if (t != 0) return;
    for (int s = first; s < first + count; ++s) {
      const int r = rows[s];
      C[r] = csc_solve_row(r, ptr, pos, src, divisor, Aval, B, C);
    }
    return;
  }
  if (t >= count) return;
  const int r = rows[first + t];
  C[r] = csc_solve_row(r, ptr, pos, src, divisor, Aval, B, C);
}

// ---- The device's arithmetic, tried once after the build -------------------------------------
// out[4 t .. 4 t + 3] = madd, msub, nmsub and the complex term's real part of in[3 t .. 3 t + 2],
// for the host to compare with its own.
__kernel void probe(int count, __global const double* in, __global double* out) {
  const int t = get_global_id(0);
  if (t >= count) return;
  const double a = in[3 * t], b = in[3 * t + 1], c = in[3 * t + 2];
  out[4 * t] = madd(a, b, c);
  out[4 * t + 1] = msub(a, b, c);
  out[4 * t + 2] = nmsub(a, b, c);
  out[4 * t + 3] = term_re(a, c, b, a) + c / b;
}
