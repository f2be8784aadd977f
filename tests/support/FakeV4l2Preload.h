#pragma once
// Runs the current program again with the scripted V4L2 camera (tests/fakes/FakeV4l2.cpp) in
// LD_PRELOAD, so the product's V4L2 code meets it through the ordinary system calls. Header-only:
// benchmarks use it too. Call it from a static initializer, before any thread starts.
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orbelline::test {

// The file of the loaded ThreadSanitizer runtime, or empty.
inline std::string loadedTsanRuntime() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        const char* name = info->dlpi_name;
        if (name && std::strstr(name, "/libtsan.so")) {
          *static_cast<std::string*>(out) = name;
          return 1;
        }
        return 0;
      },
      &found);
  return found;
}

// True when the fake is loaded (after the re-run). False when the library is unknown or the
// re-run failed; the caller then skips its camera cases.
inline bool runWithFakeV4l2() {
#ifdef ORBELLINE_FAKE_V4L2_LIBRARY
  const std::string library = ORBELLINE_FAKE_V4L2_LIBRARY;
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload && std::strstr(preload, library.c_str())) return true;
  if (std::getenv("ORBELLINE_FAKE_V4L2_RERUN")) return false;  // the re-run did not take
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::string value = preload && *preload ? library + ":" + preload : library;
  // ThreadSanitizer's runtime must come first: ahead of it, the fake's calls into the C library
  // run before the runtime is set up and crash the program at its start. Behind it, the
  // runtime's interceptors (open, ioctl, mmap, poll ...) pass the calls on to the fake.
  if (const std::string tsan = loadedTsanRuntime(); !tsan.empty()) value = tsan + ":" + value;
  setenv("LD_PRELOAD", value.c_str(), 1);
  setenv("ORBELLINE_FAKE_V4L2_RERUN", "1", 1);
  // AddressSanitizer wants its runtime first among the loaded libraries; the fake only wraps
  // system calls, so its going first is harmless.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan && *asan ? std::string(asan) + ":" : "") +
                                  "verify_asan_link_order=0";
  setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
  execv("/proc/self/exe", argv.data());
  unsetenv("LD_PRELOAD");
#endif
  return false;
}

}  // namespace orbelline::test
