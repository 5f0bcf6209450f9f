/*
 * Keeps COM streams and storages in memory and saves small sets of 32-bit fields through them. A
 * storage maps names to shared byte buffers, and each stream opened on one holds that buffer with
 * a position of its own. SaveFields writes a version followed by the values in a single block, and
 * LoadFields checks such a block before handing out values. OpenContentsStream picks the named
 * stream such a block can live in.
 */
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plat/com_object.h"
#include "plat/com_persist.h"
#include "plat/com_ptr.h"

namespace plat {

namespace {

using Bytes = std::shared_ptr<std::vector<BYTE>>;

// Streams opened on the same storage element share bytes_ but not pos_, so a write through one is
// seen by the others. The shared pointer also keeps the bytes alive after the element is destroyed
// or the storage released.
class MemoryStream final : public IStream {
 public:
  explicit MemoryStream(Bytes bytes) : bytes_(std::move(bytes)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ComAnswer(riid == IID_IUnknown || riid == IID_IStream ? this : nullptr, ppv);
  }
  ULONG AddRef() override { return refs_.Increment(); }
  ULONG Release() override {
    ULONG left;
    if (refs_.Decrement(&left)) delete this;
    return left;
  }
  HRESULT Read(void* data, ULONG size, ULONG* done) override {
    if (!data && size) return STG_E_INVALIDPOINTER;
    // pos_ may lie past the end after a Seek or a shrinking SetSize, so the subtraction is
    // guarded. With 10 bytes, pos_ 8 and size 4, have is 2, two bytes are copied and the short
    // read returns S_FALSE.
    const std::size_t have = pos_ < bytes_->size() ? bytes_->size() - pos_ : 0;
    const std::size_t n = size < have ? size : have;
    if (n) std::memcpy(data, bytes_->data() + pos_, n);
    pos_ += n;
    if (done) *done = static_cast<ULONG>(n);
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* data, ULONG size, ULONG* done) override {
    if (!data && size) return STG_E_INVALIDPOINTER;
    if (done) *done = 0;
    try {
      // A write past the end grows the buffer and resize fills the gap with zeros: 4 bytes, pos_ 6
      // and a 2-byte write give 8 bytes, of which 4 and 5 are zero.
      if (pos_ + size > bytes_->size()) bytes_->resize(pos_ + size);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (size) std::memcpy(bytes_->data() + pos_, data, size);
    pos_ += size;
    if (done) *done = size;
    return S_OK;
  }
  HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* position) override {
    LONGLONG base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(pos_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(bytes_->size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // A move below -base would land before byte 0. Going past the end is allowed; nothing grows
    // until a write. On failure pos_ is unchanged.
    if (move < -base || move > (LONGLONG{1} << 40)) return STG_E_INVALIDFUNCTION;
    pos_ = static_cast<std::size_t>(base + move);
    if (position) *position = pos_;
    return S_OK;
  }
  // pos_ is left alone even when the new size is below it; Read then finds nothing and Write fills
  // the gap.
  HRESULT SetSize(ULONGLONG size) override {
    if (size > (ULONGLONG{1} << 40)) return E_OUTOFMEMORY;
    try {
      bytes_->resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  ComRefCount refs_;
  Bytes bytes_;
  std::size_t pos_ = 0;
};

class MemoryStorage final : public IStorage {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return ComAnswer(riid == IID_IUnknown || riid == IID_IStorage ? this : nullptr, ppv);
  }
  ULONG AddRef() override { return refs_.Increment(); }
  ULONG Release() override {
    ULONG left;
    if (refs_.Decrement(&left)) delete this;
    return left;
  }
  HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD, DWORD, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!name || !*name) return STG_E_INVALIDPOINTER;
    // operator[] adds a null pointer for a new name, so a non-null slot means the element already
    // exists.
    auto& slot = elements_[name];
    if (slot && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
    // STGM_CREATE swaps in a fresh buffer instead of clearing the old one, so streams that are
    // already open keep their old contents.
    slot = std::make_shared<std::vector<BYTE>>();
    return Open(slot, out);
  }
  HRESULT OpenStream(LPCOLESTR name, void*, DWORD, DWORD, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (!name) return STG_E_INVALIDPOINTER;
    auto it = elements_.find(name);
    if (it == elements_.end()) return STG_E_FILENOTFOUND;
    return Open(it->second, out);
  }
  HRESULT DestroyElement(LPCOLESTR name) override {
    if (!name) return STG_E_INVALIDPOINTER;
    return elements_.erase(name) ? S_OK : STG_E_FILENOTFOUND;
  }

 private:
  static HRESULT Open(const Bytes& bytes, IStream** out) {
    auto* s = new (std::nothrow) MemoryStream(bytes);
    if (!s) return E_OUTOFMEMORY;
    // This reference belongs to the caller, who must release the stream.
    s->AddRef();
    *out = s;
    return S_OK;
  }
  ComRefCount refs_;
  std::map<std::u16string, Bytes> elements_;
};

void PutLe32(BYTE* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
std::uint32_t GetLe32(const BYTE* p) {
  // The top byte is cast before shifting, because as a promoted int a value of 0x80 or more would
  // be shifted into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

HRESULT CreateMemoryStream(IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    auto* s = new MemoryStream(std::make_shared<std::vector<BYTE>>());
    s->AddRef();
    *out = s;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CreateMemoryStorage(IStorage** out) {
  if (!out) return E_POINTER;
  auto* s = new (std::nothrow) MemoryStorage();
  *out = s;
  if (!s) return E_OUTOFMEMORY;
  s->AddRef();
  return S_OK;
}

// The block holds the version and then the values in array order, each as 4 little-endian bytes,
// so two fields take 12 bytes. Reordering the fields changes the format and calls for a new
// version.
HRESULT SaveFields(IStream* stream, std::uint32_t version, const PersistField* fields, int count) {
  if (!stream) return STG_E_INVALIDPOINTER;
  std::vector<BYTE> block(4 * (static_cast<std::size_t>(count) + 1));
  PutLe32(block.data(), version);
  for (int i = 0; i < count; ++i) PutLe32(block.data() + 4 * (i + 1), *fields[i].value);
  ULONG done = 0;
  const HRESULT hr = stream->Write(block.data(), static_cast<ULONG>(block.size()), &done);
  if (FAILED(hr)) return hr;
  return done == block.size() ? S_OK : STG_E_INVALIDFUNCTION;
}

HRESULT LoadFields(IStream* stream, std::uint32_t version, const PersistField* fields, int count) {
  if (!stream) return STG_E_INVALIDPOINTER;
  std::vector<BYTE> block(4 * (static_cast<std::size_t>(count) + 1));
  ULONG done = 0;
  const HRESULT hr = stream->Read(block.data(), static_cast<ULONG>(block.size()), &done);
  if (FAILED(hr)) return hr;
  // A short Read can still return a success code, so done has to be checked too. The version is
  // compared before the full length, so a shorter block from another version gives E_FAIL, not a
  // read fault. No field is written until the whole block has passed.
  if (done < 4) return STG_E_READFAULT;
  if (GetLe32(block.data()) != version) return E_FAIL;
  if (done != block.size()) return STG_E_READFAULT;
  for (int i = 0; i < count; ++i) *fields[i].value = GetLe32(block.data() + 4 * (i + 1));
  return S_OK;
}

HRESULT OpenContentsStream(IStorage* storage, bool create, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!storage) return STG_E_INVALIDPOINTER;
  // STGM_CREATE makes a repeated save replace the earlier contents rather than fail because the
  // stream exists.
  if (create) return storage->CreateStream(kContentsStream, STGM_WRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, out);
  return storage->OpenStream(kContentsStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, out);
}

}  // namespace plat
