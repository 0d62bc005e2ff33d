#pragma once
// What every benchmark subject shares: the one reporter that keeps each benchmark's times, the
// ratio lines a subject derives from them, and the registry through which subjects join the program.
//
// A subject is one .cpp file. At static initialisation it registers a Subject; main() then has it
// register its benchmarks (each named "<subject>/<side>/<input>"), prepares the subjects that
// --benchmark_filter selects, runs the benchmarks, and prints every subject's ratios at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// One benchmark's time per iteration, in seconds.
struct Times {
  double real = 0;
  double cpu = 0;  // the process's, or its children's (child_cpu_ms) where the peer runs as a program
};

// Prints the console table and keeps, per benchmark name, the time of its single run or, with
// --benchmark_repetitions, the median of its repetitions, which the machine's load disturbs least.
class Reporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own console output does.
  Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.iterations > 0 && !medians_.count(name);
      if (!median && !single) continue;
      const double perSecond = benchmark::GetTimeUnitMultiplier(run.time_unit);
      Times t;
      t.real = run.GetAdjustedRealTime() / perSecond;
      // A child process's processor time is invisible to the benchmark's own CPU column.
      auto child = run.counters.find("child_cpu_ms");
      t.cpu = child != run.counters.end() ? double(child->second) / 1000 : run.GetAdjustedCPUTime() / perSecond;
      times_[name] = t;
      if (median) medians_.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  const Times* Find(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Times> times_;
  std::set<std::string> medians_;
};

// One line of the summary: "ratio <what>: <real> (CPU time: <cpu>)", lower is better.
struct Ratio {
  std::string what;  // "ours/PEER <input>"
  double real = 0;
  double cpu = 0;
  std::optional<double> target;  // when the line has a target of its own rather than its subject's
};

// Appends the ratio first / second when both benchmarks ran.
inline void AddRatio(std::vector<Ratio>& lines, const Reporter& reporter, std::string what, const std::string& first,
                     const std::string& second, std::optional<double> target = std::nullopt) {
  const Times* a = reporter.Find(first);
  const Times* b = reporter.Find(second);
  if (a == nullptr || b == nullptr || b->real <= 0 || b->cpu <= 0) return;
  lines.push_back(Ratio{std::move(what), a->real / b->real, a->cpu / b->cpu, target});
}

struct Subject {
  std::string name;                  // the first part of every one of its benchmarks' names
  double target = 1.0;               // the highest acceptable ratio ours / peer
  std::function<void()> benchmarks;  // registers its benchmarks through Add(); makes no inputs yet
  std::function<void()> prepare;     // makes its inputs (peer encodings, files) before any benchmark runs
  std::function<std::vector<Ratio>(const Reporter&)> ratios;
  std::function<void()> cleanup;  // removes its temporary files
  // A command line argument of its own, handled instead of the benchmarks: the exit status, or
  // nothing when the argument is not the subject's.
  std::function<std::optional<int>(std::string_view argument)> command;
};

inline std::vector<Subject>& Subjects() {
  static std::vector<Subject> subjects;
  return subjects;
}

struct RegisterSubject {
  explicit RegisterSubject(Subject subject) { Subjects().push_back(std::move(subject)); }
};

// Every benchmark name registered through Add(), for matching --benchmark_filter before the run.
inline std::vector<std::string>& BenchmarkNames() {
  static std::vector<std::string> names;
  return names;
}

template <class Function>
benchmark::internal::Benchmark* Add(const std::string& name, Function&& function) {
  BenchmarkNames().push_back(name);
  return benchmark::RegisterBenchmark(name.c_str(), std::forward<Function>(function));
}

// Processor time of every child process waited for so far, in seconds: the difference across a
// benchmark's loop is what the peer's program cost when it runs through std::system.
inline double ChildCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace bench
