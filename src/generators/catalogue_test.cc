/*
 * Exercises template lookup end to end against real folders: each test builds template folders,
 * and where needed a registry file, inside a temporary root, then calls the catalogue and compares
 * paths, versions and exact error texts. The fixture's environment settings steer both the
 * registry and the asset search into that root, so folders under assets/templates are found by
 * search, while folders under reg count only once registerTemplate has saved an entry for them.
 * Tests may overwrite config.yaml halfway through, which shows that a later call reads the
 * registry afresh.
 */
#include "src/generators/catalogue.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/store/registry.h"
#include "testing/temp_dir.h"

namespace quillet::generators {
namespace {

namespace fs = std::filesystem;
using quillet::testing::ScopedCwd;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

// A private application folder and a templates folder found through
// RESUME_TEMPLATES_DIR, with the working folder inside the sandbox.
class CatalogueTest : public ::testing::Test {
 protected:
  // Writes a template folder at `rel` with the given metadata and template file.
  std::string makeTemplate(const std::string& rel, const std::string& metadata,
                           const std::string& file = "template.html") const {
    // The folder gets its metadata first and then, unless `file` is empty, a one-line template. An
    // empty `file` is how tests build a template whose metadata is good but whose template file is
    // missing.
    root_.WriteFile(rel + "/metadata.yml", metadata);
    if (!file.empty()) root_.WriteFile(rel + "/" + file, "{{.Contact.Name}}");
    return root_.Join(rel);
  }
  // Puts the template where asset search looks, since RESUME_TEMPLATES_DIR is the root's assets
  // folder and the search adds templates/<name>. For "classic" this writes
  // assets/templates/classic/metadata.yml and template.html, and returns the full path of the
  // folder.
  std::string folderTemplate(const std::string& name, const std::string& metadata,
                             const std::string& file = "template.html") const {
    return makeTemplate("assets/templates/" + name, metadata, file);
  }
  // Loads the saved registry, appends one entry and saves it again, so that repeated calls build
  // up entries in call order, duplicates included. The folder is not checked, which lets a test
  // register one that does not exist. A failed ASSERT here leaves only this helper, not the test
  // that called it.
  void registerTemplate(const std::string& name, const std::string& version, const std::string& dir) {
    auto cfg = store::LoadConfig();
    ASSERT_TRUE(cfg) << cfg.error().message();
    cfg->templates.push_back({name, version, dir});
    ASSERT_TRUE(store::SaveConfig(*cfg));
  }
  // Renders each template as name:version@path so that one comparison covers order, version and
  // origin. An empty version leaves the colon in place, as in "classic:@/dir/template.html".
  static std::vector<std::string> refs(const std::vector<Template>& ts) {
    std::vector<std::string> out;
    for (const auto& t : ts) out.push_back(t.name + ":" + t.version + "@" + t.path);
    return out;
  }

  // Must stay the first member: the ones below use its path in their initialisers, and members are
  // built in declaration order. Destruction runs in reverse, so the working folder and the
  // environment objects go before the root does.
  TempDir root_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", root_.Join("xdg")};
  ScopedEnv templates_dir_{"RESUME_TEMPLATES_DIR", root_.Join("assets")};
  // Unset, so that a value from the developer's own environment cannot take part in the search.
  ScopedEnv assets_dir_{"RESUME_ASSETS_DIR", std::nullopt};
  ScopedCwd cwd_{root_.path()};
};

// The metadata gives no name and writes the format as ' HTML ', so this covers both the fallback
// to the folder name and the trimming and lower-casing of the format.
TEST_F(CatalogueTest, LoadsAFolderTemplate) {
  folderTemplate("modern-html",
                 "display_name: Modern\n"
                 "description: Clean\n"
                 "format: ' HTML '\n"
                 "author: A. Author\n"
                 "tags: [a, b]\n");
  auto t = LoadTemplate("modern-html");
  // ASSERT rather than EXPECT, because the lines below dereference the result. The streamed
  // message is evaluated only when the check fails, so error() is not called on a loaded template.
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->name, "modern-html");
  EXPECT_EQ(t->type, TemplateType::kHTML);
  EXPECT_EQ(t->path, root_.Join("assets/templates/modern-html/template.html"));
  EXPECT_EQ(t->display_name, "Modern");
  EXPECT_EQ(t->description, "Clean");
  EXPECT_EQ(t->version, "");
  EXPECT_EQ(t->author, "A. Author");
  EXPECT_EQ(t->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(t->config.format, "html");
  EXPECT_EQ(t->config.name, "modern-html");
}

// The relative template_file is joined to the folder, subfolder included, both in the path of a
// template that loads and in the error for one whose file was never written.
TEST_F(CatalogueTest, TemplateFileInASubfolder) {
  std::string dir = folderTemplate("sub", "format: latex\ntemplate_file: layouts/main.tex\n", "layouts/main.tex");
  auto t = loadTemplateFromFS(dir, "sub");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->path, dir + "/layouts/main.tex");
  EXPECT_EQ(t->type, TemplateType::kLaTeX);

  std::string missing = folderTemplate("nofile", "format: html\ntemplate_file: layouts/main.html\n", "");
  auto m = loadTemplateFromFS(missing, "nofile");
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "template file not found at " + missing + "/layouts/main.html");
}

// Pins the message for each way a folder can fail. The name in it depends on how far loading got:
// "noformat" is reported as custom, the name in its metadata, while "badyaml" keeps the folder
// name because its metadata could not be parsed. The docx case also shows that the default file
// for that format is template.xml.
TEST_F(CatalogueTest, FolderLoadingErrors) {
  struct Case {
    const char* name;
    const char* metadata;  // nullptr: no metadata.yml
    const char* file;
    std::string want;
  } cases[] = {
      {"nometa", nullptr, "template.html", "template nometa is missing metadata.yml (expected at " +
                                               root_.Join("t/nometa/metadata.yml") + ")"},
      {"md", "format: md\n", "template.md", "unsupported template format: md"},
      {"noformat", "name: custom\n", "template.html", "template custom config missing format"},
      {"nofile", "format: docx\n", "", "template file not found at " + root_.Join("t/nofile/template.xml")},
      {"badyaml", "format: [\n", "", ""},
  };
  for (const auto& c : cases) {
    std::string rel = std::string("t/") + c.name;
    fs::create_directories(root_.path() / rel);
    if (c.metadata) root_.WriteFile(rel + "/metadata.yml", c.metadata);
    if (*c.file) root_.WriteFile(rel + "/" + c.file, "x");
    auto t = loadTemplateFromFS(root_.Join(rel), c.name);
    ASSERT_FALSE(t) << c.name;
    // An empty `want` marks the case whose message ends in the YAML parser's own words, so only
    // the part before them is compared.
    if (c.want.empty()) {
      EXPECT_TRUE(t.error().message().starts_with("failed to parse template config for badyaml: yaml: "))
          << t.error().message();
    } else {
      EXPECT_EQ(t.error().message(), c.want) << c.name;
    }
  }
  // A metadata.yml that is a folder or a dangling link is missing too.
  fs::create_directories(root_.path() / "t/dirmeta/metadata.yml");
  fs::create_directories(root_.path() / "t/danglingmeta");
  // The link itself exists but its target is never created, so a test for the mere presence of a
  // directory entry would not be enough to pass this.
  fs::create_symlink(root_.Join("nowhere"), root_.Join("t/danglingmeta/metadata.yml"));
  for (const char* name : {"dirmeta", "danglingmeta"}) {
    auto t = loadTemplateFromFS(root_.Join(std::string("t/") + name), name);
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().message().starts_with(std::string("template ") + name + " is missing metadata.yml"));
  }
}

// Both templates called classic are listed because de-duplication compares name and version
// together, and "v2" differs from the folder's empty version.
TEST_F(CatalogueTest, RegistryComesFirstAndKeepsItsVersion) {
  std::string folder = folderTemplate("classic", "format: html\n");
  std::string registered = makeTemplate("reg/classic", "format: html\n");
  registerTemplate("classic", "v2", registered);

  auto list = ListTemplates();
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(refs(*list), (std::vector<std::string>{"classic:v2@" + registered + "/template.html",
                                                   "classic:@" + folder + "/template.html"}));

  // A bare name takes the registered template although a folder of the same name exists.
  auto bare = LoadTemplate("classic");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->version, "v2");
  EXPECT_EQ(bare->path, registered + "/template.html");

  // An unregistered version falls back to the folder, where versions are ignored.
  auto other = LoadTemplate("classic:v9");
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->version, "");
  EXPECT_EQ(other->path, folder + "/template.html");
}

// De-duplication works on the name found in the metadata, not on the registry's name for the
// entry: "alias" is listed as "shared" and so collides with the folder called shared.
TEST_F(CatalogueTest, RegisteredNameFromMetadataAndDeduplication) {
  // The registered entry's metadata names it "shared" with an empty version:
  // it hides the folder template of that name.
  std::string reg = makeTemplate("reg/a", "name: shared\nformat: html\n");
  registerTemplate("alias", "", reg);
  registerTemplate("alias", "", reg);  // registry entries are not de-duplicated
  folderTemplate("shared", "format: html\n");
  folderTemplate("zeta", "format: markdown\n", "template.md");

  auto list = ListTemplates();
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> names;
  for (const auto& t : *list) names.push_back(t.name);
  // The two registered entries account for both "shared" results; had the folder's copy not been
  // hidden there would be three.
  EXPECT_EQ(names, (std::vector<std::string>{"shared", "shared", "zeta"}));
  EXPECT_EQ((*list)[0].path, reg + "/template.html");

  // Loading by the registry name passes that name as the fallback only.
  auto t = LoadTemplate("alias");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->name, "shared");
}

// Once the registered folder exists it is the one chosen, so its pdf error is returned even though
// a working folder template of the same name could have been loaded.
TEST_F(CatalogueTest, BrokenRegisteredTemplateDoesNotFallBack) {
  folderTemplate("classic", "format: html\n");
  std::string broken = makeTemplate("reg/classic", "format: pdf\n");
  registerTemplate("classic", "1.0.0", broken);
  auto t = LoadTemplate("classic");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), "unsupported template format: pdf");

  // Listing leaves the broken entry out silently.
  auto list = ListTemplates();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // The empty version identifies the survivor as the folder's template, since the registered one
  // carries 1.0.0.
  EXPECT_EQ((*list)[0].version, "");
}

// The counterpart of the broken template above: here the registered folder does not exist at all,
// so the entry is passed over and the search goes on to the templates folder.
TEST_F(CatalogueTest, MissingRegisteredFolderAndBadRegistryFallBack) {
  std::string folder = folderTemplate("classic", "format: html\n");
  registerTemplate("classic", "1.0.0", root_.Join("deleted"));
  auto t = LoadTemplate("classic");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->path, folder + "/template.html");

  // Replaces the registry with YAML whose list is never closed. Neither loading nor listing
  // reports it as long as the templates folder can supply a result.
  root_.WriteFile("xdg/quillet/config.yaml", "templates: [\n");
  auto u = LoadTemplate("classic");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->path, folder + "/template.html");
  auto list = ListTemplates();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

// The folders are created out of order to show that the result is sorted, and "broken" uses tex,
// which is not an accepted format name.
TEST_F(CatalogueTest, FolderListingSkipsWhatDoesNotLoad) {
  folderTemplate("b-good", "format: html\n");
  folderTemplate("a-good", "format: markdown\n", "template.md");
  folderTemplate("broken", "format: tex\n");
  root_.WriteFile("assets/templates/README.md", "not a template");
  // The link leads to a template that loads under its own folder, so being a link is what keeps it
  // out.
  fs::create_directory_symlink(root_.Join("assets/templates/a-good"), root_.Join("assets/templates/c-link"));
  fs::create_directory_symlink(root_.Join("nowhere"), root_.Join("assets/templates/d-dangling"));
  auto list = listTemplatesFromFS(root_.Join("assets/templates"));
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> names;
  for (const auto& t : *list) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a-good", "b-good"}));

  // Skipping applies to entries inside the folder; a folder that cannot be opened is an error for
  // the caller.
  auto missing = listTemplatesFromFS(root_.Join("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "failed to read templates directory: open " + root_.Join("nope") + ": no such file or directory");
}

// Covers the text of the error and then both callers that return it. The expected path is built
// from XDG_CONFIG_HOME, which the fixture sets.
TEST_F(CatalogueTest, NothingFound) {
  std::string want = "templates not found; run: quillet init\n"
                     "  Or set RESUME_TEMPLATES_DIR to a directory containing a templates/ folder.\n"
                     "  Expected config: " + root_.Join("xdg") + "/quillet/config.yaml";
  EXPECT_EQ(templatesNotFoundError().message(), want);
  {
    // With neither variable set there is no configuration folder to name, so the message shows a
    // placeholder. The braces limit this to one check; the later comparisons need the fixture's
    // value back.
    ScopedEnv no_xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_TRUE(templatesNotFoundError().message().ends_with("Expected config: <config dir>/config.yaml"));
  }

  // A templates folder holding only a file, and an empty registry.
  root_.WriteFile("assets/templates/notes.txt", "x");
  auto list = ListTemplates();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), want);
  // With nothing at all to list, an unknown name gets the general installation advice rather than
  // the "unknown template" message.
  auto t = LoadTemplate("quillet-test-no-such-template");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(), want);
}

TEST_F(CatalogueTest, InstalledTemplatesRootIsSearchedButDoesNotLoad) {
  // The installer keeps <app>/templates/<name>/<version>/; with no registry
  // entry (and no environment override) the name folder is what asset search
  // finds, and it has no metadata.yml of its own.
  ScopedEnv no_override("RESUME_TEMPLATES_DIR", std::nullopt);
  makeTemplate("xdg/quillet/templates/quillet-test-installed/1.0.0", "format: html\n");
  // The version asked for differs from the one on disk, yet the error is about metadata.yml:
  // folder search ignores versions and stops at the name folder.
  auto t = LoadTemplate("quillet-test-installed:2.0.0");
  ASSERT_FALSE(t);
  std::string dir = root_.Join("xdg/quillet/templates/quillet-test-installed");
  EXPECT_EQ(t.error().message(), "template quillet-test-installed is missing metadata.yml (expected at " + dir +
                                     "/metadata.yml)");
}

// A reference that matches nothing, while templates exist, says so and
// lists them; it never sends the user to `quillet init`.
TEST_F(CatalogueTest, UnknownReferenceNamesItAndListsTheTemplates) {
  // Three folder templates and one registered one give the list something to order and one entry
  // with a version to print.
  folderTemplate("modern-html", "format: html\n");
  folderTemplate("modern-latex", "format: latex\n", "template.tex");
  folderTemplate("classic-html", "format: html\n");
  registerTemplate("mine", "2.0.0", makeTemplate("reg/mine", "format: html\n"));
  // The names are in alphabetical order here, with mine:2.0.0 between folder templates, unlike
  // ListTemplates, which puts registry entries first.
  const std::string available = "; available templates: classic-html, mine:2.0.0, modern-html, modern-latex";
  struct Case {
    const char* ref;
    std::string error;
  } cases[] = {
      {"modern-htm", "unknown template \"modern-htm\" (did you mean modern-html?)" + available},
      {"modern-html5", "unknown template \"modern-html5\" (did you mean modern-html?)" + available},
      {"nothing-alike", "unknown template \"nothing-alike\"" + available},
      {"mine:9.9", "unknown template \"mine:9.9\" (template mine has no such version)" + available},
      // Not a folder name: never looked up as a path.
      {"../assets/templates/modern-html", "unknown template \"../assets/templates/modern-html\"" + available},
      {"..", "unknown template \"..\"" + available},
  };
  // The first two references differ from modern-html by a single character and get a suggestion;
  // "nothing-alike" gets none. If ".." were joined to the templates folder it would name the
  // existing assets folder and fail over its metadata, so the plain "unknown template" shows that
  // it was not used as a path.
  for (const auto& c : cases) {
    auto t = LoadTemplate(c.ref);
    ASSERT_FALSE(t) << c.ref;
    EXPECT_EQ(t.error().message(), c.error) << c.ref;
    EXPECT_EQ(t.error().message().find("quillet init"), std::string::npos) << c.ref;
  }

  // A registry that does not load hides its templates: the message says so.
  root_.WriteFile("xdg/quillet/config.yaml", "timeouts:\n    tex: soon\n");
  // The file is well-formed YAML, but one invalid duration fails the whole registry. That is why
  // mine disappears from the list of available templates as well.
  auto t = LoadTemplate("mine");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message(),
            "unknown template \"mine\"; available templates: classic-html, modern-html, modern-latex (registry not "
            "read: failed to parse config: timeouts.tex: time: invalid duration \"soon\")");
}

// metadata.yml names its template file relative to its folder, and nothing
// outside it is ever read, however it is named.
TEST_F(CatalogueTest, TemplateFilesStayInsideTheirFolder) {
  root_.WriteFile("secret.txt", "{{.Contact.Name}} secret");
  root_.WriteFile("assets/templates/sub-ok/parts/main.html", "{{.Contact.Name}}");
  fs::create_directories(root_.Join("assets/templates/linked"));
  // The name template.html looks harmless and only its target lies outside, so checking the text
  // of the path cannot catch this; the link has to be resolved.
  fs::create_symlink(root_.Join("secret.txt"), root_.Join("assets/templates/linked/template.html"));
  fs::create_directories(root_.Join("assets/templates/inner-link/parts"));
  root_.WriteFile("assets/templates/inner-link/parts/real.html", "{{.Contact.Name}}");
  // A relative link target is resolved from the link's own folder, so this one stays within
  // inner-link and must load.
  fs::create_symlink("parts/real.html", root_.Join("assets/templates/inner-link/template.html"));
  struct Case {
    const char* name;
    std::string metadata;
    std::string error;  // "" when it loads
  } cases[] = {
      {"dotdot", "format: html\ntemplate_file: ../../secret.txt\n",
       "template file ../../secret.txt is outside the template folder " + root_.Join("assets/templates/dotdot")},
      {"absolute", "format: html\ntemplate_file: " + root_.Join("secret.txt") + "\n",
       "template file " + root_.Join("secret.txt") + " is outside the template folder " +
           root_.Join("assets/templates/absolute")},
      {"climbing-missing", "format: html\ntemplate_file: ../../../no/such/file\n",
       "template file ../../../no/such/file is outside the template folder " +
           root_.Join("assets/templates/climbing-missing")},
      {"linked", "format: html\n",
       "template file template.html is outside the template folder " + root_.Join("assets/templates/linked")},
      {"sub-ok", "format: html\ntemplate_file: parts/main.html\n", ""},
      {"inner-link", "format: html\n", ""},
      {"missing", "format: html\ntemplate_file: nope.html\n",
       "template file not found at " + root_.Join("assets/templates/missing/nope.html")},
  };
  // "climbing-missing" names a file that does not exist and is still reported as outside, whereas
  // "missing" stays inside and is reported as not found: location is judged before existence.
  for (const auto& c : cases) {
    root_.WriteFile("assets/templates/" + std::string(c.name) + "/metadata.yml", c.metadata);
    auto t = LoadTemplate(c.name);
    if (c.error.empty()) {
      EXPECT_TRUE(t) << c.name << ": " << t.error().message();
    } else {
      ASSERT_FALSE(t) << c.name;
      EXPECT_EQ(t.error().message(), c.error) << c.name;
    }
  }
  // Listing leaves the escaping ones out.
  auto list = ListTemplates();
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& t : *list) names.push_back(t.name);
  // Of the seven folders only the two with an empty expected error remain, sorted by folder name.
  EXPECT_EQ(names, (std::vector<std::string>{"inner-link", "sub-ok"}));
}

}  // namespace
}  // namespace quillet::generators
