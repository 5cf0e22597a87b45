// Executing a resume-sized template (about 1,400 actions over a few hundred
// list items) with decoded-JSON data, and parsing it; the same data through an
// HTML template with the HTML variant (escaping in element text, attributes,
// URLs, CSS and a script). Compare the figures with Go's text/template and
// html/template on the same input: write the templates and data with
// --dump DIR, then run `build/tools/tmplrender/tmplrender [--html] --repeat N`
// and the Go oracle (`-html` for resume.html) side by side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "src/tmpl/html_template.h"
#include "src/tmpl/template.h"

namespace {

using quillet::tmpl::HTMLTemplate;
using quillet::tmpl::Template;
using quillet::tmpl::Value;
using quillet::tmpl::ValueList;
using quillet::tmpl::ValueMap;

// A brace that touches an action is written as an action itself, {{"{"}}, so that the parser does
// not read it as part of a delimiter. The other spelling, "{ {{-", keeps a space before the
// delimiter and lets the trim marker eat it, so the name line comes out as \name{Ada Lovelace}.
// Inside the SectionOrder range the dot is the section name, so the branches reach the data
// through $.
const char kTemplate[] = R"(\documentclass{article}
{{- /* resume-sized template */ -}}
\name{ {{- .Contact.Name -}} }
{{with .Contact}}\email{{"{"}}{{.Email}}{{"}"}} {{range $i, $l := .Links}}{{if $i}} | {{end}}\href{{"{"}}{{$l.URI}}{{"}{"}}{{$l.Label}}{{"}"}}{{end}}
{{if .Location}}{{.Location.City}}, {{.Location.Country}}{{end}}{{end}}
{{range .SectionOrder}}
{{- if eq . "summary"}}\section{Summary}
{{$.Summary}}
{{else if eq . "experience"}}\section{Experience}
{{range $idx, $e := $.Experience}}
\entry{ {{- $e.Title}} }{ {{- $e.Company -}} }{ {{- $e.Location.City}}, {{$e.Location.Country -}} }{ {{- printf "%.0f" $e.Start}} -- {{if $e.End}}{{printf "%.0f" $e.End}}{{else}}Present{{end}}}
{{- if gt (len $e.Highlights) 0}}
\begin{itemize}
{{- range $e.Highlights}}
  \item {{.}}
{{- end}}
\end{itemize}
{{- end}}
{{- with $e.Tags}} % {{.lang}} level {{.level}}{{if .remote}} remote{{end}}{{end}}
{{- end}}
{{else if eq . "skills"}}\section{Skills}
{{range $.Skills}}\textbf{ {{- .Category -}} }: {{range $i, $s := .Items}}{{if $i}}, {{end}}{{$s}}{{end}}
{{end}}
{{- else if eq . "education"}}\section{Education}
{{range $.Education}}{{.Institution}} ({{.Degree}}) GPA {{printf "%.2f" .GPA}} {{len .Institution}} {{index $.SectionOrder 0}}
{{end}}
{{- end}}
{{- end}}
)";

// Places values in many contexts on purpose: title and element text, a quoted attribute, a mailto
// link, a whole URL, a CSS colour and, in the script, a string and two lists. An edit that drops
// one of them removes that kind of escaping from the measurement. It reads the same data as
// kTemplate, so a renamed key has to change in both.
const char kHTMLTemplate[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{{.Contact.Name}} — Resume</title>
<style>
  body { font-family: "Helvetica Neue", sans-serif; }
  .accent { color: {{"#336699"}}; }
</style>
</head>
<body>
<header class="contact">
  <h1>{{.Contact.Name}}</h1>
  <a href="mailto:{{.Contact.Email}}">{{.Contact.Email}}</a>
  {{with .Contact.Location}}<span class="loc">{{.City}}, {{.Country}}</span>{{end}}
  <ul class="links">
  {{range $i, $l := .Contact.Links}}<li><a href="{{$l.URI}}" title="{{$l.Label}}" data-index="{{$i}}">{{$l.Label}}</a></li>
  {{end}}</ul>
</header>
{{range .SectionOrder}}
{{- if eq . "summary"}}<section id="summary"><h2>Summary</h2><p>{{$.Summary}}</p></section>
{{else if eq . "experience"}}<section id="experience"><h2>Experience</h2>
{{range $idx, $e := $.Experience}}
<article class="job{{if $e.Tags.remote}} remote{{end}}" data-level="{{$e.Tags.level}}">
  <h3>{{$e.Title}} <span class="company">{{$e.Company}}</span></h3>
  <p class="meta">{{$e.Location.City}}, {{$e.Location.Country}} · {{printf "%.0f" $e.Start}} – {{if $e.End}}{{printf "%.0f" $e.End}}{{else}}Present{{end}}</p>
  {{- if gt (len $e.Highlights) 0}}
  <ul>
  {{- range $e.Highlights}}
    <li>{{.}}</li>
  {{- end}}
  </ul>
  {{- end}}
</article>
{{- end}}
</section>
{{else if eq . "skills"}}<section id="skills"><h2>Skills</h2>
{{range $.Skills}}<p><strong>{{.Category}}</strong>: {{range $i, $s := .Items}}{{if $i}}, {{end}}<span class="skill">{{$s}}</span>{{end}}</p>
{{end}}</section>
{{- else if eq . "education"}}<section id="education"><h2>Education</h2>
{{range $.Education}}<p>{{.Institution}} ({{.Degree}}) <span title="GPA {{printf "%.2f" .GPA}}">GPA {{printf "%.2f" .GPA}}</span></p>
{{end}}</section>
{{- end}}
{{- end}}
<script>var resume = {name: {{.Contact.Name}}, links: {{.Contact.Links}}, sections: {{.SectionOrder}}};</script>
</body>
</html>
)html";

// Takes its argument by value: a named string is copied and stays usable for the JSON text built
// after it, while a temporary is moved.
Value S(std::string s) { return Value::OwnedString(std::move(s)); }
// Numbers are floats even when whole, as Go decodes JSON numbers into float64. The templates rely
// on this when they print years with "%.0f".
Value F(double f) { return Value::Float(f); }

// The data, and the same data as JSON for the Go side.
Value makeData(std::string* json) {
  // Each section is built twice in step, as Values and as JSON text, and a change to one must be
  // made to the other or the two sides render different input. The JSON is joined without
  // escaping, so the strings used here must not contain quotes, backslashes or control characters.
  std::vector<Value> exp;
  std::string jexp;
  for (int i = 0; i < 60; ++i) {
    std::vector<Value> hl;
    std::string jhl;
    for (int j = 0; j < 5; ++j) {
      // The <b> tags and the & in the company name below give the HTML variant characters it has
      // to escape. The percentage is (i * 7) % 100, so position 20 gives 140 % 100 = 40.
      std::string h = "Did thing " + std::to_string(j) + " with <b>impact</b> of " + std::to_string(i * 7 % 100) + "%";
      hl.push_back(S(h));
      jhl += (j ? "," : "") + std::string("\"") + h + "\"";
    }
    std::string title = "Engineer " + std::to_string(i), company = "Company & Co " + std::to_string(i);
    // The fields vary with i so that both arms of the conditionals run. Position 0 has a nil End
    // and prints "Present"; position 25 runs from 2005 to 2006, has level 0 and, being odd, is not
    // remote.
    exp.push_back(ValueMap::Make({
        {"Title", S(title)},
        {"Company", S(company)},
        {"Location", ValueMap::Make({{"City", S("Paris")}, {"Country", S("France")}})},
        {"Start", F(2000 + i % 20)},
        {"End", i == 0 ? Value::Nil() : F(2001 + i % 20)},
        {"Highlights", ValueList::Make(std::move(hl))},
        {"Tags", ValueMap::Make({{"lang", S("C++")}, {"level", F(i % 5)}, {"remote", Value::Bool(i % 2 == 0)}})},
    }));
    // The std::string around the comma choice makes the + signs join strings; two plain literals
    // could not be added. The nil End of position 0 is written as null here.
    jexp += std::string(i ? "," : "") + "{\"Title\":\"" + title + "\",\"Company\":\"" + company +
            "\",\"Location\":{\"City\":\"Paris\",\"Country\":\"France\"},\"Start\":" + std::to_string(2000 + i % 20) +
            ",\"End\":" + (i == 0 ? std::string("null") : std::to_string(2001 + i % 20)) + ",\"Highlights\":[" + jhl +
            "],\"Tags\":{\"lang\":\"C++\",\"level\":" + std::to_string(i % 5) +
            ",\"remote\":" + (i % 2 == 0 ? "true" : "false") + "}}";
  }
  std::vector<Value> links;
  std::string jlinks;
  for (int k = 0; k < 4; ++k) {
    links.push_back(ValueMap::Make({{"URI", S("https://x/" + std::to_string(k))}, {"Label", S("L" + std::to_string(k))}}));
    jlinks += std::string(k ? "," : "") + "{\"URI\":\"https://x/" + std::to_string(k) + "\",\"Label\":\"L" +
              std::to_string(k) + "\"}";
  }
  std::vector<Value> skills;
  std::string jskills;
  // Ten categories of eight items, 80 in all, beside the 300 highlights of the experience section.
  for (int c = 0; c < 10; ++c) {
    std::vector<Value> items;
    std::string jitems;
    for (int k = 0; k < 8; ++k) {
      std::string it = "skill" + std::to_string(c) + "-" + std::to_string(k);
      items.push_back(S(it));
      jitems += std::string(k ? "," : "") + "\"" + it + "\"";
    }
    skills.push_back(ValueMap::Make({{"Category", S("Cat" + std::to_string(c))}, {"Items", ValueList::Make(items)}}));
    jskills += std::string(c ? "," : "") + "{\"Category\":\"Cat" + std::to_string(c) + "\",\"Items\":[" + jitems + "]}";
  }
  std::vector<Value> edu;
  std::string jedu;
  for (int k = 0; k < 5; ++k) {
    // Dividing by 10.0 keeps the fraction, giving 3.5 to 3.9; k / 10 would be 0 for each k.
    // std::to_string writes six decimals, such as 3.600000, which the templates' "%.2f" shows as
    // 3.60.
    edu.push_back(ValueMap::Make(
        {{"Institution", S("Uni " + std::to_string(k))}, {"Degree", S("MSc")}, {"GPA", F(3.5 + k / 10.0)}}));
    jedu += std::string(k ? "," : "") + "{\"Institution\":\"Uni " + std::to_string(k) +
            "\",\"Degree\":\"MSc\",\"GPA\":" + std::to_string(3.5 + k / 10.0) + "}";
  }
  std::string summary;
  for (int i = 0; i < 20; ++i) summary += "A long summary ";
  // These names must match the eq tests in both templates, since a name without a branch renders
  // no section. The same list is spelled out by hand in the JSON below.
  std::vector<Value> order = {S("summary"), S("experience"), S("skills"), S("education")};
  *json = "{\"Contact\":{\"Name\":\"Ada Lovelace\",\"Email\":\"ada@example.com\",\"Links\":[" + jlinks +
          "],\"Location\":{\"City\":\"London\",\"Country\":\"UK\"}},\"Summary\":\"" + summary + "\",\"Skills\":[" +
          jskills + "],\"Experience\":[" + jexp +
          "],\"SectionOrder\":[\"summary\",\"experience\",\"skills\",\"education\"],\"Education\":[" + jedu + "]}";
  return ValueMap::Make({
      {"Contact", ValueMap::Make({{"Name", S("Ada Lovelace")},
                                  {"Email", S("ada@example.com")},
                                  {"Links", ValueList::Make(links)},
                                  {"Location", ValueMap::Make({{"City", S("London")}, {"Country", S("UK")}})}})},
      {"Summary", S(summary)},
      {"Skills", ValueList::Make(skills)},
      {"Experience", ValueList::Make(exp)},
      {"SectionOrder", ValueList::Make(order)},
      {"Education", ValueList::Make(edu)},
  });
}

void BM_ExecuteResume(benchmark::State& state) {
  std::string json;
  // Data and parsing stay outside the timed loop, so only execution is measured. The JSON text is
  // not used here.
  Value data = makeData(&json);
  Template t("t");
  if (!t.Parse(kTemplate)) {
    state.SkipWithError("parse failed");
    return;
  }
  // Declared outside the loop because clear() keeps the capacity: after the first pass the string
  // seldom has to grow, and allocation weighs little in the figure.
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!t.Execute(out, data)) {
      // SkipWithError does not leave a range-based loop by itself, so the return is needed.
      state.SkipWithError("execute failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts rendered output, not template source. The size of the last pass stands for
  // each of them, as the data does not change.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_ExecuteResume);

void BM_ExecuteResumeHTML(benchmark::State& state) {
  std::string json;
  Value data = makeData(&json);
  // The data matches BM_ExecuteResume but the template text differs, so the gap between the two
  // figures is not the cost of escaping alone.
  HTMLTemplate t("t");
  if (!t.Parse(kHTMLTemplate)) {
    state.SkipWithError("parse failed");
    return;
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (!t.Execute(out, data)) {
      state.SkipWithError("execute failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_ExecuteResumeHTML);

void BM_ParseResume(benchmark::State& state) {
  for (auto _ : state) {
    // A new Template for each pass, so its construction and destruction are timed along with the
    // parse.
    Template t("t");
    benchmark::DoNotOptimize(t.Parse(kTemplate));
  }
}
BENCHMARK(BM_ParseResume);

}  // namespace

int main(int argc, char** argv) {
  // --dump DIR writes resume.tmpl, resume.html and resume.json for the
  // side-by-side run.
  for (int i = 1; i + 1 < argc; ++i) {
    // Checked before the benchmark library sees the arguments. The loop bound guarantees that a
    // directory argument follows; a --dump in last place is not matched here.
    if (std::strcmp(argv[i], "--dump") == 0) {
      std::string json;
      makeData(&json);
      // Each stream is a temporary that is flushed and closed at the end of its statement.
      // ofstream does not create directories, so DIR has to exist.
      std::ofstream(std::string(argv[i + 1]) + "/resume.tmpl") << kTemplate;
      std::ofstream(std::string(argv[i + 1]) + "/resume.html") << kHTMLTemplate;
      std::ofstream(std::string(argv[i + 1]) + "/resume.json") << json;
      std::printf("wrote %s/resume.tmpl, resume.html and resume.json\n", argv[i + 1]);
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
