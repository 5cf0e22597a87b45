// Small file helpers shared by the compilers.
#ifndef QUILLET_SRC_COMPILERS_FILES_H_
#define QUILLET_SRC_COMPILERS_FILES_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "src/base/error.h"

namespace quillet::compilers {

// Writes `data` to `path`, creating it with `mode` (before the umask) or
// truncating it. Errors name the failed call and the path.
base::Status WriteFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_FILES_H_
