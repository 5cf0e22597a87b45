/*
 * Produces the preview's HTML: RenderPage builds the outer page with a template picker, view links
 * and an empty viewer, and RenderErrorDocument a standalone page for a failed render. RenderPage
 * hands the template index and view to the script through data attributes on body. The script
 * opens an event stream and loads a document frame when an event brings a new version number above
 * 0. Labels, names and error text go through EscapeHTML, while the style and script are constants.
 */
#include "src/preview/page.h"

#include <fmt/format.h>

namespace quillet::preview {

namespace {

// Passed to fmt as an argument, like the script, because braces inside the format string itself
// would have to be doubled. The ids and the loading class must match those the script uses. That
// class hides a frame by visibility, not display, so the frame keeps its layout and can be
// scrolled into place before it is shown.
constexpr std::string_view kStyle = R"css(
html, body { margin: 0; height: 100%; font: 14px/1.4 system-ui, sans-serif; }
body { display: flex; flex-direction: column; background: #e8e8e8; }
header { display: flex; gap: 16px; align-items: center; padding: 6px 12px; background: #24292f; color: #f0f0f0; }
header a { color: #9ecbff; }
header a.on { color: #fff; font-weight: 600; text-decoration: none; }
#status { margin-left: auto; opacity: .75; }
#error { display: none; margin: 0; padding: 8px 12px; max-height: 40vh; overflow: auto; white-space: pre-wrap;
         font: 13px/1.4 ui-monospace, monospace; background: #fff0f0; color: #8b0000; border-bottom: 2px solid #c00; }
#viewer { flex: 1; position: relative; }
#viewer iframe { position: absolute; inset: 0; width: 100%; height: 100%; border: 0; background: #fff; }
#viewer iframe.loading { visibility: hidden; }
)css";

// Loads each new version into a hidden frame and swaps it in when loaded;
// the PDF viewer keeps no scroll position that a page could read, so a PDF
// frame is simply pointed at the new version.
constexpr std::string_view kScript = R"js(
(function () {
  const t = document.body.dataset.template;
  const view = document.body.dataset.view;
  const viewer = document.getElementById('viewer');
  const error = document.getElementById('error');
  const status = document.getElementById('status');
  document.getElementById('template').addEventListener('change', function (e) {
    location.href = '/?t=' + encodeURIComponent(e.target.value);
  });
  let current = null;
  let shown = 0;
  function show(version) {
    const src = '/document.' + view + '?t=' + t + '&v=' + version;
    if (view === 'pdf') {
      if (!current) {
        current = document.createElement('iframe');
        current.title = 'document';
        viewer.appendChild(current);
      }
      current.src = src;
      document.body.dataset.shown = String(version);
      return;
    }
    const frame = document.createElement('iframe');
    frame.title = 'document';
    if (current) frame.className = 'loading';
    frame.addEventListener('load', function () {
      if (current && current !== frame) {
        try {
          const from = current.contentWindow;
          frame.contentWindow.scrollTo(from.scrollX, from.scrollY);
        } catch (e) {}
        current.remove();
      }
      frame.className = '';
      current = frame;
      document.body.dataset.shown = String(version);
    }, { once: true });
    frame.src = src;
    viewer.appendChild(frame);
  }
  const events = new EventSource('/events?t=' + t);
  events.addEventListener('render', function (e) {
    const s = JSON.parse(e.data);
    error.textContent = s.error || '';
    error.style.display = s.error ? 'block' : 'none';
    status.textContent = (s.error ? 'Render failed at ' : 'Rendered at ') + new Date().toLocaleTimeString();
    const version = s[view];
    if (version > 0 && version !== shown) {
      shown = version;
      show(version);
    }
  });
  events.addEventListener('error', function () {
    status.textContent = 'Connection lost; trying again…';
  });
})();
)js";

}  // namespace

// Covers text as well as attributes in either kind of quote, so one function serves both. It
// expects plain text: R&D becomes R&amp;D, and a second pass would escape the new ampersand again.
// Going byte by byte leaves UTF-8 intact, since the bytes of multi-byte characters never equal
// these ASCII ones.
std::string EscapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string RenderPage(const PageModel& model) {
  // This access is bounds-checked, so a current index outside templates, or any index when the
  // list is empty, throws before markup is built.
  const PageModel::Entry& current = model.templates.at(model.current);
  std::string options;
  for (size_t i = 0; i < model.templates.size(); ++i) {
    const auto& e = model.templates[i];
    // The option's value is the position in templates, not the label; the script sends it back as
    // t when the choice changes.
    options += fmt::format("<option value=\"{}\"{}>{} ({})</option>", i, i == model.current ? " selected" : "",
                           EscapeHTML(e.label), EscapeHTML(e.type));
  }
  std::string views;
  if (current.html_view) {
    // The arguments are numbered because the index is used twice and fmt does not allow mixing
    // numbered with automatic ones. Exactly one of the two links gets the on class.
    views = fmt::format("<a href=\"/?t={0}&amp;view=html\"{1}>HTML</a> <a href=\"/?t={0}&amp;view=pdf\"{2}>PDF</a>",
                        model.current, model.html_view ? " class=\"on\"" : "", model.html_view ? "" : " class=\"on\"");
  } else {
    // With no HTML view there is nothing to switch to, so the label has no href.
    views = "<a class=\"on\">PDF</a>";
  }
  // Arguments fill the placeholders in order, so a new one must be added at the matching place.
  // options and views are finished markup and must not be escaped again. The data-view word does
  // double duty in the script, as the extension of the document address and as the event field
  // holding the version.
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>{} \u2014 quillet preview</title>\n<style>{}</style>\n</head>\n"
      "<body data-template=\"{}\" data-view=\"{}\" data-shown=\"0\">\n"
      "<header><label>Template <select id=\"template\">{}</select></label>\n<nav id=\"views\">{}</nav>\n"
      "<span id=\"status\">Rendering\u2026</span></header>\n"
      "<pre id=\"error\" role=\"alert\"></pre>\n<main id=\"viewer\"></main>\n<script>{}</script>\n</body>\n</html>\n",
      EscapeHTML(current.label), kStyle, model.current, model.html_view ? "html" : "pdf", options, views, kScript);
}

// Takes plain text for both arguments and escapes it here. The styles are inline because the page
// does not include kStyle, and pre-wrap keeps the line breaks of a long error while still wrapping
// it.
std::string RenderErrorDocument(std::string_view name, std::string_view error) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>{0} failed</title></head>\n"
      "<body style=\"font: 14px/1.4 system-ui, sans-serif; margin: 2em\">\n"
      "<h1 style=\"font-size: 1.2em\">Template {0} could not be rendered</h1>\n"
      "<pre style=\"white-space: pre-wrap; color: #8b0000\">{1}</pre>\n</body>\n</html>\n",
      EscapeHTML(name), EscapeHTML(error));
}

}  // namespace quillet::preview
