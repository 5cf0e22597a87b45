// The preview's own HTML: the page with the switcher and the document view,
// and the document shown in place of one whose render failed.
#ifndef QUILLET_SRC_PREVIEW_PAGE_H_
#define QUILLET_SRC_PREVIEW_PAGE_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillet::preview {

struct PageModel {
  struct Entry {
    std::string label;  // shown in the switcher
    std::string type;   // html, latex, markdown or docx
    bool html_view = false;
  };
  std::vector<Entry> templates;
  // The resume file: its name, shown in the tab and the header, and its
  // path as given, shown on hovering the name.
  std::string file_name;
  std::string file_path;
  size_t current = 0;
  // Shows the rendered HTML rather than the PDF.
  bool html_view = false;
};

// The page for model.current, titled "<file> · <template> — quillet
// preview". It opens /events?t=<current> and, after each render event,
// loads the new document beside the shown one and swaps it in once loaded,
// at the old one's place (the scroll position of the HTML; the page, offset
// and zoom of the PDF viewer), so that the view neither flashes nor jumps.
// The event's error is shown above the document with the time of that
// render, and its warnings (what the resume held that found no place)
// below the error. Switcher labels are the templates' own, with the type
// added only where two templates share a label.
std::string RenderPage(const PageModel& model);

// A small HTML document telling that template `name` failed, with the
// error's text as it is.
std::string RenderErrorDocument(std::string_view name, std::string_view error);

// Text escaped for HTML element content and quoted attribute values.
std::string EscapeHTML(std::string_view text);

}  // namespace quillet::preview

#endif  // QUILLET_SRC_PREVIEW_PAGE_H_
