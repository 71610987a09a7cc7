// Media type helpers for the host. The host is written against the COM interfaces alone, so it keeps its
// own copies of the few AM_MEDIA_TYPE rules it needs: format blocks live in CoTaskMemAlloc memory and a
// copy adds a reference to the format object.
#pragma once

#include "platform/windows_api.h"

namespace quorvel::host {

// {0000xxxx-0000-0010-8000-00AA00389B71}: the subtype that names a wave format tag.
GUID WaveFormatSubtype(WORD wFormatTag);

// Copies pSrc into an empty *pDst (format block duplicated). E_OUTOFMEMORY leaves *pDst without block.
HRESULT CopyMediaTypeTo(AM_MEDIA_TYPE* pDst, const AM_MEDIA_TYPE* pSrc);
// Frees the format block and releases the format object; the record itself stays.
void FreeMediaTypeContents(AM_MEDIA_TYPE* pmt);
// A CoTaskMemAlloc'ed copy, as IEnumMediaTypes::Next hands out; null when memory can't be had.
AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE* pSrc);
// Frees what CreateMediaTypeCopy or an enumerator handed out.
void DeleteMediaTypeCopy(AM_MEDIA_TYPE* pmt);

// The types the sink takes: audio, format type FORMAT_WaveFormatEx, subtype MPEG audio (tags 0x50, 0x55)
// or PCM.
bool IsAcceptedAudioType(const AM_MEDIA_TYPE* pmt);

}  // namespace quorvel::host
