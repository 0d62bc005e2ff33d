// quorlith: drives a WCX packer plug-in the way the file manager does (open, header calls,
// ProcessFile, close) to list, test or extract the entries of a DICOM file.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/platform.h"
#include "plugin/exports.h"

namespace {

struct Plugin {
  platform::Library library;
  decltype(&OpenArchiveW) openArchiveW = nullptr;
  decltype(&ReadHeaderExW) readHeaderExW = nullptr;
  decltype(&ProcessFileW) processFileW = nullptr;
  decltype(&CloseArchive) closeArchive = nullptr;
  decltype(&CanYouHandleThisFileW) canYouHandleThisFileW = nullptr;
  // Optional: progress as the file manager gets it, and the plug-in's word on exact sizes.
  decltype(&SetProcessDataProcW) setProcessDataProcW = nullptr;
  decltype(&QuorlithSizeIsExact) sizeIsExact = nullptr;
};

std::string Utf8(const std::u16string& s) { return platform::WideToUtf8(s); }

void Print(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

int Fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "quorlith: %s\n", message.c_str());
  return 1;
}

std::string WcxError(int code) {
  switch (code) {
    case E_END_ARCHIVE: return "no more entries (E_END_ARCHIVE)";
    case E_NO_MEMORY: return "out of memory (E_NO_MEMORY)";
    case E_BAD_DATA: return "the entry's content cannot be made (E_BAD_DATA)";
    case E_UNKNOWN_FORMAT: return "not a DICOM file (E_UNKNOWN_FORMAT)";
    case E_ECREATE: return "cannot create the destination file (E_ECREATE)";
    case E_EWRITE: return "cannot write the destination file (E_EWRITE)";
    default: return "plug-in error " + std::to_string(code);
  }
}

// Beside the program (a build folder, the Windows zip), else where `cmake --install` puts it
// relative to the installed program (<prefix>/bin and <prefix>/lib/quorlith).
std::u16string DefaultPluginPath() {
  const std::u16string name = sizeof(void*) == 8 ? u"Quorlith.wcx64" : u"Quorlith.wcx";
  const std::u16string folder = platform::ExecutableFolder();
  const std::u16string beside = folder + name;
  const std::u16string installed = folder + u".." + platform::PathSeparator() + u"lib" + platform::PathSeparator() +
                                   u"quorlith" + platform::PathSeparator() + name;
  return !platform::PathExists(beside) && platform::PathExists(installed) ? installed : beside;
}

bool LoadPlugin(const std::u16string& path, Plugin& plugin, std::string& error) {
  if (!platform::LoadLibraryPath(path, plugin.library, error)) return false;
  auto get = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(platform::LibrarySymbol(plugin.library, name));
    if (!slot) error = std::string("the plug-in does not export ") + name;
    return slot != nullptr;
  };
  if (!get(plugin.openArchiveW, "OpenArchiveW") || !get(plugin.readHeaderExW, "ReadHeaderExW") ||
      !get(plugin.processFileW, "ProcessFileW") || !get(plugin.closeArchive, "CloseArchive") ||
      !get(plugin.canYouHandleThisFileW, "CanYouHandleThisFileW"))
    return false;
  plugin.setProcessDataProcW = reinterpret_cast<decltype(plugin.setProcessDataProcW)>(
      platform::LibrarySymbol(plugin.library, "SetProcessDataProcW"));
  plugin.sizeIsExact =
      reinterpret_cast<decltype(plugin.sizeIsExact)>(platform::LibrarySymbol(plugin.library, "QuorlithSizeIsExact"));
  return true;
}

// Creates a folder and any of its parents that are missing.
bool CreateFolders(const std::u16string& path) {
  if (platform::CreateFolder(path)) return true;
  size_t cut = path.find_last_of(u"/\\");
  while (cut != std::u16string::npos && cut > 0 && (path[cut - 1] == u'/' || path[cut - 1] == u'\\')) --cut;
  if (cut == std::u16string::npos || cut == 0) return false;
  return CreateFolders(path.substr(0, cut)) && platform::CreateFolder(path);
}

// The extraction's line on a terminal, kept up to date from the plug-in's progress calls the way
// the file manager reads them: bytes written since the last call, or a percentage.
struct ProgressLine {
  bool shown = false;
  int number = 0;
  std::string name;
  uint64_t size = 0, done = 0, total = 0;
  int percent = -1;

  void Start(int entryNumber, const std::string& entryName, uint64_t entrySize) {
    number = entryNumber;
    name = entryName;
    size = entrySize;
    done = 0;
    percent = -1;
    Show();
  }
  void Told(int amount) {
    int value = 0;
    bool currentFile = false;
    if (amount > 0) {
      done += uint64_t(amount);
      total += uint64_t(amount);
      percent = -1;
    } else if (platform::ReadProgressPercent(amount, value, currentFile) && currentFile) {
      percent = value;
    }
    Show();
  }
  void Show() const {
    if (!shown) return;
    int p = percent;
    if (p < 0) p = size ? int(std::min<uint64_t>(100, done * 100 / size)) : 0;
    char tail[64];
    std::snprintf(tail, sizeof tail, "  %3d%%  %llu MB in all", p, (unsigned long long)(total >> 20));
    Print("\r\x1b[K" + std::to_string(number) + ": " + name + tail);
    std::fflush(stdout);
  }
};
ProgressLine progressLine;

int WCX_CALL OnProgress(WcxWideChar*, int size) {
  progressLine.Told(size);
  return 1;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Entry names come from the file: keep them inside the target folder whatever they say.
std::vector<std::u16string> SafeComponents(const std::u16string& name) {
  std::vector<std::u16string> parts;
  std::u16string part;
  auto flush = [&]() {
    if (!part.empty() && part != u"." && part != u"..") parts.push_back(part);
    part.clear();
  };
  for (char16_t c : name) {
    if (c == u'\\' || c == u'/') {
      flush();
    } else if (c < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|') {
      part += u'_';
    } else {
      part += c;
    }
  }
  flush();
  return parts;
}

// Either separator stands for the other: 'Images\\*.png' matches on every platform.
bool SameCharacter(char16_t a, char16_t b) {
  auto folder = [](char16_t c) { return c == u'/' || c == u'\\'; };
  return a == b || (folder(a) && folder(b));
}

// Shell wildcards over the whole entry name: * any run, ? one character.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || SameCharacter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// One line of `list`: the time, the size right-aligned in 12 columns, two spaces, the name. The
// entries of an archive mostly share one time, so its text is made again only when it changes.
class ListLine {
 public:
  const std::string& Make(int time, uint64_t size, const std::u16string& name) {
    if (!haveTime_ || time != time_) {
      timeText_ = platform::HeaderTimeText(time);
      time_ = time;
      haveTime_ = true;
    }
    line_ = timeText_;
    line_ += ' ';
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
    const size_t length = size_t(end - digits);
    if (length < 12) line_.append(12 - length, ' ');
    line_.append(digits, length);
    line_ += "  ";
    line_ += Utf8(name);
    line_ += '\n';
    return line_;
  }

 private:
  bool haveTime_ = false;
  int time_ = 0;
  std::string timeText_;
  std::string line_;
};

void Usage() {
  Print(
      "usage: quorlith [--plugin PATH] list [--json] FILE\n"
      "       quorlith [--plugin PATH] test FILE\n"
      "       quorlith [--plugin PATH] extract FILE [DIR] [PATTERN...]\n"
      "       quorlith --help | --version\n"
      "\n"
      "Opens a DICOM file through the Quorlith packer plug-in as the file manager does.\n"
      "  list     every entry's date-time, size and name as the plug-in reports them\n"
      "  test     makes every entry's content without writing it\n"
      "  extract  writes every entry, or those matching a PATTERN (* and ?, e.g. 'Images/*.png'; / and \\\n"
      "           match either separator), below DIR (default: FILE.contents), which is created with its\n"
      "           parents; nothing is written outside DIR\n"
      "  --json   with list: a JSON array of {name, size, exact, time, attributes}\n"
      "  --plugin the plug-in library to load (default: the one beside this program)\n");
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetBinaryStdout();
  std::vector<std::u16string> args = platform::CommandLineArguments(argc, argv);
  std::u16string pluginPath = DefaultPluginPath();
  std::vector<std::u16string> rest;
  bool json = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == u"--plugin" && i + 1 < args.size()) {
      pluginPath = args[++i];
    } else if (args[i] == u"--json") {
      json = true;
    } else if (args[i] == u"--help" || args[i] == u"-h") {
      Usage();
      return 0;
    } else if (args[i] == u"--version") {
      Print(std::string("quorlith ") + QUORLITH_VERSION + "\n");
      return 0;
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() < 2 || (rest[0] != u"list" && rest[0] != u"test" && rest[0] != u"extract")) {
    Usage();
    return 2;
  }
  const std::u16string command = rest[0], file = rest[1];
  if (!platform::PathExists(file)) return Fail("cannot open " + Utf8(file) + ": no such file");

  Plugin plugin;
  std::string error;
  if (!LoadPlugin(pluginPath, plugin, error)) return Fail("cannot load plug-in " + Utf8(pluginPath) + ": " + error);

  std::u16string target;
  std::vector<std::u16string> patterns;
  if (command == u"extract") {
    target = rest.size() > 2 ? rest[2] : file + u".contents";
    patterns.assign(rest.size() > 3 ? rest.begin() + 3 : rest.end(), rest.end());
    if (!CreateFolders(target)) return Fail("cannot create folder " + Utf8(target));
  }
  progressLine.shown = command == u"extract" && platform::StdoutIsTerminal();

  tOpenArchiveDataW open{};
  std::u16string arcName = file;
  open.ArcName = arcName.data();
  open.OpenMode = command == u"list" ? 0 : 1;
  WcxHandle handle = plugin.openArchiveW(&open);
  if (!handle) return Fail("cannot open " + Utf8(file) + ": " + WcxError(open.OpenResult));
  if (plugin.setProcessDataProcW && command != u"list") plugin.setProcessDataProcW(handle, OnProgress);

  int failures = 0, count = 0, written = 0;
  static tHeaderDataExW header;
  struct Listed {
    std::u16string name;
    uint64_t size;
    int time;
    int attributes;
    bool exact;
  };
  std::vector<Listed> listed;
  ListLine listLine;
  for (;;) {
    int r = plugin.readHeaderExW(handle, &header);
    if (r == E_END_ARCHIVE) break;
    if (r != 0) {
      Fail("reading the entry list failed: " + WcxError(r));
      ++failures;
      break;
    }
    std::u16string name(header.FileName);
    uint64_t size = uint64_t(header.UnpSizeHigh) << 32 | header.UnpSize;
    if (command == u"list") {
      // Without the plug-in's word, every size counts as exact.
      const bool exact = !plugin.sizeIsExact || plugin.sizeIsExact(handle) != 0;
      plugin.processFileW(handle, PK_SKIP, nullptr, nullptr);
      if (json) {
        listed.push_back({name, size, header.FileTime, header.FileAttr, exact});
      } else {
        Print(listLine.Make(header.FileTime, size, name));
      }
    } else if (command == u"test") {
      int result = plugin.processFileW(handle, PK_TEST, nullptr, nullptr);
      if (result != 0) {
        Fail(Utf8(name) + ": " + WcxError(result));
        ++failures;
      }
    } else {
      bool wanted = patterns.empty();
      for (const std::u16string& pattern : patterns) wanted = wanted || Matches(pattern, name);
      if (!wanted) {
        plugin.processFileW(handle, PK_SKIP, nullptr, nullptr);
        ++count;
        continue;
      }
      progressLine.Start(written + 1, Utf8(name), size);
      std::vector<std::u16string> parts = SafeComponents(name);
      if (parts.empty()) {
        plugin.processFileW(handle, PK_SKIP, nullptr, nullptr);
        Fail("skipped an entry with an unusable name");
        ++failures;
        continue;
      }
      std::u16string path = target;
      bool folders = true;
      for (size_t i = 0; i + 1 < parts.size() && folders; ++i) {
        path += platform::PathSeparator() + parts[i];
        folders = platform::CreateFolder(path);
      }
      path += platform::PathSeparator() + parts.back();
      int result = folders ? plugin.processFileW(handle, PK_EXTRACT, nullptr, path.data()) : E_ECREATE;
      if (result != 0) {
        Fail(Utf8(name) + ": " + WcxError(result));
        ++failures;
      } else {
        ++written;
      }
    }
    ++count;
  }
  if (progressLine.shown) Print("\r\x1b[K");
  if (json) {
    Print("[");
    for (size_t i = 0; i < listed.size(); ++i) {
      Print(std::string(i ? "," : "") + "\n  {\"name\": " + JsonString(Utf8(listed[i].name)) +
            ", \"size\": " + std::to_string(listed[i].size) + ", \"exact\": " + (listed[i].exact ? "true" : "false") +
            ", \"time\": \"" + platform::HeaderTimeText(listed[i].time) +
            "\", \"attributes\": " + std::to_string(listed[i].attributes) + "}");
    }
    Print(listed.empty() ? "]\n" : "\n]\n");
  }
  plugin.closeArchive(handle);
  std::fflush(stdout);
  if (command == u"test") std::fprintf(stderr, "%d entries tested, %d failed\n", count, failures);
  if (command == u"extract") std::fprintf(stderr, "%d entries extracted, %d failed\n", written, failures);
  return failures ? 1 : 0;
}
