// The one lock every use of qpdf in the process holds.
#ifndef QUILLET_SRC_COMPILERS_QPDF_LOCK_H_
#define QUILLET_SRC_COMPILERS_QPDF_LOCK_H_

#include <mutex>

namespace quillet::compilers {

// qpdf keeps state of its own that all its documents share (a logger, the
// crypto providers, made on first use) and does not promise that separate
// documents may be worked on from several threads at once: every caller
// (stamping the metadata, measuring the pages) holds this while it has a
// qpdf document open. Each such use takes a few milliseconds.
std::mutex& QPDFMutex();

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_QPDF_LOCK_H_
