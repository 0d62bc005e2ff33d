// quorlith: drives a WCX packer plug-in the way the file manager does (open, header calls,
// ProcessFile, close) to list, test or extract the entries of a DICOM file.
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

std::u16string DefaultPluginPath() {
  return platform::ExecutableFolder() + (sizeof(void*) == 8 ? u"Quorlith.wcx64" : u"Quorlith.wcx");
}

bool LoadPlugin(const std::u16string& path, Plugin& plugin, std::string& error) {
  if (!platform::LoadLibraryPath(path, plugin.library, error)) return false;
  auto get = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(platform::LibrarySymbol(plugin.library, name));
    if (!slot) error = std::string("the plug-in does not export ") + name;
    return slot != nullptr;
  };
  return get(plugin.openArchiveW, "OpenArchiveW") && get(plugin.readHeaderExW, "ReadHeaderExW") &&
         get(plugin.processFileW, "ProcessFileW") && get(plugin.closeArchive, "CloseArchive") &&
         get(plugin.canYouHandleThisFileW, "CanYouHandleThisFileW");
}

std::string DosTimeText(unsigned time) {
  unsigned date = time >> 16, clock = time & 0xFFFF;
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), date >> 5 & 15, date & 31,
                clock >> 11, clock >> 5 & 63, (clock & 31) * 2);
  return text;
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

// Shell wildcards over the whole entry name: * any run, ? one character.
bool Matches(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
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

bool IsPicture(const std::u16string& name) {
  auto ends = [&](std::u16string_view suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return ends(u".png") || ends(u".jpg");
}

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
      "  extract  writes every entry, or those matching a PATTERN (* and ?, e.g. 'Images\\*.png'),\n"
      "           below DIR (default: FILE.contents); nothing is written outside DIR\n"
      "  --json   with list: a JSON array of {name, size, exact, time}\n"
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
    if (!platform::CreateFolder(target)) return Fail("cannot create folder " + Utf8(target));
  }
  const bool progress = command == u"extract" && platform::StdoutIsTerminal();

  tOpenArchiveDataW open{};
  std::u16string arcName = file;
  open.ArcName = arcName.data();
  open.OpenMode = command == u"list" ? 0 : 1;
  WcxHandle handle = plugin.openArchiveW(&open);
  if (!handle) return Fail("cannot open " + Utf8(file) + ": " + WcxError(open.OpenResult));

  int failures = 0, count = 0, written = 0;
  static tHeaderDataExW header;
  struct Listed {
    std::u16string name;
    uint64_t size;
    unsigned time;
  };
  std::vector<Listed> listed;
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
      plugin.processFileW(handle, PK_SKIP, nullptr, nullptr);
      if (json) {
        listed.push_back({name, size, unsigned(header.FileTime)});
      } else {
        char line[64];
        std::snprintf(line, sizeof line, "%s %12llu  ", DosTimeText(unsigned(header.FileTime)).c_str(),
                      (unsigned long long)size);
        Print(line + Utf8(name) + "\n");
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
      if (progress) {
        Print("\r\x1b[K" + std::to_string(written + 1) + ": " + Utf8(name));
        std::fflush(stdout);
      }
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
  if (progress) Print("\r\x1b[K");
  if (json) {
    // The plug-in renders pictures at open, with exact sizes, when it lists at most 32 of them and
    // their estimates add up to at most 256 MiB; otherwise their sizes are estimates until extracted.
    size_t pictures = 0;
    uint64_t pictureBytes = 0;
    for (const Listed& e : listed) {
      if (!IsPicture(e.name)) continue;
      ++pictures;
      pictureBytes += e.size;
    }
    const bool estimates = pictures > 32 || pictureBytes > (uint64_t(256) << 20);
    Print("[");
    for (size_t i = 0; i < listed.size(); ++i) {
      bool exact = !(IsPicture(listed[i].name) && estimates);
      Print(std::string(i ? "," : "") + "\n  {\"name\": " + JsonString(Utf8(listed[i].name)) +
            ", \"size\": " + std::to_string(listed[i].size) + ", \"exact\": " + (exact ? "true" : "false") +
            ", \"time\": \"" + DosTimeText(listed[i].time) + "\"}");
    }
    Print(listed.empty() ? "]\n" : "\n]\n");
  }
  plugin.closeArchive(handle);
  std::fflush(stdout);
  if (command == u"test") std::fprintf(stderr, "%d entries tested, %d failed\n", count, failures);
  if (command == u"extract") std::fprintf(stderr, "%d entries extracted, %d failed\n", written, failures);
  return failures ? 1 : 0;
}
