// Stands in for the kernel's binfmt_misc, which the build machines lack, in a
// throwaway copy of an image's root for another processor. tools/image moves
// each of the image's programs to /.emulated/<name> and puts this program,
// linked statically, in its place. Started as /usr/bin/<name>, it replaces
// itself with the emulator running /.emulated/<name>, keeping the process id,
// argv[0] and the arguments, so that the image's entrypoint, itself emulated,
// can exec /usr/bin/tarnvik as it would on a machine of that processor.
//
// /.emulated/emulator holds the emulator's command line up to the program,
// one word a line, as the chroot sees it:
//
//   /.emulated/qemu-arm-static
//   -cpu
//   arm1176
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  constexpr char kFolder[] = "/.emulated/";
  std::ifstream settings(std::string(kFolder) + "emulator");
  std::vector<std::string> args;
  for (std::string word; std::getline(settings, word);) {
    if (!word.empty()) args.push_back(word);
  }
  if (args.empty() || argc < 1) {
    std::fprintf(stderr, "emulated_exec: no emulator in %semulator\n", kFolder);
    return 127;
  }
  const std::string self = argv[0];
  args.insert(args.end(), {"-0", self, kFolder + self.substr(self.rfind('/') + 1)});
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  std::vector<char*> exec_args;
  for (std::string& arg : args) exec_args.push_back(arg.data());
  exec_args.push_back(nullptr);
  execv(exec_args[0], exec_args.data());
  std::fprintf(stderr, "emulated_exec: exec %s: %s\n", exec_args[0], std::strerror(errno));
  return 127;
}
