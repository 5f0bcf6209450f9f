#include "media/jpeg_file.h"

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "plat/file_write.h"

// Each function that owns a compressor or decompressor marks its recovery point
// (setjmp) in a frame without C++ objects that have destructors. What it changes
// after setjmp and reads after the jump (the library object, the block, the file)
// lives in a context record in the caller's frame, or is volatile.

namespace media {
namespace {

constexpr std::size_t kStaging_bytes = 2;

// The standard error manager with the jump buffer right behind it.
struct JpegErrorManager {
  // Has to stay the first member: the library knows just this part, and JpegErrorExit casts its
  // address back to the whole record.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  // The library requires that error_exit does not return, so control leaves by the jump.
  std::longjmp(err->jump, 1);
}

void JpegSilentMessage(j_common_ptr) {}

jpeg_error_mgr* InstallErrorManager(JpegErrorManager* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = JpegErrorExit;
  err->pub.output_message = JpegSilentMessage;
  return &err->pub;
}

// The memory source: presents the caller's data in place; the staging
// buffer holds the end-of-image marker supplied after a truncated picture.
struct JpegMemorySource {
  jpeg_source_mgr pub;
  const JOCTET* data;
  std::size_t length;
  std::size_t position;  // bytes already presented
  JOCTET* staging;
  boolean start_of_file;
};

void MemInitSource(j_decompress_ptr cinfo) {
  reinterpret_cast<JpegMemorySource*>(cinfo->src)->start_of_file = TRUE;
}

boolean MemFillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegMemorySource*>(cinfo->src);
  if (src->position < src->length) {
    // All that is left at once, in place: the library's fast Huffman path
    // needs several kilobytes buffered per MCU row, which small refills deny it.
    src->pub.next_input_byte = src->data + src->position;
    src->pub.bytes_in_buffer = src->length - src->position;
    src->position = src->length;
  } else {
    if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->staging[0] = 0xFF;
    src->staging[1] = JPEG_EOI;
    src->pub.next_input_byte = src->staging;
    src->pub.bytes_in_buffer = 2;
  }
  src->start_of_file = FALSE;
  return TRUE;
}

void MemSkipInputData(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  // A skip may span several fills: with 96 bytes left, skipping 5000 uses up those 96 and a full
  // 4096, then moves 808 into the next fill. Past the end each fill still supplies two bytes, so
  // the loop ends.
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    MemFillInputBuffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void MemTermSource(j_decompress_ptr) {}

void JpegMemorySrc(j_decompress_ptr cinfo, const std::uint8_t* data, std::size_t length) {
  // The permanent pool belongs to the library object, so the destroy call releases the source and
  // its staging buffer.
  if (!cinfo->src) {
    auto* src = static_cast<JpegMemorySource*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegMemorySource)));
    src->staging = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kStaging_bytes));
    cinfo->src = &src->pub;
  }
  auto* src = reinterpret_cast<JpegMemorySource*>(cinfo->src);
  src->pub.init_source = MemInitSource;
  src->pub.fill_input_buffer = MemFillInputBuffer;
  src->pub.skip_input_data = MemSkipInputData;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = MemTermSource;
  src->pub.next_input_byte = nullptr;
  // An empty buffer makes the library call MemFillInputBuffer at its first read.
  src->pub.bytes_in_buffer = 0;
  src->data = data;
  src->length = length;
  src->position = 0;
}

struct DecompressContext {
  jpeg_decompress_struct cinfo;
  JpegErrorManager jerr;
  std::uint8_t* reuse = nullptr;  // a block offered for the result; freed by the caller when still set
  bool in_place = false;          // reuse stays the caller's: never freed, even on failure
  volatile bool torn = false;     // rows of the reused block were written before a failure
  int eighths = 8;                // DCT scale: the picture decoded at eighths / 8 of its size
  JpegSize source{};              // the JPEG's own size once its header is read
};

struct CompressContext {
  jpeg_compress_struct cinfo;
  JpegErrorManager jerr;
  unsigned char* initial = nullptr;  // our buffer, handed to jpeg_mem_dest
  std::size_t initial_bytes = 0;
  unsigned char* out = nullptr;  // the compressed file: initial or the library's larger copy
  unsigned long out_bytes = 0;
  ~CompressContext() {
    if (out != initial) std::free(out);  // the library's, once it outgrew ours
    std::free(initial);
  }
};

// The library sets the X of B, G, R, X to 0xFF; the picture block wants 0.
// Eight pixels a step. No target_clones: its load-time resolver runs before
// ThreadSanitizer's start-up and crashes it; the AVX2 copy is chosen once at
// the first call instead (one 32-byte store a step instead of two).
inline __attribute__((always_inline)) void ClearFourthBytesBody(std::uint8_t* row, std::uint32_t width) {
  static_assert(std::endian::native == std::endian::little);
  using Lanes = std::uint32_t __attribute__((vector_size(32)));  // eight pixels
  const Lanes mask = {0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu,
                      0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu};
  std::uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    Lanes v;
    std::memcpy(&v, row + 4 * x, sizeof v);
    v &= mask;
    std::memcpy(row + 4 * x, &v, sizeof v);
  }
  for (; x < width; ++x) row[4 * x + 3] = 0;
}

void ClearFourthBytesBaseline(std::uint8_t* row, std::uint32_t width) { ClearFourthBytesBody(row, width); }
__attribute__((target("avx2"))) void ClearFourthBytesAvx2(std::uint8_t* row, std::uint32_t width) {
  ClearFourthBytesBody(row, width);
}

void ClearFourthBytes(std::uint8_t* row, std::uint32_t width) {
  static void (*const clear)(std::uint8_t*, std::uint32_t) =
      __builtin_cpu_supports("avx2") ? ClearFourthBytesAvx2 : ClearFourthBytesBaseline;
  clear(row, width);
}

bool ReadSize(DecompressContext* ctx, const std::uint8_t* data, std::size_t length, JpegSize* size) {
  jpeg_decompress_struct& cinfo = ctx->cinfo;
  // Zeroing comes before anything can fail, so the destroy call after the jump also works if
  // jpeg_create_decompress itself raised the error.
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = InstallErrorManager(&ctx->jerr);
  if (setjmp(ctx->jerr.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  JpegMemorySrc(&cinfo, data, length);
  // TRUE makes a stream that holds tables but no image an error. No pixels are decoded for the
  // size.
  jpeg_read_header(&cinfo, TRUE);
  size->width = static_cast<std::int32_t>(cinfo.image_width);
  size->height = static_cast<std::int32_t>(cinfo.image_height);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

std::uint8_t* Decode(DecompressContext* ctx, const std::uint8_t* data, std::size_t length) {
  jpeg_decompress_struct& cinfo = ctx->cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  std::uint8_t* volatile block = nullptr;
  cinfo.err = InstallErrorManager(&ctx->jerr);
  if (setjmp(ctx->jerr.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (ctx->in_place && block == ctx->reuse) return nullptr;  // the caller's, torn or not
    delete[] block;
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  JpegMemorySrc(&cinfo, data, length);
  jpeg_read_header(&cinfo, TRUE);
  std::uint64_t pixels = static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height;
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK || pixels == 0 ||
      pixels > kMaxPicturePixels) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  ctx->source = JpegSize{static_cast<std::int32_t>(cinfo.image_width), static_cast<std::int32_t>(cinfo.image_height)};
  // The library writes B, G, R, X straight into the rows of the block; X is then 0.
  cinfo.out_color_space = JCS_EXT_BGRX;
  if (ctx->eighths >= 1 && ctx->eighths < 8) {
    cinfo.scale_num = static_cast<unsigned>(ctx->eighths);
    cinfo.scale_denom = 8;
  }
  jpeg_start_decompress(&cinfo);
  const std::uint32_t width = cinfo.output_width;
  const std::uint32_t height = cinfo.output_height;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  const std::size_t image_bytes = stride * height;
  if (ctx->reuse) {
    // A block of the same picture size has exactly the room needed; its pages are already mapped.
    BITMAPINFOHEADER old;
    std::memcpy(&old, ctx->reuse, sizeof old);
    if (old.biWidth == static_cast<std::int32_t>(width) && old.biHeight == static_cast<std::int32_t>(height) &&
        old.biBitCount == 32 && old.biSizeImage == image_bytes) {
      block = ctx->reuse;
      if (!ctx->in_place) ctx->reuse = nullptr;
    }
  }
  if (!block) block = new (std::nothrow) std::uint8_t[sizeof(BITMAPINFOHEADER) + image_bytes];
  if (!block) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  std::uint8_t* bits = block + sizeof(BITMAPINFOHEADER);
  if (block == ctx->reuse) ctx->torn = true;
  // One row per call: the row is still in the first-level cache when its
  // fourth bytes are cleared.
  while (cinfo.output_scanline < height) {
    JSAMPROW row = bits + static_cast<std::size_t>(height - 1 - cinfo.output_scanline) * stride;
    if (jpeg_read_scanlines(&cinfo, &row, 1) == 1) ClearFourthBytes(row, width);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);

  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = static_cast<std::int32_t>(width);
  header.biHeight = static_cast<std::int32_t>(height);
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biSizeImage = static_cast<std::uint32_t>(image_bytes);
  std::uint8_t* result = block;
  std::memcpy(result, &header, sizeof header);
  return result;
}

// Compresses rows of `components` bytes per pixel in `space`, stride bytes
// apart, into ctx->out (ctx frees it). 0, or
// -3 for any library error.
int Compress(CompressContext* ctx, const std::uint8_t* source, std::size_t stride, int components, J_COLOR_SPACE space,
             int width, int height, int quality) {
  jpeg_compress_struct& cinfo = ctx->cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = InstallErrorManager(&ctx->jerr);
  if (setjmp(ctx->jerr.jump)) {
    jpeg_destroy_compress(&cinfo);
    return -3;
  }
  jpeg_create_compress(&cinfo);
  // Room for a picture at quality 100 up front: the library grows the
  // buffer by copying it, and untouched pages cost nothing.
  ctx->initial_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 + 65536;
  ctx->initial = static_cast<unsigned char*>(std::malloc(ctx->initial_bytes));
  ctx->out = ctx->initial;
  ctx->out_bytes = ctx->initial ? ctx->initial_bytes : 0;
  jpeg_mem_dest(&cinfo, &ctx->out, &ctx->out_bytes);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(source + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

}  // namespace

bool GetJpegSize(const std::uint8_t* data, std::size_t length_bytes, JpegSize* size) {
  if (!data || length_bytes == 0 || !size) return false;
  // Reading into a local leaves the caller's *size unchanged on failure.
  JpegSize read{};
  DecompressContext ctx;
  if (!ReadSize(&ctx, data, length_bytes, &read)) return false;
  *size = read;
  return true;
}

std::uint8_t* JpegStreamToRGB(const std::uint8_t* data, std::size_t length_bytes) {
  return JpegStreamToRGB(data, length_bytes, nullptr);
}

std::uint8_t* JpegStreamToRGB(const std::uint8_t* data, std::size_t length_bytes, std::uint8_t* reuse, int eighths,
                             JpegSize* source) {
  DecompressContext ctx;
  ctx.reuse = reuse;
  ctx.eighths = eighths;
  std::uint8_t* result = data && length_bytes != 0 ? Decode(&ctx, data, length_bytes) : nullptr;
  FreePictureBlock(ctx.reuse);
  if (result && source) *source = ctx.source;
  return result;
}

std::uint8_t* JpegStreamToRGBInPlace(const std::uint8_t* data, std::size_t length_bytes, std::uint8_t* block,
                                     bool* torn, int eighths, JpegSize* source) {
  DecompressContext ctx;
  ctx.reuse = block;
  ctx.in_place = block != nullptr;
  ctx.eighths = eighths;
  std::uint8_t* result = data && length_bytes != 0 ? Decode(&ctx, data, length_bytes) : nullptr;
  if (torn) *torn = !result && ctx.torn;
  if (result && source) *source = ctx.source;
  return result;
}

void FreePictureBlock(std::uint8_t* block) { delete[] block; }

int SaveJpegFile(const char* path, const std::uint8_t* pixels, int width, int height, int colour, int quality) {
  if (!path || !pixels || width <= 0 || height <= 0) return -3;
  std::unique_ptr<std::uint8_t[]> grey;
  if (!colour) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    grey.reset(new (std::nothrow) std::uint8_t[count]);
    if (!grey) return -3;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* p = pixels + 3 * i;
      grey[i] = static_cast<std::uint8_t>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
    }
  }
  CompressContext ctx;
  const std::size_t stride = static_cast<std::size_t>(width) * (colour ? 3 : 1);
  int result = Compress(&ctx, colour ? pixels : grey.get(), stride, colour ? 3 : 1, colour ? JCS_RGB : JCS_GRAYSCALE,
                        width, height, quality);
  if (result == 0) result = WriteWholeFile(path, ctx.out, ctx.out_bytes);
  return result;
}

int SaveJpegFileBgrx(const char* path, const std::uint8_t* rows, std::size_t stride_bytes, int width, int height,
                     int quality) {
  if (!path || !rows || width <= 0 || height <= 0 || stride_bytes < static_cast<std::size_t>(width) * 4) return -3;
  CompressContext ctx;
  int result = Compress(&ctx, rows, stride_bytes, 4, JCS_EXT_BGRX, width, height, quality);
  if (result == 0) result = WriteWholeFile(path, ctx.out, ctx.out_bytes);
  return result;
}

int WriteWholeFile(const std::string& path, const void* data, std::size_t size_bytes) {
  switch (plat::ReplaceFile(path, data, size_bytes, plat::ReplaceDirs::kExisting)) {
    case plat::ReplaceResult::kWritten: return 0;
    case plat::ReplaceResult::kShortWrite: return -2;
    case plat::ReplaceResult::kRefused:
    case plat::ReplaceResult::kCannotCreate: break;
  }
  return -1;
}

}  // namespace media
