// Where a generation run writes: the folder named after the input file, the
// time-stamped run folder, the base name from the person's name, and file
// names made unique with a numeric suffix. Only ReserveOutputPaths (and
// EnsureUniqueOutputPath over it) touches the file system.
//
//   <output root>/<input slug>/<YYYY-MM-DD_hh-mm>/<Base>.<template>[_N].<ext>
//
// Names are taken by creating them exclusively, so two runs in the same
// folder (the same minute) never end up with the same file, however their
// steps interleave.
#ifndef QUILLET_SRC_SERVICES_NAMING_H_
#define QUILLET_SRC_SERVICES_NAMING_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/interrupt.h"
#include "src/base/time.h"

namespace quillet::services {

// Lower-cased; blanks and hyphens become underscores; only a-z, 0-9 and _ kept.
std::string sanitizeNameComponent(std::string_view value);

// The endings convert gives the files it writes, after the input's name
// without its extension ("cv.md" → "cv.quillet.json").
inline constexpr std::string_view kQuilletFileSuffix = ".quillet.json";
inline constexpr std::string_view kJSONResumeFileSuffix = ".jsonresume.json";

// The input file's name without its extension, sanitised; "resume" when
// empty. A converted file's name is taken without convert's ending (in any
// case), so that "cv.quillet.json" has the slug of the "cv.md" it came from.
std::string GenerateFilenameSlug(std::string_view input_path);

// "" stays ""; otherwise lower-case, then the first character upper-cased.
std::string toProperCase(std::string_view word);

// Proper-cased words joined with "_"; "Resume" for a blank name. Path
// separators become underscores so that files stay in the run folder, and
// what cleanFileNameText keeps out of names is dropped; leading dots go, so
// that no output is a hidden file ("Resume" when nothing is left).
std::string GenerateOutputBaseName(std::string_view contact_name);

// Text made fit for a file name: control characters (C0, DEL, C1) and the
// bidirectional formatting characters are dropped, and the markup characters
// < > " become underscores, as do '/' and NUL. Everything else is kept.
std::string cleanFileNameText(std::string_view s);

// base_dir joined with the local time as YYYY-MM-DD_hh-mm.
std::string GenerateRunDir(std::string_view base_dir, const base::Time& local_time);

// The most bytes of the base and of the template name that an output's name
// keeps. A file name holds at most 255 bytes; with both parts at most this
// long, the stem, a suffix (_9999), an extension and the temporary ending of
// a file being written (.part-XXXXXX) stay well inside it, however long the
// person's name.
inline constexpr size_t kMaxOutputBaseBytes = 120;
inline constexpr size_t kMaxOutputTemplateBytes = 64;

// "<base>.<template>" as the files of one template are named before their
// suffix and extension: both trimmed ("Resume" and "template" when empty)
// and cleaned as file names, the base without leading dots, and each cut to
// its most bytes above (between whole UTF-8 characters, without the blanks,
// underscores and dots left at the cut).
std::string OutputStem(std::string_view desired_base, std::string_view template_name);

// The output files of one template: one name per extension, all with the
// same suffix, each created empty and exclusively when reserved. A name whose
// output is not installed is removed again when the reservation ends (and on
// Ctrl-C), together with its partial file; installed outputs stay.
class OutputReservation {
 public:
  OutputReservation() = default;
  OutputReservation(OutputReservation&&) noexcept = default;
  OutputReservation& operator=(OutputReservation&&) noexcept;
  ~OutputReservation();

  size_t size() const { return slots_.size(); }
  // The final path of the i-th extension.
  const std::string& path(size_t i) const { return slots_[i].path; }
  // "" or "_<n>", the same for every name.
  const std::string& suffix() const { return suffix_; }

  // A new, empty file beside path(i) to write that output into.
  base::Result<std::string> StartFile(size_t i);
  // Flushes the file StartFile gave, gives it `mode` and renames it over
  // path(i): from then on the output is the run's and stays.
  base::Status Install(size_t i, mode_t mode);
  // Writes `data` through StartFile and Install.
  base::Status WriteOutput(size_t i, std::string_view data, mode_t mode);
  // The output under path(i) was put in place by someone else (renamed over
  // the placeholder): from now on it stays.
  void Adopt(size_t i);
  // Gives up path(i) now: its placeholder and partial file are removed.
  void Abandon(size_t i);

 private:
  friend base::Result<OutputReservation> ReserveOutputPaths(std::string_view, std::string_view, std::string_view,
                                                            const std::vector<std::string>&);
  struct Slot {
    std::string path;
    std::string partial;
    // Installed, or abandoned: nothing under `path` is ours to remove.
    bool settled = false;
    base::InterruptCleanup placeholder_guard;
    base::InterruptCleanup partial_guard;
  };
  void abandonAll();
  std::vector<Slot> slots_;
  std::string suffix_;
};

// Reserves run_dir/<base>.<template><ext> for every extension, or with the
// first of _2 … _9999 before the extensions under which all of them are free.
// The stem is OutputStem's; an extension gets a leading dot (".pdf" when
// empty). Anything of that name (a file, a folder, a link) counts as
// taken. Errors: "failed to find unique output filename in <run_dir>", or the
// failed call ("open <path>: <reason>").
base::Result<OutputReservation> ReserveOutputPaths(std::string_view run_dir, std::string_view desired_base,
                                                   std::string_view template_name,
                                                   const std::vector<std::string>& extensions);

// ReserveOutputPaths for one extension; the path returned is created (empty)
// and is the caller's to fill or remove.
base::Result<std::string> EnsureUniqueOutputPath(std::string_view run_dir, std::string_view desired_base,
                                                 std::string_view template_name, std::string_view extension);

// Trimmed, empties and repeats dropped, sorted byte-wise.
std::vector<std::string> sanitizeTemplateNames(const std::vector<std::string>& names);

// The characters that would let a name reach outside its folder ('/'), or
// cut it short (NUL), replaced by underscores.
std::string replacePathSeparators(std::string s);

// The current local time (with the local offset), for run folders.
using base::LocalNow;

}  // namespace quillet::services

#endif  // QUILLET_SRC_SERVICES_NAMING_H_
