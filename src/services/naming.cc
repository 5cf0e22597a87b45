/*
 * Turns contact and template names into file names, and holds those names on disk with empty
 * placeholder files until the real output arrives. Text is cleaned, cased and shortened into a
 * stem, then reserveNames creates one file per extension under a shared suffix. An
 * OutputReservation owns the result as slots: StartFile must come before Install, which puts the
 * partial file in the placeholder's place, while Adopt keeps whatever already stands at the
 * reserved path. Slots that are not settled when the reservation is destroyed lose their files, so
 * it has to outlive the writing.
 */
#include "src/services/naming.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "src/base/path.h"
#include "src/base/file_system.h"
#include "src/base/syserror.h"
#include "src/base/unicode.h"
#include "src/base/utf8.h"
#include "src/utils/paths.h"

namespace quillet::services {

// NUL is replaced along with the slash because a path handed to the system as a C string would end
// there.
std::string replacePathSeparators(std::string s) {
  for (char& c : s) {
    if (c == '/' || c == '\0') c = '_';
  }
  return s;
}

namespace {

// Characters that change how the text around them is shown (embedding,
// override and isolate controls, the marks), which in a file name can make
// "cv.exe.pdf" look like something else.
bool isBidiControl(char32_t r) {
  return r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
}

// At most `limit` bytes of `s`, cut before a whole UTF-8 sequence (never
// inside one), without the blanks, underscores and dots the cut leaves at
// the end.
std::string shortened(std::string s, size_t limit) {
  if (s.size() <= limit) return s;
  // If the first byte to be dropped is a continuation byte, the cut moves back to the start of its
  // sequence. With limit 4, "abcé" is five bytes and byte 4 is the second half of é, so the cut
  // lands on 3 and leaves "abc".
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  while (!s.empty() && (s.back() == '_' || s.back() == '.' || s.back() == ' ')) s.pop_back();
  return s;
}

// A string made only of dots becomes empty, so callers need a fallback or must drop it.
std::string withoutLeadingDots(std::string s) {
  size_t dots = s.find_first_not_of('.');
  s.erase(0, dots == std::string::npos ? s.size() : dots);
  return s;
}

}  // namespace

// Removes control and bidi characters, and puts an underscore for NUL, slash, angle brackets and
// double quotes: "a/b<c" gives "a_b_c". Leading dots and blanks stay, and the result may be empty;
// callers deal with both.
std::string cleanFileNameText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = base::DecodeRune(s.substr(i));
    std::string_view bytes = s.substr(i, n);
    i += n;
    // The length tells a byte that failed to decode from a genuine U+FFFD in the text, which takes
    // three bytes and goes through the checks below.
    if (r == base::kRuneError && n == 1) {
      out.append(bytes);  // not UTF-8: kept as it was
      continue;
    }
    if (r < 0x20 || r == 0x7F || (r >= 0x80 && r <= 0x9F) || isBidiControl(r)) {
      if (r == 0) out.push_back('_');
      continue;
    }
    if (r == '/' || r == '<' || r == '>' || r == '"') {
      out.push_back('_');
      continue;
    }
    out.append(bytes);
  }
  return out;
}

// Works byte by byte after lowering, so the bytes of non-ASCII letters are dropped: "Zoë 2-a"
// becomes "zo_2_a". The result can be empty.
std::string sanitizeNameComponent(std::string_view value) {
  std::string lower = base::ToLower(value);
  std::string out;
  for (char c : lower) {
    if (c == ' ' || c == '-') c = '_';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') out.push_back(c);
  }
  return out;
}

std::string GenerateFilenameSlug(std::string_view input_path) {
  std::string_view name = base::BaseName(input_path);
  std::string_view stem = base::Stem(input_path);
  for (std::string_view suffix : {kQuilletFileSuffix, kJSONResumeFileSuffix}) {
    // A file named exactly like the suffix would leave nothing, so it keeps its ordinary stem.
    if (name.size() <= suffix.size()) continue;
    std::string_view tail = name.substr(name.size() - suffix.size());
    if (std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
          // Only the file name's side is lowered, so the suffix constants have to be in lower case
          // to match.
          return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        })) {
      stem = name.substr(0, name.size() - suffix.size());
      break;
    }
  }
  std::string slug = sanitizeNameComponent(stem);
  return slug.empty() ? "resume" : slug;
}

std::string toProperCase(std::string_view word) {
  if (word.empty()) return "";
  std::string lower = base::ToLower(word);
  auto [r, n] = base::DecodeRune(lower);
  // A word starting with an invalid byte has no first letter to raise; encoding the error rune
  // would replace that byte.
  if (r == base::kRuneError && n == 1) return lower;
  std::string first;
  base::AppendRune(first, r);
  return base::ToUpper(first) + lower.substr(n);
}

// Splitting on whitespace collapses runs of blanks, and words that clean down to nothing are
// skipped so no double underscore appears. "Jane   van der BERG" becomes "Jane_Van_Der_Berg".
std::string GenerateOutputBaseName(std::string_view contact_name) {
  std::vector<std::string> words;
  for (const std::string& w : base::Fields(contact_name)) {
    std::string word = cleanFileNameText(w);
    // Dots in front of the first word would make a hidden file.
    if (words.empty()) word = withoutLeadingDots(std::move(word));
    if (!word.empty()) words.push_back(std::move(word));
  }
  if (words.empty()) return "Resume";
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.push_back('_');
    // A word written in mixed case is spelled as the person spelled it
    // (McDonald, Lefèvre-Dubois); one in a single case is raised.
    const std::string& w = words[i];
    const bool mixed = base::ToLower(w) != w && base::ToUpper(w) != w;
    out += mixed ? w : toProperCase(w);
  }
  return replacePathSeparators(std::move(out));
}

// The name stops at minutes, so two runs within one minute share a folder; the numbered suffixes
// from reserveNames keep their files apart.
std::string GenerateRunDir(std::string_view base_dir, const base::Time& local_time) {
  base::CivilTime c = local_time.Civil();
  return utils::JoinPath(base_dir, fmt::format("{:04d}-{:02d}-{:02d}_{:02d}-{:02d}", c.year, c.month, c.day,
                                               c.hour, c.minute));
}

// The fallbacks come last because cleaning, dot removal and shortening can each empty a part. Only
// the base loses its leading dots, since the template name never starts the file name.
std::string OutputStem(std::string_view desired_base, std::string_view template_name) {
  std::string base_name =
      shortened(withoutLeadingDots(cleanFileNameText(base::TrimSpace(desired_base))), kMaxOutputBaseBytes);
  std::string tmpl = shortened(cleanFileNameText(base::TrimSpace(template_name)), kMaxOutputTemplateBytes);
  if (base_name.empty()) base_name = "Resume";
  if (tmpl.empty()) tmpl = "template";
  return base_name + "." + tmpl;
}

namespace {

struct Names {
  std::vector<std::string> paths;
  // Each name is registered as soon as it is created, so that an interrupt
  // between two of them cannot leave the first behind.
  std::vector<base::InterruptCleanup> guards;
  std::string suffix;
};

// Creates every name exclusively under the first suffix that has all of them
// free; a suffix that has only some is given back untouched.
base::Result<Names> reserveNames(std::string_view run_dir, std::string_view desired_base,
                                 std::string_view template_name, const std::vector<std::string>& extensions) {
  // Extensions must still differ after this step: "pdf" and ".pdf" become the same name, and the
  // second would collide with the first under every suffix.
  std::vector<std::string> exts;
  for (std::string ext : extensions) {
    if (ext.empty()) ext = ".pdf";
    if (ext.front() != '.') ext.insert(ext.begin(), '.');
    exts.push_back(cleanFileNameText(ext));
  }
  std::string candidate = OutputStem(desired_base, template_name);
  // The first try has no suffix, the next is "_2". If the .pdf name is free but .tex exists, the
  // new .pdf is removed and both are tried as "_2", so files of one run share a suffix.
  for (int n = 1; n <= 9999; ++n) {
    Names names;
    if (n > 1) names.suffix = fmt::format("_{}", n);
    bool taken = false;
    for (const std::string& ext : exts) {
      std::string path = utils::JoinPath(run_dir, candidate + names.suffix + ext);
      // O_EXCL makes the check and the creation one step, so two processes cannot both get the
      // same name.
      base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
      if (!fd.valid()) {
        // Saved first, because the unlink calls below may overwrite errno.
        int e = errno;
        for (const std::string& p : names.paths) ::unlink(p.c_str());
        if (e != EEXIST) return base::Fail(base::SysError("open", path, e));
        taken = true;
        break;
      }
      names.guards.push_back(base::InterruptCleanup::Path(path));
      names.paths.push_back(std::move(path));
    }
    if (!taken) return names;
  }
  return base::Fail(base::Errorf("failed to find unique output filename in {}", run_dir));
}

}  // namespace

base::Result<OutputReservation> ReserveOutputPaths(std::string_view run_dir, std::string_view desired_base,
                                                   std::string_view template_name,
                                                   const std::vector<std::string>& extensions) {
  auto names = reserveNames(run_dir, desired_base, template_name, extensions);
  if (!names) return base::Fail(names.error());
  OutputReservation r;
  r.suffix_ = std::move(names->suffix);
  // Slots keep the order of the extensions, so index i in the other methods means the i-th
  // extension requested.
  for (size_t i = 0; i < names->paths.size(); ++i) {
    OutputReservation::Slot slot;
    slot.placeholder_guard = std::move(names->guards[i]);
    slot.path = std::move(names->paths[i]);
    r.slots_.push_back(std::move(slot));
  }
  return r;
}

base::Result<std::string> EnsureUniqueOutputPath(std::string_view run_dir, std::string_view desired_base,
                                                 std::string_view template_name, std::string_view extension) {
  auto names = reserveNames(run_dir, desired_base, template_name, {std::string(extension)});
  if (!names) return base::Fail(names.error());
  return std::move(names->paths.front());
}

OutputReservation& OutputReservation::operator=(OutputReservation&& other) noexcept {
  if (this != &other) {
    // The files held so far are given up before their slots are overwritten; otherwise their
    // placeholders would stay on disk.
    abandonAll();
    slots_ = std::move(other.slots_);
    suffix_ = std::move(other.suffix_);
    // Leaves the source without slots, so its destructor cannot delete files that now belong here.
    other.slots_.clear();
  }
  return *this;
}

OutputReservation::~OutputReservation() { abandonAll(); }

void OutputReservation::abandonAll() {
  for (size_t i = 0; i < slots_.size(); ++i) Abandon(i);
}

// May be called again for the same slot: the earlier partial file is deleted and a new one begun.
// The placeholder stays, so the name remains taken meanwhile.
base::Result<std::string> OutputReservation::StartFile(size_t i) {
  Slot& s = slots_[i];
  if (!s.partial.empty()) ::unlink(s.partial.c_str());
  s.partial_guard.Release();
  s.partial.clear();
  auto partial = base::CreateFileBeside(s.path);
  if (!partial) return base::Fail(partial.error());
  s.partial = *partial;
  s.partial_guard = base::InterruptCleanup::Path(s.partial);
  return s.partial;
}

base::Status OutputReservation::Install(size_t i, mode_t mode) {
  Slot& s = slots_[i];
  if (s.partial.empty()) return base::Fail(base::Errorf("no output started for {}", s.path));
  // Past this point an interrupt leaves the (complete) output or, if it
  // comes before the rename, an empty placeholder: never a removed document.
  s.placeholder_guard.Release();
  auto installed = base::InstallFile(s.partial, s.path, mode);
  s.partial_guard.Release();
  s.partial.clear();
  if (!installed) {
    // The slot is still unsettled, so the placeholder is guarded again and Abandon will remove it.
    // Another attempt has to begin with StartFile, as the partial path is cleared.
    s.placeholder_guard = base::InterruptCleanup::Path(s.path);
    return installed;
  }
  s.settled = true;
  return {};
}

// The data is written with owner-only access, and the requested mode is passed on to Install. A
// failed write abandons the slot at once; a failed install leaves it to the destructor.
base::Status OutputReservation::WriteOutput(size_t i, std::string_view data, mode_t mode) {
  auto partial = StartFile(i);
  if (!partial) return base::Fail(partial.error());
  if (auto st = base::WriteFile(*partial, data, 0600); !st) {
    Abandon(i);
    return st;
  }
  return Install(i, mode);
}

// Marks the file at the reserved path as finished output, so Abandon and the destructor leave it.
// A partial file, if one was started, is still deleted by them.
void OutputReservation::Adopt(size_t i) {
  Slot& s = slots_[i];
  s.placeholder_guard.Release();
  s.settled = true;
}

// Can be repeated, and after Install or Adopt it spares the document, because settled protects the
// final path. This lets the destructor run it over every slot.
void OutputReservation::Abandon(size_t i) {
  Slot& s = slots_[i];
  if (!s.partial.empty()) ::unlink(s.partial.c_str());
  s.partial.clear();
  s.partial_guard.Release();
  if (!s.settled && !s.path.empty()) ::unlink(s.path.c_str());
  s.settled = true;  // nothing of ours is left under that name
  s.placeholder_guard.Release();
}

// Trims before comparing, so {" b", "a", "b"} gives {"a", "b"}. The result is sorted, which makes
// it independent of the order the names came in.
std::vector<std::string> sanitizeTemplateNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& n : names) {
    std::string t = base::TrimSpace(n);
    if (t.empty() || !seen.insert(t).second) continue;
    out.push_back(std::move(t));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quillet::services
