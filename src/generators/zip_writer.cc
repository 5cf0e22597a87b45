/*
 * Builds a ZIP archive in one growing string. Add compresses an entry, appends its local header,
 * name and data to out_, and records checksum, sizes and offset in entries_. Finish walks entries_
 * to append the central directory and the end record, then moves the string out. Once finished_ is
 * set, both methods fail.
 */
#include "src/generators/zip_writer.h"

#include <limits>

#include <zlib.h>

namespace quillet::generators {

namespace {

void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

// Lowest byte first, as ZIP requires: 0x04034b50 goes out as 50 4B 03 04.
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool isASCII(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

constexpr uint16_t kVersion = 20;         // 2.0: Deflate
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kFlagUTF8 = 0x800;

base::Result<std::string> deflateRaw(std::string_view data) {
  z_stream zs{};
  // Negative window bits: a raw Deflate stream, as ZIP stores it.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return base::Fail(base::Error("flate: cannot initialise compressor"));
  }
  std::string out;
  // deflateBound gives the most this stream can produce in one pass, so the output is sized for a
  // single Z_FINISH call with no loop. Any result other than Z_STREAM_END counts as failure.
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  // The cast keeps the full size because Add has already refused data of 2^32 - 1 bytes or more.
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t produced = out.size() - zs.avail_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return base::Fail(base::Error("flate: compression failed"));
  out.resize(produced);
  return out;
}

}  // namespace

base::Status ZipWriter::Add(std::string_view name, std::string_view data) {
  if (finished_) return base::Fail(base::Error("zip: write to closed archive"));
  constexpr size_t kMax = std::numeric_limits<uint32_t>::max();
  if (data.size() >= kMax || name.size() > 0xFFFF) return base::Fail(base::Error("zip: entry too large"));
  auto compressed = deflateRaw(data);
  if (!compressed) return base::Fail(compressed.error());
  // 30 is the fixed part of the local header written below: 4 for the signature, 10 for five
  // 16-bit fields, 12 for three 32-bit ones and 4 for the two lengths. Testing before the first
  // append means a refused entry leaves out_ and entries_ as they were.
  if (out_.size() + compressed->size() + name.size() + 30 >= kMax) {
    return base::Fail(base::Error("zip: archive too large"));
  }
  Entry e;
  e.name = std::string(name);
  e.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  e.compressed_size = static_cast<uint32_t>(compressed->size());
  e.size = static_cast<uint32_t>(data.size());
  // Taken before the header is appended, so it marks where the entry's local header starts; the
  // first entry gets 0.
  e.offset = static_cast<uint32_t>(out_.size());

  put32(out_, 0x04034b50);
  put16(out_, kVersion);
  put16(out_, isASCII(name) ? 0 : kFlagUTF8);
  put16(out_, kMethodDeflate);
  put16(out_, 0);  // modification time
  put16(out_, 0);  // modification date
  put32(out_, e.crc);
  put32(out_, e.compressed_size);
  put32(out_, e.size);
  put16(out_, static_cast<uint16_t>(name.size()));
  put16(out_, 0);  // extra field length
  out_.append(name);
  out_.append(*compressed);
  entries_.push_back(std::move(e));
  return {};
}

base::Result<std::string> ZipWriter::Finish() {
  if (finished_) return base::Fail(base::Error("zip: archive already finished"));
  // Set before the count is checked, so a failure for too many entries also spends the writer.
  finished_ = true;
  if (entries_.size() > 0xFFFF) return base::Fail(base::Error("zip: too many entries"));
  uint32_t dir_start = static_cast<uint32_t>(out_.size());
  for (const auto& e : entries_) {
    put32(out_, 0x02014b50);
    put16(out_, kVersion);  // made by
    put16(out_, kVersion);  // needed to extract
    put16(out_, isASCII(e.name) ? 0 : kFlagUTF8);
    put16(out_, kMethodDeflate);
    put16(out_, 0);
    put16(out_, 0);
    put32(out_, e.crc);
    put32(out_, e.compressed_size);
    put32(out_, e.size);
    put16(out_, static_cast<uint16_t>(e.name.size()));
    put16(out_, 0);  // extra
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk number
    put16(out_, 0);  // internal attributes
    put32(out_, 0);  // external attributes
    put32(out_, e.offset);
    out_.append(e.name);
  }
  uint32_t dir_size = static_cast<uint32_t>(out_.size()) - dir_start;
  put32(out_, 0x06054b50);
  put16(out_, 0);
  put16(out_, 0);
  // Entries on this disk, then entries in total; equal because the archive is a single volume.
  put16(out_, static_cast<uint16_t>(entries_.size()));
  put16(out_, static_cast<uint16_t>(entries_.size()));
  put32(out_, dir_size);
  put32(out_, dir_start);
  put16(out_, 0);
  return std::move(out_);
}

}  // namespace quillet::generators
