/*
 * Runs one Krylov solver of the library on a real square matrix held by rows and writes a text
 * report of the run. run_solve picks the solver and builds the right-hand side. It fills the
 * options so that the initial residual lands in a one-element history and each later residual
 * reaches record through the callback. It then prints a thinned list of those residuals, the
 * outcome and a digest of the solution's bits, and returns 0 only when the library reports
 * convergence.
 */
#include "solve.hpp"

#include <cstdio>
#include <vector>

#include "compressed.hpp"
#include "errors.hpp"
#include "sha256.hpp"
#include "spkernels/solvers.h"

namespace spk::host {

namespace {

// The residual norm after each iteration (GMRES: each restart cycle), from the callback.
struct Progress {
  std::vector<double> norms;
};

int record(void* data, const spk_solver_progress* p) {
  // Only progress reports that carry a current x are recorded. Each gives one residual norm, which
  // run_solve numbers from 1; the return value is always 0.
  if (p->x != nullptr) static_cast<Progress*>(data)->norms.push_back(p->residual_norm);
  return 0;
}

using Solver = int (*)(const spk_solver_matrix*, const double*, const double*, double*,
                       const spk_solver_options*, spk_solver_result*, char*, std::size_t);

Solver solver_of(const std::string& method) {
  if (method == "cg") return spk_cg;
  if (method == "bicgstab") return spk_bicgstab;
  if (method == "gmres") return spk_gmres;
  throw InputError("option --method: '" + method + "' is not cg, bicgstab or gmres");
}

std::vector<double> right_hand_side(const std::string& rhs, std::int64_t n) {
  // The word "ones" is tested before any file is read; otherwise the file must hold exactly one
  // value per row.
  if (rhs == "ones") return std::vector<double>(static_cast<std::size_t>(n), 1.0);
  std::vector<double> b = read_matrix_market_vector(rhs);
  if (static_cast<std::int64_t>(b.size()) != n)
    throw InputError("--rhs " + rhs + ": " + std::to_string(b.size()) +
                     " values, but the matrix has " + std::to_string(n) + " rows");
  return b;
}

std::string number(double v) {
  char text[64];
  // %.16e prints 17 significant digits, enough to tell any two different doubles apart.
  std::snprintf(text, sizeof text, "%.16e", v);
  return text;
}

// Every k-th line of `count` iterations and the last: k from `every`, or chosen so that about
// 100 lines are printed.
std::int64_t stride(std::int64_t every, std::int64_t count) {
  if (every > 0) return every;
  // For example 250 iterations give (250 + 99) / 100 = 3, and 100 or fewer give 1; a positive
  // `every` always wins.
  return count <= 100 ? 1 : (count + 99) / 100;
}

std::string outcome(std::int64_t info) {
  if (info == SPK_SOLVER_CONVERGED) return "converged";
  // Positive info is reported as running out of iterations; the library names every other value.
  if (info > 0) return "not converged within maxiter";
  return spk_solver_info_name(info);
}

}  // namespace

int run_solve(const CoordMatrix& a, const SolveOptions& o, std::string& out) {
  const Solver solve = solver_of(o.method);
  const std::string who = "solve " + o.method;
  if (a.is_complex())
    throw InputError(who + ": matrix " + a.name + " is complex; the solvers take real matrices");
  if (!a.is_square())
    throw InputError(who + ": matrix " + a.name + " is " + std::to_string(a.rows) + " x " +
                     std::to_string(a.cols) + ", not square");
  // The solver matrix below is declared SPK_STORAGE_ROWS, so it must match this layout.
  const Compressed A = compress(a, Layout::by_rows, false, who);
  const std::vector<double> b = right_hand_side(o.rhs, a.rows);
  // x is value-initialised to zeros, and the nullptr passed to solve beside it leaves that zero
  // start.
  std::vector<double> x(b.size());

  spk_solver_options options;
  // The defaults are set first, so fields that are not overridden keep the library's values.
  spk_solver_options_init(&options);
  options.rtol = o.rtol;
  options.atol = o.atol;
  options.maxiter = o.maxiter;
  options.restart = o.restart;
  options.threads = o.threads;
  options.scheme = o.separate ? SPK_SCHEME_SEPARATE : SPK_SCHEME_FUSED;
  options.precond = o.jacobi ? SPK_PRECOND_JACOBI : SPK_PRECOND_NONE;
  double initial = 0.0;
  options.history = &initial;  // the first test: the initial residual
  options.history_len = 1;
  Progress progress;
  options.callback = record;
  options.callback_data = &progress;
  // The matrix is square, so A.vectors serves as both the row and the column count.
  const spk_solver_matrix M = {SPK_STORAGE_ROWS,     A.vectors,        A.vectors,
                               A.Aval.data(),        A.Aval.size(),    A.Aind.data(),
                               A.Aind.size(),        A.Aptr.data(),    A.Aptr.size()};
  spk_solver_result r{};
  char message[1024] = "";
  const int code = solve(&M, b.data(), nullptr, x.data(), &options, &r, message, sizeof message);
  if (code != SPK_OK)
    throw InputError(who + " on " + a.name + ": " + message + " [" + spk_solver_error_name(code) +
                     "]");

  const bool gmres = o.method == "gmres";
  out += "solve " + o.method + " on " + a.name + ": " + std::to_string(a.rows) + " x " +
         std::to_string(a.cols) + ", " + std::to_string(A.stored()) +
         " stored entries, held by rows; rhs " + o.rhs + "; precond " +
         (o.jacobi ? "jacobi" : "none") + "; scheme " + (o.separate ? "separate" : "fused") +
         (gmres ? "; restart " + std::to_string(o.restart) : "") + "; threads " +
         (o.threads > 0 ? std::to_string(o.threads) : "OpenMP's default") + "\n";
  out += "tolerance " + number(r.tolerance) + " = max(rtol * ||b||, atol), ||b|| = " +
         number(r.b_norm) + "\n";
  const char* step = gmres ? "cycle" : "iteration";
  const std::int64_t count = static_cast<std::int64_t>(progress.norms.size());
  const std::int64_t k = stride(o.every, count);
  char line[128];
  std::snprintf(line, sizeof line, "%-9s %8d  residual %s\n", step, 0, number(initial).c_str());
  out += line;
  for (std::int64_t i = 1; i <= count; ++i) {
    if (i % k != 0 && i != count) continue;
    std::snprintf(line, sizeof line, "%-9s %8lld  residual %s\n", step, static_cast<long long>(i),
                  number(progress.norms[static_cast<std::size_t>(i - 1)]).c_str());
    out += line;
  }
  if (k > 1)
    out += std::string("(one ") + step + " in " + std::to_string(k) + " shown, and the last, of " +
           std::to_string(count) + ")\n";
  out += "info " + std::to_string(r.info) + " (" + outcome(r.info) + ") after " +
         std::to_string(r.iterations) + " " + step + (r.iterations == 1 ? "" : "s") + ", " +
         std::to_string(r.products) + " products with A; residual " + number(r.residual_norm) +
         (r.residual_norm <= r.tolerance ? " <= " : " > ") + "tolerance\n";
  out += digest::solution_digest_line(x.data(), x.size()) + "\n";
  return r.info == SPK_SOLVER_CONVERGED ? 0 : 1;
}

}  // namespace spk::host
