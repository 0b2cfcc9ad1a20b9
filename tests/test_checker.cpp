// The operand checker: it accepts every call that keeps its kernel's preconditions, each
// array exactly as long as needed, and refuses a catalogue of malformed calls (one for every
// rule and kernel) with a code and a message that names the array, the position and the rule.
#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spkernels/check.h"
#include "spkernels/check.hpp"
#include "support/bits.hpp"
#include "support/kernel_call.hpp"
#include "support/operands.hpp"
#include "support/valid_calls.hpp"

namespace {

using namespace spk::test;
using K = Kernel;

// Folds the checker's code and message into one string, so a single comparison checks both. A
// refused call reads like "SPK_ERR_INDEX: Aind[1] = 99 in column 0 ...", and an accepted one is
// just "SPK_OK". A failing expectation then prints the whole verdict rather than a bare number.
std::string verdict(const Call& c) {
  // Every test here hands the checker a 512-character buffer, and each message in the catalogue
  // fits in it, so no expected text is cut short before it is compared.
  char message[512];
  // check receives the buffer's size and writes no more than that; the truncation test further
  // down pins how it cuts a message that does not fit.
  const int code = check(c, message, sizeof message);
  // The message is appended only for a non-zero code, so an accepted call compares as "SPK_OK"
  // whatever the buffer holds. The catalogue test checks separately that an accepted call leaves
  // the message empty.
  return std::string(spk_check_error_name(code)) + (code ? std::string(": ") + message : "");
}

// Every length the call needs is needed in full: one element less is refused, one more is
// accepted (the checker never looks beyond what the call touches).
void expect_every_length_needed(Call c) {
  // Pairs the name printed on failure with a pointer to one length field of Call, so both loops
  // reach each length through the same c.*l.len expression.
  struct Length {
    const char* name;
    std::size_t Call::*len;
  };
  // All eight lengths, the imaginary ones included. Both loops pass over a length of 0, which
  // covers every array the call leaves null.
  const Length lengths[] = {{"Aval", &Call::Aval_len}, {"AvalIm", &Call::AvalIm_len},
                            {"Aind", &Call::Aind_len}, {"Aptr", &Call::Aptr_len},
                            {"B", &Call::B_len},       {"BIm", &Call::BIm_len},
                            {"C", &Call::C_len},       {"CIm", &Call::CIm_len}};
  // Shrinking: every bound array must be exactly as long as the call needs, so taking one element
  // off any of them must turn the call into a refusal. A generator that padded an array would make
  // this loop fail.
  for (const Length& l : lengths) {
    // A zero length cannot be shortened: subtracting 1 from a size_t of 0 wraps to its largest
    // value instead of making the array shorter.
    if (c.*l.len == 0) continue;
    // Each probe starts from the untouched call, so only one length is ever off at a time and a
    // refusal can be laid on that one array.
    Call shorter = c;
    shorter.*l.len -= 1;
    char message[512];
    // Any non-zero code passes here, because which rule fires first depends on the array: a short
    // B gives SPK_ERR_LENGTH, while a short Aind or Aval is reported as SPK_ERR_APTR. The
    // catalogue pins the exact codes and messages.
    EXPECT_NE(check(shorter, message, sizeof message), SPK_OK)
        << l.name << " one element shorter was accepted";
  }
  // Growing: only the length field changes, not the vector behind it. Acceptance shows that the
  // checker treats each length as a lower bound.
  for (const Length& l : lengths) {
    Call longer = c;
    if (longer.*l.len == 0) continue;  // a null array must keep length 0
    // Accepting every length grown by one shows that each rule reads "at least", not "exactly".
    // For example, a CSC product with n = 2 must accept B_len = 3 as readily as B_len = 2.
    longer.*l.len += 1;
    char message[512];
    // The checker's message goes into the failure output, so the rule that wrongly fired is
    // visible without rerunning.
    EXPECT_EQ(check(longer, message, sizeof message), SPK_OK)
        << l.name << " one element longer was refused: " << message;
  }
}

// Random operands for every kernel. Each call must be accepted, must survive the length probe and,
// for a solve, must also be accepted running in place.
TEST(Checker, AcceptsEveryValidRandomCallAndNeedsEveryElement) {
  // scaled(400) sets how many random calls each kernel gets. The seeds built below stay distinct
  // across kernels only while this count is at most 1000.
  const int iterations = scaled(400);
  for (K k : kAllKernels) {
    for (int t = 0; t < iterations; ++t) {
      // The seed is 1000 times the kernel number plus the iteration, so kernel 3 at iteration 7
      // uses 3007. A failing case can be replayed from the seed that seed_note prints.
      const std::uint64_t seed = 1000 * static_cast<int>(k) + t;
      Rng rng(seed);
      // arrays owns the storage, and the Call bound from it points into those vectors. arrays must
      // therefore outlive c, which it does for the whole iteration.
      Arrays arrays = random_valid_call(rng, k);
      Call c = arrays.bind();
      // With flags 0 no optional check is requested. The zero-divisor rule, which the catalogue
      // turns on with SPK_CHECK_ZERO_DIVISOR, cannot fire here.
      c.flags = 0;
      // ASSERT ends the test at the first refused valid call; probing the lengths of a call that
      // is already refused would only add noise.
      ASSERT_EQ(verdict(c), "SPK_OK") << symbol(k) << ", " << seed_note(seed);
      // c is passed by value, so the probe's copies never touch it. The in-place step below
      // therefore starts from exactly the call just accepted.
      expect_every_length_needed(c);
      // In place, a solve is accepted with B and C the same array.
      if (is_solve(k)) {
        // Call holds B as a pointer to const and C as writable, hence the const_cast. The lengths
        // stay as bound, and a solve's B and C both hold n elements. A product given C == B is
        // refused instead, as the catalogue's "C is B" rows show.
        c.C = const_cast<double*>(c.B);
        // Same verdict check as before, now with the output laid exactly over the input; the note
        // "in place" tells the two failures apart.
        ASSERT_EQ(verdict(c), "SPK_OK") << symbol(k) << " in place, " << seed_note(seed);
      }
      // The length probe uses EXPECT, which does not stop the loop. After any failure the test
      // ends here, naming the kernel and seed, instead of repeating the same fault for hundreds of
      // seeds.
      if (HasFailure()) FAIL() << symbol(k) << ", " << seed_note(seed);
    }
  }
}

// ---- The catalogue ---------------------------------------------------------------------------

// The worked operands of each kernel, valid as they stand.
Arrays base(K k) {
  // An Arrays for kernel k. The switch fills the dimensions in d and the vectors, and bind later
  // turns them into a Call.
  Arrays s{k};
  // Kernels that share a layout share one operand. The catalogue's expected messages quote the
  // numbers set here: for instance, Aptr[2] = 3 comes from Aptr = {0, 2, 3}.
  switch (k) {
    case K::CSC_VecMult_CAB:
    case K::CSR_VecMult_CAB:
    case K::CSC_VecMult_CaABC:
    case K::CSR_VecMult_CaABC:
      // d[0] and d[1] are both 2. The scale a is set for all four kernels, but among the shown
      // descriptions only the CaABC kernel lists a as a parameter.
      s.d[0] = 2, s.d[1] = 2, s.a = 2;
      // Read by columns this is A = (1 0; 2 3): column 0 holds rows 0 and 1 with values 1 and 2,
      // and column 1 holds row 1 with value 3. A times {1, 1} is then {1, 5}, the product the C++
      // interface test expects. Read by rows, the same arrays give (1 2; 0 3).
      s.Aptr = {0, 2, 3}, s.Aind = {0, 1, 1}, s.Aval = {1, 2, 3};
      // C starts at {10, 20}. For the checker it is only storage of the right length, and nothing
      // in this file compares these values.
      s.B = {1, 1}, s.C = {10, 20};
      break;
    case K::CSC_CmplxVecMult_CAB:
    case K::CSR_CmplxVecMult_CAB:
      s.d[0] = 2, s.d[1] = 2;
      // Column 0 holds 1 + 1i at row 0. Column 1 holds 2 + 0i at row 0 and 0 + 3i at row 1.
      // Aind[1] therefore lies in vector 1, which is why the complex index rows name column 1 (row
      // 1 for CSR), where the real kernels name column 0.
      s.Aptr = {0, 1, 3}, s.Aind = {0, 0, 1}, s.Aval = {1, 2, 0}, s.AvalIm = {1, 0, 3};
      // B is the complex vector {1 + 2i, 3 - 1i}. Both output halves have two elements, so
      // cim_on_c can lay CIm over C + 1 and overlap one element.
      s.B = {1, 3}, s.BIm = {2, -1}, s.C = {0, 0}, s.CIm = {0, 0};
      break;
    case K::CSRsymm_VecMult_CAB:
    case K::CSRsymm_CmplxVecMult_CAB:
      s.d[0] = 2, s.d[1] = 2;
      // Row 0 stores columns 0 and 1, and row 1 stores column 1: only the diagonal and the entries
      // right of it. Together with their mirror images these give (2 1; 1 3). The catalogue
      // accepts a negative Aind[1] for these kernels.
      s.Aptr = {0, 2, 3}, s.Aind = {0, 1, 1}, s.Aval = {2, 1, 3}, s.B = {1, 2}, s.C = {0, 0};
      // Only the complex kernel gets the imaginary halves on the same structure; for the real
      // kernel they stay as Arrays s{k} left them.
      if (k == K::CSRsymm_CmplxVecMult_CAB) s.AvalIm = {1, -1, 0}, s.BIm = {0, 1}, s.CIm = {0, 0};
      break;
    case K::CSC_MatMult_CAB:
      // m = 3, n = 2, k = 2. A is m by k with k compressed columns, so Aptr needs k + 1 = 3
      // entries, and C is m by n.
      s.d[0] = 3, s.d[1] = 2, s.d[2] = 2;
      // Column 0 of A holds rows 0 and 2, and column 1 holds row 1. All three indices lie below m
      // = 3.
      s.Aptr = {0, 2, 3}, s.Aind = {0, 2, 1}, s.Aval = {1, 2, 3};
      // B is read with column stride m = 3: its columns are B[0..1] = {10, 20} and B[3..4] = {30,
      // 40}, and B[2] is skipped. B therefore needs (n - 1) * m + k = 5 elements and C needs m * n
      // = 6, the two formulas quoted in the catalogue's length messages.
      s.B = {10, 20, 0, 30, 40}, s.C = std::vector<double>(6);
      break;
    case K::CSC_VecTriangSlvLD_CAB:
    case K::CSR_VecTriangSlvUD_CAB:
      // CSC: lower (2 0 0; 1 4 0; 3 -1 5) by columns. CSR: upper (2 1 3; 0 4 -1; 0 0 5) by rows.
      s.d[0] = 3;
      // Lower by columns: the first entry of each column, at positions 0, 3 and 5, is its diagonal
      // divisor. With B = {2, 5, 12}: x0 = 2 / 2 = 1, x1 = (5 - 1) / 4 = 1, x2 = (12 - 3 + 1) / 5
      // = 2. This is the {1, 1, 2} the C++ interface test expects. Read by rows, the same arrays
      // give an upper triangle whose diagonal comes first in each row.
      s.Aptr = {0, 3, 5, 6}, s.Aind = {0, 1, 2, 1, 2, 2}, s.Aval = {2, 1, 3, 4, -1, 5};
      // B and C are distinct here. The "C is B" rows lay C over B afterwards to show that a solve
      // may run in place.
      s.B = {2, 5, 12}, s.C = {0, 0, 0};
      break;
    case K::CSC_VecTriangSlvUD_CAB:
    case K::CSR_VecTriangSlvLD_CAB:
      // CSC: upper (2 1 3; 0 4 -1; 0 0 5) by columns. CSR: lower (2 0 0; 1 4 0; 3 -1 5) by rows.
      s.d[0] = 3;
      // Upper by columns: column 0 holds row 0, column 1 rows 0 and 1, and column 2 rows 0 to 2.
      // The last entry of each column, at positions 0, 2 and 5, is the diagonal. With B = {9, 2,
      // 10}: x2 = 10 / 5 = 2, x1 = (2 + 2) / 4 = 1, x0 = (9 - 1 - 6) / 2 = 1. Read by rows it is
      // lower, with each row's diagonal last.
      s.Aptr = {0, 1, 3, 6}, s.Aind = {0, 0, 1, 0, 1, 2}, s.Aval = {2, 1, 4, 3, -1, 5};
      s.B = {9, 2, 10}, s.C = {0, 0, 0};
      break;
  }
  // Room behind every array, so that an output laid over one of them reaches no other.
  for (auto* v : {&s.Aptr, &s.Aind}) v->reserve(64);
  // This is a second loop because an initializer list of pointers needs one element type: int32
  // vectors above, double vectors here. reserve gives even an empty vector a buffer of its own, so
  // data() on it points into storage no other array shares.
  for (auto* v : {&s.Aval, &s.AvalIm, &s.B, &s.BIm, &s.C, &s.CIm}) v->reserve(64);
  // Returned by value: a move keeps each vector's buffer, so the pointers that bind takes later
  // land in the reserved storage.
  return s;
}

using Mutation = std::function<void(Arrays&, Call&)>;

// One catalogue entry: the kernel whose base operand it starts from, a label for failures, the
// change applied, and the exact code and message the checker must give. An empty message goes with
// SPK_OK.
struct Row {
  K kernel;
  const char* what;
  // Takes both sides: the Arrays, to change values the Call points at, and the Call, to change
  // pointers, lengths, dimensions or flags.
  Mutation mutate;
  // Compared through spk_check_error_name, so a wrong code shows up as a wrong name in the verdict
  // string.
  int code;
  const char* message;
};

// Mutations shared by many kernels.
const Mutation negative_d0 = [](Arrays&, Call& c) { c.d[0] = -1; };
const Mutation negative_d1 = [](Arrays&, Call& c) { c.d[1] = -1; };
// Only the CSC_MatMult_CAB rows apply this one; there d[2] is k.
const Mutation negative_d2 = [](Arrays&, Call& c) { c.d[2] = -1; };
// Only the recorded length drops and the values stay. The refusal must come from comparing
// Aptr_len with n + 1, which is 2 against 3 in the two-vector base operands.
const Mutation aptr_short = [](Arrays&, Call& c) { c.Aptr_len -= 1; };
// A null array is given length 0. A null with a non-zero length is a refusal of its own, as the "B
// null with a length" rows show.
const Mutation aptr_null = [](Arrays&, Call& c) { c.Aptr = nullptr, c.Aptr_len = 0; };
// Aptr becomes {1, 2, 3}. The CSC products accept this, because positions are absolute and column
// 0 then holds just the entry at position 1. Every CSR product refuses it, since values are read
// from Aval[0] on.
const Mutation aptr_start_one = [](Arrays& s, Call&) { s.Aptr[0] = 1; };
// A negative start, refused by every kernel whose row applies it, before any entry is read.
const Mutation aptr_start_negative = [](Arrays& s, Call&) { s.Aptr[0] = -1; };
// With base Aptr {0, 2, 3} this gives {0, 4, 3}, reported as Aptr[2] = 3 below Aptr[1] = 4. On the
// solves' {0, 3, 5, 6} it gives Aptr[2] = 5 below Aptr[1] = 6.
const Mutation aptr_decreases = [](Arrays& s, Call&) { s.Aptr[1] = s.Aptr[2] + 1; };
// The stored entries end at the last start, e.g. Aptr[2] = 3. Shortening Aind to 2 leaves that end
// outside the array, which is reported as SPK_ERR_APTR rather than SPK_ERR_LENGTH.
const Mutation aind_short = [](Arrays&, Call& c) { c.Aind_len -= 1; };
// The same for Aval: the last start must lie within Aval as well as Aind.
const Mutation aval_short = [](Arrays&, Call& c) { c.Aval_len -= 1; };
// Applied only to the complex kernels, where AvalIm must cover the stored entries just as Aval
// does.
const Mutation avalim_short = [](Arrays&, Call& c) { c.AvalIm_len -= 1; };
// Aind is null with length 0 while Aptr still claims entries. The message counts them as the last
// start minus Aptr[0], e.g. 3 - 0 = 3.
const Mutation aind_null = [](Arrays&, Call& c) { c.Aind = nullptr, c.Aind_len = 0; };
// Aind[1] is the second stored entry. Which vector it lies in depends on Aptr: column 0 in the
// real base operands, column 1 in the complex ones and in the CSC upper solve. The expected
// messages name that vector.
const Mutation index_high = [](Arrays& s, Call&) { s.Aind[1] = 99; };
// A negative index is refused by every kernel in the catalogue except the two symmetric ones,
// which accept it.
const Mutation index_negative = [](Arrays& s, Call&) { s.Aind[1] = -1; };
// The required B length differs by kernel: n for CSC vector products, m for CSR and symmetric
// ones, and (n - 1) * m + k for the matrix product.
const Mutation b_short = [](Arrays&, Call& c) { c.B_len -= 1; };
const Mutation bim_short = [](Arrays&, Call& c) { c.BIm_len -= 1; };
// C is one short of its required length: m for CSC vector products, n for CSR ones, m * n for the
// matrix product, and n for solves.
const Mutation c_short = [](Arrays&, Call& c) { c.C_len -= 1; };
const Mutation cim_short = [](Arrays&, Call& c) { c.CIm_len -= 1; };
// The Call uses B while it is null: B is null with length 0, so the message counts the elements
// the call would use.
const Mutation b_null = [](Arrays&, Call& c) { c.B = nullptr, c.B_len = 0; };
const Mutation c_null = [](Arrays&, Call& c) { c.C = nullptr, c.C_len = 0; };
// C exactly over B: refused for every product, accepted for every solve, since a solve may run in
// place when C == B.
const Mutation c_is_b = [](Arrays& s, Call& c) { c.C = s.B.data(); };
// C starts one element into B, overlapping it without being the same array. The solves refuse this
// too.
const Mutation c_inside_b = [](Arrays& s, Call& c) { c.C = s.B.data() + 1; };
// C starts one element into Aval. With C_len 2 it covers Aval[1] and Aval[2] of the vector
// operands.
const Mutation c_on_aval = [](Arrays& s, Call& c) { c.C = s.Aval.data() + 1; };
// C is laid over integer storage through a reinterpreting cast. The element types differ, so the
// overlap exists only as a shared byte range.
const Mutation c_on_aind = [](Arrays& s, Call& c) { c.C = reinterpret_cast<double*>(s.Aind.data()); };
const Mutation c_on_aptr = [](Arrays& s, Call& c) { c.C = reinterpret_cast<double*>(s.Aptr.data()); };
// The imaginary output over the imaginary input. This applies only to the complex kernels, the
// only ones with BIm and CIm.
const Mutation cim_is_bim = [](Arrays& s, Call& c) { c.CIm = s.BIm.data(); };
const Mutation cim_on_avalim = [](Arrays& s, Call& c) { c.CIm = s.AvalIm.data(); };
// CIm starts one element into C, so the two outputs share storage. Its message differs from the
// output-over-input case.
const Mutation cim_on_c = [](Arrays& s, Call& c) { c.CIm = s.C.data() + 1; };
// Takes the zero as a double so the catalogue can pass -0.0 as well as 0.0. The same position is
// tested with flags set to SPK_CHECK_ZERO_DIVISOR and with flags 0.
Mutation zero_divisor(int position, double zero, unsigned flags) {
  return [=](Arrays& s, Call& c) {
    // position must be the divisor's position in Aval for that kernel's operand. It is 3 for the
    // CSC lower solve (first entry of column 1) and 2 for the CSC upper solve (last entry of
    // column 1).
    s.Aval[position] = zero;
    c.flags = flags;
  };
}
// Writes one index and leaves Aptr alone, so a solve's structure rule can be hit at a chosen
// position. For example, set_index(4, 0) on the CSC lower operand puts row 0 into column 1, above
// its diagonal.
Mutation set_index(int position, int32_t value) {
  return [=](Arrays& s, Call&) { s.Aind[position] = value; };
}
// No compressed vectors: Aptr is never read, nor the entries, nor B; all may be null.
Mutation no_vectors(int dim) {
  return [=](Arrays&, Call& c) {
    // The dimension that counts the compressed vectors differs by kernel. no_vectors(1) serves the
    // CSC and CSR products (n), no_vectors(0) the symmetric kernels and the solves, and
    // no_vectors(2) CSC_MatMult_CAB (k). C and CIm keep their pointers and lengths.
    c.d[dim] = 0;
    c.Aptr = nullptr, c.Aptr_len = 0, c.Aind = nullptr, c.Aind_len = 0;
    c.Aval = nullptr, c.Aval_len = 0, c.AvalIm = nullptr, c.AvalIm_len = 0;
    // B is nulled with the vectors; the rows passing these calls show that with no vectors the
    // checker needs no B.
    c.B = nullptr, c.B_len = 0, c.BIm = nullptr, c.BIm_len = 0;
  };
}

// One row for every rule that applies to each kernel, applied to the kernel's worked operand.
// A row with SPK_OK is a call the checker must accept: what it shows is allowed.
const std::vector<Row> kCatalogue = {
    {K::CSC_VecMult_CAB, "m negative", negative_d0, SPK_ERR_DIMENSION, "m = -1 is negative: dimensions must not be negative"},
    {K::CSC_VecMult_CAB, "n negative", negative_d1, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSC_VecMult_CAB, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses n + 1 = 3 elements of it"},
    {K::CSC_VecMult_CAB, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 2 is less than n + 1 = 3: Aptr must hold the start of every column and one past the last"},
    {K::CSC_VecMult_CAB, "Aptr[0] negative", aptr_start_negative, SPK_ERR_APTR, "Aptr[0] = -1 is negative: start positions must not be negative"},
    {K::CSC_VecMult_CAB, "Aptr[0] = 1 accepted: positions are absolute", aptr_start_one, SPK_OK, ""},
    {K::CSC_VecMult_CAB, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 3 is less than Aptr[1] = 4: start positions must not decrease"},
    {K::CSC_VecMult_CAB, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aind (Aind_len = 2): every stored entry must lie inside Aind"},
    {K::CSC_VecMult_CAB, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aval (Aval_len = 2): every stored entry must lie inside Aval"},
    {K::CSC_VecMult_CAB, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[2] - Aptr[0] = 3 entries are stored"},
    {K::CSC_VecMult_CAB, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in column 0 is out of range: row indices must be at least 0 and less than m = 2"},
    {K::CSC_VecMult_CAB, "index negative", index_negative, SPK_ERR_INDEX, "Aind[1] = -1 in column 0 is out of range: row indices must be at least 0 and less than m = 2"},
    {K::CSC_VecMult_CAB, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 1 is less than n = 2: B must hold an element for every column of A"},
    {K::CSC_VecMult_CAB, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 1 is less than m = 2: C must hold an element for every row index below m"},
    {K::CSC_VecMult_CAB, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses n = 2 elements of it"},
    {K::CSC_VecMult_CAB, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses m = 2 elements of it"},
    {K::CSC_VecMult_CAB, "C is B", c_is_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSC_VecMult_CAB, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSC_VecMult_CAB, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSC_VecMult_CAB, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSC_VecMult_CAB, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSC_VecMult_CAB, "no compressed vectors: unread arrays may be null", no_vectors(1), SPK_OK, ""},

    {K::CSR_VecMult_CAB, "m negative", negative_d0, SPK_ERR_DIMENSION, "m = -1 is negative: dimensions must not be negative"},
    {K::CSR_VecMult_CAB, "n negative", negative_d1, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSR_VecMult_CAB, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses n + 1 = 3 elements of it"},
    {K::CSR_VecMult_CAB, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 2 is less than n + 1 = 3: Aptr must hold the start of every row and one past the last"},
    {K::CSR_VecMult_CAB, "Aptr[0] not 0", aptr_start_one, SPK_ERR_APTR, "Aptr[0] = 1 is not 0: values are read from Aval[0] on, so the first row must start at position 0"},
    {K::CSR_VecMult_CAB, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 3 is less than Aptr[1] = 4: start positions must not decrease"},
    {K::CSR_VecMult_CAB, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aind (Aind_len = 2): every stored entry must lie inside Aind"},
    {K::CSR_VecMult_CAB, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aval (Aval_len = 2): every stored entry must lie inside Aval"},
    {K::CSR_VecMult_CAB, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[2] - Aptr[0] = 3 entries are stored"},
    {K::CSR_VecMult_CAB, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in row 0 is out of range: column indices must be at least 0 and less than m = 2"},
    {K::CSR_VecMult_CAB, "index negative", index_negative, SPK_ERR_INDEX, "Aind[1] = -1 in row 0 is out of range: column indices must be at least 0 and less than m = 2"},
    {K::CSR_VecMult_CAB, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 1 is less than m = 2: B must hold an element for every column index below m"},
    {K::CSR_VecMult_CAB, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 1 is less than n = 2: C must hold an element for every row of A"},
    {K::CSR_VecMult_CAB, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses m = 2 elements of it"},
    {K::CSR_VecMult_CAB, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses n = 2 elements of it"},
    {K::CSR_VecMult_CAB, "C is B", c_is_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSR_VecMult_CAB, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSR_VecMult_CAB, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSR_VecMult_CAB, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSR_VecMult_CAB, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSR_VecMult_CAB, "no compressed vectors: unread arrays may be null", no_vectors(1), SPK_OK, ""},
    {K::CSR_VecMult_CAB, "no compressed vectors, B null with a length", [](Arrays& s, Call& c) { no_vectors(1)(s, c); c.B_len = 2; }, SPK_ERR_NULL, "B is null but B_len = 2: a null array must have length 0"},

    {K::CSC_VecMult_CaABC, "m negative", negative_d0, SPK_ERR_DIMENSION, "m = -1 is negative: dimensions must not be negative"},
    {K::CSC_VecMult_CaABC, "n negative", negative_d1, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSC_VecMult_CaABC, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses n + 1 = 3 elements of it"},
    {K::CSC_VecMult_CaABC, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 2 is less than n + 1 = 3: Aptr must hold the start of every column and one past the last"},
    {K::CSC_VecMult_CaABC, "Aptr[0] negative", aptr_start_negative, SPK_ERR_APTR, "Aptr[0] = -1 is negative: start positions must not be negative"},
    {K::CSC_VecMult_CaABC, "Aptr[0] = 1 accepted: positions are absolute", aptr_start_one, SPK_OK, ""},
    {K::CSC_VecMult_CaABC, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 3 is less than Aptr[1] = 4: start positions must not decrease"},
    {K::CSC_VecMult_CaABC, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aind (Aind_len = 2): every stored entry must lie inside Aind"},
    {K::CSC_VecMult_CaABC, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aval (Aval_len = 2): every stored entry must lie inside Aval"},
    {K::CSC_VecMult_CaABC, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[2] - Aptr[0] = 3 entries are stored"},
    {K::CSC_VecMult_CaABC, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in column 0 is out of range: row indices must be at least 0 and less than m = 2"},
    {K::CSC_VecMult_CaABC, "index negative", index_negative, SPK_ERR_INDEX, "Aind[1] = -1 in column 0 is out of range: row indices must be at least 0 and less than m = 2"},
    {K::CSC_VecMult_CaABC, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 1 is less than n = 2: B must hold an element for every column of A"},
    {K::CSC_VecMult_CaABC, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 1 is less than m = 2: C must hold an element for every row index below m"},
    {K::CSC_VecMult_CaABC, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses n = 2 elements of it"},
    {K::CSC_VecMult_CaABC, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses m = 2 elements of it"},
    {K::CSC_VecMult_CaABC, "C is B", c_is_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSC_VecMult_CaABC, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSC_VecMult_CaABC, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSC_VecMult_CaABC, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSC_VecMult_CaABC, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSC_VecMult_CaABC, "no compressed vectors: unread arrays may be null", no_vectors(1), SPK_OK, ""},
    {K::CSC_VecMult_CaABC, "no compressed vectors, B null with a length", [](Arrays& s, Call& c) { no_vectors(1)(s, c); c.B_len = 2; }, SPK_ERR_NULL, "B is null but B_len = 2: a null array must have length 0"},

    {K::CSR_VecMult_CaABC, "m negative", negative_d0, SPK_ERR_DIMENSION, "m = -1 is negative: dimensions must not be negative"},
    {K::CSR_VecMult_CaABC, "n negative", negative_d1, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSR_VecMult_CaABC, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses n + 1 = 3 elements of it"},
    {K::CSR_VecMult_CaABC, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 2 is less than n + 1 = 3: Aptr must hold the start of every row and one past the last"},
    {K::CSR_VecMult_CaABC, "Aptr[0] not 0", aptr_start_one, SPK_ERR_APTR, "Aptr[0] = 1 is not 0: values are read from Aval[0] on, so the first row must start at position 0"},
    {K::CSR_VecMult_CaABC, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 3 is less than Aptr[1] = 4: start positions must not decrease"},
    {K::CSR_VecMult_CaABC, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aind (Aind_len = 2): every stored entry must lie inside Aind"},
    {K::CSR_VecMult_CaABC, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aval (Aval_len = 2): every stored entry must lie inside Aval"},
    {K::CSR_VecMult_CaABC, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[2] - Aptr[0] = 3 entries are stored"},
    {K::CSR_VecMult_CaABC, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in row 0 is out of range: column indices must be at least 0 and less than m = 2"},
    {K::CSR_VecMult_CaABC, "index negative", index_negative, SPK_ERR_INDEX, "Aind[1] = -1 in row 0 is out of range: column indices must be at least 0 and less than m = 2"},
    {K::CSR_VecMult_CaABC, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 1 is less than m = 2: B must hold an element for every column index below m"},
    {K::CSR_VecMult_CaABC, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 1 is less than n = 2: C must hold an element for every row of A"},
    {K::CSR_VecMult_CaABC, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses m = 2 elements of it"},
    {K::CSR_VecMult_CaABC, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses n = 2 elements of it"},
    {K::CSR_VecMult_CaABC, "C is B", c_is_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSR_VecMult_CaABC, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSR_VecMult_CaABC, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSR_VecMult_CaABC, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSR_VecMult_CaABC, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSR_VecMult_CaABC, "no compressed vectors: unread arrays may be null", no_vectors(1), SPK_OK, ""},

    {K::CSC_CmplxVecMult_CAB, "m negative", negative_d0, SPK_ERR_DIMENSION, "m = -1 is negative: dimensions must not be negative"},
    {K::CSC_CmplxVecMult_CAB, "n negative", negative_d1, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSC_CmplxVecMult_CAB, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses n + 1 = 3 elements of it"},
    {K::CSC_CmplxVecMult_CAB, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 2 is less than n + 1 = 3: Aptr must hold the start of every column and one past the last"},
    {K::CSC_CmplxVecMult_CAB, "Aptr[0] negative", aptr_start_negative, SPK_ERR_APTR, "Aptr[0] = -1 is negative: start positions must not be negative"},
    {K::CSC_CmplxVecMult_CAB, "Aptr[0] = 1 accepted: positions are absolute", aptr_start_one, SPK_OK, ""},
    {K::CSC_CmplxVecMult_CAB, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 3 is less than Aptr[1] = 4: start positions must not decrease"},
    {K::CSC_CmplxVecMult_CAB, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aind (Aind_len = 2): every stored entry must lie inside Aind"},
    {K::CSC_CmplxVecMult_CAB, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aval (Aval_len = 2): every stored entry must lie inside Aval"},
    {K::CSC_CmplxVecMult_CAB, "AvalIm shorter than the last start", avalim_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of AvalIm (AvalIm_len = 2): every stored entry must lie inside AvalIm"},
    {K::CSC_CmplxVecMult_CAB, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[2] - Aptr[0] = 3 entries are stored"},
    {K::CSC_CmplxVecMult_CAB, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in column 1 is out of range: row indices must be at least 0 and less than m = 2"},
    {K::CSC_CmplxVecMult_CAB, "index negative", index_negative, SPK_ERR_INDEX, "Aind[1] = -1 in column 1 is out of range: row indices must be at least 0 and less than m = 2"},
    {K::CSC_CmplxVecMult_CAB, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 1 is less than n = 2: B must hold an element for every column of A"},
    {K::CSC_CmplxVecMult_CAB, "BIm one short", bim_short, SPK_ERR_LENGTH, "BIm_len = 1 is less than n = 2: BIm must hold an element for every column of A"},
    {K::CSC_CmplxVecMult_CAB, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 1 is less than m = 2: C must hold an element for every row index below m"},
    {K::CSC_CmplxVecMult_CAB, "CIm one short", cim_short, SPK_ERR_LENGTH, "CIm_len = 1 is less than m = 2: CIm must hold an element for every row index below m"},
    {K::CSC_CmplxVecMult_CAB, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses n = 2 elements of it"},
    {K::CSC_CmplxVecMult_CAB, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses m = 2 elements of it"},
    {K::CSC_CmplxVecMult_CAB, "C is B", c_is_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSC_CmplxVecMult_CAB, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSC_CmplxVecMult_CAB, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSC_CmplxVecMult_CAB, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSC_CmplxVecMult_CAB, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSC_CmplxVecMult_CAB, "CIm is BIm", cim_is_bim, SPK_ERR_OVERLAP, "CIm overlaps BIm: an output must not share storage with an input"},
    {K::CSC_CmplxVecMult_CAB, "CIm over AvalIm", cim_on_avalim, SPK_ERR_OVERLAP, "CIm overlaps AvalIm: an output must not share storage with an input"},
    {K::CSC_CmplxVecMult_CAB, "CIm over C", cim_on_c, SPK_ERR_OVERLAP, "CIm overlaps C: the outputs must not share storage"},
    {K::CSC_CmplxVecMult_CAB, "no compressed vectors: unread arrays may be null", no_vectors(1), SPK_OK, ""},

    {K::CSR_CmplxVecMult_CAB, "m negative", negative_d0, SPK_ERR_DIMENSION, "m = -1 is negative: dimensions must not be negative"},
    {K::CSR_CmplxVecMult_CAB, "n negative", negative_d1, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSR_CmplxVecMult_CAB, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses n + 1 = 3 elements of it"},
    {K::CSR_CmplxVecMult_CAB, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 2 is less than n + 1 = 3: Aptr must hold the start of every row and one past the last"},
    {K::CSR_CmplxVecMult_CAB, "Aptr[0] not 0", aptr_start_one, SPK_ERR_APTR, "Aptr[0] = 1 is not 0: values are read from Aval[0] on, so the first row must start at position 0"},
    {K::CSR_CmplxVecMult_CAB, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 3 is less than Aptr[1] = 4: start positions must not decrease"},
    {K::CSR_CmplxVecMult_CAB, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aind (Aind_len = 2): every stored entry must lie inside Aind"},
    {K::CSR_CmplxVecMult_CAB, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aval (Aval_len = 2): every stored entry must lie inside Aval"},
    {K::CSR_CmplxVecMult_CAB, "AvalIm shorter than the last start", avalim_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of AvalIm (AvalIm_len = 2): every stored entry must lie inside AvalIm"},
    {K::CSR_CmplxVecMult_CAB, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[2] - Aptr[0] = 3 entries are stored"},
    {K::CSR_CmplxVecMult_CAB, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in row 1 is out of range: column indices must be at least 0 and less than m = 2"},
    {K::CSR_CmplxVecMult_CAB, "index negative", index_negative, SPK_ERR_INDEX, "Aind[1] = -1 in row 1 is out of range: column indices must be at least 0 and less than m = 2"},
    {K::CSR_CmplxVecMult_CAB, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 1 is less than m = 2: B must hold an element for every column index below m"},
    {K::CSR_CmplxVecMult_CAB, "BIm one short", bim_short, SPK_ERR_LENGTH, "BIm_len = 1 is less than m = 2: BIm must hold an element for every column index below m"},
    {K::CSR_CmplxVecMult_CAB, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 1 is less than n = 2: C must hold an element for every row of A"},
    {K::CSR_CmplxVecMult_CAB, "CIm one short", cim_short, SPK_ERR_LENGTH, "CIm_len = 1 is less than n = 2: CIm must hold an element for every row of A"},
    {K::CSR_CmplxVecMult_CAB, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses m = 2 elements of it"},
    {K::CSR_CmplxVecMult_CAB, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses n = 2 elements of it"},
    {K::CSR_CmplxVecMult_CAB, "C is B", c_is_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSR_CmplxVecMult_CAB, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSR_CmplxVecMult_CAB, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSR_CmplxVecMult_CAB, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSR_CmplxVecMult_CAB, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSR_CmplxVecMult_CAB, "CIm is BIm", cim_is_bim, SPK_ERR_OVERLAP, "CIm overlaps BIm: an output must not share storage with an input"},
    {K::CSR_CmplxVecMult_CAB, "CIm over AvalIm", cim_on_avalim, SPK_ERR_OVERLAP, "CIm overlaps AvalIm: an output must not share storage with an input"},
    {K::CSR_CmplxVecMult_CAB, "CIm over C", cim_on_c, SPK_ERR_OVERLAP, "CIm overlaps C: the outputs must not share storage"},
    {K::CSR_CmplxVecMult_CAB, "no compressed vectors: unread arrays may be null", no_vectors(1), SPK_OK, ""},

    {K::CSRsymm_VecMult_CAB, "n negative", negative_d0, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSRsymm_VecMult_CAB, "m negative", negative_d1, SPK_ERR_DIMENSION, "m = -1 is negative: dimensions must not be negative"},
    {K::CSRsymm_VecMult_CAB, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses n + 1 = 3 elements of it"},
    {K::CSRsymm_VecMult_CAB, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 2 is less than n + 1 = 3: Aptr must hold the start of every row and one past the last"},
    {K::CSRsymm_VecMult_CAB, "Aptr[0] not 0", aptr_start_one, SPK_ERR_APTR, "Aptr[0] = 1 is not 0: values are read from Aval[0] on, so the first row must start at position 0"},
    {K::CSRsymm_VecMult_CAB, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 3 is less than Aptr[1] = 4: start positions must not decrease"},
    {K::CSRsymm_VecMult_CAB, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aind (Aind_len = 2): every stored entry must lie inside Aind"},
    {K::CSRsymm_VecMult_CAB, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aval (Aval_len = 2): every stored entry must lie inside Aval"},
    {K::CSRsymm_VecMult_CAB, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[2] - Aptr[0] = 3 entries are stored"},
    {K::CSRsymm_VecMult_CAB, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in row 0 is out of range: column indices on or above the diagonal must be less than m = 2"},
    {K::CSRsymm_VecMult_CAB, "index negative", index_negative, SPK_OK, ""},
    {K::CSRsymm_VecMult_CAB, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 1 is less than m = 2: B must hold m elements"},
    {K::CSRsymm_VecMult_CAB, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 1 is less than m = 2: C must hold m elements"},
    {K::CSRsymm_VecMult_CAB, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses m = 2 elements of it"},
    {K::CSRsymm_VecMult_CAB, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses m = 2 elements of it"},
    {K::CSRsymm_VecMult_CAB, "C is B", c_is_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSRsymm_VecMult_CAB, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSRsymm_VecMult_CAB, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSRsymm_VecMult_CAB, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSRsymm_VecMult_CAB, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSRsymm_VecMult_CAB, "no compressed vectors: unread arrays may be null", no_vectors(0), SPK_OK, ""},

    {K::CSRsymm_CmplxVecMult_CAB, "n negative", negative_d0, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSRsymm_CmplxVecMult_CAB, "m negative", negative_d1, SPK_ERR_DIMENSION, "m = -1 is negative: dimensions must not be negative"},
    {K::CSRsymm_CmplxVecMult_CAB, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses n + 1 = 3 elements of it"},
    {K::CSRsymm_CmplxVecMult_CAB, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 2 is less than n + 1 = 3: Aptr must hold the start of every row and one past the last"},
    {K::CSRsymm_CmplxVecMult_CAB, "Aptr[0] not 0", aptr_start_one, SPK_ERR_APTR, "Aptr[0] = 1 is not 0: values are read from Aval[0] on, so the first row must start at position 0"},
    {K::CSRsymm_CmplxVecMult_CAB, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 3 is less than Aptr[1] = 4: start positions must not decrease"},
    {K::CSRsymm_CmplxVecMult_CAB, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aind (Aind_len = 2): every stored entry must lie inside Aind"},
    {K::CSRsymm_CmplxVecMult_CAB, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aval (Aval_len = 2): every stored entry must lie inside Aval"},
    {K::CSRsymm_CmplxVecMult_CAB, "AvalIm shorter than the last start", avalim_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of AvalIm (AvalIm_len = 2): every stored entry must lie inside AvalIm"},
    {K::CSRsymm_CmplxVecMult_CAB, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[2] - Aptr[0] = 3 entries are stored"},
    {K::CSRsymm_CmplxVecMult_CAB, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in row 0 is out of range: column indices on or above the diagonal must be less than m = 2"},
    {K::CSRsymm_CmplxVecMult_CAB, "index negative", index_negative, SPK_OK, ""},
    {K::CSRsymm_CmplxVecMult_CAB, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 1 is less than m = 2: B must hold m elements"},
    {K::CSRsymm_CmplxVecMult_CAB, "BIm one short", bim_short, SPK_ERR_LENGTH, "BIm_len = 1 is less than m = 2: BIm must hold m elements"},
    {K::CSRsymm_CmplxVecMult_CAB, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 1 is less than m = 2: C must hold m elements"},
    {K::CSRsymm_CmplxVecMult_CAB, "CIm one short", cim_short, SPK_ERR_LENGTH, "CIm_len = 1 is less than m = 2: CIm must hold m elements"},
    {K::CSRsymm_CmplxVecMult_CAB, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses m = 2 elements of it"},
    {K::CSRsymm_CmplxVecMult_CAB, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses m = 2 elements of it"},
    {K::CSRsymm_CmplxVecMult_CAB, "C is B", c_is_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSRsymm_CmplxVecMult_CAB, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSRsymm_CmplxVecMult_CAB, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSRsymm_CmplxVecMult_CAB, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSRsymm_CmplxVecMult_CAB, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSRsymm_CmplxVecMult_CAB, "CIm is BIm", cim_is_bim, SPK_ERR_OVERLAP, "CIm overlaps BIm: an output must not share storage with an input"},
    {K::CSRsymm_CmplxVecMult_CAB, "CIm over AvalIm", cim_on_avalim, SPK_ERR_OVERLAP, "CIm overlaps AvalIm: an output must not share storage with an input"},
    {K::CSRsymm_CmplxVecMult_CAB, "CIm over C", cim_on_c, SPK_ERR_OVERLAP, "CIm overlaps C: the outputs must not share storage"},
    {K::CSRsymm_CmplxVecMult_CAB, "no compressed vectors: unread arrays may be null", no_vectors(0), SPK_OK, ""},

    {K::CSC_MatMult_CAB, "m negative", negative_d0, SPK_ERR_DIMENSION, "m = -1 is negative: dimensions must not be negative"},
    {K::CSC_MatMult_CAB, "n negative", negative_d1, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSC_MatMult_CAB, "k negative", negative_d2, SPK_ERR_DIMENSION, "k = -1 is negative: dimensions must not be negative"},
    {K::CSC_MatMult_CAB, "m * n beyond what memory can address", [](Arrays&, Call& c) { c.d[0] = c.d[1] = 2147483647; }, SPK_ERR_DIMENSION, "m * n = 2147483647 * 2147483647 overflows: C would hold more doubles than memory can address"},
    {K::CSC_MatMult_CAB, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses k + 1 = 3 elements of it"},
    {K::CSC_MatMult_CAB, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 2 is less than k + 1 = 3: Aptr must hold the start of every column and one past the last"},
    {K::CSC_MatMult_CAB, "Aptr[0] negative", aptr_start_negative, SPK_ERR_APTR, "Aptr[0] = -1 is negative: start positions must not be negative"},
    {K::CSC_MatMult_CAB, "Aptr[0] = 1 accepted: positions are absolute", aptr_start_one, SPK_OK, ""},
    {K::CSC_MatMult_CAB, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 3 is less than Aptr[1] = 4: start positions must not decrease"},
    {K::CSC_MatMult_CAB, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aind (Aind_len = 2): every stored entry must lie inside Aind"},
    {K::CSC_MatMult_CAB, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[2] = 3 is beyond the end of Aval (Aval_len = 2): every stored entry must lie inside Aval"},
    {K::CSC_MatMult_CAB, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[2] - Aptr[0] = 3 entries are stored"},
    {K::CSC_MatMult_CAB, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in column 0 is out of range: row indices must be at least 0 and less than m = 3"},
    {K::CSC_MatMult_CAB, "index negative", index_negative, SPK_ERR_INDEX, "Aind[1] = -1 in column 0 is out of range: row indices must be at least 0 and less than m = 3"},
    {K::CSC_MatMult_CAB, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 4 is less than (n - 1) * m + k = 5: B must hold every element read with column stride m"},
    {K::CSC_MatMult_CAB, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 5 is less than m * n = 6: C must hold m rows of n columns"},
    {K::CSC_MatMult_CAB, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses (n - 1) * m + k = 5 elements of it"},
    {K::CSC_MatMult_CAB, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses m * n = 6 elements of it"},
    {K::CSC_MatMult_CAB, "C is B", c_is_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSC_MatMult_CAB, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B: an output must not share storage with an input"},
    {K::CSC_MatMult_CAB, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSC_MatMult_CAB, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSC_MatMult_CAB, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSC_MatMult_CAB, "n = 0: nothing is read or written", [](Arrays&, Call& c) { c = Call{K::CSC_MatMult_CAB}; c.d[0] = 3, c.d[2] = 2; }, SPK_OK, ""},
    {K::CSC_MatMult_CAB, "k = 0: C alone is written", no_vectors(2), SPK_OK, ""},

    {K::CSC_VecTriangSlvLD_CAB, "n negative", negative_d0, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSC_VecTriangSlvLD_CAB, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses n + 1 = 4 elements of it"},
    {K::CSC_VecTriangSlvLD_CAB, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 3 is less than n + 1 = 4: Aptr must hold the start of every column and one past the last"},
    {K::CSC_VecTriangSlvLD_CAB, "Aptr[0] negative", aptr_start_negative, SPK_ERR_APTR, "Aptr[0] = -1 is negative: start positions must not be negative"},
    {K::CSC_VecTriangSlvLD_CAB, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 5 is less than Aptr[1] = 6: start positions must not decrease"},
    {K::CSC_VecTriangSlvLD_CAB, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[3] = 6 is beyond the end of Aind (Aind_len = 5): every stored entry must lie inside Aind"},
    {K::CSC_VecTriangSlvLD_CAB, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[3] = 6 is beyond the end of Aval (Aval_len = 5): every stored entry must lie inside Aval"},
    {K::CSC_VecTriangSlvLD_CAB, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[3] - Aptr[0] = 6 entries are stored"},
    {K::CSC_VecTriangSlvLD_CAB, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in column 0 is out of range: row indices must be at least 0 and less than n = 3"},
    {K::CSC_VecTriangSlvLD_CAB, "index negative", index_negative, SPK_ERR_INDEX, "Aind[1] = -1 in column 0 is out of range: row indices must be at least 0 and less than n = 3"},
    {K::CSC_VecTriangSlvLD_CAB, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 2 is less than n = 3: B must hold the right-hand side of order n"},
    {K::CSC_VecTriangSlvLD_CAB, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 2 is less than n = 3: C must hold the solution of order n"},
    {K::CSC_VecTriangSlvLD_CAB, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses n = 3 elements of it"},
    {K::CSC_VecTriangSlvLD_CAB, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses n = 3 elements of it"},
    {K::CSC_VecTriangSlvLD_CAB, "C is B", c_is_b, SPK_OK, ""},
    {K::CSC_VecTriangSlvLD_CAB, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B without being the same array: a solve may run in place only with C == B"},
    {K::CSC_VecTriangSlvLD_CAB, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSC_VecTriangSlvLD_CAB, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSC_VecTriangSlvLD_CAB, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSC_VecTriangSlvLD_CAB, "no compressed vectors: unread arrays may be null", no_vectors(0), SPK_OK, ""},

    {K::CSC_VecTriangSlvUD_CAB, "n negative", negative_d0, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSC_VecTriangSlvUD_CAB, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses n + 1 = 4 elements of it"},
    {K::CSC_VecTriangSlvUD_CAB, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 3 is less than n + 1 = 4: Aptr must hold the start of every column and one past the last"},
    {K::CSC_VecTriangSlvUD_CAB, "Aptr[0] negative", aptr_start_negative, SPK_ERR_APTR, "Aptr[0] = -1 is negative: start positions must not be negative"},
    {K::CSC_VecTriangSlvUD_CAB, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 3 is less than Aptr[1] = 4: start positions must not decrease"},
    {K::CSC_VecTriangSlvUD_CAB, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[3] = 6 is beyond the end of Aind (Aind_len = 5): every stored entry must lie inside Aind"},
    {K::CSC_VecTriangSlvUD_CAB, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[3] = 6 is beyond the end of Aval (Aval_len = 5): every stored entry must lie inside Aval"},
    {K::CSC_VecTriangSlvUD_CAB, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[3] - Aptr[0] = 6 entries are stored"},
    {K::CSC_VecTriangSlvUD_CAB, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in column 1 is out of range: row indices must be at least 0 and less than n = 3"},
    {K::CSC_VecTriangSlvUD_CAB, "index negative", index_negative, SPK_ERR_INDEX, "Aind[1] = -1 in column 1 is out of range: row indices must be at least 0 and less than n = 3"},
    {K::CSC_VecTriangSlvUD_CAB, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 2 is less than n = 3: B must hold the right-hand side of order n"},
    {K::CSC_VecTriangSlvUD_CAB, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 2 is less than n = 3: C must hold the solution of order n"},
    {K::CSC_VecTriangSlvUD_CAB, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses n = 3 elements of it"},
    {K::CSC_VecTriangSlvUD_CAB, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses n = 3 elements of it"},
    {K::CSC_VecTriangSlvUD_CAB, "C is B", c_is_b, SPK_OK, ""},
    {K::CSC_VecTriangSlvUD_CAB, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B without being the same array: a solve may run in place only with C == B"},
    {K::CSC_VecTriangSlvUD_CAB, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSC_VecTriangSlvUD_CAB, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSC_VecTriangSlvUD_CAB, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSC_VecTriangSlvUD_CAB, "no compressed vectors: unread arrays may be null", no_vectors(0), SPK_OK, ""},

    {K::CSR_VecTriangSlvLD_CAB, "n negative", negative_d0, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSR_VecTriangSlvLD_CAB, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses n + 1 = 4 elements of it"},
    {K::CSR_VecTriangSlvLD_CAB, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 3 is less than n + 1 = 4: Aptr must hold the start of every row and one past the last"},
    {K::CSR_VecTriangSlvLD_CAB, "Aptr[0] negative", aptr_start_negative, SPK_ERR_APTR, "Aptr[0] = -1 is negative: start positions must not be negative"},
    {K::CSR_VecTriangSlvLD_CAB, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 3 is less than Aptr[1] = 4: start positions must not decrease"},
    {K::CSR_VecTriangSlvLD_CAB, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[3] = 6 is beyond the end of Aind (Aind_len = 5): every stored entry must lie inside Aind"},
    {K::CSR_VecTriangSlvLD_CAB, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[3] = 6 is beyond the end of Aval (Aval_len = 5): every stored entry must lie inside Aval"},
    {K::CSR_VecTriangSlvLD_CAB, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[3] - Aptr[0] = 6 entries are stored"},
    {K::CSR_VecTriangSlvLD_CAB, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in row 1 is out of range: column indices must be at least 0 and less than n = 3"},
    {K::CSR_VecTriangSlvLD_CAB, "index negative", index_negative, SPK_ERR_INDEX, "Aind[1] = -1 in row 1 is out of range: column indices must be at least 0 and less than n = 3"},
    {K::CSR_VecTriangSlvLD_CAB, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 2 is less than n = 3: B must hold the right-hand side of order n"},
    {K::CSR_VecTriangSlvLD_CAB, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 2 is less than n = 3: C must hold the solution of order n"},
    {K::CSR_VecTriangSlvLD_CAB, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses n = 3 elements of it"},
    {K::CSR_VecTriangSlvLD_CAB, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses n = 3 elements of it"},
    {K::CSR_VecTriangSlvLD_CAB, "C is B", c_is_b, SPK_OK, ""},
    {K::CSR_VecTriangSlvLD_CAB, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B without being the same array: a solve may run in place only with C == B"},
    {K::CSR_VecTriangSlvLD_CAB, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSR_VecTriangSlvLD_CAB, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSR_VecTriangSlvLD_CAB, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSR_VecTriangSlvLD_CAB, "no compressed vectors: unread arrays may be null", no_vectors(0), SPK_OK, ""},

    {K::CSR_VecTriangSlvUD_CAB, "n negative", negative_d0, SPK_ERR_DIMENSION, "n = -1 is negative: dimensions must not be negative"},
    {K::CSR_VecTriangSlvUD_CAB, "Aptr null", aptr_null, SPK_ERR_NULL, "Aptr is null but the call uses n + 1 = 4 elements of it"},
    {K::CSR_VecTriangSlvUD_CAB, "Aptr one short", aptr_short, SPK_ERR_APTR, "Aptr_len = 3 is less than n + 1 = 4: Aptr must hold the start of every row and one past the last"},
    {K::CSR_VecTriangSlvUD_CAB, "Aptr[0] negative", aptr_start_negative, SPK_ERR_APTR, "Aptr[0] = -1 is negative: start positions must not be negative"},
    {K::CSR_VecTriangSlvUD_CAB, "Aptr decreasing", aptr_decreases, SPK_ERR_APTR, "Aptr[2] = 5 is less than Aptr[1] = 6: start positions must not decrease"},
    {K::CSR_VecTriangSlvUD_CAB, "Aind shorter than the last start", aind_short, SPK_ERR_APTR, "Aptr[3] = 6 is beyond the end of Aind (Aind_len = 5): every stored entry must lie inside Aind"},
    {K::CSR_VecTriangSlvUD_CAB, "Aval shorter than the last start", aval_short, SPK_ERR_APTR, "Aptr[3] = 6 is beyond the end of Aval (Aval_len = 5): every stored entry must lie inside Aval"},
    {K::CSR_VecTriangSlvUD_CAB, "Aind null", aind_null, SPK_ERR_NULL, "Aind is null but Aptr[3] - Aptr[0] = 6 entries are stored"},
    {K::CSR_VecTriangSlvUD_CAB, "index too large", index_high, SPK_ERR_INDEX, "Aind[1] = 99 in row 0 is out of range: column indices must be at least 0 and less than n = 3"},
    {K::CSR_VecTriangSlvUD_CAB, "index negative", index_negative, SPK_ERR_INDEX, "Aind[1] = -1 in row 0 is out of range: column indices must be at least 0 and less than n = 3"},
    {K::CSR_VecTriangSlvUD_CAB, "B one short", b_short, SPK_ERR_LENGTH, "B_len = 2 is less than n = 3: B must hold the right-hand side of order n"},
    {K::CSR_VecTriangSlvUD_CAB, "C one short", c_short, SPK_ERR_LENGTH, "C_len = 2 is less than n = 3: C must hold the solution of order n"},
    {K::CSR_VecTriangSlvUD_CAB, "B null", b_null, SPK_ERR_NULL, "B is null but the call uses n = 3 elements of it"},
    {K::CSR_VecTriangSlvUD_CAB, "C null", c_null, SPK_ERR_NULL, "C is null but the call uses n = 3 elements of it"},
    {K::CSR_VecTriangSlvUD_CAB, "C is B", c_is_b, SPK_OK, ""},
    {K::CSR_VecTriangSlvUD_CAB, "C inside B", c_inside_b, SPK_ERR_OVERLAP, "C overlaps B without being the same array: a solve may run in place only with C == B"},
    {K::CSR_VecTriangSlvUD_CAB, "C over Aval", c_on_aval, SPK_ERR_OVERLAP, "C overlaps Aval: an output must not share storage with an input"},
    {K::CSR_VecTriangSlvUD_CAB, "C over Aind", c_on_aind, SPK_ERR_OVERLAP, "C overlaps Aind: an output must not share storage with an input"},
    {K::CSR_VecTriangSlvUD_CAB, "C over Aptr", c_on_aptr, SPK_ERR_OVERLAP, "C overlaps Aptr: an output must not share storage with an input"},
    {K::CSR_VecTriangSlvUD_CAB, "no compressed vectors: unread arrays may be null", no_vectors(0), SPK_OK, ""},
    {K::CSC_VecTriangSlvLD_CAB, "vector 1 empty", [](Arrays& s, Call&) { s.Aptr[2] = s.Aptr[1]; }, SPK_ERR_STRUCTURE, "Aptr[1] = Aptr[2] = 3: column 1 stores no entry, but a solve needs the diagonal entry of every column"},
    {K::CSC_VecTriangSlvUD_CAB, "vector 1 empty", [](Arrays& s, Call&) { s.Aptr[2] = s.Aptr[1]; }, SPK_ERR_STRUCTURE, "Aptr[1] = Aptr[2] = 1: column 1 stores no entry, but a solve needs the diagonal entry of every column"},
    {K::CSR_VecTriangSlvLD_CAB, "vector 1 empty", [](Arrays& s, Call&) { s.Aptr[2] = s.Aptr[1]; }, SPK_ERR_STRUCTURE, "Aptr[1] = Aptr[2] = 1: row 1 stores no entry, but a solve needs the diagonal entry of every row"},
    {K::CSR_VecTriangSlvUD_CAB, "vector 1 empty", [](Arrays& s, Call&) { s.Aptr[2] = s.Aptr[1]; }, SPK_ERR_STRUCTURE, "Aptr[1] = Aptr[2] = 3: row 1 stores no entry, but a solve needs the diagonal entry of every row"},
    {K::CSC_VecTriangSlvLD_CAB, "first entry of column 0 not the diagonal", [](Arrays& s, Call&) { s.Aind[0] = 1, s.Aind[1] = 0; }, SPK_ERR_STRUCTURE, "Aind[0] = 1 is the first entry of column 0 but not its diagonal: the solve divides by the first stored entry of each column, so it must have row index 0"},
    {K::CSC_VecTriangSlvLD_CAB, "entry above the diagonal", set_index(4, 0), SPK_ERR_STRUCTURE, "Aind[4] = 0 in column 1 is not below the diagonal: every entry of column 1 but the divisor must have a row index greater than 1"},
    {K::CSC_VecTriangSlvLD_CAB, "second entry on the diagonal", set_index(4, 1), SPK_ERR_STRUCTURE, "Aind[4] = 1 in column 1 is not below the diagonal: every entry of column 1 but the divisor must have a row index greater than 1"},
    {K::CSC_VecTriangSlvUD_CAB, "last entry of column 1 not the diagonal", [](Arrays& s, Call&) { s.Aind[1] = 1, s.Aind[2] = 0; }, SPK_ERR_STRUCTURE, "Aind[2] = 0 is the last entry of column 1 but not its diagonal: the solve divides by the last stored entry of each column, so it must have row index 1"},
    {K::CSC_VecTriangSlvUD_CAB, "entry on the diagonal before the last", set_index(3, 2), SPK_ERR_STRUCTURE, "Aind[3] = 2 in column 2 is not above the diagonal: every entry of column 2 but the divisor must have a row index less than 2"},
    {K::CSR_VecTriangSlvLD_CAB, "row 1 without its diagonal", set_index(2, 0), SPK_ERR_STRUCTURE, "row 1 stores no entry with column index 1: a lower solve needs the diagonal entry of every row"},
    {K::CSR_VecTriangSlvLD_CAB, "row 1 with its diagonal twice", set_index(1, 1), SPK_ERR_STRUCTURE, "Aind[2] = 1 repeats the diagonal entry of row 1 (first at Aind[1]): a row must store its diagonal entry once"},
    {K::CSR_VecTriangSlvLD_CAB, "entry right of the diagonal", set_index(1, 2), SPK_ERR_STRUCTURE, "Aind[1] = 2 in row 1 is not left of the diagonal: every entry of row 1 but the divisor must have a column index less than 1"},
    {K::CSR_VecTriangSlvUD_CAB, "first entry of row 0 not the diagonal", [](Arrays& s, Call&) { s.Aind[0] = 1, s.Aind[1] = 0; }, SPK_ERR_STRUCTURE, "Aind[0] = 1 is the first entry of row 0 but not its diagonal: the solve divides by the first stored entry of each row, so it must have column index 0"},
    {K::CSR_VecTriangSlvUD_CAB, "entry left of the diagonal", set_index(4, 0), SPK_ERR_STRUCTURE, "Aind[4] = 0 in row 1 is not right of the diagonal: every entry of row 1 but the divisor must have a column index greater than 1"},
    {K::CSC_VecTriangSlvLD_CAB, "zero divisor reported on request", zero_divisor(3, 0.0, SPK_CHECK_ZERO_DIVISOR), SPK_ERR_ZERO_DIVISOR, "Aval[3] = 0 is the divisor of column 1: dividing by zero gives an infinity or NaN"},
    {K::CSC_VecTriangSlvLD_CAB, "zero divisor allowed otherwise", zero_divisor(3, 0.0, 0), SPK_OK, ""},
    {K::CSC_VecTriangSlvUD_CAB, "zero divisor reported on request", zero_divisor(2, 0.0, SPK_CHECK_ZERO_DIVISOR), SPK_ERR_ZERO_DIVISOR, "Aval[2] = 0 is the divisor of column 1: dividing by zero gives an infinity or NaN"},
    {K::CSC_VecTriangSlvUD_CAB, "zero divisor allowed otherwise", zero_divisor(2, 0.0, 0), SPK_OK, ""},
    {K::CSR_VecTriangSlvLD_CAB, "zero divisor reported on request", zero_divisor(2, 0.0, SPK_CHECK_ZERO_DIVISOR), SPK_ERR_ZERO_DIVISOR, "Aval[2] = 0 is the divisor of row 1: dividing by zero gives an infinity or NaN"},
    {K::CSR_VecTriangSlvLD_CAB, "zero divisor allowed otherwise", zero_divisor(2, 0.0, 0), SPK_OK, ""},
    {K::CSR_VecTriangSlvUD_CAB, "zero divisor reported on request", zero_divisor(3, 0.0, SPK_CHECK_ZERO_DIVISOR), SPK_ERR_ZERO_DIVISOR, "Aval[3] = 0 is the divisor of row 1: dividing by zero gives an infinity or NaN"},
    {K::CSR_VecTriangSlvUD_CAB, "zero divisor allowed otherwise", zero_divisor(3, 0.0, 0), SPK_OK, ""},
    {K::CSC_VecTriangSlvLD_CAB, "negative zero divisor reported on request", zero_divisor(0, -0.0, SPK_CHECK_ZERO_DIVISOR), SPK_ERR_ZERO_DIVISOR, "Aval[0] = -0 is the divisor of column 0: dividing by zero gives an infinity or NaN"},
};

// Runs each catalogue row on a fresh base operand, so no row inherits another row's change. It
// compares the whole verdict, code and message, for refusals and acceptances alike.
TEST(Checker, RefusesEachMalformedCallWithItsMessage) {
  for (const Row& row : kCatalogue) {
    // s must stay alive while c is used, because bind points c into s's vectors.
    Arrays s = base(row.kernel);
    Call c = s.bind();
    // The unmodified base operand must pass first, so any refusal below can only come from the
    // row's change.
    ASSERT_EQ(verdict(c), "SPK_OK") << symbol(row.kernel) << ": the base operand";
    // Changes to values in s are seen through c's pointers. Changes to c alter pointers, lengths,
    // dimensions or flags directly. The "n = 0" row replaces c wholly with an empty Call for the
    // kernel.
    row.mutate(s, c);
    char message[512];
    // The buffer is filled with 'x' so an accepted call passes the check at the end only if the
    // checker writes the empty string itself, not because the buffer happened to start with a
    // zero.
    std::memset(message, 'x', sizeof message);
    // This call supplies the code for the empty-message check. verdict below calls check again
    // with its own buffer, so the test relies on both calls giving the same result.
    const int code = check(c, message, sizeof message);
    // The expected verdict is built the same way verdict builds the actual one, so an SPK_OK row
    // compares as "SPK_OK" alone.
    const std::string want = std::string(spk_check_error_name(row.code)) +
                             (row.code ? std::string(": ") + row.message : "");
    EXPECT_EQ(verdict(c), want) << symbol(row.kernel) << ": " << row.what;
    // Only for an accepted call: a refusal's message has already been compared in full by the line
    // above.
    if (code == SPK_OK) EXPECT_STREQ(message, "") << "an accepted call leaves an empty message";
  }
}

// A banded operand of n vectors, three entries each, whose arrays are long enough for the
// checker's whole-array passes to run their vector loops: a fault is found, and named, wherever
// it lies (first position, inside the loop, in its last elements).
Arrays banded(K k, int32_t n) {
  // n vectors of order n. d[0] and d[1] are both n, so the operand is square and the same arrays
  // suit the CSC, CSR and symmetric products.
  Arrays s{k};
  s.d[0] = n, s.d[1] = n;
  s.Aptr.push_back(0);
  // Vector j stores indices j - 1, j and j + 1, clipped to 0..n-1, in ascending order. The first
  // and last vectors hold 2 entries and the rest hold 3, so n = 1000 stores 3n - 2 = 2998.
  for (int32_t j = 0; j < n; ++j) {
    for (int32_t i : {j - 1, j, j + 1})
      if (i >= 0 && i < n) s.Aind.push_back(i);
    // Aptr[j + 1] is the running count, so Aptr = {0, 2, 5, 8, ...}. Aptr[j] = 3j - 1 from j = 1
    // on, and Aptr[n] = 3n - 2.
    s.Aptr.push_back(int32_t(s.Aind.size()));
  }
  // Every value is 1.0, B is all ones and C all zeros. This test compares only the checker's
  // verdicts, never these values.
  s.Aval.assign(s.Aind.size(), 1.0);
  // B and C each hold n elements, which is both m and n here, so they fit whichever length rule
  // the kernel applies.
  s.B.assign(size_t(n), 1.0);
  s.C.assign(size_t(n), 0.0);
  return s;
}

// For three product kernels, index faults are placed at the start, in the middle and at the end of
// Aind, and order faults at the start, in the middle and at the end of Aptr. The message must
// still name the exact position and vector.
TEST(Checker, FindsAFaultAnywhereInALargeOperand) {
  constexpr int32_t n = 1000;
  for (K k : {K::CSC_VecMult_CAB, K::CSR_VecMult_CAB, K::CSRsymm_VecMult_CAB}) {
    const Arrays valid = banded(k, n);
    // 2998 for n = 1000, per the count in banded.
    const int32_t stored = int32_t(valid.Aind.size());
    {
      Arrays s = valid;
      // The unmodified banded operand must be accepted by all three kernels, the symmetric one
      // included, even though its rows also store the entry left of the diagonal.
      ASSERT_EQ(verdict(s.bind()), "SPK_OK") << symbol(k);
    }
    const bool symm = k == K::CSRsymm_VecMult_CAB;
    // The rule text differs by kernel exactly as in the catalogue; only the quoted m changes, here
    // to 1000.
    const char* rule = symm ? "column indices on or above the diagonal must be less than m = 1000"
                       : k == K::CSC_VecMult_CAB
                           ? "row indices must be at least 0 and less than m = 1000"
                           : "column indices must be at least 0 and less than m = 1000";
    // Positions 0, 1 and 17 sit early, stored / 2 = 1499 in the middle, and stored - 3 = 2995 and
    // stored - 1 = 2997 among the last elements.
    for (int32_t p : {0, 1, 17, stored / 2, stored - 3, stored - 1}) {
      // The vector holding position p, and the index there made too large or negative.
      const int32_t j = int32_t(std::upper_bound(valid.Aptr.begin(), valid.Aptr.end(), p) -
                                valid.Aptr.begin()) - 1;
      // j is the vector holding p: upper_bound finds the first start above p, and one less is its
      // vector. For p = 17, Aptr[7] = 20 is the first start above it, so j = 6, whose entries
      // begin at Aptr[6] = 17. p = 2997 falls in j = 999. Each position then gets both faults: n,
      // just past the last valid index, and -1.
      for (int32_t bad : {n, -1}) {
        Arrays s = valid;
        // Only one index changes per case; the copy of valid keeps the rest intact.
        s.Aind[size_t(p)] = bad;
        const std::string where = std::string(symbol(k)) + ", Aind[" + std::to_string(p) +
                                  "] = " + std::to_string(bad);
        // For the symmetric kernel the -1 case is skipped, as the comment below explains. The
        // value n at the same position is still refused, because it lies right of the diagonal and
        // out of range.
        if (symm && bad < 0) {
          // Left of the diagonal, so passed over: not a fault for the symmetric kernel.
          EXPECT_EQ(verdict(s.bind()), "SPK_OK") << where;
          continue;
        }
        // The expected message is rebuilt from p, bad and j, so naming the wrong position or the
        // wrong vector fails here. Only the word "column" or "row" follows the storage order.
        EXPECT_EQ(verdict(s.bind()), "SPK_ERR_INDEX: Aind[" + std::to_string(p) + "] = " +
                                         std::to_string(bad) + " in " +
                                         (k == K::CSC_VecMult_CAB ? "column " : "row ") +
                                         std::to_string(j) + " is out of range: " + rule)
            << where;
      }
    }
    // Aptr faults at the first start, early, in the middle, at the last start and at the end
    // marker Aptr[n].
    for (int32_t j : {1, 9, n / 2, n - 1, n}) {
      Arrays s = valid;
      // Aptr[j] becomes one less than Aptr[j - 1]. For j = 1 that is -1, and for j = n it is
      // Aptr[999] - 1 = 2995.
      s.Aptr[size_t(j)] = s.Aptr[size_t(j) - 1] - 1;
      const Call c = s.bind();
      char message[512];
      // The code must be SPK_ERR_APTR, and the message must contain the part naming Aptr[j] and
      // its new value. For j = 1 the value -1 must therefore be reported as a decrease, not as a
      // negative start.
      EXPECT_EQ(check(c, message, sizeof message), SPK_ERR_APTR) << symbol(k) << ", j = " << j;
      EXPECT_NE(std::string(message).find("Aptr[" + std::to_string(j) + "] = " +
                                          std::to_string(s.Aptr[size_t(j)]) + " is less than"),
                std::string::npos)
          << symbol(k) << ", j = " << j << ": " << message;
    }
  }
}

}  // namespace

namespace {

TEST(Checker, MessageIsTruncatedToItsBufferAndAlwaysTerminated) {
  // This uses the catalogue's CSC product operand. c is bound before the change below and still
  // sees it, because its pointers lead into s's vectors.
  Arrays s = base(K::CSC_VecMult_CAB);
  Call c = s.bind();
  s.Aptr[1] = 9;  // Aptr = {0, 9, 3}
  char full[512];
  // With a full buffer the whole message comes back; it is the reference for the truncated copy
  // below.
  ASSERT_EQ(check(c, full, sizeof full), SPK_ERR_APTR);
  EXPECT_STREQ(full, "Aptr[2] = 3 is less than Aptr[1] = 9: start positions must not decrease");
  // The array is one byte larger than the size passed in, so the byte past message_size can be
  // inspected afterwards.
  char small[11];
  std::memset(small, 'x', sizeof small);
  // Only 10 bytes are offered. The checker writes 9 characters of the message and the terminating
  // NUL, and still returns the full code.
  EXPECT_EQ(check(c, small, 10), SPK_ERR_APTR);
  EXPECT_STREQ(small, "Aptr[2] =");  // nine characters and the NUL
  EXPECT_EQ(small[10], 'x') << "nothing written past message_size";
  // A null buffer with size 0 asks for the code alone.
  EXPECT_EQ(check(c, nullptr, 0), SPK_ERR_APTR) << "no buffer: the code alone";
}

TEST(Checker, NamesEveryErrorCode) {
  // names[i] is the name of code i, so the loop below also pins the numbering of the codes from
  // SPK_OK = 0 on.
  const char* names[] = {"SPK_OK",          "SPK_ERR_DIMENSION", "SPK_ERR_APTR",
                         "SPK_ERR_INDEX",   "SPK_ERR_LENGTH",    "SPK_ERR_OVERLAP",
                         "SPK_ERR_STRUCTURE", "SPK_ERR_ZERO_DIVISOR", "SPK_ERR_NULL",
                         "SPK_ERR_KERNEL"};
  for (int code = 0; code <= SPK_ERR_KERNEL; ++code)
    EXPECT_STREQ(spk_check_error_name(code), names[code]);
  // Codes outside the table, above or below, must give "unknown", a string verdict can always
  // append to.
  EXPECT_STREQ(spk_check_error_name(10), "unknown");
  EXPECT_STREQ(spk_check_error_name(-1), "unknown");
}

// ---- The C++ interface -----------------------------------------------------------------------

int kernel_calls = 0;
// An adapter with the exported kernel signature that picks the Separate scheme of the lower solve
// template. The zero-divisor case below passes it by address.
void CSC_VecTriangSlvLD_CAB_double_separate(int32_t n, const double* Aval, const int32_t* Aind,
                                            const int32_t* Aptr, const double* B, double* C) {
  spk::csc_lower_solve<spk::Separate>(n, Aval, Aind, Aptr, B, C);
}
// A kernel of the exported type that records that it ran, and computes the separately rounded
// product from the template.
void counting_csc_vec_mult(int32_t m, int32_t n, const double* Aval, const int32_t* Aind,
                           const int32_t* Aptr, const double* B, double* C) {
  // The counter is global, and each test resets it before use, so a count of 0 after a refused
  // call shows that the wrapper never entered the kernel.
  ++kernel_calls;
  spk::csc_vec_mult<spk::Separate>(m, n, Aval, Aind, Aptr, B, C);
}

// Aind[1] = 5 is out of range in column 0, since m = 2. The checked wrapper must throw
// operand_error carrying the checker's code, name and message, and must neither run the kernel nor
// write C.
TEST(CheckedCalls, RefuseWithTheCheckersCodeAndMessageAndCallNothing) {
  const std::vector<int32_t> Aptr{0, 2, 3}, Aind{0, 5, 1};
  const std::vector<double> Aval{1, 2, 3}, B{1, 1};
  // C starts as {7, 7} so that any write to it would show at the end.
  std::vector<double> C{7, 7};
  kernel_calls = 0;
  try {
    // Passes the counting kernel, m = 2, n = 2, the three arrays of A in braces, then B and C.
    spk::checked::CSC_VecMult_CAB_double(&counting_csc_vec_mult, 2, 2, {Aval, Aind, Aptr}, B, C);
    // Reached only if the call returns normally instead of throwing.
    FAIL() << "no exception";
  } catch (const spk::operand_error& e) {
    EXPECT_EQ(e.code(), SPK_ERR_INDEX);
    EXPECT_STREQ(e.code_name(), "SPK_ERR_INDEX");
    // what() is the checker's message alone, without the code-name prefix that verdict adds.
    EXPECT_STREQ(e.what(),
                 "Aind[1] = 5 in column 0 is out of range: row indices must be at least 0 and "
                 "less than m = 2");
  }
  EXPECT_EQ(kernel_calls, 0) << "a refused call must not reach the kernel";
  // C is unchanged, so the refused call wrote no output.
  EXPECT_EQ(C, (std::vector<double>{7, 7}));
}

TEST(CheckedCalls, RunTheKernelWhenTheCallIsValid) {
  // The same operand as the catalogue's CSC products, so A = (1 0; 2 3) and A times {1, 1} = {1,
  // 5}.
  const std::vector<int32_t> Aptr{0, 2, 3}, Aind{0, 1, 1};
  const std::vector<double> Aval{1, 2, 3}, B{1, 1};
  std::vector<double> C(2);
  kernel_calls = 0;
  spk::checked::CSC_VecMult_CAB_double(&counting_csc_vec_mult, 2, 2, {Aval, Aind, Aptr}, B, C);
  // Exactly one kernel call for one accepted checked call.
  EXPECT_EQ(kernel_calls, 1);
  EXPECT_EQ(C, (std::vector<double>{1, 5}));

  // A solve in place: B and C are the same memory. A captureless lambda picks the scheme.
  const std::vector<int32_t> Lptr{0, 3, 5, 6}, Lind{0, 1, 2, 1, 2, 2};
  const std::vector<double> Lval{2, 1, 3, 4, -1, 5};
  // x is passed as both B and C, so the solve runs in place. The checker accepts that only for a
  // solve, and only with C == B.
  std::vector<double> x{2, 5, 12};
  // The unary plus turns the captureless lambda into a plain function pointer of the kernel type;
  // here it picks the Fused scheme.
  spk::checked::CSC_VecTriangSlvLD_CAB_double(
      +[](int32_t n, const double* Aval, const int32_t* Aind, const int32_t* Aptr,
          const double* B, double* C) { spk::csc_lower_solve<spk::Fused>(n, Aval, Aind, Aptr, B, C); },
      3, {Lval, Lind, Lptr}, x, x);
  // Worked over B's own storage: x0 = 2 / 2 = 1, x1 = (5 - 1) / 4 = 1, x2 = (12 - 3 + 1) / 5 = 2.
  EXPECT_EQ(x, (std::vector<double>{1, 1, 2}));
  // The zero divisor is refused only on request.
  std::vector<double> zero = Lval;
  // Aval[3] is the first stored entry of column 1 and its divisor, 4 in Lval, so this call would
  // divide by zero.
  zero[3] = 0.0;
  std::vector<double> y{2, 5, 12};
  // With SPK_CHECK_ZERO_DIVISOR as the last argument the wrapper must throw. The catalogue shows
  // the same operand accepted when the flag is absent.
  EXPECT_THROW(spk::checked::CSC_VecTriangSlvLD_CAB_double(
                   &CSC_VecTriangSlvLD_CAB_double_separate, 3, {zero, Lind, Lptr}, y, y,
                   SPK_CHECK_ZERO_DIVISOR),
               spk::operand_error);
}

}  // namespace

// ---- The kernels described ---------------------------------------------------------------

TEST(KernelInfo, DescribesEveryKernelOnceAndFindsItByName) {
  // spk_kernel_count() must agree with the constant SPK_KERNEL_COUNT. Kernel numbers run from 0 to
  // that count minus one.
  ASSERT_EQ(spk_kernel_count(), SPK_KERNEL_COUNT);
  std::set<std::string> seen;
  for (int k = 0; k < spk_kernel_count(); ++k) {
    spk_kernel_desc info{};
    ASSERT_EQ(spk_kernel_info(k, &info), SPK_OK);
    // insert returns false in .second for a name already seen, so a duplicate is reported by name.
    EXPECT_TRUE(seen.insert(info.name).second) << info.name;
    // Looking up the name must give back the same number, so name and number lookups are inverses.
    EXPECT_EQ(spk_kernel_find(info.name), k);
    // One letter and one name a parameter; the leading ones are the dimensions.
    const std::string args = info.args, params = info.params;
    // params holds space-separated names and args one letter per parameter, so the number of
    // spaces plus 1 must equal the letter count. For example, "n Aval Aind Aptr B C" has 5 spaces
    // and 6 names.
    EXPECT_EQ(std::count(params.begin(), params.end(), ' ') + 1, long(args.size())) << info.name;
    // The first letter other than 'i' must sit at position dims, so exactly the leading dims
    // letters are 'i'. With dims = 3, args must start with exactly three of them.
    EXPECT_EQ(args.find_first_not_of('i'), size_t(info.dims)) << info.name;
    // Solves, and only solves, name a triangle; every product reports SPK_TRIANGLE_NONE.
    EXPECT_EQ(info.family == SPK_FAMILY_SOLVE, info.triangle != SPK_TRIANGLE_NONE) << info.name;
  }
  spk_kernel_desc info{};
  // Numbers just outside the range, -1 and SPK_KERNEL_COUNT, are refused with SPK_ERR_KERNEL, and
  // so is a null output pointer.
  EXPECT_EQ(spk_kernel_info(-1, &info), SPK_ERR_KERNEL);
  EXPECT_EQ(spk_kernel_info(SPK_KERNEL_COUNT, &info), SPK_ERR_KERNEL);
  EXPECT_EQ(spk_kernel_info(0, nullptr), SPK_ERR_KERNEL);
  // Names carry the "_double" suffix, as the next test shows, so the bare kernel name is not
  // found. Like a null name, it gives -1.
  EXPECT_EQ(spk_kernel_find("CSR_VecMult_CaABC"), -1);
  EXPECT_EQ(spk_kernel_find(nullptr), -1);
}

TEST(KernelInfo, RowsSayWhatEachKernelIs) {
  struct Want {
    spk_kernel kernel;
    const char* name;
    spk_family family;
    spk_storage storage;
    spk_triangle triangle;
    unsigned flags;
    const char* params;
  };
  // One spot check per kind: a scaled row product, a complex symmetric product, a matrix product
  // and a column upper solve.
  const Want wants[] = {
      {SPK_CSR_VecMult_CaABC, "CSR_VecMult_CaABC_double", SPK_FAMILY_PRODUCT, SPK_STORAGE_ROWS,
       SPK_TRIANGLE_NONE, SPK_KERNEL_SCALED, "m n a Aval Aind Aptr B C"},
      {SPK_CSRsymm_CmplxVecMult_CAB, "CSRsymm_CmplxVecMult_CAB_double", SPK_FAMILY_PRODUCT,
       SPK_STORAGE_SYMMETRIC, SPK_TRIANGLE_NONE, SPK_KERNEL_COMPLEX | SPK_KERNEL_CLEARS,
       "n m Aval AvalIm Aind Aptr B BIm C CIm"},
      {SPK_CSC_MatMult_CAB, "CSC_MatMult_CAB_double", SPK_FAMILY_PRODUCT, SPK_STORAGE_COLUMNS,
       SPK_TRIANGLE_NONE, SPK_KERNEL_MATRIX, "m n k Aval Aind Aptr B spare C"},
      {SPK_CSC_VecTriangSlvUD_CAB, "CSC_VecTriangSlvUD_CAB_double", SPK_FAMILY_SOLVE,
       SPK_STORAGE_COLUMNS, SPK_TRIANGLE_UPPER, 0, "n Aval Aind Aptr B C"},
  };
  for (const Want& want : wants) {
    spk_kernel_desc info{};
    // The enum value is passed directly as the kernel number.
    ASSERT_EQ(spk_kernel_info(want.kernel, &info), SPK_OK);
    EXPECT_STREQ(info.name, want.name);
    EXPECT_EQ(info.family, want.family) << want.name;
    EXPECT_EQ(info.storage, want.storage) << want.name;
    EXPECT_EQ(info.triangle, want.triangle) << want.name;
    // flags must match exactly, so an extra or missing bit fails.
    EXPECT_EQ(info.flags, want.flags) << want.name;
    EXPECT_STREQ(info.params, want.params);
  }
}
