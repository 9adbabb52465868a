/*
 * Builds a ZIP archive through libzip in two stages. create() opens an archive over a write
 * source, and the add methods only register sources, through the private add(), which takes charge
 * of the source it is given whether or not it succeeds. close() then makes libzip read what was
 * registered, so the kept buffers, the added files and the archives copied from have to last until
 * it returns. After a successful close() the object holds no archive and must not be used again.
 */
#include "readaloud/package_zip.h"

#include <zip.h>

#include "base/paths.h"
#include "platform/file_writer.h"
#include "platform/zip/zip_source.h"

namespace tv {

namespace {

// Points at the arguments of close(), so it is good only while that call runs.
struct CloseState {
  const std::stop_token* stop;
  const std::function<void(double)>* progress;
};

void onProgress(zip_t*, double f, void* data) {
  const auto* s = static_cast<CloseState*>(data);
  if (*s->progress) (*s->progress)(f);
}

int onCancel(zip_t*, void* data) { return static_cast<CloseState*>(data)->stop->stop_requested() ? 1 : 0; }

}  // namespace

void PackageZip::Discard::operator()(zip* z) const { zip_discard(z); }

PackageZip::PackageZip(zip* z, std::filesystem::path path) : zip_(z), path_(std::move(path)) {}

PackageZip::~PackageZip() = default;

Result<PackageZip> PackageZip::create(const std::filesystem::path& path) {
  zip_error_t error;
  zip_error_init(&error);
  zip_t* z = nullptr;
  if (zip_source_t* source = platform::zipWriteSource(path, &error)) {
    z = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
    // libzip owns the source only once the open has succeeded; until then it is ours to free.
    if (z == nullptr) zip_source_free(source);
  }
  if (z == nullptr) {
    // The message is made first because zip_error_fini frees the text that zip_error_strerror
    // returns.
    Error e("open " + pathToUtf8(path) + ": " + zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  zip_error_fini(&error);
  return PackageZip(z, path);
}

Status PackageZip::add(std::string_view name, zip_source_t* source, Store store, bool setStore, bool utf8) {
  auto refused = [&] { return fail("write " + pathToUtf8(path_) + ": " + zip_strerror(zip_.get())); };
  if (source == nullptr) return refused();
  const zip_int64_t index =
      zip_file_add(zip_.get(), std::string(name).c_str(), source, utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437);
  if (index < 0) {
    zip_source_free(source);
    return refused();
  }
  // A copied entry keeps its method, so that libzip takes the compressed data over as they are;
  // store is not looked at then.
  if (setStore) {
    const zip_int32_t method = store == Store::kStore ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    if (zip_set_file_compression(zip_.get(), static_cast<zip_uint64_t>(index), method, 0) != 0) return refused();
  }
  return {};
}

Status PackageZip::addBytes(std::string_view name, std::string data, Store store, bool utf8) {
  // zip_source_buffer neither copies nor frees the bytes (last argument 0), and libzip reads them
  // in close(). A deque does not move its elements on push_back, so earlier pointers hold, even
  // into short strings kept inside the string object.
  buffers_.push_back(std::move(data));
  const std::string& kept = buffers_.back();
  return add(name, zip_source_buffer(zip_.get(), kept.data(), kept.size(), 0), store, true, utf8);
}

Status PackageZip::addFile(std::string_view name, const std::filesystem::path& file) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = platform::zipFileReadSource(file, &error);
  if (source == nullptr) {
    Error e("open " + pathToUtf8(file) + ": " + zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(std::move(e));
  }
  zip_error_fini(&error);
  return add(name, source, Store::kStore, true);
}

Status PackageZip::addCopy(std::string_view name, const ZipArchive& from, std::size_t index) {
  // Under its own bytes and marking: libzip refuses a name marked UTF-8 that is not.
  return add(name, from.storedSource(zip_.get(), index), Store::kCompress, false, from.nameIsUtf8(index));
}

Status PackageZip::close(const std::stop_token& stop, const std::function<void(double)>& progress) {
  CloseState state{&stop, &progress};
  zip_register_progress_callback_with_state(zip_.get(), 0.001, &onProgress, nullptr, &state);
  zip_register_cancel_callback_with_state(zip_.get(), &onCancel, nullptr, &state);
  if (zip_close(zip_.get()) != 0) {
    const bool cancelled = zip_error_code_zip(zip_get_error(zip_.get())) == ZIP_ER_CANCELLED;
    Status failed =
        cancelled ? fail(Error::cancelled()) : fail("write " + pathToUtf8(path_) + ": " + zip_strerror(zip_.get()));
    // The archive outlives this call and state does not, so libzip must not keep pointers to it.
    zip_register_progress_callback_with_state(zip_.get(), 0, nullptr, nullptr, nullptr);
    zip_register_cancel_callback_with_state(zip_.get(), nullptr, nullptr, nullptr);
    return failed;  // the destructor discards the archive and libzip's unfinished file
  }
  (void)zip_.release();
  // zip_close has freed the archive, hence release() above, and nothing points into the buffers
  // any more.
  buffers_.clear();
  // libzip renames its finished file into place without flushing it.
  auto file = platform::FileWriter::append(path_);
  if (!file) return fail(file.error());
  if (auto st = file->sync(); !st) return st;
  return file->close();
}

}  // namespace tv
