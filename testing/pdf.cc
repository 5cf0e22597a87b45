/*
 * Runs poppler's tools as child processes and turns their standard output into text, single
 * fields, a page count or link targets; it also builds a minimal PDF in memory without any tool.
 * The readers go through runTool, which drops the output of a tool that exits with a nonzero
 * status, so a failure reaches them as an empty string. PdfPages turns that into -1 and PdfLinks
 * into an empty list.
 */
#include "testing/pdf.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "testing/subprocess.h"

namespace quillet::testing {
namespace {

std::string runTool(const std::string& tool, std::vector<std::string> args) {
  args.insert(args.begin(), tool);
  ProcessResult r = RunProcess(args);
  return r.status == 0 ? r.out : std::string();
}

}  // namespace

std::string PdfInfo(const std::string& pdf) { return runTool("pdfinfo", {pdf}); }

std::string PdfInfoField(const std::string& pdf, const std::string& key) {
  std::string info = PdfInfo(pdf);
  // The colon keeps the key "Page" from matching the line "Pages: 3".
  std::string label = key + ":";
  for (size_t at = 0; at < info.size();) {
    size_t end = info.find('\n', at);
    if (end == std::string::npos) end = info.size();
    std::string_view line(info.data() + at, end - at);
    if (line.starts_with(label)) {
      line.remove_prefix(label.size());
      size_t first = line.find_first_not_of(' ');
      return first == std::string_view::npos ? std::string() : std::string(line.substr(first));
    }
    at = end + 1;
  }
  return "";
}

int PdfPages(const std::string& pdf) {
  std::string pages = PdfInfoField(pdf, "Pages");
  if (pages.empty()) return -1;
  char* end = nullptr;
  long n = std::strtol(pages.c_str(), &end, 10);
  return *end == '\0' ? static_cast<int>(n) : -1;
}

std::string PdfText(const std::string& pdf, const std::vector<std::string>& options) {
  std::vector<std::string> args = options;
  args.push_back(pdf);
  args.push_back("-");
  return runTool("pdftotext", std::move(args));
}

std::vector<std::string> PdfLinks(const std::string& pdf) {
  std::string xml = runTool("pdftohtml", {"-xml", "-stdout", "-i", "-q", pdf});
  std::set<std::string> found;
  static constexpr std::string_view kHref = "href=\"";
  for (size_t at = xml.find(kHref); at != std::string::npos; at = xml.find(kHref, at)) {
    at += kHref.size();
    size_t end = xml.find('"', at);
    if (end == std::string::npos) break;
    std::string target = xml.substr(at, end - at);
    // pdftohtml writes the attribute with XML escapes.
    for (size_t amp = target.find("&amp;"); amp != std::string::npos; amp = target.find("&amp;", amp + 1)) {
      // Resuming one past the written & decodes only once: "&amp;amp;" becomes "&amp;", not "&".
      target.replace(amp, 5, "&");
    }
    found.insert(std::move(target));
  }
  return {found.begin(), found.end()};
}

std::string PdfXMP(const std::string& pdf) { return runTool("pdfinfo", {"-meta", pdf}); }

std::string HandWrittenPDF(size_t padding) {
  // Whole lines are added, 79 bytes each once padding is 76 or more, so the content can run past
  // it: 100 gives 158 bytes.
  std::string content;
  while (content.size() < padding) content += "% " + std::string(std::min<size_t>(76, padding), 'x') + "\n";
  // Element i becomes object i + 1, so the references between these strings depend on their order.
  // Length also counts the newline before endstream.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size() + 1, content),
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the append, so it points at the object's first byte: 9 for object 1, right
    // after the header.
    offsets.push_back(pdf.size());
    pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  size_t xref = pdf.size();
  pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // A cross-reference entry must be exactly 20 bytes, hence the zero-padded offset and the space
  // before the newline.
  for (size_t off : offsets) pdf += fmt::format("{:010d} 00000 n \n", off);
  pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return pdf;
}

}  // namespace quillet::testing
