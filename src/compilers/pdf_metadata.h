// The description a finished PDF carries about itself: its document
// information dictionary and its XMP metadata packet, written with qpdf.
//
//   PDFMetadata meta{.title = "Jane Doe – Resume", .author = "Jane Doe", ...};
//   if (auto st = SetPDFMetadata("/out/Jane_Doe.modern-html.pdf", meta); !st) …
//
// Only the document catalogue's /Metadata and the trailer's /Info change:
// pages, fonts and content streams are copied as they are (no stream is
// decoded or recompressed, object streams stay), so the text and the look
// of the pages are the same before and after.
//
// qpdf is loaded on the first call (the shared library of Debian's libqpdf
// package), not when the program starts: its static archive needs GnuTLS,
// whose own dependencies ship no static archives, and linking the shared
// library would make every start of the program load it and GnuTLS.
#ifndef QUILLET_SRC_COMPILERS_PDF_METADATA_H_
#define QUILLET_SRC_COMPILERS_PDF_METADATA_H_

#include <string>
#include <vector>

#include "src/base/error.h"

namespace quillet::compilers {

// Fields left empty are removed from the file rather than written empty.
struct PDFMetadata {
  std::string title;
  std::string author;
  std::string subject;
  std::vector<std::string> keywords;  // written as one comma-separated string, and as an XMP bag
  std::string creator;                // the program that made the document
  // The document's language as a BCP 47 tag ("de-CH"): the catalogue's
  // /Lang and XMP's dc:language. Empty leaves the file's own /Lang.
  std::string language;
};

// In the chain of SetPDFMetadata's "failed to write PDF" errors: the file
// could take the metadata, but the stamped copy could not be made or put in
// place, and the original is left as it was.
inline const base::Error ErrPDFNotStamped = base::Error::Sentinel("the stamped PDF was not written");

// Rewrites the PDF at `path` in place with `meta` in its information
// dictionary and in an XMP packet (dc:title, dc:creator, dc:description,
// dc:subject, dc:language, pdf:Keywords, xmp:CreatorTool, with the producer
// and dates the file already had), and its language as the catalogue's /Lang. The new file is made in memory and must read back
// cleanly with as many pages as the original; it is then written beside the
// original, flushed, closed and read back, and only then renamed over it
// (see WriteFileAtomicVerified): whatever fails, `path` holds either the
// original or the whole stamped file. Errors: "PDF library unavailable: …"
// when qpdf cannot be loaded, "failed to read PDF: …" and "cannot change an
// encrypted PDF" (the file cannot take metadata), and "failed to write PDF:
// …" (the stamped file could not be made or put in place, for example on a
// full disk, where ErrnoOf gives ENOSPC), with ErrPDFNotStamped in its chain.
base::Status SetPDFMetadata(const std::string& path, const PDFMetadata& meta);

// The XMP packet SetPDFMetadata writes; `producer` and the dates (PDF date
// strings such as "D:20260102030405+01'00'") come from the file and are
// left out when empty or unreadable.
std::string XMPPacket(const PDFMetadata& meta, const std::string& producer, const std::string& created,
                      const std::string& modified);

// An XMP date ("2026-01-02T03:04:05+01:00") from a PDF date string; empty
// when `pdf_date` is not one.
std::string XMPDate(const std::string& pdf_date);

}  // namespace quillet::compilers

#endif  // QUILLET_SRC_COMPILERS_PDF_METADATA_H_
