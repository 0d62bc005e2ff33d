#pragma once
// What the command-line host needs of the system: loading a plug-in library, its arguments as
// UTF-16, folders, and a byte-exact standard output.
#include <string>
#include <vector>

namespace platform {

struct Library {
  void* handle = nullptr;
};

bool LoadLibraryPath(const std::u16string& path, Library& library, std::string& error);
void* LibrarySymbol(const Library& library, const char* name);
void FreeLibraryHandle(Library& library);

// The program's arguments as UTF-16, argv[0] included.
std::vector<std::u16string> CommandLineArguments(int argc, char** argv);
// The folder of the running executable, with a trailing separator.
std::u16string ExecutableFolder();
char16_t PathSeparator();
bool CreateFolder(const std::u16string& path);  // true when it exists afterwards
bool StdoutIsTerminal();
void SetBinaryStdout();
bool PathExists(const std::u16string& path);

}  // namespace platform
