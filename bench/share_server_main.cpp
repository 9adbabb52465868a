// The share server alone, for bench/share_download.sh: a library in LIBDIR holding one synced
// book whose audio is FILE (hard-linked, or copied when linking fails), offered under a fresh
// code. Prints the audio's download URL on 127.0.0.1 and the file's size, then serves until
// it is killed.
//
//   share_server_main LIBDIR FILE
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "library/library.h"
#include "platform/digest.h"
#include "platform/file_writer.h"
#include "share/sharer.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: share_server_main LIBDIR FILE\n";
    return 2;
  }
  auto lib = tv::openLibrary(argv[1]);
  if (!lib) {
    std::cerr << lib.error().text() << "\n";
    return 1;
  }
  auto digest = tv::fileSha(argv[2]);
  if (!digest) {
    std::cerr << digest.error().text() << "\n";
    return 1;
  }
  tv::Book b;
  b.title = "Bench";
  b.bookName = "book.epub";
  b.bookSha = tv::sha256Hex("ebook");
  b.bookBytes = 5;
  b.audioName = "audio.m4b";
  b.audioSha = digest->sha;
  b.audioBytes = digest->bytes;
  b.pairId = tv::pairId(b.bookSha, b.audioSha);
  b.wordsSha = tv::sha256Hex("[]");
  b.wordsBytes = 2;
  std::error_code ec;
  fs::create_directories((*lib)->pairDir(b.pairId), ec);
  fs::remove((*lib)->audioPath(b), ec);
  fs::create_hard_link(argv[2], (*lib)->audioPath(b), ec);
  if (ec) fs::copy_file(argv[2], (*lib)->audioPath(b), ec);
  if (ec || !tv::platform::writeFileAtomic((*lib)->bookPath(b), "ebook") ||
      !tv::platform::writeFileAtomic((*lib)->wordsPath(b), "[]") || !(*lib)->save(b)) {
    std::cerr << "couldn't file the bench book\n";
    return 1;
  }

  auto sharer = std::make_shared<tv::Sharer>(*lib, "Bench PC");
  if (auto st = sharer->start(); !st) {
    std::cerr << st.error().text() << "\n";
    return 1;
  }
  auto code = sharer->offer({b.pairId});
  if (!code) {
    std::cerr << code.error().text() << "\n";
    return 1;
  }
  std::cout << sharer->url(*code, "127.0.0.1") << "file/" << b.audioSha << " " << b.audioBytes << std::endl;
  while (true) pause();
}
