// Helpers shared by the tests: scratch directories and running the xbr binary.
#pragma once

#include <string>
#include <vector>

namespace xbr::test {

// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir(const std::string& tag);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

struct RunResult {
  int exit_code = -1;      // -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
};
// Runs a program with arguments in a working directory; extra "NAME=value"
// entries are added to the environment.  Standard input is empty.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& env = {});

// The xbr binary and the source tree, as configured by the build.
std::string xbr_binary();
std::string source_dir();

}  // namespace xbr::test
