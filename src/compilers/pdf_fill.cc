/*
 * Measures, for each page of a PDF held in memory, how low its text reaches. MeasurePageFill binds
 * qpdf's C functions at run time, takes the process-wide qpdf mutex, parses the bytes and hands
 * each page's content to a fresh ContentWalker. The walker gathers operands until an operator
 * arrives, updates its matrices, and at each show operator records the string's origin if it is
 * the lowest so far above the footer band. A negative result means no such text, which
 * MeasurePageFill turns into the full page height.
 */
#include "src/compilers/pdf_fill.h"
#include "src/compilers/qpdf_lock.h"

#include <dlfcn.h>
#include <qpdf/qpdf-c.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>

#ifndef QUILLET_QPDF_SONAME
#define QUILLET_QPDF_SONAME "libqpdf.so.29"
#endif

namespace quillet::compilers {

namespace {

using base::Fail;

// The entries of qpdf's C interface this file uses, looked up in the library
// opened on first use (as pdf_metadata.cc does, so that no exception of
// qpdf's C++ side can reach this program).
#define QUILLET_QPDF_FILL_FUNCTIONS(X) \
  X(qpdf_init)                         \
  X(qpdf_cleanup)                      \
  X(qpdf_silence_errors)               \
  X(qpdf_set_suppress_warnings)        \
  X(qpdf_read_memory)                  \
  X(qpdf_has_error)                    \
  X(qpdf_get_error)                    \
  X(qpdf_get_error_full_text)          \
  X(qpdf_get_num_pages)                \
  X(qpdf_get_page_n)                   \
  X(qpdf_oh_get_page_content_data)     \
  X(qpdf_oh_get_key)                   \
  X(qpdf_oh_is_array)                  \
  X(qpdf_oh_get_array_n_items)         \
  X(qpdf_oh_get_array_item)            \
  X(qpdf_oh_get_numeric_value)

struct Library {
// The type comes from qpdf's header, so each pointer matches its declaration; decltype does not
// evaluate the name, so this adds no link-time need for the library.
#define QUILLET_QPDF_MEMBER(name) decltype(&::name) name = nullptr;
  QUILLET_QPDF_FILL_FUNCTIONS(QUILLET_QPDF_MEMBER)
#undef QUILLET_QPDF_MEMBER
};

const Library* library() {
  // The static initializer runs once even with several threads calling. A null result is kept too,
  // so a failed load is not tried again in this process.
  static const Library* lib = []() -> const Library* {
    void* h = ::dlopen(QUILLET_QPDF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) h = ::dlopen("libqpdf.so", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return nullptr;
    auto* l = new Library;
// One missing symbol rejects the whole library, so a non-null Library has no null member and
// callers need not test each function.
#define QUILLET_QPDF_LOOKUP(name)                                     \
    l->name = reinterpret_cast<decltype(&::name)>(::dlsym(h, #name)); \
    if (l->name == nullptr) {                                         \
      delete l;                                                       \
      return nullptr;                                                 \
    }
    QUILLET_QPDF_FILL_FUNCTIONS(QUILLET_QPDF_LOOKUP)
#undef QUILLET_QPDF_LOOKUP
    return l;
  }();
  return lib;
}

// A PDF matrix [a b c d e f]; points are row vectors, so p' = p × M.
using Matrix = std::array<double, 6>;
constexpr Matrix kIdentity = {1, 0, 0, 1, 0, 0};

// Applies m first, then n; the order matters. {1 0 0 1 0 -20} × {1 0 0 1 72 700} gives {1 0 0 1 72
// 680}: a move down by 20 from the line at 700.
Matrix multiply(const Matrix& m, const Matrix& n) {
  return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],
          m[2] * n[0] + m[3] * n[2],        m[2] * n[1] + m[3] * n[3],
          m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// Walks one content stream: operands are collected (numbers kept, every
// other operand counted) until an operator consumes them.
class ContentWalker {
 public:
  ContentWalker(double bottom, double footer_band) : bottom_(bottom), band_(footer_band) {}

  // The lowest text origin above the footer band, or a negative number.
  double Walk(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      // NUL is white space in PDF, but isspace does not count it.
      if (std::isspace(c) || c == 0) {
        ++i;
      } else if (c == '%') {
        while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
      } else if (c == '(') {
        const size_t start = i;
        i = skipLiteral(s, i);
        pushOther(i > start + 2);  // "()" shows nothing
      } else if (c == '<' && i + 1 < s.size() && s[i + 1] == '<') {
        i = skipDictionary(s, i);
        pushOther(false);
      } else if (c == '<') {
        size_t end = s.find('>', i);
        // "<>" puts end at i + 1 and shows nothing; "<0041>" counts as text. With no closing ">",
        // npos also passes the test and the rest of the stream is skipped.
        pushOther(end > i + 1);
        i = end == std::string_view::npos ? s.size() : end + 1;
      } else if (c == '[') {
        array_depth_++;
        array_text_ = false;
        ++i;
      } else if (c == ']') {
        // The depth drops before pushOther, so an outermost array's result reaches shows_text_
        // rather than array_text_. In [(a) -20 (b)] TJ the strings set array_text_, and closing
        // the array passes it on.
        if (array_depth_ > 0) array_depth_--;
        pushOther(array_text_);
        ++i;
      } else if (c == '/') {
        ++i;
        while (i < s.size() && !delimiter(s[i])) ++i;
        pushOther(false);
      } else if (std::isdigit(c) || c == '-' || c == '+' || c == '.') {
        size_t start = i;
        ++i;
        while (i < s.size() && !delimiter(s[i])) ++i;
        // Numbers inside an array are kerning, not operands, and are dropped. The copy gives
        // strtod the terminating NUL that a string_view lacks.
        if (array_depth_ == 0) numbers_.push_back(std::strtod(std::string(s.substr(start, i - start)).c_str(), nullptr));
      } else {
        size_t start = i;
        while (i < s.size() && !delimiter(s[i])) ++i;
        // Without this step a lone ")" or "}" would leave i unchanged and the loop would never
        // end.
        if (i == start) ++i;  // a stray delimiter
        std::string_view op = s.substr(start, i - start);
        // Image data is arbitrary bytes and must not be read as operators. An "EI" counts only
        // with white space before it and a delimiter or the end of the stream after it; if none is
        // found, the result so far is returned.
        if (op == "BI") {
          // An inline image: its data runs to the EI that stands alone.
          size_t at = i;
          for (;;) {
            at = s.find("EI", at);
            if (at == std::string_view::npos) return lowest_;
            bool before = std::isspace(static_cast<unsigned char>(s[at - 1]));
            bool after = at + 2 >= s.size() || delimiter(s[at + 2]);
            if (before && after) break;
            at += 2;
          }
          i = at + 2;
          clear();
          continue;
        }
        apply(op);
        clear();
      }
    }
    return lowest_;
  }

 private:
  static bool delimiter(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == '<' || c == '>' ||
           c == '[' || c == ']' || c == '{' || c == '}' || c == '/' || c == '%' || c == 0;
  }

  // Past a literal string, minding nested parentheses and escapes.
  static size_t skipLiteral(std::string_view s, size_t i) {
    int depth = 0;
    for (; i < s.size(); ++i) {
      if (s[i] == '\\') {
        ++i;
      } else if (s[i] == '(') {
        // The opening parenthesis at i itself raises depth to 1, so the matching one brings it
        // back to 0: "(a(b)c)" ends at the last character.
        ++depth;
      } else if (s[i] == ')' && --depth == 0) {
        return i + 1;
      }
    }
    return s.size();
  }

  static size_t skipDictionary(std::string_view s, size_t i) {
    int depth = 0;
    while (i < s.size()) {
      if (s.compare(i, 2, "<<") == 0) {
        ++depth;
        i += 2;
      } else if (s.compare(i, 2, ">>") == 0) {
        i += 2;
        if (--depth == 0) return i;
      } else if (s[i] == '(') {
        // A string may contain ">>", which must not close the dictionary.
        i = skipLiteral(s, i);
      } else {
        ++i;
      }
    }
    return s.size();
  }

  // A non-numeric operand; `text` when it is a non-empty string (or an
  // array holding one), which is what makes a show operator draw.
  void pushOther(bool text) {
    if (array_depth_ > 0) {
      array_text_ = array_text_ || text;
      return;
    }
    shows_text_ = shows_text_ || text;
    numbers_.clear();  // the numbers before it belong to no operator we follow
  }

  void clear() {
    numbers_.clear();
    shows_text_ = false;
  }

  void nextLine(double tx, double ty) {
    // The offset is multiplied on the left, so it is measured in the line's own coordinates: under
    // a flipped matrix a positive ty moves down the page.
    line_ = multiply({1, 0, 0, 1, tx, ty}, line_);
    text_ = line_;
  }

  void show() {
    if (!shows_text_) return;
    Matrix m = multiply(text_, ctm_);
    // The origin of the string, raised by the text rise.
    double y = rise_ * m[3] + m[5] - bottom_;
    if (y < band_) return;
    if (lowest_ < 0 || y < lowest_) lowest_ = y;
  }

  void apply(std::string_view op) {
    const size_t n = numbers_.size();
    // Callers check n first, since arg does no bounds check. Counting from the end ignores surplus
    // leading operands.
    auto arg = [&](size_t k) { return numbers_[n - k]; };  // k-th from the end
    if (op == "q") {
      stack_.push_back(ctm_);
    } else if (op == "Q") {
      // An unmatched Q leaves the matrix as it is.
      if (!stack_.empty()) {
        ctm_ = stack_.back();
        stack_.pop_back();
      }
    } else if (op == "cm" && n >= 6) {
      ctm_ = multiply({arg(6), arg(5), arg(4), arg(3), arg(2), arg(1)}, ctm_);
    } else if (op == "BT") {
      text_ = line_ = kIdentity;
    } else if (op == "Tm" && n >= 6) {
      text_ = line_ = {arg(6), arg(5), arg(4), arg(3), arg(2), arg(1)};
    } else if (op == "Td" && n >= 2) {
      nextLine(arg(2), arg(1));
    } else if (op == "TD" && n >= 2) {
      // TD stores the negated ty, so "0 -30 TD" sets a leading of 30 and a following T* moves down
      // another 30.
      leading_ = -arg(1);
      nextLine(arg(2), arg(1));
    } else if (op == "TL" && n >= 1) {
      leading_ = arg(1);
    } else if (op == "Ts" && n >= 1) {
      rise_ = arg(1);
    } else if (op == "T*") {
      nextLine(0, -leading_);
    } else if (op == "Tj" || op == "TJ") {
      show();
    } else if (op == "'" || op == "\"") {
      // Both operators move to the next line before drawing, so the move must precede show.
      nextLine(0, -leading_);
      show();
    }
  }

  const double bottom_;
  const double band_;
  Matrix ctm_ = kIdentity;
  // Equal to line_ after every operator handled here, because showing a string does not advance
  // it.
  Matrix text_ = kIdentity;
  Matrix line_ = kIdentity;
  std::vector<Matrix> stack_;
  double leading_ = 0;
  double rise_ = 0;
  std::vector<double> numbers_;
  bool shows_text_ = false;
  int array_depth_ = 0;
  bool array_text_ = false;
  // Negative means nothing recorded yet. show() relies on a band of zero or more to keep real
  // heights from looking like this.
  double lowest_ = -1;
};

}  // namespace

// SetPDFMetadata locks this same mutex, so stamping and measuring exclude each other. It is not
// recursive: a thread holding it must not call MeasurePageFill.
std::mutex& QPDFMutex() {
  static std::mutex mu;
  return mu;
}

base::Result<std::vector<PageFill>> MeasurePageFill(std::string_view pdf, double footer_band) {
  const Library* lib = library();
  if (lib == nullptr) return Fail(base::Errorf("failed to read PDF for page fill: cannot open {}", QUILLET_QPDF_SONAME));
  // A run measures its PDFs from several threads (qpdf_lock.h).
  std::lock_guard lock(QPDFMutex());
  qpdf_data q = lib->qpdf_init();
  lib->qpdf_silence_errors(q);
  lib->qpdf_set_suppress_warnings(q, QPDF_TRUE);
  // Declared after the lock and so destroyed before it: qpdf_cleanup still runs within this
  // thread's turn, on every return path.
  struct Cleanup {
    const Library* lib;
    qpdf_data* q;
    ~Cleanup() { lib->qpdf_cleanup(q); }
  } cleanup{lib, &q};
  auto failure = [&](std::string_view fallback) {
    std::string why(fallback);
    if (lib->qpdf_has_error(q)) {
      if (const char* text = lib->qpdf_get_error_full_text(q, lib->qpdf_get_error(q))) why = text;
    }
    return Fail(base::Errorf("failed to read PDF for page fill: {}", why));
  };
  // The result is a bit mask; a document that gives only warnings is still measured.
  if (lib->qpdf_read_memory(q, "pdf", pdf.data(), pdf.size(), nullptr) & QPDF_ERRORS) return failure("unreadable PDF");
  int pages = lib->qpdf_get_num_pages(q);
  if (pages < 0) return failure("no page tree");
  std::vector<PageFill> out;
  for (int p = 0; p < pages; ++p) {
    qpdf_oh page = lib->qpdf_get_page_n(q, static_cast<size_t>(p));
    // US Letter, kept when the lookup yields no array of four numbers.
    double box[4] = {0, 0, 612, 792};
    qpdf_oh media = lib->qpdf_oh_get_key(q, page, "/MediaBox");
    if (lib->qpdf_oh_is_array(q, media) && lib->qpdf_oh_get_array_n_items(q, media) == 4) {
      for (int k = 0; k < 4; ++k) box[k] = lib->qpdf_oh_get_numeric_value(q, lib->qpdf_oh_get_array_item(q, media, k));
    }
    unsigned char* data = nullptr;
    size_t len = 0;
    if (lib->qpdf_oh_get_page_content_data(q, page, &data, &len) & QPDF_ERRORS) {
      // data starts as null, so freeing it is harmless if the call failed before allocating.
      std::free(data);
      return failure("unreadable page content");
    }
    std::string_view content(reinterpret_cast<const char*>(data), len);
    double lowest = ContentWalker(box[1], footer_band).Walk(content);
    // content points into this buffer, so it may be freed only once Walk has returned.
    std::free(data);
    PageFill fill;
    fill.height = box[3] - box[1];
    // Using the full height makes Reach() 0 for a page without text.
    fill.lowest_text = lowest < 0 ? fill.height : lowest;
    out.push_back(fill);
  }
  return out;
}

}  // namespace quillet::compilers
