// textgen.cpp - writes a generated text of one class to a file, for the
// end-to-end benchmark: plindo_textgen CLASS MEGABYTES FILE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text_classes.h"

int main(int argc, char** argv) {
  using namespace plindo::testing;
  if (argc != 4) {
    std::fprintf(stderr, "usage: plindo_textgen CLASS MEGABYTES FILE\n");
    return 2;
  }
  const TextClassName* cls = nullptr;
  for (const auto& c : TEXT_CLASSES)
    if (std::strcmp(c.name, argv[1]) == 0) cls = &c;
  if (!cls) {
    std::fprintf(stderr, "plindo_textgen: unknown class %s\n", argv[1]);
    return 2;
  }
  size_t size = size_t(std::strtoull(argv[2], nullptr, 10)) * 1000 * 1000;
  // Made in 4 MB pieces of different seeds: no memory for the whole text.
  FILE* f = std::fopen(argv[3], "wb");
  if (!f) {
    std::perror(argv[3]);
    return 1;
  }
  const size_t piece = 4 << 20;
  for (size_t done = 0, seed = 73; done < size; ++seed) {
    std::string s = make_text(cls->cls, std::min(piece, size - done), uint32_t(seed));
    if (s.empty()) break;
    if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
      std::perror(argv[3]);
      return 1;
    }
    done += s.size();
  }
  if (std::fclose(f) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
