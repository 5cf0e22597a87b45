/*
 * Writes LaTeX source into a working folder, runs one engine over it as a child process and turns
 * the outcome into a status. AddOutputFolder comes first, because Compile and executeLaTeXCommand
 * join their paths to the output_folder_ it sets. Compile copies the support files, writes the
 * source and passes its path on; executeLaTeXCommand then builds a private environment, runs the
 * engine, scans the log and reports. Failures on this path are built by teXRunFailure in the shape
 * FindTeXRunFailure looks for. Engine detection stands apart and only walks kLaTeXEngines.
 */
#include "src/compilers/latex.h"
#include "src/compilers/latex_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "src/base/file_system.h"
#include "src/compilers/luatex_cache.h"
#include "src/compilers/process.h"
#include "src/utils/paths.h"

namespace quillet::compilers {

namespace {

constexpr std::string_view kNoEngineMessage =
    "no LaTeX engine found\n"
    "\n"
    "Please install one of the following:\n"
    "  - TeX Live:   https://www.tug.org/texlive/\n"
    "  - MiKTeX:     https://miktex.org/download\n"
    "  - MacTeX:     https://www.tug.org/mactex/ (macOS)";

base::Result<std::string> makeTempFolder(std::string_view prefix) {
  // The prefix "quillet" gives the template quilletXXXXXX under the temporary directory; six
  // trailing X's are the form mkdtemp replaces with a unique suffix.
  return base::MakeTempFolder(utils::JoinPath(base::TempDir(), std::string(prefix) + "XXXXXX"));
}

// Works on the text of the path, which need not exist: "out" seen from /home/u becomes
// /home/u/out, and an empty path becomes the current directory. The engine runs inside the output
// folder, so a path left relative would be resolved from the wrong place.
base::Result<std::string> absolutePath(std::string_view folder) {
  std::string path(folder);
  if (path.empty() || path[0] != '/') {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return base::Fail(base::Errorf("getwd: {}", ec.message()));
    path = cwd.string() + "/" + path;
  }
  return utils::CleanPath(path);
}

// A failure of the compilation itself, told apart from the caller's own.
base::Error teXRunFailure(std::string message) {
  // The sentinel must stay the direct cause of the message: FindTeXRunFailure returns the error
  // right above it.
  return base::Error::WithCause(std::move(message), ErrTeXRunFailed);
}

// The result is a view into the argument and lives no longer than it; a path ending in a slash
// gives an empty view.
std::string_view lastPathElement(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What the engine's own kpsewhich says of the user's TeX folders, before
// the run moves HOME and the caches: the personal tree (TEXMFHOME, where
// packages of one's own live) and the cache folders (TEXMFCACHE).
struct TeXUserPaths {
  // Empty when kpsewhich gave no usable answer; the run then gets no TEXMFHOME override.
  std::string texmf_home;
  std::string texmf_cache;
};

TeXUserPaths teXUserPaths(const std::string& command) {
  std::string kpsewhich = "kpsewhich";
  // An engine given as /opt/tex/bin/lualatex is asked through /opt/tex/bin/kpsewhich, so that the
  // answer comes from the same installation. A bare name has no slash and leaves the lookup to
  // PATH.
  if (size_t slash = command.rfind('/'); slash != std::string::npos) {
    std::string beside = command.substr(0, slash + 1) + "kpsewhich";
    if (::access(beside.c_str(), X_OK) == 0) kpsewhich = beside;
  }
  CapturedOutput out;
  // A lookup that hangs or fails only costs what it was for, never the run.
  if (!RunCaptured({kpsewhich, "-expand-var=$TEXMFHOME\n$TEXMFCACHE"}, RunOptions{.timeout = std::chrono::seconds(10)},
                   &out)) {
    return {};
  }
  TeXUserPaths paths;
  std::string_view text = out.out;
  // The newline inside the -expand-var argument separates the two answers. Output without one
  // cannot be split, so both fields stay empty.
  size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return {};
  paths.texmf_home = std::string(text.substr(0, nl));
  std::string_view rest = text.substr(nl + 1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
  paths.texmf_cache = std::string(rest);
  return paths;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole string. Only
// the last extension goes: /w/cv.v2.tex becomes cv.v2.
std::string baseNameWithoutExt(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

}  // namespace

const base::Error* FindTeXRunFailure(const base::Error& err) {
  for (const base::Error* e = &err; e != nullptr; e = e->cause()) {
    const base::Error* cause = e->cause();
    // Is may also match an error that merely wraps the sentinel, so the cause must in addition be
    // the end of the chain. For wrapper, failure, sentinel, the wrapper is passed over because its
    // cause has a cause, and the failure is returned.
    if (cause != nullptr && cause->Is(ErrTeXRunFailed) && cause->cause() == nullptr) return e;
  }
  return nullptr;
}

bool EngineWritesPDF(std::string_view command) {
  std::string_view name = lastPathElement(command);
  // Whole names are compared after the suffix is cut: latex-dev becomes latex and counts as DVI,
  // while pdflatex-dev becomes pdflatex and does not.
  if (name.ends_with("-dev")) name.remove_suffix(4);
  static constexpr std::string_view kDVIEngines[] = {"latex", "platex", "uplatex", "dvilualatex",
                                                      "dviluatex", "tex", "etex"};
  return std::find(std::begin(kDVIEngines), std::end(kDVIEngines), name) == std::end(kDVIEngines);
}

// Collects each character once, in order of first appearance. The line "Missing character: There
// is no é in font cmr10!" yields "é".
std::vector<std::string> MissingCharacters(std::string_view log) {
  static constexpr std::string_view kStart = "Missing character: There is no ";
  static constexpr std::string_view kFont = " in font ";
  std::vector<std::string> found;
  for (size_t at = log.find(kStart); at != std::string_view::npos; at = log.find(kStart, at + 1)) {
    size_t from = at + kStart.size();
    size_t line_end = log.find('\n', from);
    // On a last line without a newline, npos as the count takes the rest of the log.
    std::string_view line = log.substr(from, line_end == std::string_view::npos ? line_end : line_end - from);
    size_t font = line.rfind(kFont);
    // Skips a message whose font part is not on the same line, or that has nothing before it.
    if (font == std::string_view::npos || font == 0) continue;
    std::string c(line.substr(0, font));
    if (std::find(found.begin(), found.end(), c) == found.end()) found.push_back(std::move(c));
  }
  return found;
}

LaTeXCompiler::LaTeXCompiler(std::string command, const base::Logger& logger)
    : command_(std::move(command)), logger_(logger) {}

// Only records the folder; its files are read at each Compile.
void LaTeXCompiler::LoadClasses(std::string_view folder) { classes_ = std::string(folder); }

base::Status LaTeXCompiler::AddOutputFolder(std::string_view folder) {
  // Both steps leave their failure in path, so one return below reports either, and output_folder_
  // keeps its old value unless both succeed.
  base::Result<std::string> path =
      folder.empty() ? makeTempFolder("quillet") : absolutePath(folder);
  if (path) {
    if (auto made = utils::EnsureDir(*path); !made) path = base::Fail(made.error());
  }
  if (!path) return base::Fail(teXRunFailure("Error setting output folder:" + path.error().message()));
  output_folder_ = *path;
  return {};
}

base::Result<std::string> LaTeXCompiler::Compile(std::string_view source, std::string_view base_name) {
  if (!classes_.empty()) {
    // A failed copy is only a warning, since the source may compile without these files.
    if (auto copied = copyDir(classes_, output_folder_); !copied) {
      logger_.Warn(fmt::format("Failed to copy LaTeX support files from {}: {}", classes_,
                               copied.error().message()));
    }
  }
  // Written after the copy, so that a support file of the same name does not replace the source.
  std::string tex_path = utils::JoinPath(output_folder_, fmt::format("{}.tex", base_name));
  if (auto written = base::WriteFile(tex_path, source, 0644); !written) {
    return base::Fail(teXRunFailure("Error creating LaTeX file:" + written.error().message()));
  }
  if (auto ran = executeLaTeXCommand(tex_path); !ran) return base::Fail(ran.error());
  return tex_path;
}

base::Status LaTeXCompiler::executeLaTeXCommand(const std::string& tex_path) {
  std::string absolute = tex_path;
  if (auto abs = absolutePath(tex_path)) absolute = *abs;
  // TeX names its log after the input file and writes it to the directory it runs in: cv.tex gives
  // cv.log in the output folder.
  std::string log_path = utils::JoinPath(output_folder_, baseNameWithoutExt(absolute) + ".log");

  // Everything the engine and its helpers (dvipdfmx, the font tools, the
  // Lua font loader) would write to the home, temporary or cache folders
  // goes into one folder inside the working folder, removed after the run.
  // LuaTeX reads the font cache kept between runs besides (luatex_cache.h),
  // and the user's own TeX tree stays where it is.
  std::string private_dir = utils::JoinPath(output_folder_, ".tex-home");
  std::error_code ec;
  // Creating tmp creates private_dir above it as well. The error_code overload keeps a failure
  // from throwing.
  std::filesystem::create_directories(private_dir + "/tmp", ec);
  TeXUserPaths user = teXUserPaths(command_);
  std::string texmf_cache = private_dir + "/texmf-var";
  std::optional<LuaTeXFontCache> font_cache;
  // The prefix test takes in lualatex and luatex but not dvilualatex; other engines keep the
  // private cache folder alone.
  if (lastPathElement(command_).starts_with("lua")) {
    auto shared = LuaTeXCacheFolder(command_);
    font_cache.emplace(shared ? *shared : "", texmf_cache);
    base::Status prepared = font_cache->Prepare(user.texmf_cache);
    // The reason the shared folder could not be found replaces whatever Prepare said, so the log
    // names the first cause.
    if (!shared) prepared = base::Fail(shared.error());
    if (!prepared) {
      logger_.Info(fmt::format("The LuaTeX font cache is not used, so this run indexes its fonts anew: {}",
                               prepared.error().message()));
    }
    // Taken even when Prepare failed: a missing cache costs time, not the run.
    texmf_cache = font_cache->SearchPath();
  }
  RunOptions run;
  run.dir = output_folder_;
  run.timeout = timeout_;
  // TEXMFOUTPUT belongs with the paranoid settings: kpathsea accepts absolute paths below that
  // folder, and the .tex file is passed to the engine as one.
  std::vector<std::string> overrides = {
      "HOME=" + private_dir,
      "TMPDIR=" + private_dir + "/tmp",
      "TMP=" + private_dir + "/tmp",
      "TEMP=" + private_dir + "/tmp",
      "TEXMFVAR=" + private_dir + "/texmf-var",
      "TEXMFCACHE=" + texmf_cache,
      "TEXMFCONFIG=" + private_dir + "/texmf-config",
      "XDG_CACHE_HOME=" + private_dir + "/cache",
      "XDG_CONFIG_HOME=" + private_dir + "/config",
      "XDG_DATA_HOME=" + private_dir + "/data",
      // kpathsea's paranoid rules: a document may read and write no file by
      // an absolute path outside its own folder, none in a parent folder
      // and no dot file; TeX's own trees are still searched as always.
      "openin_any=p",
      "openout_any=p",
      "TEXMFOUTPUT=" + output_folder_,
  };
  // The user's own packages stay found although HOME moves.
  if (!user.texmf_home.empty()) overrides.push_back("TEXMFHOME=" + user.texmf_home);
  run.env = EnvironmentWith(overrides);
  CapturedOutput output;
  // nonstopmode keeps the engine from waiting at a prompt when it meets a TeX error.
  auto ran = RunCaptured({command_, "-interaction=nonstopmode", absolute}, run, &output);
  // Only a run that succeeded leaves fonts known to be whole.
  if (ran && font_cache) {
    // Has to come before remove_all, because the cache folder handed to font_cache lies inside
    // private_dir.
    if (auto published = font_cache->Publish(); !published) {
      logger_.Warn(fmt::format("The fonts LuaTeX indexed in this run were not kept for the next: {}",
                               published.error().message()));
    } else if (*published > 0) {
      logger_.Debug("LuaTeX font cache updated", {{"folder", font_cache->SharedFolder()}, {"files", *published}});
    }
  }
  // Placed ahead of the returns below, so failed and timed-out runs are cleaned up too. The log
  // lies outside private_dir and can still be read.
  std::filesystem::remove_all(private_dir, ec);
  warnAboutMissingCharacters(log_path);
  // Tested before the general failure, which would otherwise catch a timeout too and lose its own
  // wording.
  if (!ran && ran.error().Is(ErrTimedOut)) {
    return base::Fail(teXRunFailure(fmt::format(
        "LaTeX engine {} {} (the time limit of one TeX run) and was stopped with every process it started\n\n"
        "Stdout:\n{}\n\nStderr:\n{}\n\nThe log so far is at: {}",
        command_, ran.error().message(), output.out, output.err, log_path)));
  }
  if (!ran) {
    // An engine that never started wrote no log: none is named.
    std::string log_hint = ::access(log_path.c_str(), F_OK) == 0
                               ? "For detailed error information, check the log file at: " + log_path
                               : command_ + " wrote no log file: the lines above are all it said";
    return base::Fail(teXRunFailure(fmt::format("LaTeX compilation failed with {}: {}\n\nStdout:\n{}\n\nStderr:\n{}\n\n{}",
                                                command_, ran.error().message(), output.out, output.err,
                                                log_hint)));
  }
  logger_.Info(fmt::format("Successfully compiled with {}", command_));
  return {};
}

void LaTeXCompiler::warnAboutMissingCharacters(const std::string& log_path) const {
  auto text = base::ReadFile(log_path);
  // An engine that never started may leave no log, and then there is nothing to warn about.
  if (!text) return;
  std::vector<std::string> missing = MissingCharacters(*text);
  if (missing.empty()) return;
  constexpr size_t kShown = 5;
  // With 7 missing characters, five are listed, followed by " and 2 more"; with 3, all are listed
  // and the suffix is empty.
  std::vector<std::string> shown(missing.begin(), missing.begin() + std::min(missing.size(), kShown));
  std::string more = missing.size() > kShown ? fmt::format(" and {} more", missing.size() - kShown) : "";
  logger_.Warn(fmt::format("The fonts used with {} lack {} character(s) of the document, which the PDF will not show: "
                           "{}{}",
                           command_, missing.size(), fmt::join(shown, ", "), more),
               {{"engine", command_}, {"missing_characters", missing.size()}});
}

// Does not ask what the engine writes, so it can return "latex", which NewAutoLaTeXCompiler passes
// over.
std::string DetectLaTeXEngine() {
  for (std::string_view engine : kLaTeXEngines) {
    if (LookPath(engine)) return std::string(engine);
  }
  return "";
}

std::vector<std::string> GetAvailableLaTeXEngines() {
  std::vector<std::string> found;
  for (std::string_view engine : kLaTeXEngines) {
    if (LookPath(engine)) found.emplace_back(engine);
  }
  return found;
}

base::Result<std::unique_ptr<Compiler>> NewAutoLaTeXCompiler(const base::Logger& logger) {
  // An engine that writes DVI would only end in "expected PDF was not
  // generated", so detection passes over it.
  std::string engine;
  for (std::string_view e : kLaTeXEngines) {
    // If latex is the only engine installed, EngineWritesPDF rejects it, engine stays empty and
    // the caller gets kNoEngineMessage.
    if (EngineWritesPDF(e) && LookPath(e)) {
      engine = std::string(e);
      break;
    }
  }
  if (engine.empty()) return base::Fail(base::Error(std::string(kNoEngineMessage)));
  logger.Info(fmt::format("Auto-detected LaTeX engine: {}", engine));
  return std::make_unique<LaTeXCompiler>(engine, logger);
}

// Copies one level only and stops at the first failure, leaving the files already copied in place.
base::Status copyDir(const std::string& src, const std::string& dst) {
  auto entries = base::ListDir(src);
  if (!entries) return base::Fail(entries.error());
  for (const base::DirEntry& entry : *entries) {
    std::string from = utils::JoinPath(src, entry.name);
    struct stat st;
    // lstat does not follow links, so a symbolic link is not a regular file here and is skipped
    // like a subfolder.
    if (::lstat(from.c_str(), &st) != 0) return base::Fail(SysError("lstat", from, errno));
    if (!S_ISREG(st.st_mode)) continue;
    if (auto copied = base::CopyFile(from, utils::JoinPath(dst, entry.name)); !copied) return copied;
  }
  return {};
}

}  // namespace quillet::compilers
