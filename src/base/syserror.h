// Failed system calls reported the way Go's os package words them, so that a
// message reads the same whichever layer produced it:
// "open /x/resume.json: no such file or directory".
#ifndef QUILLET_SRC_BASE_SYSERROR_H_
#define QUILLET_SRC_BASE_SYSERROR_H_

#include <string>
#include <string_view>

#include "src/base/error.h"

namespace quillet::base {

// In the cause chain of every error a missing file or folder (ENOENT) caused,
// whichever call failed: callers test with Is(err, ErrNotExist).
inline const Error ErrNotExist = Error::Sentinel("file does not exist");

// The system's text for `errnum` with its first letter in lower case, as Go
// prints it ("no such file or directory"); a leading acronym keeps its case.
std::string ErrnoText(int errnum);

// "<op> <path>: <reason>". The cause is the system error itself (see
// ErrnoOf), and for ENOENT that leads on to ErrNotExist.
Error SysError(std::string_view op, std::string_view path, int errnum);

// The errno of the system error in err's cause chain (one SysError built),
// or 0 when the chain holds none.
int ErrnoOf(const Error& err);

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_SYSERROR_H_
