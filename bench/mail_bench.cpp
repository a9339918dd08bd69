// The mail path as a mail program sees it, with the built programs, each
// beside its yardstick in paired rounds run in random order:
// - mxrpost importing realistic mail, some of it to the board's users, into a
//   networked and a single-user board, crash-safe (the default) and plain
//   (MXRPOST_UNITS=0), beside SQLite storing the same messages with the same
//   six indexes in transactions of 50 (journal and sync off), and the
//   crash-safe import also beside SQLite with its defaults (a rollback
//   journal, synced at each commit);
// - mxrpull exporting the whole conference into a file, beside copying its
//   data file into a file (cat DAT > file);
// - the time per message of 1,000 messages imported into a base of 1,000 and
//   into one of 60,000;
// - mxrmark marking one user's messages received.
// Medians of the rounds; ratios are taken pair by pair.  With strace on the
// PATH, the system calls per message of one more import of each kind.
//
//   mail_bench BIN_DIR [COUNT] [ROUNDS]
//   mail_bench --board DIR KIND [COUNT]   a board with COUNT messages in
//                                         DIR/IN.TXT, not imported (profiling)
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
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/keys.h"
#include "common/text_utils.h"
#include "tools/boardgen/boardgen.h"
#include "tools/mailgen/mailgen.h"
#include "tools/usergen/usergen.h"

extern char** environ;

namespace {

constexpr const char* kMarkedUser = "MARK TARGET";

struct ChildRun {
  int exit_code = -1;
  double seconds = 0;
  double user_seconds = 0;
  double system_seconds = 0;
  long max_rss_kb = 0;
  double cpu() const { return user_seconds + system_seconds; }
};

// The peak memory the kernel reports for a child counts what its parent had
// resident when it forked, so children are started by a fresh, small copy of
// this program ("--measure"), which runs the program and reports its figures.
// argv[4], when not "-", is the file standard output goes to (truncated).
int Measure(char** argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::string(argv[3]) != "-") {
      const int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      close(fd);
    }
    execve(argv[4], argv + 4, environ);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  const auto start = std::chrono::steady_clock::now();
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "%d %f %f %f %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds,
               usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
               usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6, usage.ru_maxrss);
  std::fclose(out);
  return 0;
}

// Runs program with args in dir with the board's environment added; standard
// output to stdout_file (the terminal's when empty).
ChildRun RunChild(const std::string& program, const std::vector<std::string>& args,
                  const std::string& dir, const std::string& stdout_file = "",
                  const std::string& extra_env = "") {
  std::vector<std::string> env_strings = {"WCHOME=" + dir, "WCNODEID=1", "PATH=/usr/bin:/bin"};
  if (!extra_env.empty()) env_strings.push_back(extra_env);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string result_file = dir + "/measure.txt";
  std::vector<std::string> arg_strings = {"/proc/self/exe", "--measure", result_file,
                                          stdout_file.empty() ? "-" : stdout_file, program};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  pid_t pid = 0;
  ChildRun run;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (FILE* in = std::fopen(result_file.c_str(), "r")) {
      if (std::fscanf(in, "%d %lf %lf %lf %ld", &run.exit_code, &run.seconds, &run.user_seconds,
                      &run.system_seconds, &run.max_rss_kb) != 5) {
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
  std::filesystem::remove_all(dir);
  std::string error;
  if (!boardgen::WriteBoard(dir, spec, &error) ||
      usergen::WriteUserBase(dir + "/USERS/ALLUSERS", usergen::SampleUsers()) != 0) {
    std::fprintf(stderr, "mail_bench: cannot write the board in %s %s\n", dir.c_str(),
                 error.c_str());
    std::exit(1);
  }
  return dir;
}

std::vector<mailgen::MailBlock> Mail(uint32_t count, uint32_t seed) {
  mailgen::MailMix mix;
  mix.count = count;
  mix.seed = seed;
  // Some of it to the board's users, who are told of it.
  for (const usergen::SampleUser& user : usergen::SampleUsers())
    mix.extra_names.push_back(user.name);
  return mailgen::RealisticMail(mix);
}

long peak_kib = 0;  // the largest program run of the whole bench

ChildRun Checked(const ChildRun& run, const char* program) {
  if (run.exit_code != 0) {
    std::fprintf(stderr, "mail_bench: %s ended with %d\n", program, run.exit_code);
    std::exit(1);
  }
  peak_kib = std::max(peak_kib, run.max_rss_kb);
  return run;
}

// dir/IN.TXT must hold the messages.
ChildRun Import(const std::string& bin, const std::string& dir, const std::string& extra_env = "") {
  return Checked(RunChild(bin + "/mxrpost", {"0", "IN.TXT"}, dir, "/dev/null", extra_env),
                 "mxrpost");
}

ChildRun Import(const std::string& bin, const std::string& dir,
                const std::vector<mailgen::MailBlock>& mail, const std::string& extra_env = "") {
  mailgen::WriteFile(dir + "/IN.TXT", mailgen::InterchangeText(mail));
  return Import(bin, dir, extra_env);
}

// The same messages in SQLite: one row per message, the six indexes of the
// board's base (the unreceived and deleted ones partial, as the base keys
// them), transactions of 50.
// synced: SQLite's defaults, a rollback journal and a sync at each commit,
// the yardstick of the crash-safe import's durability; else journal and sync
// off.
ChildRun SqliteRun(const std::filesystem::path& file, const std::vector<mailgen::MailBlock>& mail,
                   bool synced = false) {
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  auto exec = [db](const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  exec(synced ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=OFF");
  exec(synced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  exec(
      "CREATE TABLE msg(num INTEGER PRIMARY KEY, from_key BLOB, to_key BLOB, subj_key BLOB,"
      " flags INTEGER, header BLOB, body BLOB)");
  exec("CREATE UNIQUE INDEX i2 ON msg(from_key, num)");
  exec("CREATE UNIQUE INDEX i3 ON msg(to_key, num)");
  exec("CREATE UNIQUE INDEX i4 ON msg(subj_key, num)");
  exec("CREATE UNIQUE INDEX i5 ON msg(to_key, num) WHERE flags & 6 = 2");
  exec("CREATE UNIQUE INDEX i6 ON msg(num) WHERE flags & 512 <> 0");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO msg VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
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
  sqlite3_finalize(insert);
  sqlite3_close(db);
  ChildRun run;
  run.exit_code = 0;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  run.user_seconds = seconds(after.ru_utime) - seconds(before.ru_utime);
  run.system_seconds = seconds(after.ru_stime) - seconds(before.ru_stime);
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The runs of one contender across the rounds.
struct Series {
  std::string name;
  std::vector<ChildRun> runs;
  double Wall() const { return Median(Get(&ChildRun::seconds)); }
  double User() const { return Median(Get(&ChildRun::user_seconds)); }
  double System() const { return Median(Get(&ChildRun::system_seconds)); }
  double Cpu() const {
    std::vector<double> v;
    for (const ChildRun& r : runs) v.push_back(r.cpu());
    return Median(v);
  }
  long Peak() const {
    long peak = 0;
    for (const ChildRun& r : runs) peak = std::max(peak, r.max_rss_kb);
    return peak;
  }
  std::vector<double> Get(double ChildRun::*field) const {
    std::vector<double> v;
    for (const ChildRun& r : runs) v.push_back(r.*field);
    return v;
  }
};

// Median over the rounds of a's wall time / b's, pair by pair.
double PairedRatio(const Series& a, const Series& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.runs.size() && i < b.runs.size(); ++i) {
    ratios.push_back(a.runs[i].seconds / std::max(b.runs[i].seconds, 1e-6));
  }
  return Median(ratios);
}

// Runs one round of each contender per round, in an order shuffled anew each
// round.
void Rounds(int rounds, std::mt19937& order, std::vector<Series>* series,
            const std::vector<std::function<ChildRun(int round)>>& contenders) {
  std::vector<size_t> sequence(contenders.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < sequence.size(); ++i) sequence[i] = i;
    std::shuffle(sequence.begin(), sequence.end(), order);
    for (size_t i : sequence) (*series)[i].runs.push_back(contenders[i](round));
  }
}

// System calls of one run of program under strace (0 when strace cannot run).
long SystemCalls(const std::string& program, const std::vector<std::string>& args,
                 const std::string& dir, const std::string& extra_env = "") {
  const std::string counts = dir + "/strace.txt";
  std::vector<std::string> strace_args = {"-f", "-c", "-o", counts, program};
  strace_args.insert(strace_args.end(), args.begin(), args.end());
  if (RunChild("/usr/bin/strace", strace_args, dir, "/dev/null", extra_env).exit_code != 0) {
    return 0;
  }
  std::ifstream in(counts);
  std::string line;
  long total = 0;
  while (std::getline(in, line)) {
    if (line.find("total") == std::string::npos) continue;
    std::istringstream fields(line);
    double percent = 0, seconds = 0;
    long usecs = 0;
    fields >> percent >> seconds >> usecs >> total;
  }
  return total;
}

void ImportRounds(const std::string& bin, const std::filesystem::path& root, uint8_t kind,
                  const std::vector<mailgen::MailBlock>& mail, int rounds, std::mt19937& order) {
  const std::string text = mailgen::InterchangeText(mail);
  const auto fresh = [&](const std::string& name) {
    const std::string dir = Board(root, name, kind);
    mailgen::WriteFile(dir + "/IN.TXT", text);
    return dir;
  };
  std::vector<Series> series = {
      {"crash-safe", {}}, {"plain", {}}, {"sqlite", {}}, {"sqlite-sync", {}}};
  Rounds(rounds, order, &series,
         {[&](int) { return Import(bin, fresh("units")); },
          [&](int) { return Import(bin, fresh("plain"), "MXRPOST_UNITS=0"); },
          [&](int) { return SqliteRun(root / "same.db", mail); },
          [&](int) { return SqliteRun(root / "synced.db", mail, /*synced=*/true); }});
  const double n = static_cast<double>(mail.size());
  std::printf(
      "import of %zu messages, %s board, median of %d      msg/s   user us/msg  sys us/msg\n",
      mail.size(), kind == 0 ? "single-user" : "networked", rounds);
  for (const Series& s : series) {
    std::printf("  %-10s %12.0f %12.2f %11.2f\n", s.name.c_str(), n / s.Wall(), s.User() * 1e6 / n,
                s.System() * 1e6 / n);
  }
  std::printf("  time / sqlite's, paired: crash-safe %.2f, plain %.2f  (cpu %.2f, %.2f)\n",
              PairedRatio(series[0], series[2]), PairedRatio(series[1], series[2]),
              series[0].Cpu() / series[2].Cpu(), series[1].Cpu() / series[2].Cpu());
  std::printf("  crash-safe time / synced sqlite's, paired: %.2f\n",
              PairedRatio(series[0], series[3]));
  const long safe_calls = SystemCalls(bin + "/mxrpost", {"0", "IN.TXT"}, fresh("units"));
  const long plain_calls =
      SystemCalls(bin + "/mxrpost", {"0", "IN.TXT"}, fresh("plain"), "MXRPOST_UNITS=0");
  if (safe_calls > 0) {
    std::printf("  system calls per message: crash-safe %.2f, plain %.2f\n", safe_calls / n,
                plain_calls / n);
  }
}

void ExportRounds(const std::string& bin, const std::string& board, uint32_t count, int rounds,
                  std::mt19937& order) {
  std::vector<Series> series = {{"mxrpull", {}}, {"cat", {}}};
  const std::string data = board + "/MSGS/MSG000.DAT";
  Rounds(rounds, order, &series,
         {[&](int) {
            return Checked(RunChild(bin + "/mxrpull", {"0", "1", "OUT.TXT"}, board, "/dev/null"),
                           "mxrpull");
          },
          [&](int) { return RunChild("/bin/cat", {data}, board, board + "/COPY.DAT"); }});
  const double mb = std::filesystem::file_size(data) / 1e6;
  std::printf(
      "export of %u messages (%.1f MB data file), median of %d   MB/s   user us/msg  sys us/msg\n",
      count, mb, rounds);
  for (const Series& s : series) {
    std::printf("  %-10s %12.1f %12.2f %11.2f\n", s.name.c_str(), mb / s.Wall(),
                s.User() * 1e6 / count, s.System() * 1e6 / count);
  }
  std::printf("  mxrpull speed / speed of cat DAT > file, paired: %.2f  (peak %ld KiB)\n",
              1 / PairedRatio(series[0], series[1]), series[0].Peak());
  const long calls = SystemCalls(bin + "/mxrpull", {"0", "1", "OUT.TXT"}, board);
  if (calls > 0) std::printf("  system calls per message: %.2f\n", double(calls) / count);
}

// 1,000 messages into copies of a base of 1,000 and of 60,000, paired.
void GrowthRounds(const std::string& bin, const std::filesystem::path& root, int rounds,
                  std::mt19937& order) {
  const std::string small = Board(root, "small");
  Import(bin, small, Mail(1000, 11));
  const std::string large = Board(root, "large");
  Import(bin, large, Mail(60000, 13));
  const std::string batch = mailgen::InterchangeText(Mail(1000, 17));
  const auto copy = [&](const std::string& from, const std::string& name) {
    const std::string to = (root / name).string();
    std::filesystem::remove_all(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    mailgen::WriteFile(to + "/IN.TXT", batch);
    return to;
  };
  std::vector<Series> series = {{"into 1,000", {}}, {"into 60,000", {}}};
  Rounds(rounds, order, &series,
         {[&](int) { return Import(bin, copy(small, "small-copy")); },
          [&](int) { return Import(bin, copy(large, "large-copy")); }});
  std::printf("1,000 messages into a base of ..., median of %d   us/msg wall   cpu\n", rounds);
  for (const Series& s : series) {
    std::printf("  %-12s %17.1f %7.1f\n", s.name.c_str(), s.Wall() * 1e3, s.Cpu() * 1e3);
  }
  std::printf("  ratio 60,000 / 1,000, paired: %.2f\n", PairedRatio(series[1], series[0]));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 4 && std::string(argv[1]) == "--measure") return Measure(argv);
  if (argc > 3 && std::string(argv[1]) == "--board") {
    const uint32_t count = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 20000;
    const std::filesystem::path dir = std::filesystem::absolute(argv[2]);
    const std::string board =
        Board(dir.parent_path(), dir.filename().string(), static_cast<uint8_t>(std::atoi(argv[3])));
    mailgen::WriteFile(board + "/IN.TXT", mailgen::InterchangeText(Mail(count, 7)));
    return 0;
  }
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: mail_bench BIN_DIR [COUNT] [ROUNDS]   (MAIL_BENCH_KEEP=1 keeps the boards)\n"
        "       mail_bench --board DIR KIND [COUNT]\n");
    return 2;
  }
  const std::string bin = std::filesystem::absolute(argv[1]).string();
  const uint32_t count = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 20000;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  char pattern[] = "/tmp/corvale-mail-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path root = pattern;
  const unsigned seed = std::random_device{}();
  std::mt19937 order(seed);
  std::printf("mail bench: %u messages, %d rounds each, order seed %u\n", count, rounds, seed);

  std::vector<mailgen::MailBlock> mail = Mail(count, 7);
  // Every tenth message to one user, for the marking.
  for (size_t i = 0; i < mail.size(); i += 10) mail[i].to = kMarkedUser;
  ImportRounds(bin, root, 2, mail, rounds, order);
  ImportRounds(bin, root, 0, mail, rounds, order);

  const std::string big = Board(root, "big");
  Import(bin, big, mail);
  ExportRounds(bin, big, count, rounds, order);

  const ChildRun mark = Checked(
      RunChild(bin + "/mxrmark", {"0", "1", "65535", kMarkedUser}, big, "/dev/null"), "mxrmark");
  std::printf("marking %zu messages received: %.3f s wall, %.3f s cpu, peak %ld KiB\n",
              (mail.size() + 9) / 10, mark.seconds, mark.cpu(), mark.max_rss_kb);

  GrowthRounds(bin, root, rounds, order);
  std::printf("peak memory of any program run: %ld KiB\n", peak_kib);
  // The boards stay for profiling a program on them when asked to.
  if (std::getenv("MAIL_BENCH_KEEP") != nullptr) {
    std::printf("boards kept in %s\n", root.c_str());
  } else {
    std::filesystem::remove_all(root);
  }
  return 0;
}
