// Streams, storages and the persistence interfaces over them.
//
// The runtime's streams and storages live in memory: CreateMemoryStream
// makes a growable byte stream; CreateMemoryStorage a flat storage of named
// streams (each OpenStream gives a new seek position over the same bytes).
// SaveFields/LoadFields read and write an object's persisted fields as one
// block: a 32-bit version followed by each 32-bit field, little-endian.
#pragma once

#include <cstdint>

#include "plat/com_base.h"

namespace plat {

inline constexpr IID IID_IStream{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IStorage{0x0000000B, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistStorage{0x0000010A, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IPersistStreamInit{0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};

inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;
inline constexpr DWORD STGM_READ = 0x0;
inline constexpr DWORD STGM_WRITE = 0x1;
inline constexpr DWORD STGM_READWRITE = 0x2;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x10;
inline constexpr DWORD STGM_CREATE = 0x1000;
inline constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);

class IStream : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IStream;
  // Reads up to size bytes; *done (if given) the count read (short at the end).
  virtual HRESULT Read(void* data, ULONG size, ULONG* done) = 0;
  virtual HRESULT Write(const void* data, ULONG size, ULONG* done) = 0;
  virtual HRESULT Seek(LONGLONG move, DWORD origin, ULONGLONG* position) = 0;
  virtual HRESULT SetSize(ULONGLONG size) = 0;

 protected:
  ~IStream() = default;
};

class IStorage : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IStorage;
  virtual HRESULT CreateStream(LPCOLESTR name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** out) = 0;
  virtual HRESULT OpenStream(LPCOLESTR name, void* reserved1, DWORD mode, DWORD reserved2, IStream** out) = 0;
  virtual HRESULT DestroyElement(LPCOLESTR name) = 0;

 protected:
  ~IStorage() = default;
};

class IPersist : public IUnknown {
 public:
  static constexpr const IID& kIid = IID_IPersist;
  virtual HRESULT GetClassID(CLSID* out) = 0;

 protected:
  ~IPersist() = default;
};

class IPersistStreamInit : public IPersist {
 public:
  static constexpr const IID& kIid = IID_IPersistStreamInit;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clear_dirty) = 0;
  virtual HRESULT GetSizeMax(ULONGLONG* size) = 0;
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

class IPersistStorage : public IPersist {
 public:
  static constexpr const IID& kIid = IID_IPersistStorage;
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* storage) = 0;
  virtual HRESULT Load(IStorage* storage) = 0;
  virtual HRESULT Save(IStorage* storage, BOOL same_as_load) = 0;
  virtual HRESULT SaveCompleted(IStorage* storage) = 0;
  virtual HRESULT HandsOffStorage() = 0;

 protected:
  ~IPersistStorage() = default;
};

HRESULT CreateMemoryStream(IStream** out);
HRESULT CreateMemoryStorage(IStorage** out);

// The name of the stream that storage persistence keeps the fields in.
inline constexpr const OLECHAR* kContentsStream = u"Contents";

// A persisted 32-bit field.
struct PersistField {
  const char* name;
  std::uint32_t* value;
};
// Writes version then each field. STG_E_INVALIDPOINTER without a stream.
HRESULT SaveFields(IStream* stream, std::uint32_t version, const PersistField* fields, int count);
// Reads them back; the fields change only when the whole block was read and
// its version is the given one (E_FAIL for another version, STG_E_READFAULT
// for a short block).
HRESULT LoadFields(IStream* stream, std::uint32_t version, const PersistField* fields, int count);
// The kContentsStream of a storage, created (replacing one) or opened for
// reading; storage persistence keeps the stream form there.
HRESULT OpenContentsStream(IStorage* storage, bool create, IStream** out);

}  // namespace plat
