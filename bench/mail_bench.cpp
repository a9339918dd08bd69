// The mail path as a mail program sees it, with the built programs:
// - mxrpost importing realistic mail into a networked board, beside SQLite
//   storing the same messages with the same six indexes in transactions of 50
//   (journal and sync off), in the same run;
// - mxrpull exporting the whole conference, beside reading its data file whole;
// - mxrmark marking one user's 2,000 messages received;
// - the time per message of 1,000 messages imported into a base of 1,000 and
//   into one of 60,000.
//
//   mail_bench BIN_DIR [COUNT]
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/keys.h"
#include "common/text_utils.h"
#include "tools/boardgen/boardgen.h"
#include "tools/mailgen/mailgen.h"

extern char** environ;

namespace {

constexpr const char* kMarkedUser = "MARK TARGET";

struct ChildRun {
  int exit_code = -1;
  double seconds = 0;
  double cpu_seconds = 0;
  long max_rss_kb = 0;
};

// The peak memory the kernel reports for a child counts what its parent had
// resident when it forked, so children are started by a fresh, small copy of
// this program ("--measure"), which runs the program and reports its figures.
int Measure(int argc, char** argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    execve(argv[3], argv + 3, environ);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  const auto start = std::chrono::steady_clock::now();
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                     usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%d %f %f %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds, cpu,
               usage.ru_maxrss);
  std::fclose(out);
  (void)argc;
  return 0;
}

// Runs program with args in dir with the board's environment added.
ChildRun RunChild(const std::string& program, const std::vector<std::string>& args,
                  const std::string& dir, const std::string& stdout_file = "",
                  const std::string& extra_env = "") {
  std::vector<std::string> env_strings = {"WCHOME=" + dir, "WCNODEID=1", "PATH=/usr/bin:/bin"};
  if (!extra_env.empty()) env_strings.push_back(extra_env);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string result_file = dir + "/measure.txt";
  std::vector<std::string> arg_strings = {"/proc/self/exe", "--measure", result_file, program};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  pid_t pid = 0;
  ChildRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdout_file.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY, 0);
  }
  const int spawned =
      posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (FILE* in = std::fopen(result_file.c_str(), "r")) {
      if (std::fscanf(in, "%d %lf %lf %ld", &run.exit_code, &run.seconds, &run.cpu_seconds,
                      &run.max_rss_kb) != 4) {
        run.exit_code = -1;
      }
      std::fclose(in);
    }
  }
  std::filesystem::current_path(before);
  return run;
}

std::string Board(const std::filesystem::path& root, const std::string& name,
                  uint8_t network_kind = 2) {
  boardgen::BoardSpec spec;
  spec.network_kind = network_kind;
  boardgen::Conference c;
  c.position = 0;
  c.name = "Main Board";
  c.message_dir = "MSGS\\";
  c.highest = 0;
  c.max_lines = 150;
  spec.conferences.push_back(c);
  spec.levels = {{"NORMAL", {0}}};
  const std::string dir = (root / name).string();
  std::string error;
  if (!boardgen::WriteBoard(dir, spec, &error)) {
    std::fprintf(stderr, "mail_bench: %s\n", error.c_str());
    std::exit(1);
  }
  return dir;
}

std::vector<mailgen::MailBlock> Mail(uint32_t count, uint32_t seed) {
  mailgen::MailMix mix;
  mix.count = count;
  mix.seed = seed;
  return mailgen::RealisticMail(mix);
}

ChildRun Import(const std::string& bin, const std::string& dir,
                const std::vector<mailgen::MailBlock>& mail, const std::string& extra_env = "") {
  mailgen::WriteFile(dir + "/IN.TXT", mailgen::InterchangeText(mail));
  ChildRun run = RunChild(bin + "/mxrpost", {"0", "IN.TXT"}, dir, "", extra_env);
  if (run.exit_code != 0) {
    std::fprintf(stderr, "mail_bench: mxrpost ended with %d\n", run.exit_code);
    std::exit(1);
  }
  return run;
}

// The same messages in SQLite: one row per message, the six indexes of the
// board's base (the unreceived and deleted ones partial, as the base keys
// them), transactions of 50.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

double SqliteSeconds(const std::filesystem::path& file,
                     const std::vector<mailgen::MailBlock>& mail, double* cpu) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  auto exec = [db](const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  exec("PRAGMA journal_mode=OFF");
  exec("PRAGMA synchronous=OFF");
  exec("CREATE TABLE msg(num INTEGER PRIMARY KEY, from_key BLOB, to_key BLOB, subj_key BLOB,"
       " flags INTEGER, header BLOB, body BLOB)");
  exec("CREATE UNIQUE INDEX i2 ON msg(from_key, num)");
  exec("CREATE UNIQUE INDEX i3 ON msg(to_key, num)");
  exec("CREATE UNIQUE INDEX i4 ON msg(subj_key, num)");
  exec("CREATE UNIQUE INDEX i5 ON msg(to_key, num) WHERE flags & 6 = 2");
  exec("CREATE UNIQUE INDEX i6 ON msg(num) WHERE flags & 512 <> 0");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO msg VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr);
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = CpuSeconds();
  std::string header(247, '\0');
  for (size_t i = 0; i < mail.size(); ++i) {
    if (i % 50 == 0) exec("BEGIN");
    const mailgen::MailBlock& m = mail[i];
    std::string text;
    for (const std::string& line : m.lines) text += line + "\r";
    text += "\x1A";
    const std::string from = corvale::PackNameKey(m.from);
    const std::string to = corvale::PackNameKey(m.to);
    const std::string subject = corvale::PackNameKey(m.subject);
    sqlite3_bind_int64(insert, 1, static_cast<int64_t>(i + 1));
    sqlite3_bind_blob(insert, 2, from.data(), static_cast<int>(from.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 3, to.data(), static_cast<int>(to.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 4, subject.data(), static_cast<int>(subject.size()), SQLITE_STATIC);
    sqlite3_bind_int(insert, 5, m.to == "ALL" ? 0 : 2);
    sqlite3_bind_blob(insert, 6, header.data(), static_cast<int>(header.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert, 7, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    if (i % 50 == 49 || i + 1 == mail.size()) exec("COMMIT");
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_finalize(insert);
  sqlite3_close(db);
  *cpu = CpuSeconds() - cpu_start;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3 && std::string(argv[1]) == "--measure") return Measure(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: mail_bench BIN_DIR [COUNT]   (MAIL_BENCH_KEEP=1 keeps the boards)\n");
    return 2;
  }
  const std::string bin = std::filesystem::absolute(argv[1]).string();
  const uint32_t count = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 20000;
  char pattern[] = "/tmp/corvale-mail-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path root = pattern;

  std::vector<mailgen::MailBlock> mail = Mail(count, 7);
  // Every tenth message to one user, for the marking.
  for (size_t i = 0; i < mail.size(); i += 10) mail[i].to = kMarkedUser;
  const std::string big = Board(root, "big");
  const ChildRun post = Import(bin, big, mail);
  double sqlite_cpu = 0;
  const double sqlite = SqliteSeconds(root / "same.db", mail, &sqlite_cpu);
  std::printf("import of %u messages (networked board)      wall        cpu\n", count);
  std::printf("  mxrpost  %9.0f msg/s  %9.0f msg/s  peak %ld KiB\n", count / post.seconds,
              count / post.cpu_seconds, post.max_rss_kb);
  std::printf("  sqlite   %9.0f msg/s  %9.0f msg/s  (six indexes, 50 per transaction)\n",
              count / sqlite, count / sqlite_cpu);
  std::printf("  mxrpost / sqlite time: wall %.2f, cpu %.2f\n", post.seconds / sqlite,
              post.cpu_seconds / sqlite_cpu);

  // The crash-safe default (units of work) beside the plain way
  // (MXRPOST_UNITS=0) and SQLite, in paired rounds on fresh boards of both
  // kinds; the median of five of each.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (uint8_t kind : {uint8_t{2}, uint8_t{0}}) {
    std::vector<double> plain_wall, plain_cpu, unit_wall, unit_cpu, lite_wall, lite_cpu;
    for (int round = 0; round < 5; ++round) {
      const std::string r = std::to_string(kind) + "-" + std::to_string(round);
      const ChildRun a = Import(bin, Board(root, "plain" + r, kind), mail, "MXRPOST_UNITS=0");
      const ChildRun b = Import(bin, Board(root, "units" + r, kind), mail);
      double cpu = 0;
      lite_wall.push_back(SqliteSeconds(root / ("same" + r + ".db"), mail, &cpu));
      lite_cpu.push_back(cpu);
      plain_wall.push_back(a.seconds);
      plain_cpu.push_back(a.cpu_seconds);
      unit_wall.push_back(b.seconds);
      unit_cpu.push_back(b.cpu_seconds);
    }
    std::printf("import on a %s board, median of 5           wall        cpu\n",
                kind == 0 ? "single-user" : "networked");
    std::printf("  crash-safe %9.0f msg/s  %9.0f msg/s  (the default)\n", count / median(unit_wall),
                count / median(unit_cpu));
    std::printf("  plain      %9.0f msg/s  %9.0f msg/s  (MXRPOST_UNITS=0)\n",
                count / median(plain_wall), count / median(plain_cpu));
    std::printf("  sqlite     %9.0f msg/s  %9.0f msg/s\n", count / median(lite_wall),
                count / median(lite_cpu));
    std::printf("  crash-safe / sqlite time: wall %.2f, cpu %.2f; plain / sqlite: wall %.2f\n",
                median(unit_wall) / median(lite_wall), median(unit_cpu) / median(lite_cpu),
                median(plain_wall) / median(lite_wall));
  }

  // The export of the whole conference beside reading its data file whole.
  const ChildRun cat = RunChild("/bin/cat", {"MSGS/MSG000.DAT"}, big, "/dev/null");
  const ChildRun pull = RunChild(bin + "/mxrpull", {"0", "1", "OUT.TXT"}, big);
  const double data_mb = std::filesystem::file_size(big + "/MSGS/MSG000.DAT") / 1e6;
  std::printf("export of %u messages (%.1f MB data file)      wall        cpu\n", count, data_mb);
  std::printf("  mxrpull  %9.1f MB/s  %9.1f MB/s  peak %ld KiB  (exit %d)\n", data_mb / pull.seconds,
              data_mb / pull.cpu_seconds, pull.max_rss_kb, pull.exit_code);
  std::printf("  cat      %9.1f MB/s  %9.1f MB/s\n", data_mb / cat.seconds,
              data_mb / std::max(cat.cpu_seconds, 1e-3));
  std::printf("  mxrpull speed / cat speed: wall %.2f\n", cat.seconds / pull.seconds);

  const ChildRun mark = RunChild(bin + "/mxrmark", {"0", "1", "65535", kMarkedUser}, big);
  std::printf("marking %zu messages received: %.3f s wall, %.3f s cpu, peak %ld KiB (exit %d)\n",
              (mail.size() + 9) / 10, mark.seconds, mark.cpu_seconds, mark.max_rss_kb,
              mark.exit_code);

  // Time per message of a batch of 1,000 into bases of 1,000 and 60,000.
  const std::string small = Board(root, "small");
  Import(bin, small, Mail(1000, 11));
  const std::string large = Board(root, "large");
  Import(bin, large, Mail(60000, 13));
  const std::vector<mailgen::MailBlock> batch = Mail(1000, 17);
  const ChildRun into_small = Import(bin, small, batch);
  const ChildRun into_large = Import(bin, large, batch);
  std::printf("1,000 messages into a base of 1,000:  %7.1f us/msg wall %7.1f cpu  peak %ld KiB\n",
              into_small.seconds * 1e3, into_small.cpu_seconds * 1e3, into_small.max_rss_kb);
  std::printf("1,000 messages into a base of 60,000: %7.1f us/msg wall %7.1f cpu  peak %ld KiB\n",
              into_large.seconds * 1e3, into_large.cpu_seconds * 1e3, into_large.max_rss_kb);
  std::printf("  ratio 60,000 / 1,000: wall %.2f, cpu %.2f\n", into_large.seconds / into_small.seconds,
              into_large.cpu_seconds / into_small.cpu_seconds);
  // The boards stay for profiling a program on them when asked to.
  if (std::getenv("MAIL_BENCH_KEEP") != nullptr) {
    std::printf("boards kept in %s\n", root.c_str());
  } else {
    std::filesystem::remove_all(root);
  }
  return 0;
}
