// embed-assets: turns the page folders and the engine files into an asset table library.
//
//   embed-assets --symbol <c-name> --out <dir> [--stage <dir>] [--cache <dir>]
//                [--quality <0-11>] [--root <dir>]... [--file <request-path> <source>]...
//                [--overlay <prefix> <dir>]...
//
// Writes <out>/<symbol>.blob (the stored bytes), <out>/<symbol>_blob.S and
// <out>/<symbol>_index.cpp. Identical files are stored once. Compressed files are kept in
// the --cache folder; without one, every file is compressed afresh.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/perfect_hash.h"
#include "compress_cache.h"
#include "file_set.h"
#include "staging.h"
#include "table_sources.h"

namespace fs = std::filesystem;

namespace {

// files is filled while the arguments are parsed, so roots are walked and request paths are
// checked as each option is read.
struct Options {
  std::string symbol;
  fs::path out;
  fs::path stage;
  fs::path cache;  // the build names the folder (VESSIK_ASSET_CACHE); none: no cache
  embed::BrotliSettings brotli;
  embed::FileSet files;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // next advances the loop's own index, so the for loop skips an option's values; a missing
    // value throws with the option's name.
    auto next = [&]() -> std::string {
      if (++i >= argc) throw std::runtime_error(a + " needs more arguments");
      return argv[i];
    };
    if (a == "--symbol") {
      o.symbol = next();
    } else if (a == "--out") {
      o.out = next();
    } else if (a == "--stage") {
      o.stage = next();
    } else if (a == "--cache") {
      o.cache = next();
    } else if (a == "--quality") {
      // std::stoi throws on text that is not a number; window_bits keeps its default because no
      // option sets it.
      o.brotli.quality = std::stoi(next());
    } else if (a == "--root") {
      o.files.add_root(next());
    } else if (a == "--file") {
      // The request path is read in its own statement because the order in which function
      // arguments are evaluated is unspecified, and both arguments call next().
      std::string request_path = next();
      o.files.add_file(std::move(request_path), next());
    } else if (a == "--overlay") {
      const std::string prefix = next();
      // The prefix gets a leading '/', so "--overlay engine dir" places dir's files under
      // "/engine/".
      o.files.add_root(next(), "/" + prefix);
    } else {
      throw std::runtime_error("unknown argument " + a);
    }
  }
  if (o.symbol.empty() || o.out.empty())
    throw std::runtime_error("--symbol and --out are required");
  return o;
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The size is asked for only when the file opened; a failed open or a short read throws with the
  // path.
  std::vector<std::uint8_t> bytes(in ? fs::file_size(p) : 0);
  if (!in ||
      !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    throw std::runtime_error("cannot read " + p.string());
  return bytes;
}

void write_file(const fs::path& p, const void* data, std::size_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// Compresses each distinct content once, several at a time: the engine's .wasm alone takes
// most of the time, and the small files fit in beside it.
std::vector<std::vector<std::uint8_t>> compress_all(
    const std::vector<std::vector<std::uint8_t>>& contents, const embed::CompressCache& cache) {
  // stored[i] belongs to contents[i], and each worker writes only an index it took under the
  // mutex, so the slots need no further locking.
  std::vector<std::vector<std::uint8_t>> stored(contents.size());
  std::size_t next = 0;
  std::mutex m;
  std::string failure;
  auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(m);
        // Once a failure is recorded, no new index is handed out; jobs already running finish, and
        // the message is thrown after every thread has joined.
        if (next == contents.size() || !failure.empty()) return;
        i = next++;
      }
      try {
        stored[i] = cache.compress(contents[i]);
      } catch (const std::exception& e) {
        std::lock_guard lock(m);
        failure = e.what();
      }
    }
  };
  // hardware_concurrency may return 0, so the count is kept between 1 and 4.
  const unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  if (!failure.empty()) throw std::runtime_error(failure);
  return stored;
}

int run(int argc, char** argv) {
  Options o = parse(argc, argv);
  const std::vector<embed::SourceFile> files = o.files.finish();

  // Files with the same bytes share one stored string.
  std::vector<std::vector<std::uint8_t>> contents;
  std::map<std::string, std::size_t> by_digest;
  std::vector<std::size_t> content_of;
  for (const auto& f : files) {
    auto bytes = read_file(f.source);
    // The digest decides identity: if c.js repeats a.js among a.js, b.css and c.js, contents gets
    // two entries and content_of becomes {0, 1, 0}.
    auto [it, fresh] = by_digest.try_emplace(embed::sha256_hex(bytes), contents.size());
    if (fresh) contents.push_back(std::move(bytes));
    content_of.push_back(it->second);
  }
  const auto stored = compress_all(contents, embed::CompressCache(o.cache, o.brotli));

  std::vector<std::uint8_t> blob;
  std::vector<std::uint64_t> offset;
  // Stored strings are concatenated in content order, so stored sizes of 100 and 40 give offsets 0
  // and 100 and a blob of 140 bytes.
  for (const auto& s : stored) {
    offset.push_back(blob.size());
    blob.insert(blob.end(), s.begin(), s.end());
  }

  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.request_path);
  // paths follows the order of files, so slot_of[i] is the slot for files[i].
  const auto hash = vk::build_perfect_hash(paths);
  if (!hash) throw std::runtime_error("no perfect hash found for the request paths");

  embed::TableLayout layout{o.symbol, hash->hash_key, hash->pairs,
                            std::vector<embed::SlotEntry>(files.size())};
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t c = content_of[i];
    // Each slot records its stored bytes' offset and length in the blob and the uncompressed size;
    // files with equal content share an offset.
    layout.slots[hash->slot_of[i]] = {files[i].request_path, offset[c], stored[c].size(),
                                      contents[c].size()};
  }

  fs::create_directories(o.out);
  // The blob path is made absolute before blob_assembly names it in the generated assembler file.
  const fs::path blob_path = fs::absolute(o.out / (o.symbol + ".blob"));
  write_file(blob_path, blob.data(), blob.size());
  const std::string assembly = embed::blob_assembly(o.symbol, blob_path);
  write_file(o.out / (o.symbol + "_blob.S"), assembly.data(), assembly.size());
  const std::string index = embed::index_source(layout);
  write_file(o.out / (o.symbol + "_index.cpp"), index.data(), index.size());
  // Staging happens only after all three outputs are written, and only when --stage was given.
  if (!o.stage.empty()) embed::stage_files(o.stage, files);

  std::printf("embed-assets: %zu paths, %zu stored strings, %zu bytes\n", files.size(),
              stored.size(), blob.size());
  return 0;
}

}  // namespace

// Any exception from parsing, reading, compressing or writing becomes one line on stderr and exit
// status 1.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "embed-assets: %s\n", e.what());
    return 1;
  }
}
