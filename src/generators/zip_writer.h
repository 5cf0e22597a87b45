// A small in-memory ZIP writer: entries compressed with Deflate, no
// modification time, in the order they are added. Enough for Office Open XML
// packages; no ZIP64, so the archive and each entry stay below 4 GiB.
//
// libarchive, which the program links for reading tar files, has a ZIP
// writer whose packages LibreOffice renders identically; it is not used
// because in the statically linked executable its ZIP format pulls in the
// table of every write format (7-Zip, xar and the rest), and with them
// libxml2, liblzma, libbz2 and nettle: 2 MB more code and more relocations
// for the loader to apply at every start, for about 120 lines of ours.
#ifndef QUILLET_SRC_GENERATORS_ZIP_WRITER_H_
#define QUILLET_SRC_GENERATORS_ZIP_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"

namespace quillet::generators {

class ZipWriter {
 public:
  // Adds one entry named `name` (forward slashes) holding `data`.
  base::Status Add(std::string_view name, std::string_view data);
  // Writes the central directory and returns the archive's bytes. The writer
  // is spent afterwards.
  base::Result<std::string> Finish();

 private:
  struct Entry {
    std::string name;
    uint32_t crc;
    uint32_t compressed_size;
    uint32_t size;
    uint32_t offset;
  };
  std::string out_;
  std::vector<Entry> entries_;
  bool finished_ = false;
};

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_ZIP_WRITER_H_
