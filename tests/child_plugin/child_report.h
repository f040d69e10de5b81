// The child plugin's report: what a started plugin program got from whoever
// started it, written to a file so that the test that started it can read
// it back.
//
// One item a line, each text with '%', carriage return and line feed
// written as %25, %0D and %0A:
//   cwd <the working directory>
//   arg <the argument>          every argument, argv[0] first, in order
//   env <NAME>=<value>          every environment variable
//   note <text>                 what the program did next (appended later)
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace childplugin {

struct ChildReport {
  std::string cwd;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::vector<std::string> notes;
};

// Writes the report of this process (its working directory and
// environment) with the given arguments; false when the file cannot be
// written.
bool writeChildReport(const std::string &path, int argc, const char *const *argv);
// Appends a note line.
bool appendChildNote(const std::string &path, const std::string &note);
// Reads a report; nullopt when the file cannot be read.
std::optional<ChildReport> readChildReport(const std::string &path);

}  // namespace childplugin
