// The template catalogue: finds templates through the registry
// (config.yaml) and through a `templates` folder located by asset search,
// and turns their folders into Template descriptors.
//
// Listing is tolerant (broken templates are left out silently); loading one
// template is strict once its folder has been chosen.
#ifndef QUILLET_SRC_GENERATORS_CATALOGUE_H_
#define QUILLET_SRC_GENERATORS_CATALOGUE_H_

#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/generators/template.h"

namespace quillet::generators {

// Loads the template named by `ref` ("name" or "name:version"). A registry
// entry (exact version, else the highest) whose folder exists wins, and its
// errors are final; otherwise the folder templates/<name> found by asset
// search is used (the version is ignored there; a name that is not a single
// path element never matches a folder). When neither exists: with no
// template anywhere, templatesNotFoundError(); otherwise "unknown template
// \"<ref>\"[ (did you mean <names>?)|( template <name> has no such
// version)]; available templates: <name[:version], ...>[ (registry not
// read: <why>)]".
base::Result<Template> LoadTemplate(std::string_view ref);

// Every template that can be found: registry entries first, in file order,
// then the templates folder's, except those whose name and (empty) version
// an earlier one already has. Fails with templatesNotFoundError() when the
// result would be empty.
base::Result<std::vector<Template>> ListTemplates();

// The loadable templates directly under the folder `dir`, in ascending order
// of their folder names; entries that are not folders (symbolic links
// included) and folders that fail to load are skipped.
base::Result<std::vector<Template>> listTemplatesFromFS(std::string_view dir);

// One template folder; `name` stands in when the metadata names none.
base::Result<Template> loadTemplateFromFS(std::string_view dir, std::string_view name);

// The normalised metadata.yml of the folder `dir`.
base::Result<TemplateConfig> loadTemplateConfigFromFS(std::string_view dir, std::string_view name);

// The full path of the template file of a folder; it must be a regular file.
base::Result<std::string> resolveTemplateFileFS(std::string_view dir, TemplateType type,
                                                std::string_view override_file);

// The error reported when no template can be found; it tells the user how
// to install templates and where the registry is expected.
base::Error templatesNotFoundError();

}  // namespace quillet::generators

#endif  // QUILLET_SRC_GENERATORS_CATALOGUE_H_
