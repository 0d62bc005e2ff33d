// quorlith_bench: every subject measures our code and its peer on the same inputs in one run, then
// prints the ratios ours / peer (lower is better) against the subject's target.
//
//   quorlith_bench [--benchmark_filter=REGEX] [other benchmark flags]
//   quorlith_bench --peak=ours|openjpeg     (JPEG 2000: peak resident memory of one large decode)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "ratios.h"

namespace {

// The names --benchmark_filter selects, as the library reads it: a regular expression searched for
// in the name, "" or "all" for everything, a leading '-' for everything it does not match.
std::vector<bool> Selected(const std::vector<std::string>& names, const std::string& filter) {
  std::vector<bool> selected(names.size(), false);
  const bool everything = filter.empty() || filter == "all";
  const bool negative = !everything && filter[0] == '-';
  try {
    const std::regex expression(everything ? std::string(".") : filter.substr(negative ? 1 : 0), std::regex::extended);
    for (size_t i = 0; i < names.size(); ++i) selected[i] = std::regex_search(names[i], expression) != negative;
  } catch (const std::regex_error&) {
    // The library refuses the filter too and runs nothing.
  }
  return selected;
}

bool ListsOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--benchmark_list_tests" || arg == "--benchmark_list_tests=true" || arg == "--benchmark_list_tests=1")
      return true;
  }
  return false;
}

void PrintSummary(const std::vector<const bench::Subject*>& subjects, const bench::Reporter& reporter) {
  std::printf("\n== ratios (ours / peer, lower is better)\n");
  std::printf("(a line is marked when its CPU-time ratio is over its target)\n");
  for (const bench::Subject* subject : subjects) {
    std::printf("%s, target <= %.2f\n", subject->name.c_str(), subject->target);
    const std::vector<bench::Ratio> lines = subject->ratios(reporter);
    if (lines.empty()) std::printf("  (no ratio: a side of each pair did not run)\n");
    for (const bench::Ratio& line : lines) {
      const double target = line.target.value_or(subject->target);
      // Compared as printed, so that a line shown at the target is not marked.
      const bool over = std::round(line.cpu * 100) / 100 > target;
      std::string own;
      if (line.target) {
        char text[32];
        std::snprintf(text, sizeof text, "  target <= %.2f", target);
        own = text;
      }
      std::printf("  ratio %s: %.2f (CPU time: %.2f)%s%s\n", line.what.c_str(), line.real, line.cpu, own.c_str(),
                  over ? "  << over target" : "");
    }
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::Subject>& subjects = bench::Subjects();
  std::sort(subjects.begin(), subjects.end(),
            [](const bench::Subject& a, const bench::Subject& b) { return a.name < b.name; });
  for (int i = 1; i < argc; ++i)
    for (const bench::Subject& subject : subjects)
      if (subject.command)
        if (std::optional<int> status = subject.command(argv[i])) return *status;

  const bool listsOnly = ListsOnly(argc, argv);
  benchmark::Initialize(&argc, argv);
  for (const bench::Subject& subject : subjects) subject.benchmarks();

  // Only the subjects with a benchmark to run make their inputs: a filtered run writes no more
  // files than it needs.
  const std::vector<std::string>& names = bench::BenchmarkNames();
  const std::vector<bool> selected = Selected(names, benchmark::GetBenchmarkFilter());
  std::vector<const bench::Subject*> active;
  for (const bench::Subject& subject : subjects) {
    const std::string prefix = subject.name + "/";
    for (size_t i = 0; i < names.size(); ++i)
      if (selected[i] && names[i].compare(0, prefix.size(), prefix) == 0) {
        active.push_back(&subject);
        break;
      }
  }
  if (listsOnly) active.clear();
  for (const bench::Subject* subject : active)
    if (subject->prepare) subject->prepare();
  std::fflush(stdout);

  bench::Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (!active.empty()) PrintSummary(active, reporter);

  for (const bench::Subject* subject : active)
    if (subject->cleanup) subject->cleanup();
  benchmark::Shutdown();
  return 0;
}
