// AM_MEDIA_TYPE as an owning value, and the free functions over plain AM_MEDIA_TYPE records.
//
// Ownership rules, the same for the class and the functions: a media type owns its format block
// (CoTaskMemAlloc memory, pbFormat/cbFormat) and one reference on its format object (pUnk). Copying
// allocates a new block and adds a reference; assigning frees the target's old block and releases its
// old object first; destroying frees and releases. A copy whose block cannot be allocated is left
// without a format block (pbFormat null, cbFormat 0) and reports E_OUTOFMEMORY where the call can
// report anything; its other fields, the format object included, are copied.
#pragma once

#include "platform/windows_api.h"

class CMediaType : public AM_MEDIA_TYPE {
 public:
  // All three GUIDs null, fixed-size samples, no temporal compression, sample size 1, no format block.
  CMediaType();
  // The same, with the given major type.
  explicit CMediaType(const GUID* majortype);
  // Deep copies; a failed block copy is reported through phr (when given) as E_OUTOFMEMORY.
  CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
  CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
  ~CMediaType();

  CMediaType& operator=(const CMediaType& rt);
  CMediaType& operator=(const AM_MEDIA_TYPE& rt);
  // Assignment that reports a failed block copy (E_OUTOFMEMORY).
  HRESULT Set(const CMediaType& rt);
  HRESULT Set(const AM_MEDIA_TYPE& rt);

  // Same GUIDs and the same format block bytes.
  bool operator==(const CMediaType& rt) const;
  bool operator!=(const CMediaType& rt) const { return !(*this == rt); }

  // A major type is set.
  BOOL IsValid() const;

  const GUID* Type() const { return &majortype; }
  void SetType(const GUID* ptype) { majortype = *ptype; }
  const GUID* Subtype() const { return &subtype; }
  void SetSubtype(const GUID* ptype) { subtype = *ptype; }
  const GUID* FormatType() const { return &formattype; }
  void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

  BOOL IsFixedSize() const { return bFixedSizeSamples; }
  BOOL IsTemporalCompressed() const { return bTemporalCompression; }
  ULONG GetSampleSize() const;
  // A nonzero size makes the samples fixed-size; 0 makes them variable-size.
  void SetSampleSize(ULONG sz);
  void SetVariableSize();
  void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

  BYTE* Format() const { return pbFormat; }
  ULONG FormatLength() const { return cbFormat; }
  // Replaces the format block with a copy of length bytes at pFormat; FALSE (block unchanged) when
  // the memory cannot be had.
  BOOL SetFormat(const BYTE* pFormat, ULONG length);
  // Frees the format block.
  void ResetFormatBuffer();
  // A block of at least length bytes, reusing the current one when it is large enough; null (block
  // unchanged) when the memory cannot be had.
  BYTE* AllocFormatBuffer(ULONG length);
  // A block of exactly length bytes keeping the old contents that fit; null (block unchanged) when
  // the memory cannot be had.
  BYTE* ReallocFormatBuffer(ULONG length);

  // Frees what the type owns and restores the defaults of the default constructor.
  void InitMediaType();

  // Every GUID that ppartial sets (is not GUID_NULL) is equal here, and so is its format block when
  // it has a format type.
  BOOL MatchesPartial(const CMediaType* ppartial) const;
  // The major type or the format type is missing.
  BOOL IsPartiallySpecified() const;

 private:
  HRESULT CopyFrom(const AM_MEDIA_TYPE& rt);
};

// Frees the format block and releases the format object of a media type; the record stays usable.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then CoTaskMemFree of the record itself (one made by CreateMediaType). Null is allowed.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Copies pmtSource into pmtTarget, whose old contents are overwritten (not freed): a new format block
// and a new reference on the format object. E_OUTOFMEMORY leaves pmtTarget without a format block.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);
// A CoTaskMemAlloc'd copy of pSrc (free it with DeleteMediaType), or null when memory is short.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
