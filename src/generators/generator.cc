/*
 * Turns a template file and resume data into a finished document. HTML, LaTeX and Markdown are
 * returned as text, while a Word document is assembled as a zip package from rendered XML parts
 * and a scaffold folder beside the template. Each path builds the function table for the resume's
 * locale, registers it, parses the source and then executes it, in that order. Failures travel
 * back as results wrapped with the step that failed, and output is returned only after the whole
 * path has succeeded.
 */
#include "src/generators/generator.h"
#include "src/generators/generator_internal.h"

#include <cerrno>
#include <filesystem>
#include <map>

#include <sys/stat.h>

#include "src/base/file_system.h"
#include "src/base/syserror.h"
#include "src/generators/document_properties.h"
#include "src/generators/formatter_base.h"
#include "src/generators/funcmaps.h"
#include "src/generators/locale.h"
#include "src/generators/zip_writer.h"
#include "src/tmpl/html_template.h"
#include "src/tmpl/template.h"

namespace quillet::generators {

namespace {

using base::Error;
using base::Fail;

// The language the resume's documents print in.
std::shared_ptr<const Locale> localeOf(const TemplateData& data) {
  // The resume pointer may be null, so it is tested before it is dereferenced; such data is
  // rendered in English.
  return data.resume ? LocaleOf(*data.resume) : Locale::English();
}

// Parses and executes a plain-text template; the messages name the format.
base::Result<std::string> renderText(std::string_view name, const tmpl::FuncMap& funcs, std::string_view source,
                                     const TemplateData& data, std::string_view what) {
  tmpl::Template t{std::string(name)};
  // Functions are registered before parsing, since the parser rejects names it does not know.
  t.Funcs(funcs);
  if (auto st = t.Parse(source); !st) return Fail(base::Wrap(st.error(), "failed to parse {} template", what));
  // The text is collected in a local string, so a template that fails halfway returns the error
  // and none of its partial output.
  std::string out;
  if (auto st = t.Execute(out, TemplateDataValue(data)); !st) {
    return Fail(base::Wrap(st.error(), "failed to execute {} template", what));
  }
  return out;
}

// Files below `dir` (relative to `root`), depth first, each folder's entries
// in ascending byte order.
base::Status walkFiles(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  // rel is empty on the first call. Leaving out the slash then keeps the collected names relative,
  // such as "word/styles.xml", which is the form used for zip entries.
  std::string dir = rel.empty() ? root : root + "/" + rel;
  auto entries = base::ListDir(dir);
  if (!entries) return Fail(entries.error());
  for (const base::DirEntry& e : *entries) {
    std::string child = rel.empty() ? e.name : rel + "/" + e.name;
    struct stat st;
    // stat follows links, so a link counts as the file or folder it points to, and a dangling link
    // fails the whole walk.
    if (::stat((root + "/" + child).c_str(), &st) != 0) {
      return Fail(base::Errorf("stat {}/{}: {}", root, child, base::ErrnoText(errno)));
    }
    if (S_ISDIR(st.st_mode)) {
      // Recursing at this point places a folder's files where the folder itself sorts among its
      // siblings. An empty folder adds nothing to the list.
      if (auto s = walkFiles(root, child, out); !s) return s;
    } else {
      out.push_back(child);
    }
  }
  return {};
}

}  // namespace

base::Result<std::string> Generator::GenerateWithTemplate(const Template& t, const TemplateData& data) const {
  logger_.Info(fmt::format("Generating resume using template: {} ({})", t.name, TemplateTypeName(t.type)));
  // The file is read before the type is looked at, so an unreadable template reports a read
  // failure whatever its type, DOCX included.
  auto source = base::ReadFile(t.path);
  if (!source) return Fail(Wrap(source.error(), "failed to read template"));
  switch (t.type) {
    case TemplateType::kDOCX:
      return Fail(Error("DOCX templates produce binary output; use GenerateDOCXWithTemplate instead"));
    case TemplateType::kHTML:
      return renderHTML(*source, data);
    case TemplateType::kLaTeX:
      return renderLaTeX(*source, data);
    case TemplateType::kMarkdown:
      return renderMarkdown(*source, data);
  }
  // Reached when the type holds a value that matches none of the cases above, since each case
  // returns.
  return Fail(base::Errorf("unknown template type: {}", TemplateTypeName(t.type)));
}

// Follows the same steps as renderText but spells them out, because that helper is tied to
// tmpl::Template and HTML needs tmpl::HTMLTemplate.
base::Result<std::string> Generator::renderHTML(std::string_view source, const TemplateData& data) const {
  logger_.Info("Generating HTML resume");
  tmpl::HTMLTemplate t("resume");
  t.Funcs(HTMLFuncs(localeOf(data)));
  if (auto st = t.Parse(source); !st) return Fail(Wrap(st.error(), "failed to parse HTML template"));
  std::string out;
  if (auto st = t.Execute(out, TemplateDataValue(data)); !st) {
    return Fail(Wrap(st.error(), "failed to execute HTML template"));
  }
  logger_.Info("Successfully generated HTML resume");
  return out;
}

base::Result<std::string> Generator::renderLaTeX(std::string_view source, const TemplateData& data) const {
  logger_.Info("Rendering LaTeX template");
  auto out = renderText("latex", LaTeXFuncs(localeOf(data)), source, data, "LaTeX");
  // An error is already wrapped with the format's name by renderText, so it passes through
  // unchanged and just the success line is skipped.
  if (out) logger_.Info("Successfully rendered LaTeX template");
  return out;
}

base::Result<std::string> Generator::renderMarkdown(std::string_view source, const TemplateData& data) const {
  logger_.Info("Rendering Markdown template");
  auto out = renderText("markdown", MarkdownFuncs(localeOf(data)), source, data, "Markdown");
  if (out) logger_.Info("Successfully rendered Markdown template");
  return out;
}

base::Result<std::string> Generator::GenerateDOCXWithTemplate(const Template& t, const TemplateData& data) const {
  logger_.Info(fmt::format("Generating DOCX resume using template: {}", t.name));
  auto source = base::ReadFile(t.path);
  if (!source) return Fail(Wrap(source.error(), "failed to read DOCX template"));
  // The template's own folder is the root for the package: a template at "a/b/main.xml" takes its
  // scaffold from "a/b/docx_scaffold".
  std::string root = std::filesystem::path(t.path).parent_path().string();
  return DOCXGenerator(logger_).Generate(*source, data, root, "docx_scaffold");
}

// Has three outcomes: an empty optional when the template folder has no print page, the rendered
// text when it has one, and an error when the page exists but cannot be resolved, read or
// rendered. Callers must tell the empty optional from a failure.
base::Result<std::optional<std::string>> Generator::GenerateWordPrintPage(const Template& t,
                                                                          const TemplateData& data) const {
  const std::string folder = std::filesystem::path(t.path).parent_path().string();
  // Tested first so that a missing page counts as a normal case and not as an error from the
  // resolve step.
  if (!base::IsRegularFile((std::filesystem::path(folder) / kWordPrintPage).string())) {
    return std::optional<std::string>();
  }
  // The resolved path is the one read below, so the folder check and the read concern the same
  // path.
  auto page = ResolveInsideTemplateFolder(folder, kWordPrintPage);
  if (!page) return Fail(page.error());
  auto source = base::ReadFile(*page);
  if (!source) return Fail(Wrap(source.error(), "failed to read the print page of template {}", t.name));
  auto out = renderText("print", DOCXFuncs(localeOf(data)), *source, data, "Word print page");
  if (!out) return Fail(out.error());
  return std::optional<std::string>(std::move(*out));
}

namespace {

// A template named like a part of the package ("word/footer1.xml"): a
// relative path with a folder, ending in .xml or .rels.
bool isPackagePartName(std::string_view name) {
  // front() is reached only once a slash has been found, so the name cannot be empty there.
  // "word/footer1.xml" passes, while "footer1.xml" and "/word/footer1.xml" do not.
  return name.find('/') != std::string_view::npos && name.front() != '/' &&
         (name.ends_with(".xml") || name.ends_with(".rels"));
}

}  // namespace

// Writes the locale's tag into the default run language of a Word styles part and, for
// right-to-left languages, makes paragraphs run from the right. It works by text search inside the
// docDefaults element and returns the XML unchanged where the expected elements are missing. The
// plain tag "en" also leaves it unchanged, but a longer English tag such as "en-GB" is still
// written.
std::string LocalizeWordStyles(std::string xml, const Locale& loc) {
  if (loc.IsEnglish() && loc.tag() == "en") return xml;
  size_t begin = xml.find("<w:docDefaults");
  size_t end = xml.find("</w:docDefaults>");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return xml;
  // Reads one attribute value, or an empty string if it is absent. The leading space and the =" in
  // the key stop a name from matching as part of a longer one.
  auto attr = [](std::string_view element, std::string_view name) -> std::string {
    std::string key = " " + std::string(name) + "=\"";
    size_t at = element.find(key);
    if (at == std::string_view::npos) return "";
    size_t from = at + key.size();
    size_t to = element.find('"', from);
    return to == std::string_view::npos ? "" : std::string(element.substr(from, to - from));
  };
  // Escaped because the tag is placed inside a quoted attribute.
  const std::string tag = xmlEscape(loc.tag());
  const std::string& lang = loc.language();
  const bool east_asian = lang == "zh" || lang == "ja" || lang == "ko";
  // The search starts at docDefaults and must hit before its end, so language marks in individual
  // styles further down stay as they are.
  if (size_t at = xml.find("<w:lang ", begin); at != std::string::npos && at < end) {
    size_t close = xml.find("/>", at);
    if (close != std::string::npos && close < end) {
      // This view points into xml and is valid only until the replace below; attr returns copies,
      // so the old values outlive it. The range stops before "/>", which therefore stays in place.
      std::string_view old(xml.data() + at, close - at);
      // With the tag "ja-JP", w:val and w:eastAsia both become "ja-JP" and an existing w:bidi is
      // kept. A right-to-left tag goes into w:val and w:bidi, and the old w:eastAsia is kept.
      std::string east = east_asian ? tag : attr(old, "w:eastAsia");
      std::string bidi = loc.RightToLeft() ? tag : attr(old, "w:bidi");
      std::string element = "<w:lang w:val=\"" + tag + "\"";
      if (!east.empty()) element += " w:eastAsia=\"" + east + "\"";
      if (!bidi.empty()) element += " w:bidi=\"" + bidi + "\"";
      xml.replace(at, close - at, element);
      // The replacement may change the length of the text, which moves the closing tag. The bounds
      // checks below need its new position; begin lies before the edit and still holds.
      end = xml.find("</w:docDefaults>");
    }
  }
  if (loc.RightToLeft()) {
    // Paragraphs run from the right unless their style says otherwise.
    size_t ppr = xml.find("<w:pPrDefault>", begin);
    if (ppr != std::string::npos && ppr < end) {
      size_t open = xml.find("<w:pPr>", ppr);
      // The 7 is the length of "<w:pPr>", so the new element becomes the first child.
      if (open != std::string::npos && open < end) xml.insert(open + 7, "<w:bidi/>");
    }
  }
  return xml;
}

// Renders the body and the extra parts before any zip entry is written. Entries then go in as
// scaffold files in walk order, leftover rendered parts in byte order, and the document body last.
// The rendered map links these stages: a part is removed once it has taken the place of a scaffold
// file, and what remains is added afterwards.
base::Result<std::string> DOCXGenerator::Generate(std::string_view source, const TemplateData& data,
                                                  const std::string& root, std::string_view scaffold_name) const {
  logger_.Info("Rendering DOCX template");
  tmpl::Template t("docx");
  t.Funcs(DOCXFuncs(localeOf(data)));
  if (auto st = t.Parse(source); !st) return Fail(Wrap(st.error(), "failed to parse DOCX template"));
  std::string xml;
  if (auto st = t.Execute(xml, TemplateDataValue(data)); !st) return Fail(Wrap(st.error(), "failed to execute DOCX template"));

  // Parts the template renders itself (a footer that names the person),
  // by entry name, in byte order.
  std::map<std::string, std::string, std::less<>> rendered;
  for (const std::string& name : t.TemplateNames()) {
    // The body is skipped because the main template's output fills that entry at the end. Named
    // templates that do not look like package parts are helpers and produce no entry.
    if (name == "word/document.xml" || !isPackagePartName(name)) continue;
    std::string part;
    if (auto st = t.ExecuteTemplate(part, name, TemplateDataValue(data)); !st) {
      return Fail(base::Wrap(st.error(), "failed to execute DOCX template {}", name));
    }
    // The package's default language is the resume's, in a template's own
    // styles as in the scaffold's.
    if (name == "word/styles.xml") part = LocalizeWordStyles(std::move(part), *localeOf(data));
    rendered.emplace(name, std::move(part));
  }
  // The scaffold's core properties are a placeholder: the package describes
  // this resume, as its PDFs do. (A scaffold without them has no
  // relationship to such a part, so none is added.)
  bool own_core = !rendered.contains("docProps/core.xml") && data.resume != nullptr;
  if (own_core) rendered.emplace("docProps/core.xml", CorePropertiesXML(DocumentPropertiesOf(*data.resume)));

  ZipWriter zip;
  std::string scaffold = root + "/" + std::string(scaffold_name);
  auto writeScaffold = [&]() -> base::Status {
    std::vector<std::string> files;
    if (auto st = walkFiles(scaffold, "", files); !st) return st;
    for (const auto& name : files) {
      // name is relative to the scaffold and becomes the zip entry; path is relative to root, for
      // example "docx_scaffold/word/styles.xml", and serves the folder check and the read.
      std::string path = std::string(scaffold_name) + "/" + name;
      std::string bytes;
      // A rendered part replaces the scaffold file of the same name at that file's position.
      // Erasing it keeps the later loop from adding the entry a second time.
      if (auto own = rendered.find(name); own != rendered.end()) {
        bytes = std::move(own->second);
        rendered.erase(own);
      } else {
        // A link in the scaffold must not carry a file from elsewhere into
        // the package.
        if (auto inside = ResolveInsideTemplateFolder(root, path); !inside) return Fail(inside.error());
        auto read = base::ReadFile(root + "/" + path);
        if (!read) return Fail(base::Wrap(read.error(), "failed to read scaffold file {}", path));
        bytes = std::move(*read);
        // The package's default language is the resume's.
        if (name == "word/styles.xml") bytes = LocalizeWordStyles(std::move(bytes), *localeOf(data));
      }
      if (auto st = zip.Add(name, bytes); !st) {
        return Fail(base::Wrap(st.error(), "failed to create {} in zip", name));
      }
    }
    return {};
  };
  if (auto st = writeScaffold(); !st) return Fail(Wrap(st.error(), "failed to write scaffold files"));
  // If the scaffold had core properties, the walk has already used and erased the generated ones
  // and this does nothing. Otherwise it drops them. A part the template rendered itself leaves
  // own_core false and stays.
  if (own_core) rendered.erase("docProps/core.xml");
  // What is left has no counterpart in the scaffold, such as a footer found only in the template.
  for (const auto& [name, bytes] : rendered) {
    if (auto st = zip.Add(name, bytes); !st) {
      return Fail(base::Wrap(st.error(), "failed to create {} in zip", name));
    }
  }
  if (auto st = zip.Add("word/document.xml", xml); !st) {
    return Fail(Wrap(st.error(), "failed to create word/document.xml in zip"));
  }
  // Finish comes after the last Add, and its result is checked because closing the archive can
  // fail as well.
  auto bytes = zip.Finish();
  if (!bytes) return Fail(Wrap(bytes.error(), "failed to finalize docx zip"));
  logger_.Info("Successfully rendered DOCX template");
  return bytes;
}

}  // namespace quillet::generators
