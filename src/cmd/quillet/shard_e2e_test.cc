// batch --shard as a user runs it: the slices of one batch side by side,
// the refused forms, the Kubernetes Indexed Job's pod command once per
// index, and the slices as the tasks of a real scheduler: a
// one-node Slurm cluster (munged, slurmctld and slurmd, Debian's slurm-wlm
// and munge) started under the test's own folder, on loopback, with a
// generated slurm.conf and MUNGE key, runs examples/cluster/slurm-batch.sh as
// a job array whose tasks all write into one output folder. The cluster is
// stopped and its processes gone when the test ends, whatever happened.
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include "testing/subprocess.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillet::testing::Eventually;
using quillet::testing::ReadFile;
using quillet::testing::RunProcess;
using quillet::testing::TempDir;
using ::testing::HasSubstr;

constexpr int kTasks = 4;
constexpr int kResumes = 40;

// The program's path: on PATH, or in the system folders daemons live in
// (which a user's PATH often leaves out).
std::optional<std::string> findProgram(const std::string& name) {
  std::vector<std::string> dirs;
  std::stringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string d; std::getline(path, d, ':');) dirs.push_back(d);
  for (const char* d : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) dirs.push_back(d);
  for (const auto& d : dirs) {
    fs::path p = fs::path(d) / name;
    if (!d.empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return std::nullopt;
}

// The test's own environment without any scheduler's variables (the suite
// may itself run as a Slurm job or in a Kubernetes pod), with `extra` added
// ("NAME=value"; a later entry of a name wins).
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (name.rfind("SLURM_", 0) == 0 || name.rfind("SBATCH_", 0) == 0 || name.rfind("SRUN_", 0) == 0 ||
        name.rfind("SALLOC_", 0) == 0 || name == "JOB_COMPLETION_INDEX") {
      continue;
    }
    vars[name] = entry;
  }
  for (const std::string& entry : extra) vars[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> out;
  for (auto& [name, entry] : vars) out.push_back(std::move(entry));
  return out;
}

// A TCP port on 127.0.0.1 that nothing listens on now.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// The processes whose environment holds `entry` ("NAME=value").
std::vector<pid_t> processesWithEnv(const std::string& entry) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string env = ReadFile(e.path() / "environ");
    std::stringstream entries(env);
    for (std::string item; std::getline(entries, item, '\0');) {
      if (item == entry) {
        out.push_back(std::stoi(name));
        break;
      }
    }
  }
  return out;
}

// A daemon in the foreground, in a process group of its own, its output
// into a log file.
class Daemon {
 public:
  Daemon() = default;
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  ~Daemon() { Stop(); }

  void Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& log) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::dup2(null, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }

  // Whether it has not ended. An ended daemon is left a zombie, not reaped,
  // so that its number (and its group's) cannot pass to another process
  // before Stop.
  bool Running() const {
    if (pid_ <= 0) return false;
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

  // SIGTERM, a few seconds to finish, then SIGKILL for the whole group
  // (while the ended leader still holds its number), and reaped.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    Eventually([&] { return !Running(); }, std::chrono::seconds(10));
    ::kill(-pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A Slurm cluster of one node (qnode, 8 processors) on 127.0.0.1, every file
// of it under `dir`, its daemons the test's children. Commands reach it
// through SLURM_CONF in Env().
class SlurmCluster {
 public:
  struct Programs {
    std::string munged, slurmctld, slurmd, sbatch, squeue, scancel, sinfo, scontrol;
  };

  static std::optional<Programs> Find() {
    Programs p;
    const std::vector<std::pair<std::string*, const char*>> wanted = {
        {&p.munged, "munged"}, {&p.slurmctld, "slurmctld"}, {&p.slurmd, "slurmd"}, {&p.sbatch, "sbatch"},
        {&p.squeue, "squeue"}, {&p.scancel, "scancel"},     {&p.sinfo, "sinfo"},   {&p.scontrol, "scontrol"}};
    for (auto [field, name] : wanted) {
      auto found = findProgram(name);
      if (!found) return std::nullopt;
      *field = *found;
    }
    return p;
  }

  SlurmCluster(Programs programs, fs::path dir) : p_(std::move(programs)), dir_(std::move(dir)) {}
  SlurmCluster(const SlurmCluster&) = delete;
  SlurmCluster& operator=(const SlurmCluster&) = delete;
  ~SlurmCluster() { (void)Stop(); }

  const fs::path& conf() const { return conf_; }
  const Programs& programs() const { return p_; }

  // The environment of a command of this cluster (sbatch and the jobs it
  // starts included), with `extra` entries.
  std::vector<std::string> Env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env = {"SLURM_CONF=" + conf_.string()};
    env.insert(env.end(), extra.begin(), extra.end());
    return environmentWith(env);
  }

  // Starts the daemons and waits for the node to take jobs; "" or what went
  // wrong, with the daemons' logs.
  std::string Start() {
    // slurmd starts each job's slurmstepd as a daemon of its own: it would
    // pass to init when its parent leaves, and end there as a zombie where
    // init does not reap (a container). It passes to the test instead, which
    // reaps it in Stop.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // MUNGE wants its socket's folder open to all and its key private.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* sub : {"run", "munge", "state", "spool", "log"}) fs::create_directories(dir_ / sub);
    fs::permissions(dir_ / "run", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir_ / "munge", fs::perms::owner_all);
    {
      std::random_device random;
      std::string key(1024, '\0');
      for (char& c : key) c = static_cast<char>(random());
      std::ofstream(dir_ / "munge/munge.key", std::ios::binary) << key;
      fs::permissions(dir_ / "munge/munge.key", fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path socket = dir_ / "run/munge.socket";
    munged_.Start({p_.munged, "--foreground", "--force", "--socket=" + socket.string(),
                   "--key-file=" + (dir_ / "munge/munge.key").string(), "--log-file=" + (dir_ / "log/munged.log").string(),
                   "--pid-file=" + (dir_ / "run/munged.pid").string(), "--seed-file=" + (dir_ / "munge/seed").string()},
                  Env(), dir_ / "log/munged.out");
    if (!Eventually([&] { return fs::exists(socket) || !munged_.Running(); }, std::chrono::seconds(10)) ||
        !munged_.Running()) {
      return "munged did not start\n" + Logs();
    }

    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string shortHost(host);
    shortHost = shortHost.substr(0, shortHost.find('.'));
    const passwd* pw = ::getpwuid(::getuid());
    const std::string user = pw ? pw->pw_name : "root";
    const int ctldPort = freePort();
    int slurmdPort = freePort();
    while (slurmdPort == ctldPort) slurmdPort = freePort();
    conf_ = dir_ / "slurm.conf";
    std::ofstream(conf_) << fmt::format(
        "ClusterName=quillettest\n"
        "SlurmctldHost={host}(127.0.0.1)\n"
        "SlurmctldPort={ctld}\n"
        "SlurmdPort={slurmd}\n"
        "SlurmUser={user}\n"
        "SlurmdUser={user}\n"
        "AuthType=auth/munge\n"
        "AuthInfo=socket={socket}\n"
        "CredType=cred/munge\n"
        "StateSaveLocation={dir}/state\n"
        "SlurmdSpoolDir={dir}/spool\n"
        "SlurmctldPidFile={dir}/run/slurmctld.pid\n"
        "SlurmdPidFile={dir}/run/slurmd.pid\n"
        "SlurmctldLogFile={dir}/log/slurmctld.log\n"
        "SlurmdLogFile={dir}/log/slurmd.log\n"
        // No cgroups, accounting or MPI: a node that is a plain process
        // tree, as in a container.
        "ProctrackType=proctrack/pgid\n"
        "TaskPlugin=task/none\n"
        "JobAcctGatherType=jobacct_gather/none\n"
        "AccountingStorageType=accounting_storage/none\n"
        "SwitchType=switch/none\n"
        "MpiDefault=none\n"
        "SchedulerType=sched/builtin\n"
        "SelectType=select/cons_tres\n"
        "SelectTypeParameters=CR_CPU\n"
        // The node is what this file says, whatever the machine has: room
        // for every task of the array at once, on two processors or fifteen.
        "SlurmdParameters=config_overrides\n"
        "ReturnToService=2\n"
        "NodeName=qnode NodeHostname={host} NodeAddr=127.0.0.1 CPUs=8 State=UNKNOWN\n"
        "PartitionName=batch Nodes=qnode Default=YES MaxTime=INFINITE State=UP\n",
        fmt::arg("host", shortHost), fmt::arg("ctld", ctldPort), fmt::arg("slurmd", slurmdPort), fmt::arg("user", user),
        fmt::arg("socket", socket.string()), fmt::arg("dir", dir_.string()));
    envFor_ = Env();

    slurmctld_.Start({p_.slurmctld, "-D", "-i", "-f", conf_.string()}, Env(), dir_ / "log/slurmctld.out");
    slurmd_.Start({p_.slurmd, "-D", "-N", "qnode", "-f", conf_.string()}, Env(), dir_ / "log/slurmd.out");
    const bool idle = Eventually(
        [&] {
          if (!slurmctld_.Running() || !slurmd_.Running()) return true;
          auto r = RunProcess({p_.sinfo, "-h", "-n", "qnode", "-o", "%T"}, "", &envFor_);
          return r.status == 0 && r.out.find("idle") == 0;
        },
        std::chrono::seconds(30));
    if (!idle || !slurmctld_.Running() || !slurmd_.Running()) return "the node did not come up\n" + Logs();
    return "";
  }

  // Cancels what is left of the jobs, then stops the daemons (slurmd first,
  // MUNGE last, as the others need it to stop cleanly). Returns the
  // processes that outlived them and had to be killed.
  [[nodiscard]] std::vector<pid_t> Stop() {
    if (!conf_.empty() && slurmctld_.Running()) {
      const passwd* pw = ::getpwuid(::getuid());
      RunProcess({p_.scancel, "--full", "--user", pw ? pw->pw_name : "root"}, "", &envFor_);
      Eventually(
          [&] {
            auto r = RunProcess({p_.squeue, "-h"}, "", &envFor_);
            return r.out.empty();
          },
          std::chrono::seconds(15));
    }
    slurmd_.Stop();
    slurmctld_.Stop();
    munged_.Stop();
    // Anything still carrying this cluster's configuration (a job step, a
    // browser of a job) was started for this test, and goes with it.
    std::vector<pid_t> left;
    if (!conf_.empty()) left = processesWithEnv("SLURM_CONF=" + conf_.string());
    for (pid_t pid : left) ::kill(pid, SIGKILL);
    Eventually(
        [] {
          int status;
          while (::waitpid(-1, &status, WNOHANG) > 0) {
          }
          return errno == ECHILD;
        },
        std::chrono::seconds(10));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    return left;
  }

  std::string Logs() const {
    std::string out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "log", ec)) {
      out += "--- " + e.path().filename().string() + "\n" + ReadFile(e.path());
    }
    return out;
  }

 private:
  Programs p_;
  fs::path dir_;
  fs::path conf_;
  std::vector<std::string> envFor_;
  Daemon munged_, slurmctld_, slurmd_;
};


// Every regular file below `dir`, relative to it.
std::vector<std::string> filesBelow(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The environment of a quillet run in `dir`: its own temporary folder,
// registry and templates, and no scheduler variable of the machine the
// test runs on (unless `extra` sets one).
std::vector<std::string> quilletEnv(const TempDir& dir, const std::vector<std::string>& extra = {}) {
  fs::create_directories(dir.path() / "tmp");
  fs::create_directories(dir.path() / "home/.config");
  std::vector<std::string> env = {"TMPDIR=" + dir.Join("tmp"), "HOME=" + dir.Join("home"),
                                  "XDG_CONFIG_HOME=" + dir.Join("home/.config"),
                                  "RESUME_TEMPLATES_DIR=" + fs::current_path().string()};
  env.insert(env.end(), extra.begin(), extra.end());
  return environmentWith(env);
}

std::vector<json> jsonLines(const std::string& out) {
  std::vector<json> lines;
  std::stringstream text(out);
  for (std::string l; std::getline(text, l);) {
    json j = json::parse(l, nullptr, false);
    EXPECT_TRUE(j.is_object()) << l;
    lines.push_back(j);
  }
  return lines;
}

// Three slices of a batch over good, broken and missing resumes, a folder
// and an empty folder, run one after another into one output folder: their
// lines one after another are the unsliced batch's lines (the same inputs
// in the same order, the same errors), each input made once; more slices
// than inputs leave some empty, which succeed with nothing to do.
TEST(BatchShardTest, SlicesTogetherAreTheWholeBatch) {
  TempDir dir;
  const json example = json::parse(ReadFile(fs::current_path() / "examples/resume.json"));
  for (const char* name : {"in/folder/a.json", "in/folder/c.json"}) {
    json r = example;
    r["contact"]["name"] = std::string("Person ") + name;
    dir.WriteFile(name, r.dump());
  }
  dir.WriteFile("in/folder/b.json", "{\"contact\": ");
  dir.WriteFile("in/broken.json", "[]");
  fs::create_directories(dir.path() / "in/empty");
  const std::vector<std::string> args = {"in/broken.json", "in/folder", "in/missing.json", "in/empty",
                                         "in/notes.txt"};
  const std::vector<std::string> env = quilletEnv(dir);
  auto batch = [&](const std::string& out, std::optional<std::string> shard) {
    std::vector<std::string> argv = {QUILLET_BINARY, "batch", "-t", "modern-html", "-o", out, "-j", "2"};
    if (shard) {
      argv.push_back("--shard");
      argv.push_back(*shard);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProcess(argv, dir.path().string(), &env);
  };

  auto whole = batch("whole", std::nullopt);
  EXPECT_EQ(whole.status, 1) << whole.err;
  const std::vector<json> want = jsonLines(whole.out);
  ASSERT_EQ(want.size(), 7u) << whole.out;

  std::vector<json> got;
  for (int k = 1; k <= 3; ++k) {
    auto slice = batch("sliced", fmt::format("{}/3", k));
    EXPECT_EQ(slice.status, 1) << slice.err;  // each slice holds a failing input
    for (json& line : jsonLines(slice.out)) got.push_back(std::move(line));
  }
  ASSERT_EQ(got.size(), want.size());
  std::set<std::string> made;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].dump());
    EXPECT_EQ(got[i]["input"], want[i]["input"]);
    EXPECT_EQ(got[i].contains("results"), want[i].contains("results"));
    EXPECT_EQ(got[i].value("error", ""), want[i].value("error", ""));
    for (const auto& r : got[i].value("results", json::array())) {
      EXPECT_TRUE(made.insert(r["path"].get<std::string>()).second);
      EXPECT_TRUE(fs::is_regular_file(dir.path() / r["path"].get<std::string>()));
    }
  }
  EXPECT_EQ(made.size(), 4u);  // a.json and c.json, HTML and PDF each

  // Nine slices of seven inputs: two are empty.
  size_t lines = 0, empty = 0;
  for (int k = 1; k <= 9; ++k) {
    auto slice = batch("nine", fmt::format("{}/9", k));
    const size_t n = jsonLines(slice.out).size();
    lines += n;
    if (n == 0) {
      ++empty;
      EXPECT_EQ(slice.status, 0) << slice.err;
      EXPECT_THAT(slice.err, HasSubstr(fmt::format("batch: slice {}/9: no inputs of 7\n", k)));
      EXPECT_THAT(slice.err, HasSubstr("batch: 0 succeeded, 0 failed in "));
    } else {
      EXPECT_THAT(slice.err, ::testing::ContainsRegex(fmt::format("batch: slice {}/9: inputs? [0-9]", k)));
    }
  }
  EXPECT_EQ(lines, 7u);
  EXPECT_EQ(empty, 2u);
  EXPECT_TRUE(fs::directory_iterator(dir.path() / "tmp") == fs::directory_iterator());
}

// A --shard that names no slice is one JSON error and exit status 1, before
// anything is read or written; auto reads the scheduler's variables.
TEST(BatchShardTest, FlagFormsAndSchedulerVariables) {
  TempDir dir;
  dir.WriteFile("in/r.json", "{\"contact\": ");  // a line without a browser
  struct Case {
    std::string shard;
    std::vector<std::string> env;
    std::string error;  // "" when the batch runs
  };
  const std::vector<Case> cases = {
      {"0/4", {}, "invalid --shard \"0/4\": slices are counted from 1, the first of 4 is 1/4"},
      {"2", {}, "invalid --shard \"2\": want K/N (slice K of N, counted from 1), auto, or auto/N"},
      {"auto", {},
       "--shard auto: no scheduler variable is set (SLURM_ARRAY_TASK_ID in a Slurm job array, JOB_COMPLETION_INDEX "
       "in a Kubernetes Indexed Job); give the slice as K/N"},
      {"auto", {"JOB_COMPLETION_INDEX=0"},
       "--shard auto: a Kubernetes Indexed Job gives JOB_COMPLETION_INDEX but not its number of completions; give "
       "it as --shard auto/N"},
      {"auto/1", {"JOB_COMPLETION_INDEX=0"}, ""},
      {"auto", {"SLURM_ARRAY_TASK_ID=7", "SLURM_ARRAY_TASK_MIN=7", "SLURM_ARRAY_TASK_MAX=7",
                "SLURM_ARRAY_TASK_STEP=1", "SLURM_ARRAY_TASK_COUNT=1"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shard);
    const std::vector<std::string> env = quilletEnv(dir, c.env);
    fs::remove_all(dir.path() / "out");
    auto r = RunProcess({QUILLET_BINARY, "batch", "in", "-t", "modern-html", "-o", "out", "--shard", c.shard},
                        dir.path().string(), &env);
    EXPECT_EQ(r.status, 1) << r.err;  // the one input fails, or the flag does
    const std::vector<json> lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    if (c.error.empty()) {
      EXPECT_EQ(lines[0]["input"], "in/r.json");
      EXPECT_THAT(r.err, HasSubstr("batch: slice 1/1 ("));
    } else {
      EXPECT_EQ(lines[0], json({{"error", c.error}}));
      EXPECT_FALSE(fs::exists(dir.path() / "out"));
      EXPECT_THAT(r.err, ::testing::Not(HasSubstr("batch: ")));
    }
  }
}

// The Kubernetes Indexed Job as shipped: its pod's command, run once for
// every completion index with the Job's environment and its volume's mount
// point in a folder of the test, makes every resume once, and the pods' line
// files together name every input once. (The Job's count is written twice,
// completions and SHARDS: they must agree.)
TEST(BatchShardTest, KubernetesIndexedJobMakesEveryResumeOnce) {
  const YAML::Node job = YAML::LoadFile((fs::current_path() / "examples/cluster/k8s-indexed-job.yaml").string());
  ASSERT_EQ(job["kind"].as<std::string>(), "Job");
  ASSERT_EQ(job["spec"]["completionMode"].as<std::string>(), "Indexed");
  const int completions = job["spec"]["completions"].as<int>();
  const YAML::Node pod = job["spec"]["template"]["spec"];
  ASSERT_EQ(pod["containers"].size(), 1u);
  const YAML::Node container = pod["containers"][0];
  std::vector<std::string> env;
  for (const auto& e : container["env"]) env.push_back(e["name"].as<std::string>() + "=" + e["value"].as<std::string>());
  EXPECT_THAT(env, ::testing::Contains(fmt::format("SHARDS={}", completions)));
  const std::string mount = container["volumeMounts"][0]["mountPath"].as<std::string>();
  std::vector<std::string> command = container["command"].as<std::vector<std::string>>();
  const std::vector<std::string> args = container["args"].as<std::vector<std::string>>();
  command.insert(command.end(), args.begin(), args.end());
  ASSERT_EQ(command.size(), 3u);

  TempDir dir;
  const fs::path data = dir.path() / "data";
  // The volume's folder in place of its mount point: the only change.
  for (size_t at = command[2].find(mount); at != std::string::npos;
       at = command[2].find(mount, at + data.string().size())) {
    command[2].replace(at, mount.size(), data.string());
  }
  const json example = json::parse(ReadFile(fs::current_path() / "examples/resume.json"));
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i) {
    json r = example;
    r["contact"]["name"] = fmt::format("Person {}", i);
    inputs.push_back(dir.WriteFile(fmt::format("data/resumes/r{}.json", i), r.dump()));
  }
  // The image's quillet is the one built here.
  const char* path = std::getenv("PATH");
  env.push_back("PATH=" + fs::path(QUILLET_BINARY).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin"));
  for (int index = 0; index < completions; ++index) {
    std::vector<std::string> pod_env = env;
    pod_env.push_back(fmt::format("JOB_COMPLETION_INDEX={}", index));
    const std::vector<std::string> full = quilletEnv(dir, pod_env);
    auto r = RunProcess(command, dir.path().string(), &full);
    EXPECT_EQ(r.status, 0) << "index " << index << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(fmt::format("batch: slice {}/{} (Kubernetes completion index {}): ", index + 1,
                                             completions, index)));
  }
  std::multiset<std::string> named;
  size_t results = 0;
  for (int index = 0; index < completions; ++index) {
    for (const json& line : jsonLines(ReadFile(data / fmt::format("lines/{}.jsonl", index)))) {
      named.insert(line.value("input", ""));
      for (const auto& r : line.value("results", json::array())) {
        ++results;
        EXPECT_TRUE(fs::is_regular_file(r["path"].get<std::string>()));
      }
    }
  }
  EXPECT_EQ(named, std::multiset<std::string>(inputs.begin(), inputs.end()));
  EXPECT_EQ(results, 12u);
  EXPECT_EQ(filesBelow(data / "out").size(), 12u);
}

// Forty resumes in two folders holding the same file names and the same
// people (a/r07.json and b/r07.json are both Person 07): the tasks that make
// a/… and b/… at the same time want the same run folders and file names in
// the one output folder, and must take them without colliding.
TEST(SlurmArrayTest, FourTasksMakeEveryResumeOnceIntoOneFolder) {
  auto programs = SlurmCluster::Find();
  if (!programs) {
    GTEST_SKIP() << "Slurm and MUNGE are not installed (munged, slurmctld, slurmd, sbatch, squeue, scancel, sinfo, "
                    "scontrol): scripts/setup installs slurm-wlm, slurmctld, slurmd and munge";
  }
  TempDir dir;
  SlurmCluster cluster(*programs, dir.path() / "cluster");
  fs::create_directories(dir.path() / "cluster");
  const std::string started = cluster.Start();
  ASSERT_EQ(started, "");

  const json example = json::parse(ReadFile(fs::current_path() / "examples/resume.json"));
  std::vector<std::string> inputs;
  for (const char* folder : {"a", "b"}) {
    for (int i = 0; i < kResumes / 2; ++i) {
      json r = example;
      r["contact"]["name"] = fmt::format("Person {:02d}", i);
      inputs.push_back(dir.WriteFile(fmt::format("in/{}/r{:02d}.json", folder, i), r.dump()));
    }
  }
  const fs::path out = dir.path() / "out";
  const fs::path jobs = dir.path() / "jobs";
  const fs::path tmp = dir.path() / "tmp";
  for (const auto& d : {jobs, tmp, dir.path() / "home/.config"}) fs::create_directories(d);

  // The script as shipped; only the processors per task are set on the
  // command line (sbatch's own way to override the script's #SBATCH lines),
  // so that the four tasks fit a small machine at once.
  const std::vector<std::string> env = cluster.Env({
      std::string("QUILLET=") + QUILLET_BINARY,
      "RESUME_TEMPLATES_DIR=" + fs::current_path().string(),
      "TMPDIR=" + tmp.string(),
      "HOME=" + (dir.path() / "home").string(),
      "XDG_CONFIG_HOME=" + (dir.path() / "home/.config").string(),
  });
  auto submitted = RunProcess({programs->sbatch, "--parsable", "--chdir=" + jobs.string(), "--cpus-per-task=2",
                               (fs::current_path() / "examples/cluster/slurm-batch.sh").string(),
                               (dir.path() / "in/a").string(), (dir.path() / "in/b").string(), "-t", "modern-html",
                               "-o", out.string()},
                              jobs.string(), &env);
  ASSERT_EQ(submitted.status, 0) << submitted.err << cluster.Logs();
  const std::string job = submitted.out.substr(0, submitted.out.find_first_of(";\n"));
  ASSERT_FALSE(job.empty());

  const bool finished = Eventually(
      [&] {
        auto r = RunProcess({programs->squeue, "-h", "-j", job}, "", &env);
        return r.out.empty();
      },
      std::chrono::seconds(120));
  auto shown = RunProcess({programs->scontrol, "-o", "show", "job", job}, "", &env);
  ASSERT_TRUE(finished) << "the array did not finish\n" << shown.out << cluster.Logs();

  // Every task completed with status 0.
  std::vector<std::string> records;
  std::stringstream shownLines(shown.out);
  for (std::string l; std::getline(shownLines, l);) {
    if (!l.empty()) records.push_back(l);
  }
  ASSERT_EQ(records.size(), static_cast<size_t>(kTasks)) << shown.out;
  for (const auto& rec : records) {
    EXPECT_THAT(rec, HasSubstr("JobState=COMPLETED")) << rec;
    EXPECT_THAT(rec, HasSubstr(" ExitCode=0:0 ")) << rec;
  }

  // Each task's lines are its own slice, in input order; all of them
  // together name every input once.
  std::multiset<std::string> named;
  std::set<std::string> made;
  size_t results = 0;
  for (int task = 0; task < kTasks; ++task) {
    SCOPED_TRACE(fmt::format("task {}", task));
    const fs::path lines = jobs / fmt::format("quillet-batch-{}_{}.jsonl", job, task);
    const std::string log = ReadFile(jobs / fmt::format("quillet-batch-{}_{}.log", job, task));
    EXPECT_THAT(log, HasSubstr(fmt::format("batch: slice {}/4 (Slurm array task {}): inputs {}–{} of 40\n", task + 1,
                                           task, task * 10 + 1, task * 10 + 10)));
    EXPECT_THAT(log, HasSubstr("batch: 10 succeeded, 0 failed in "));
    std::stringstream text(ReadFile(lines));
    size_t n = 0;
    for (std::string l; std::getline(text, l); ++n) {
      json line = json::parse(l, nullptr, false);
      ASSERT_TRUE(line.is_object()) << l;
      const std::string input = line.value("input", "");
      named.insert(input);
      ASSERT_LT(task * 10 + n, inputs.size());
      EXPECT_EQ(input, inputs[task * 10 + n]);
      ASSERT_TRUE(line.contains("results")) << l;
      for (const auto& r : line["results"]) {
        const std::string path = r["path"].get<std::string>();
        ++results;
        // Two lines naming one file would be two inputs writing one name.
        EXPECT_TRUE(made.insert(path).second) << "named twice: " << path;
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(fs::path(path).string().rfind(out.string() + "/", 0), 0u) << path;
        EXPECT_GT(fs::file_size(path), 0u) << path;
      }
    }
    EXPECT_EQ(n, 10u);
  }
  EXPECT_EQ(named, std::multiset<std::string>(inputs.begin(), inputs.end()));
  EXPECT_EQ(results, 2u * kResumes);

  // The output folder holds those files and nothing else: nothing
  // overwritten (each of the 80 names is a file of its own), no partial file.
  const std::vector<std::string> files = filesBelow(out);
  EXPECT_EQ(files.size(), 2u * kResumes);
  for (const auto& f : files) {
    EXPECT_TRUE(made.contains((out / f).string())) << f;
    EXPECT_THAT(f, ::testing::Not(HasSubstr(".part-"))) << f;
  }
  // a/rNN and b/rNN (Person NN, made by tasks 0 and 2, or 1 and 3, at the
  // same time) go to run folders under out/rNN/: one they share when both
  // started within one minute, where one took the plain names and the other
  // the _2 ones, or one each when a minute turned between them.
  std::map<std::string, std::map<std::string, std::set<std::string>>> runs;  // slug -> stamp -> names
  for (const auto& f : files) {
    fs::path p(f);
    auto part = p.begin();
    std::string slug = (part++)->string();
    std::string stamp = (part++)->string();
    runs[slug][stamp].insert(p.filename().string());
    if (p.extension() == ".pdf") {
      EXPECT_EQ(ReadFile(out / f).substr(0, 5), "%PDF-") << f;
    }
  }
  EXPECT_EQ(runs.size(), static_cast<size_t>(kResumes / 2));
  size_t shared = 0;
  for (const auto& [slug, stamps] : runs) {
    SCOPED_TRACE(slug);
    const std::string person = "Person_" + slug.substr(1) + ".modern-html";
    if (stamps.size() == 1) {
      ++shared;
      EXPECT_EQ(stamps.begin()->second, (std::set<std::string>{person + ".html", person + ".pdf",
                                                               person + "_2.html", person + "_2.pdf"}));
    } else {
      ASSERT_EQ(stamps.size(), 2u);
      for (const auto& [stamp, names] : stamps) {
        EXPECT_EQ(names, (std::set<std::string>{person + ".html", person + ".pdf"})) << stamp;
      }
    }
  }
  std::printf("%zu of %d pairs of tasks' inputs shared a run folder\n", shared, kResumes / 2);

  EXPECT_THAT(cluster.Stop(), ::testing::IsEmpty()) << "processes of the cluster outlived it";
  EXPECT_TRUE(fs::directory_iterator(tmp) == fs::directory_iterator()) << "temporary folder not empty";
}

}  // namespace
