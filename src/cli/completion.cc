/*
 * Turns the command tree into completion scripts for bash, zsh, fish and PowerShell, and builds
 * the command that prints them. nodes() flattens the tree into Node records, parents before
 * children; the generators render these as tables or rules keyed by command path and set them into
 * a fixed script. When completing, a script replays the words before the cursor, extends the path
 * at a subcommand name, skips flag values, and then offers values, flags, words or file names. A
 * script is a snapshot of the tree, so it has to be generated again after commands or flags
 * change.
 */
#include "src/cli/completion.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quillet::cli {
namespace {

// One command of the tree as the scripts see it.
struct Node {
  // Key of the tables in the scripts. They rebuild it by adding a blank and the next command word
  // to the root's name, so it must keep the form that CommandPath gives.
  std::string path;  // "quillet templates install"
  // Words that may follow: subcommand names (or, for `help`, the commands it
  // explains) with their one-line help.
  std::vector<std::pair<std::string, std::string>> words;
  // False for the root's help command, whose words are arguments. Typing one must not extend the
  // path: `quillet help templates` is not a command and has no node.
  bool words_are_commands = true;
  // Borrowed from the tree, which has to outlive the node.
  std::vector<const Flag*> flags;  // every flag the command accepts, by name
};

// Recognises help by place and name: its parent is the root, the command without a parent. Being
// unavailable is part of the test, so an ordinary command named "help" is handled like its
// siblings.
bool isHelpCommand(const Command& cmd) {
  return cmd.Parent() != nullptr && cmd.Parent()->Parent() == nullptr && cmd.Name() == "help" &&
         !cmd.IsAvailableCommand();
}

// Names and one-line helps of the subcommands to suggest, in the order of Commands(). Help fails
// IsAvailableCommand, so with_help lets it in explicitly.
std::vector<std::pair<std::string, std::string>> offeredCommands(const Command& cmd,
                                                                 bool with_help) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Command* c : cmd.Commands()) {
    if (c->IsAvailableCommand() || (with_help && isHelpCommand(*c))) {
      out.emplace_back(c->Name(), c->short_help());
    }
  }
  return out;
}

// Appends the node of cmd and then those of its subtree, depth first.
void collect(const Command& cmd, std::vector<Node>& out) {
  // The filter at the recursion below already drops hidden subcommands, but it does not look at
  // hidden() for help, and the root passes no filter.
  if (cmd.hidden()) return;
  Node node;
  node.path = cmd.CommandPath();
  if (isHelpCommand(cmd)) {
    // Help explains the commands directly under the root, so its words come from there and not
    // from its own children. It does not offer itself as a topic.
    node.words = offeredCommands(cmd.Root(), /*with_help=*/false);
    node.words_are_commands = false;
  } else {
    node.words = offeredCommands(cmd, /*with_help=*/true);
  }
  for (const Flag* f : cmd.LocalFlags()) {
    if (!f->hidden()) node.flags.push_back(f);
  }
  for (const Flag* f : cmd.InheritedFlags()) {
    if (!f->hidden()) node.flags.push_back(f);
  }
  // Local and inherited flags arrive as two lists; sorting by name merges them, so the scripts do
  // not depend on where a flag was defined.
  std::sort(node.flags.begin(), node.flags.end(),
            [](const Flag* a, const Flag* b) { return a->name() < b->name(); });
  // The node is moved before the recursion, which puts a parent ahead of its children; `node` must
  // not be used after this.
  out.push_back(std::move(node));
  for (const Command* c : cmd.Commands()) {
    // The same choice as in offeredCommands with help included, so a word offered as a subcommand
    // also gets a node that describes it.
    if (c->IsAvailableCommand() || isHelpCommand(*c)) collect(*c, out);
  }
}

std::vector<Node> nodes(Command& root) {
  // Adds help, version and completion first; without them the scripts would lack entries that the
  // parser accepts. This changes the tree, hence the non-const root.
  root.InitDefaults();
  std::vector<Node> out;
  collect(root, out);
  return out;
}

// The spellings of a flag on the command line: "--name" and "-n".
std::vector<std::string> spellings(const Flag& f) {
  // The long form comes first, and '\0' means there is no short one. A flag "out" with shorthand o
  // gives "--out" and "-o".
  std::vector<std::string> out = {"--" + f.name()};
  if (f.shorthand() != '\0') out.push_back(std::string("-") + f.shorthand());
  return out;
}

// A word in single quotes for bash and zsh.
std::string shQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes here, so the string is closed, an
      // escaped quote added and the string opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// A word in single quotes for fish, which escapes \ and ' inside them.
std::string fishQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

// A word in single quotes for PowerShell, which doubles ' inside them.
std::string psQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // Written twice, a quote stands for itself: it's becomes 'it''s'.
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Help texts are shown on one line.
std::string oneLine(std::string_view s) {
  // The tables and rules are written one entry per line, and a line break in a help text would
  // split an entry.
  std::string out(s);
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// Makes the program name usable inside shell function names: "my-app" becomes "my_app". The cast
// is needed because isalnum is undefined for negative char values.
std::string identifier(std::string_view name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// Quotes the words one by one but leaves the separator bare, so that the shell still sees it as
// syntax. An empty list gives an empty string, which makes "=()" an empty array in the callers.
std::string joinWords(const std::vector<std::string>& words,
                      std::string (*quote)(std::string_view), std::string_view sep = " ") {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += sep;
    out += quote(words[i]);
  }
  return out;
}

// The case arms (path|flag -> values) shared by the bash and zsh scripts.
std::string shellValueArms(const std::vector<Node>& all, std::string_view var,
                           std::string_view arm_open, std::string_view indent) {
  // For a flag --out/-o of `app run` with the values one and two, the bash arm reads 'app
  // run|--out'|'app run|-o') __app_values=('one' 'two') ;; where the quoted bars belong to the
  // keys and the bare one separates two patterns.
  std::string out;
  for (const Node& n : all) {
    for (const Flag* f : n.flags) {
      // Value flags with nothing to offer get no arm. They fall through to the script's last arm,
      // which returns 1 and makes the caller complete file names.
      if (!f->TakesValue() || f->completions().empty()) continue;
      std::vector<std::string> keys;
      for (const std::string& s : spellings(*f)) keys.push_back(n.path + "|" + s);
      out += fmt::format("{}{}{}) {}=({}) ;;\n", indent, arm_open, joinWords(keys, shQuote, "|"),
                         var, joinWords(f->completions(), shQuote));
    }
  }
  return out;
}

}  // namespace

// Writes the bash script. Only names are used: the replies are plain words, so the help texts
// collected in the nodes are dropped.
std::string BashCompletion(Command& root) {
  const std::vector<Node> all = nodes(root);
  const std::string name = root.Name();
  const std::string fn = identifier(name);
  std::string describe;
  for (const Node& n : all) {
    std::vector<std::string> cmds, args, flags, vflags;
    // Subcommands and help topics go to different arrays because the script extends the path only
    // for words found in the cmds array; words in args are offered and nothing more.
    for (const auto& [word, help] : n.words) (n.words_are_commands ? cmds : args).push_back(word);
    for (const Flag* f : n.flags) {
      for (const std::string& s : spellings(*f)) {
        flags.push_back(s);
        // Both spellings are recorded, since the script compares the typed word literally to learn
        // whether the next one is a value.
        if (f->TakesValue()) vflags.push_back(s);
      }
    }
    // One case arm per command path. It sets the four arrays even when they are empty, so nothing
    // from the previous path survives a step down the tree.
    describe += fmt::format(
        "    {})\n"
        "        __{fn}_cmds=({})\n"
        "        __{fn}_args=({})\n"
        "        __{fn}_flags=({})\n"
        "        __{fn}_vflags=({})\n"
        "        ;;\n",
        shQuote(n.path), joinWords(cmds, shQuote), joinWords(args, shQuote),
        joinWords(flags, shQuote), joinWords(vflags, shQuote), fmt::arg("fn", fn));
  }
  // The prefix built from fn keeps this array apart from other names in the user's shell.
  std::string values = shellValueArms(all, "__" + fn + "_values", "", "    ");

  // Doubled braces come out as single ones; {describe} and {values} end in a line break or are
  // empty, so the text after them stays valid. The helpers fill arrays that _{fn} declares local,
  // which works through bash's dynamic scoping. Readline may split `--out=dir` into `--out`, `=`
  // and `dir`: the loop keeps the flag pending over "=", and a current word "=" counts as an empty
  // value. Where the word stays whole, compgen -P puts the `--out=` back in front of the values.
  return fmt::format(R"SH(# bash completion for {name}
#
# Load it into the current shell:     source <({name} completion bash)
# Load it in every new shell:         {name} completion bash > /etc/bash_completion.d/{name}

# Sets what the command at path $1 offers: subcommands, other words,
# flags, and the flags that take a value.
__{fn}_describe() {{
    __{fn}_cmds=() __{fn}_args=() __{fn}_flags=() __{fn}_vflags=()
    case "$1" in
{describe}    esac
}}

# Sets the values offered for flag $2 of the command at path $1; fails when
# the flag takes a file name.
__{fn}_flag_values() {{
    __{fn}_values=()
    case "$1|$2" in
{values}    *) return 1 ;;
    esac
}}

__{fn}_contains() {{
    local word=$1 item
    shift
    for item in "$@"; do
        [[ $item == "$word" ]] && return 0
    done
    return 1
}}

__{fn}_files() {{
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}}

__{fn}_offer() {{
    local cur=$1
    shift
    mapfile -t COMPREPLY < <(compgen -W "$*" -- "$cur")
}}

_{fn}() {{
    local cur=${{COMP_WORDS[COMP_CWORD]}}
    local cmdpath={qname} word flag= i dashdash=0
    local -a __{fn}_cmds __{fn}_args __{fn}_flags __{fn}_vflags __{fn}_values
    COMPREPLY=()
    __{fn}_describe "$cmdpath"
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${{COMP_WORDS[i]}}
        if [[ -n $flag ]]; then
            # The value of the flag before it; "--flag=value" may arrive as
            # three words when "=" breaks words.
            [[ $word == = ]] || flag=
            continue
        fi
        ((dashdash)) && continue
        case $word in
        --) dashdash=1 ;;
        -*=*) ;;
        -*) __{fn}_contains "$word" "${{__{fn}_vflags[@]}}" && flag=$word ;;
        *)
            if __{fn}_contains "$word" "${{__{fn}_cmds[@]}}"; then
                cmdpath="$cmdpath $word"
                __{fn}_describe "$cmdpath"
            fi
            ;;
        esac
    done

    if [[ -n $flag ]]; then
        [[ $cur == = ]] && cur=
        if __{fn}_flag_values "$cmdpath" "$flag"; then
            __{fn}_offer "$cur" "${{__{fn}_values[@]}}"
        else
            __{fn}_files "$cur"
        fi
        return 0
    fi
    if ((!dashdash)) && [[ $cur == -* ]]; then
        if [[ $cur == -*=* ]]; then
            flag=${{cur%%=*}}
            if __{fn}_flag_values "$cmdpath" "$flag"; then
                mapfile -t COMPREPLY < <(compgen -P "$flag=" -W "${{__{fn}_values[*]}}" -- "${{cur#*=}}")
            fi
            return 0
        fi
        __{fn}_offer "$cur" "${{__{fn}_flags[@]}}"
        return 0
    fi
    if ((${{#__{fn}_cmds[@]}})); then
        __{fn}_offer "$cur" "${{__{fn}_cmds[@]}}"
    elif ((${{#__{fn}_args[@]}})); then
        __{fn}_offer "$cur" "${{__{fn}_args[@]}}"
    else
        __{fn}_files "$cur"
    fi
    return 0
}}

complete -F _{fn} {name}
)SH",
                     fmt::arg("name", name), fmt::arg("qname", shQuote(name)), fmt::arg("fn", fn),
                     fmt::arg("describe", describe), fmt::arg("values", values));
}

// Writes the zsh script, which finds the command path like the bash one but can show help texts
// beside the words.
std::string ZshCompletion(Command& root, bool descriptions) {
  const std::vector<Node> all = nodes(root);
  const std::string name = root.Name();
  const std::string fn = identifier(name);
  // Builds the "word:help" form that zsh's _describe reads, for example "run:Run a file". Without
  // descriptions or help text it is the bare word, which _describe accepts too.
  auto entry = [descriptions](std::string_view word, std::string_view help) {
    std::string e(word);
    if (descriptions && !help.empty()) e += ":" + oneLine(help);
    return e;
  };
  std::string describe;
  for (const Node& n : all) {
    std::vector<std::string> words, flags, vflags;
    for (const auto& [word, help] : n.words) words.push_back(entry(word, help));
    for (const Flag* f : n.flags) {
      for (const std::string& s : spellings(*f)) {
        flags.push_back(entry(s, f->usage()));
        // Stored without help text, because the script looks for an exact match with the typed
        // word.
        if (f->TakesValue()) vflags.push_back(s);
      }
    }
    // The target array tells the script what the words are: cmds can extend the path, args are
    // only offered.
    describe += fmt::format(
        "  ({})\n"
        "    {}=({})\n"
        "    flags=({})\n"
        "    vflags=({})\n"
        "    ;;\n",
        shQuote(n.path), n.words_are_commands ? "cmds" : "args", joinWords(words, shQuote),
        joinWords(flags, shQuote), joinWords(vflags, shQuote));
  }
  // Zsh arms here open with a parenthesis and fill `values`, an array local to the completion
  // function; otherwise they equal the bash ones.
  std::string values = shellValueArms(all, "values", "(", "  ");

  // The helpers write to arrays declared local in _{fn}, so __{fn}_describe must run after those
  // declarations. Zsh arrays start at 1 and words[1] is the program, so the loop begins at 2. The
  // (Ie) subscript gives the index of an exact match or 0, which makes it a truth value. Names are
  // cut at the first colon before the comparison, as cmds may carry descriptions. For `--out=di`,
  // compset moves `--out=` out of the word to match, leaving "di" to compare with the values.
  return fmt::format(R"SH(#compdef {name}
# zsh completion for {name}
#
# Load it into the current shell:  source <({name} completion zsh)
# Load it in every new shell:      {name} completion zsh > "${{fpath[1]}}/_{name}"

compdef _{fn} {name}

__{fn}_describe() {{
  cmds=() args=() flags=() vflags=()
  case $1 in
{describe}  esac
}}

__{fn}_flag_values() {{
  values=()
  case "$1|$2" in
{values}  (*) return 1 ;;
  esac
}}

_{fn}() {{
  local cmdpath={qname} word flag= cur=${{words[CURRENT]}}
  local -i i dashdash=0
  local -a cmds args flags vflags values names
  __{fn}_describe $cmdpath
  for ((i = 2; i < CURRENT; i++)); do
    word=${{words[i]}}
    if [[ -n $flag ]]; then
      flag=
      continue
    fi
    (( dashdash )) && continue
    case $word in
    (--) dashdash=1 ;;
    (-*=*) ;;
    (-*) (( ${{vflags[(Ie)$word]}} )) && flag=$word ;;
    (*)
      names=(${{cmds%%:*}})
      if (( ${{names[(Ie)$word]}} )); then
        cmdpath="$cmdpath $word"
        __{fn}_describe $cmdpath
      fi
      ;;
    esac
  done

  if [[ -n $flag ]]; then
    if __{fn}_flag_values $cmdpath $flag; then
      compadd -a values
    else
      _files
    fi
    return
  fi
  if (( ! dashdash )) && [[ $cur == -* ]]; then
    if [[ $cur == -*=* ]]; then
      flag=${{cur%%=*}}
      compset -P '*='
      if __{fn}_flag_values $cmdpath $flag; then
        compadd -a values
      else
        _files
      fi
      return
    fi
    _describe -t flags 'flag' flags
    return
  fi
  if (( ${{#cmds}} )); then
    _describe -t commands 'command' cmds
  elif (( ${{#args}} )); then
    _describe -t commands 'command' args
  else
    _files
  fi
}}

# Run at once when autoloaded from $fpath; only define when sourced.
if [ "$funcstack[1]" = "_{fn}" ]; then
  _{fn} "$@"
fi
)SH",
                     fmt::arg("name", name), fmt::arg("qname", shQuote(name)), fmt::arg("fn", fn),
                     fmt::arg("describe", describe), fmt::arg("values", values));
}

// Writes the fish script. Fish takes declarative rules instead of one completion function, so
// every word and flag becomes a `complete` line with a condition on the current path.
std::string FishCompletion(Command& root, bool descriptions) {
  const std::vector<Node> all = nodes(root);
  const std::string name = root.Name();
  const std::string fn = identifier(name);
  // The first two become switch arms that the path finder consults; `lines` gathers the rules
  // themselves.
  std::string children, vflag_arms, lines;
  for (const Node& n : all) {
    std::vector<std::string> cmds, vflags;
    // Help topics stay out of the children table, so the path stops at help; their rules are still
    // written below, so they are offered.
    if (n.words_are_commands) {
      for (const auto& [word, help] : n.words) cmds.push_back(word);
    }
    for (const Flag* f : n.flags) {
      if (f->TakesValue()) {
        for (const std::string& s : spellings(*f)) vflags.push_back(s);
      }
    }
    // A path without subcommands needs no arm: the switch prints nothing, and `contains` then
    // finds no match.
    if (!cmds.empty()) {
      children += fmt::format("        case {}\n            printf '%s\\n' {}\n",
                              fishQuote(n.path), joinWords(cmds, fishQuote));
    }
    if (!vflags.empty()) {
      vflag_arms += fmt::format("        case {}\n            printf '%s\\n' {}\n",
                                fishQuote(n.path), joinWords(vflags, fishQuote));
    }

    // Quoted twice, because the condition is itself a fish command inside an argument: for the
    // path `app run` it reads '__app_at \'app run\''. Quoted once, the path would fall apart at
    // the blank when fish runs the condition.
    const std::string cond = fishQuote(fmt::format("__{}_at {}", fn, fishQuote(n.path)));
    // Gives the whole " -d ..." option or nothing, so the callers can append it without a test.
    auto desc = [&](std::string_view help) {
      return descriptions && !help.empty() ? " -d " + fishQuote(oneLine(help)) : std::string();
    };
    lines += fmt::format("\n# {}\n", n.path);
    // Commands that offer no words get no -f rule here, which leaves fish's file names available
    // for their arguments.
    if (!n.words.empty()) {
      // Words to choose from rather than file names.
      lines += fmt::format("complete -c {} -n {} -f\n", name, cond);
      for (const auto& [word, help] : n.words) {
        lines += fmt::format("complete -c {} -n {} -f -a {}{}\n", name, cond, fishQuote(word),
                             desc(help));
      }
    }
    for (const Flag* f : n.flags) {
      std::string opts;
      if (f->shorthand() != '\0') opts += fmt::format(" -s {}", f->shorthand());
      opts += " -l " + fishQuote(f->name());
      if (f->TakesValue()) {
        // Three kinds of flag: a switch adds no option, a free value requires an argument and
        // allows files (-r -F), and a value with suggestions requires one without files (-x).
        if (f->completions().empty()) {
          opts += " -r -F";
        } else {
          // The suggestions go in as one argument, which fish splits at blanks: one and two become
          // -a 'one two'.
          opts += " -x -a " + fishQuote(fmt::format("{}", fmt::join(f->completions(), " ")));
        }
      }
      lines += fmt::format("complete -c {} -n {}{}{}\n", name, cond, opts, desc(f->usage()));
    }
  }

  // __{fn}_path replays the finished words: a value flag sets skip for one word, `--name=value`
  // needs no skip, and "--" stops the search for flags and commands. The rules compare its result
  // with their own path, so only those of the current command apply. `complete -e` comes before
  // the rules so that loading the script again replaces the old ones; after them it would erase
  // what was just defined.
  return fmt::format(R"FISH(# fish completion for {name}
#
# Load it into the current shell:  {name} completion fish | source
# Load it in every new shell:      {name} completion fish > ~/.config/fish/completions/{name}.fish

function __{fn}_children --argument-names cmdpath
    switch $cmdpath
{children}    end
end

function __{fn}_value_flags --argument-names cmdpath
    switch $cmdpath
{vflags}    end
end

# The command path the words before the cursor lead to, e.g. "{name} templates".
function __{fn}_path
    set -l tokens (commandline -opc)
    set -l cmdpath {qname}
    set -l skip 0
    set -l dashdash 0
    for tok in $tokens[2..-1]
        if test $skip -eq 1
            set skip 0
            continue
        end
        if test $dashdash -eq 1
            continue
        end
        switch $tok
            case '--'
                set dashdash 1
            case '-*=*'
            case '-*'
                if contains -- $tok (__{fn}_value_flags $cmdpath)
                    set skip 1
                end
            case '*'
                if contains -- $tok (__{fn}_children $cmdpath)
                    set cmdpath "$cmdpath $tok"
                end
        end
    end
    echo $cmdpath
end

function __{fn}_at --argument-names want
    test (__{fn}_path) = $want
end

complete -c {name} -e
{lines})FISH",
                     fmt::arg("name", name), fmt::arg("qname", fishQuote(name)), fmt::arg("fn", fn),
                     fmt::arg("children", children), fmt::arg("vflags", vflag_arms),
                     fmt::arg("lines", lines));
}

// Writes the PowerShell script: four hashtables and one argument completer that reads them.
std::string PowerShellCompletion(Command& root, bool descriptions) {
  const std::vector<Node> all = nodes(root);
  const std::string name = root.Name();
  // One table entry: N is inserted, D is shown as the tooltip. D is an empty string without
  // descriptions, and the script then shows N, since a CompletionResult does not accept an empty
  // tooltip.
  auto item = [descriptions](std::string_view word, std::string_view help) {
    return fmt::format("@{{ N = {}; D = {} }}", psQuote(word),
                       psQuote(descriptions ? oneLine(help) : std::string()));
  };
  std::string commands, flags, vflags, values;
  for (const Node& n : all) {
    // A path without words must be left out, not stored empty: the script tests ContainsKey on
    // this table and otherwise returns, which leaves file names to PowerShell.
    if (!n.words.empty()) {
      std::vector<std::string> items;
      for (const auto& [word, help] : n.words) items.push_back(item(word, help));
      commands += fmt::format("        {} = @({})\n", psQuote(n.path), fmt::join(items, ", "));
    }
    std::vector<std::string> items, takes;
    for (const Flag* f : n.flags) {
      for (const std::string& s : spellings(*f)) {
        items.push_back(item(s, f->usage()));
        if (f->TakesValue()) takes.push_back(psQuote(s));
        // Keyed by path and spelling, so a flag with a shorthand gives two entries, such as 'app
        // run --out' and 'app run -o'. A flag without suggestions has none, and the script then
        // returns without an offer.
        if (f->TakesValue() && !f->completions().empty()) {
          std::vector<std::string> quoted;
          for (const std::string& v : f->completions()) quoted.push_back(psQuote(v));
          values += fmt::format("        {} = @({})\n", psQuote(n.path + " " + s),
                                fmt::join(quoted, ", "));
        }
      }
    }
    // Written for every node, even with no flags, because the script also uses the keys of this
    // table as the list of known command paths.
    flags += fmt::format("        {} = @({})\n", psQuote(n.path), fmt::join(items, ", "));
    vflags += fmt::format("        {} = @({})\n", psQuote(n.path), fmt::join(takes, ", "));
  }

  // A word extends the path only if it is offered there and "$path $w" is a key of $flags. This is
  // what stops at help: `app help run` offers "run", but no node has that path. Words count as
  // finished when they end before the cursor, so the one being typed is left out of the replay.
  // $pending holds a value flag whose value comes next: it is cleared when the value is passed,
  // and if still set at the end, its values are offered.
  return fmt::format(R"PS(# powershell completion for {name}
#
# Load it into the current session:  {name} completion powershell | Out-String | Invoke-Expression
# Load it in every new session:      add that line to your PowerShell profile.

Register-ArgumentCompleter -Native -CommandName {qname} -ScriptBlock {{
    param($WordToComplete, $CommandAst, $CursorPosition)

    # Words that may follow each command: subcommands, or what help explains.
    $words = @{{
{commands}    }}
    $flags = @{{
{flags}    }}
    # Flags that take a value, and the values offered for some of them.
    $valueFlags = @{{
{vflags}    }}
    $flagValues = @{{
{values}    }}

    $before = @($CommandAst.CommandElements |
        Where-Object {{ $_.Extent.EndOffset -lt $CursorPosition }} |
        ForEach-Object {{ $_.ToString() }})
    $path = {qname}
    $pending = $null
    $dashdash = $false
    for ($i = 1; $i -lt $before.Count; $i++) {{
        $w = $before[$i]
        if ($pending) {{ $pending = $null; continue }}
        if ($dashdash) {{ continue }}
        if ($w -eq '--') {{ $dashdash = $true; continue }}
        if ($w.StartsWith('-')) {{
            if (-not $w.Contains('=') -and ($valueFlags[$path] -contains $w)) {{ $pending = $w }}
            continue
        }}
        $names = @($words[$path] | ForEach-Object {{ $_.N }})
        if ($names -contains $w -and $flags.ContainsKey("$path $w")) {{ $path = "$path $w" }}
    }}

    if ($pending) {{
        $candidates = $flagValues["$path $pending"]
        if (-not $candidates) {{ return }}  # a file name: PowerShell's own completion
        $offer = @($candidates | ForEach-Object {{ @{{ N = $_; D = '' }} }})
    }} elseif (-not $dashdash -and $WordToComplete.StartsWith('-')) {{
        $offer = @($flags[$path])
    }} elseif ($words.ContainsKey($path)) {{
        $offer = @($words[$path])
    }} else {{
        return  # file names
    }}
    foreach ($o in $offer) {{
        if ($o.N -like "$WordToComplete*") {{
            $tip = if ($o.D) {{ $o.D }} else {{ $o.N }}
            [System.Management.Automation.CompletionResult]::new($o.N, $o.N, 'ParameterValue', $tip)
        }}
    }}
}}
)PS",
                     fmt::arg("name", name), fmt::arg("qname", psQuote(name)),
                     fmt::arg("commands", commands), fmt::arg("flags", flags),
                     fmt::arg("vflags", vflags), fmt::arg("values", values));
}

// Builds `completion` with one subcommand per shell and hands ownership to the caller; nothing
// here attaches it to the root. The root supplies its name for the help texts now, while the tree
// itself is read when a script is requested.
std::unique_ptr<Command> newCompletionCommand(Command& root) {
  const std::string name = root.Name();
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      fmt::format("Generate the autocompletion script for {} for the specified shell.\n"
                  "See each sub-command's help for details on how to use the generated script.",
                  name));
  completion->SetArgs(NoArgs());

  struct Shell {
    const char* name;
    std::string long_help;
    // A plain function pointer, so the handler below can keep a copy that does not depend on this
    // local table.
    std::string (*generate)(Command&, bool);
  };
  // Bash needs the lambda because its generator has no parameter for descriptions; having no
  // captures, it converts to the pointer type. The others match the signature and are named
  // directly. In the texts, {0} repeats the program name and doubled braces print as single ones.
  const Shell shells[] = {
      {"bash",
       fmt::format("Generate the autocompletion script for the bash shell.\n\n"
                   "To load completions in your current shell session:\n\n"
                   "\tsource <({0} completion bash)\n\n"
                   "To load completions for every new session, execute once:\n\n"
                   "\t{0} completion bash > /etc/bash_completion.d/{0}\n\n"
                   "You will need to start a new shell for this setup to take effect.",
                   name),
       [](Command& r, bool) { return BashCompletion(r); }},
      {"zsh",
       fmt::format("Generate the autocompletion script for the zsh shell.\n\n"
                   "If shell completion is not already enabled in your environment you will need\n"
                   "to enable it. You can execute the following once:\n\n"
                   "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
                   "To load completions in your current shell session:\n\n"
                   "\tsource <({0} completion zsh)\n\n"
                   "To load completions for every new session, execute once:\n\n"
                   "\t{0} completion zsh > \"${{fpath[1]}}/_{0}\"\n\n"
                   "You will need to start a new shell for this setup to take effect.",
                   name),
       ZshCompletion},
      {"fish",
       fmt::format("Generate the autocompletion script for the fish shell.\n\n"
                   "To load completions in your current shell session:\n\n"
                   "\t{0} completion fish | source\n\n"
                   "To load completions for every new session, execute once:\n\n"
                   "\t{0} completion fish > ~/.config/fish/completions/{0}.fish\n\n"
                   "You will need to start a new shell for this setup to take effect.",
                   name),
       FishCompletion},
      {"powershell",
       fmt::format("Generate the autocompletion script for powershell.\n\n"
                   "To load completions in your current shell session:\n\n"
                   "\t{0} completion powershell | Out-String | Invoke-Expression\n\n"
                   "To load completions for every new session, add the output of the above "
                   "command\nto your powershell profile.",
                   name),
       PowerShellCompletion},
  };
  for (const Shell& shell : shells) {
    Command& sub = completion->AddCommand(
        shell.name, fmt::format("Generate the autocompletion script for {}", shell.name),
        shell.long_help);
    // No variable is bound here, so the handler reads the value back from the flag itself. That
    // keeps the result with the command and needs no storage that outlives this function.
    sub.Flags().Bool("no-descriptions", '\0', false, "disable completion descriptions");
    // The usage line then reads `completion bash` after the program name, without "[flags]",
    // although the command does have flags.
    sub.SetArgs(NoArgs()).SetDisableFlagsInUseLine(true);
    // Copied out of the loop entry: the handler runs after `shells` is destroyed, so capturing
    // `shell` by reference would leave it dangling.
    auto generate = shell.generate;
    sub.SetRun([generate](Command& cmd, const std::vector<std::string>&) {
      // The lookup cannot return nullptr, as the flag was registered on this same command above.
      // The option is negative, hence the "!": without it, descriptions are on.
      const bool descriptions = !cmd.LookupFlag("no-descriptions")->BoolValue();
      // Starts from the root of the tree the command now belongs to, so commands added after this
      // function ran are included. The script goes through PrintOut and follows a writer set with
      // SetOut.
      cmd.PrintOut(generate(cmd.Root(), descriptions));
    });
  }
  return completion;
}

}  // namespace quillet::cli
