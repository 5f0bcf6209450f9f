/*
 * Hands out shared, read-only JPEG pictures by frame number, either from files loaded up front or
 * by rendering and encoding a pattern on demand. Loaded files take precedence, so the cache and
 * its mutex matter only for pattern pictures. files_ is read without the lock, so loading has to
 * finish before other threads call Get.
 */
#include "picture_source.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "pattern.h"

namespace camsim {

PictureSource::PictureSource(int quality) : quality_(quality) {}

void PictureSource::LoadFiles(const std::vector<std::string>& paths) {
  std::vector<Picture> files;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
      throw std::runtime_error("not a JPEG picture: " + path);
    files.push_back(std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
  }
  // Replaced only after every file has passed, so a throw leaves the earlier list in place.
  files_ = std::move(files);
}

Picture PictureSource::Get(uint32_t frame, int width, int height) {
  if (!files_.empty()) return files_[frame % files_.size()];
  auto key = std::make_tuple(frame, width, height);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
  }
  // Encoded outside the lock; two threads asking at once both encode and the
  // first stored copy wins.
  auto picture = std::make_shared<const std::vector<uint8_t>>(
      EncodeJpeg(RenderPattern(frame, width, height), width, height, quality_));
  std::lock_guard<std::mutex> lock(mutex_);
  // Callers keep their pictures when the map is emptied, since each holds its own shared_ptr.
  if (cache_.size() >= kMaxCachedPictures) cache_.clear();
  return cache_.emplace(key, picture).first->second;
}

}  // namespace camsim
