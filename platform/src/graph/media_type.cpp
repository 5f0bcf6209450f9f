/*
 * Manages media types, whose format block and pUnk reference belong to the structure holding them.
 * The free functions allocate, copy, compare and release plain structures, and the MediaType class
 * builds on them to tie that ownership to an object's lifetime. Format blocks come from calloc and
 * are released with free, so a block from another allocator must not be placed in a type handed to
 * these functions.
 */
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "plat/graph.h"

namespace plat {

// A size of 0 still allocates one byte, so a null result means that memory ran out.
BYTE* AllocFormatBlock(ULONG size_bytes) {
  return static_cast<BYTE*>(std::calloc(size_bytes ? size_bytes : 1, 1));
}

// Frees what the structure owns, not the structure itself. Clearing the pointers makes a second
// call do nothing.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
  std::free(mt.pbFormat);
  mt.pbFormat = nullptr;
  mt.cbFormat = 0;
  if (mt.pUnk) {
    mt.pUnk->Release();
    mt.pUnk = nullptr;
  }
}

// Overwrites dst without releasing its old contents, so dst must own nothing on entry.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
  if (!dst || !src) return E_POINTER;
  *dst = *src;
  dst->pbFormat = nullptr;
  dst->cbFormat = 0;
  if (src->cbFormat && src->pbFormat) {
    dst->pbFormat = AllocFormatBlock(src->cbFormat);
    if (!dst->pbFormat) {
      // The plain assignment also copied pUnk, for which no reference has been taken yet. Zeroing
      // keeps a later FreeMediaType from releasing it.
      std::memset(dst, 0, sizeof *dst);
      return E_OUTOFMEMORY;
    }
    std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    dst->cbFormat = src->cbFormat;
  }
  if (dst->pUnk) dst->pUnk->AddRef();
  return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
  if (!src) return nullptr;
  auto* mt = static_cast<AM_MEDIA_TYPE*>(std::calloc(1, sizeof(AM_MEDIA_TYPE)));
  if (!mt) return nullptr;
  if (FAILED(CopyMediaType(mt, src))) {
    std::free(mt);
    return nullptr;
  }
  return mt;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  FreeMediaType(*mt);
  std::free(mt);
}

// GUID_NULL in partial matches anything; in full it has no special meaning. Format blocks are not
// compared.
bool MediaTypeMatches(const AM_MEDIA_TYPE& partial, const AM_MEDIA_TYPE& full) {
  auto field = [](REFGUID want, REFGUID have) { return want == GUID_NULL || want == have; };
  return field(partial.majortype, full.majortype) && field(partial.subtype, full.subtype) &&
         field(partial.formattype, full.formattype);
}

// Compares the three GUIDs and the format bytes; sample size, the flags and pUnk do not count.
bool MediaTypesEqual(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype) return false;
  if (a.cbFormat != b.cbFormat) return false;
  return a.cbFormat == 0 || (a.pbFormat && b.pbFormat && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0);
}

// The result points into mt's format block and is valid only as long as that block.
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype != FORMAT_VideoInfo || !mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
}

// Returns 0 for sizes that are not positive or exceed 2,147,483,647 bytes. 1920 x 1080 gives
// 8,294,400; 30000 x 20000 would need 2,400,000,000 and gives 0.
ULONG Rgb32ImageBytes(LONG width, LONG height) {
  if (width <= 0 || height <= 0) return 0;
  const std::int64_t bytes = std::int64_t{width} * height * 4;
  return bytes > std::numeric_limits<std::int32_t>::max() ? 0 : static_cast<ULONG>(bytes);
}

MediaType::MediaType() { std::memset(&mt_, 0, sizeof mt_); }
MediaType::MediaType(const AM_MEDIA_TYPE& mt) : MediaType() { CopyMediaType(&mt_, &mt); }
MediaType::MediaType(const MediaType& o) : MediaType(o.mt_) {}
// The source is zeroed so that its destructor does not free the block now owned here.
MediaType::MediaType(MediaType&& o) noexcept : mt_(o.mt_) { std::memset(&o.mt_, 0, sizeof o.mt_); }
MediaType& MediaType::operator=(const MediaType& o) {
  if (this != &o) {
    MediaType copy(o);
    *this = std::move(copy);
  }
  return *this;
}
MediaType& MediaType::operator=(MediaType&& o) noexcept {
  if (this != &o) {
    FreeMediaType(mt_);
    mt_ = o.mt_;
    std::memset(&o.mt_, 0, sizeof o.mt_);
  }
  return *this;
}
MediaType::~MediaType() { FreeMediaType(mt_); }

// Releases the old contents first, because functions that fill the result, such as CopyMediaType,
// overwrite it blindly.
AM_MEDIA_TYPE* MediaType::Put() {
  FreeMediaType(mt_);
  std::memset(&mt_, 0, sizeof mt_);
  return &mt_;
}

// The new block is copied before the old one is freed, so block may point into the current format
// and a failure changes nothing. A size of 0 removes the format.
HRESULT MediaType::SetFormat(const void* block, ULONG size_bytes) {
  BYTE* copy = nullptr;
  if (size_bytes) {
    if (!block) return E_POINTER;
    copy = AllocFormatBlock(size_bytes);
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, block, size_bytes);
  }
  std::free(mt_.pbFormat);
  mt_.pbFormat = copy;
  mt_.cbFormat = size_bytes;
  return S_OK;
}

// The format type stays GUID_NULL, so MediaTypeMatches accepts any format.
MediaType MediaType::Partial(REFGUID majortype, REFGUID subtype) {
  MediaType t;
  t.mt_.majortype = majortype;
  t.mt_.subtype = subtype;
  return t;
}

MediaType MediaType::VideoRgb32(LONG width, LONG height, REFERENCE_TIME frame_time_100ns) {
  MediaType t;
  const ULONG bytes = Rgb32ImageBytes(width, height);
  if (!bytes) return t;
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = frame_time_100ns;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 32;
  vih.bmiHeader.biCompression = BI_RGB;
  vih.bmiHeader.biSizeImage = bytes;
  // The GUIDs are set only after this succeeds, so a failure returns a zeroed type, as bad
  // dimensions do.
  if (FAILED(t.SetFormat(&vih, sizeof vih))) return t;
  t.mt_.majortype = MEDIATYPE_Video;
  t.mt_.subtype = MEDIASUBTYPE_RGB32;
  t.mt_.formattype = FORMAT_VideoInfo;
  t.mt_.bFixedSizeSamples = TRUE;
  t.mt_.lSampleSize = bytes;
  return t;
}

}  // namespace plat
