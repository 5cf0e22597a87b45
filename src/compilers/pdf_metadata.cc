#include "src/compilers/pdf_metadata.h"
#include "src/compilers/qpdf_lock.h"

#include <dlfcn.h>
#include <qpdf/qpdf-c.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "src/base/file_system.h"
#include "src/base/syserror.h"

#ifndef QUILLET_QPDF_SONAME
// A build may define another file name beforehand. It has to be a string literal, because the
// error text in library() is joined to it by the preprocessor's concatenation.
#define QUILLET_QPDF_SONAME "libqpdf.so.29"
#endif

namespace quillet::compilers {

namespace {

using base::Error;
using base::Fail;

// The entries of qpdf's C interface that are used here, looked up by name in
// the library opened on first use. The C interface catches every exception
// of the C++ library and reports it through qpdf_has_error, so nothing
// thrown by the library's own C++ runtime ever reaches this program's.
#define QUILLET_QPDF_FUNCTIONS(X) \
  X(qpdf_init)                    \
  X(qpdf_cleanup)                 \
  X(qpdf_silence_errors)          \
  X(qpdf_set_suppress_warnings)   \
  X(qpdf_read)                    \
  X(qpdf_has_error)               \
  X(qpdf_get_error)               \
  X(qpdf_get_error_full_text)     \
  X(qpdf_is_encrypted)            \
  X(qpdf_get_trailer)             \
  X(qpdf_get_root)                \
  X(qpdf_oh_get_key)              \
  X(qpdf_oh_is_dictionary)        \
  X(qpdf_oh_is_string)            \
  X(qpdf_oh_get_utf8_value)       \
  X(qpdf_oh_new_dictionary)       \
  X(qpdf_make_indirect_object)    \
  X(qpdf_oh_replace_key)          \
  X(qpdf_oh_remove_key)           \
  X(qpdf_oh_new_unicode_string)   \
  X(qpdf_oh_new_name)             \
  X(qpdf_oh_new_null)             \
  X(qpdf_oh_new_stream)           \
  X(qpdf_oh_get_dict)             \
  X(qpdf_oh_replace_stream_data)  \
  X(qpdf_init_write)              \
  X(qpdf_set_object_stream_mode)  \
  X(qpdf_set_stream_data_mode)    \
  X(qpdf_set_deterministic_ID)    \
  X(qpdf_write)                   \
  X(qpdf_init_write_memory)       \
  X(qpdf_get_buffer_length)       \
  X(qpdf_get_buffer)              \
  X(qpdf_read_memory)             \
  X(qpdf_get_num_pages)

// Each listed function becomes a pointer with the type declared in qpdf-c.h. The same list drives
// the lookup in library(), so a new function needs only one new entry there.
struct QPDFLibrary {
#define QUILLET_QPDF_MEMBER(name) decltype(&::name) name = nullptr;
  QUILLET_QPDF_FUNCTIONS(QUILLET_QPDF_MEMBER)
#undef QUILLET_QPDF_MEMBER
};

// The library, or null with the reason in `why`. Loaded once; the handle is
// never closed (the process is short-lived and the functions stay in use).
const QPDFLibrary* library(std::string& why) {
  // Filled at most once, during the initialization of lib below. A failed load is therefore not
  // tried again, and later calls report the same reason.
  static std::string failure;
  static const QPDFLibrary* lib = []() -> const QPDFLibrary* {
    // RTLD_NOW resolves the library's symbols at once, so a missing dependency shows up here and
    // not in the middle of a document. RTLD_LOCAL keeps its symbols out of the lookups of
    // libraries loaded later.
    void* h = ::dlopen(QUILLET_QPDF_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) h = ::dlopen("libqpdf.so", RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      // After two failed attempts this is the reason for the second one, and it may be null.
      const char* e = ::dlerror();
      failure = e != nullptr ? e : "cannot open " QUILLET_QPDF_SONAME;
      return nullptr;
    }
    auto* l = new QPDFLibrary;
// One missing symbol gives up the whole library, so callers never hold a table with a null pointer
// in it.
#define QUILLET_QPDF_LOOKUP(name)                                            \
    l->name = reinterpret_cast<decltype(&::name)>(::dlsym(h, #name));        \
    if (l->name == nullptr) {                                                \
      failure = "symbol " #name " not found";                                \
      delete l;                                                              \
      return nullptr;                                                        \
    }
    QUILLET_QPDF_FUNCTIONS(QUILLET_QPDF_LOOKUP)
#undef QUILLET_QPDF_LOOKUP
    return l;
  }();
  if (lib == nullptr) why = failure;
  return lib;
}

// One qpdf document, cleaned up with its handles when it goes out of scope.
class Document {
 public:
  explicit Document(const QPDFLibrary& lib) : lib_(lib), q_(lib.qpdf_init()) {
    // Keeps qpdf from printing to standard error; problems are read through failed() and error()
    // instead.
    lib_.qpdf_silence_errors(q_);
    lib_.qpdf_set_suppress_warnings(q_, QPDF_TRUE);
  }
  ~Document() { lib_.qpdf_cleanup(&q_); }
  // A copy would hold the same qpdf_data and clean it up a second time.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  qpdf_data get() const { return q_; }

  // The last error's text, or `fallback`.
  std::string error(std::string_view fallback) const {
    // Fetching the error also clears it in qpdf, so failed() must be asked before error(), and a
    // second call gives the fallback. The text belongs to qpdf and is copied into the result.
    if (!lib_.qpdf_has_error(q_)) return std::string(fallback);
    const char* text = lib_.qpdf_get_error_full_text(q_, lib_.qpdf_get_error(q_));
    return text != nullptr ? text : std::string(fallback);
  }

  bool failed() const { return lib_.qpdf_has_error(q_) != QPDF_FALSE; }

 private:
  const QPDFLibrary& lib_;
  qpdf_data q_;
};

// Works byte by byte in a single pass, so an ampersand it has written is never escaped again and
// UTF-8 sequences pass unchanged. R&D <x> becomes R&amp;D &lt;x&gt;.
std::string xmlEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // XML 1.0 has no place for the other C0 controls, even escaped.
        if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') out += static_cast<char>(c);
    }
  }
  return out;
}

// Empty entries leave no stray comma: "Go", "" and "SQL" give "Go, SQL".
std::string joinKeywords(const std::vector<std::string>& keywords) {
  std::string out;
  for (const auto& k : keywords) {
    if (k.empty()) continue;
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}

base::Status notStamped(const Error& err) {
  return Fail(Error::Make(err.message(), &err, &ErrPDFNotStamped, nullptr));
}

// An empty string is not a number here, so a missing zone hour is refused by XMPDate.
bool digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

}  // namespace

// Splits the date into a run of digits and a zone, then puts in the separators.
// "D:20260102030405+01'00'" has 14 digits and the zone +01'00', and gives
// 2026-01-02T03:04:05+01:00. Month and hour values are not checked for range.
std::string XMPDate(const std::string& pdf_date) {
  // D:YYYY[MM[DD[HH[mm[SS]]]]][Z|(+|-)HH'mm'], the prefix optional.
  std::string_view d = pdf_date;
  if (d.starts_with("D:")) d.remove_prefix(2);
  size_t n = 0;
  while (n < d.size() && d[n] >= '0' && d[n] <= '9') ++n;
  std::string_view stamp = d.substr(0, n), zone = d.substr(n);
  // After the four digits of the year come pairs, up to the seconds, so 5 digits or 16 are no
  // date.
  if (n < 4 || n > 14 || n % 2 != 0) return "";
  std::string out(stamp.substr(0, 4));
  static constexpr const char* kSeparators[] = {"-", "-", "T", ":", ":"};
  // The pairs start at offsets 4, 6, 8, 10 and 12, one for each separator. The limit of 14 digits
  // above keeps part inside the array.
  for (size_t i = 4, part = 0; i < n; i += 2, ++part) out += kSeparators[part] + std::string(stamp.substr(i, 2));
  // A time needs its minutes in XMP.
  if (n == 10) out += ":00";
  // A date without a time takes no zone, so one that follows is dropped.
  if (n <= 8) return out;
  if (zone.empty()) return out;
  if (zone == "Z" || zone.starts_with("Z")) return out + "Z";
  if (zone[0] != '+' && zone[0] != '-') return out;
  // The minutes stay "00" unless an apostrophe and two more characters follow the hours: +05 gives
  // +05:00 and +05'30' gives +05:30.
  std::string hours(zone.substr(1, 2)), minutes = "00";
  if (zone.size() >= 6 && zone[3] == '\'') minutes = std::string(zone.substr(4, 2));
  // A malformed zone costs only the zone; the date and time are still returned.
  if (!digits(hours) || hours.size() != 2 || !digits(minutes)) return out;
  return out + zone[0] + hours + ":" + minutes;
}

std::string XMPPacket(const PDFMetadata& meta, const std::string& producer, const std::string& created,
                      const std::string& modified) {
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
      "   <dc:format>application/pdf</dc:format>\n";
  auto alt = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    x += "   <" + std::string(name) + "><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmlEscape(value) +
         "</rdf:li></rdf:Alt></" + std::string(name) + ">\n";
  };
  auto simple = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    x += "   <" + std::string(name) + ">" + xmlEscape(value) + "</" + std::string(name) + ">\n";
  };
  alt("dc:title", meta.title);
  if (!meta.author.empty()) {
    x += "   <dc:creator><rdf:Seq><rdf:li>" + xmlEscape(meta.author) + "</rdf:li></rdf:Seq></dc:creator>\n";
  }
  alt("dc:description", meta.subject);
  std::string keywords = joinKeywords(meta.keywords);
  if (!keywords.empty()) {
    x += "   <dc:subject><rdf:Bag>";
    for (const auto& k : meta.keywords) {
      if (!k.empty()) x += "<rdf:li>" + xmlEscape(k) + "</rdf:li>";
    }
    x += "</rdf:Bag></dc:subject>\n";
  }
  if (!meta.language.empty()) {
    x += "   <dc:language><rdf:Bag><rdf:li>" + xmlEscape(meta.language) + "</rdf:li></rdf:Bag></dc:language>\n";
  }
  simple("pdf:Keywords", keywords);
  simple("pdf:Producer", producer);
  simple("xmp:CreatorTool", meta.creator);
  simple("xmp:CreateDate", XMPDate(created));
  simple("xmp:ModifyDate", XMPDate(modified));
  simple("xmp:MetadataDate", XMPDate(modified));
  x += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  // Room for an editor to grow the packet in place, as the format suggests.
  for (int i = 0; i < 8; ++i) x += std::string(63, ' ') + "\n";
  x += "<?xpacket end=\"w\"?>";
  return x;
}

base::Status SetPDFMetadata(const std::string& path, const PDFMetadata& meta) {
  std::string why;
  const QPDFLibrary* lib = library(why);
  if (lib == nullptr) return Fail(base::Errorf("PDF library unavailable: {}", why));
  const QPDFLibrary& q = *lib;

  // Read before the turn below is taken, and parsed from memory: read from
  // the file, the library makes a system call or two for every object.
  auto original = base::ReadFile(path);
  if (!original) return Fail(base::Errorf("failed to read PDF: {}", original.error().message()));
  std::string stamped;
  {
    // qpdf keeps state of its own that all documents share (a logger, the
    // crypto providers, made on first use) and does not promise that separate
    // documents may be worked on from several threads at once; a batch's
    // workers take turns, so only the library's own work is done in a turn
    // (the files are read and written outside it): with pages kept between
    // documents, a batch prints faster than one turn after another would allow.
    std::lock_guard lock(QPDFMutex());
    Document doc(q);
    if ((q.qpdf_read_memory(doc.get(), path.c_str(), original->data(), original->size(), nullptr) & QPDF_ERRORS) !=
        0) {
      return Fail(base::Errorf("failed to read PDF: {}", doc.error("unreadable")));
    }
    if (q.qpdf_is_encrypted(doc.get())) return Fail(Error("cannot change an encrypted PDF"));

    qpdf_oh trailer = q.qpdf_get_trailer(doc.get());
    qpdf_oh info = q.qpdf_oh_get_key(doc.get(), trailer, "/Info");
    if (!q.qpdf_oh_is_dictionary(doc.get(), info)) {
      info = q.qpdf_make_indirect_object(doc.get(), q.qpdf_oh_new_dictionary(doc.get()));
      q.qpdf_oh_replace_key(doc.get(), trailer, "/Info", info);
    }
    auto text = [&](const char* key) -> std::string {
      qpdf_oh v = q.qpdf_oh_get_key(doc.get(), info, key);
      if (!q.qpdf_oh_is_string(doc.get(), v)) return "";
      const char* s = q.qpdf_oh_get_utf8_value(doc.get(), v);
      return s != nullptr ? s : "";
    };
    auto set = [&](const char* key, const std::string& value) {
      if (value.empty()) {
        q.qpdf_oh_remove_key(doc.get(), info, key);
      } else {
        q.qpdf_oh_replace_key(doc.get(), info, key, q.qpdf_oh_new_unicode_string(doc.get(), value.c_str()));
      }
    };
    set("/Title", meta.title);
    set("/Author", meta.author);
    set("/Subject", meta.subject);
    set("/Keywords", joinKeywords(meta.keywords));
    set("/Creator", meta.creator);

    std::string xmp = XMPPacket(meta, text("/Producer"), text("/CreationDate"), text("/ModDate"));
    qpdf_oh stream = q.qpdf_oh_new_stream(doc.get());
    // Unfiltered, so that tools that look for the packet's text find it.
    q.qpdf_oh_replace_stream_data(doc.get(), stream, reinterpret_cast<const unsigned char*>(xmp.data()), xmp.size(),
                                  q.qpdf_oh_new_null(doc.get()), q.qpdf_oh_new_null(doc.get()));
    qpdf_oh dict = q.qpdf_oh_get_dict(doc.get(), stream);
    q.qpdf_oh_replace_key(doc.get(), dict, "/Type", q.qpdf_oh_new_name(doc.get(), "/Metadata"));
    q.qpdf_oh_replace_key(doc.get(), dict, "/Subtype", q.qpdf_oh_new_name(doc.get(), "/XML"));
    q.qpdf_oh_replace_key(doc.get(), q.qpdf_get_root(doc.get()), "/Metadata", stream);
    if (!meta.language.empty()) {
      q.qpdf_oh_replace_key(doc.get(), q.qpdf_get_root(doc.get()), "/Lang",
                            q.qpdf_oh_new_unicode_string(doc.get(), meta.language.c_str()));
    }
    if (doc.failed()) return notStamped(base::Errorf("failed to write PDF: {}", doc.error("cannot set the metadata")));

    const int pages = q.qpdf_get_num_pages(doc.get());
    if (pages < 0 || doc.failed()) return Fail(base::Errorf("failed to read PDF: {}", doc.error("no pages")));
    // Written to memory first and checked there, then to a file beside the
    // original that is read back before it is renamed over it: a disk that
    // fills, or a write that is cut short, leaves the browser's PDF in place
    // rather than half of the stamped one.
    if ((q.qpdf_init_write_memory(doc.get()) & QPDF_ERRORS) != 0) {
      return notStamped(base::Errorf("failed to write PDF: {}", doc.error("cannot start writing")));
    }
    q.qpdf_set_object_stream_mode(doc.get(), qpdf_o_preserve);
    q.qpdf_set_stream_data_mode(doc.get(), qpdf_s_preserve);
    // The same document and metadata give the same bytes.
    q.qpdf_set_deterministic_ID(doc.get(), QPDF_TRUE);
    if ((q.qpdf_write(doc.get()) & QPDF_ERRORS) != 0) {
      return notStamped(base::Errorf("failed to write PDF: {}", doc.error("cannot write the file")));
    }
    const unsigned char* bytes = q.qpdf_get_buffer(doc.get());
    const size_t size = static_cast<size_t>(q.qpdf_get_buffer_length(doc.get()));
    if (bytes == nullptr || size == 0) return notStamped(base::Error("failed to write PDF: qpdf produced nothing"));
    const std::string_view written(reinterpret_cast<const char*>(bytes), size);
    {
      // What was written must read back cleanly (no repair, not even a
      // warning) with every page of the original.
      Document check(q);
      QPDF_ERROR_CODE read = q.qpdf_read_memory(check.get(), path.c_str(), written.data(), size, nullptr);
      if ((read & (QPDF_ERRORS | QPDF_WARNINGS)) != 0 || q.qpdf_get_num_pages(check.get()) != pages) {
        return notStamped(base::Errorf("failed to write PDF: the stamped file does not read back: {}",
                                       check.error("its pages differ")));
      }
    }
    stamped.assign(written);
  }
  auto staged = base::WriteFileAtomicVerified(path, stamped, 0644);
  if (!staged) return notStamped(base::Wrap(staged.error(), "failed to write PDF"));
  return {};
}

}  // namespace quillet::compilers
