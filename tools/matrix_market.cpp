/*
 * Reads Matrix Market files, plain or gzip-compressed through zlib, into either a CoordMatrix of
 * zero-based entries or a dense vector of doubles. LineReader hands out numbered lines and builds
 * the "path:line: " prefix used by every MatrixMarketError. Small helpers split lines into tokens
 * and convert them. Parser runs three stages in a fixed order: banner, size line, entries. Each
 * stage relies on fields of matrix_ set by the stage before: field and symmetry drive the size
 * checks, and rows, cols and file_entries bound the entries. read_column is a separate, simpler
 * pass for dense one-column files.
 */
#include "matrix_market.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace spk::host {

// Returns the lowercase banner word for messages; "?" covers a value outside the four enumerators,
// such as one made by a cast.
const char* field_name(Field field) {
  switch (field) {
    case Field::real:
      return "real";
    case Field::integer:
      return "integer";
    case Field::pattern:
      return "pattern";
    case Field::complex:
      return "complex";
  }
  return "?";
}

// The spellings match the banner words, so "skew-symmetric" keeps its hyphen rather than the
// enumerator's underscore.
const char* symmetry_name(Symmetry symmetry) {
  switch (symmetry) {
    case Symmetry::general:
      return "general";
    case Symmetry::symmetric:
      return "symmetric";
    case Symmetry::skew_symmetric:
      return "skew-symmetric";
    case Symmetry::hermitian:
      return "hermitian";
  }
  return "?";
}

namespace {

// Lines of a plain or gzip-compressed file (zlib reads either), numbered from 1.
class LineReader {
 public:
  // stat runs before gzopen so that a missing path reports errno and a directory is rejected with
  // its own message.
  explicit LineReader(const std::string& path) : path_(path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
      throw MatrixMarketError(path + ": cannot open: " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw MatrixMarketError(path + ": cannot open: is a directory");
    file_ = gzopen(path.c_str(), "rb");
    // zlib leaves errno at zero when gzopen fails for lack of memory rather than because the file
    // could not be opened.
    if (file_ == nullptr)
      throw MatrixMarketError(path +
                              ": cannot open: " + (errno ? std::strerror(errno) : "out of memory"));
    // zlib requires gzbuffer before the first read, so it follows gzopen at once; 1 << 17 is
    // 131072 bytes.
    gzbuffer(file_, 1 << 17);
  }
  // Copying is deleted so the gzFile is closed exactly once, by the one owner.
  ~LineReader() { gzclose(file_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line break; false at the end of the file.
  bool next(std::string& line) {
    // Lines of any length are read in 4096-byte pieces: gzgets stops at a newline or after 4095
    // characters, and pieces are appended until one ends in a newline. A final line without a
    // newline ends when the next gzgets returns null.
    line.clear();
    char chunk[4096];
    bool any = false;
    while (gzgets(file_, chunk, sizeof chunk) != nullptr) {
      any = true;
      line.append(chunk);
      if (!line.empty() && line.back() == '\n') break;
    }
    // Nothing read means either a clean end or a read error; gzerror tells them apart. Z_ERRNO
    // means the cause is in errno. The error is placed on the line that could not be read, number_
    // + 1.
    if (!any) {
      int code = Z_OK;
      const char* message = gzerror(file_, &code);
      if (code != Z_OK && code != Z_STREAM_END)
        throw MatrixMarketError(where(number_ + 1) + "cannot read: " +
                                (code == Z_ERRNO ? std::strerror(errno) : message));
      return false;
    }
    // The count grows only when a line was returned, so number() is the line now held by the
    // caller.
    ++number_;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
  }

  std::int64_t number() const { return number_; }
  std::string where(std::int64_t line) const { return path_ + ":" + std::to_string(line) + ": "; }
  std::string here() const { return where(number_); }

 private:
  std::string path_;
  gzFile file_ = nullptr;
  std::int64_t number_ = 0;
};

// Newline and carriage return are absent because LineReader has already stripped them.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// For example, " 3\t4  " yields "3" and "4". The views point into line, so they are valid only
// until that string is changed or reused.
void split(std::string_view line, std::vector<std::string_view>& tokens) {
  tokens.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
}

// An empty line counts as blank, since all_of is true on an empty range.
bool blank(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return is_space(c); });
}

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A 100-character token is shown as its first 60 characters followed by "...".
std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 60;
  std::string out = "'";
  out.append(text.substr(0, kShown));
  if (text.size() > kShown) out += "...";
  return out + "'";
}

// A whole token as a non-negative decimal integer; false if it is anything else.
bool parse_count(std::string_view token, std::int64_t& value) {
  // from_chars accepts a leading '-' but not '+'; both are rejected here, so "-0" fails. Values
  // past the int64 range fail with result_out_of_range. Trailing text such as "12x" fails the end
  // check.
  if (token.empty() || token.front() == '-' || token.front() == '+') return false;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  return error == std::errc() && end == token.data() + token.size();
}

// A value of the given field (real or integer) from a whole token; an empty string, or what
// is wrong with the token.
std::string parse_number(std::string_view token, Field field, double& out) {
  // from_chars rejects '+', so one is stripped first; "-5" still parses. A lone "+" leaves nothing
  // and is reported. Integers above 2^53 in magnitude lose precision in the double.
  if (field == Field::integer) {
    std::string_view digits = token;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
      return "bad integer value " + quoted(token);
    out = static_cast<double>(value);
    return "";
  }
  // The token is followed by whitespace or the end of the line, where strtod stops.
  char* end = nullptr;
  // errno is cleared so that ERANGE can only come from this strtod. Besides decimals, strtod also
  // accepts forms such as inf, nan and hexadecimal floats.
  errno = 0;
  const double value = std::strtod(token.data(), &end);
  // A partial parse fails here: for "1.5e", strtod stops at the 'e', short of the token's end. The
  // leading-space test matters because strtod would skip whitespace on its own.
  if (end != token.data() + token.size() || token.empty() || is_space(token.front()))
    return "bad number " + quoted(token);
  // Only overflow is an error; underflow also sets ERANGE but gives a tiny or zero value, which is
  // kept.
  if (errno == ERANGE && std::isinf(value)) return "number " + quoted(token) + " overflows a double";
  out = value;
  return "";
}

// Reads one coordinate file. line_ and tokens_ are reused for every line, and tokens_ views into
// line_, so tokens are stale after the next read.
class Parser {
 public:
  // The path becomes the matrix name used in later messages about the matrix.
  explicit Parser(const std::string& path) : reader_(path) { matrix_.name = path; }

  CoordMatrix run() {
    read_banner();
    read_size();
    read_entries();
    // matrix_ is moved out, so run is meant to be called once per Parser.
    return std::move(matrix_);
  }

 private:
  // Messages are prefixed with the current line; errors placed elsewhere, such as at end of file,
  // throw directly with where().
  [[noreturn]] void fail(const std::string& what) const {
    throw MatrixMarketError(reader_.here() + what);
  }

  void read_banner() {
    const std::string expected = "expected '%%MatrixMarket matrix coordinate FIELD SYMMETRY'";
    if (!reader_.next(line_)) throw MatrixMarketError(reader_.where(1) + "empty file, " + expected);
    split(line_, tokens_);
    // Banner words are compared in lowercase, so "%%MATRIXMARKET" is accepted. The first word is
    // checked before the word count, so a file with no banner gets the generic message.
    if (tokens_.empty() || lower(tokens_[0]) != "%%matrixmarket")
      fail("bad banner " + quoted(line_) + ", " + expected);
    if (tokens_.size() != 5)
      fail("bad banner " + quoted(line_) + ": " + std::to_string(tokens_.size()) + " words, " +
           expected);
    if (lower(tokens_[1]) != "matrix")
      fail("bad banner: object " + quoted(tokens_[1]) + " is not 'matrix'");
    const std::string format = lower(tokens_[2]);
    if (format == "array")
      fail("bad banner: format 'array' (dense) is not supported, only 'coordinate'");
    if (format != "coordinate")
      fail("bad banner: format " + quoted(tokens_[2]) + " is not 'coordinate'");

    const std::string field = lower(tokens_[3]);
    if (field == "real")
      matrix_.field = Field::real;
    else if (field == "integer")
      matrix_.field = Field::integer;
    else if (field == "pattern")
      matrix_.field = Field::pattern;
    else if (field == "complex")
      matrix_.field = Field::complex;
    else
      fail("bad banner: field " + quoted(tokens_[3]) + " is not real, integer, pattern or complex");

    const std::string symmetry = lower(tokens_[4]);
    if (symmetry == "general")
      matrix_.symmetry = Symmetry::general;
    else if (symmetry == "symmetric")
      matrix_.symmetry = Symmetry::symmetric;
    else if (symmetry == "skew-symmetric")
      matrix_.symmetry = Symmetry::skew_symmetric;
    else if (symmetry == "hermitian")
      matrix_.symmetry = Symmetry::hermitian;
    else
      fail("bad banner: symmetry " + quoted(tokens_[4]) +
           " is not general, symmetric, skew-symmetric or hermitian");

    // These checks need both field and symmetry, so they come after both are parsed.
    if (matrix_.symmetry == Symmetry::hermitian && matrix_.field != Field::complex)
      fail(std::string("bad banner: a hermitian matrix must be complex, not ") +
           field_name(matrix_.field));
    if (matrix_.symmetry == Symmetry::skew_symmetric && matrix_.field == Field::pattern)
      fail("bad banner: a pattern matrix cannot be skew-symmetric");
  }

  void read_size() {
    // Only a '%' in the first column makes a comment; "  % note" is not skipped and then fails as
    // a size line.
    for (;;) {
      if (!reader_.next(line_))
        throw MatrixMarketError(reader_.where(reader_.number() + 1) +
                                "file ends before the size line 'rows columns entries'");
      if (!line_.empty() && line_[0] == '%') continue;
      if (blank(line_)) continue;
      break;
    }
    split(line_, tokens_);
    const std::string expected = ", expected 'rows columns entries' (three non-negative integers)";
    if (tokens_.size() != 3) fail("bad size line " + quoted(line_) + expected);
    std::int64_t sizes[3];
    for (int t = 0; t < 3; ++t)
      if (!parse_count(tokens_[t], sizes[t]))
        fail("bad size line " + quoted(line_) + ": " + quoted(tokens_[t]) +
             " is not a non-negative integer" + expected);
    matrix_.rows = sizes[0];
    matrix_.cols = sizes[1];
    matrix_.file_entries = sizes[2];
    // Each mirrored kind needs a square shape; for example, a symmetric 3 x 4 header fails here.
    if (matrix_.symmetry != Symmetry::general && matrix_.rows != matrix_.cols)
      fail(std::string("bad size line: a ") + symmetry_name(matrix_.symmetry) +
           " matrix must be square, this one is " + std::to_string(matrix_.rows) + " x " +
           std::to_string(matrix_.cols));
    const bool mirrored = matrix_.symmetry != Symmetry::general;
    // Reserve for what the file says, within reason: the count is not trusted until read.
    const std::int64_t expect = mirrored ? 2 * matrix_.file_entries : matrix_.file_entries;
    matrix_.entries.reserve(static_cast<std::size_t>(std::min<std::int64_t>(expect, 1 << 24)));
  }

  // Returns a zero-based index: "1" becomes 0. "0" passes parse_count but fails the range check,
  // as does any value above extent.
  std::int64_t parse_index(std::string_view token, const char* what, std::int64_t extent) {
    std::int64_t value = 0;
    if (!parse_count(token, value))
      fail(std::string("bad ") + what + " index " + quoted(token) + ": not a positive integer");
    if (value < 1 || value > extent)
      fail(std::string(what) + " index " + std::to_string(value) + " out of range 1.." +
           std::to_string(extent));
    return value - 1;
  }

  double parse_value(std::string_view token) {
    double value = 0;
    const std::string why = parse_number(token, matrix_.field, value);
    if (!why.empty()) fail(why);
    return value;
  }

  // The token count per line depends on the field: 2 for pattern, 4 for complex, and 3 for real or
  // integer.
  void read_entries() {
    const std::size_t want = matrix_.field == Field::pattern   ? 2
                             : matrix_.field == Field::complex ? 4
                                                               : 3;
    const char* form = matrix_.field == Field::pattern   ? "'row column'"
                       : matrix_.field == Field::complex ? "'row column real imaginary'"
                                                         : "'row column value'";
    std::int64_t count = 0;
    while (reader_.next(line_)) {
      if (blank(line_) || line_[0] == '%') continue;
      // The check comes before parsing, so the first surplus line is the one reported.
      if (count == matrix_.file_entries)
        fail("more entries than the " + std::to_string(matrix_.file_entries) +
             " the size line announces");
      split(line_, tokens_);
      if (tokens_.size() != want)
        fail("entry " + std::to_string(count + 1) + " has " + std::to_string(tokens_.size()) +
             " fields, expected " + std::to_string(want) + " " + form);
      Entry e{};
      e.row = parse_index(tokens_[0], "row", matrix_.rows);
      e.col = parse_index(tokens_[1], "column", matrix_.cols);
      // Pattern entries carry no value and are stored as 1.0.
      e.re = matrix_.field == Field::pattern ? 1.0 : parse_value(tokens_[2]);
      e.im = matrix_.field == Field::complex ? parse_value(tokens_[3]) : 0.0;
      add(e);
      ++count;
    }
    // A short file is reported at the line after the last one read.
    if (count < matrix_.file_entries)
      throw MatrixMarketError(
          reader_.where(reader_.number() + 1) + "file ends after " + std::to_string(count) +
          " of the " + std::to_string(matrix_.file_entries) + " entries the size line announces");
  }

  // Checks the stored triangle and appends the entry, then its mirror for the symmetric kinds.
  // Example, zero-based: skew-symmetric (2, 0) = 2.5 appends (2, 0, 2.5, 0) and (0, 2, -2.5, -0).
  // Hermitian (2, 0) = 1 + 2i appends (0, 2, 1, -2) as its mirror. Diagonal entries are appended
  // once.
  void add(const Entry& e) {
    const Symmetry kind = matrix_.symmetry;
    // col > row means the upper triangle, which these kinds must not store.
    if (kind != Symmetry::general && e.col > e.row)
      fail(std::string("entry (") + std::to_string(e.row + 1) + ", " + std::to_string(e.col + 1) +
           ") lies above the diagonal; a " + symmetry_name(kind) +
           " file stores only the lower triangle");
    if (kind == Symmetry::skew_symmetric && e.row == e.col)
      fail("entry (" + std::to_string(e.row + 1) + ", " + std::to_string(e.col + 1) +
           ") lies on the diagonal; a skew-symmetric file stores none");
    if (kind == Symmetry::hermitian && e.row == e.col && e.im != 0.0)
      fail("diagonal entry (" + std::to_string(e.row + 1) + ", " + std::to_string(e.col + 1) +
           ") has a nonzero imaginary part; a hermitian diagonal is real");
    matrix_.entries.push_back(e);
    if (kind == Symmetry::general || e.row == e.col) return;
    Entry mirror{e.col, e.row, e.re, e.im};
    if (kind == Symmetry::skew_symmetric) {
      mirror.re = -e.re;
      mirror.im = -e.im;
    } else if (kind == Symmetry::hermitian) {
      mirror.im = -e.im;
    }
    matrix_.entries.push_back(mirror);
  }

  // reader_ is declared before matrix_, so it is built first and opens the file before the
  // constructor body sets the name.
  LineReader reader_;
  CoordMatrix matrix_;
  std::string line_;
  std::vector<std::string_view> tokens_;
};

// A dense column: the banner, comments, the size line 'rows 1', then one value a line in order.
std::vector<double> read_column(const std::string& path) {
  // The banner is checked in a single test, unlike Parser's word-by-word messages.
  LineReader reader(path);
  std::string line;
  std::vector<std::string_view> tokens;
  auto fail = [&](const std::string& what) { throw MatrixMarketError(reader.here() + what); };
  const std::string expected = "expected '%%MatrixMarket matrix array real general' (or integer)";
  if (!reader.next(line)) throw MatrixMarketError(reader.where(1) + "empty file, " + expected);
  split(line, tokens);
  if (tokens.size() != 5 || lower(tokens[0]) != "%%matrixmarket" || lower(tokens[1]) != "matrix")
    fail("bad banner " + quoted(line) + ", " + expected);
  if (lower(tokens[2]) != "array")
    fail("bad banner: format " + quoted(tokens[2]) + " is not 'array': a vector is stored dense");
  const std::string field_word = lower(tokens[3]);
  if (field_word != "real" && field_word != "integer")
    fail("bad banner: field " + quoted(tokens[3]) + " is not real or integer");
  if (lower(tokens[4]) != "general")
    fail("bad banner: symmetry " + quoted(tokens[4]) + " is not 'general'");
  const Field field = field_word == "real" ? Field::real : Field::integer;
  // Comment and blank lines before the size line are skipped.
  do {
    if (!reader.next(line))
      throw MatrixMarketError(reader.where(reader.number() + 1) +
                              "file ends before the size line 'rows 1'");
  } while (blank(line) || line[0] == '%');
  split(line, tokens);
  std::int64_t rows = 0, cols = 0;
  if (tokens.size() != 2 || !parse_count(tokens[0], rows) || !parse_count(tokens[1], cols))
    fail("bad size line " + quoted(line) + ", expected 'rows 1' (two non-negative integers)");
  // rows may be 0, which gives an empty vector if no values follow.
  if (cols != 1) fail("the size line gives " + std::to_string(cols) + " columns; a vector has 1");
  std::vector<double> values;
  // The reservation uses the same cap as the coordinate reader.
  values.reserve(static_cast<std::size_t>(std::min<std::int64_t>(rows, 1 << 24)));
  while (reader.next(line)) {
    if (blank(line) || line[0] == '%') continue;
    // The count is checked before parsing, so the first extra value line is the one reported.
    if (static_cast<std::int64_t>(values.size()) == rows)
      fail("more values than the " + std::to_string(rows) + " the size line announces");
    split(line, tokens);
    if (tokens.size() != 1)
      fail("value " + std::to_string(values.size() + 1) + " has " + std::to_string(tokens.size()) +
           " fields, expected 1");
    double value = 0;
    const std::string why = parse_number(tokens[0], field, value);
    if (!why.empty()) fail(why);
    values.push_back(value);
  }
  if (static_cast<std::int64_t>(values.size()) < rows)
    throw MatrixMarketError(reader.where(reader.number() + 1) + "file ends after " +
                            std::to_string(values.size()) + " of the " + std::to_string(rows) +
                            " values the size line announces");
  return values;
}

}  // namespace

// A temporary Parser opens the file, and run moves its matrix out; the gzFile closes when the
// temporary is destroyed.
CoordMatrix read_matrix_market(const std::string& path) { return Parser(path).run(); }

std::vector<double> read_matrix_market_vector(const std::string& path) { return read_column(path); }

}  // namespace spk::host
