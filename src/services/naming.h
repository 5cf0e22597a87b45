// Where a generation run writes: the folder named after the input file, the
// time-stamped run folder, the base name from the person's name, and file
// names made unique with a numeric suffix. Only EnsureUniqueOutputPath looks
// at the file system.
//
//   <output root>/<input slug>/<YYYY-MM-DD_hh-mm>/<Base>.<template>[_N].<ext>
#ifndef QUILLET_SRC_SERVICES_NAMING_H_
#define QUILLET_SRC_SERVICES_NAMING_H_

#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/time.h"

namespace quillet::services {

// Lower-cased; blanks and hyphens become underscores; only a-z, 0-9 and _ kept.
std::string sanitizeNameComponent(std::string_view value);

// The input file's name without its extension, sanitised; "resume" when empty.
std::string GenerateFilenameSlug(std::string_view input_path);

// "" stays ""; otherwise lower-case, then the first character upper-cased.
std::string toProperCase(std::string_view word);

// Proper-cased words joined with "_"; "Resume" for a blank name. Path
// separators become underscores so that files stay in the run folder.
std::string GenerateOutputBaseName(std::string_view contact_name);

// base_dir joined with the local time as YYYY-MM-DD_hh-mm.
std::string GenerateRunDir(std::string_view base_dir, const base::Time& local_time);

// run_dir/<base>.<template><ext>, or with _2 … _9999 before the extension
// when taken. Error: "failed to find unique output filename in <run_dir>".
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
